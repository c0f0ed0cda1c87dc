// The tail reader against the whole-file reference: the first bytes of the input choose the
// read block, the number of lines and the bounds, the rest is the log.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/log_tail.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("brenvik-fuzz-" + std::to_string(::getpid()) + ".log");
  if (size < 4) {
    return 0;
  }
  const std::size_t block = 4 + data[0] % 61;
  const std::size_t max_lines = 1 + data[1] % 130;
  brenvik::TailBounds bounds;
  if (data[2] % 8 != 0) {
    bounds.bytes = 1 + data[2];
  }
  if (data[3] % 8 != 0) {
    bounds.line_bytes = data[3] % 40;
  }
  const std::string log(reinterpret_cast<const char*>(data) + 4, size - 4);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << log;
  }
  FUZZ_REQUIRE(brenvik::read_log_tail(file, max_lines, block, bounds) == brenvik::last_lines_of(log, max_lines, bounds));
  return 0;
}
