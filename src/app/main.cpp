// The program entry: the main window with its start-up sequence, then the
// message loop.
#include "app/program.h"

int main(int argc, char** argv) { return librato::app::RunProgram(argc, argv); }
