// The minisign check of a downloaded update package.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "framework/plugins/updater.hpp"

namespace tarvex::framework {

// Checks `file` against a minisign signature (prehashed "ED" or legacy "Ed"), including the
// signature of its trusted comment. Every error text contains "signature".
Result<> verify_minisign_file(const std::filesystem::path& file, std::string_view signature,
                              const MinisignPublicKey& key);

}  // namespace tarvex::framework
