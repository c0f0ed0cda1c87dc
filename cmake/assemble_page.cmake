# Assembles the dashboard page from its shell and parts into the one document the product
# embeds. The shell (page/dashboard.html) holds the head, the markup and, inside its one style
# block and its one script block, a line `@part <path>` per part, in order; the paths are
# relative to the shell's folder. Each block becomes its parts' text joined in that order, and
# the policy's `@STYLE_SHA256@` and `@SCRIPT_SHA256@` become the base64 SHA-256 digests of the
# two blocks' text, so that the policy admits these two blocks and nothing else inline.
#
# Run: cmake -DSHELL=page/dashboard.html -DOUTPUT=dashboard.html -P assemble_page.cmake
# Included, it only defines brenvik_page_parts(), which lists a shell's parts for the build's
# dependencies.

# The parts named in SHELL_FILE, as absolute paths in order.
function(brenvik_page_parts shell_file out_var)
  file(READ "${shell_file}" shell)
  string(REPLACE "\r\n" "\n" shell "${shell}")
  string(REGEX MATCHALL "\n@part [^\n]+" lines "${shell}")
  get_filename_component(folder "${shell_file}" DIRECTORY)
  set(parts)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n@part +" "" path "${line}")
    string(STRIP "${path}" path)
    list(APPEND parts "${folder}/${path}")
  endforeach()
  set(${out_var} ${parts} PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE OR NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()

if(NOT SHELL OR NOT OUTPUT)
  message(FATAL_ERROR "Usage: cmake -DSHELL=page/dashboard.html -DOUTPUT=file.html -P assemble_page.cmake")
endif()

# Base64 of the bytes that HEX spells (two hexadecimal digits a byte).
function(brenvik_hex_to_base64 hex out_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" hex_length)
  set(encoded "")
  set(offset 0)
  while(offset LESS hex_length)
    math(EXPR left "${hex_length} - ${offset}")
    if(left GREATER_EQUAL 6)
      set(take 6)
    else()
      set(take ${left})
    endif()
    string(SUBSTRING "${hex}" ${offset} ${take} group)
    # Pad the group to three bytes; the padding's digits become `=`.
    math(EXPR missing_bytes "(6 - ${take}) / 2")
    string(REPEAT "00" ${missing_bytes} zero_bytes)
    math(EXPR value "0x${group}${zero_bytes}" OUTPUT_FORMAT DECIMAL)
    foreach(shift 18 12 6 0)
      math(EXPR index "(${value} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 digit)
      string(APPEND encoded "${digit}")
    endforeach()
    if(missing_bytes GREATER 0)
      string(LENGTH "${encoded}" encoded_length)
      math(EXPR keep "${encoded_length} - ${missing_bytes}")
      string(SUBSTRING "${encoded}" 0 ${keep} encoded)
      string(REPEAT "=" ${missing_bytes} padding)
      string(APPEND encoded "${padding}")
    endif()
    math(EXPR offset "${offset} + ${take}")
  endwhile()
  set(${out_var} "${encoded}" PARENT_SCOPE)
endfunction()

# The markup between OPEN and CLOSE in the shell, which must hold exactly one such block of
# part lines, replaced by the parts' joined text; the text goes to OUT_TEXT, its digest to
# OUT_DIGEST and the shell with the block filled to OUT_SHELL.
function(brenvik_fill_block shell open close out_shell out_text out_digest)
  string(FIND "${shell}" "${open}" start)
  string(FIND "${shell}" "${open}" last_start REVERSE)
  if(start EQUAL -1 OR NOT start EQUAL last_start)
    message(FATAL_ERROR "${SHELL}: needs exactly one '${open}' block")
  endif()
  string(LENGTH "${open}" open_length)
  math(EXPR inner_start "${start} + ${open_length}")
  string(SUBSTRING "${shell}" ${inner_start} -1 rest)
  string(FIND "${rest}" "${close}" inner_length)
  if(inner_length EQUAL -1)
    message(FATAL_ERROR "${SHELL}: '${open}' is never closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${inner_length} inner)
  string(LENGTH "${close}" close_length)
  math(EXPR after_start "${inner_length} + ${close_length}")
  string(SUBSTRING "${rest}" ${after_start} -1 after)
  string(SUBSTRING "${shell}" 0 ${start} before)

  string(REGEX REPLACE "^\n+" "" inner "${inner}")
  string(REGEX REPLACE "\n+$" "" inner "${inner}")
  if(inner STREQUAL "")
    message(FATAL_ERROR "${SHELL}: the '${open}' block names no part")
  endif()
  string(REPLACE "\n" ";" lines "${inner}")
  set(text "\n")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^@part +([^ ]+) *$")
      message(FATAL_ERROR "${SHELL}: '${open}' holds only '@part <path>' lines, not '${line}'")
    endif()
    set(part "${shell_folder}/${CMAKE_MATCH_1}")
    if(NOT EXISTS "${part}")
      message(FATAL_ERROR "${SHELL}: the part ${CMAKE_MATCH_1} does not exist")
    endif()
    file(READ "${part}" content)
    # The parser reads a CR LF as LF: the digest must be of the text the engine sees.
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REGEX REPLACE "\n+$" "" content "${content}")
    string(APPEND content "\n")
    string(TOLOWER "${content}" lower)
    foreach(forbidden "</style" "</script" "<!--" "{{")
      string(FIND "${lower}" "${forbidden}" found)
      if(NOT found EQUAL -1)
        message(FATAL_ERROR "${part}: a part may not contain '${forbidden}' (it would end the block, "
                            "or change at run time what the policy's digest admits)")
      endif()
    endforeach()
    string(APPEND text "${content}")
  endforeach()

  # The policy names the digest in base64; CMake gives it in hexadecimal.
  string(SHA256 hex "${text}")
  brenvik_hex_to_base64("${hex}" digest)
  set(${out_shell} "${before}${open}${text}${close}${after}" PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
  set(${out_digest} "${digest}" PARENT_SCOPE)
endfunction()

file(READ "${SHELL}" shell)
string(REPLACE "\r\n" "\n" shell "${shell}")
get_filename_component(shell_folder "${SHELL}" DIRECTORY)

# The markup carries no inline handler and no style attribute: the policy would refuse both.
string(REGEX MATCH "<[a-zA-Z][^>]*[ \t\n](on[a-zA-Z]+|style)[ \t\n]*=[^>]*>" inline_markup "${shell}")
if(inline_markup)
  message(FATAL_ERROR "${SHELL}: the markup may carry no inline handler or style attribute: ${inline_markup}")
endif()
foreach(marker "@STYLE_SHA256@" "@SCRIPT_SHA256@")
  string(FIND "${shell}" "${marker}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${SHELL}: the policy names no ${marker}")
  endif()
endforeach()

brenvik_fill_block("${shell}" "<style>" "</style>" shell style_text style_digest)
brenvik_fill_block("${shell}" "<script>" "</script>" shell script_text script_digest)
string(REPLACE "@STYLE_SHA256@" "${style_digest}" shell "${shell}")
string(REPLACE "@SCRIPT_SHA256@" "${script_digest}" shell "${shell}")

# Rewritten only when it changes, as embed_text.cmake does, so that nothing built from it is
# rebuilt for a part that was saved unchanged.
file(WRITE "${OUTPUT}.tmp" "${shell}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
