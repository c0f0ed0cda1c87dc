# Dependencies come from the system's packages; nothing is downloaded.

# JSON: nlohmann::json is header-only. A cross build on Linux uses the build machine's
# copy of the headers, staged into the build tree so no other host header leaks in.
find_package(nlohmann_json 3 CONFIG QUIET)
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(BRENVIK_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
    PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT BRENVIK_NLOHMANN_JSON_INCLUDE_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (Debian) or nlohmann-json (vcpkg)")
  endif()
  file(COPY ${BRENVIK_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/_deps/include)
  add_library(brenvik_nlohmann_json INTERFACE)
  target_include_directories(brenvik_nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/_deps/include)
  add_library(nlohmann_json::nlohmann_json ALIAS brenvik_nlohmann_json)
endif()

if(BRENVIK_BUILD_TESTS)
  # GoogleTest is built from Debian's sources so the same version serves both builds.
  set(BRENVIK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree (Debian package googletest)")
  if(EXISTS ${BRENVIK_GTEST_SOURCE_DIR}/CMakeLists.txt)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(${BRENVIK_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()

if(BRENVIK_BUILD_BENCHMARKS AND NOT CMAKE_CROSSCOMPILING)
  find_package(benchmark QUIET)
endif()
