// Downloads of programs and model files that the program later runs or loads: streamed to disk
// with connect and stall deadlines, checked against a pinned SHA-256 (a mismatch deletes the
// file), one writer per destination across processes, and ZIP archives extracted with every
// entry's path checked into a staging folder that is moved into place at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/time.hpp"

namespace tarvex::framework {

// Plain http only to this machine (a local mirror, the tests); everything else must be https.
// Read on the parsed address, and asked again of every redirect and of the address connected to
// (`peer_ip`, empty before the connection).
Result<> download_request_allowed(std::string_view url, std::string_view peer_ip);

// Held while one destination is written: a lock inside this process and an advisory lock on the
// file "<destination>.lock" across processes, so two writers never interleave in one file. Blocks
// until both are free. Errors: the lock file cannot be made.
class DownloadLock {
 public:
  static Result<DownloadLock> acquire(const std::filesystem::path& destination);
  DownloadLock(DownloadLock&&) noexcept;
  DownloadLock& operator=(DownloadLock&&) = delete;
  ~DownloadLock();

 private:
  struct Held;
  explicit DownloadLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

struct VerifiedDownload {
  std::string url;
  std::filesystem::path destination;
  std::string sha256;  // lower-case hex the file must have; empty: nothing is downloaded
  Duration connect = std::chrono::seconds(15);
  Duration stall = std::chrono::seconds(30);  // no byte for this long ends the download
  std::string user_agent = "tarvex";
  // After each piece written: bytes so far and the announced length.
  std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)> on_progress;
};

// Why a download failed, so each caller words it its own way.
struct DownloadFailure {
  enum class Step {
    Refused,   // no digest pinned, or an address that is not allowed (detail says which)
    Network,   // before any byte of the body: connection, time-out, transport
    Http,      // the answer's status was outside 200..299 (status, reason)
    Create,    // the destination could not be created
    Write,     // a piece could not be written
    Stream,    // the body broke off, stalled, or was shorter than announced
    Checksum,  // the digest differed (detail: expected and got); the file was deleted
  };
  Step step;
  std::string detail;
  long status = 0;
  std::string reason;  // the status's reason phrase, as the server sent it
};
using DownloadResult = std::expected<void, DownloadFailure>;

// Streams the address into the destination (made or truncated only once a 2xx answer arrives, so
// an error status leaves no file) and checks its digest. The caller holds the DownloadLock of the
// destination. Blocks; `cancelled` is looked at between pieces.
DownloadResult download_verified(const VerifiedDownload& download, TimeSource& time,
                                 const std::atomic<bool>& cancelled);

// The standard reason phrase of an HTTP status ("Not Found"), empty for one it does not know.
std::string_view http_reason_phrase(long status);

// The file's SHA-256 as lower-case hex. Errors: "cannot read <file>".
Result<std::string> sha256_of_file(const std::filesystem::path& file);

// Extracts every entry into a staging folder beside `destination`, then moves it into place
// (`merge`: its entries join an existing destination). An entry that is absolute, has a drive
// letter, a backslash or a ".." part, or is a link, fails the whole extraction and nothing is
// moved. Entries ending in ".exe" are made executable. Errors: "open zip: <e>", "read zip: <e>",
// "extract zip: <e>".
Result<> extract_checked_zip(const std::filesystem::path& archive,
                             const std::filesystem::path& destination, bool merge = false);

}  // namespace tarvex::framework
