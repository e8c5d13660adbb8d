// A record this module keeps per application, made the first time it is needed.
#pragma once

#include <memory>
#include <mutex>

#include "framework/app.hpp"

namespace tarvex::window_manager {

template <class T>
T& app_local(const framework::AppHandle& app) {
  static std::mutex add_mu;
  std::lock_guard lock(add_mu);
  if (auto* found = app.try_state<T>()) return *found;
  app.manage(std::make_shared<T>());
  return app.state<T>();
}

}  // namespace tarvex::window_manager
