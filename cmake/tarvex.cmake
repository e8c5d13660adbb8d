# Shared build helpers: warnings, sanitizers, and test registration.

add_library(tarvex_options INTERFACE)
target_compile_options(tarvex_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(TARVEX_WERROR)
  target_compile_options(tarvex_options INTERFACE -Werror)
endif()
if(TARVEX_SANITIZE)
  # Undefined behaviour stops the test that hit it instead of printing and carrying on.
  target_compile_options(tarvex_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
                         -fno-omit-frame-pointer)
  target_link_options(tarvex_options INTERFACE -fsanitize=address,undefined)
endif()
target_link_libraries(tarvex_options INTERFACE Threads::Threads)
# File names in macros (a test's failure line) relative to the checkout: the same source compiles to
# the same object in any clone, which the compiler cache below relies on.
target_compile_options(tarvex_options INTERFACE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

# mold links the test programs several times faster than GNU ld; scripts/setup installs it.
find_program(TARVEX_MOLD mold)
if(TARVEX_MOLD AND NOT TARVEX_PLATFORM STREQUAL "win32")
  target_link_options(tarvex_options INTERFACE -fuse-ld=mold)
endif()

# Unity builds: each target compiles its files eight to a unit, so the standard library, JSON and
# Asio are parsed and their templates instantiated and optimised once a unit instead of once a
# file, which halves a clean build. Off makes one unit a file again, for a quicker rebuild of one
# file while working on it.
option(TARVEX_UNITY "Compile each target's files in unity units" ON)
if(TARVEX_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

# ccache, when it is there, so a second clone or a switch of branch compiles only what changed.
# The base folder makes paths inside the checkout relative in the cache's hash, and the working
# folder is left out of it, so a fresh clone elsewhere hits what another checkout compiled (its
# debug information then names that checkout's folder, which only a debugger reads).
find_program(TARVEX_CCACHE ccache)
if(TARVEX_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(TARVEX_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
      CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=30G ${TARVEX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TARVEX_CCACHE_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER ${TARVEX_CCACHE_LAUNCHER})
endif()

# Precompiled headers: the standard library and JSON, which nearly every file of ours includes, are
# parsed once per build instead of once per file. Every C++ target compiled with tarvex_options
# reuses one of two (the tests' adds GoogleTest), which works because they share those flags; a
# header the compiler cannot use warns (-Winvalid-pch), which -Werror makes an error.
option(TARVEX_PCH "Precompile the headers nearly every file includes" ON)
set(TARVEX_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <expected>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream>
  <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp>)
# The cross-compiled Windows tree is small and built apart; it goes without.
if(TARVEX_PLATFORM STREQUAL "win32")
  set(TARVEX_PCH OFF)
endif()
if(TARVEX_PCH)
  # ccache caches what uses a precompiled header only when told to: it cannot see macros or time
  # stamps through one, and the header is always newer than the files that use it.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${TARVEX_CCACHE_LAUNCHER})
  endif()
  add_library(tarvex_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(tarvex_pch PRIVATE tarvex_options nlohmann_json::nlohmann_json)
  target_precompile_headers(tarvex_pch PRIVATE ${TARVEX_PCH_HEADERS})
  add_library(tarvex_test_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(tarvex_test_pch PRIVATE tarvex_options nlohmann_json::nlohmann_json
                        GTest::gmock GTest::gtest)
  target_precompile_headers(tarvex_test_pch PRIVATE ${TARVEX_PCH_HEADERS} <gmock/gmock.h>
                            <gtest/gtest.h>)
endif()

# The tests of the code that reads outside input (the loopback host, page messages and command
# arguments, file assets, update manifests and signatures, single-instance messages, window state
# files, the document store's files). Their cases carry the ctest label outside_input, and the
# target tarvex_outside_input_tests builds them: the asan preset runs just these under the sanitizers.
set(TARVEX_OUTSIDE_INPUT_TESTS
  tarvex_loopback_test tarvex_framework_test tarvex_lib_tests tarvex_config_tests tarvex_plugins_test
  tarvex_posix_tests tarvex_platform_clipboard_test tarvex_base_test tarvex_window_manager_test
  tarvex_document_types_test tarvex_document_storage_test tarvex_office_documents_test)
add_custom_target(tarvex_outside_input_tests)

# tarvex_test(<name> SOURCES <files...> LIBS <targets...>): one GoogleTest binary, its cases
# discovered into ctest.
function(tarvex_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tarvex_options ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(TARVEX_PLATFORM STREQUAL "win32")
    # Windows programs cannot be listed here; scripts/test runs them under Wine.
    set_property(GLOBAL APPEND PROPERTY TARVEX_WIN32_TESTS ${name})
    return()
  endif()
  set(labels)
  if(name IN_LIST TARVEX_OUTSIDE_INPUT_TESTS)
    set(labels LABELS outside_input)
    add_dependencies(tarvex_outside_input_tests ${name})
    set_property(GLOBAL APPEND PROPERTY TARVEX_OUTSIDE_INPUT_TESTS_MADE ${name})
  endif()
  # Sanitized, unoptimised code runs several times slower: on two busy cores the heaviest case
  # (a store saved under repeated kills) took over two minutes there.
  set(timeout 120)
  if(TARVEX_SANITIZE)
    set(timeout 600)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout} ${labels})
endfunction()

# Once every folder is read: a name in TARVEX_OUTSIDE_INPUT_TESTS that no tarvex_test made (a
# test renamed or moved) stops the configuration rather than leaving that code unchecked.
function(tarvex_check_outside_input_tests)
  get_property(made GLOBAL PROPERTY TARVEX_OUTSIDE_INPUT_TESTS_MADE)
  foreach(name ${TARVEX_OUTSIDE_INPUT_TESTS})
    if(NOT name IN_LIST made)
      message(FATAL_ERROR "${name}, listed in TARVEX_OUTSIDE_INPUT_TESTS (cmake/tarvex.cmake), is no "
                          "tarvex_test: name the test program that now holds those tests")
    endif()
  endforeach()
endfunction()

# Once every folder is read: each library and program compiled with tarvex_options reuses the
# precompiled headers (the tests' set when it links GoogleTest).
function(tarvex_use_precompiled_headers)
  if(NOT TARVEX_PCH)
    return()
  endif()
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${below})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(libs ${target} LINK_LIBRARIES)
      if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR target MATCHES "^tarvex_(test_)?pch$"
         OR NOT "tarvex_options" IN_LIST libs)
        continue()
      endif()
      if("GTest::gtest_main" IN_LIST libs OR "GTest::gtest" IN_LIST libs)
        target_precompile_headers(${target} REUSE_FROM tarvex_test_pch)
      else()
        target_precompile_headers(${target} REUSE_FROM tarvex_pch)
      endif()
    endforeach()
  endwhile()
endfunction()
