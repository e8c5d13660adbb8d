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

// Writes "<runtime folder>/<identifier>.launch.html", a page that forwards to `launch_url` (the
// page host's one-time address), readable by the user alone, and gives its file address, which
// is what a browser's command line may show. Errors: the write's.
Result<std::string> write_launch_page(const std::filesystem::path& runtime_folder,
                                      std::string_view identifier, const std::string& launch_url);
std::filesystem::path launch_page_file(const std::filesystem::path& runtime_folder,
                                       std::string_view identifier);
// "file://" and the absolute path, percent-encoded where a URL needs it.
std::string file_url(const std::filesystem::path& absolute);

}  // namespace tarvex::lib
