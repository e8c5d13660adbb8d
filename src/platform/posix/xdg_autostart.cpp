// The XDG autostart entry "<name>.desktop", written whole.
#include "platform/posix/xdg_autostart.hpp"

#include <span>
#include <system_error>

#include "platform/atomic_file.hpp"

namespace tarvex::platform::posix {

namespace fs = std::filesystem;

namespace {

// Turns sign-in starts on and off by writing or removing one desktop entry per application. Every
// operation goes through entry_path, which checks the name first, because it becomes a file name
// and must not lead out of the folder, and then asks folder_ for the place. enable quotes the
// command for the Exec line, escapes it again as an entry value and replaces the file in one step.
Result<> check_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\\n\r") != std::string::npos)
    return fail("invalid application name for autostart: " + name);
  return {};
}

// Writes the file whole, so a half-written entry never reaches the desktop.
Result<> write_atomically(const fs::path& path, const std::string& text) {
  auto done = replace_file(path, std::as_bytes(std::span(text.data(), text.size())));
  if (done) return {};
  const auto& error = done.error();
  // A failed rename is reported against the final path with its cause; a failure in another step
  // names the temporary file, if there is one.
  if (error.step == AtomicWriteStep::Rename)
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

// For example, 50% off becomes "50%% off": the percent sign is doubled, then the space calls for
// quotes.
std::string desktop_exec_argument(const std::string& arg) {
  // Field codes start with '%': a literal one is doubled.
  std::string plain;
  for (char c : arg) {
    plain += c;
    if (c == '%') plain += '%';
  }
  // An empty argument needs quotes too, or it would vanish from the command line.
  bool needs_quotes =
      plain.empty() || plain.find_first_of(" \t\n\"'\\><~|&;$*?#()`=") != std::string::npos;
  if (!needs_quotes) return plain;
  std::string quoted = "\"";
  for (char c : plain) {
    // These four characters keep a special meaning inside double quotes, so each gets a backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

XdgAutostart::XdgAutostart(fs::path folder)
    : folder_([folder = std::move(folder)]() -> Result<fs::path> { return folder; }) {}

// The shared pointer is moved into the function, which keeps the Folders object alive as long as
// this one.
XdgAutostart::XdgAutostart(std::shared_ptr<const Folders> folders)
    : folder_([folders = std::move(folders)]() -> Result<fs::path> {
        auto config = folders->config_dir();
        if (!config) return fail("cannot find the configuration folder: " + config.error());
        return *config / "autostart";
      }) {}

Result<fs::path> XdgAutostart::entry_path(const std::string& app_name) const {
  if (auto ok = check_name(app_name); !ok) return fail(ok.error());
  auto folder = folder_();
  if (!folder) return fail(folder.error());
  return *folder / (app_name + ".desktop");
}

Result<> XdgAutostart::enable(const AutostartEntry& entry) {
  auto path = entry_path(entry.app_name);
  if (!path) return fail(path.error());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail("cannot create " + path->parent_path().string() + ": " + ec.message());
  // The value is escaped once more as a desktop-entry string, after the Exec quoting.
  std::string exec = desktop_exec_argument(entry.executable.string());
  // Each argument is quoted by itself. With the later escaping, a$b is first "a\$b" and ends in
  // the file as "a\\$b".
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
  return write_atomically(*path, text);
}

Result<> XdgAutostart::disable(const std::string& app_name) {
  auto path = entry_path(app_name);
  if (!path) return fail(path.error());
  std::error_code ec;
  // Removing a file that does not exist is no error, so disabling twice succeeds.
  fs::remove(*path, ec);
  if (ec) return fail("cannot remove " + path->string() + ": " + ec.message());
  return {};
}

Result<bool> XdgAutostart::is_enabled(const std::string& app_name) {
  auto path = entry_path(app_name);
  if (!path) return fail(path.error());
  std::error_code ec;
  // The error code is not looked at: an entry that is missing or cannot be examined counts as not
  // enabled.
  return fs::is_regular_file(*path, ec);
}

}  // namespace tarvex::platform::posix
