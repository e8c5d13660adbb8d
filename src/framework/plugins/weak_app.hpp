// A plugin's way back to its app without owning it (the app owns its plugins).
#pragma once

#include <memory>
#include <optional>

#include "framework/app.hpp"

namespace tarvex::framework {

class WeakApp {
 public:
  WeakApp() = default;
  explicit WeakApp(const AppHandle& app) : core_(app.core()) {}
  // None once the app is gone (or before init).
  std::optional<AppHandle> lock() const {
    if (auto core = core_.lock()) return AppHandle(core);
    return std::nullopt;
  }

 private:
  std::weak_ptr<detail::AppCore> core_;
};

}  // namespace tarvex::framework
