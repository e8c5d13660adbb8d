// The page host's address between runs.
#include "lib/page_host_address.hpp"

#include <fstream>
#include <sstream>

#include "base/outside_json.hpp"
#include "base/text.hpp"
#include "platform/atomic_file.hpp"

namespace tarvex::lib {

std::filesystem::path page_host_address_file(const std::filesystem::path& runtime_folder,
                                             std::string_view identifier) {
  return runtime_folder / (std::string(identifier) + ".page-host.json");
}

std::optional<PageHostAddress> read_page_host_address(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_outside_json(text.str());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto port = parsed->find("port");
  auto token = parsed->find("token");
  if (port == parsed->end() || !port->is_number_unsigned() || token == parsed->end() ||
      !token->is_string())
    return std::nullopt;
  // A token kept before browsers were launched through a private file may have been won by
  // another user who read a launch address off a command line: a new one is made.
  auto launched_privately = parsed->find("launchedPrivately");
  if (launched_privately == parsed->end() || *launched_privately != true) return std::nullopt;
  const auto number = port->get<std::uint64_t>();
  if (number == 0 || number > 65535) return std::nullopt;
  return PageHostAddress{static_cast<std::uint16_t>(number), token->get<std::string>()};
}

Result<> write_page_host_address(const std::filesystem::path& file,
                                 const PageHostAddress& address) {
  const Json j = {{"port", address.port},
                  {"token", address.token},
                  {"tokenKeptPrivate", true},
                  {"launchedPrivately", true}};
  return platform::write_file_atomically(file, j.dump());
}

}  // namespace tarvex::lib

namespace tarvex::lib {

std::filesystem::path launch_page_file(const std::filesystem::path& runtime_folder,
                                       std::string_view identifier) {
  return runtime_folder / (std::string(identifier) + ".launch.html");
}

std::string file_url(const std::filesystem::path& absolute) {
  return "file://" + base::percent_encode(absolute.generic_string(), "/");
}

Result<std::string> write_launch_page(const std::filesystem::path& runtime_folder,
                                      std::string_view identifier, const std::string& launch_url) {
  const auto file = launch_page_file(runtime_folder, identifier);
  // Removed first: a replacement keeps the mode of the file it replaces.
  std::error_code ec;
  std::filesystem::remove(file, ec);
  // The script moves on where a headless browser ignores a file page's refresh.
  const std::string page =
      "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
      "<meta http-equiv=\"refresh\" content=\"0;url=" +
      launch_url + "\"><title>Tarvex</title><script>location.replace(\"" + launch_url +
      "\")</script>\n";
  if (auto written = platform::write_file_atomically(file, page); !written)
    return fail(written.error());
  return file_url(file);
}

}  // namespace tarvex::lib
