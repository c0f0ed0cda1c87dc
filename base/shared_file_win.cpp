/*
 * Opens a file on disk through a Windows handle and reads it at explicit offsets. The handle lives
 * in Native, whose destructor closes it, so the early returns in open release it too. Reads carry
 * their own offset, so none depends on the file position an earlier one left behind.
 */
#include <windows.h>

#include "base/shared_file.h"

namespace brenvik {

struct SharedReadFile::Native {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Native() {
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
};

SharedReadFile::SharedReadFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}
SharedReadFile::SharedReadFile(SharedReadFile&&) noexcept = default;
SharedReadFile& SharedReadFile::operator=(SharedReadFile&&) noexcept = default;
SharedReadFile::~SharedReadFile() = default;

std::optional<SharedReadFile> SharedReadFile::open(const std::filesystem::path& path) {
  auto native = std::make_unique<Native>();
  // The agent keeps writing and rotating its log while we read it.
  native->handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (native->handle == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  // A pipe or a character device at the path would block the first read until its other
  // end writes; only a file on disk is read.
  if (GetFileType(native->handle) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(native->handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return SharedReadFile(std::move(native));
}

std::optional<std::uint64_t> SharedReadFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(native_->handle, &size)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::size_t> SharedReadFile::read_chunk(std::uint64_t offset, char* into, std::size_t count) const {
  // On a handle opened without FILE_FLAG_OVERLAPPED this only supplies the offset, in two 32-bit
  // halves: 0x100000005 gives OffsetHigh 1 and Offset 5.
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB; read_at loops for the rest.
  const DWORD wanted = static_cast<DWORD>(count < 0x40000000u ? count : 0x40000000u);
  DWORD got = 0;
  if (!ReadFile(native_->handle, into, wanted, &got, &position)) {
    // With an explicit offset, a read that starts at the end of the file fails with this code
    // instead of succeeding with zero bytes.
    if (GetLastError() == ERROR_HANDLE_EOF) {
      return 0;
    }
    return std::nullopt;
  }
  return static_cast<std::size_t>(got);
}

}  // namespace brenvik
