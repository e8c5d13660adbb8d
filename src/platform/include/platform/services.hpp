// Every service of the platform the program uses, in one bundle the back-end builds and the
// application builder hands on, so nothing above the platform finds a service by itself and a
// test can put in its own. A new service is one member here with its accessor pair.
#pragma once

#include <memory>
#include <utility>

namespace tarvex::platform {

class AudioInput;
class Autostart;
class Clipboard;
class Desktop;
class DesktopStage;
class Dialogs;
class Displays;
class FileWatching;
class DocumentExtraction;
class Folders;
class HotKeys;
class Input;
class KeyboardHooks;
class LoopbackAudio;
class MouseHooks;
class NativeWindows;
class NotifyIcons;
class Opener;
class PlaybackMute;
class Processes;
class Raster;
class SystemOcr;
class UiAutomation;

// Copyable; copies share the services. Each accessor gives null when the bundle lacks that
// service (a real desktop has no stage; a test may leave out what it does not use). Setters
// return the bundle so a test can write `Services().desktop(d).folders(f)`.
class Services {
 public:
#define TARVEX_PLATFORM_SERVICE(Type, name)       \
  std::shared_ptr<Type> name() const {            \
    return name##_;                               \
  }                                               \
  Services& name(std::shared_ptr<Type> service) { \
    name##_ = std::move(service);                 \
    return *this;                                 \
  }

  TARVEX_PLATFORM_SERVICE(Desktop, desktop)
  // The simulated desktop as a person drives it; only simulating back-ends have one.
  TARVEX_PLATFORM_SERVICE(DesktopStage, desktop_stage)
  TARVEX_PLATFORM_SERVICE(Displays, displays)
  // Every process's top-level windows, this program's own among them.
  TARVEX_PLATFORM_SERVICE(NativeWindows, native_windows)
  TARVEX_PLATFORM_SERVICE(Raster, raster)
  TARVEX_PLATFORM_SERVICE(Input, input)
  TARVEX_PLATFORM_SERVICE(HotKeys, hotkeys)
  TARVEX_PLATFORM_SERVICE(KeyboardHooks, keyboard_hooks)
  TARVEX_PLATFORM_SERVICE(Clipboard, clipboard)
  // The focused element of other applications, their text and selection.
  TARVEX_PLATFORM_SERVICE(UiAutomation, ui_automation)
  TARVEX_PLATFORM_SERVICE(Processes, processes)
  TARVEX_PLATFORM_SERVICE(Folders, folders)
  TARVEX_PLATFORM_SERVICE(Autostart, autostart)
  TARVEX_PLATFORM_SERVICE(Opener, opener)
  TARVEX_PLATFORM_SERVICE(Dialogs, dialogs)
  // The default playback device's mute (core audio).
  TARVEX_PLATFORM_SERVICE(PlaybackMute, playback_mute)
  // The default microphone, and what the default playback device plays (core audio loopback).
  TARVEX_PLATFORM_SERVICE(AudioInput, audio_input)
  TARVEX_PLATFORM_SERVICE(LoopbackAudio, loopback_audio)
  // Low-level mouse hooks and the message loops of their threads.
  TARVEX_PLATFORM_SERVICE(MouseHooks, mouse_hooks)
  // The program's icons in the notification area.
  TARVEX_PLATFORM_SERVICE(NotifyIcons, notify_icons)
  // Changes to files in watched folders.
  TARVEX_PLATFORM_SERVICE(FileWatching, file_watching)
  // Text out of documents, with the OCR back-ends of the whole process.
  TARVEX_PLATFORM_SERVICE(DocumentExtraction, document_extraction)
  // The operating system's own text recogniser.
  TARVEX_PLATFORM_SERVICE(SystemOcr, system_ocr)
#undef TARVEX_PLATFORM_SERVICE

 private:
  std::shared_ptr<Desktop> desktop_;
  std::shared_ptr<DesktopStage> desktop_stage_;
  std::shared_ptr<Displays> displays_;
  std::shared_ptr<NativeWindows> native_windows_;
  std::shared_ptr<Raster> raster_;
  std::shared_ptr<Input> input_;
  std::shared_ptr<HotKeys> hotkeys_;
  std::shared_ptr<KeyboardHooks> keyboard_hooks_;
  std::shared_ptr<Clipboard> clipboard_;
  std::shared_ptr<UiAutomation> ui_automation_;
  std::shared_ptr<Processes> processes_;
  std::shared_ptr<Folders> folders_;
  std::shared_ptr<Autostart> autostart_;
  std::shared_ptr<Opener> opener_;
  std::shared_ptr<Dialogs> dialogs_;
  std::shared_ptr<PlaybackMute> playback_mute_;
  std::shared_ptr<AudioInput> audio_input_;
  std::shared_ptr<LoopbackAudio> loopback_audio_;
  std::shared_ptr<MouseHooks> mouse_hooks_;
  std::shared_ptr<NotifyIcons> notify_icons_;
  std::shared_ptr<FileWatching> file_watching_;
  std::shared_ptr<DocumentExtraction> document_extraction_;
  std::shared_ptr<SystemOcr> system_ocr_;
};

}  // namespace tarvex::platform
