#pragma once

#include <filesystem>
#include <string>
#include <vector>

// What the fake tool needs of the system, one file per platform.
namespace fake {

// The program's arguments as UTF-8, the program itself first.
std::vector<std::string> arguments(int argc, char** argv);
std::filesystem::path own_path();

// Raw, unconverted writes: stream 1 is standard output, 2 standard error.
void write_raw(int stream, const std::string& bytes);
std::string read_all_input();

// Appends one line in a single write, so concurrent runs never interleave.
void append_line(const std::filesystem::path& file, const std::string& line);

// Starts a copy of this program with the given arguments; it inherits the standard
// streams and outlives us.
void start_detached_copy(const std::vector<std::string>& arguments);

// Who may open a standard stream (0, 1, 2) of ours: on Windows the access list of the
// object behind it, in the system's text form ("D:P(A;;FA;;;S-1-5-21-…)"); elsewhere empty.
std::string stream_access(int stream);
// The account this program runs as: its SID on Windows, its user number elsewhere.
std::string current_user();

}  // namespace fake
