// Both sides of the extraction worker.
#include "document_parser/extraction_worker.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>
#include <thread>

#include "base/outside_json.hpp"
#include "document_ocr/document_ocr.hpp"
#include "document_ocr/ocr_settings.hpp"
#include "document_types/document_records.hpp"
#include "framework/log.hpp"
#include "platform/services.hpp"

namespace tarvex::document_parser {

namespace {

using document_types::ParsedFile;
using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(50);

std::string errno_text() {
  return std::error_code(errno, std::system_category()).message();
}

// Written whole, private to the user, never through a link planted under the name.
Result<> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("write " + path.string() + ": " + errno_text());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto error = errno_text();
      ::close(fd);
      return fail("write " + path.string() + ": " + error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail("write " + path.string() + ": " + errno_text());
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("read " + path.string() + ": " + errno_text());
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return fail("read " + path.string() + ": " + errno_text());
  return bytes;
}

std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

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

void log_started(const ExtractionContext& context, bool allow_ocr,
                 std::optional<std::uint32_t> pages) {
  std::string engine = "tarvex-extract";
  if (context.library) engine = context.library->short_name();
  if (allow_ocr && context.library) {
    engine = document_ocr::ocr_backend_chain(document_ocr::ocr_quality(),
                                             context.library->ocr_registry())
                 .first;
  } else if (allow_ocr) {
    engine = std::string(document_ocr::kTesseractBackendName);
  }
  framework::log_info(kLogTarget, "[document-extract] operation=extract engine=" + engine +
                                      " ocr=" + (allow_ocr ? "scanned_pages@0.5" : "disabled") +
                                      " pages=" + (pages ? std::to_string(*pages) : "?") +
                                      " status=started");
}

// Ends every process of the job and waits for the worker; errors are ignored.
void terminate_worker_job(platform::KillOnCloseJob& job, platform::Child& worker) {
  job.kill_all();
  (void)worker.kill();
  (void)worker.wait();
}

}  // namespace

void apply_worker_limits(const ExtractionWorkerRequest& request) {
  if (request.memory_limit_bytes) {
    const rlimit memory{request.memory_limit_bytes, request.memory_limit_bytes};
    (void)::setrlimit(RLIMIT_AS, &memory);
  }
  if (request.cpu_limit_seconds) {
    const rlimit cpu{request.cpu_limit_seconds, request.cpu_limit_seconds};
    (void)::setrlimit(RLIMIT_CPU, &cpu);
  }
  // Allocation failures end the worker with a code of their own, which the parent names.
  std::set_new_handler([] { std::_Exit(kOutOfMemoryExit); });
}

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
  out["cpu_limit_seconds"] = r.cpu_limit_seconds;
  return out.dump();
}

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
  for (auto [key, member] : {std::pair{"memory_limit_bytes", &r.memory_limit_bytes},
                             std::pair{"cpu_limit_seconds", &r.cpu_limit_seconds}}) {
    if (!value->contains(key)) continue;
    auto number = required<std::uint64_t>(*value, key);
    if (!number) return fail(std::move(number.error()));
    *member = *number;
  }
  return r;
}

std::string worker_result_json(const ExtractResult<ParsedFile>& result) {
  OrderedJson out = OrderedJson::object();
  if (result) {
    out["Ok"] = document_types::to_json(*result);
  } else {
    out["Err"] = result.error().text();
  }
  return out.dump();
}

Result<ExtractResult<ParsedFile>> worker_result_from_json_text(std::string_view text) {
  auto value = parse_json_unique_keys(text);
  if (!value) return fail(std::move(value.error()));
  if (!value->is_object() || value->size() != 1)
    return fail("expected an object with one key, Ok or Err");
  if (const auto err = value->find("Err"); err != value->end()) {
    if (!err->is_string()) return fail("invalid type for `Err`");
    return ExtractResult<ParsedFile>(std::unexpected(ExtractionError{err->get<std::string>(), {}}));
  }
  const auto ok = value->find("Ok");
  if (ok == value->end()) return fail("expected an object with one key, Ok or Err");
  auto parsed = document_types::parsed_file_from_json(*ok);
  if (!parsed) return fail(std::move(parsed.error()));
  return ExtractResult<ParsedFile>(std::move(*parsed));
}

std::filesystem::path worker_progress_path(const std::filesystem::path& result) {
  constexpr std::string_view kResultSuffix = ".result.json";
  std::string name = result.string();
  if (name.ends_with(kResultSuffix)) name.resize(name.size() - kResultSuffix.size());
  return name + ".progress.json";
}

std::string worker_progress_json(std::optional<std::uint32_t> pages) {
  OrderedJson out = OrderedJson::object();
  if (pages) out["page_count"] = *pages;
  return out.dump();
}

Result<std::optional<std::uint32_t>> worker_progress_from_json_text(std::string_view text) {
  auto value = parse_json_unique_keys(text);
  if (!value) return fail(std::move(value.error()));
  if (!value->is_object()) return fail("extraction worker progress is not an object");
  const auto it = value->find("page_count");
  if (it == value->end()) return std::optional<std::uint32_t>{};
  if (!it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
    return fail("invalid type for `page_count`");
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(it->get<std::uint64_t>())};
}

void remove_worker_files(const std::filesystem::path& request,
                         const std::filesystem::path& result) {
  std::error_code ignored;
  std::filesystem::remove(request, ignored);
  std::filesystem::remove(result, ignored);
  std::filesystem::remove(worker_progress_path(result), ignored);
}

ExtractResult<ParsedFile> extract_in_worker(const ExtractionContext& context,
                                            const std::string& file_id,
                                            const std::string& file_path, std::uint64_t mtime,
                                            const IngestPolicy& policy, bool allow_ocr,
                                            const ProgressCallback& progress,
                                            const CancelFlag& cancel) {
  const auto started = Clock::now();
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
  const auto counted_by_worker = [&]() -> std::optional<std::optional<std::uint32_t>> {
    auto bytes = read_whole_file(progress_path);
    if (!bytes) return std::nullopt;
    auto pages = worker_progress_from_json_text(*bytes);
    if (!pages) return std::nullopt;
    return *pages;
  };
  // On every way out: what the worker said, or no count.
  const auto settle = [&] {
    if (reported) return;
    const auto pages = counted_by_worker();
    report(pages ? *pages : std::nullopt);
  };
  struct SettleGuard {
    const decltype(settle)& body;
    ~SettleGuard() { body(); }
  };
  if (!is_pdf) report(std::nullopt);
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
      .ocr_quality = std::string(document_ocr::quality_name(document_ocr::ocr_quality())),
      .ocr_locale = std::string(document_ocr::locale_name(document_ocr::ocr_locale())),
      .ocr_root = std::nullopt,
      .memory_limit_bytes = context.limits.memory_bytes,
      .cpu_limit_seconds = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(context.limits.wall_time).count())};
  if (auto glm = document_ocr::glm_ocr_state()) request.ocr_root = glm->ocr_root.string();
  if (context.work_dir.empty())
    return extraction_failure("document extraction worker folder is not set");
  if (auto written = write_private_file(request_path, to_compact_json(request)); !written)
    return extraction_failure(written.error());

  if (!context.processes) {
    return extraction_failure("Failed to start document extraction worker", {"no process control"});
  }
  std::filesystem::path program;
  if (context.worker_executable) {
    program = *context.worker_executable;
  } else {
    auto own = context.processes->current_executable();
    if (!own)
      return extraction_failure("Failed to locate extraction worker executable", {own.error()});
    program = *own;
  }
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

  for (;;) {
    if (cancel && cancel->load()) {
      terminate_worker_job(**job, worker);
      settle();
      framework::log_info(kLogTarget,
                          "[document-extract] operation=extract status=cancelled "
                          "elapsed_ms=" +
                              std::to_string(elapsed_ms(started)));
      return extraction_failure("Document extraction cancelled");
    }
    if (Clock::now() - started > context.limits.wall_time) {
      terminate_worker_job(**job, worker);
      return extraction_failure(
          "Document extraction timed out after " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::seconds>(context.limits.wall_time).count()) +
          " s");
    }
    const auto status = worker.try_wait();
    if (!status) {
      if (!reported) {
        if (const auto pages = counted_by_worker()) report(*pages);
      }
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    settle();
    if (!status->success()) {
      std::string text = "Document extraction worker crashed with " + describe_exit(*status);
      if (status->code == kOutOfMemoryExit) {
        text +=
            " (out of memory: limit " + std::to_string(context.limits.memory_bytes >> 20) + " MiB)";
      }
      return extraction_failure(std::move(text));
    }
    auto bytes = read_whole_file(result_path);
    if (!bytes)
      return extraction_failure("Document extraction worker did not produce a result",
                                {bytes.error()});
    auto parsed = worker_result_from_json_text(*bytes);
    if (!parsed) return extraction_failure("Invalid extraction worker response", {parsed.error()});
    if (!*parsed) return std::unexpected(std::move(parsed->error()));
    const auto& file = **parsed;
    framework::log_info(kLogTarget,
                        "[document-extract] operation=extract status=completed elapsed_ms=" +
                            std::to_string(elapsed_ms(started)) +
                            " chars=" + std::to_string(file.total_characters) +
                            " pages=" + (file.page_count ? std::to_string(*file.page_count) : "?"));
    return std::move(**parsed);
  }
}

Result<> run_worker(const std::filesystem::path& request_path,
                    const std::filesystem::path& result_path,
                    const WorkerEnvironment& environment) {
  auto text = read_whole_file(request_path);
  if (!text) return fail(std::move(text.error()));
  auto request = worker_request_from_json_text(*text);
  if (!request) return fail(std::move(request.error()));
  apply_worker_limits(*request);
  if (auto set = document_ocr::set_ocr_quality(request->ocr_quality); !set) return set;
  if (request->ocr_locale != "en" && request->ocr_locale != "pt-BR")
    return fail("Unsupported OCR locale: " + request->ocr_locale);
  if (auto set = document_ocr::set_ocr_locale(request->ocr_locale); !set) return set;

  const auto services = environment.make_services();
  ExtractionContext context;
  context.library = services.document_extraction();
  // The parent had its own back-ends registered: so do we. The request only says whether; the
  // folder is our own, as the parent's is, so nothing read from the request decides what the
  // worker runs or where it writes.
  if (request->ocr_root && context.library) {
    auto folders = services.folders();
    if (!folders) return fail("app data directory: the platform has no known folders");
    auto data = folders->app_data_dir(environment.app_identifier);
    if (!data) return fail("app data directory: " + data.error());
    if (auto registered = document_ocr::register_ocr_backends(
            context.library->ocr_registry(), *data / "document-ocr", services.processes().get(),
            document_ocr::own_ocr_backends(services), environment.glm);
        !registered) {
      return registered;
    }
  }
  const IngestPolicy policy{request->max_file_size_bytes, 500, 4000};
  // The run reports once, before the library starts; a report that cannot be written leaves the
  // parent without a count, nothing worse.
  const auto progress_path = worker_progress_path(result_path);
  const ProgressCallback progress =
      std::make_shared<const std::function<void(std::string_view, std::optional<std::uint32_t>)>>(
          [&progress_path](std::string_view, std::optional<std::uint32_t> pages) {
            (void)write_private_file(progress_path, worker_progress_json(pages));
          });
  const auto result =
      extract_document(context, request->file_id, request->file_path, request->mtime, policy,
                       request->allow_ocr, progress, nullptr);
  if (auto glm = document_ocr::glm_ocr_state()) document_ocr::stop_glm_ocr_server(*glm);
  return write_private_file(result_path, worker_result_json(result));
}

}  // namespace tarvex::document_parser
