// What the meeting tests share: the output of a command line (sox and soxi check our files).
#pragma once

#include <cstdio>
#include <string>

namespace tarvex::meeting_recorder::testing {

inline std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace tarvex::meeting_recorder::testing
