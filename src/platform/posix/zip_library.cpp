// The ZIP module, loaded once, at the first archive any part of the process opens.
#include "platform/zip_library.hpp"

#include "platform/program_module.hpp"

namespace tarvex::platform {

Result<const ZipLibrary*> zip_library() {
  static const Result<const ZipLibrary*> library = [] {
    auto table = program_module_table<ZipLibrary>(kZipModule, kZipEntry);
    return table ? table : fail("ZIP archives cannot be read: " + table.error());
  }();
  return library;
}

}  // namespace tarvex::platform
