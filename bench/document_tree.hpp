// A generated tree of documents for the document benchmarks: folders of 100 files, ten to a
// level, three levels deep, the extensions taken in turn.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvex::bench {

inline void generate_document_tree(const std::filesystem::path& root, int files,
                                   const std::vector<std::string>& extensions) {
  for (int i = 0; i < files; ++i) {
    const int folder = i / 100;
    const std::filesystem::path dir = root / ("d" + std::to_string(folder / 100)) /
                                      ("e" + std::to_string(folder / 10 % 10)) /
                                      ("f" + std::to_string(folder % 10));
    if (i % 100 == 0) std::filesystem::create_directories(dir);
    std::ofstream(dir / ("document " + std::to_string(i) + "." +
                         extensions[static_cast<std::size_t>(i) % extensions.size()]))
        << i;
  }
}

}  // namespace tarvex::bench
