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

}  // namespace fake
