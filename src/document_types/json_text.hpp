// A small JSON text writer for records whose keys must come in a fixed order, byte for byte as
// the JSON library writes them (pretty: two spaces a level, ": " after keys, "[]" and "{}" when
// empty; strings escaped the same way, non-ASCII as it is). Much faster than building a value
// first, which matters for an index of a hundred thousand files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::document_types {

class JsonText {
 public:
  enum Form { Compact, Pretty };
  explicit JsonText(Form form, std::size_t reserve = 256) : pretty_(form == Pretty) {
    out_.reserve(reserve);
  }

  JsonText& open_object() { return open('{'); }
  JsonText& close_object() { return close('}'); }
  JsonText& open_array() { return open('['); }
  JsonText& close_array() { return close(']'); }

  // Before a member: the separator, the line, the key.
  JsonText& key(std::string_view name) {
    item();
    string(name);
    out_ += pretty_ ? ": " : ":";
    return *this;
  }
  // Before a list element.
  JsonText& item() {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    line();
    return *this;
  }

  JsonText& string(std::string_view text);
  JsonText& optional_string(const std::optional<std::string>& text) {
    return text ? string(*text) : null();
  }
  JsonText& number(std::uint64_t value);
  JsonText& boolean(bool value) {
    out_ += value ? "true" : "false";
    return *this;
  }
  JsonText& null() {
    out_ += "null";
    return *this;
  }
  JsonText& strings(const std::vector<std::string>& items) {
    open_array();
    for (const auto& s : items) item().string(s);
    return close_array();
  }

  std::string take() && { return std::move(out_); }

 private:
  JsonText& open(char c) {
    out_ += c;
    first_.push_back(true);
    return *this;
  }
  JsonText& close(char c) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) line();
    out_ += c;
    return *this;
  }
  void line() {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(2 * (first_.size() - 1), ' ');
  }

  std::string out_;
  std::vector<bool> first_{true};
  bool pretty_;
};

}  // namespace tarvex::document_types
