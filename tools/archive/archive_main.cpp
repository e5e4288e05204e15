// librato-archive: list, show, export, check and back up the run archive.

#include <iostream>

#include "archive_cli.h"

int main(int argc, char** argv) {
  return librato::archive::RunArchiveCli(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                         std::cerr);
}
