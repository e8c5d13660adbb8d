// The minisign check (libsodium): the prehashed and the legacy form, and the trusted comment's own
// signature.
#include "framework/plugins/update_signature.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <sodium.h>

#include "base/text.hpp"
#include "framework/plugins/log.hpp"

namespace tarvex::framework {

namespace {

using base::split;
using base::trim;

// Checks a package file against a minisign signature with one Ed25519 public key. The signature
// text is first split into key id, file signature, trusted comment and the comment's own
// signature; the key id is compared before the package is opened. Then the file signature is
// verified over the package's hash or its raw bytes, and last the signature over the trusted
// comment. Success is returned only when both signatures match.
Result<std::vector<std::uint8_t>> base64(std::string_view text) {
  return base::base64_decode(text, " \t\r\n");
}

void sodium_once() {
  // Shared by all callers, so the initialisation runs once even when several threads verify at the
  // same time.
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) log_error(kUpdaterLog, "libsodium could not be initialised");
  });
}

struct MinisignSignature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global{};
};

Result<MinisignSignature> parse_minisign_signature(std::string_view given) {
  std::string text(trim(given));
  // The text's start decides its form: a signature file begins with this comment, and other input
  // is taken as the base64 of such a file.
  if (!text.starts_with("untrusted comment:")) {
    auto decoded = base64(text);
    if (!decoded)
      return fail("the update signature is neither a minisign signature nor its base64");
    text.assign(decoded->begin(), decoded->end());
  }
  std::vector<std::string> lines;
  for (auto& line : split(text, '\n')) {
    std::string_view l = line;
    // Only the CR of a CRLF line end is cut off. Other trailing blanks stay, because the trusted
    // comment is signed byte for byte.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!trim(l).empty()) lines.emplace_back(l);
  }
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return fail("the update signature is not a minisign signature file");
  MinisignSignature sig;
  auto main = base64(trim(lines[1]));
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which explains
  // the offsets 2 and 10 below.
  if (!main || main->size() != 74)
    return fail("the update signature's signature line is malformed");
  if ((*main)[0] == 'E' && (*main)[1] == 'D') {
    sig.prehashed = true;
  } else if (!((*main)[0] == 'E' && (*main)[1] == 'd')) {
    return fail("the update signature uses an unknown algorithm");
  }
  std::copy_n(main->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(main->begin() + 10, 64, sig.signature.begin());
  // The prefix, including its blank, is not part of the signed text.
  sig.trusted_comment = lines[2].substr(std::string_view("trusted comment: ").size());
  auto global = base64(trim(lines[3]));
  if (!global || global->size() != 64)
    return fail("the update signature's comment signature is malformed");
  std::copy_n(global->begin(), 64, sig.global.begin());
  return sig;
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
  // Borrows the public key type for its printing, so both ids in the mismatch message have the
  // same byte order.
  MinisignPublicKey k;
  k.key_id = id;
  return k.key_id_hex();
}

}  // namespace

Result<> verify_minisign_file(const std::filesystem::path& file, std::string_view signature,
                              const MinisignPublicKey& key) {
  sodium_once();
  auto sig = parse_minisign_signature(signature);
  if (!sig) return fail(sig.error());
  // Reported separately, since a signature by another key would otherwise look like a damaged
  // package.
  if (sig->key_id != key.key_id)
    return fail("the update signature was made with key " + key_id_hex(sig->key_id) +
                ", not with the configured key " + key.key_id_hex());
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("the update signature cannot be checked: the package cannot be read");
  std::vector<char> buffer(1 << 16);
  int ok = -1;
  if (sig->prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // The last, short read sets the fail state but still delivers bytes, hence the gcount test. A
    // file of 100000 bytes gives 65536, then 34464, then 0, which ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(in.gcount()));
    // The loop ends alike at the end of the file and on a read error; only bad() tells them apart.
    if (in.bad()) return fail("the update signature cannot be checked: reading the package failed");
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    // In this form the signature covers the 64-byte digest, not the file's bytes.
    ok = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                     key.ed25519.data());
  } else {
    // The legacy form signs the whole message, so it has to be read whole.
    std::vector<unsigned char> all;
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      all.insert(all.end(), buffer.data(), buffer.data() + in.gcount());
    if (in.bad()) return fail("the update signature cannot be checked: reading the package failed");
    ok = crypto_sign_verify_detached(sig->signature.data(), all.data(), all.size(),
                                     key.ed25519.data());
  }
  if (ok != 0)
    return fail("signature verification failed: the package does not match its signature");
  // The second signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this signature: one taken from another signature file fails here.
  std::vector<unsigned char> commented(sig->signature.begin(), sig->signature.end());
  commented.insert(commented.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global.data(), commented.data(), commented.size(),
                                  key.ed25519.data()) != 0)
    return fail("signature verification failed: the signature's trusted comment was altered");
  return {};
}

}  // namespace tarvex::framework
