/*
 * Loops over the platform's reads, which may return fewer bytes than asked, until the count is
 * met, the file ends or one fails.
 */
#include "base/shared_file.h"

namespace brenvik {

std::optional<std::string> SharedReadFile::read_at(std::uint64_t offset, std::size_t count) const {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const auto got = read_chunk(offset + done, bytes.data() + done, count - done);
    if (!got) {
      return std::nullopt;
    }
    if (*got == 0) {
      break;
    }
    done += *got;
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace brenvik
