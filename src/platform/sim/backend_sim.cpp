// The factory of the sim back-end: a simulated system (desktop, input, clipboard, a text editor)
// from the scene named by TARVEX_SIM_SCENE, else the default scene, with this system's processes,
// folders and file watching; sign-in starts, links and files opened and dialogs stay in the
// simulated system (recorded; dialogs answered from a script, else by the user on the desktop
// page).
#include <cstdio>

#include "platform/backend.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop_stage.hpp"
#include "platform/document_extraction.hpp"
#include "platform/file_watch.hpp"
#include "platform/hotkeys.hpp"
#include "platform/input.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/process.hpp"
#include "platform/sim/recording_opener.hpp"
#include "platform/sim/scripted_dialogs.hpp"
#include "platform/sim/sim_audio.hpp"
#include "platform/sim/sim_autostart.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_mouse_hooks.hpp"
#include "platform/sim/sim_notify_icons.hpp"
#include "platform/sim/sim_playback.hpp"
#include "platform/sim/sim_raster.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/sim/sim_system_ocr.hpp"
#include "platform/sim/sim_world.hpp"
#include "platform/thread_name.hpp"
#include "platform/ui_automation.hpp"

namespace tarvex::platform {

namespace sim {

// TARVEX_SIM_AUDIO names a file that keeps the playback devices' state across runs, as the
// system does; without it they live in memory.
std::shared_ptr<SimPlaybackMute> make_playback(const EnvLookup& env) {
  if (auto file = env("TARVEX_SIM_AUDIO"); file && !file->empty())
    return std::make_shared<SimPlaybackMute>(*file);
  return std::make_shared<SimPlaybackMute>();
}

// TARVEX_SIM_MICROPHONE and TARVEX_SIM_LOOPBACK describe the microphone and what the default
// playback device plays, as JSON (SimAudioInput::from_json, SimLoopbackAudio::from_json); without
// them both hear silence. A description that cannot be read is reported and the default is used.
template <class Sim>
std::shared_ptr<Sim> make_audio(const EnvLookup& env, const char* name) {
  auto time = make_named_real_time("audio-timer");
  if (auto text = env(name); text && !text->empty()) {
    auto spec = Json::parse(*text, nullptr, false);
    Result<std::shared_ptr<Sim>> sim =
        spec.is_object() ? Sim::from_json(time, spec) : fail("not a JSON object");
    if (sim) return *sim;
    std::fprintf(stderr, "%s: %s; using the default\n", name, sim.error().c_str());
  }
  return std::make_shared<Sim>(time);
}

Services make_sim_services(std::shared_ptr<Desktop> desktop, EnvLookup env) {
  auto playback = make_playback(env);
  auto microphone = make_audio<SimAudioInput>(env, "TARVEX_SIM_MICROPHONE");
  auto loopback = make_audio<SimLoopbackAudio>(env, "TARVEX_SIM_LOOPBACK");
  Services services;
  // A simulated desktop also describes every process's windows and paints them.
  if (auto sim = std::dynamic_pointer_cast<SimDesktop>(desktop)) {
    services.displays(sim).native_windows(sim).raster(std::make_shared<SimRaster>(sim));
  }
  return services.playback_mute(std::move(playback))
      .audio_input(std::move(microphone))
      .loopback_audio(std::move(loopback))
      .mouse_hooks(std::make_shared<SimMouseHooks>())
      .desktop(std::move(desktop))
      .processes(make_system_processes())
      .file_watching(make_system_file_watching())
      .folders(std::make_shared<Folders>(std::move(env)))
      .autostart(std::make_shared<SimAutostart>())
      .opener(std::make_shared<RecordingOpener>())
      .dialogs(std::make_shared<ScriptedDialogs>())
      .notify_icons(std::make_shared<SimNotifyIcons>())
      .document_extraction(make_document_extraction())
      .system_ocr(std::make_shared<SimSystemOcr>());
}

// The folder whose files the user picks in the desktop page's dialogs: TARVEX_SIM_DIALOG_ROOT,
// else the user's home. With neither, no one answers and an unscripted dialog is cancelled.
void let_the_user_answer(ScriptedDialogs& dialogs, const EnvLookup& env) {
  for (const char* name : {"TARVEX_SIM_DIALOG_ROOT", "HOME"}) {
    auto root = env(name);
    if (!root || root->empty()) continue;
    if (auto r = dialogs.ask_user(*root); !r)
      std::fprintf(stderr, "%s: %s\n", name, r.error().c_str());
    return;
  }
}

// The desktop shares ownership of its whole world, so its services live as long as it.
Services make_sim_services(const std::shared_ptr<SimWorld>& world, EnvLookup env) {
  let_the_user_answer(*world->dialogs(), env);
  auto services = make_sim_services(world->desktop(), std::move(env));
  world->set_audio(std::dynamic_pointer_cast<SimAudioInput>(services.audio_input()),
                   std::dynamic_pointer_cast<SimLoopbackAudio>(services.loopback_audio()));
  services.desktop_stage(world)
      .raster(world->raster())
      .input(world->input())
      .hotkeys(world->hotkeys())
      .keyboard_hooks(world->keyboard_hooks())
      .mouse_hooks(world->mouse_hooks())
      .clipboard(world->clipboard())
      .autostart(world->autostart())
      .opener(world->opener())
      .dialogs(world->dialogs())
      .ui_automation(world->uia())
      .notify_icons(world->notify_icons());
  return services;
}

}  // namespace sim

Services make_worker_services(EnvLookup env) {
  Services services;
  services.processes(make_system_processes())
      .folders(std::make_shared<Folders>(std::move(env)))
      .document_extraction(make_document_extraction())
      .system_ocr(std::make_shared<sim::SimSystemOcr>());
  return services;
}

Services make_services(EnvLookup env) {
  if (auto scene = env("TARVEX_SIM_SCENE"); scene && !scene->empty()) {
    auto world = sim::SimWorld::load(*scene);
    if (world) return sim::make_sim_services(*world, std::move(env));
    std::fprintf(stderr, "TARVEX_SIM_SCENE: %s; using the default desktop\n",
                 world.error().c_str());
  }
  auto world = sim::SimWorld::create();
  if (!world) {  // the default scene always loads; a bare desktop keeps the program running
    std::fprintf(stderr, "sim: %s\n", world.error().c_str());
    return sim::make_sim_services(std::make_shared<sim::SimDesktop>(), std::move(env));
  }
  return sim::make_sim_services(*world, std::move(env));
}

}  // namespace tarvex::platform
