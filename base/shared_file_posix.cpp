#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/shared_file.h"

namespace brenvik {

struct SharedReadFile::Native {
  int fd = -1;
  ~Native() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

SharedReadFile::SharedReadFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}
SharedReadFile::SharedReadFile(SharedReadFile&&) noexcept = default;
SharedReadFile& SharedReadFile::operator=(SharedReadFile&&) noexcept = default;
SharedReadFile::~SharedReadFile() = default;

std::optional<SharedReadFile> SharedReadFile::open(const std::filesystem::path& path) {
  auto native = std::make_unique<Native>();
  // A FIFO at the path would block a plain open until some writer came; without blocking
  // it opens at once and is then refused with everything else that is not a regular file.
  native->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (native->fd < 0) {
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(native->fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return SharedReadFile(std::move(native));
}

std::optional<std::uint64_t> SharedReadFile::size() const {
  struct stat status {};
  if (::fstat(native_->fd, &status) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

std::optional<std::size_t> SharedReadFile::read_chunk(std::uint64_t offset, char* into, std::size_t count) const {
  for (;;) {
    const ssize_t got = ::pread(native_->fd, into, count, static_cast<off_t>(offset));
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

}  // namespace brenvik
