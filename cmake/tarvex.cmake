# Shared build helpers: warnings, sanitizers, and test registration.

add_library(tarvex_options INTERFACE)
target_compile_options(tarvex_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(TARVEX_WERROR)
  target_compile_options(tarvex_options INTERFACE -Werror)
endif()
if(TARVEX_SANITIZE)
  target_compile_options(tarvex_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(tarvex_options INTERFACE -fsanitize=address,undefined)
endif()
target_link_libraries(tarvex_options INTERFACE Threads::Threads)

# tarvex_test(<name> SOURCES <files...> LIBS <targets...>): one GoogleTest binary, its cases
# discovered into ctest.
function(tarvex_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tarvex_options ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
