// Base64 through libsodium, which the Windows build does not have yet: nothing it cross-compiles
// encodes base64.
#include <sodium.h>

#include "base/text.hpp"

namespace tarvex::base {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text, const char* ignore) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // Without an end pointer libsodium refuses input it did not read whole.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), ignore, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return fail("not valid base64");
  out.resize(len);
  return out;
}

}  // namespace tarvex::base
