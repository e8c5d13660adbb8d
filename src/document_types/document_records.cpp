// The document records' JSON forms and the shared rules of the document areas.
#include "document_types/document_records.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/outside_json.hpp"
#include "base/text.hpp"
#include "blake3.h"
#include "document_types/json_text.hpp"

namespace tarvex::document_types {

namespace {

// Reads and writes sources, indexed files, change events and requests as JSON, and holds the
// format, hash, id, header-flag and UTF-8 helpers used with them. Strict readers go through
// Fields, which throws Refused at the first fault; read_one, read_list and IndexStream turn that
// into a failed Result. An index is first tried in parallel pieces, then streamed whole if that
// gives nothing. Writers share write_source and write_file, so pretty and compact forms have the
// same keys. The name arrays below tie enum values to their texts by position.
constexpr std::array<std::string_view, 2> kSourceTypes = {"file", "folder"};
// Order matters here and in the other name arrays: to_string indexes by the enumerator's value and
// enum_from casts the index back. "stale" stands at 1, so it belongs to the FileStatus whose value
// is 1; reordering one side alone would change the meaning of stored records.
constexpr std::array<std::string_view, 4> kStatuses = {"cached", "stale", "error", "pending"};
constexpr std::array<std::string_view, 11> kFormats = {
    "txt", "md", "json", "yaml", "xml", "csv", "pdf", "docx", "xlsx", "image", "unknown"};
constexpr std::array<std::string_view, 3> kChangeTypes = {"created", "modified", "deleted"};

// Finds the text by exact, case-sensitive comparison and casts its position to E, so "folder"
// gives the SourceType of value 1 and "Folder" gives none.
template <class E, std::size_t N>
std::optional<E> enum_from(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII bytes skip the decoder, which keeps the common case cheap.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // next_code_point moves i forward, so the start is kept to measure how many bytes were
    // consumed.
    const std::size_t at = i;
    const char32_t c = base::next_code_point(s, i);
    // A real U+FFFD in the text is three bytes; a replaced invalid sequence is anything else.
    if (c == base::kReplacementCharacter && (i - at != 3 || s.substr(at, 3) != "\xEF\xBF\xBD"))
      return false;
  }
  return true;
}

// The last component of a path: after its last "/" or "\".
std::string_view last_component(std::string_view path) {
  // Both separators count on every platform: "a\b/c.txt" gives "c.txt". A path that ends in a
  // separator gives an empty name.
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// ---- Strict reading -----------------------------------------------------------------------

// Thrown and caught inside this file only: the first refusal, with where it was found.
struct Refused {
  // The complete message, place included, which becomes the error text of the failed Result
  // unchanged.
  std::string what;
};

// A record's keys, looked up in a value or in the slots the stream reader filled.
class Fields {
 public:
  // Keeps a pointer to the value, not a copy, so the value must outlive this object.
  Fields(const Json& value, std::string where) : where_(std::move(where)) {
    if (!value.is_object()) throw Refused{where_ + ": invalid type: expected an object"};
    object_ = &value;
  }
  // `values[i]` holds the value of `names[i]`, when the record gave one; the reader owns them, so
  // their texts are moved out rather than copied.
  Fields(std::span<const std::string_view> names, std::span<std::optional<Json>> values,
         std::string where)
      : names_(names), values_(values), where_(std::move(where)) {}

  // A null pointer means the key is absent. A key given as JSON null comes back as a pointer to a
  // null value, and callers rely on that difference.
  const Json* find(std::string_view key) const {
    if (!object_) {
      for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == key) return values_[i] ? &*values_[i] : nullptr;
      return nullptr;
    }
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
  }
  // Only absence is refused here. A JSON null passes and is then refused by the typed reader as
  // the wrong type.
  const Json& need(std::string_view key) const {
    if (const Json* v = find(key)) return *v;
    throw Refused{where_ + ": missing field `" + std::string(key) + "`"};
  }
  // Builds messages such as "files[3].size: invalid type: expected an unsigned 64-bit integer".
  [[noreturn]] void wrong(std::string_view key, std::string_view expected) const {
    throw Refused{where_ + "." + std::string(key) + ": invalid type: expected " +
                  std::string(expected)};
  }

  std::string text(std::string_view key, const Json& v) const {
    if (!v.is_string()) wrong(key, "a string");
    // In slot mode the string is moved out, which leaves the slot's text unspecified, so each text
    // key may be read only once per record. The cast is sound because the slots themselves are not
    // const. A value passed in whole belongs to the caller and is copied instead.
    if (!object_) return std::move(const_cast<Json&>(v).get_ref<std::string&>());
    return v.get<std::string>();
  }
  bool boolean(std::string_view key, const Json& v) const {
    if (!v.is_boolean()) wrong(key, "a boolean");
    return v.get<bool>();
  }
  // The parser stores a non-negative whole number as unsigned, so 5 is accepted while -1 and 5.0
  // are refused. A Json built in C++ from a signed integer is refused too, even when it is
  // positive.
  std::uint64_t u64(std::string_view key, const Json& v) const {
    // Negative, fractional and too large numbers all arrive as some other number type.
    if (!v.is_number_unsigned()) wrong(key, "an unsigned 64-bit integer");
    return v.get<std::uint64_t>();
  }
  // One item that is not a string refuses the whole list. Not for use in read_file: IndexStream
  // puts an empty array in the slot whatever the real one held.
  std::vector<std::string> texts(std::string_view key, const Json& v) const {
    if (!v.is_array()) wrong(key, "a list of strings");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& item : v) {
      if (!item.is_string()) wrong(key, "a list of strings");
      out.push_back(item.get<std::string>());
    }
    return out;
  }
  template <class E, std::size_t N>
  E choice(std::string_view key, const Json& v,
           const std::array<std::string_view, N>& names) const {
    if (!v.is_string()) wrong(key, "a string");
    if (auto e = enum_from<E>(names, v.get_ref<const std::string&>())) return *e;
    // The names are joined into the message as "`file`, `folder`", so it follows the array when a
    // name is added.
    std::string allowed;
    for (auto n : names) allowed += (allowed.empty() ? "`" : ", `") + std::string(n) + "`";
    throw Refused{where_ + "." + std::string(key) + ": unknown variant `" + v.get<std::string>() +
                  "`, expected one of " + allowed};
  }

  // These forms are for required keys: absence is refused by need, a wrong type by the
  // two-argument form.
  std::string text(std::string_view key) const { return text(key, need(key)); }
  bool boolean(std::string_view key) const { return boolean(key, need(key)); }
  std::uint64_t u64(std::string_view key) const { return u64(key, need(key)); }
  std::vector<std::string> texts(std::string_view key) const { return texts(key, need(key)); }

  // Present and not null, else none.
  const Json* given(std::string_view key) const {
    // For optional keys where null means the same as absent. Callers that use find instead refuse
    // a null as a wrong type.
    const Json* v = find(key);
    return v && !v->is_null() ? v : nullptr;
  }

 private:
  // Null selects slot mode, in which names_ and values_ are used instead.
  const Json* object_ = nullptr;
  std::span<const std::string_view> names_;
  std::span<std::optional<Json>> values_;
  std::string where_;
};

// The order of the reads decides which fault is reported when a source has several, since the
// first one throws.
DocumentSource read_source(const Json& value, const std::string& where) {
  const Fields f(value, where);
  DocumentSource s;
  s.id = f.text("id");
  s.category_id = f.text("categoryId");
  s.path = f.text("path");
  s.source_type = f.choice<SourceType>("sourceType", f.need("sourceType"), kSourceTypes);
  s.recursive = f.boolean("recursive");
  s.include_extensions = f.texts("includeExtensions");
  // These three keys may be missing, and the field then keeps the default of DocumentSource. An
  // explicit null is still refused, unlike for maxFileSizeBytes below.
  if (const Json* v = f.find("excludedPaths")) s.excluded_paths = f.texts("excludedPaths", *v);
  if (const Json* v = f.find("needsRescan")) s.needs_rescan = f.boolean("needsRescan", *v);
  if (const Json* v = f.find("includeImages")) s.include_images = f.boolean("includeImages", *v);
  s.enabled = f.boolean("enabled");
  s.refresh_interval_ms = f.u64("refreshIntervalMs");
  if (const Json* v = f.given("maxFileSizeBytes"))
    s.max_file_size_bytes = f.u64("maxFileSizeBytes", *v);
  s.created_at = f.text("createdAt");
  s.updated_at = f.text("updatedAt");
  return s;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taking each byte as unsigned keeps the shift in range: 0xFF gives index 15 twice, "ff", where
  // a signed char would give a negative index.
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Reverses to_hex and takes only what that writes: an even number of lower-case digits. "2f" gives
// 2 * 16 + 15 = 47, the byte "/"; "2F" and "2f0" give none, and empty text gives empty bytes.
std::optional<std::string> from_hex(std::string_view text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// Serves both single records and the stream. A key read here must also stand in kFileKeys, or the
// stream will have no slot for it: an optional key would be silently dropped and a required one
// reported missing in each record.
IndexedFile read_file(const Fields& f) {
  IndexedFile e;
  e.id = f.text("id");
  e.source_id = f.text("sourceId");
  e.path = f.text("path");
  e.format = f.choice<DocumentFormat>("format", f.need("format"), kFormats);
  e.mtime = f.u64("mtime");
  e.size = f.u64("size");
  if (const Json* v = f.given("lastParsedAt")) e.last_parsed_at = f.text("lastParsedAt", *v);
  e.status = f.choice<FileStatus>("status", f.need("status"), kStatuses);
  if (const Json* v = f.given("contentHash")) e.content_hash = f.text("contentHash", *v);
  // Hexadecimal text can carry any bytes through JSON, including ones that are not valid UTF-8.
  // Text that does not decode refuses the record rather than leaving the field unset.
  if (const Json* v = f.given("rawPath")) {
    auto bytes = from_hex(f.text("rawPath", *v));
    if (!bytes) f.wrong("rawPath", "hexadecimal text");
    e.raw_path = std::move(*bytes);
  }
  return e;
}

// The keys `read_file` looks up, in the order of the slots the stream fills.
constexpr std::array<std::string_view, 10> kFileKeys = {
    "id",   "sourceId",     "path",   "format",      "mtime",
    "size", "lastParsedAt", "status", "contentHash", "rawPath"};

// `document_index.json` read as it streams by, into records with no value of the whole text built
// first: that value and its keys cost several times the records themselves. What it refuses,
// and in which order, is what reading the whole value refuses: text that is not JSON, then the
// first key given twice in any object, then the document's shape, then the first bad record, read
// by the same `read_file` as a single record.
class IndexStream {
 public:
  // These are the callbacks that nlohmann's sax_parse calls. They return true even after a fault
  // has been noted, so parsing runs to the end and a later syntax error still takes precedence.
  bool null() { return scalar(Json()); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return scalar(Json(v)); }
  // The parser lets its string buffer be moved from, which saves a copy of each text.
  bool string(std::string& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return scalar(Json()); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Decides the role of the value that follows and notes repeated keys.
  bool key(std::string& k) {
    Frame& f = frames_.back();
    // Reset first, so that the value of an unread key does not inherit the role set by the key
    // before it.
    f.next = Role::Skipped;
    if (f.role == Role::Record) {
      if (auto at = std::ranges::find(kFileKeys, k); at != kFileKeys.end()) {
        const auto slot = static_cast<std::size_t>(at - kFileKeys.begin());
        // One bit per known key: "path" is slot 2, so its bit is 4. On a repeat the role stays
        // Skipped, and the slot keeps its first value. The mask has 32 bits, which bounds how many
        // keys kFileKeys may hold.
        if (f.known & (1u << slot)) return repeated(k);
        f.known |= 1u << slot;
        f.next = Role::Slot;
        slot_ = slot;
        return true;
      }
    } else if (f.role == Role::Top && k == "files") {
      // Only a "files" key directly in the top object counts; one nested deeper is an ordinary
      // skipped key.
      f.next = Role::Files;
    }
    // A record's own keys need no set; any other key goes in one made when first needed.
    if (!f.keys) f.keys = std::make_unique<std::set<std::string, std::less<>>>();
    if (!f.keys->insert(k).second) return repeated(k);
    return true;
  }

  // Returning false makes sax_parse return false, which read_files reports as invalid JSON; the
  // parser's own message is dropped.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // Call once, after a parse that succeeded: the records and the refusal are moved out. The order
  // of the checks sets which fault wins when there are several.
  Result<std::vector<IndexedFile>> result() && {
    if (!repeated_.empty()) return fail("duplicate field `" + repeated_ + "`");
    if (!top_object_) return fail(std::string("document: invalid type: expected an object"));
    if (!files_seen_) return fail(std::string("document: missing field `files`"));
    if (!files_listed_) return fail(std::string("document.files: invalid type: expected a list"));
    if (refused_) return fail(std::move(*refused_));
    return std::move(files_);
  }

 private:
  // What a value is to the index: the document, its list, one record, one record's field, or
  // something it does not read.
  enum class Role : std::uint8_t { Top, Files, Record, Slot, Skipped };
  // One frame for each object or array still open. The key set sits behind a pointer so that a
  // record with known keys alone allocates none.
  struct Frame {
    Role role;
    Role next = Role::Skipped;  // of the value after the last key, or of each element
    std::uint32_t known = 0;    // a record's known keys met so far
    std::unique_ptr<std::set<std::string, std::less<>>> keys;
  };

  // The role of the value that starts now.
  Role role_of_next() const {
    // With no frame open, the value is the document itself.
    if (frames_.empty()) return Role::Top;
    return frames_.back().next;
  }
  // Handles a value that is neither object nor array. For Top and Files the flags left false are
  // what makes result refuse the document.
  bool scalar(Json v) {
    switch (role_of_next()) {
      case Role::Top:
        break;
      case Role::Files:
        files_seen_ = true;
        break;
      case Role::Record:
        refuse_record(": invalid type: expected an object");
        // A refused element still counts, so that later positions stay right.
        ++record_;
        break;
      case Role::Slot:
        slots_[slot_] = std::move(v);
        break;
      case Role::Skipped:
        break;
    }
    return true;
  }
  // Fixes the new frame's role and the role of its elements. Wrongly shaped containers become
  // Skipped, so their contents are passed over but still checked for repeated keys.
  bool open(bool object) {
    Role role = role_of_next();
    Role next = Role::Skipped;
    switch (role) {
      case Role::Top:
        top_object_ = object;
        if (!object) role = Role::Skipped;
        break;
      case Role::Files:
        files_seen_ = true;
        // Only an array counts as the list; with an object here, result reports that a list was
        // expected.
        files_listed_ = !object;
        if (object) {
          role = Role::Skipped;
        } else {
          next = Role::Record;
        }
        break;
      case Role::Record:
        if (object) {
          // The slots are shared by all records. Without the reset, a record lacking a key would
          // take the value of an earlier one.
          for (auto& slot : slots_) slot.reset();
        } else {
          refuse_record(": invalid type: expected an object");
          // Counted here because close counts only frames whose role is Record, and this one
          // becomes Skipped.
          ++record_;
          role = Role::Skipped;
        }
        break;
      case Role::Slot:
        // Of the wrong type whatever it holds; what it holds is only checked for repeated keys.
        slots_[slot_] = object ? Json::object() : Json::array();
        role = Role::Skipped;
        break;
      case Role::Skipped:
        break;
    }
    // Skipped containers get a frame too, as close pops one for each end.
    frames_.push_back(Frame{role, next});
    return true;
  }
  bool close() {
    const Role role = frames_.back().role;
    frames_.pop_back();
    if (role != Role::Record) return true;
    // Once something has been refused or repeated the result is an error anyway, so later records
    // are not built.
    if (!refused_ && repeated_.empty()) {
      try {
        files_.push_back(read_file(Fields(kFileKeys, slots_, where())));
      } catch (const Refused& refused) {
        refused_ = refused.what;
      }
    }
    ++record_;
    return true;
  }
  // The place of the current record in messages, counted from zero, such as "files[12]".
  std::string where() const { return "files[" + std::to_string(record_) + "]"; }
  void refuse_record(std::string_view fault) {
    // Only the first refusal is kept.
    if (!refused_) refused_ = where() + std::string(fault);
  }
  bool repeated(const std::string& k) {
    // Keeps the first repeated key and lets the parse go on.
    if (repeated_.empty()) repeated_ = k;
    return true;
  }

  std::vector<Frame> frames_;
  // Filled for the record being read and emptied when the next one opens, so memory does not grow
  // with the number of records.
  std::array<std::optional<Json>, kFileKeys.size()> slots_;
  // Set by key and used by the value that follows at once.
  std::size_t slot_ = 0;
  std::size_t record_ = 0;
  bool top_object_ = false;
  bool files_seen_ = false;
  bool files_listed_ = false;
  std::optional<std::string> refused_;
  std::string repeated_;
  std::vector<IndexedFile> files_;
};

Result<std::vector<IndexedFile>> read_files(std::string_view text) {
  // Checked before parsing, so text nested too deep is refused with its own message.
  if (!json_depth_within(text))
    return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  IndexStream stream;
  // The last two arguments make the parse strict: text after the document is refused, and comments
  // are not accepted.
  if (!Json::sax_parse(text, &stream, nlohmann::detail::input_format_t::json, true, false))
    return fail(std::string("invalid JSON"));
  return std::move(stream).result();
}

// A large index in the form the store writes is read in pieces at once, one a thread: the
// reading is the start's longest step. The pieces are cut where a record begins on a line of its
// own, which no JSON text can hold inside a string. When every piece is a list of at least one
// record that reads cleanly, the pieces joined again are exactly the file's list, so the records
// are the file's; anything else (a refusal, an unexpected shape) is left to the reading of the
// whole text, which alone says what is wrong and where.
std::optional<std::vector<IndexedFile>> read_files_in_pieces(std::string_view text) {
  // These three texts must match the layout write_top gives for the files list. If the layout
  // changes, large files are still read correctly, but by the slower whole reading.
  constexpr std::string_view kHead = "{\n  \"files\": [\n";
  constexpr std::string_view kTail = "\n  ]\n}";
  constexpr std::string_view kCut = ",\n    {";
  constexpr std::size_t kPieceBytes = 2 << 20;
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1, and the
  // next test then leaves the work to the whole reading.
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  // The size test also ensures that head and tail cannot overlap, so the subtraction below cannot
  // wrap.
  if (threads < 2 || text.size() < 2 * kPieceBytes || !text.starts_with(kHead) ||
      !text.ends_with(kTail))
    return std::nullopt;
  const std::string_view list =
      text.substr(kHead.size(), text.size() - kHead.size() - kTail.size());
  // Gives each piece about 2 MiB or more, up to the thread count. A 10 MiB list on 8 threads gives
  // min(8, 5) = 5 pieces, with cuts sought from 2, 4, 6 and 8 MiB.
  const std::size_t count = std::min(threads, list.size() / kPieceBytes);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 1; i < count; ++i) {
    // The search starts no earlier than the end of the last piece, so pieces never overlap even
    // when one record spans several of the even marks.
    const std::size_t cut = list.find(kCut, std::max(start, i * list.size() / count));
    // No further record start was found, so the rest becomes the last piece.
    if (cut == std::string_view::npos) break;
    pieces.push_back(list.substr(start, cut - start));
    // The comma goes to neither piece, as it would be a syntax error at the edge of either list.
    start = cut + 1;  // past the comma
  }
  pieces.push_back(list.substr(start));

  // Sized before the threads start and never resized while they run; each thread writes only its
  // own element, so no lock is needed.
  std::vector<Result<std::vector<IndexedFile>>> read(pieces.size());
  {
    const auto read_piece = [&](std::size_t i) {
      // A helper thread cannot pass on what it threw: the reading of the whole text meets it.
      try {
        std::string whole;
        // The wrapper is 10 characters before the piece and 2 after it. It also gives the records
        // the same nesting depth as in the file, so the depth limit acts alike.
        whole.reserve(pieces[i].size() + 12);
        whole.append("{\"files\":[").append(pieces[i]).append("]}");
        read[i] = read_files(whole);
      } catch (const std::exception& e) {
        read[i] = fail(std::string(e.what()));
      }
    };
    // The jthreads join when this block ends, so all results are complete before they are looked
    // at below.
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < pieces.size(); ++i) helpers.emplace_back(read_piece, i);
    // The calling thread takes the first piece itself, so one helper fewer is started.
    read_piece(0);
  }
  std::size_t total = 0;
  for (const auto& files : read) {
    // An empty piece is turned down because a comma was cut beside it: alone it reads as an empty
    // list, but in the file the comma would be an error.
    if (!files || files->empty()) return std::nullopt;
    total += files->size();
  }
  std::vector<IndexedFile> out;
  out.reserve(total);
  // Appending in piece order restores the order of the file.
  for (auto& files : read) std::ranges::move(*files, std::back_inserter(out));
  return out;
}

// Parses the whole value and passes each element to `read` with its place, such as "sources[2]".
// One bad element fails the whole list; no partial list is returned.
template <class T, class Read>
Result<std::vector<T>> read_list(std::string_view text, std::string_view key, Read read) {
  auto parsed = parse_json_unique_keys(text);
  if (!parsed) return fail(std::move(parsed.error()));
  try {
    const Fields top(*parsed, "document");
    const Json& list = top.need(key);
    if (!list.is_array()) top.wrong(key, "a list");
    std::vector<T> out;
    out.reserve(list.size());
    const std::string prefix = std::string(key) + "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      out.push_back(read(list[i], prefix + std::to_string(i) + "]"));
    }
    return out;
  } catch (const Refused& refused) {
    return fail(refused.what);
  }
}

// Turns a Refused from the reader into a failed Result. Other exceptions pass through.
template <class T, class Read>
Result<T> read_one(const Json& value, Read read) {
  try {
    return read(value);
  } catch (const Refused& refused) {
    return fail(refused.what);
  }
}

// ---- Writing ------------------------------------------------------------------------------

void write_source(JsonText& out, const DocumentSource& s) {
  out.open_object();
  out.key("id").string(s.id);
  out.key("categoryId").string(s.category_id);
  out.key("path").string(s.path);
  out.key("sourceType").string(to_string(s.source_type));
  out.key("recursive").boolean(s.recursive);
  out.key("includeExtensions").strings(s.include_extensions);
  out.key("excludedPaths").strings(s.excluded_paths);
  out.key("needsRescan").boolean(s.needs_rescan);
  out.key("includeImages").boolean(s.include_images);
  out.key("enabled").boolean(s.enabled);
  out.key("refreshIntervalMs").number(s.refresh_interval_ms);
  // Left out when not set; read_source takes absence as no value.
  if (s.max_file_size_bytes) out.key("maxFileSizeBytes").number(*s.max_file_size_bytes);
  out.key("createdAt").string(s.created_at);
  out.key("updatedAt").string(s.updated_at);
  out.close_object();
}

void write_file(JsonText& out, const IndexedFile& e) {
  out.open_object();
  out.key("id").string(e.id);
  out.key("sourceId").string(e.source_id);
  out.key("path").string(e.path);
  out.key("format").string(to_string(e.format));
  out.key("mtime").number(e.mtime);
  out.key("size").number(e.size);
  out.key("lastParsedAt").optional_string(e.last_parsed_at);
  out.key("status").string(to_string(e.status));
  out.key("contentHash").optional_string(e.content_hash);
  // Written only when there is a value; read_file takes an absent rawPath as none.
  if (e.raw_path) out.key("rawPath").string(to_hex(*e.raw_path));
  out.close_object();
}

// Writes an object whose one key holds the list. `guess` is the expected bytes per item and only
// sets the starting size: 1000 files at 400 give 400,032.
template <class T, class Write>
std::string write_top(std::string_view key, const std::vector<T>& items, Write write,
                      std::size_t guess) {
  JsonText out(JsonText::Pretty, items.size() * guess + 32);
  out.open_object();
  out.key(key).open_array();
  for (const T& item : items) {
    out.item();
    write(out, item);
  }
  out.close_array();
  out.close_object();
  return std::move(out).take();
}

}  // namespace

// This and the overloads below index without a bounds check, so the value must be a declared
// enumerator. The views point at literals and stay valid for the whole run.
std::string_view to_string(SourceType v) {
  return kSourceTypes[static_cast<std::size_t>(v)];
}
std::string_view to_string(FileStatus v) {
  return kStatuses[static_cast<std::size_t>(v)];
}
std::string_view to_string(DocumentFormat v) {
  return kFormats[static_cast<std::size_t>(v)];
}
std::string_view to_string(ChangeType v) {
  return kChangeTypes[static_cast<std::size_t>(v)];
}
std::optional<SourceType> source_type_from(std::string_view text) {
  return enum_from<SourceType>(kSourceTypes, text);
}
std::optional<FileStatus> file_status_from(std::string_view text) {
  return enum_from<FileStatus>(kStatuses, text);
}
// Takes the stored format names, not file extensions: "image" is known here while "png" and "log"
// give none. Extensions go through document_format_from_path.
std::optional<DocumentFormat> document_format_from(std::string_view text) {
  return enum_from<DocumentFormat>(kFormats, text);
}

// The limits come from this text: ingest_limits parses it with the same strict reader as any other
// limits text, so a changed key or a negative number here stops the program.
const std::string_view kIngestLimitsJson =
    "{\n  \"softMaxFileSizeMiB\": 20,\n  \"hardMaxFileSizeMiB\": 100\n}\n";

// Parsed once, on first use; C++ makes that initialisation safe between threads. The text is
// compiled in, so a failure is a programming error and aborts.
const DocumentIngestLimitsConfig& ingest_limits() {
  static const DocumentIngestLimitsConfig limits = [] {
    auto parsed = parse_ingest_limits(kIngestLimitsJson);
    if (!parsed) {
      std::fputs("shared document ingest limits must be valid JSON\n", stderr);
      std::abort();
    }
    return *parsed;
  }();
  return limits;
}

Result<DocumentIngestLimitsConfig> parse_ingest_limits(std::string_view text) {
  auto parsed = parse_json_unique_keys(text);
  if (!parsed) return fail(std::move(parsed.error()));
  return read_one<DocumentIngestLimitsConfig>(*parsed, [](const Json& v) {
    // Both keys are required, and other keys are ignored. Braced initialisation evaluates left to
    // right, so a missing soft limit is reported before a missing hard one.
    const Fields f(v, "limits");
    return DocumentIngestLimitsConfig{f.u64("softMaxFileSizeMiB"), f.u64("hardMaxFileSizeMiB")};
  });
}

DocumentFormat document_format_from_path(std::string_view path) {
  const std::string_view name = last_component(path);
  const auto dot = name.rfind('.');
  // A leading dot marks a name, not an extension, so ".json" is Unknown. ".." needs its own test
  // because its last dot is at position 1.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return DocumentFormat::Unknown;
  const std::string_view ext = name.substr(dot + 1);
  if (!valid_utf8(ext)) return DocumentFormat::Unknown;
  // Makes the match ignore ASCII case: "Report.YML" gives "yml" and so Yaml. A name ending in a
  // dot gives an empty extension, which matches no row.
  const std::string lower = base::ascii_lower(ext);
  struct Row {
    std::string_view ext;
    DocumentFormat format;
  };
  static constexpr Row kTable[] = {
      {"txt", DocumentFormat::Txt},    {"log", DocumentFormat::Txt},
      {"md", DocumentFormat::Md},      {"json", DocumentFormat::Json},
      {"yaml", DocumentFormat::Yaml},  {"yml", DocumentFormat::Yaml},
      {"xml", DocumentFormat::Xml},    {"csv", DocumentFormat::Csv},
      {"pdf", DocumentFormat::Pdf},    {"docx", DocumentFormat::Docx},
      {"xlsx", DocumentFormat::Xlsx},  {"png", DocumentFormat::Image},
      {"jpg", DocumentFormat::Image},  {"jpeg", DocumentFormat::Image},
      {"gif", DocumentFormat::Image},  {"bmp", DocumentFormat::Image},
      {"tif", DocumentFormat::Image},  {"tiff", DocumentFormat::Image},
      {"webp", DocumentFormat::Image},
  };
  for (const Row& row : kTable) {
    if (row.ext == lower) return row.format;
  }
  return DocumentFormat::Unknown;
}

// Defined here so that the class can hold a hasher without its header needing blake3.h.
struct Blake3Hex::State {
  blake3_hasher hasher;
};

Blake3Hex::Blake3Hex() : state_(std::make_unique<State>()) {
  blake3_hasher_init(&state_->hasher);
}
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
Blake3Hex::~Blake3Hex() = default;

// May be called repeatedly: the hash is that of all the bytes joined in order, however they were
// split.
void Blake3Hex::update(std::string_view bytes) {
  blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size());
}

namespace {

// Lower-case hex of the hasher's digest appended to `out`.
void append_digest_hex(const blake3_hasher& hasher, std::string& out) {
  std::uint8_t digest[BLAKE3_OUT_LEN];
  // Finalizing does not change the hasher, which is why finish can be const and more bytes can be
  // added after it.
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  static constexpr char kHex[] = "0123456789abcdef";
  for (const std::uint8_t byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
}

// One hash of bytes held whole: the hasher on the stack, the text made in one allocation (a
// scan names every file it finds this way).
std::string prefixed_hex(std::string_view prefix, std::string_view bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  std::string out;
  // The digest is 32 bytes, so 64 digits; with "file_" that makes 69 characters.
  out.reserve(prefix.size() + 2 * BLAKE3_OUT_LEN);
  out += prefix;
  append_digest_hex(hasher, out);
  return out;
}

}  // namespace

// Gives the hash of the bytes so far and may be called more than once.
std::string Blake3Hex::finish() const {
  std::string out;
  out.reserve(2 * BLAKE3_OUT_LEN);
  append_digest_hex(state_->hasher, out);
  return out;
}

std::string blake3_hex(std::string_view bytes) {
  return prefixed_hex({}, bytes);
}

// The id depends on the exact path bytes alone, so the same text gives the same id on each scan,
// and another spelling of the same path gives another id. The prefix is not hashed.
std::string file_id_for_path(std::string_view path_text) {
  return prefixed_hex("file_", path_text);
}

// An absent header counts as false. Only "1" and "true" in any ASCII case turn the flag on;
// nothing is trimmed, so " 1" is false.
bool read_header_flag(const framework::Headers& headers, std::string_view name) {
  const auto value = headers.raw(name);
  if (!value) return false;
  for (const char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  if (value->size() == 1) return *value == "1";
  if (value->size() == 4) return base::iequals(*value, "true");
  return false;
}

std::string random_uuid_v4() {
  // One generator per thread, since a Boost generator must not be used from several threads at
  // once without a lock.
  thread_local boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid text is copied unchanged; only the rest pays for decoding and re-encoding.
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // The extra room is for replacements: U+FFFD takes three bytes and may stand for a single bad
  // one.
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();)
    base::append_utf8(out, base::next_code_point(bytes, i));
  return out;
}

Result<DocumentSourceRegistry> parse_document_source_registry(std::string_view text) {
  auto sources = read_list<DocumentSource>(text, "sources", read_source);
  if (!sources) return fail(std::move(sources.error()));
  return DocumentSourceRegistry{std::move(*sources)};
}

Result<DocumentIndex> parse_document_index(std::string_view text) {
  // No value here means only that the quick way did not apply or met a fault; the whole reading
  // below then decides, and gives the error.
  if (auto files = read_files_in_pieces(text)) return DocumentIndex{std::move(*files)};
  auto files = read_files(text);
  if (!files) return fail(std::move(files.error()));
  return DocumentIndex{std::move(*files)};
}

Result<DocumentSource> document_source_from_json(const Json& value) {
  return read_one<DocumentSource>(value, [](const Json& v) { return read_source(v, "source"); });
}

Result<IndexedFile> indexed_file_from_json(const Json& value) {
  return read_one<IndexedFile>(value, [](const Json& v) { return read_file(Fields(v, "file")); });
}

// Requests use snake_case keys, unlike the stored records' camelCase.
Result<RegisterSourceRequest> register_source_request_from_json(const Json& value) {
  return read_one<RegisterSourceRequest>(value, [](const Json& v) {
    const Fields f(v, "request");
    RegisterSourceRequest r;
    r.category_id = f.text("category_id");
    r.path = f.text("path");
    r.source_type = f.choice<SourceType>("source_type", f.need("source_type"), kSourceTypes);
    // From here on, null and absent alike leave the default of RegisterSourceRequest in place.
    if (const Json* x = f.given("recursive")) r.recursive = f.boolean("recursive", *x);
    if (const Json* x = f.given("include_extensions"))
      r.include_extensions = f.texts("include_extensions", *x);
    if (const Json* x = f.given("excluded_paths")) r.excluded_paths = f.texts("excluded_paths", *x);
    if (const Json* x = f.given("include_images"))
      r.include_images = f.boolean("include_images", *x);
    if (const Json* x = f.given("refresh_interval_ms"))
      r.refresh_interval_ms = f.u64("refresh_interval_ms", *x);
    if (const Json* x = f.given("ignore_size_limit"))
      r.ignore_size_limit = f.boolean("ignore_size_limit", *x);
    return r;
  });
}

std::string to_pretty_json(const std::vector<DocumentSource>& sources) {
  return write_top("sources", sources, write_source, 512);
}

std::string to_pretty_json(const std::vector<IndexedFile>& files) {
  return write_top("files", files, write_file, 400);
}

// Writes chosen records without copying them. The pointers must not be null, as each is
// dereferenced.
std::string to_pretty_json(const std::vector<const IndexedFile*>& files) {
  return write_top(
      "files", files, [](JsonText& out, const IndexedFile* f) { write_file(out, *f); }, 400);
}

std::string to_pretty_json(const DocumentSourceRegistry& registry) {
  return to_pretty_json(registry.sources);
}

std::string to_pretty_json(const DocumentIndex& index) {
  return to_pretty_json(index.files);
}

std::string to_compact_json(const DocumentSource& source) {
  JsonText out(JsonText::Compact, 256);
  write_source(out, source);
  return std::move(out).take();
}

std::string to_compact_json(const IndexedFile& file) {
  JsonText out(JsonText::Compact, 256);
  write_file(out, file);
  return std::move(out).take();
}

std::string to_compact_json(const FileChangeEvent& event) {
  JsonText out(JsonText::Compact, 256);
  out.open_object();
  out.key("sourceId").string(event.source_id);
  out.key("fileId").string(event.file_id);
  out.key("path").string(event.path);
  out.key("changeType").string(to_string(event.change_type));
  out.close_object();
  return std::move(out).take();
}

// The bridge's values are built directly: a source's file list can be long.
Json to_json(const DocumentSource& s) {
  Json out = {{"id", s.id},
              {"categoryId", s.category_id},
              {"path", s.path},
              {"sourceType", to_string(s.source_type)},
              {"recursive", s.recursive},
              {"includeExtensions", s.include_extensions},
              {"excludedPaths", s.excluded_paths},
              {"needsRescan", s.needs_rescan},
              {"includeImages", s.include_images},
              {"enabled", s.enabled},
              {"refreshIntervalMs", s.refresh_interval_ms},
              {"createdAt", s.created_at},
              {"updatedAt", s.updated_at}};
  // Added only when set, as write_source does, so the key is never null here.
  if (s.max_file_size_bytes) out["maxFileSizeBytes"] = *s.max_file_size_bytes;
  return out;
}

// Unlike write_file this leaves out raw_path, so a record read back from this value has none.
Json to_json(const IndexedFile& f) {
  // An unset text becomes an explicit null, so the key is present either way.
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(); };
  return {{"id", f.id},
          {"sourceId", f.source_id},
          {"path", f.path},
          {"format", to_string(f.format)},
          {"mtime", f.mtime},
          {"size", f.size},
          {"lastParsedAt", text_or_null(f.last_parsed_at)},
          {"status", to_string(f.status)},
          {"contentHash", text_or_null(f.content_hash)}};
}

// Uses the same four keys as the compact text form of the event; change both together.
Json to_json(const FileChangeEvent& e) {
  return {{"sourceId", e.source_id},
          {"fileId", e.file_id},
          {"path", e.path},
          {"changeType", to_string(e.change_type)}};
}

}  // namespace tarvex::document_types
