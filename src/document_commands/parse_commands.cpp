// The parse commands. Each runs on the blocking pool and parses in a worker process: with an
// attach id it reports its stage and can be cancelled; without one its cancel flag is never set.
// Either way a worker that stops making progress is ended.
#include "document_commands/parse_commands.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "document_commands/commands.hpp"
#include "document_commands/page_path.hpp"
#include "document_ocr/document_ocr.hpp"
#include "document_ocr/ocr_settings.hpp"
#include "document_parser/extract_run.hpp"
#include "document_storage/document_storage.hpp"
#include "document_types/document_records.hpp"
#include "document_types/parse_results.hpp"
#include "framework/app.hpp"
#include "framework/log.hpp"
#include "platform/memory.hpp"
#include "platform/read_file.hpp"

namespace tarvex::document_commands {

namespace {

using document_parser::CancelFlag;
using document_parser::ExtractionContext;
using document_types::DocumentTextResult;
using framework::Request;
using framework::Runs;
using AppPtr = std::shared_ptr<framework::AppHandle>;

// The cancel flags of the app's running parses, by attach id.
struct ParseRegistry {
  std::mutex mu;
  std::map<std::string, CancelFlag> flags;  // guarded by mu
};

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
  context.ocr = app.ensure_state<document_ocr::OcrSettings>().current();
  context.glm = app.shared_state<document_ocr::GlmOcrState>();
  (void)app.ensure_state<document_parser::WorkerMemoryBudget>();
  context.memory_budget = app.shared_state<document_parser::WorkerMemoryBudget>();
  auto folders = platform.folders();
  if (!folders) return fail("document extraction worker folder: the platform has no folders");
  auto dir = document_parser::worker_work_dir(*folders);
  if (!dir) return fail("document extraction worker folder: " + dir.error());
  context.work_dir = std::move(*dir);
  return context;
}

struct Ephemeral {
  std::string path;       // as shown and answered
  std::string read_path;  // the file system's name, when `path` is not it (a non-UTF-8 name)
  std::string root;       // the resolved folder the file is read beneath
  std::uint64_t cap = 0;
  bool allow_ocr = false;
  std::optional<std::string> attach_id;  // progress and cancellation
};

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

// The file to parse, opened beneath its folder without following a link in any component, and
// the name the extraction reads it by: a name of the open file itself, so a file swapped for a
// link (or for anything else) after this check is never what gets read.
struct OpenedForParse {
  platform::ReadFile file;
  platform::FileAlias alias;
};

Result<OpenedForParse> open_for_parse(const ExtractionContext& context, const std::string& shown,
                                      const std::string& read_path, const std::string& root) {
  auto file = platform::ReadFile::open_beneath(root, read_path);
  if (!file) {
    std::string why = file.error().text;
    if (why.starts_with(read_path + ": ")) why.erase(0, read_path.size() + 2);
    return fail("Failed to stat " + shown + ": " + why);
  }
  if (!file->regular()) return fail("Failed to parse " + shown + ": Not a regular file");
  const auto cut = shown.find_last_of('/');
  auto alias =
      file->alias_in(context.work_dir,
                     sanitize_file_name(cut == std::string::npos ? shown : shown.substr(cut + 1)));
  if (!alias) return fail("Failed to parse " + shown + ": " + alias.error());
  return OpenedForParse{std::move(*file), std::move(*alias)};
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string base_name(const std::string& path) {
  const auto cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The extraction's texts name the file as the user knows it, not by its private second name, whole
// or by its last component (as a reader of the format names the file it read).
std::string shown_as(std::string text, const std::string& alias, const std::string& shown) {
  return replaced(replaced(std::move(text), alias, shown), base_name(alias), base_name(shown));
}

// A parse's answer; its text may still lie in the worker's result file, `content` empty then.
struct ParsedText {
  DocumentTextResult fields;
  std::optional<document_parser::TextInFile> text;
};

// Written in the record's own key order, which a JSON value would sort. A text left in the worker's
// file is sent on from there in pieces: a document's text is the largest thing the program would
// hold, and parses run side by side.
framework::WrittenJson answer_of(const ParsedText& parsed) {
  std::string whole = document_types::to_compact_json(parsed.fields);
  if (!parsed.text) return framework::WrittenJson::of(std::move(whole));
  // The empty text's place: no string before it can hold these bytes unescaped.
  constexpr std::string_view kEmptyContent = "\"content\":\"\"";
  const std::size_t cut = whole.find(kEmptyContent) + kEmptyContent.size() - 2;
  struct Parts {
    std::string head, tail;
    document_parser::TextInFile text;
  };
  auto parts = std::make_shared<const Parts>(
      Parts{whole.substr(0, cut), whole.substr(cut + 2), *parsed.text});
  framework::WrittenJson out;
  out.text.size = parts->head.size() + parts->text.length + parts->tail.size();
  out.text.read = [parts](std::uint64_t offset,
                          std::span<std::uint8_t> into) -> Result<std::size_t> {
    const std::uint64_t head = parts->head.size(), text = parts->text.length;
    const auto copy = [&](std::string_view from) {
      const std::size_t n = std::min(into.size(), from.size());
      std::memcpy(into.data(), from.data(), n);
      return n;
    };
    if (offset < head) return copy(std::string_view(parts->head).substr(offset));
    if (offset < head + text) {
      const std::uint64_t n = std::min<std::uint64_t>(into.size(), head + text - offset);
      return parts->text.file->read_at(parts->text.at + (offset - head), into.first(n));
    }
    const std::uint64_t in_tail = offset - head - text;
    if (in_tail > parts->tail.size()) return fail("read past the end of the answer");
    return copy(std::string_view(parts->tail).substr(in_tail));
  };
  return out;
}

Result<ParsedText> parse_ephemeral(const AppPtr& app, const Ephemeral& in) {
  auto context = extraction_context(*app);
  if (!context) return fail("Failed to parse " + in.path + ": " + context.error());
  auto opened =
      open_for_parse(*context, in.path, in.read_path.empty() ? in.path : in.read_path, in.root);
  if (!opened) return fail(std::move(opened.error()));
  const std::uint64_t size = opened->file.size();
  const std::uint64_t mtime = opened->file.mtime_seconds() < 0
                                  ? 0
                                  : static_cast<std::uint64_t>(opened->file.mtime_seconds());
  const std::string id = "ephemeral_" + document_types::random_uuid_v4();
  const std::string alias = opened->alias.path().string();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  document_parser::ProgressCallback progress;
  auto& registry = app->ensure_state<ParseRegistry>();
  if (in.attach_id) {
    {
      std::lock_guard lock(registry.mu);
      registry.flags[*in.attach_id] = cancel;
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
  auto parsed = document_parser::extract_document_in_file(*context, id, alias, mtime, policy,
                                                          in.allow_ocr, progress, cancel);
  if (in.attach_id) {
    std::lock_guard lock(registry.mu);
    // Only our own entry: a later parse under the same id may have replaced it.
    if (auto it = registry.flags.find(*in.attach_id);
        it != registry.flags.end() && it->second == cancel)
      registry.flags.erase(it);
  }
  // What reading the worker's result took (its record) goes back now.
  platform::release_free_memory();
  if (!parsed)
    return fail("Failed to parse " + in.path + ": " +
                shown_as(parsed.error().text(), alias, in.path));
  ParsedText out;
  out.fields.file_id = id;
  out.fields.path = in.path;
  out.fields.content_hash = std::move(parsed->content_hash);
  out.fields.content = std::move(parsed->record.full_content);
  out.fields.mtime = mtime;
  out.fields.size = size;
  out.text = std::move(parsed->text);
  return out;
}

Result<AppPtr> parse_app(const Request& request) {
  if (!request.app) return fail("Parse task failed: no runtime");
  return request.app;
}

Result<framework::WrittenJson> parse_document_text(Request& request, std::string file_id,
                                                   bool allow_ocr, bool ignore_size_limit,
                                                   std::optional<std::string> attach_id) {
  auto app = parse_app(request);
  if (!app) return fail(std::move(app.error()));
  auto store = document_storage::require_document_storage(**app);
  if (!store) return fail(std::move(store.error()));
  const auto file = (*store)->get_indexed_file(file_id);
  if (!file) return fail("File not found: " + file_id);
  const auto source = (*store)->get_document_source(file->source_id);
  if (!source) return fail("Source not found: " + file->source_id);
  const std::uint64_t cap =
      ignore_size_limit ? hard_cap() : source->max_file_size_bytes.value_or(soft_cap());
  auto parsed = parse_ephemeral(
      *app, {file->path, file->reading_path(), source->path, cap, allow_ocr, std::move(attach_id)});
  if (!parsed) return fail(std::move(parsed.error()));
  if (auto set = (*store)->set_file_status(file->id, document_types::FileStatus::Pending,
                                           parsed->fields.content_hash);
      !set) {
    return fail(std::move(set.error()));
  }
  parsed->fields.file_id = file->id;
  parsed->fields.path = file->path;
  parsed->fields.source_id = file->source_id;
  parsed->fields.category_id = source->category_id;
  return answer_of(*parsed);
}

Result<framework::WrittenJson> parse_file_path_text(Request& request, PagePath confined,
                                                    bool allow_ocr, bool ignore_size_limit) {
  const std::string& path = confined.text;
  auto app = parse_app(request);
  if (!app) return fail(std::move(app.error()));
  // Resolved when it was confined: no link on its way now.
  auto parsed = parse_ephemeral(*app, {path, path, "/", ignore_size_limit ? hard_cap() : soft_cap(),
                                       allow_ocr, std::nullopt});
  if (!parsed) return fail(std::move(parsed.error()));
  return answer_of(*parsed);
}

Result<framework::WrittenJson> parse_bytes_as_text(Request& request) {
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
  // Resolved, as the folder a file is read beneath must be.
  std::error_code resolved_ec;
  const auto work_dir = std::filesystem::canonical(context->work_dir, resolved_ec);
  if (resolved_ec) return fail("Failed to write temp file: " + resolved_ec.message());
  const auto path = work_dir / ("tarvex_chat_" + document_types::random_uuid_v4() + "_" +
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
  auto parsed = parse_ephemeral(*app, {path.string(), path.string(), work_dir.string(), cap,
                                       allow_ocr, std::move(attach_id)});
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!parsed) return fail(std::move(parsed.error()));
  return answer_of(*parsed);
}

Result<framework::WrittenJson> get_full_document_content(Request& request,
                                                         std::vector<std::string> file_ids) {
  auto app = parse_app(request);
  if (!app) return fail(std::move(app.error()));
  auto store = document_storage::require_document_storage(**app);
  if (!store) return fail(std::move(store.error()));
  auto context = extraction_context(**app);
  std::string out = "[";  // the records in their own key order, which a JSON value would sort
  std::size_t found = 0;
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
    // Outside documents go through a worker too; nobody cancels it, but a stalled one is ended.
    auto never = std::make_shared<std::atomic<bool>>(false);
    const auto source = (*store)->get_document_source(file->source_id);
    if (!source) {
      framework::log_error(
          kLogTarget, "📄 Failed to parse file " + id + ": Source not found: " + file->source_id);
      continue;
    }
    auto opened = open_for_parse(*context, file->path, file->reading_path(), source->path);
    if (!opened) {
      framework::log_error(kLogTarget, "📄 Failed to parse file " + id + ": " + opened.error());
      continue;
    }
    const std::string alias = opened->alias.path().string();
    auto parsed = document_parser::extract_document(*context, id, alias, file->mtime,
                                                    {soft_cap(), 500, 4000}, true, nullptr, never);
    if (parsed) parsed->file_path = file->path;
    if (!parsed) {
      framework::log_error(kLogTarget, "📄 Failed to parse file " + id + ": " +
                                           shown_as(parsed.error().message, alias, file->path));
      continue;
    }
    const auto cut = parsed->file_path.find_last_of('/');
    std::string filename =
        cut == std::string::npos ? parsed->file_path : parsed->file_path.substr(cut + 1);
    if (filename.empty()) filename = id;
    framework::log_info(kLogTarget, "📄 Parsed full content for " + id + " (" +
                                        std::to_string(parsed->estimated_tokens) +
                                        " tokens, no store)");
    if (found++) out += ',';
    out += document_types::to_compact_json(document_types::FullDocumentContent{
        id, std::move(filename), parsed->file_path, parsed->full_content, parsed->estimated_tokens,
        parsed->chunk_count, document_types::blake3_hex(parsed->full_content)});
  }
  out += ']';
  framework::log_info(kLogTarget, "📄 get_full_document_content: Retrieved " +
                                      std::to_string(found) + " of " +
                                      std::to_string(file_ids.size()) + " requested files");
  return framework::WrittenJson::of(std::move(out));
}

Result<Json> cancel_document_parse(Request& request, std::string attach_id) {
  auto app = parse_app(request);
  if (!app) return fail(std::move(app.error()));
  return Json(cancel_parse(**app, attach_id));
}

// The answers' types, as the parse results' `to_json` writes them.
constexpr std::string_view kTextResult =
    "{ file_id: string; path: string; source_id: string; content: string; content_hash: string; "
    "mtime: number; size: number; category_id: string }";
constexpr std::string_view kFullContents =
    "{ file_id: string; filename: string; path: string; content: string; total_tokens: number; "
    "chunk_count: number; content_hash: string }[]";

constexpr std::string_view kParseFailed = "Parse task failed";

// clang-format off
constexpr framework::CommandSpec kParseCommands[] = {
    framework::command<&cancel_document_parse>    ("cancel_document_parse",     Runs::Inside,   {"attachId"},                                          "boolean"),
    framework::command<&get_full_document_content>("get_full_document_content", Runs::Blocking, {"fileIds"},                                           kFullContents).failing_as(kParseFailed),
    framework::command<&parse_bytes_as_text>      ("parse_bytes_as_text",       Runs::Blocking, {},                                                    kTextResult).failing_as(kParseFailed),
    framework::command<&parse_document_text>      ("parse_document_text",       Runs::Blocking, {"fileId", "allowOcr", "ignoreSizeLimit", "attachId"}, kTextResult).failing_as(kParseFailed),
    framework::command<&parse_file_path_text>     ("parse_file_path_text",      Runs::Blocking, {"path", "allowOcr", "ignoreSizeLimit"},               kTextResult).failing_as(kParseFailed),
};
// clang-format on

}  // namespace

bool cancel_parse(const framework::AppHandle& app, const std::string& attach_id) {
  auto& registry = app.ensure_state<ParseRegistry>();
  std::lock_guard lock(registry.mu);
  const auto it = registry.flags.find(attach_id);
  if (it == registry.flags.end()) {
    framework::log_warn(kLogTarget,
                        "[document-extract] cancellation target not found id=" + attach_id);
    return false;
  }
  it->second->store(true);
  framework::log_info(kLogTarget, "[document-extract] cancellation requested id=" + attach_id);
  return true;
}

std::span<const framework::CommandSpec> parse_commands() {
  return kParseCommands;
}

}  // namespace tarvex::document_commands
