// File locks on Windows: LockFileEx over the whole file, on a handle opened without following a
// reparse point.
#include "platform/file_lock.hpp"

// The system's headers after the one that defines their base types.
#include "platform/win32/win32_util.hpp"

#include <string>

namespace tarvex::platform {

namespace {

class Win32FileLock final : public FileLock {
 public:
  explicit Win32FileLock(HANDLE file) : file_(file) {}
  ~Win32FileLock() override {
    OVERLAPPED whole{};
    UnlockFileEx(file_, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file_);
  }

 private:
  HANDLE file_;
};

std::string lock_error(const std::filesystem::path& path) {
  return "lock " + path.string() + ": error " + std::to_string(GetLastError());
}

}  // namespace

Result<std::unique_ptr<FileLock>> lock_file_exclusive(const std::filesystem::path& path) {
  HANDLE file =
      CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(lock_error(path));
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    std::string error = lock_error(path);
    CloseHandle(file);
    return fail(std::move(error));
  }
  return std::unique_ptr<FileLock>(std::make_unique<Win32FileLock>(file));
}

}  // namespace tarvex::platform
