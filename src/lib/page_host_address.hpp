// The page host's port and token, kept from one run to the next in the user's private runtime
// folder, so a desktop page left open finds the program again at the same address after a restart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarvex::lib {

struct PageHostAddress {
  std::uint16_t port = 0;
  std::string token;
};

// "<runtime folder>/<identifier>.page-host.json".
std::filesystem::path page_host_address_file(const std::filesystem::path& runtime_folder,
                                             std::string_view identifier);
// None when the file is missing or is not a port and token.
std::optional<PageHostAddress> read_page_host_address(const std::filesystem::path& file);
Result<> write_page_host_address(const std::filesystem::path& file, const PageHostAddress& address);

}  // namespace tarvex::lib
