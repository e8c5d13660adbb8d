// Validation of the updater section: endpoint URL templates and the minisign public key.
#include "framework/plugins/updater.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/text.hpp"

namespace tarvex::framework {

// Turns the updater section into an UpdaterConfig, or into an error for the first problem found.
// Endpoints are checked one after the other before the public key is looked at, and they are
// stored as templates with their placeholders still in place. The key text is reduced to a single
// key line, whichever accepted form it came in, and that line is then cut into key id and key. The
// functions share no state, so a failure leaves nothing behind.
std::string MinisignPublicKey::key_id_hex() const {
  std::string out;
  char buf[3];
  // Runs from the last byte to the first because the id is stored little-endian: stored bytes 01
  // 02 03 04 05 06 07 08 print as 0807060504030201.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    std::snprintf(buf, sizeof buf, "%02X", *it);
    out += buf;
  }
  return out;
}

namespace {

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  return base::base64_decode(text, "\r\n");
}

Result<MinisignPublicKey> key_line(const std::string& line) {
  auto bytes = base64_decode(base::trim(line));
  if (!bytes) return fail("the key line is " + bytes.error());
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
  if (bytes->size() != 42) return fail("the key line does not hold a minisign public key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("the key is not an Ed25519 minisign key");
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.ed25519.begin());
  return key;
}

// scheme "://" host [":" port] [path], with {{...}} placeholders only of the known names.
Result<> check_endpoint(const std::string& url, const UpdaterValidation& rules) {
  if (url.empty()) return fail("an endpoint is empty");
  // Taking each byte as unsigned matters: as negative chars, UTF-8 bytes from 0x80 up would count
  // as control characters.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
    return fail("endpoint " + url + " holds blanks or control characters");
  auto sep = url.find("://");
  if (sep == std::string::npos) return fail("endpoint " + url + " is not a URL");
  std::string scheme = url.substr(0, sep);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "https" && !(scheme == "http" && rules.allow_insecure_transport))
    return fail("endpoint " + url + " must use https");
  auto host_end = url.find_first_of("/?#", sep + 3);
  std::string authority =
      url.substr(sep + 3, host_end == std::string::npos ? std::string::npos : host_end - sep - 3);
  // Looked for in the authority only; an "@" in the path or query is allowed.
  if (authority.find('@') != std::string::npos)
    return fail("endpoint " + url + " must not carry credentials");
  std::string host = authority, port;
  // A colon with a "]" after it belongs to an IPv6 address. "[::1]" therefore has no port, while
  // "[::1]:8080" splits into "[::1]" and "8080".
  if (auto colon = authority.rfind(':');
      colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    // The length and digit tests come before stoi, which would throw on other text or on a number
    // too large for int.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
        std::stoi(port) > 65535)
      return fail("endpoint " + url + " has an invalid port");
  }
  bool host_ok = !host.empty() &&
                 (host.front() == '[' ? host.back() == ']'
                                      : std::all_of(host.begin(), host.end(), [](unsigned char c) {
                                          return std::isalnum(c) || c == '.' || c == '-';
                                        }));
  if (!host_ok) return fail("endpoint " + url + " has an invalid host");
  for (std::size_t at = url.find("{{"); at != std::string::npos; at = url.find("{{", at + 2)) {
    auto close = url.find("}}", at);
    if (close == std::string::npos) return fail("endpoint " + url + " has an unclosed {{");
    // The name has to match exactly. "{{ arch }}" never gets this far, because the blanks were
    // refused above.
    std::string name = url.substr(at + 2, close - at - 2);
    if (name != "current_version" && name != "target" && name != "arch" && name != "bundle_type")
      return fail("endpoint " + url + " names an unknown variable {{" + name + "}}");
  }
  return {};
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(const std::string& text) {
  std::string value(base::trim(text));
  if (value.empty()) return fail("the public key is empty");
  // The key line alone starts with "RW" (base64 of "Ed").
  if (value.starts_with("RW") && value.find('\n') == std::string::npos) return key_line(value);
  auto decoded = base64_decode(value);
  if (!decoded) return fail("the public key is " + decoded.error());
  std::string file(decoded->begin(), decoded->end());
  std::vector<std::string> lines;
  std::size_t start = 0;
  // With "<=", a file ending in a newline gets one more round at its very end, which finds an
  // empty line and stops.
  while (start <= file.size()) {
    auto nl = file.find('\n', start);
    std::string line(base::trim(file.substr(start, nl == std::string::npos ? nl : nl - start)));
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (lines.size() == 2 && lines[0].starts_with("untrusted comment:")) return key_line(lines[1]);
  // A lone line is taken as the key line itself, wrapped in base64 once more.
  if (lines.size() == 1) return key_line(lines[0]);
  return fail("the public key is not a minisign public key file");
}

Result<UpdaterConfig> parse_updater_config(const Json& section, const UpdaterValidation& rules) {
  if (!section.is_object()) return fail("updater: the updater section is missing or not a record");
  UpdaterConfig config;
  auto endpoints = section.find("endpoints");
  if (endpoints == section.end() || !endpoints->is_array() || endpoints->empty())
    return fail("updater: endpoints must be a non-empty list of URLs");
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return fail("updater: endpoints must be a non-empty list of URLs");
    auto url = e.get<std::string>();
    if (auto ok = check_endpoint(url, rules); !ok) return fail("updater: " + ok.error());
    // Moved only after the check, which still needs the text for its error messages.
    config.endpoints.push_back(std::move(url));
  }
  auto pubkey = section.find("pubkey");
  if (pubkey == section.end() || !pubkey->is_string())
    return fail("updater: pubkey must be the base64 text of a minisign public key");
  auto key = parse_minisign_public_key(pubkey->get<std::string>());
  if (!key) return fail("updater: " + key.error());
  config.pubkey = *key;
  return config;
}

}  // namespace tarvex::framework
