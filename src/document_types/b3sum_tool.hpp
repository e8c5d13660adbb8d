// For tests: the BLAKE3 hex of some bytes as the reference tool `b3sum` gives it, so ids and
// hashes are checked against something other than our own build of the library.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace tarvex::document_types::testing {

inline std::string b3sum(std::string_view bytes) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("tarvex_b3sum_" + std::to_string(platform::current_pid()));
  std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  std::string out;
  if (FILE* p = ::popen(("b3sum --no-names '" + file.string() + "'").c_str(), "r")) {
    char buf[128];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  std::filesystem::remove(file);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace tarvex::document_types::testing
