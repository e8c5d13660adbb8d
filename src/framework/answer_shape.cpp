// The answer check: the declared type is read into a small tree, then the value is walked with it.
#include "framework/answer_shape.hpp"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::framework {

namespace {

// Turns a type written as text into a tree of shapes, then walks a JSON value alongside that tree.
// The reader descends by precedence: a union is made of lists, a list wraps a primary, and a
// primary goes back to the union level inside brackets. The check then descends the tree and the
// value together and carries a path for its messages. Both halves return the first error they
// cannot get past, with the offset in the text or the path in the value.
struct Shape {
  enum class Kind {
    String,
    Number,
    Boolean,
    Null,
    Unknown,
    Literal,
    Object,
    Record,
    List,
    Tuple,
    Union
  };
  Kind kind = Kind::Unknown;
  std::string literal;
  // Object: the fields. Record, List: the one item. Tuple, Union: the items.
  std::vector<std::pair<std::string, bool>> keys;  // key, optional
  // For an Object, items[i] is the type of keys[i], so the two vectors must always grow together.
  std::vector<Shape> items;
};

// Keeps a view and not a copy, so the text must outlive the reader. All methods share the cursor
// at_, which moves back only when a token fails to match.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<Shape> whole() {
    auto shape = union_of();
    if (!shape) return shape;
    skip_space();
    // Without this test `string x` would pass as `string`, since union_of stops at the first thing
    // it cannot use.
    if (at_ < text_.size()) return unreadable();
    return shape;
  }

 private:
  Result<Shape> union_of() {
    auto first = list_of();
    if (!first) return first;
    // A lone type is returned unwrapped, so a Union node has at least two items.
    if (!peek('|')) return first;
    Shape out{Shape::Kind::Union};
    out.items.push_back(std::move(*first));
    while (take('|')) {
      auto next = list_of();
      if (!next) return next;
      out.items.push_back(std::move(*next));
    }
    return out;
  }

  Result<Shape> list_of() {
    auto item = primary();
    if (!item) return item;
    // Each `[]` wraps what was read so far: `string[][]` is a List of a List of String. As this
    // binds tighter than `|`, `string | null[]` makes a list of null only.
    while (take("[]")) {
      Shape list{Shape::Kind::List};
      list.items.push_back(std::move(*item));
      *item = std::move(list);
    }
    return item;
  }

  Result<Shape> primary() {
    skip_space();
    if (take('(')) {
      auto inner = union_of();
      // A failed inner read leaves at_ where it stopped, so the error built here gives the same
      // position.
      if (!inner || !take(')')) return unreadable();
      return inner;
    }
    if (take('"')) {
      // The literal is taken raw up to the next quote: its spaces are kept and a backslash means
      // nothing special.
      const auto end = text_.find('"', at_);
      if (end == std::string_view::npos) return unreadable();
      Shape out{Shape::Kind::Literal, std::string(text_.substr(at_, end - at_))};
      at_ = end + 1;
      return out;
    }
    if (take('{')) return object();
    if (take('[')) {
      Shape out{Shape::Kind::Tuple};
      do {
        auto item = union_of();
        if (!item) return item;
        out.items.push_back(std::move(*item));
      } while (take(','));
      if (!take(']')) return unreadable();
      return out;
    }
    // For `Record<number, string>` the match fails at `n`, the cursor goes back, and the word
    // `Record` is then found in no row of kWords, so the type is refused.
    if (take("Record<string,")) {
      Shape out{Shape::Kind::Record};
      auto item = union_of();
      if (!item || !take('>')) return unreadable();
      out.items.push_back(std::move(*item));
      return out;
    }
    const std::string word = identifier();
    static constexpr std::pair<std::string_view, Shape::Kind> kWords[] = {
        {"string", Shape::Kind::String},
        {"number", Shape::Kind::Number},
        {"boolean", Shape::Kind::Boolean},
        {"null", Shape::Kind::Null},
        {"unknown", Shape::Kind::Unknown}};
    for (const auto& [name, kind] : kWords)
      if (word == name) return Shape{kind};
    return unreadable();
  }

  Result<Shape> object() {
    Shape out{Shape::Kind::Object};
    // `{}` yields an Object without keys, which accepts only an empty object.
    while (!take('}')) {
      std::string key = identifier();
      if (key.empty()) return unreadable();
      const bool optional = take('?');
      if (!take(':')) return unreadable();
      auto item = union_of();
      if (!item) return item;
      out.keys.emplace_back(std::move(key), optional);
      out.items.push_back(std::move(*item));
      // The separator may be left out only before the closing brace, so `{ a: string b: number }`
      // fails at `b`.
      if (!take(';') && !take(',') && !peek('}')) return unreadable();
    }
    return out;
  }

  // Returns an empty string, not an error, when no word follows; the callers turn that into one.
  std::string identifier() {
    skip_space();
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_'))
      ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  void skip_space() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  bool peek(char c) {
    skip_space();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  // A token whose spaces may be any.
  bool take(std::string_view token) {
    const std::size_t saved = at_;
    for (char c : token) {
      if (!take(c)) {
        at_ = saved;
        return false;
      }
    }
    return true;
  }

  Result<Shape> unreadable() const {
    return fail("cannot read the type `" + std::string(text_) + "` at " + std::to_string(at_));
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::string differs(const std::string& where, const Json& value, std::string_view expected) {
  return (where.empty() ? std::string("the answer") : where) + " is " + value.dump() + ", not " +
         std::string(expected);
}

Result<> check(const Shape& shape, const Json& value, const std::string& where) {
  using Kind = Shape::Kind;
  auto holds = [&](bool is, std::string_view expected) -> Result<> {
    if (is) return {};
    return fail(differs(where, value, expected));
  };
  switch (shape.kind) {
    case Kind::Unknown:
      return {};
    case Kind::String:
      return holds(value.is_string(), "a string");
    case Kind::Number:
      return holds(value.is_number(), "a number");
    case Kind::Boolean:
      return holds(value.is_boolean(), "a boolean");
    case Kind::Null:
      return holds(value.is_null(), "null");
    case Kind::Literal:
      // Compared as JSON values, so the literal "1" accepts the string and not the number 1.
      return holds(value == Json(shape.literal), '"' + shape.literal + '"');
    case Kind::Union:
      // The errors of the single alternatives are dropped, so a mismatch deep inside one is
      // reported at the union's own path.
      for (const Shape& item : shape.items)
        if (check(item, value, where)) return {};
      return fail(differs(where, value, "any of the union's types"));
    case Kind::List:
    case Kind::Tuple: {
      if (!value.is_array()) return fail(differs(where, value, "a list"));
      // This must come before the loop, which indexes shape.items by the value's positions. A List
      // has one item for all elements, so its length is free and an empty one passes.
      if (shape.kind == Kind::Tuple && value.size() != shape.items.size())
        return fail(differs(where, value, std::to_string(shape.items.size()) + " items"));
      for (std::size_t i = 0; i < value.size(); ++i) {
        const Shape& item = shape.kind == Kind::List ? shape.items[0] : shape.items[i];
        if (auto ok = check(item, value[i], where + "[" + std::to_string(i) + "]"); !ok) return ok;
      }
      return {};
    }
    case Kind::Record:
    case Kind::Object: {
      if (!value.is_object()) return fail(differs(where, value, "an object"));
      if (shape.kind == Kind::Record) {
        for (const auto& [key, item] : value.items())
          if (auto ok = check(shape.items[0], item, where + "." + key); !ok) return ok;
        return {};
      }
      for (std::size_t i = 0; i < shape.keys.size(); ++i) {
        const auto& [key, optional] = shape.keys[i];
        auto it = value.find(key);
        if (it == value.end()) {
          // Optional covers absence only: with `size?: number` a missing size passes, but a null
          // one is still checked and refused.
          if (optional) continue;
          return fail((where.empty() ? "the answer" : where) + " has no key " + key);
        }
        if (auto ok = check(shape.items[i], *it, where + "." + key); !ok) return ok;
      }
      for (const auto& [key, item] : value.items()) {
        bool declared = false;
        for (const auto& declared_key : shape.keys)
          declared = declared || declared_key.first == key;
        if (!declared)
          return fail((where.empty() ? "the answer" : where) + " has the undeclared key " + key);
      }
      return {};
    }
  }
  return {};
}

}  // namespace

Result<> check_answer(std::string_view type, const Json& value) {
  auto shape = Reader(type).whole();
  if (!shape) return fail(std::move(shape.error()));
  return check(*shape, value, "");
}

}  // namespace tarvex::framework
