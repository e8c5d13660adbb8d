// Whole-file replacement on Windows: a new temporary beside the target, flushed, then swapped in
// by ReplaceFileW (which keeps the replaced file's security and attributes), or moved into place
// when there is nothing to replace yet.
#include "platform/atomic_file.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/win32/win32_util.hpp"

namespace tarvex::platform {

namespace fs = std::filesystem;

namespace {

// Builds the error that `replace_file` returns. A zero `err` becomes ERROR_GEN_FAILURE, so the
// code inside never reads as success. `temp` stays empty when no temporary was made.
std::unexpected<AtomicWriteError> failure(const fs::path& path, AtomicWriteStep step, DWORD err,
                                          fs::path temp = {}) {
  const std::error_code code(err ? static_cast<int>(err) : ERROR_GEN_FAILURE,
                             std::system_category());
  return std::unexpected(AtomicWriteError{
      step, code, std::move(temp),
      "cannot write " + win32::narrow(path.wstring()) + ": " + win32::error_text(code.value())});
}

// Appends to the whole file name, so the temporary lands in the target's own folder and the swap
// stays on one volume. Process id, counter and tick count keep names apart: for process 1234, the
// first name for "a.json" begins "a.json.tmp-000004d2-00000000-".
fs::path temp_name(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  wchar_t suffix[64];
  std::swprintf(suffix, 64, L".tmp-%08lx-%08x-%016llx", GetCurrentProcessId(), counter++,
                static_cast<unsigned long long>(GetTickCount64()));
  fs::path temp = path;
  temp += suffix;
  return temp;
}

// Another replacement of the same file, or a reader without delete sharing, holds it a moment.
// Both ReplaceFileW failures named here leave the old file and the replacement where they were.
bool transient(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED ||
         err == ERROR_UNABLE_TO_REMOVE_REPLACED || err == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
         err == ERROR_LOCK_VIOLATION;
}

// Returns 0 once the new file is in place, otherwise the last error. Up to 50 tries, 10 ms apart,
// give a passing holder about half a second. A lasting denial looks the same as a passing one, so
// it is reported only after all the tries.
DWORD swap_in(const fs::path& temp, const fs::path& path) {
  DWORD err = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (ReplaceFileW(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr))
      return 0;
    err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) {
      // Nothing to replace: a plain move, which also covers a file made meanwhile.
      if (MoveFileExW(temp.c_str(), path.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
      // The move's own error replaces "not found", so the check below decides on the step that
      // failed last.
      err = GetLastError();
    }
    if (!transient(err)) return err;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return err;
}

}  // namespace

// The target is untouched until `swap_in`, so a failure to create, write or flush the temporary
// leaves the old contents in place.
std::expected<void, AtomicWriteError> replace_file(const fs::path& path,
                                                   std::span<const std::byte> bytes) {
  fs::path temp;
  win32::Handle file;
  // CREATE_NEW refuses a name that is already taken, and only that leads to another name, 16 at
  // most. Other errors, such as a missing folder, end the loop at once.
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temp = temp_name(path);
    file.reset(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file) return failure(path, AtomicWriteStep::Create, GetLastError());

  // The handle was opened without sharing, so it must be closed before the delete can work.
  // Callers pass GetLastError() as an argument, which reads it before these calls can change it.
  auto abandon = [&](AtomicWriteStep step, DWORD err) {
    file.reset();
    DeleteFileW(temp.c_str());
    return failure(path, step, err, temp);
  };
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so large contents go in pieces of at most 1 GiB: 2.5 GiB
    // takes writes of 1, 1 and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr))
      return abandon(AtomicWriteStep::Write, GetLastError());
    bytes = bytes.subspan(written);
  }
  // The contents reach the disk before the name points at them; otherwise a power loss after the
  // swap could leave the target with missing data.
  if (!FlushFileBuffers(file.get())) return abandon(AtomicWriteStep::Sync, GetLastError());
  // Closed first, because the unshared handle would make the swap fail with a sharing violation.
  file.reset();
  if (const DWORD err = swap_in(temp, path)) {
    DeleteFileW(temp.c_str());
    return failure(path, AtomicWriteStep::Rename, err, temp);
  }
  return {};
}

Result<> append_to_file(const fs::path& path, std::string_view bytes, bool flush) {
  const auto refused = [&](DWORD err) {
    return fail("cannot write " + win32::narrow(path.wstring()) + ": " +
                win32::error_text(static_cast<int>(err ? err : ERROR_GEN_FAILURE)));
  };
  // Others may read the file meanwhile, but a second writer is refused while this handle is open.
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return refused(GetLastError());
  LARGE_INTEGER before{};
  DWORD err = 0;
  if (!GetFileSizeEx(h, &before)) err = GetLastError();
  DWORD written = 0;
  if (!err && (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
               written != bytes.size())) {
    err = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    // Only whole records stay in the file.
    if (SetFilePointerEx(h, before, nullptr, FILE_BEGIN)) SetEndOfFile(h);
  }
  // Without `flush`, success means that the system accepted the bytes, not that they are on the
  // disk.
  if (!err && flush && !FlushFileBuffers(h)) err = GetLastError();
  CloseHandle(h);
  if (err) return refused(err);
  return {};
}

// A reparse point under the name is opened as itself and refused, never followed.
Result<> write_private_file(const fs::path& path, std::string_view bytes) {
  const auto failed = [&](DWORD err) {
    return fail("write " + win32::narrow(path.wstring()) + ": " + win32::error_text(err));
  };
  // OPEN_ALWAYS leaves an existing file's contents alone, so nothing is lost before the reparse
  // check has run.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed(GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(file);
    return failed(ERROR_CANT_ACCESS_FILE);
  }
  // The file pointer is still at 0, so this empties the file. The replacement is in place, not
  // atomic: a later write error leaves the file empty or partly written.
  if (!SetEndOfFile(file)) {
    const DWORD err = GetLastError();
    CloseHandle(file);
    return failed(err);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    // A write that takes no bytes counts as a failure, or the loop would never end.
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      const DWORD err = GetLastError();
      CloseHandle(file);
      return failed(err);
    }
    done += wrote;
  }
  if (!CloseHandle(file)) return failed(GetLastError());
  return {};
}

}  // namespace tarvex::platform
