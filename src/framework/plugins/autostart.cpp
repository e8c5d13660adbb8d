// Sign-in start: the XDG autostart entry and the plugin's commands.
#include "framework/plugins/autostart.hpp"

#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace tarvex::framework {

namespace fs = std::filesystem;

namespace {

Result<> check_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\\n\r") != std::string::npos)
    return fail("invalid application name for autostart: " + name);
  return {};
}

// Writes the file whole, so a half-written entry never reaches the desktop.
Result<> write_atomically(const fs::path& path, const std::string& text) {
  auto done = platform::replace_file(path, std::as_bytes(std::span(text.data(), text.size())));
  if (done) return {};
  const auto& error = done.error();
  if (error.step == platform::AtomicWriteStep::Rename)
    return fail("cannot write " + path.string() + ": " + error.code.message());
  return fail("cannot write " + (error.temp.empty() ? path : error.temp).string());
}

// Values of keys in a desktop entry: no line breaks, backslash escaped.
std::string entry_value(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string desktop_exec_argument(const std::string& arg) {
  // Field codes start with '%': a literal one is doubled.
  std::string plain;
  for (char c : arg) {
    plain += c;
    if (c == '%') plain += '%';
  }
  bool needs_quotes =
      plain.empty() || plain.find_first_of(" \t\n\"'\\><~|&;$*?#()`=") != std::string::npos;
  if (!needs_quotes) return plain;
  std::string quoted = "\"";
  for (char c : plain) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

fs::path XdgAutostart::entry_path(const std::string& app_name) const {
  return folder_ / (app_name + ".desktop");
}

Result<> XdgAutostart::enable(const AutostartEntry& entry) {
  if (auto ok = check_name(entry.app_name); !ok) return ok;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return fail("cannot create " + folder_.string() + ": " + ec.message());
  // The value is escaped once more as a desktop-entry string, after the Exec quoting.
  std::string exec = desktop_exec_argument(entry.executable.string());
  for (const auto& a : entry.args) exec += " " + desktop_exec_argument(a);
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=" +
      entry_value(entry.app_name) +
      "\n"
      "Comment=" +
      entry_value(entry.app_name) +
      " startup script\n"
      "Exec=" +
      entry_value(exec) +
      "\n"
      "StartupNotify=false\n"
      "Terminal=false\n";
  return write_atomically(entry_path(entry.app_name), text);
}

Result<> XdgAutostart::disable(const std::string& app_name) {
  if (auto ok = check_name(app_name); !ok) return ok;
  std::error_code ec;
  fs::remove(entry_path(app_name), ec);
  if (ec) return fail("cannot remove " + entry_path(app_name).string() + ": " + ec.message());
  return {};
}

Result<bool> XdgAutostart::is_enabled(const std::string& app_name) {
  if (auto ok = check_name(app_name); !ok) return fail(ok.error());
  std::error_code ec;
  return fs::is_regular_file(entry_path(app_name), ec);
}

AutostartPlugin::AutostartPlugin(AutostartOptions options) : options_(std::move(options)) {}

Result<> AutostartPlugin::init(AppHandle& app) {
  if (options_.app_name.empty()) options_.app_name = app.context().product_name;
  if (options_.app_name.empty()) options_.app_name = app.context().identifier;
  if (options_.executable.empty()) {
    auto exe = platform::current_executable();
    if (!exe) return fail("cannot find our executable: " + exe.error());
    options_.executable = *exe;
  }
  if (!options_.backend) {
    auto config = platform::config_dir();
    if (!config) return fail("cannot find the configuration folder: " + config.error());
    options_.backend = std::make_shared<XdgAutostart>(*config / "autostart");
  }
  return {};
}

Result<> AutostartPlugin::enable() {
  if (!options_.backend) return fail("autostart is not initialised");
  return options_.backend->enable({options_.app_name, options_.executable, options_.args});
}

Result<> AutostartPlugin::disable() {
  if (!options_.backend) return fail("autostart is not initialised");
  return options_.backend->disable(options_.app_name);
}

Result<bool> AutostartPlugin::is_enabled() {
  if (!options_.backend) return fail("autostart is not initialised");
  return options_.backend->is_enabled(options_.app_name);
}

bool AutostartPlugin::handle(const std::string& command, Request& request) {
  auto& responder = request.responder;
  if (command == "enable" || command == "disable") {
    auto r = command == "enable" ? enable() : disable();
    if (r)
      responder.resolve(nullptr);
    else
      responder.reject(r.error());
    return true;
  }
  if (command == "is_enabled") {
    auto r = is_enabled();
    if (r)
      responder.resolve(*r);
    else
      responder.reject(r.error());
    return true;
  }
  return false;
}

}  // namespace tarvex::framework
