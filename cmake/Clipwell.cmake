# Helpers shared by every folder: warnings, sanitizers, platform-split libraries and tests.
include_guard(GLOBAL)

set(CLIPWELL_SANITIZE "" CACHE STRING "Sanitizers for the native build, e.g. address;undefined or thread")

if(WIN32)
  set(CLIPWELL_PLATFORM win)
else()
  set(CLIPWELL_PLATFORM posix)
endif()

add_library(clipwell_options INTERFACE)
target_compile_features(clipwell_options INTERFACE cxx_std_23)
target_compile_options(clipwell_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers
                       $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
# Our own code builds without warnings in every preset (third-party code, such as
# GoogleTest, does not take these options). A newer compiler with new warnings can
# be tried with -DCLIPWELL_WERROR=OFF.
option(CLIPWELL_WERROR "Treat warnings in our own code as errors" ON)
if(CLIPWELL_WERROR)
  target_compile_options(clipwell_options INTERFACE -Werror)
endif()
target_include_directories(clipwell_options INTERFACE ${PROJECT_SOURCE_DIR}/lib ${PROJECT_SOURCE_DIR}/clipwell ${PROJECT_SOURCE_DIR}/installer)
if(WIN32)
  # Debian's header-only libraries live in /usr/include, which must stay off the
  # MinGW include path: expose only them through a folder of links.
  set(_winc ${CMAKE_BINARY_DIR}/win-include)
  file(MAKE_DIRECTORY ${_winc})
  file(CREATE_LINK /usr/include/nlohmann ${_winc}/nlohmann SYMBOLIC)
  file(CREATE_LINK /usr/include/httplib.h ${_winc}/httplib.h SYMBOLIC)
  target_include_directories(clipwell_options INTERFACE ${_winc})
  target_compile_definitions(clipwell_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                        _WIN32_WINNT=0x0A00 WINVER=0x0A00)
endif()
if(CLIPWELL_SANITIZE)
  list(JOIN CLIPWELL_SANITIZE "," _san)
  target_compile_options(clipwell_options INTERFACE -fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(clipwell_options INTERFACE -fsanitize=${_san})
endif()
if(CLIPWELL_FUZZ)
  # Coverage for libFuzzer in every library; only the fuzz targets link its runtime.
  target_compile_options(clipwell_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# clipwell_library(name SOURCES a.cpp ... POSIX x_posix.cpp ... WIN x_win.cpp ... LIBS ...)
function(clipwell_library name)
  cmake_parse_arguments(A "" "" "SOURCES;POSIX;WIN;LIBS" ${ARGN})
  set(src ${A_SOURCES})
  if(WIN32)
    list(APPEND src ${A_WIN})
  else()
    list(APPEND src ${A_POSIX})
  endif()
  add_library(${name} STATIC ${src})
  target_link_libraries(${name} PUBLIC clipwell_options ${A_LIBS})
endfunction()

# GoogleTest from Debian's sources, built with the same compiler and flags.
if(CLIPWELL_TESTS AND NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
if(CLIPWELL_TESTS)
  include(GoogleTest)
endif()

# One precompiled header for every test program of a build: GoogleTest,
# GoogleMock, nlohmann's JSON and the standard headers tests use most. Their
# parsing was a large part of each test source's compile time. The ASan and
# Windows builds (CLIPWELL_TEST_PCH OFF in their presets) compile every test
# source without it, so a source that leaves out an include it needs still
# fails there. (MinGW's -O3 also warns differently with it: a false
# -Wstringop-overflow in char_traits.)
option(CLIPWELL_TEST_PCH "Precompile the headers every test program uses" ON)
if(CLIPWELL_TESTS AND CLIPWELL_TEST_PCH AND NOT TARGET clipwell_test_pch)
  add_library(clipwell_test_pch STATIC ${PROJECT_SOURCE_DIR}/tests/support/pch.cpp)
  target_link_libraries(clipwell_test_pch PRIVATE clipwell_options GTest::gmock)
  target_precompile_headers(clipwell_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <atomic> <chrono> <functional> <map> <memory> <mutex> <optional> <string> <string_view>
    <thread> <vector>)
  if(NOT CLIPWELL_SANITIZE AND NOT WIN32)
    target_compile_options(clipwell_test_pch PRIVATE -O0)  # as the test sources below
  endif()
endif()

# clipwell_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds])
# Windows test programs run under Wine through the cross-compiling emulator.
# TIMEOUT is each test's limit (default 120 s); a test that runs longer fails
# with what it wrote so far.
function(clipwell_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT CLIPWELL_TESTS)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE clipwell_options ${A_LIBS} GTest::gmock_main)
  # The code under test comes from the libraries, built as the preset says.
  # A test's own sources (large and full of assertions, each compiled once
  # per build) are compiled without optimisation in the native build: at -O2
  # they took over half of its compile time. Not for MinGW: at -O0 GCC 12
  # emits type_info::operator== into the object, which then clashes with the
  # static libstdc++'s own.
  if(NOT CLIPWELL_SANITIZE AND NOT WIN32)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(TARGET clipwell_test_pch)
    target_precompile_headers(${name} REUSE_FROM clipwell_test_pch)
  endif()
  if(NOT TARGET concurrency_tests)
    add_custom_target(concurrency_tests)
  endif()
  if("concurrency" IN_LIST A_LABELS)
    add_dependencies(concurrency_tests ${name})
  endif()
  set(props TIMEOUT ${A_TIMEOUT})
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # The Wine runner ends the program itself a little earlier, so what it
    # wrote is shown (ctest's own limit stays behind it).
    math(EXPR _limit "${A_TIMEOUT} - 15")
    set(props TIMEOUT ${A_TIMEOUT} ENVIRONMENT CLIPWELL_TIME_LIMIT=${_limit})
  endif()
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  # Under Wine too, each test is its own ctest entry (listed through the emulator).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()
