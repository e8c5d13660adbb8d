// The parse commands. Each parse runs on the blocking pool in a worker process: with an attach id
// it reports its stage and can be cancelled; without one its cancel flag is never set and the
// worker's own time limit is the watchdog.
#include "document_commands/parse_commands.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

#include "document_commands/commands.hpp"
#include "document_parser/extract_run.hpp"
#include "document_storage/document_storage.hpp"
#include "document_types/document_records.hpp"
#include "document_types/parse_results.hpp"
#include "framework/app.hpp"
#include "framework/log.hpp"

namespace tarvex::document_commands {

namespace {

using document_parser::CancelFlag;
using document_parser::ExtractionContext;
using document_types::DocumentTextResult;
using document_types::ParsedFile;
using framework::Request;
using framework::Runs;
using AppPtr = std::shared_ptr<framework::AppHandle>;

std::mutex registry_mu;
std::map<std::string, CancelFlag>& registry() {
  static std::map<std::string, CancelFlag> flags;
  return flags;
}

std::uint64_t soft_cap() {
  return document_types::ingest_limits().soft_max_bytes();
}
std::uint64_t hard_cap() {
  return document_types::ingest_limits().hard_max_bytes();
}

Result<ExtractionContext> extraction_context(const framework::AppHandle& app) {
  const auto& platform = app.platform();
  ExtractionContext context;
  context.library = platform.document_extraction();
  context.processes = platform.processes();
  auto folders = platform.folders();
  if (!folders) return fail("document extraction worker folder: the platform has no folders");
  auto dir = document_parser::worker_work_dir(*folders);
  if (!dir) return fail("document extraction worker folder: " + dir.error());
  context.work_dir = std::move(*dir);
  return context;
}

// Runs `work` on the blocking pool and waits for it; a pool that drops it, or work that throws,
// fails with "Parse task failed: <reason>".
template <class T>
Result<T> on_blocking_pool(const framework::AppHandle& app, std::function<Result<T>()> work) {
  auto done = std::make_shared<std::promise<Result<T>>>();
  auto answer = done->get_future();
  app.runtime().spawn_blocking([work = std::move(work), done] {
    try {
      done->set_value(work());
    } catch (const std::exception& e) {
      done->set_value(fail(std::string("Parse task failed: ") + e.what()));
    }
  });
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    return fail(std::string("Parse task failed: ") + e.what());
  }
}

struct Ephemeral {
  std::string path;
  std::uint64_t cap = 0;
  bool allow_ocr = false;
  std::optional<std::string> attach_id;  // progress and cancellation
};

Result<DocumentTextResult> parse_ephemeral(const AppPtr& app, const Ephemeral& in) {
  struct stat facts {};
  if (::stat(in.path.c_str(), &facts) != 0) {
    return fail("Failed to stat " + in.path + ": " +
                std::error_code(errno, std::system_category()).message());
  }
  const std::uint64_t size = static_cast<std::uint64_t>(facts.st_size);
  const std::uint64_t mtime = facts.st_mtime < 0 ? 0 : static_cast<std::uint64_t>(facts.st_mtime);
  const std::string id = "ephemeral_" + document_types::random_uuid_v4();

  auto context = extraction_context(*app);
  if (!context) return fail("Failed to parse " + in.path + ": " + context.error());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  document_parser::ProgressCallback progress;
  if (in.attach_id) {
    {
      std::lock_guard lock(registry_mu);
      registry()[*in.attach_id] = cancel;
    }
    auto handle = app;
    progress =
        std::make_shared<const std::function<void(std::string_view, std::optional<std::uint32_t>)>>(
            [handle, attach = *in.attach_id](std::string_view phase,
                                             std::optional<std::uint32_t> pages) {
              Json payload = {{"id", attach}, {"phase", phase}};
              if (pages) payload["page_count"] = *pages;
              (void)handle->emit(std::string(kParseProgressEvent), std::move(payload));
            });
  }
  const document_parser::IngestPolicy policy{in.cap, 500, 4000};
  auto parsed = on_blocking_pool<ParsedFile>(*app, [&] {
    return document_parser::run_parse_blocking(*context, id, in.path, mtime, policy, in.allow_ocr,
                                               progress, cancel);
  });
  if (in.attach_id) {
    std::lock_guard lock(registry_mu);
    // Only our own entry: a later parse under the same id may have replaced it.
    if (auto it = registry().find(*in.attach_id); it != registry().end() && it->second == cancel)
      registry().erase(it);
  }
  if (!parsed) return fail(std::move(parsed.error()));
  DocumentTextResult out;
  out.file_id = id;
  out.path = in.path;
  out.content_hash = document_types::blake3_hex(parsed->full_content);
  out.content = std::move(parsed->full_content);
  out.mtime = mtime;
  out.size = size;
  return out;
}

Result<AppPtr> parse_app(const Request& request) {
  if (!request.app) return fail("Parse task failed: no runtime");
  return request.app;
}

Result<Json> parse_document_text(Request& request, std::string file_id,
                                 std::optional<bool> allow_ocr,
                                 std::optional<bool> ignore_size_limit,
                                 std::optional<std::string> attach_id) {
  auto store = document_storage::require_document_storage();
  if (!store) return fail(std::move(store.error()));
  auto app = parse_app(request);
  if (!app) return fail(std::move(app.error()));
  const auto file = (*store)->get_indexed_file(file_id);
  if (!file) return fail("File not found: " + file_id);
  const auto source = (*store)->get_document_source(file->source_id);
  if (!source) return fail("Source not found: " + file->source_id);
  const std::uint64_t cap = ignore_size_limit.value_or(false)
                                ? hard_cap()
                                : source->max_file_size_bytes.value_or(soft_cap());
  auto parsed =
      parse_ephemeral(*app, {file->path, cap, allow_ocr.value_or(false), std::move(attach_id)});
  if (!parsed) return fail(std::move(parsed.error()));
  if (auto set = (*store)->set_file_status(file->id, document_types::FileStatus::Pending,
                                           parsed->content_hash);
      !set) {
    return fail(std::move(set.error()));
  }
  parsed->file_id = file->id;
  parsed->path = file->path;
  parsed->source_id = file->source_id;
  parsed->category_id = source->category_id;
  return document_types::to_json(*parsed);
}

Result<Json> parse_file_path_text(Request& request, std::string path, std::optional<bool> allow_ocr,
                                  std::optional<bool> ignore_size_limit) {
  auto app = parse_app(request);
  if (!app) return fail(std::move(app.error()));
  auto parsed =
      parse_ephemeral(*app, {path, ignore_size_limit.value_or(false) ? hard_cap() : soft_cap(),
                             allow_ocr.value_or(false), std::nullopt});
  if (!parsed) return fail(std::move(parsed.error()));
  return document_types::to_json(*parsed);
}

// Letters and digits of any script, "-", "." and "_" stay; anything else becomes "_". Bytes of a
// multi-byte UTF-8 character count as letters, so names in other scripts stay readable.
std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const unsigned char c : name) {
    const bool keep = c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                      (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_';
    out += keep ? static_cast<char>(c) : '_';
  }
  // "." and ".." alone would name a folder, not a file.
  if (out.find_first_not_of('.') == std::string::npos) out = "attachment.bin";
  return out;
}

Result<Json> parse_bytes_as_text(Request& request) {
  auto app = parse_app(request);
  if (!app) return fail(std::move(app.error()));
  const auto* raw = request.raw();
  if (!raw) return fail("parse_bytes_as_text expects a raw binary body (Uint8Array), not JSON");
  const auto& headers = raw->headers;
  auto name = headers.text("X-File-Name");
  if (name && name->empty()) name.reset();
  auto attach_id = headers.text("X-Attach-Id");
  if (attach_id && attach_id->empty()) attach_id.reset();
  const bool allow_ocr = document_types::read_header_flag(headers, "X-Allow-Ocr");
  const bool ignore_size = document_types::read_header_flag(headers, "X-Ignore-Size-Limit");
  if (raw->bytes.empty()) return fail("Empty file payload");
  const std::uint64_t cap = ignore_size ? hard_cap() : soft_cap();
  if (raw->bytes.size() > cap) {
    return fail("File too large (" + std::to_string(raw->bytes.size()) + " bytes). Max is " +
                std::to_string(cap) + " bytes.");
  }
  auto context = extraction_context(**app);
  if (!context) return fail("Failed to write temp file: " + context.error());
  // In our own private folder, not the shared temporary one: nobody else can read or swap it.
  const auto path = context->work_dir / ("tarvex_chat_" + document_types::random_uuid_v4() + "_" +
                                         sanitize_file_name(name.value_or("attachment.bin")));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(raw->bytes.data()),
              static_cast<std::streamsize>(raw->bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return fail("Failed to write temp file: " +
                  std::error_code(errno, std::system_category()).message());
    }
  }
  auto parsed = parse_ephemeral(*app, {path.string(), cap, allow_ocr, std::move(attach_id)});
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!parsed) return fail(std::move(parsed.error()));
  return document_types::to_json(*parsed);
}

Result<Json> get_full_document_content(Request& request, std::vector<std::string> file_ids) {
  auto store = document_storage::require_document_storage();
  if (!store) return fail(std::move(store.error()));
  auto app = parse_app(request);
  if (!app) return fail(std::move(app.error()));
  auto context = extraction_context(**app);
  Json out = Json::array();
  for (const auto& id : file_ids) {
    const auto file = (*store)->get_indexed_file(id);
    if (!file) {
      framework::log_error(kLogTarget, "📄 File not found in index: " + id);
      continue;
    }
    if (!context) {
      framework::log_error(kLogTarget, "📄 Failed to parse file " + id + ": " + context.error());
      continue;
    }
    // Outside documents go through a worker too; nobody cancels it but its time limit.
    auto never = std::make_shared<std::atomic<bool>>(false);
    auto parsed = on_blocking_pool<ParsedFile>(**app, [&]() -> Result<ParsedFile> {
      auto r = document_parser::extract_document(*context, id, file->path, file->mtime,
                                                 {soft_cap(), 500, 4000}, true, nullptr, never);
      if (!r) return fail(r.error().message);
      return std::move(*r);
    });
    if (!parsed) {
      framework::log_error(kLogTarget, "📄 Failed to parse file " + id + ": " + parsed.error());
      continue;
    }
    const auto cut = parsed->file_path.find_last_of('/');
    std::string filename =
        cut == std::string::npos ? parsed->file_path : parsed->file_path.substr(cut + 1);
    if (filename.empty()) filename = id;
    framework::log_info(kLogTarget, "📄 Parsed full content for " + id + " (" +
                                        std::to_string(parsed->estimated_tokens) +
                                        " tokens, no store)");
    out.push_back(document_types::to_json(document_types::FullDocumentContent{
        id, std::move(filename), parsed->file_path, parsed->full_content, parsed->estimated_tokens,
        parsed->chunk_count, document_types::blake3_hex(parsed->full_content)}));
  }
  framework::log_info(kLogTarget, "📄 get_full_document_content: returned " +
                                      std::to_string(out.size()) + " of " +
                                      std::to_string(file_ids.size()) + " requested");
  return out;
}

Result<Json> cancel_document_parse(Request&, std::string attach_id) {
  return Json(cancel_parse(attach_id));
}

// The answers' types, as the parse results' `to_json` writes them.
constexpr std::string_view kTextResult =
    "{ file_id: string; path: string; source_id: string; content: string; content_hash: string; "
    "mtime: number; size: number; category_id: string }";
constexpr std::string_view kFullContents =
    "{ file_id: string; filename: string; path: string; content: string; total_tokens: number; "
    "chunk_count: number; content_hash: string }[]";

// clang-format off
constexpr framework::CommandSpec kParseCommands[] = {
    framework::command<&cancel_document_parse>    ("cancel_document_parse",     Runs::Inside, {"attachId"},                                          "boolean"),
    framework::command<&get_full_document_content>("get_full_document_content", Runs::Task,   {"fileIds"},                                           kFullContents),
    framework::command<&parse_bytes_as_text>      ("parse_bytes_as_text",       Runs::Task,   {},                                                    kTextResult),
    framework::command<&parse_document_text>      ("parse_document_text",       Runs::Task,   {"fileId", "allowOcr", "ignoreSizeLimit", "attachId"}, kTextResult),
    framework::command<&parse_file_path_text>     ("parse_file_path_text",      Runs::Task,   {"path", "allowOcr", "ignoreSizeLimit"},               kTextResult),
};
// clang-format on

}  // namespace

bool cancel_parse(const std::string& attach_id) {
  std::lock_guard lock(registry_mu);
  const auto it = registry().find(attach_id);
  if (it == registry().end()) {
    framework::log_info(kLogTarget,
                        "[document-extract] cancellation target not found id=" + attach_id);
    return false;
  }
  it->second->store(true);
  return true;
}

std::span<const framework::CommandSpec> parse_commands() {
  return kParseCommands;
}

}  // namespace tarvex::document_commands
