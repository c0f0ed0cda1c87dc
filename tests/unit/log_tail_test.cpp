#include "bridge/log_tail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/shared_file.h"
#include "tests/support/fake_system.h"

namespace brenvik {
namespace {

namespace fs = std::filesystem;

class LogTail : public testing::Test {
 protected:
  fs::path write(const std::string& bytes) {
    const fs::path file = folder_ / "connector.log";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    return file;
  }
  fs::path folder_ = [] {
    fs::path folder = fs::temp_directory_path() / ("brenvik-tail-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    return folder;
  }();
  ~LogTail() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }
};

std::string numbered_lines(int count, const std::string& end = "\n") {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += "line " + std::to_string(i) + end;
  }
  return text;
}

TEST_F(LogTail, GivesTheLastLinesOldestFirst) {
  const struct {
    std::string name;
    std::string bytes;
    std::size_t count;
    std::string first;
    std::string last;
  } cases[] = {
      {"500 lines", numbered_lines(500), 120, "line 381", "line 500"},
      {"3 lines", numbered_lines(3), 3, "line 1", "line 3"},
      {"no final line end", numbered_lines(200) + "tail", 120, "line 82", "tail"},
      {"CR LF ends", numbered_lines(130, "\r\n"), 120, "line 11", "line 130"},
      {"one trailing empty line", numbered_lines(5) + "\n", 6, "line 1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = read_log_tail(write(c.bytes), 120);
    ASSERT_EQ(lines.size(), c.count);
    EXPECT_EQ(lines.front(), c.first);
    EXPECT_EQ(lines.back(), c.last);
  }
}

TEST_F(LogTail, MissingEmptyOrUnreadableLogGivesNoLines) {
  EXPECT_TRUE(read_log_tail(folder_ / "absent.log", 120).empty());
  EXPECT_TRUE(read_log_tail(write(""), 120).empty());
  fs::create_directories(folder_ / "folder.log");
  EXPECT_TRUE(read_log_tail(folder_ / "folder.log", 120).empty());
}

TEST_F(LogTail, InvalidBytesBecomeReplacementCharacters) {
  const auto lines = read_log_tail(write("ok\n\xFF\xFEstate\n"), 120);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "\xEF\xBF\xBD\xEF\xBF\xBDstate");
}

// The agent writes, rotates and deletes its log while the manager reads it.
TEST_F(LogTail, OpenLogCanStillBeAppendedRenamedAndDeleted) {
  const fs::path file = write("first\n");
  auto reader = SharedReadFile::open(file);
  ASSERT_TRUE(reader.has_value());
  {
    std::ofstream append(file, std::ios::binary | std::ios::app);
    ASSERT_TRUE(append.good());
    append << "second\n";
  }
  std::error_code error;
  fs::rename(file, folder_ / "connector.log.1", error);
  EXPECT_FALSE(error) << error.message();
  fs::remove(folder_ / "connector.log.1", error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(reader->read_at(0, 64).value_or(""), "first\nsecond\n");
}

// Builds logs from pieces that sit on every decision the tail reader makes: each line
// boundary, CR and LF apart and together, broken and whole multi-byte sequences, and
// runs of text around the read window's size.
std::string random_log(std::mt19937& random, std::size_t block) {
  static const std::vector<std::string> pieces = {
      "\n", "\r", "\r\n", "\v", "\f", "\x1C", "\x1D", "\x1E", "\x1F", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xC2", "\xE2\x80", "\x85", "\xA8", "\x80\xA8", "\xFF", "\xED\xA0\x80", "\xF0\x9F\x98", "\xF0\x9F\x98\x80",
      "\xD0\x98", "\xD0\xA8", "a", "INFO FunPay synchronized", " "};
  std::string log;
  const int count = std::uniform_int_distribution<int>(0, 60)(random);
  for (int i = 0; i < count; ++i) {
    if (std::uniform_int_distribution<int>(0, 9)(random) == 0) {
      const std::size_t around = block + static_cast<std::size_t>(std::uniform_int_distribution<int>(-4, 4)(random));
      log.append(std::uniform_int_distribution<std::size_t>(0, 1)(random) ? around : around * 2 + 1, 'x');
    } else {
      log += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    }
  }
  return log;
}

TEST_F(LogTail, EqualsDecodingAndSplittingTheWholeFile) {
  std::mt19937 random(20261218);
  const std::size_t blocks[] = {4, 5, 7, 16, 64};
  const std::size_t wanted[] = {1, 2, 3, 7, 120};
  for (int round = 0; round < 4000; ++round) {
    const std::size_t block = blocks[round % std::size(blocks)];
    const std::size_t max_lines = wanted[(round / 5) % std::size(wanted)];
    const std::string bytes = random_log(random, block);
    SCOPED_TRACE(testing::Message() << "round " << round << " block " << block << " lines " << max_lines
                                    << " bytes " << testing::PrintToString(bytes));
    ASSERT_EQ(read_log_tail(write(bytes), max_lines, block), last_lines_of(bytes, max_lines));
  }
}

}  // namespace
}  // namespace brenvik
