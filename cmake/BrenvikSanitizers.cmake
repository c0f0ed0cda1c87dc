# Sanitizer builds, for native GCC or Clang builds only. Every target is instrumented,
# GoogleTest included, so the runtime sees all the code that shares memory and threads.
# The presets build them at -O1 with line tables only, with asserts on: instrumented -O2
# with full debug information takes twice as long to compile and finds nothing more.
if(NOT BRENVIK_SANITIZE STREQUAL "")
  if(NOT BRENVIK_SANITIZE MATCHES "^(address|thread)$")
    message(FATAL_ERROR "BRENVIK_SANITIZE must be empty, 'address' or 'thread'; got '${BRENVIK_SANITIZE}'")
  endif()
  if(WIN32 OR MSVC OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "BRENVIK_SANITIZE needs a native GCC or Clang build")
  endif()
  if(BRENVIK_SANITIZE STREQUAL "address")
    set(brenvik_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  else()
    set(brenvik_sanitizer_flags -fsanitize=thread)
  endif()
  add_compile_options(${brenvik_sanitizer_flags} -fno-omit-frame-pointer)
  add_link_options(${brenvik_sanitizer_flags})
  # GCC 12's AddressSanitizer instrumentation makes -Wmaybe-uninitialized report the
  # alternatives of a std::variant move that cannot run (a host::FileChoice built empty);
  # the plain builds keep the warning, as an error.
  if(BRENVIK_SANITIZE STREQUAL "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
