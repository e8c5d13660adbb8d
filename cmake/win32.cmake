# What the cross build for Windows takes from this machine instead of find_package: header-only
# libraries are shared with the host by an include root holding only them (the host's /usr/include
# as a whole would shadow the Windows headers), and GoogleTest is built from Debian's sources.

set(TARVEX_WIN32_HOST_HEADERS ${CMAKE_BINARY_DIR}/host_headers)
file(MAKE_DIRECTORY ${TARVEX_WIN32_HOST_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${TARVEX_WIN32_HOST_HEADERS}/nlohmann SYMBOLIC)
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${TARVEX_WIN32_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)

set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
