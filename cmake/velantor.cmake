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

if(VELANTOR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VELANTOR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Give a target of our own the project's warnings.
function(velantor_warnings target)
  target_compile_options(${target} PRIVATE ${VELANTOR_WARNINGS})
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

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# A GoogleTest executable registered with CTest. Labels: "sanitize" marks
# tests that the sanitizer builds run.
function(velantor_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  velantor_warnings(${name})
  if("sanitize" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY VELANTOR_SANITIZE_TESTS ${name})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
