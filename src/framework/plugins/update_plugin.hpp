// The plugin "updater": the update flow's two commands for the pages.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/app.hpp"
#include "framework/plugins/updater_flow.hpp"

namespace tarvex::framework {

// The page's channel for `download_and_install`: messages reach the calling window as this event.
std::string update_channel_event(std::uint64_t channel);

// The plugin "updater" with its flow: section validated by `parse_updater_config`, commands
// `check` (null or a release handle) and `download_and_install` {onEvent, rid}.
class UpdaterFlowPlugin final : public Plugin {
 public:
  static Result<std::unique_ptr<UpdaterFlowPlugin>> build(const Context& context,
                                                          UpdaterFlowOptions options = {});
  std::string name() const override { return "updater"; }
  Result<> init(AppHandle& app) override;
  bool handle(const std::string& command, Request& request) override;
  void on_run_event(AppHandle& app, const RunEvent& event) override;

  UpdaterFlow& flow() { return *flow_; }

 private:
  UpdaterFlowPlugin(UpdaterConfig config, UpdaterFlowOptions options)
      : config_(std::move(config)), options_(std::move(options)) {}
  void check(Request& request);
  void download_and_install(Request& request);

  UpdaterConfig config_;
  UpdaterFlowOptions options_;
  std::shared_ptr<UpdaterFlow> flow_;
  std::mutex mu_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, ReleaseInfo> releases_;  // handles given to pages by `check`
};

}  // namespace tarvex::framework
