// libFuzzer target: see fuzz_entries.h.
#include <cstddef>
#include <cstdint>

#include "fuzz_entries.h"

// Called by libFuzzer for each input; failed checks abort, and 0 is always returned.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  librato::fuzz::SbiLines(data, size);
  return 0;
}
