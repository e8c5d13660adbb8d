// A temporary folder of a test's own, and an environment lookup that points the program's folders
// into it. Tests hand the lookup to the platform services instead of changing the process
// environment, so no test sees another's folders or the user's own.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/known_folders.hpp"

namespace tarvex::platform::testing {

// The whole of a file, as bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TestFolders {
 public:
  // Made at once under the system's temporary folder, with the subfolders "roaming", "local",
  // "config", "tmp" and "documents" that the lookup names; removed with everything in it at the
  // end.
  explicit TestFolders(std::string_view prefix = "tarvex_test") {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() /
            (std::string(prefix) + "_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(root_);
    const std::pair<const char*, const char*> folders[] = {{"TARVEX_ROAMING_DIR", "roaming"},
                                                           {"TARVEX_LOCAL_DIR", "local"},
                                                           {"TARVEX_CONFIG_DIR", "config"},
                                                           {"TARVEX_TEMP_DIR", "tmp"},
                                                           {"TARVEX_DOCUMENTS_DIR", "documents"}};
    for (const auto& [name, folder] : folders) set(name, this->folder(folder).string());
    // What would otherwise lead past the table into the user's folders or another test's scene.
    for (const char* name :
         {"TARVEX_LOG_DIR", "TARVEX_RUNTIME_DIR", "TARVEX_SIM_SCENE", "XDG_DATA_HOME",
          "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_RUNTIME_DIR", "TMPDIR"})
      set(name, std::nullopt);
  }
  ~TestFolders() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TestFolders(const TestFolders&) = delete;
  TestFolders& operator=(const TestFolders&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // `root() / name`, created when missing.
  std::filesystem::path folder(std::string_view name) const {
    auto path = root_ / name;
    std::filesystem::create_directories(path);
    return path;
  }

  // Sets one variable of the lookup; none hides it from the process environment.
  TestFolders& set(std::string name, std::optional<std::string> value) {
    std::lock_guard lock(table_->mu);
    table_->values[std::move(name)] = std::move(value);
    return *this;
  }

  // The table above; a name it does not hold is read from the process environment. Later `set`
  // calls reach lookups made before them. Thread-safe.
  EnvLookup env() const {
    return [table = table_](std::string_view name) -> std::optional<std::string> {
      {
        std::lock_guard lock(table->mu);
        if (auto it = table->values.find(std::string(name)); it != table->values.end())
          return it->second;
      }
      return process_env()(name);
    };
  }

 private:
  struct Table {
    std::mutex mu;
    std::map<std::string, std::optional<std::string>> values;
  };
  std::filesystem::path root_;
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace tarvex::platform::testing
