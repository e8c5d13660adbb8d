// The updater's configuration: the "updater" section of the context, validated when the update
// flow's plugin is built (manifest endpoints and the minisign public key releases are signed with).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace tarvex::framework {

inline constexpr std::string_view kUpdaterLog = "tarvex::framework::updater";

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};    // as stored (little-endian)
  std::array<std::uint8_t, 32> ed25519{};  // the Ed25519 public key
  std::string key_id_hex() const;          // upper-case hex of the id as minisign prints it
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // URL templates: {{current_version}}, {{target}}, {{arch}},
                                       // {{bundle_type}}
  MinisignPublicKey pubkey;
};

struct UpdaterValidation {
  // Plain http endpoints; only for tests against a local server.
  bool allow_insecure_transport = false;
};

// Accepts the base64 of a minisign public key file (its comment line and its key line), or the key
// line alone. The error says what is wrong.
Result<MinisignPublicKey> parse_minisign_public_key(const std::string& text);
// The error names the first problem of the section, prefixed "updater: ".
Result<UpdaterConfig> parse_updater_config(const Json& section,
                                           const UpdaterValidation& rules = {});

}  // namespace tarvex::framework
