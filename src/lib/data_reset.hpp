// The native half of the full data reset: the document store emptied in memory and the data
// folder's `webview`, `documents`, `recordings` and `meetings` deleted (the second and fourth made
// again, empty).
#pragma once

#include <functional>
#include <string>

#include "framework/app.hpp"

namespace tarvex::lib {

// Empties what a component holds in memory of a folder the reset deletes; its error is logged.
// Given the application rather than holding it: the application keeps its holders.
using InMemoryReset = std::function<Result<>(const framework::AppHandle& app)>;

// Registers a holder, cleared before the folders are deleted, so nothing it kept can write the
// deleted files back. `what` names it in the failure line. Any thread.
void on_data_reset(const framework::AppHandle& app, std::string what, InMemoryReset reset);

// Every step stands alone: a failure is logged and the next step runs. Error: the application
// data folder cannot be determined (then nothing was changed). Runs on a worker thread.
Result<> clear_webview_data(const framework::AppHandle& app);

}  // namespace tarvex::lib
