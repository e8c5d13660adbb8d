# Writes the sources file of the release served on loopback at BASE (the README's address): each
# file's digest from SHA256SUMS under its file name, as the program looks them up.
#   cmake -DRELEASE=<release folder> -DBASE=http://127.0.0.1:8099 -P sources_file.cmake
file(STRINGS ${RELEASE}/SHA256SUMS lines)
set(entries)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9a-f]+) [ *](.+)$")
    message(FATAL_ERROR "SHA256SUMS: unexpected line \"${line}\"")
  endif()
  set(digest ${CMAKE_MATCH_1})
  get_filename_component(name "${CMAKE_MATCH_2}" NAME)
  list(APPEND entries "\"${name}\": \"${digest}\"")
endforeach()
list(JOIN entries ",\n    " joined)
file(WRITE ${RELEASE}/parakeet-sources.json
  "{\n  \"modelBase\": \"${BASE}/models\",\n  \"runtimeBase\": \"${BASE}/runtime\",\n  \"sha256\": {\n    ${joined}\n  }\n}\n")
