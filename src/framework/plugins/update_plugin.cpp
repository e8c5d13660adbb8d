// The updater plugin's two commands: a check answers a handle to the release it found, and the
// download with installation reports its progress on the page's channel.
#include "framework/plugins/update_plugin.hpp"

#include <optional>

#include "framework/plugins/log.hpp"

namespace tarvex::framework {

namespace {}  // namespace

// Connects the pages to the update flow. build() turns the "updater" section into a plugin with
// its flow, and init() must then supply the clock and install hook before commands arrive. A check
// stores the release it found under a numeric handle, and a later download names that handle, so
// the page never supplies the release data itself. Both commands do their work in blocking jobs
// and share the handle table under mu_. Progress goes to the calling window as an event named
// after its channel, such as "__channel__:7" for channel 7.
std::string update_channel_event(std::uint64_t channel) {
  return "__channel__:" + std::to_string(channel);
}

Result<std::unique_ptr<UpdaterFlowPlugin>> UpdaterFlowPlugin::build(const Context& context,
                                                                    UpdaterFlowOptions options) {
  Json section = context.plugins.is_object() && context.plugins.contains("updater")
                     ? context.plugins.at("updater")
                     : Json();
  UpdaterValidation rules;
  rules.allow_insecure_transport = options.allow_insecure_transport;
  auto config = parse_updater_config(section, rules);
  if (!config) return fail(config.error());
  // An explicit option wins, then the package's version, then the context's own.
  if (options.current_version.empty())
    options.current_version =
        !context.package.version.empty() ? context.package.version : context.version;
  // Parsed here just to fail early: a version that cannot be compared stops the build, not a later
  // check.
  if (auto v = parse_release_version(options.current_version); !v)
    return fail("updater: the program's version " + v.error());
  if (options.download_dir.empty()) {
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return fail("updater: no temporary folder for downloads: " + ec.message());
    // An identifier "app.demo" gives the folder "app.demo-updates" under the temporary one.
    options.download_dir =
        temp /
        ((context.identifier.empty() ? std::string("tarvex") : context.identifier) + "-updates");
  }
  // The constructor is private, which rules out make_unique. It receives copies, so the next line
  // can still move config and options into the flow.
  std::unique_ptr<UpdaterFlowPlugin> plugin(new UpdaterFlowPlugin(*config, options));
  plugin->flow_ = std::make_shared<UpdaterFlow>(std::move(*config), std::move(options), nullptr);
  return plugin;
}

Result<> UpdaterFlowPlugin::init(AppHandle& app) {
  flow_->use_time(app.runtime().time_ptr());
  flow_->use_install_hook(start_installer_and_exit(app));
  return {};
}

// Both kinds cancel the flow, so a running download does not hold up the exit.
void UpdaterFlowPlugin::on_run_event(AppHandle&, const RunEvent& event) {
  if (event.kind == RunEventKind::ExitRequested || event.kind == RunEventKind::Exit)
    flow_->cancel();
}

bool UpdaterFlowPlugin::handle(const std::string& command, Request& request) {
  if (command == "check") {
    check(request);
    return true;
  }
  if (command == "download_and_install") {
    download_and_install(request);
    return true;
  }
  return false;
}

void UpdaterFlowPlugin::check(Request& request) {
  // Copied because the job may run after this call has returned and the request is gone.
  Responder answer = request.responder;
  request.app->runtime().spawn_blocking([this, answer] {
    auto found = flow_->check();
    if (!found) {
      answer.reject(found.error());
      return;
    }
    // Success without a release means the program is up to date, and the page gets null.
    if (!*found) {
      answer.resolve(nullptr);
      return;
    }
    const ReleaseInfo& info = **found;
    std::uint64_t rid = 0;
    {
      // Checks may overlap, so the number and its entry are made under one lock. It is released
      // before the page is answered.
      std::lock_guard lock(mu_);
      rid = next_rid_++;
      releases_[rid] = info;
    }
    answer.resolve(Json{{"rid", rid},
                        {"currentVersion", info.current_version},
                        {"version", info.version},
                        {"date", info.date ? Json(*info.date) : Json(nullptr)},
                        {"body", info.notes},
                        {"rawJson", info.raw}});
  });
}

void UpdaterFlowPlugin::download_and_install(Request& request) {
  auto channel = args::required<std::uint64_t>(request, "onEvent");
  if (!channel) {
    request.responder.reject(channel.error());
    return;
  }
  auto rid = args::required<std::uint64_t>(request, "rid");
  if (!rid) {
    request.responder.reject(rid.error());
    return;
  }
  // Copied out under the lock, so the long download runs without holding mu_ and does not depend
  // on the map entry.
  std::optional<ReleaseInfo> release;
  {
    std::lock_guard lock(mu_);
    if (auto it = releases_.find(*rid); it != releases_.end()) release = it->second;
  }
  if (!release) {
    // Reached for a number that was never given out and for one whose installation has already
    // ended.
    request.responder.reject("Update handle " + std::to_string(*rid) +
                             " is not known; check for updates again");
    return;
  }
  Responder answer = request.responder;
  AppHandle app = *request.app;
  const std::string label = request.window_label;
  const std::string event = update_channel_event(*channel);
  app.runtime().spawn_blocking(
      [this, answer, app, label, event, id = *rid, release = std::move(*release)] {
        auto done = flow_->download_and_install(release, [&](const Json& message) {
          // A lost progress message is only logged; the download goes on.
          if (auto r = app.emit_to(label, event, message); !r)
            log_warn(kUpdaterLog, "update progress not delivered: " + r.error());
        });
        {
          std::lock_guard lock(mu_);
          // The handle is used up whether the flow succeeded or failed, so another attempt needs a
          // new check.
          releases_.erase(id);
        }
        if (done) {
          answer.resolve(nullptr);
        } else {
          answer.reject(done.error());
        }
      });
}

}  // namespace tarvex::framework
