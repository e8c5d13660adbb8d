# Writes OUT, a C++ source holding the bytes of IN as the tray icon's PNG.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from tray_icon.png at build time.\n#include <cstddef>\n#include <cstdint>\nnamespace tarvex::tray {\nextern const std::uint8_t kTrayIconPng[];\nextern const std::size_t kTrayIconPngSize;\nconst std::uint8_t kTrayIconPng[] = {${bytes}};\nconst std::size_t kTrayIconPngSize = ${size};\n}  // namespace tarvex::tray\n")
