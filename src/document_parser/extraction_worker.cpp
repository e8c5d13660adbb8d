// Both sides of the extraction worker.
#include "document_parser/extraction_worker.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "base/outside_json.hpp"
#include "document_ocr/document_ocr.hpp"
#include "document_ocr/ocr_settings.hpp"
#include "document_types/document_records.hpp"
#include "framework/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/memory.hpp"
#include "platform/read_file.hpp"
#include "platform/services.hpp"
#include "platform/system.hpp"

namespace tarvex::document_parser {

namespace {

using document_types::ParsedFile;
using Clock = std::chrono::steady_clock;

// Sets how soon both waits in the parent notice a cancel: the wait for budget memory and the wait
// for the worker's exit each wake after at most about this long and look at the flag.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kProgressSpacing = std::chrono::milliseconds(100);

// Reads errno at the moment of the call, so it has to run before anything else that could change
// errno.
std::string errno_text() {
  return std::error_code(errno, std::system_category()).message();
}

// An empty file gives an empty string, not an error. A file that cannot be opened gives a failure,
// which the parent takes for "nothing said yet" when it reads the progress file and which
// run_worker treats as fatal for the request.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("read " + path.string() + ": " + errno_text());
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return fail("read " + path.string() + ": " + errno_text());
  return bytes;
}

// The parent's clock: the context's time source, or the real steady clock.
class PollClock {
 public:
  explicit PollClock(std::shared_ptr<TimeSource> time) : time_(std::move(time)) {}
  // Start times and elapsed times must both come from here: with a time source set, a reading of
  // the real clock could not be compared with its values.
  SteadyTime now() const { return time_ ? time_->steady_now() : Clock::now(); }
  std::int64_t elapsed_ms(SteadyTime since) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - since).count();
  }

 private:
  std::shared_ptr<TimeSource> time_;
};

// A key that is absent and a key of the wrong type give different messages. Whatever is neither
// string nor bool falls to the last branch, which takes non-negative integers only: 12 passes,
// while -1 and 1.5 are refused instead of being converted.
template <class T>
Result<T> required(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) return it->get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->get<bool>();
  } else {
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  }
  return fail(std::string("invalid type for `") + key + "`");
}

// Writes a log line and nothing else. The engine name is settled in steps: a fixed default, then
// the library's short name, and with OCR allowed the first back-end of the chain for the chosen
// quality, or the Tesseract name when there is no library. An unknown page count is logged as "?".
void log_started(const ExtractionContext& context, bool allow_ocr,
                 std::optional<std::uint32_t> pages) {
  std::string engine = "tarvex-extract";
  if (context.library) engine = context.library->short_name();
  if (allow_ocr && context.library) {
    engine =
        document_ocr::ocr_backend_chain(context.ocr.quality, context.library->ocr_registry()).first;
  } else if (allow_ocr) {
    engine = std::string(document_ocr::kTesseractBackendName);
  }
  framework::log_info(kLogTarget, "[document-extract] operation=extract engine=" + engine +
                                      " ocr=" + (allow_ocr ? "scanned_pages@0.5" : "disabled") +
                                      " pages=" + (pages ? std::to_string(*pages) : "?") +
                                      " status=started");
}

// Gives exactly n bytes or a failure. A short read counts as an error, so callers can index and
// join the pieces without checking their lengths again. The whole range is held in memory, which
// is why the long text goes through scan_json_string instead.
Result<std::string> read_range(const platform::ReadFile& file, std::uint64_t at, std::uint64_t n) {
  std::string out(static_cast<std::size_t>(n), '\0');
  auto got = file.read_at(at, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  if (!got) return fail(std::move(got.error()));
  if (*got != out.size()) return fail("the result file was cut short");
  return out;
}

// These two strings must match byte for byte what worker_result_json writes, which is compact JSON
// without spaces. If the writer's format changes, read_worker_result still works but falls back to
// reading the whole file into memory.
constexpr std::string_view kRecordHead = "{\"Ok\":{";
constexpr std::string_view kTextKey = "\"full_content\":";
constexpr std::uint64_t kHeadBytes = 64u << 10;  // the file id and path come before the text
constexpr std::size_t kPieceBytes = 256u << 10;

// The length counts raw bytes in the file, escapes included, while the hash is taken over the
// decoded text. For a file holding "a\n" in quotes, the length is 5 and the hash covers 2 bytes.
struct ScannedString {
  std::uint64_t length = 0;  // in the file, quotes included
  std::string hash;
};

// The JSON string whose opening quote is at `at`, read in pieces, each cut where it splits no
// escape, no UTF-8 character and no surrogate pair, so that the JSON library checks and decodes
// each alone.
Result<ScannedString> scan_json_string(const platform::ReadFile& file, std::uint64_t at) {
  document_types::Blake3Hex hash;
  ScannedString out;
  std::string piece = "\"";
  // The escape state lives outside the read loop because an escape may begin in one buffer and end
  // in the next.
  std::size_t escape_at = 0;  // where the escape being read starts in `piece`
  int escape_left = 0;        // its bytes still to come
  bool after_high = false;    // the last escape was the first half of a surrogate pair
  // Closes the piece with a quote, parses it as a JSON string of its own, hashes the decoded text
  // and starts the next piece with a fresh opening quote. The parser is told not to throw, so bad
  // input comes back as a value that is not a string. It must run only between escapes, since it
  // empties the piece that escape_at points into.
  const auto decode = [&]() -> Result<> {
    piece += '"';
    Json value = Json::parse(piece, nullptr, false);
    if (!value.is_string()) return fail("the text is not a valid JSON string");
    const auto& text = value.get_ref<const std::string&>();
    hash.update(text);
    piece.assign(1, '"');
    return {};
  };
  std::vector<std::uint8_t> buffer(kPieceBytes);
  for (std::uint64_t pos = at + 1;;) {
    auto got = file.read_at(pos, buffer);
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) return fail("the text has no end");
    for (std::size_t i = 0; i < *got; ++i, ++pos) {
      const char c = static_cast<char>(buffer[i]);
      if (escape_left > 0) {
        piece += c;
        --escape_left;
        // The byte just after the backslash decides the length: 'u' brings four hex digits more,
        // and any other letter ends the escape at once. Whether that letter or those digits are
        // valid is left to the parser in decode.
        if (piece.size() == escape_at + 2 && c == 'u') {
          escape_left = 4;
        } else if (escape_left == 0) {
          const bool unit = piece[escape_at + 1] == 'u';
          const auto code =
              unit ? std::strtoul(piece.substr(escape_at + 2, 4).c_str(), nullptr, 16) : 0ul;
          after_high = code >= 0xD800 && code <= 0xDBFF;
        }
        continue;
      }
      // A quote reached here is not part of an escape, so it ends the string. With the opening
      // quote at 10 and the text abc, the closing quote is at 14 and the length is 14 - 10 + 1 =
      // 5.
      if (c == '"') {
        if (auto done = decode(); !done) return fail(std::move(done.error()));
        out.length = pos - at + 1;
        out.hash = hash.finish();
        return out;
      }
      // UTF-8 continuation bytes have the form 10xxxxxx. A cut before one would leave half a
      // character in each piece, and the parser would refuse both.
      const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
      if (piece.size() >= kPieceBytes && !continuation && !(c == '\\' && after_high)) {
        if (auto done = decode(); !done) return fail(std::move(done.error()));
      }
      // A cut can be put off for as long as continuation bytes or high surrogates follow one
      // another. Valid text soon offers a place to cut, so a piece that grows to four times its
      // size is refused before it can fill memory.
      if (piece.size() > 4 * kPieceBytes) return fail("the text is not a valid JSON string");
      if (c == '\\') {
        escape_at = piece.size();
        escape_left = 1;
      } else {
        after_high = false;
      }
      piece += c;
    }
  }
}

// Ends every process of the job and waits for the worker; errors are ignored.
void terminate_worker_job(platform::KillOnCloseJob& job, platform::Child& worker) {
  job.kill_all();
  (void)worker.kill();
  (void)worker.wait();
}

}  // namespace

// Acts on the calling process, so it belongs in the worker and never in the parent. run_worker
// calls it as soon as the request is parsed, before any service is made or the document is opened,
// so that the memory limit covers all of that work.
void apply_worker_limits(const ExtractionWorkerRequest& request) {
  platform::limit_this_process({.address_space_bytes = request.memory_limit_bytes});
  platform::keep_freed_memory();
  // Allocation failures end the worker with a code of their own, which the parent names.
  std::set_new_handler([] { std::_Exit(kOutOfMemoryExit); });
}

// A signal takes precedence over a code. Codes with the top bit set are shown in hex, since as
// signed numbers they would read as large negatives: -1073741819 becomes 0xc0000005. A status with
// neither signal nor code counts as -1 and shows as 0xffffffff.
std::string describe_exit(const platform::ExitStatus& status) {
  if (status.signal) return "signal: " + std::to_string(*status.signal);
  const int code = status.code.value_or(-1);
  if (static_cast<std::uint32_t>(code) & 0x80000000u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<std::uint32_t>(code));
    return std::string("exit code: ") + buf;
  }
  return "exit code: " + std::to_string(code);
}

// The parent's half of the request format; worker_request_from_json_text is the other half, and
// the key names and types must agree in both. A missing OCR root is written as null, which the
// reader treats like an absent key.
std::string to_compact_json(const ExtractionWorkerRequest& r) {
  OrderedJson out = OrderedJson::object();
  out["file_id"] = r.file_id;
  out["file_path"] = r.file_path;
  out["mtime"] = r.mtime;
  out["max_file_size_bytes"] = r.max_file_size_bytes;
  out["allow_ocr"] = r.allow_ocr;
  out["ocr_quality"] = r.ocr_quality;
  out["ocr_locale"] = r.ocr_locale;
  out["ocr_root"] = r.ocr_root ? OrderedJson(*r.ocr_root) : OrderedJson(nullptr);
  out["memory_limit_bytes"] = r.memory_limit_bytes;
  return out.dump();
}

// Strict about the seven fields it requires, lenient about the rest: ocr_root may be absent or
// null, memory_limit_bytes may be absent and then keeps the struct's default, and unknown keys are
// ignored.
Result<ExtractionWorkerRequest> worker_request_from_json_text(std::string_view text) {
  auto value = parse_json_unique_keys(text);
  if (!value) return fail(std::move(value.error()));
  if (!value->is_object()) return fail("extraction worker request is not an object");
  ExtractionWorkerRequest r;
  auto file_id = required<std::string>(*value, "file_id");
  auto file_path = required<std::string>(*value, "file_path");
  auto mtime = required<std::uint64_t>(*value, "mtime");
  auto max = required<std::uint64_t>(*value, "max_file_size_bytes");
  auto allow_ocr = required<bool>(*value, "allow_ocr");
  auto quality = required<std::string>(*value, "ocr_quality");
  auto locale = required<std::string>(*value, "ocr_locale");
  // All fields have been read by now, so when several are bad the error names the first in this
  // order.
  if (!file_id) return fail(file_id.error());
  if (!file_path) return fail(file_path.error());
  if (!mtime) return fail(mtime.error());
  if (!max) return fail(max.error());
  if (!allow_ocr) return fail(allow_ocr.error());
  if (!quality) return fail(quality.error());
  if (!locale) return fail(locale.error());
  r.file_id = *file_id;
  r.file_path = *file_path;
  r.mtime = *mtime;
  r.max_file_size_bytes = *max;
  r.allow_ocr = *allow_ocr;
  r.ocr_quality = *quality;
  r.ocr_locale = *locale;
  if (const auto it = value->find("ocr_root"); it != value->end() && !it->is_null()) {
    if (!it->is_string()) return fail("invalid type for `ocr_root`");
    r.ocr_root = it->get<std::string>();
  }
  // Absent is allowed, but a null or a negative number is an error, unlike a null ocr_root.
  if (value->contains("memory_limit_bytes")) {
    auto number = required<std::uint64_t>(*value, "memory_limit_bytes");
    if (!number) return fail(std::move(number.error()));
    r.memory_limit_bytes = *number;
  }
  return r;
}

// Writes an object with exactly one key, Ok or Err. Err carries the error flattened to one text;
// its separate causes travel in the progress file, from which extract_in_worker takes them back.
std::string worker_result_json(const ExtractResult<ParsedFile>& result) {
  OrderedJson out = OrderedJson::object();
  if (result) {
    out["Ok"] = document_types::to_json(*result);
  } else {
    out["Err"] = result.error().text();
  }
  // A document's bytes that are not UTF-8 are replaced, never the reason the result is lost.
  return out.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// There are two layers of failure: the outer one means the file is unreadable or malformed, the
// inner one carries the worker's own extraction error. On the usual path the long text stays in
// the file and only its place, length and hash are kept, so the parent's memory does not grow with
// the document.
Result<ExtractResult<ParsedInFile>> read_worker_result(
    std::shared_ptr<const platform::ReadFile> file) {
  const std::uint64_t size = file->size();
  auto head = read_range(*file, 0, std::min(size, kHeadBytes));
  if (!head) return fail(std::move(head.error()));
  // The search cannot be fooled by a path that contains the key: inside a JSON string every quote
  // is escaped, so the bytes would be \"full_content\": and the backslash before the second quote
  // breaks the match.
  const auto key = head->find(kTextKey);
  const std::uint64_t at = key == std::string::npos ? 0 : key + kTextKey.size();
  if (!head->starts_with(kRecordHead) || key == std::string::npos || at >= head->size() ||
      (*head)[at] != '"') {
    // An error, or a record in another order: read whole.
    auto whole = read_range(*file, 0, size);
    if (!whole) return fail(std::move(whole.error()));
    auto parsed = worker_result_from_json_text(*whole);
    if (!parsed) return fail(std::move(parsed.error()));
    if (!*parsed) return ExtractResult<ParsedInFile>(std::unexpected(std::move(parsed->error())));
    ParsedInFile out;
    // Hashes the decoded text, as scan_json_string does, so the hash does not depend on which path
    // was taken. Here the text stays in the record instead of in the file, and it must be hashed
    // before the record is moved.
    out.content_hash = document_types::blake3_hex((*parsed)->full_content);
    out.record = std::move(**parsed);
    return ExtractResult<ParsedInFile>(std::move(out));
  }
  auto text = scan_json_string(*file, at);
  if (!text) return fail("full_content: " + text.error());
  // The tail starts just past the closing quote. With the text at 100 and a length of 5, it runs
  // from byte 105 to the end of the file.
  auto tail = read_range(*file, at + text->length, size - at - text->length);
  if (!tail) return fail(std::move(tail.error()));
  // Joins the head and the tail around an empty string, so the rest of the record goes through the
  // same parser and checks as a whole one. The record's full_content is therefore empty, and
  // readers must use the place in the file.
  auto parsed = worker_result_from_json_text(head->substr(0, at) + "\"\"" + *tail);
  if (!parsed) return fail(std::move(parsed.error()));
  if (!*parsed) return fail("expected an object with one key, Ok or Err");
  // The file handle moves into the result, which keeps it open for as long as the text may be
  // needed.
  ParsedInFile out{std::move(**parsed), TextInFile{std::move(file), at, text->length},
                   std::move(text->hash)};
  return ExtractResult<ParsedInFile>(std::move(out));
}

// The outer failure means a malformed response; an Err key gives a well-formed response that holds
// an error. Exactly one key is demanded, so an object with both Ok and Err is refused instead of
// one of them being picked.
Result<ExtractResult<ParsedFile>> worker_result_from_json_text(std::string_view text) {
  auto value = parse_json_unique_keys(text);
  if (!value) return fail(std::move(value.error()));
  if (!value->is_object() || value->size() != 1)
    return fail("expected an object with one key, Ok or Err");
  if (const auto err = value->find("Err"); err != value->end()) {
    if (!err->is_string()) return fail("invalid type for `Err`");
    // The flattened text becomes the message and the causes stay empty. extract_in_worker relies
    // on this when it compares the message with the error in the progress file.
    return ExtractResult<ParsedFile>(std::unexpected(ExtractionError{err->get<std::string>(), {}}));
  }
  const auto ok = value->find("Ok");
  if (ok == value->end()) return fail("expected an object with one key, Ok or Err");
  auto parsed = document_types::parsed_file_from_json(*ok);
  if (!parsed) return fail(std::move(parsed.error()));
  return ExtractResult<ParsedFile>(std::move(*parsed));
}

// Both processes derive the path with this function, so it is not passed on the command line.
// "a.result.json" gives "a.progress.json"; a name without the suffix is kept whole, so "a" also
// gives "a.progress.json".
std::filesystem::path worker_progress_path(const std::filesystem::path& result) {
  constexpr std::string_view kResultSuffix = ".result.json";
  std::string name = result.string();
  if (name.ends_with(kResultSuffix)) name.resize(name.size() - kResultSuffix.size());
  return name + ".progress.json";
}

// Fields still at their defaults are left out, so a worker with nothing to tell writes {}. The
// reader fills the same defaults back in.
std::string worker_progress_json(const WorkerProgress& progress) {
  OrderedJson out = OrderedJson::object();
  if (progress.page_count) out["page_count"] = *progress.page_count;
  if (progress.done) out["done"] = progress.done;
  if (progress.warning) out["warning"] = *progress.warning;
  if (progress.error) {
    out["error"]["message"] = progress.error->message;
    out["error"]["causes"] = progress.error->causes;
  }
  return out.dump();
}

// Every field is optional, but one that is present with the wrong type makes the whole text
// invalid. The parent then acts as if the worker had said nothing and looks again at the next
// poll.
Result<WorkerProgress> worker_progress_from_json_text(std::string_view text) {
  auto value = parse_json_unique_keys(text);
  if (!value) return fail(std::move(value.error()));
  if (!value->is_object()) return fail("extraction worker progress is not an object");
  WorkerProgress out;
  if (const auto it = value->find("page_count"); it != value->end()) {
    // The range is checked before the cast: 4294967296 would otherwise turn into a page count of
    // 0.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
      return fail("invalid type for `page_count`");
    out.page_count = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  if (const auto it = value->find("done"); it != value->end()) {
    if (!it->is_number_unsigned()) return fail("invalid type for `done`");
    out.done = it->get<std::uint64_t>();
  }
  if (const auto it = value->find("warning"); it != value->end()) {
    if (!it->is_string()) return fail("invalid type for `warning`");
    out.warning = it->get<std::string>();
  }
  if (const auto it = value->find("error"); it != value->end()) {
    // A value that is not an object gives the end iterator, so the one test below covers it
    // together with missing or mistyped members.
    auto message = it->is_object() ? it->find("message") : it->end();
    auto causes = it->is_object() ? it->find("causes") : it->end();
    if (message == it->end() || !message->is_string() || causes == it->end() || !causes->is_array())
      return fail("invalid type for `error`");
    ExtractionError error{message->get<std::string>(), {}};
    for (const auto& cause : *causes) {
      if (!cause.is_string()) return fail("invalid type for `error`");
      error.causes.push_back(cause.get<std::string>());
    }
    out.error = std::move(error);
  }
  return out;
}

// The progress path is derived from the result path, so two arguments cover all three files.
// Errors are ignored because some of the files may never have been written.
void remove_worker_files(const std::filesystem::path& request,
                         const std::filesystem::path& result) {
  std::error_code ignored;
  std::filesystem::remove(request, ignored);
  std::filesystem::remove(result, ignored);
  std::filesystem::remove(worker_progress_path(result), ignored);
}

WorkerMemoryBudget::WorkerMemoryBudget()
    : WorkerMemoryBudget(platform::physical_memory_bytes() / 2) {}

WorkerMemoryBudget::WorkerMemoryBudget(std::uint64_t total_bytes) : total_(total_bytes) {}

// Blocks until the bytes fit, or returns false once cancelled. A request above the total is cut to
// the total, since it could otherwise never fit: with a total of 6, a request for 8 takes 6 and
// waits until nothing else is held. The flag is looked at only while waiting, so a request that
// fits at once succeeds even if already cancelled.
bool WorkerMemoryBudget::take(std::uint64_t bytes, const CancelFlag& cancel) {
  bytes = std::min(bytes, total_);
  std::unique_lock lock(mu_);
  while (taken_ + bytes > total_) {
    if (cancel && cancel->load()) return false;
    // A timed wait, because setting the cancel flag does not signal this condition variable.
    freed_.wait_for(lock, kPollInterval);
  }
  taken_ += bytes;
  return true;
}

// Cuts the number the same way as take, so callers return exactly what they asked for. The second
// bound keeps the unsigned counter from wrapping below zero.
void WorkerMemoryBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mu_);
    taken_ -= std::min(taken_, std::min(bytes, total_));
  }
  // Wakes every waiter, since they may want different amounts and the one that now fits need not
  // be the first.
  freed_.notify_all();
}

// Runs one extraction in a separate process. It reserves memory, writes the request file, starts
// the worker in a job, polls for exit, cancellation and stalls, and then turns the result file
// into a record or an error. It blocks the caller for the whole time, including any wait for
// memory.
ExtractResult<ParsedInFile> extract_in_worker(const ExtractionContext& context,
                                              const std::string& file_id,
                                              const std::string& file_path, std::uint64_t mtime,
                                              const IngestPolicy& policy, bool allow_ocr,
                                              const ProgressCallback& progress,
                                              const CancelFlag& cancel) {
  const PollClock clock(context.time);
  const auto started = clock.now();
  // A fresh name for each call lets several extractions share one work folder.
  const std::string uuid = document_types::random_uuid_v4();
  const auto base = context.work_dir / (std::string(kWorkerFilePrefix) + uuid);
  const std::filesystem::path request_path = base.string() + ".request.json";
  const std::filesystem::path result_path = base.string() + ".result.json";
  const auto progress_path = worker_progress_path(result_path);

  // The stage goes out once. A PDF's page count is the worker's to find, since opening the file
  // here would put this process at the mercy of the document; until the worker has said, or has
  // ended without saying, the stage waits.
  const bool is_pdf =
      document_types::document_format_from_path(file_path) == document_types::DocumentFormat::Pdf;
  bool reported = false;
  const auto report = [&](std::optional<std::uint32_t> pages) {
    reported = true;
    if (progress) (*progress)(allow_ocr ? "extracting_with_ocr" : "extracting_text", pages);
    log_started(context, allow_ocr, pages);
  };
  // Empty while the progress file is missing or cannot be parsed. Neither is an error, because the
  // caller may simply be ahead of the worker.
  const auto said_by_worker = [&]() -> std::optional<WorkerProgress> {
    auto bytes = read_whole_file(progress_path);
    if (!bytes) return std::nullopt;
    auto said = worker_progress_from_json_text(*bytes);
    if (!said) return std::nullopt;
    return *said;
  };
  // The outer optional says whether the worker has spoken, the inner one whether it knew a count.
  // A worker that reports without a count thus still releases the stage.
  const auto counted_by_worker = [&]() -> std::optional<std::optional<std::uint32_t>> {
    auto said = said_by_worker();
    if (!said) return std::nullopt;
    return said->page_count;
  };
  // On every way out: what the worker said, or no count.
  const auto settle = [&] {
    if (reported) return;
    const auto pages = counted_by_worker();
    report(pages ? *pages : std::nullopt);
  };
  // Covers the early returns that do not call settle themselves. A second call does nothing,
  // because settle checks the reported flag.
  struct SettleGuard {
    const decltype(settle)& body;
    ~SettleGuard() { body(); }
  };
  if (!is_pdf) report(std::nullopt);
  // A machine with less memory than the worker's cap gives each worker what it has.
  const auto& budget = context.memory_budget;
  // One number serves three uses: it is taken from the budget, sent to the worker as its limit and
  // given back at the end. With a limit of 4 GiB and a budget of 3 GiB, all three are 3 GiB.
  const std::uint64_t memory_bytes = budget && budget->total() > 0
                                         ? std::min(context.limits.memory_bytes, budget->total())
                                         : context.limits.memory_bytes;
  if (budget && budget->total() > 0 && !budget->take(memory_bytes, cancel)) {
    framework::log_info(kLogTarget,
                        "[document-extract] operation=extract status=cancelled elapsed_ms=" +
                            std::to_string(clock.elapsed_ms(started)));
    return extraction_failure("Document extraction cancelled");
  }
  // Given back only once the worker's files are gone.
  struct BudgetGuard {
    const std::shared_ptr<WorkerMemoryBudget>& budget;
    std::uint64_t bytes;
    ~BudgetGuard() {
      if (budget && budget->total() > 0) budget->give_back(bytes);
    }
  } held{budget, memory_bytes};

  // Guards run in reverse order of declaration: the stage is settled first, then the files are
  // removed, then the memory is given back. Moving one of these declarations changes that order.
  struct FilesGuard {  // the worker's files go on every way out
    const std::filesystem::path& request;
    const std::filesystem::path& result;
    ~FilesGuard() { remove_worker_files(request, result); }
  } files{request_path, result_path};
  const SettleGuard settled{settle};  // before the files go, so the worker's count is still there

  ExtractionWorkerRequest request{
      .file_id = file_id,
      .file_path = file_path,
      .mtime = mtime,
      .max_file_size_bytes = policy.max_file_size_bytes,
      .allow_ocr = allow_ocr,
      .ocr_quality = std::string(document_ocr::quality_name(context.ocr.quality)),
      .ocr_locale = std::string(document_ocr::locale_name(context.ocr.locale)),
      .ocr_root = std::nullopt,
      .memory_limit_bytes = memory_bytes};
  if (context.glm) request.ocr_root = context.glm->ocr_root.string();
  if (context.work_dir.empty())
    return extraction_failure("document extraction worker folder is not set");
  // Must be on disk before the spawn, since the worker reads it first thing.
  if (auto written = platform::write_private_file(request_path, to_compact_json(request)); !written)
    return extraction_failure(written.error());

  if (!context.processes) {
    return extraction_failure("Failed to start document extraction worker", {"no process control"});
  }
  std::filesystem::path program;
  // Without a configured program, the current executable is started a second time, and the flag in
  // its arguments selects the worker role.
  if (context.worker_executable) {
    program = *context.worker_executable;
  } else {
    auto own = context.processes->current_executable();
    if (!own)
      return extraction_failure("Failed to locate extraction worker executable", {own.error()});
    program = *own;
  }
  // Made before the spawn and handed over in the options, so the worker can be started inside the
  // job. A failed call and an empty pointer are both refused: the worker is not started without a
  // job.
  auto job = context.processes->create_kill_on_close_job();
  if (!job || !*job) {
    return extraction_failure("Failed to isolate document extraction worker",
                              {job ? std::string("no job") : job.error()});
  }
  platform::SpawnOptions options;
  options.program = program;
  options.args = {"--tarvex-document-extraction-worker", request_path.string(),
                  result_path.string()};
  options.job = *job;
  auto spawned = context.processes->spawn(options);
  if (!spawned)
    return extraction_failure("Failed to start document extraction worker", {spawned.error()});
  auto& worker = **spawned;

  std::string last_said;
  // The stall clock starts after the spawn, so time spent waiting for memory does not count
  // against the worker.
  SteadyTime last_life = clock.now();
  for (;;) {
    if (cancel && cancel->load()) {
      terminate_worker_job(**job, worker);
      // Called here by hand so that the stage is reported before the cancellation is logged.
      settle();
      framework::log_info(kLogTarget,
                          "[document-extract] operation=extract status=cancelled "
                          "elapsed_ms=" +
                              std::to_string(clock.elapsed_ms(started)));
      return extraction_failure("Document extraction cancelled");
    }
    // An empty status means the worker is still running. This wait also sets the pace of the loop.
    const auto status = worker.wait_for(kPollInterval, context.time.get());
    if (!status) {
      if (!reported) {
        if (const auto pages = counted_by_worker()) report(*pages);
      }
      // Any change of what the worker says is a sign of life; a long document is never cut off
      // while it goes on, only a worker that has stopped.
      if (auto said = read_whole_file(progress_path); said && *said != last_said) {
        last_said = std::move(*said);
        last_life = clock.now();
      }
      // Measured from the last change, not from the start: with a stall time of 60 s, a worker
      // that speaks every 50 s may run for hours.
      if (clock.now() - last_life > context.limits.stall_time) {
        terminate_worker_job(**job, worker);
        const auto quiet =
            std::chrono::duration_cast<std::chrono::seconds>(context.limits.stall_time).count();
        framework::log_warn(kLogTarget,
                            "[document-extract] operation=extract status=stalled elapsed_ms=" +
                                std::to_string(clock.elapsed_ms(started)));
        return extraction_failure("Document extraction stopped: the worker made no progress for " +
                                  std::to_string(quiet) + " s");
      }
      continue;
    }
    // The worker has ended, so a count it wrote between the last poll and its exit is picked up
    // here.
    settle();
    if (auto said = said_by_worker(); said && said->warning) {
      framework::log_warn(kLogTarget, "[document-ocr] extraction warnings for " + file_path + ": " +
                                          *said->warning);
    }
    // A result file left behind by a worker that failed is not read.
    if (!status->success()) {
      std::string text = "Document extraction worker crashed with " + describe_exit(*status);
      // This code is set by the new-handler in apply_worker_limits. The shift turns bytes into
      // MiB: 2147483648 becomes 2048.
      if (status->code == kOutOfMemoryExit) {
        text += " (out of memory: limit " + std::to_string(memory_bytes >> 20) + " MiB)";
      }
      return extraction_failure(std::move(text));
    }
    // Held open, so its text can be sent on from here after the file's name is gone.
    auto opened = platform::ReadFile::open(result_path, {.follow_links = false});
    if (!opened)
      return extraction_failure("Document extraction worker did not produce a result",
                                {"read " + opened.error().text});
    auto parsed =
        read_worker_result(std::make_shared<const platform::ReadFile>(std::move(*opened)));
    if (!parsed) return extraction_failure("Invalid extraction worker response", {parsed.error()});
    if (!*parsed) {
      // The error whole, with its causes, when the worker noted it and it says the same.
      if (auto said = said_by_worker();
          said && said->error && said->error->text() == parsed->error().message)
        return std::unexpected(std::move(*said->error));
      return std::unexpected(std::move(parsed->error()));
    }
    // A reference into the result that is moved out below, so it must not be used after the return
    // expression.
    const auto& file = (*parsed)->record;
    framework::log_info(kLogTarget,
                        "[document-extract] operation=extract status=completed elapsed_ms=" +
                            std::to_string(clock.elapsed_ms(started)) +
                            " chars=" + std::to_string(file.total_characters) +
                            " pages=" + (file.page_count ? std::to_string(*file.page_count) : "?"));
    return std::move(**parsed);
  }
}

// The worker's side. It returns a failure only when the request, the set-up or the writing of the
// result fails; a document that cannot be extracted is an ordinary Err result and counts as
// success here.
Result<> run_worker(const std::filesystem::path& request_path,
                    const std::filesystem::path& result_path,
                    const WorkerEnvironment& environment) {
  auto text = read_whole_file(request_path);
  if (!text) return fail(std::move(text.error()));
  auto request = worker_request_from_json_text(*text);
  if (!request) return fail(std::move(request.error()));
  apply_worker_limits(*request);
  document_ocr::OcrSettings settings;
  if (auto set = settings.set_quality(request->ocr_quality); !set) return set;
  if (auto set = settings.set_locale(request->ocr_locale); !set) return set;

  const auto services = environment.make_services();
  ExtractionContext context;
  context.library = services.document_extraction();
  context.ocr = settings.current();
  // The parent had its own back-ends registered: so do we. The request only says whether; the
  // folder is our own, as the parent's is, so nothing read from the request decides what the
  // worker runs or where it writes.
  if (request->ocr_root && context.library) {
    auto folders = services.folders();
    if (!folders) return fail("app data directory: the platform has no known folders");
    auto data = folders->app_data_dir(environment.app_identifier);
    if (!data) return fail("app data directory: " + data.error());
    auto glm = document_ocr::make_glm_ocr_state(*data / "document-ocr", services.processes().get(),
                                                environment.glm);
    if (!glm) return fail(std::move(glm.error()));
    if (auto registered = document_ocr::register_ocr_backends(
            context.library->ocr_registry(), document_ocr::own_ocr_backends(services, *glm));
        !registered) {
      return registered;
    }
    context.glm = std::move(*glm);
  }
  // Only the size limit comes from the request; the other two values are fixed here.
  const IngestPolicy policy{request->max_file_size_bytes, 500, 4000};
  // The run reports once, before the library starts; a report that cannot be written leaves the
  // parent without a count, nothing worse.
  const auto progress_path = worker_progress_path(result_path);
  std::mutex said_mu;
  // Holds everything said so far. Each write replaces the whole file, so a later page done does
  // not lose the page count or a warning.
  WorkerProgress said;                                           // guarded by said_mu
  std::optional<std::chrono::steady_clock::time_point> said_at;  // guarded by said_mu
  // A page done is told at most every kProgressSpacing: the parent looks only every 50 ms, and a
  // file written for each of a long document's pages costs more than reading the page. The page
  // count, a warning and an error are told at once.
  const auto tell = [&](const std::function<void(WorkerProgress&)>& change, bool page_done) {
    std::lock_guard lock(said_mu);
    change(said);
    const auto now = std::chrono::steady_clock::now();
    // The change is already in the state when the write is skipped, so it goes out with the next
    // one. Pages done at 0, 40 and 120 ms give writes at 0 and 120 ms, the second with a count of
    // 3.
    if (page_done && said_at && now - *said_at < kProgressSpacing) return;
    said_at = now;
    (void)platform::write_private_file(progress_path, worker_progress_json(said));
  };
  const ProgressCallback progress =
      std::make_shared<const std::function<void(std::string_view, std::optional<std::uint32_t>)>>(
          [&tell](std::string_view, std::optional<std::uint32_t> pages) {
            // Written even when the count is unknown, because the file itself tells the parent
            // that the stage may go out.
            tell([&](WorkerProgress& p) { p.page_count = pages; }, false);
          });
  // The callbacks hold a reference to a local lambda, so they must not be called after this
  // function returns.
  context.on_progress = [&tell] { tell([](WorkerProgress& p) { ++p.done; }, true); };
  context.on_warning = [&tell](const std::string& warning) {
    // Only the latest warning is kept; a new one replaces the one before.
    tell([&](WorkerProgress& p) { p.warning = warning; }, false);
  };
  const auto result = extract_in_process(context, request->file_id, request->file_path,
                                         request->mtime, policy, request->allow_ocr, progress);
  // Keeps the causes that the result file would lose. It is written before the result, so both are
  // there when the worker exits.
  if (!result) tell([&](WorkerProgress& p) { p.error = result.error(); }, false);
  // Comes before the result is written, so the server is stopped even if that write fails.
  if (context.glm) document_ocr::stop_glm_ocr_server(*context.glm);
  return platform::write_private_file(result_path, worker_result_json(result));
}

}  // namespace tarvex::document_parser
