// The page host's address between runs.
#include "lib/page_host_address.hpp"

#include <fstream>
#include <sstream>

#include "base/outside_json.hpp"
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
  // A token kept before browsers were launched by one-time addresses stood on a command line
  // and in logs others could read: a new one is made.
  auto kept_private = parsed->find("tokenKeptPrivate");
  if (kept_private == parsed->end() || *kept_private != true) return std::nullopt;
  const auto number = port->get<std::uint64_t>();
  if (number == 0 || number > 65535) return std::nullopt;
  return PageHostAddress{static_cast<std::uint16_t>(number), token->get<std::string>()};
}

Result<> write_page_host_address(const std::filesystem::path& file,
                                 const PageHostAddress& address) {
  const Json j = {{"port", address.port}, {"token", address.token}, {"tokenKeptPrivate", true}};
  return platform::write_file_atomically(file, j.dump());
}

}  // namespace tarvex::lib
