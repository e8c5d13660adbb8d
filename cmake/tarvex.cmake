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

# The tests of the code that reads outside input (the loopback host, page messages and command
# arguments, file assets, update manifests and signatures, single-instance messages). Their
# cases carry the ctest label outside_input, and the target tarvex_outside_input_tests builds
# them: the asan preset runs just these under the sanitizers.
set(TARVEX_OUTSIDE_INPUT_TESTS
  tarvex_loopback_test tarvex_framework_test tarvex_lib_tests tarvex_config_tests tarvex_plugins_test
  tarvex_posix_tests tarvex_platform_clipboard_test tarvex_base_test)
add_custom_target(tarvex_outside_input_tests)

# tarvex_test(<name> SOURCES <files...> LIBS <targets...>): one GoogleTest binary, its cases
# discovered into ctest.
function(tarvex_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tarvex_options ${T_LIBS} GTest::gmock GTest::gtest_main)
  set(labels)
  if(name IN_LIST TARVEX_OUTSIDE_INPUT_TESTS)
    set(labels LABELS outside_input)
    add_dependencies(tarvex_outside_input_tests ${name})
    set_property(GLOBAL APPEND PROPERTY TARVEX_OUTSIDE_INPUT_TESTS_MADE ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${labels})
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
