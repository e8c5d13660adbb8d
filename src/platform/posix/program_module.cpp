// Loading the program's modules with the system's dynamic loader.
#include "platform/program_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace tarvex::platform {

Result<void*> program_module_entry(std::string_view file, const char* entry) {
  std::string reasons;
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  for (const std::filesystem::path& folder : {ec ? std::filesystem::path() : program.parent_path(),
                                              std::filesystem::path(TARVEX_MODULE_DIR)}) {
    if (folder.empty()) continue;
    const auto path = folder / file;
    // Never closed: what a module keeps (fonts, models) lives as long as the process.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      reasons += std::string(reasons.empty() ? "" : "; ") + ::dlerror();
      continue;
    }
    if (void* address = ::dlsym(module, entry)) return address;
    reasons += std::string(reasons.empty() ? "" : "; ") + path.string() + ": no " + entry;
  }
  return fail(std::string(file) + " is not loaded: " + reasons);
}

}  // namespace tarvex::platform
