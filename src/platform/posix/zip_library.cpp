// The ZIP module, loaded once, at the first archive any part of the process opens.
#include "platform/zip_library.hpp"

#include "platform/program_module.hpp"

namespace tarvex::platform {

Result<const ZipLibrary*> zip_library() {
  static const Result<const ZipLibrary*> library = []() -> Result<const ZipLibrary*> {
    auto entry = program_module_entry(kZipModule, kZipEntry);
    if (!entry) return fail("ZIP archives cannot be read: " + entry.error());
    return reinterpret_cast<const ZipLibrary* (*)()>(*entry)();
  }();
  return library;
}

}  // namespace tarvex::platform
