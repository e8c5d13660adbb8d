// libzip's functions, the whole of the ZIP module (platform/zip_library.hpp).
#include "platform/zip_library.hpp"

// The one name the module shows.
extern "C" __attribute__((visibility("default"))) const tarvex::platform::ZipLibrary*
tarvex_zip_library() {
  // The table is a static local, built at the first call, so the pointer stays valid for as long
  // as the module is loaded. Designated initializers must follow the order in which ZipLibrary
  // declares its members, so a new function has to be added at the matching place here.
  static const tarvex::platform::ZipLibrary library{
      .open = zip_open,
      .open_from_source = zip_open_from_source,
      .source_buffer_create = zip_source_buffer_create,
      .source_free = zip_source_free,
      .discard = zip_discard,
      .get_num_entries = zip_get_num_entries,
      .get_name = zip_get_name,
      .name_locate = zip_name_locate,
      .stat_init = zip_stat_init,
      .stat = zip_stat,
      .stat_index = zip_stat_index,
      .file_get_external_attributes = zip_file_get_external_attributes,
      .fopen = zip_fopen,
      .fopen_index = zip_fopen_index,
      .fread = zip_fread,
      .fclose = zip_fclose,
      .strerror = zip_strerror,
      .file_strerror = zip_file_strerror,
      .error_init = zip_error_init,
      .error_init_with_code = zip_error_init_with_code,
      .error_strerror = zip_error_strerror,
      .error_fini = zip_error_fini,
  };
  // Each call returns the same table, which the caller must not free.
  return &library;
}
