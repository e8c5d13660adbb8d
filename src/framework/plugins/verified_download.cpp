// Verified downloads and checked archive extraction.
#include "framework/plugins/verified_download.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

#include "framework/blocking.hpp"
#include "framework/plugins/http_fetch.hpp"
#include "platform/file_lock.hpp"
#include "platform/zip_library.hpp"

namespace tarvex::framework {

namespace fs = std::filesystem;

namespace {

// Writes each byte as two lower-case digits, high half first, so byte 0x0a gives "0a" and n bytes
// give exactly 2n characters. download_verified compares this text directly with the pinned
// digest, so case and leading zeros matter.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Callers share one mutex when their paths agree after being made absolute and normalised, so
// "a/../b" and "b" meet on the same one. The map holds weak pointers: a mutex lives only while
// some caller keeps the returned pointer, and an expired slot is refilled on the next request.
std::shared_ptr<std::mutex> in_process_lock(const fs::path& destination) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(mu);
  auto& slot = locks[fs::absolute(destination).lexically_normal().string()];
  auto held = slot.lock();
  // The strong pointer `held` is assigned first and the slot then watches it; stored in the weak
  // slot alone, the new mutex would be destroyed at once.
  if (!held) slot = held = std::make_shared<std::mutex>();
  return held;
}

// Two random draws in hex without padding, so the length varies from call to call.
std::string random_suffix() {
  std::random_device rd;
  std::ostringstream s;
  s << std::hex << rd() << rd();
  return s.str();
}

// Whether a ZIP entry's name stays inside the folder it is extracted to.
bool safe_entry_name(std::string_view name) {
  // A leading slash would make the path absolute. Backslash and colon are refused on every
  // platform because Windows reads them as a separator and a drive mark. Refusing the empty name
  // here is also what lets extract_all call name.back().
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  // Walks the parts between slashes and refuses only a whole part equal to "..": "a/../b" fails at
  // its second part, while "a..b" passes. For "a/" the last round starts at 2, equal to the size,
  // and sees one empty part.
  while (start <= name.size()) {
    auto end = name.find('/', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
    if (part == "..") return false;
    // Must come before the step below: npos + 1 wraps to 0, and the walk would start over without
    // end.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// Works in two passes, names first and contents second. An error in the second pass can leave part
// of the tree in `staging`; the caller removes it, and the caller also closes the archive.
Result<> extract_all(const platform::ZipLibrary& zip, zip_t* archive, const fs::path& staging) {
  const zip_int64_t count = zip.get_num_entries(archive, 0);
  if (count < 0) return fail("read zip: " + std::string(zip.strerror(archive)));
  // Every name is checked before anything is written.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip.get_name(archive, static_cast<zip_uint64_t>(i), 0);
    if (!name) return fail("read zip: " + std::string(zip.strerror(archive)));
    if (!safe_entry_name(name))
      return fail("extract zip: entry " + std::string(name) + " would leave the destination");
  }
  // One 64 KiB buffer serves all entries, so memory use does not grow with the size of a file.
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    // The `valid` bits tell which fields the call filled in; st.name may be read only when its bit
    // is set.
    if (zip.stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME))
      return fail("read zip: " + std::string(zip.strerror(archive)));
    const std::string name = st.name;
    zip_uint8_t os = 0;
    zip_uint32_t attributes = 0;
    // The user's alone, as everything under the user's folders: read and write, and run where
    // the archive or the name says so.
    std::uint32_t mode = 0600;
    // When the attributes cannot be read or come from another system, the mode stays 0600.
    if (zip.file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &os,
                                         &attributes) == 0 &&
        os == ZIP_OPSYS_UNIX) {
      // The archive's Unix mode: its file type bits, then the permissions.
      const std::uint32_t unix_mode = attributes >> 16;
      // For a symbolic link stored as 0120777 the mask leaves 0120000 and the extraction fails; a
      // regular file stored as 0100755 leaves 0100000 and goes on.
      if ((unix_mode & 0170000) == 0120000)
        return fail("extract zip: entry " + name + " is a link");
      // Any one execute bit is enough, and the bits for group and others are dropped: 0755 becomes
      // 0700, 0644 stays at 0600.
      if (unix_mode & 0111) mode = 0700;
    }
    // Relies on the first pass: joining an absolute name would replace `staging` altogether
    // instead of extending it.
    const fs::path target = staging / name;
    std::error_code ec;
    // A trailing slash marks a folder entry, which has no content to copy.
    if (name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) return fail("extract zip: " + ec.message());
      continue;
    }
    // An archive may list "bin/tool" without an entry for "bin/", so the parents are made here;
    // folders that already exist are no error.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("extract zip: " + ec.message());
    // The companion programs are started by name: they must be executable whatever the archive
    // says.
    if (target.extension() == ".exe") mode = 0700;
    zip_file_t* file = zip.fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (!file) return fail("extract zip: " + std::string(zip.strerror(archive)));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    zip_int64_t n = 0;
    // The stream is tested before each read, so after a failed write the loop stops with n still
    // positive. Zero means the end of the entry and a negative n a read error, which is how the
    // two failures are told apart below.
    while (out && (n = zip.fread(file, buffer.data(), buffer.size())) > 0)
      out.write(buffer.data(), n);
    const bool read_failed = n < 0;
    // The text belongs to the open entry, so it is copied before fclose releases it.
    std::string read_error = read_failed ? zip.file_strerror(file) : "";
    zip.fclose(file);
    // Closing flushes what is still buffered, and a failure then shows in the stream's state; this
    // is why `out` is tested only afterwards.
    out.close();
    if (read_failed) return fail("extract zip: " + read_error);
    if (!out) return fail("extract zip: cannot write " + target.filename().string());
    fs::permissions(target, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
  }
  return {};
}

}  // namespace

// An https address is accepted whatever the peer. For http both the host and the peer must be this
// machine: "localhost" passes while `peer_ip` is empty, but is refused on the second question if
// the name led to another machine.
Result<> download_request_allowed(std::string_view url, std::string_view peer_ip) {
  auto parsed = parse_url(url);
  if (!parsed) return fail("not a valid address (" + std::string(url) + ")");
  if (parsed->has_credentials) return fail("addresses with a user name or password are refused");
  if (parsed->scheme == "https") return {};
  const bool loopback_host =
      parsed->host == "127.0.0.1" || parsed->host == "localhost" || parsed->host == "[::1]";
  // A URL carries an IPv6 host in brackets and a peer address has none, hence the two spellings of
  // the loopback address.
  const bool loopback_peer = peer_ip.empty() || peer_ip == "127.0.0.1" || peer_ip == "::1";
  if (parsed->scheme == "http" && loopback_host && loopback_peer) return {};
  return fail("only https addresses are allowed (" + std::string(url) + ")");
}

// The field order matters. Members are destroyed from last to first: the file lock goes, then the
// mutex is unlocked, and only then may the mutex itself be freed.
struct DownloadLock::Held {
  // Keeps the mutex alive, since in_process_lock remembers it only weakly.
  std::shared_ptr<std::mutex> mu;
  std::unique_lock<std::mutex> inside;
  std::unique_ptr<platform::FileLock> across;  // released before `inside`
};

DownloadLock::DownloadLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
DownloadLock::DownloadLock(DownloadLock&&) noexcept = default;
// Defaulted here and not in the header because destroying the unique_ptr needs the complete type
// Held.
DownloadLock::~DownloadLock() = default;

// Takes the mutex first and the file lock second, so threads of this process queue on the mutex
// and only one at a time per destination asks for the file. Each early return destroys `held` and
// so frees what was already taken.
Result<DownloadLock> DownloadLock::acquire(const fs::path& destination) {
  ScopedBlockingCall blocking("a download lock");
  auto held = std::make_unique<Held>();
  held->mu = in_process_lock(destination);
  held->inside = std::unique_lock(*held->mu);
  std::error_code ec;
  // The lock file lies beside the destination, so its folder must exist before the lock can be
  // made.
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return fail("create download directory: " + ec.message());
  const fs::path lock_file = destination.string() + ".lock";
  auto across = platform::lock_file_exclusive(lock_file);
  if (!across) return fail(std::move(across.error()));
  held->across = std::move(*across);
  return DownloadLock(std::move(held));
}

// The views point at string literals and stay valid for the whole run.
std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// Refuses bad input before touching the network, then lets run_http_fetch drive the two callbacks:
// on_start opens the file and on_data writes and hashes each piece. The digest is therefore ready
// at the end without reading the file again. The checks after the fetch run from the most specific
// cause to the most general.
DownloadResult download_verified(const VerifiedDownload& download, TimeSource& time,
                                 const std::atomic<bool>& cancelled) {
  using Step = DownloadFailure::Step;
  auto failure = [](Step step, std::string detail) {
    return std::unexpected(DownloadFailure{step, std::move(detail)});
  };
  if (download.sha256.empty())
    return failure(Step::Refused, "no pinned SHA-256 for " + download.url);
  if (auto allowed = download_request_allowed(download.url, ""); !allowed)
    return failure(Step::Refused, allowed.error());

  std::ofstream out;
  std::optional<std::uint64_t> total;
  std::uint64_t downloaded = 0;
  std::string reason;
  crypto_hash_sha256_state hash;
  crypto_hash_sha256_init(&hash);
  // The callbacks can return only a plain error, so they leave the exact step here. It is looked
  // at before the fetch's own error, which in that case merely reports that a callback stopped it.
  std::optional<DownloadFailure> file_failure;

  HttpFetch fetch;
  fetch.url = download.url;
  // The address parsed in the check above, so the result can be dereferenced; http gets this far
  // only for a loopback host.
  fetch.insecure_ok = parse_url(download.url)->scheme == "http";
  fetch.check_request = download_request_allowed;
  fetch.connect = download.connect;
  fetch.stall = download.stall;
  fetch.reason = &reason;
  fetch.on_start = [&](long status, std::optional<std::uint64_t> length) -> Result<> {
    if (status < 200 || status > 299) return {};  // the body is not the file
    total = length;
    out.open(download.destination, std::ios::binary | std::ios::trunc);
    if (!out) {
      file_failure = DownloadFailure{Step::Create, std::strerror(errno)};
      return fail("create");
    }
    return {};
  };
  fetch.on_data = [&](std::string_view piece) -> Result<> {
    // The file stays closed for a status outside 200..299, so the body of an error page is dropped
    // without being counted or hashed.
    if (!out.is_open()) return {};
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) {
      file_failure = DownloadFailure{Step::Write, std::strerror(errno)};
      return fail("write");
    }
    // Hashes a piece only after the stream took it, in the same order, so the digest covers the
    // bytes handed to the file.
    crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
    downloaded += piece.size();
    if (download.on_progress) download.on_progress(downloaded, total);
    return {};
  };
  auto status = run_http_fetch(fetch, time, cancelled, download.user_agent);
  // Read before close(), after which is_open() is false. It separates a body that broke off
  // (Stream) from a failure before any file was opened (Network).
  const bool opened = out.is_open();
  out.close();
  std::error_code ec;
  if (file_failure) return std::unexpected(*file_failure);
  if (!status) {
    if (opened) return failure(Step::Stream, status.error());
    return failure(Step::Network, status.error());
  }
  if (*status < 200 || *status > 299)
    return std::unexpected(DownloadFailure{Step::Http, "", *status, reason});
  if (!opened) {  // an empty body: the file was never created
    // A success without a body still leaves an empty file, and its digest is checked like any
    // other.
    out.open(download.destination, std::ios::binary | std::ios::trunc);
    if (!out) return failure(Step::Create, std::strerror(errno));
    out.close();
  }
  // Runs before the digest is compared, so a short body is reported as Stream and not as Checksum.
  // Without an announced length the digest alone decides.
  if (total && downloaded != *total) {
    fs::remove(download.destination, ec);
    return failure(Step::Stream, "got " + std::to_string(downloaded) + " of " +
                                     std::to_string(*total) + " bytes");
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&hash, digest);
  const std::string got = hex(digest, sizeof digest);
  // A comparison of text: a pinned digest in upper case would never match.
  if (got != download.sha256) {
    fs::remove(download.destination, ec);
    return failure(Step::Checksum, "expected SHA-256 " + download.sha256 + ", got " + got);
  }
  return {};
}

Result<std::string> sha256_of_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> buffer(1 << 16);
  // The last read usually falls short and sets the end-of-file state, yet gcount() still tells how
  // many bytes came. A file of 100000 bytes is hashed as 65536 and then 34464, after which the
  // loop ends.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_hash_sha256_update(&state, reinterpret_cast<unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hex(digest, sizeof digest);
}

// Opens the archive, fills a staging folder, closes the archive and only then touches the
// destination, so a bad archive leaves the existing files as they were.
Result<> extract_checked_zip(const fs::path& archive, const fs::path& destination, bool merge) {
  auto library = platform::zip_library();
  if (!library) return fail("open zip: " + library.error());
  const platform::ZipLibrary& lib = **library;
  int code = 0;
  zip_t* zip = lib.open(archive.c_str(), ZIP_RDONLY, &code);
  if (!zip) {
    zip_error_t error;
    lib.error_init_with_code(&error, code);
    // Copied into a string because error_fini releases what the error object holds.
    std::string text = lib.error_strerror(&error);
    lib.error_fini(&error);
    return fail("open zip: " + text);
  }
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  // A sibling of the destination, so the final rename normally stays on one file system. For
  // "tools" the name is ".tools.staging-" plus random digits, which keeps separate runs apart.
  const fs::path staging = destination.parent_path() /
                           ("." + destination.filename().string() + ".staging-" + random_suffix());
  fs::create_directories(staging, ec);
  if (ec) {
    lib.discard(zip);
    return fail("extract zip: " + ec.message());
  }
  auto extracted = extract_all(lib, zip, staging);
  // Closes the archive without writing anything back, on success and failure alike.
  lib.discard(zip);
  if (!extracted) {
    fs::remove_all(staging, ec);
    return extracted;
  }
  // Joins at the top level only: a staged "bin" replaces the whole existing "bin", while other
  // entries of the destination stay. If the destination does not exist yet, the plain move below
  // does the work.
  if (merge && fs::is_directory(destination)) {
    for (const auto& entry : fs::directory_iterator(staging)) {
      const fs::path to = destination / entry.path().filename();
      fs::remove_all(to, ec);
      fs::rename(entry.path(), to, ec);
      if (ec) break;
    }
    // A separate code, so that cleaning up does not overwrite the rename error reported at the
    // end.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  } else {
    // A rename cannot replace a folder that has content, so the old destination goes first.
    fs::remove_all(destination, ec);
    fs::rename(staging, destination, ec);
    if (ec) fs::remove_all(staging, ec);
  }
  if (ec) return fail("extract zip: " + ec.message());
  return {};
}

}  // namespace tarvex::framework
