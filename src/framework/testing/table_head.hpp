// A request head from a table, for tests of the loopback host's parts that read one.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "framework/loopback_exchange.hpp"

namespace tarvex::framework::testing {

using HeadFields = std::vector<std::pair<std::string, std::string>>;

// Answers request-head queries from an in-memory list of name and value pairs, so repeated fields
// and their order stay as the test wrote them. Lookups by name ignore case, and the views handed
// out point into this object's own strings, so they must not outlive it.
class TableHead final : public RequestHead {
 public:
  TableHead(std::string method, std::string target, HeadFields fields)
      : method_(std::move(method)), target_(std::move(target)), fields_(std::move(fields)) {}
  std::string_view method() const override { return method_; }
  std::string_view target() const override { return target_; }
  std::size_t count(std::string_view name) const override {
    std::size_t n = 0;
    // Each match adds 1, so a table with `Host` and `host` gives 2.
    for (const auto& [k, v] : fields_) n += base::iequals(k, name);
    return n;
  }
  std::optional<std::string_view> field(std::string_view name) const override {
    for (const auto& [k, v] : fields_)
      if (base::iequals(k, name)) return std::string_view(v);
    return std::nullopt;
  }
  void each(const std::function<void(std::string_view, std::string_view)>& f) const override {
    for (const auto& [k, v] : fields_) f(k, v);
  }

 private:
  std::string method_, target_;
  HeadFields fields_;
};

}  // namespace tarvex::framework::testing
