// Opening with xdg-open, the target as one argument and no shell.
#include "platform/posix/xdg_opener.hpp"

#include <system_error>

#include "platform/process.hpp"

namespace tarvex::platform::posix {

namespace fs = std::filesystem;

// Hands URLs, files and folders to the opener program as a single argument. The public calls do
// their own checks and then meet in run, which reports only whether the program could be started,
// not whether the target opened.
Result<> XdgOpener::run(const std::string& target) {
  SpawnOptions options;
  options.program = program_;
  options.args = {target};
  auto child = spawn(options);
  if (!child) return fail(child.error());
  return {};  // the child is reaped in the background
}

Result<> XdgOpener::open_url(const std::string& url) {
  if (auto checked = check_openable_url(url); !checked) return checked;
  return run(url);
}

Result<> XdgOpener::open_path(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  constexpr auto kExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // Any one of the three execute bits is enough to refuse. Only regular files are tested, since
  // folders normally carry these bits too.
  if (!ec && fs::is_regular_file(status) && (status.permissions() & kExec) != fs::perms::none)
    return fail("Not allowed to open path " + path.string() + ": the file is executable");
  return run(path.string());
}

Result<> XdgOpener::reveal(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return run(path.string());
  // A file is shown by opening its folder: /a/b.txt opens /a.
  return run(path.parent_path().string());
}

}  // namespace tarvex::platform::posix
