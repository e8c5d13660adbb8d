# cmake -DROOT=<src> -DSTAMP=<file> -P check_includes.cmake: fails when a file includes a header by
# a relative path up its folders (#include "../..."), which reaches past the include roots that
# keep each layer to the headers of what it links.
file(GLOB_RECURSE sources ${ROOT}/*.cpp ${ROOT}/*.hpp ${ROOT}/*.h)
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]\\.\\./")
  foreach(line ${lines})
    file(RELATIVE_PATH name ${ROOT} ${source})
    string(APPEND found "\n  ${name}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Headers are included by their layer's name, never by a path up the "
                      "folders:${found}")
endif()
file(TOUCH ${STAMP})
