// The single-instance plugin over the platform's instance socket.
#include "framework/plugins/single_instance.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "framework/app_core.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"

namespace tarvex::framework {

namespace {

// std::_Exit runs no destructors or atexit handlers and need not flush buffers, so both the C++
// streams and the C files are flushed by hand first.
[[noreturn]] void end_now(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback on_second_instance,
                                           SingleInstancePluginOptions options)
    : on_second_instance_(std::move(on_second_instance)), options_(std::move(options)) {}

// Defined here because the header only forward-declares InstanceListener, and unique_ptr needs the
// complete type to delete it.
SingleInstancePlugin::~SingleInstancePlugin() = default;

bool SingleInstancePlugin::listening() const {
  return listener_ != nullptr;
}

Result<> SingleInstancePlugin::init(AppHandle& app) {
  platform::InstanceMessage ours;
  ours.args =
      options_.args ? *options_.args : app.platform().processes()->current_process_arguments();
  if (options_.cwd) {
    ours.cwd = *options_.cwd;
  } else {
    std::error_code ec;
    // With the error_code form a vanished working folder gives an empty cwd instead of an
    // exception.
    ours.cwd = std::filesystem::current_path(ec).string();
  }
  platform::SingleInstanceOptions socket;
  socket.identifier = app.context().identifier;
  socket.folder = options_.socket_folder;
  socket.answer = options_.answer;

  // The listener thread must not keep the application alive, and the callback must run on the
  // main thread: it holds the core weakly and posts.
  std::weak_ptr<detail::AppCore> weak = app.core();
  auto callback = on_second_instance_;
  auto claim =
      platform::claim_single_instance(socket, ours, [weak, callback](platform::InstanceMessage m) {
        auto core = weak.lock();
        // A message that comes after the application is gone, or with no callback set, is dropped.
        if (!core || !callback) return;
        AppHandle(core).post([weak, callback, m = std::move(m)]() mutable {
          // The core is locked anew, since a queued task must not keep it alive either and it may
          // be gone by the time the task runs.
          auto c = weak.lock();
          if (!c) return;
          AppHandle handle(c);
          callback(handle, std::move(m.args), std::move(m.cwd));
        });
      });
  if (!claim) return fail(claim.error());
  if (!claim->first()) {
    if (options_.on_handed_over) options_.on_handed_over(claim->answer);
    if (options_.end_process) {
      options_.end_process(0);
      return fail("this start was handed to the running instance");
    }
    end_now(0);
  }
  // Only a first start gets this far, so listening() is true from here until Exit.
  listener_ = std::move(claim->listener);
  return {};
}

void SingleInstancePlugin::on_run_event(AppHandle&, const RunEvent& event) {
  if (event.kind == RunEventKind::Exit) listener_.reset();
}

}  // namespace tarvex::framework
