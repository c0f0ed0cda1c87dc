# Writes a C++ source that holds a file's bytes unchanged as a std::string_view.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -DHEADER=header.h -P embed_text.cmake
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
# Break the initializer into lines of 32 bytes to keep compilers and editors happy.
string(REGEX REPLACE "(('[^']+',){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include \"${HEADER}\"

namespace brenvik {
namespace {
constexpr char embedded_bytes[${byte_count} + 1] = {
${bytes}'\\0'};
}  // namespace

const std::string_view ${SYMBOL}{embedded_bytes, ${byte_count}};
}  // namespace brenvik
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
