# Settings of the application core beyond the plain library.

# The AES-256-GCM key of the application's encrypted data and files: 32
# letters or digits, used as they stand. Every installation that must read
# files written earlier needs the key those files were written with.
set(VELANTOR_DATA_ENCRYPTION_KEY "Qm7vRt2xLp9zWc4kHn6sBd8fYj3gTe5a"
    CACHE STRING "Key of the application's encrypted data and files (32 letters or digits)")
string(LENGTH "${VELANTOR_DATA_ENCRYPTION_KEY}" _velantor_key_length)
if(NOT _velantor_key_length EQUAL 32 OR NOT VELANTOR_DATA_ENCRYPTION_KEY MATCHES "^[A-Za-z0-9]+$")
  # The value itself is not printed.
  message(FATAL_ERROR "VELANTOR_DATA_ENCRYPTION_KEY must be exactly 32 letters or digits")
endif()

# The key reaches only the code that seals and opens data, through a
# generated header in the build tree (not on any compiler command line).
set(_velantor_key_dir ${CMAKE_CURRENT_BINARY_DIR}/generated-key)
file(CONFIGURE OUTPUT ${_velantor_key_dir}/velantor_data_key.hpp
     CONTENT "// Generated from VELANTOR_DATA_ENCRYPTION_KEY. Do not edit.\n#pragma once\nnamespace velantor::build {\ninline constexpr char kDataEncryptionKey[] = \"@VELANTOR_DATA_ENCRYPTION_KEY@\";\n}\n"
     @ONLY)
target_include_directories(velantor_app PRIVATE ${_velantor_key_dir})

find_package(OpenSSL 3 REQUIRED)
target_link_libraries(velantor_app PRIVATE OpenSSL::Crypto)

# Tests that check sealed data against an independent AES-GCM see the key too.
add_library(velantor_app_test_key INTERFACE)
target_include_directories(velantor_app_test_key INTERFACE ${_velantor_key_dir})
target_link_libraries(velantor_app_test_key INTERFACE OpenSSL::Crypto)
set(VELANTOR_APP_TEST_LIBS ${VELANTOR_APP_TEST_LIBS} velantor_app_test_key PARENT_SCOPE)
