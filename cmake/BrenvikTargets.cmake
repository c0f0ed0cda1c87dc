# Common settings for the project's own targets.

function(brenvik_target_defaults target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8)
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
    if(BRENVIK_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    # GCC 12 reports std::string concatenation at -O2 as overlapping copies (GCC bug 105329).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(BRENVIK_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(WIN32)
      target_compile_definitions(${target} PRIVATE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
    endif()
  endif()
endfunction()

# MinGW programs carry their runtime with them, so they start under Wine and on a
# user's machine without extra DLLs.
if(MINGW)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Picks the file of a concept for the platform being built: name_win.cpp or name_posix.cpp.
function(brenvik_platform_source out_var base)
  if(WIN32)
    set(${out_var} ${base}_win.cpp PARENT_SCOPE)
  else()
    set(${out_var} ${base}_posix.cpp PARENT_SCOPE)
  endif()
endfunction()
