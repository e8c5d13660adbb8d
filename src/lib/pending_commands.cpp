// Handlers of the commands whose bodies belong to subsystems not built yet: each takes its
// arguments as the command table says and then answers that the command is not available yet.
// Each subsystem replaces its handlers with the real bodies.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/command_args.hpp"
#include "lib/command_table.hpp"
#include "parakeet_asr/parakeet_asr.hpp"

namespace tarvex::lib::commands {

using cmd::AppShortcutsArg;
using cmd::DocumentSourceArg;
using cmd::RegionCapturePurpose;
using cmd::RegionCaptureScope;
using cmd::RegionSelectionPayload;
using cmd::RegisterSourceRequestArg;
using framework::Request;
using parakeet_asr::ParakeetAsrState;

// Windows, overlay surfaces and region capture.
void cancel_region_capture(Request& request) {
  cmd::not_available(request);
}
void capture_focused_window_screenshot(Request& request) {
  if (!cmd::take<std::optional<bool>>(request, "preferStoredScreenshot")) return;
  if (!cmd::app_state(request)) return;
  cmd::not_available(request);
}
void capture_window_screenshot_by_hwnd(Request& request) {
  if (!cmd::take<std::int64_t>(request, "hwnd")) return;
  cmd::not_available(request);
}
void complete_region_capture(Request& request) {
  if (!cmd::take<RegionSelectionPayload>(request, "selection")) return;
  cmd::not_available(request);
}
void get_active_window_title(Request& request) {
  cmd::not_available(request);
}
void get_focused_window_info_with_icon(Request& request) {
  if (!cmd::app_state(request)) return;
  cmd::not_available(request);
}
void get_focused_window_info(Request& request) {
  cmd::not_available(request);
}
void get_region_capture_freeze(Request& request) {
  cmd::not_available(request);
}
void get_region_capture_scope(Request& request) {
  cmd::not_available(request);
}
void get_screen_bounds_css(Request& request) {
  cmd::not_available(request);
}
void get_screen_bounds(Request& request) {
  cmd::not_available(request);
}
void reposition_panel(Request& request) {
  if (!cmd::take<std::string>(request, "position")) return;
  if (!cmd::app_state(request)) return;
  cmd::not_available(request);
}
void resize_main_panel_dynamic(Request& request) {
  if (!cmd::take<double, double, std::string, std::optional<std::int32_t>>(
          request, "width", "height", "position", "bottomMargin"))
    return;
  cmd::not_available(request);
}
void resize_window_for_settings(Request& request) {
  cmd::not_available(request);
}
void restore_window_from_settings(Request& request) {
  if (!cmd::app_state(request)) return;
  cmd::not_available(request);
}
void return_focus_to_previous_window(Request& request) {
  if (!cmd::app_state(request)) return;
  cmd::not_available(request);
}
void save_main_window_position(Request& request) {
  cmd::not_available(request);
}
void save_window_state(Request& request) {
  cmd::not_available(request);
}
void set_region_capture_scope(Request& request) {
  if (!cmd::take<RegionCaptureScope>(request, "scope")) return;
  cmd::not_available(request);
}
void set_window_position(Request& request) {
  if (!cmd::take<double, double>(request, "x", "y")) return;
  cmd::not_available(request);
}
void show_region_capture_overlay(Request& request) {
  if (!cmd::take<std::optional<RegionCapturePurpose>>(request, "purpose")) return;
  cmd::not_available(request);
}
void show_unified_window(Request& request) {
  cmd::not_available(request);
}
void show_window_without_activating(Request& request) {
  cmd::not_available(request);
}
void start_mouse_tracking(Request& request) {
  if (!cmd::app_state(request)) return;
  cmd::not_available(request);
}
void stop_mouse_tracking(Request& request) {
  if (!cmd::app_state(request)) return;
  cmd::not_available(request);
}
void update_surface_access(Request& request) {
  if (!cmd::take<SurfaceAccessSettings>(request, "settings")) return;
  if (!cmd::app_state(request)) return;
  cmd::not_available(request);
}

// Global shortcuts and settings.
void get_shortcuts(Request& request) {
  cmd::not_available(request);
}
void update_shortcuts(Request& request) {
  if (!cmd::take<AppShortcutsArg>(request, "shortcuts")) return;
  cmd::not_available(request);
}

// Dictation and local speech recognition.
void duck_system_volume(Request& request) {
  cmd::not_available(request);
}
void force_reset_recording(Request& request) {
  cmd::not_available(request);
}
void get_recording_status(Request& request) {
  cmd::not_available(request);
}
void mark_recording_complete(Request& request) {
  cmd::not_available(request);
}
void parakeet_get_status(Request& request) {
  if (!cmd::state<ParakeetAsrState>(request)) return;
  cmd::not_available(request);
}
void parakeet_install_model(Request& request) {
  if (!cmd::take<std::string>(request, "modelId")) return;
  if (!cmd::state<ParakeetAsrState>(request)) return;
  cmd::not_available(request);
}
void parakeet_remove_all(Request& request) {
  if (!cmd::state<ParakeetAsrState>(request)) return;
  cmd::not_available(request);
}
void parakeet_shutdown_warm(Request& request) {
  cmd::not_available(request);
}
void parakeet_transcribe(Request& request) {
  if (!cmd::take<std::string, std::string>(request, "modelId", "wavBase64")) return;
  if (!cmd::state<ParakeetAsrState>(request)) return;
  cmd::not_available(request);
}
void parakeet_warmup(Request& request) {
  if (!cmd::take<std::string>(request, "modelId")) return;
  if (!cmd::state<ParakeetAsrState>(request)) return;
  cmd::not_available(request);
}
void restore_system_volume(Request& request) {
  cmd::not_available(request);
}
void start_recording_wheel_capture(Request& request) {
  cmd::not_available(request);
}
void stop_recording_wheel_capture(Request& request) {
  cmd::not_available(request);
}

// Text capture, clipboard and insertion.
void capture_active_window_for_paste(Request& request) {
  if (!cmd::app_state(request)) return;
  cmd::not_available(request);
}
void capture_selected_text(Request& request) {
  if (!cmd::app_state(request)) return;
  cmd::not_available(request);
}
void check_uia_support(Request& request) {
  cmd::not_available(request);
}
void copy_image_to_clipboard(Request& request) {
  if (!cmd::take<std::string>(request, "imageBase64")) return;
  cmd::not_available(request);
}
void copy_text_for_paste(Request& request) {
  if (!cmd::take<std::string>(request, "text")) return;
  cmd::not_available(request);
}
void detect_selected_text_uia(Request& request) {
  cmd::not_available(request);
}
void get_document_context_uia(Request& request) {
  cmd::not_available(request);
}
void paste_image_then_text_to_active_window(Request& request) {
  if (!cmd::take<std::string, std::string>(request, "imageBase64", "text")) return;
  if (!cmd::app_state(request)) return;
  cmd::not_available(request);
}
void paste_text_to_active_window(Request& request) {
  if (!cmd::take<std::string>(request, "text")) return;
  if (!cmd::app_state(request)) return;
  cmd::not_available(request);
}
void start_document_change_monitoring(Request& request) {
  cmd::not_available(request);
}

// Assistant agent.
void prepare_for_update(Request& request) {
  cmd::not_available(request);
}

// Document sources, index and watching.
void cancel_document_parse(Request& request) {
  if (!cmd::take<std::string>(request, "attachId")) return;
  cmd::not_available(request);
}
void get_cached_docs_for_category(Request& request) {
  if (!cmd::take<std::string, std::optional<std::uint64_t>>(request, "categoryId", "tokenBudget"))
    return;
  cmd::not_available(request);
}
void get_cached_docs_metadata_for_category(Request& request) {
  if (!cmd::take<std::string, std::optional<std::uint64_t>>(request, "categoryId", "tokenBudget"))
    return;
  cmd::not_available(request);
}
void get_document_stats(Request& request) {
  cmd::not_available(request);
}
void get_files_for_source(Request& request) {
  if (!cmd::take<std::string>(request, "sourceId")) return;
  cmd::not_available(request);
}
void get_full_document_content(Request& request) {
  if (!cmd::take<std::vector<std::string>>(request, "fileIds")) return;
  cmd::not_available(request);
}
void get_source(Request& request) {
  if (!cmd::take<std::string>(request, "sourceId")) return;
  cmd::not_available(request);
}
void list_sources(Request& request) {
  if (!cmd::take<std::optional<std::string>>(request, "categoryId")) return;
  cmd::not_available(request);
}
void mark_file_ingest_pending(Request& request) {
  if (!cmd::take<std::string>(request, "fileId")) return;
  cmd::not_available(request);
}
void mark_file_ingested(Request& request) {
  if (!cmd::take<std::string>(request, "fileId")) return;
  cmd::not_available(request);
}
void mark_source_files_ingest_pending(Request& request) {
  if (!cmd::take<std::string>(request, "sourceId")) return;
  cmd::not_available(request);
}
void parse_bytes_as_text(Request& request) {
  cmd::not_available(request);
}
void parse_document_text(Request& request) {
  if (!cmd::take<std::string, std::optional<bool>, std::optional<bool>, std::optional<std::string>>(
          request, "fileId", "allowOcr", "ignoreSizeLimit", "attachId"))
    return;
  cmd::not_available(request);
}
void parse_file_path_text(Request& request) {
  if (!cmd::take<std::string, std::optional<bool>, std::optional<bool>>(request, "path", "allowOcr",
                                                                        "ignoreSizeLimit"))
    return;
  cmd::not_available(request);
}
void preview_folder_formats(Request& request) {
  if (!cmd::take<std::string>(request, "path")) return;
  cmd::not_available(request);
}
void register_source(Request& request) {
  if (!cmd::take<RegisterSourceRequestArg>(request, "request")) return;
  cmd::not_available(request);
}
void remove_source(Request& request) {
  if (!cmd::take<std::string>(request, "sourceId")) return;
  cmd::not_available(request);
}
void scan_source_command(Request& request) {
  if (!cmd::take<std::string>(request, "sourceId")) return;
  cmd::not_available(request);
}
void set_document_ocr_locale(Request& request) {
  if (!cmd::take<std::string>(request, "locale")) return;
  cmd::not_available(request);
}
void set_document_ocr_quality(Request& request) {
  if (!cmd::take<std::string>(request, "quality")) return;
  cmd::not_available(request);
}
void update_source(Request& request) {
  if (!cmd::take<DocumentSourceArg>(request, "source")) return;
  cmd::not_available(request);
}
void watch_sources(Request& request) {
  cmd::not_available(request);
}

// Meetings.
void meeting_active(Request& request) {
  // The recorder registers its state only once it is built; until then it is absent.
  request.responder.reject(framework::args::state_not_managed(request.name));
}
void meeting_cancel(Request& request) {
  // The recorder registers its state only once it is built; until then it is absent.
  request.responder.reject(framework::args::state_not_managed(request.name));
}
void meeting_delete(Request& request) {
  // The recorder registers its state only once it is built; until then it is absent.
  request.responder.reject(framework::args::state_not_managed(request.name));
}
void meeting_get(Request& request) {
  // The recorder registers its state only once it is built; until then it is absent.
  request.responder.reject(framework::args::state_not_managed(request.name));
}
void meeting_list(Request& request) {
  // The recorder registers its state only once it is built; until then it is absent.
  request.responder.reject(framework::args::state_not_managed(request.name));
}
void meeting_rename(Request& request) {
  // The recorder registers its state only once it is built; until then it is absent.
  request.responder.reject(framework::args::state_not_managed(request.name));
}
void meeting_start(Request& request) {
  // The recorder registers its state only once it is built; until then it is absent.
  request.responder.reject(framework::args::state_not_managed(request.name));
}
void meeting_stop(Request& request) {
  // The recorder registers its state only once it is built; until then it is absent.
  request.responder.reject(framework::args::state_not_managed(request.name));
}

}  // namespace tarvex::lib::commands
