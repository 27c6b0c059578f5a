# Shared build settings for every module.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

set(VELANTOR_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)

# Line tables only (-g1): enough for readable backtraces and sanitizer
# reports, at about half the compile cost of full debug information.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")

# Sanitizer builds default to their own build type. ThreadSanitizer gets
# light optimisation (its compile cost hardly changes with -O0, and its runs
# are faster); AddressSanitizer with UBSan costs about twice as much to
# compile at -O1 as at -O0, so it builds unoptimised. (Plain variables:
# project() has already made empty cache entries for a custom build type.)
if(VELANTOR_SANITIZE STREQUAL "address")
  set(CMAKE_C_FLAGS_SANITIZE "-O0 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_SANITIZE "-O0 -g1 -DNDEBUG")
else()
  set(CMAKE_C_FLAGS_SANITIZE "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_SANITIZE "-O1 -g1 -DNDEBUG")
endif()

# Asio looks for C++20 coroutines under Clang only in libc++; the GNU
# standard library the project builds with has them all the same.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()

if(VELANTOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VELANTOR_SANITIZE STREQUAL "address")
  # Every report ends the program, undefined behaviour too (UBSan by itself
  # prints its report and carries on), so that it fails its suite.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang 14 cannot emit its check of calls through function pointers
    # around coroutines ("Cannot represent a difference across sections");
    # GCC's UBSan has no such check either.
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

# Unity builds: a target's files compile in batches of up to eight, so the
# JSON and standard library templates they share are instantiated and
# optimised once per batch instead of once per file (a library compiles in
# about half the time). A file that must stay on its own is marked with
# SKIP_UNITY_BUILD_INCLUSION.
option(VELANTOR_UNITY "Compile each target's files in batches" ON)
set(CMAKE_UNITY_BUILD ${VELANTOR_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
if(VELANTOR_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC takes a batch's files for headers and warns about their types in
  # anonymous namespaces, which are right in a source file.
  list(APPEND VELANTOR_WARNINGS -Wno-subobject-linkage)
endif()

# Precompiled headers: the standard library and JSON headers nearly every
# translation unit includes (and GoogleTest, in the tests) are parsed once per
# build tree instead of once per file, which was about a third of each
# file's compile time. Two small targets make them, without definitions of
# their own, and every target of ours reuses one; a definition a target adds
# does not invalidate them, as the headers never read it.
option(VELANTOR_PCH "Precompile the headers most files include" ON)
set(VELANTOR_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <stdexcept> <string> <string_view> <thread>
  <utility> <vector> <nlohmann/json.hpp>)
if(VELANTOR_PCH)
  set(_pch_anchor ${CMAKE_BINARY_DIR}/velantor_pch.cpp)
  file(CONFIGURE OUTPUT ${_pch_anchor} CONTENT "// Anchor of the precompiled headers.\n")
  add_library(velantor_pch OBJECT ${_pch_anchor})
  target_link_libraries(velantor_pch PRIVATE nlohmann_json::nlohmann_json)
  # The same warnings as the targets: -Wpedantic changes what is predefined.
  target_compile_options(velantor_pch PRIVATE ${VELANTOR_WARNINGS})
  target_precompile_headers(velantor_pch PRIVATE ${VELANTOR_PCH_HEADERS})
endif()

# Give a target of our own the project's warnings and precompiled headers
# (PCH: "velantor_pch", or "velantor_test_pch" for a test program). NO_PCH
# for the targets built with GLib's flags: its -pthread defines _REENTRANT,
# which the C library's headers read, so the shared headers do not fit them.
function(velantor_warnings target)
  cmake_parse_arguments(W "NO_PCH" "PCH" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${VELANTOR_WARNINGS})
  if(NOT W_PCH)
    set(W_PCH velantor_pch)
  endif()
  if(VELANTOR_PCH AND NOT W_NO_PCH)
    target_precompile_headers(${target} REUSE_FROM ${W_PCH})
  endif()
endfunction()

function(velantor_enabled name out)
  if(VELANTOR_MODULES STREQUAL "all" OR name IN_LIST VELANTOR_MODULES)
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# A module: its source folder, and its tests in tests/<name> when testing
# (a module is named after its folder, so its tests are too).
macro(velantor_module name dir)
  velantor_enabled(${name} _enabled)
  if(_enabled AND EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    if(BUILD_TESTING AND EXISTS ${CMAKE_SOURCE_DIR}/tests/${name}/CMakeLists.txt)
      add_subdirectory(tests/${name})
    endif()
  endif()
endmacro()

# Test programs (not the code they test) compile with light optimisation in
# the release build: they run the same in a fraction of a second, and their
# gtest-heavy sources were about a fifth of the whole build at -O2. Their
# precompiled headers get the same level, as GCC reads one only with it.
set(VELANTOR_TEST_OPT $<$<CONFIG:RelWithDebInfo>:-O1>)

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  if(VELANTOR_PCH)
    add_library(velantor_test_pch OBJECT ${_pch_anchor})
    target_link_libraries(velantor_test_pch PRIVATE nlohmann_json::nlohmann_json GTest::gtest)
    target_compile_options(velantor_test_pch PRIVATE ${VELANTOR_WARNINGS} ${VELANTOR_TEST_OPT})
    target_precompile_headers(velantor_test_pch PRIVATE ${VELANTOR_PCH_HEADERS} <gtest/gtest.h>)
  endif()
endif()

# A GoogleTest executable registered with CTest. Labels: "sanitize" marks
# tests that the sanitizer builds run. NO_PCH for a test built with GLib's
# flags (see velantor_warnings).
function(velantor_test name)
  cmake_parse_arguments(T "NO_PCH" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(T_NO_PCH)
    velantor_warnings(${name} NO_PCH)
  else()
    velantor_warnings(${name} PCH velantor_test_pch)
  endif()
  target_compile_options(${name} PRIVATE ${VELANTOR_TEST_OPT})
  if("sanitize" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY VELANTOR_SANITIZE_TESTS ${name})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
