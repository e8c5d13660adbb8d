// The text-error forms of whole-file replacement, the same over every back-end's replace_file.
#include "platform/atomic_file.hpp"

namespace tarvex::platform {

namespace fs = std::filesystem;

Result<> write_file_atomically(const fs::path& path, std::span<const std::byte> bytes) {
  auto done = replace_file(path, bytes);
  if (!done) return fail(std::move(done.error().text));
  return {};
}

Result<> write_file_atomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_file_atomically(path, std::as_bytes(bytes));
}

Result<> write_file_atomically(const fs::path& path, std::string_view text) {
  return write_file_atomically(path, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace tarvex::platform
