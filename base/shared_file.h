#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace brenvik {

// A file opened for reading that its writer may keep appending to, rename or delete
// meanwhile (on Windows: shared for reading, writing and deletion).
class SharedReadFile {
 public:
  // Nothing when the file does not exist or cannot be opened (a folder, no access).
  static std::optional<SharedReadFile> open(const std::filesystem::path& path);

  SharedReadFile(SharedReadFile&&) noexcept;
  SharedReadFile& operator=(SharedReadFile&&) noexcept;
  ~SharedReadFile();

  std::optional<std::uint64_t> size() const;
  // Reads up to `count` bytes at `offset`, fewer only at the end of the file; nothing on a
  // read failure.
  std::optional<std::string> read_at(std::uint64_t offset, std::size_t count) const;

 private:
  // One read of the platform at `offset`; 0 at the end of the file.
  std::optional<std::size_t> read_chunk(std::uint64_t offset, char* into, std::size_t count) const;

  struct Native;
  explicit SharedReadFile(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace brenvik
