// libzip, held by a module of the program (libtarvex_zip.so) loaded at the first archive opened,
// so that a process which opens none (an extraction worker reading a PDF) maps neither libzip nor
// the cryptography library under it. The functions are libzip's own, called through the table.
// Built on the Linux back-end only, as the program's other modules.
#pragma once

#include <zip.h>

#include "base/result.hpp"

namespace tarvex::platform {

struct ZipLibrary {
  decltype(&::zip_open) open;
  decltype(&::zip_open_from_source) open_from_source;
  decltype(&::zip_source_buffer_create) source_buffer_create;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_discard) discard;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_get_name) get_name;
  decltype(&::zip_name_locate) name_locate;
  decltype(&::zip_stat_init) stat_init;
  decltype(&::zip_stat) stat;
  decltype(&::zip_stat_index) stat_index;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&::zip_fopen) fopen;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_strerror) strerror;
  decltype(&::zip_file_strerror) file_strerror;
  decltype(&::zip_error_init) error_init;
  decltype(&::zip_error_init_with_code) error_init_with_code;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_error_fini) error_fini;
};

inline constexpr const char* kZipModule = "libtarvex_zip.so";
inline constexpr const char* kZipEntry = "tarvex_zip_library";

// The table, the module loaded at the first call. Errors: "ZIP archives cannot be read: " and
// the loader's reason for each place tried.
Result<const ZipLibrary*> zip_library();

}  // namespace tarvex::platform
