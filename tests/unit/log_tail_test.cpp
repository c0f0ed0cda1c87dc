/*
 * Checks read_log_tail, which takes the last lines from a file, against fixed expectations and
 * against last_lines_of, which works on the whole text in memory. Hand-written cases pin down
 * last_lines_of first, because the random test at the end takes its answers as the truth. The
 * tests that touch files share a fixture with a new folder for each test, in which write replaces
 * the one log. Two bounds run through it all: the bytes read from the end of the file and the
 * bytes shown of a line.
 */
#include "bridge/log_tail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "base/shared_file.h"
#include "tests/support/fake_system.h"
#include "tests/support/test_limits.h"

namespace brenvik {
namespace {

namespace fs = std::filesystem;

class LogTail : public testing::Test {
 protected:
  fs::path write(const std::string& bytes) {
    const fs::path file = folder_ / "connector.log";
    // Binary mode keeps CR and LF as given; text mode on Windows would turn each LF into CR LF.
    // The stream closes when write returns, so the caller's reader finds all the bytes on disk.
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
    // The overload with an error code does not throw on a failed removal, which a destructor must
    // not let out.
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

// An agent that logs to a pipe, or a FIFO left at the log's place, must not hold the state up.
TEST_F(LogTail, APipeAtTheLogPathGivesNoLinesWithoutWaitingForAWriter) {
  test_support::IdlePipe pipe(folder_);
  std::promise<std::vector<std::string>> read;
  std::future<std::vector<std::string>> lines = read.get_future();
  // The read runs on its own thread so that the wait can give up. The answer is noted before the
  // pipe ends, since a reader freed by that end would otherwise pass for one that never waited.
  // The join comes before the locals that the thread uses go away.
  std::thread reader([&] { read.set_value(read_log_tail(pipe.path(), 120)); });
  const bool answered = lines.wait_for(test_limits::stuck_call) == std::future_status::ready;
  pipe.end();  // lets a reader that waits on the pipe go on
  reader.join();
  EXPECT_TRUE(answered) << "the reader waited for a writer to the pipe";
  EXPECT_TRUE(lines.get().empty());
}

// The mark stands in front because the start of a line is what gets lost, and its own bytes come
// on top of the line bound.
std::string cut(const std::string& kept) { return std::string(cut_mark) + kept; }

std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += piece;
  }
  return text;
}

// Whatever the log holds, the tail reads at most the bounds' bytes and shows lines of at
// most their length; a normal log is shown as before.
TEST_F(LogTail, BoundsTheBytesReadAndTheLengthOfEachShownLine) {
  const std::size_t mib = 1024 * 1024;
  const TailBounds bounds;
  // The sizes in the cases below are chosen for these defaults; other defaults would need other
  // cases.
  ASSERT_EQ(bounds.bytes, 2 * mib);
  ASSERT_EQ(bounds.line_bytes, 4096u);
  const std::vector<std::string> normal_tail = [] {
    std::vector<std::string> lines;
    for (int i = 299881; i <= 300000; ++i) {
      lines.push_back("line " + std::to_string(i));
    }
    return lines;
  }();
  // The 3 MiB line of z fills the whole 2 MiB window before its line end, so none of the 100000
  // lines ahead of it shows. The Cyrillic letter takes two bytes, so 4096 bytes hold 2048 of them.
  // The log of 300000 lines is about 3.5 MB, also more than the window, but its last 120 lines lie
  // well inside and carry no mark.
  const struct {
    std::string name;
    std::string bytes;
    std::vector<std::string> expected;
  } cases[] = {
      {"8 MiB without a line end", std::string(8 * mib, 'x'), {cut(std::string(4096, 'x'))}},
      {"8 MiB of NULs", std::string(8 * mib, '\0'), {cut(std::string(4096, '\0'))}},
      {"a long line among short ones", "first\n" + std::string(10000, 'y') + "\nlast\n",
       {"first", cut(std::string(4096, 'y')), "last"}},
      {"lines before the bounds are not shown", numbered_lines(100000) + std::string(3 * mib, 'z') + "\nnew\n",
       {cut(std::string(4096, 'z')), "new"}},
      {"a long Cyrillic line keeps whole letters", repeated("\xD0\xB6", 5000), {cut(repeated("\xD0\xB6", 2048))}},
      {"a big log of normal lines", numbered_lines(300000), normal_tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines = read_log_tail(write(c.bytes), 120);
    ASSERT_EQ(lines.size(), c.expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(lines[i].size(), c.expected[i].size());
      EXPECT_TRUE(lines[i] == c.expected[i]);
    }
  }
}

// The whole-file reference that the tail reader is held to, on cases small enough to read.
TEST(LogTailReference, ShowsTheLastBytesOfALongFileAndTheEndOfALongLine) {
  // Bounds are given as file bytes, then line bytes. The last 5 bytes of "abcdef\ngh" are
  // "ef\ngh", so the first line is the mark and "ef". The last 4 bytes of two Cyrillic letters and
  // LF begin with half a letter, which is dropped. A line end does not count towards a line's
  // length, so "0123\n" fits in 4.
  const struct {
    const char* name;
    std::string bytes;
    TailBounds bounds;
    // The mark is a separate literal where a hex digit follows it, because an escape such as \xA6
    // would take in the "ef" or "6789" after it.
    std::vector<std::string> expected;
  } cases[] = {
      {"file within the bounds", "ab\ncd", {6, 100}, {"ab", "cd"}},
      {"first line of a longer file cut", "abcdef\ngh", {5, 100}, {"\xE2\x80\xA6" "ef", "gh"}},
      {"a window that starts with a line end", "abc\nde", {3, 100}, {"\xE2\x80\xA6", "de"}},
      {"the rest of a letter cut by the window is dropped", "\xD0\xB6\xD0\xB6\n", {4, 100}, {"\xE2\x80\xA6\xD0\xB6"}},
      {"a long line keeps its end", "0123456789\nok", {100, 4}, {"\xE2\x80\xA6" "6789", "ok"}},
      {"a line exactly as long as allowed is whole", "0123\n", {100, 4}, {"0123"}},
      {"a cut line never splits a letter", "a\xD0\xB6\xD0\xB6", {100, 3}, {"\xE2\x80\xA6\xD0\xB6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(last_lines_of(c.bytes, 120, c.bounds), c.expected);
  }
  // The cut line falls outside the one line asked for, so no mark is shown.
  EXPECT_EQ(last_lines_of("abcdef\ngh", 1, {5, 100}), std::vector<std::string>{"gh"});
}

TEST_F(LogTail, InvalidBytesBecomeReplacementCharacters) {
  const auto lines = read_log_tail(write("ok\n\xFF\xFEstate\n"), 120);
  ASSERT_EQ(lines.size(), 2u);
  // Each of the two bad bytes gets a replacement character of its own, and the text after them is
  // kept.
  EXPECT_EQ(lines[1], "\xEF\xBF\xBD\xEF\xBF\xBDstate");
}

// The agent writes, rotates and deletes its log while the manager reads it.
TEST_F(LogTail, OpenLogCanStillBeAppendedRenamedAndDeleted) {
  const fs::path file = write("first\n");
  // Stays open through the append, the rename and the removal, so each of them has to succeed
  // beside an open reader.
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
  // The open reader still gives the file's bytes after its name is gone, including those added
  // after it was opened. It asks for 64 and gets the 13 there are.
  EXPECT_EQ(reader->read_at(0, 64).value_or(""), "first\nsecond\n");
}

// Builds logs from pieces that sit on every decision the tail reader makes: each line
// boundary, CR and LF apart and together, broken and whole multi-byte sequences, and
// runs of text around the read window's size.
std::string random_log(std::mt19937& random, std::size_t block) {
  // Some pieces join into a line boundary only when they meet: "\xC2" then "\x85", or "\xE2\x80"
  // then "\xA8". The letter "\xD0\xA8" ends in the same byte as a line separator but must not
  // split.
  static const std::vector<std::string> pieces = {
      "\n", "\r", "\r\n", "\v", "\f", "\x1C", "\x1D", "\x1E", "\x1F", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xC2", "\xE2\x80", "\x85", "\xA8", "\x80\xA8", "\xFF", "\xED\xA0\x80", "\xF0\x9F\x98", "\xF0\x9F\x98\x80",
      "\xD0\x98", "\xD0\xA8", "a", "INFO FunPay synchronized", " "};
  std::string log;
  const int count = std::uniform_int_distribution<int>(0, 60)(random);
  for (int i = 0; i < count; ++i) {
    if (std::uniform_int_distribution<int>(0, 9)(random) == 0) {
      // The block must be at least 4. A negative offset wraps as unsigned and the sum wraps back,
      // so 4 and -4 give 0, but a smaller block could ask for a huge run.
      const std::size_t around = block + static_cast<std::size_t>(std::uniform_int_distribution<int>(-4, 4)(random));
      log.append(std::uniform_int_distribution<std::size_t>(0, 1)(random) ? around : around * 2 + 1, 'x');
    } else {
      log += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    }
  }
  return log;
}

TEST_F(LogTail, EqualsDecodingAndSplittingTheWholeFile) {
  // The fixed seed makes a failing round come again on the same standard library.
  std::mt19937 random(20261218);
  const std::size_t blocks[] = {4, 5, 7, 16, 64};
  const std::size_t wanted[] = {1, 2, 3, 7, 120};
  // The default bounds lie far beyond these logs; the small ones cut windows and lines.
  const TailBounds bounds[] = {{}, {5, 3}, {17, 1}, {64, 8}, {130, 1000}, {260, 16}, {1000, 2}};
  // The divisors 1, 5 and 25 step the three lists like the digits of a counter, so each of the 175
  // combinations comes up at least 22 times with different random logs.
  for (int round = 0; round < 4000; ++round) {
    const std::size_t block = blocks[round % std::size(blocks)];
    const std::size_t max_lines = wanted[(round / 5) % std::size(wanted)];
    const TailBounds bound = bounds[(round / 25) % std::size(bounds)];
    const std::string bytes = random_log(random, block);
    SCOPED_TRACE(testing::Message() << "round " << round << " block " << block << " lines " << max_lines
                                    << " bounds " << bound.bytes << "/" << bound.line_bytes << " bytes "
                                    << testing::PrintToString(bytes));
    // Only the file reader is given the block size, so the lines must not depend on how the file
    // is split into reads.
    ASSERT_EQ(read_log_tail(write(bytes), max_lines, block, bound), last_lines_of(bytes, max_lines, bound));
  }
}

}  // namespace
}  // namespace brenvik
