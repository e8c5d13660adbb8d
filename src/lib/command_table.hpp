// The one table of the 100 own commands: name, how it runs, and its handler. The handlers take
// their arguments out of the request and answer it exactly once; each is named after its command.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "framework/ipc.hpp"

namespace tarvex::lib {

// Inside: in the dispatch call, on the event-loop thread. Task: on the shared async runtime.
enum class Runs : std::uint8_t { Inside, Task };

using CommandHandler = void (*)(framework::Request& request);

struct CommandRow {
  std::string_view name;
  Runs runs;
  CommandHandler handler;
};

namespace commands {
void write_frontend_log(framework::Request& request);
void handle_tray_menu_event(framework::Request& request);
void clear_webview_data(framework::Request& request);
void auto_grant_microphone_permission(framework::Request& request);
void read_text_file(framework::Request& request);
void reload_all_windows(framework::Request& request);
void save_bytes_to_file(framework::Request& request);
void update_action_mode(framework::Request& request);
void get_mouse_position(framework::Request& request);
void hide_context_save_bubble(framework::Request& request);
void resize_context_bubble_dynamic(framework::Request& request);
void show_context_save_bubble(framework::Request& request);
void start_context_bubble_timer(framework::Request& request);
void stop_context_bubble_timer(framework::Request& request);
void cancel_region_capture(framework::Request& request);
void capture_focused_window_screenshot(framework::Request& request);
void capture_window_screenshot_by_hwnd(framework::Request& request);
void complete_region_capture(framework::Request& request);
void get_active_window_title(framework::Request& request);
void get_focused_window_info_with_icon(framework::Request& request);
void get_focused_window_info(framework::Request& request);
void get_region_capture_freeze(framework::Request& request);
void get_region_capture_scope(framework::Request& request);
void get_screen_bounds_css(framework::Request& request);
void get_screen_bounds(framework::Request& request);
void reposition_panel(framework::Request& request);
void resize_main_panel_dynamic(framework::Request& request);
void resize_window_for_settings(framework::Request& request);
void restore_window_from_settings(framework::Request& request);
void return_focus_to_previous_window(framework::Request& request);
void save_main_window_position(framework::Request& request);
void save_window_state(framework::Request& request);
void set_region_capture_scope(framework::Request& request);
void set_window_position(framework::Request& request);
void show_region_capture_overlay(framework::Request& request);
void show_unified_window(framework::Request& request);
void show_window_without_activating(framework::Request& request);
void start_mouse_tracking(framework::Request& request);
void stop_mouse_tracking(framework::Request& request);
void update_surface_access(framework::Request& request);
void get_shortcuts(framework::Request& request);
void update_shortcuts(framework::Request& request);
void duck_system_volume(framework::Request& request);
void force_reset_recording(framework::Request& request);
void get_recording_status(framework::Request& request);
void mark_recording_complete(framework::Request& request);
void parakeet_get_status(framework::Request& request);
void parakeet_install_model(framework::Request& request);
void parakeet_remove_all(framework::Request& request);
void parakeet_shutdown_warm(framework::Request& request);
void parakeet_transcribe(framework::Request& request);
void parakeet_warmup(framework::Request& request);
void restore_system_volume(framework::Request& request);
void start_recording_wheel_capture(framework::Request& request);
void stop_recording_wheel_capture(framework::Request& request);
void capture_active_window_for_paste(framework::Request& request);
void capture_selected_text(framework::Request& request);
void check_uia_support(framework::Request& request);
void copy_image_to_clipboard(framework::Request& request);
void copy_text_for_paste(framework::Request& request);
void detect_selected_text_uia(framework::Request& request);
void get_clipboard_content(framework::Request& request);
void get_document_context_uia(framework::Request& request);
void paste_image_then_text_to_active_window(framework::Request& request);
void paste_text_to_active_window(framework::Request& request);
void set_clipboard_content(framework::Request& request);
void start_clipboard_monitoring(framework::Request& request);
void start_document_change_monitoring(framework::Request& request);
void stop_clipboard_monitoring(framework::Request& request);
void prepare_for_update(framework::Request& request);
void cancel_document_parse(framework::Request& request);
void get_cached_docs_for_category(framework::Request& request);
void get_cached_docs_metadata_for_category(framework::Request& request);
void get_document_stats(framework::Request& request);
void get_files_for_source(framework::Request& request);
void get_full_document_content(framework::Request& request);
void get_source(framework::Request& request);
void list_sources(framework::Request& request);
void mark_file_ingest_pending(framework::Request& request);
void mark_file_ingested(framework::Request& request);
void mark_source_files_ingest_pending(framework::Request& request);
void parse_bytes_as_text(framework::Request& request);
void parse_document_text(framework::Request& request);
void parse_file_path_text(framework::Request& request);
void preview_folder_formats(framework::Request& request);
void register_source(framework::Request& request);
void remove_source(framework::Request& request);
void scan_source_command(framework::Request& request);
void set_document_ocr_locale(framework::Request& request);
void set_document_ocr_quality(framework::Request& request);
void update_source(framework::Request& request);
void watch_sources(framework::Request& request);
void meeting_active(framework::Request& request);
void meeting_cancel(framework::Request& request);
void meeting_delete(framework::Request& request);
void meeting_get(framework::Request& request);
void meeting_list(framework::Request& request);
void meeting_rename(framework::Request& request);
void meeting_start(framework::Request& request);
void meeting_stop(framework::Request& request);
}  // namespace commands

// clang-format off: one aligned row per command
inline constexpr std::array<CommandRow, 100> kCommandTable = {{
    {"write_frontend_log", Runs::Task, &commands::write_frontend_log},
    {"handle_tray_menu_event", Runs::Task, &commands::handle_tray_menu_event},
    {"clear_webview_data", Runs::Task, &commands::clear_webview_data},
    {"auto_grant_microphone_permission", Runs::Task, &commands::auto_grant_microphone_permission},
    {"read_text_file", Runs::Task, &commands::read_text_file},
    {"reload_all_windows", Runs::Task, &commands::reload_all_windows},
    {"save_bytes_to_file", Runs::Inside, &commands::save_bytes_to_file},
    {"update_action_mode", Runs::Task, &commands::update_action_mode},
    {"get_mouse_position", Runs::Task, &commands::get_mouse_position},
    {"hide_context_save_bubble", Runs::Task, &commands::hide_context_save_bubble},
    {"resize_context_bubble_dynamic", Runs::Task, &commands::resize_context_bubble_dynamic},
    {"show_context_save_bubble", Runs::Task, &commands::show_context_save_bubble},
    {"start_context_bubble_timer", Runs::Task, &commands::start_context_bubble_timer},
    {"stop_context_bubble_timer", Runs::Task, &commands::stop_context_bubble_timer},
    {"cancel_region_capture", Runs::Task, &commands::cancel_region_capture},
    {"capture_focused_window_screenshot", Runs::Task, &commands::capture_focused_window_screenshot},
    {"capture_window_screenshot_by_hwnd", Runs::Task, &commands::capture_window_screenshot_by_hwnd},
    {"complete_region_capture", Runs::Task, &commands::complete_region_capture},
    {"get_active_window_title", Runs::Task, &commands::get_active_window_title},
    {"get_focused_window_info_with_icon", Runs::Task, &commands::get_focused_window_info_with_icon},
    {"get_focused_window_info", Runs::Task, &commands::get_focused_window_info},
    {"get_region_capture_freeze", Runs::Inside, &commands::get_region_capture_freeze},
    {"get_region_capture_scope", Runs::Inside, &commands::get_region_capture_scope},
    {"get_screen_bounds_css", Runs::Task, &commands::get_screen_bounds_css},
    {"get_screen_bounds", Runs::Task, &commands::get_screen_bounds},
    {"reposition_panel", Runs::Task, &commands::reposition_panel},
    {"resize_main_panel_dynamic", Runs::Task, &commands::resize_main_panel_dynamic},
    {"resize_window_for_settings", Runs::Task, &commands::resize_window_for_settings},
    {"restore_window_from_settings", Runs::Task, &commands::restore_window_from_settings},
    {"return_focus_to_previous_window", Runs::Task, &commands::return_focus_to_previous_window},
    {"save_main_window_position", Runs::Task, &commands::save_main_window_position},
    {"save_window_state", Runs::Task, &commands::save_window_state},
    {"set_region_capture_scope", Runs::Inside, &commands::set_region_capture_scope},
    {"set_window_position", Runs::Task, &commands::set_window_position},
    {"show_region_capture_overlay", Runs::Task, &commands::show_region_capture_overlay},
    {"show_unified_window", Runs::Task, &commands::show_unified_window},
    {"show_window_without_activating", Runs::Inside, &commands::show_window_without_activating},
    {"start_mouse_tracking", Runs::Task, &commands::start_mouse_tracking},
    {"stop_mouse_tracking", Runs::Task, &commands::stop_mouse_tracking},
    {"update_surface_access", Runs::Task, &commands::update_surface_access},
    {"get_shortcuts", Runs::Task, &commands::get_shortcuts},
    {"update_shortcuts", Runs::Task, &commands::update_shortcuts},
    {"duck_system_volume", Runs::Inside, &commands::duck_system_volume},
    {"force_reset_recording", Runs::Task, &commands::force_reset_recording},
    {"get_recording_status", Runs::Task, &commands::get_recording_status},
    {"mark_recording_complete", Runs::Task, &commands::mark_recording_complete},
    {"parakeet_get_status", Runs::Task, &commands::parakeet_get_status},
    {"parakeet_install_model", Runs::Task, &commands::parakeet_install_model},
    {"parakeet_remove_all", Runs::Task, &commands::parakeet_remove_all},
    {"parakeet_shutdown_warm", Runs::Task, &commands::parakeet_shutdown_warm},
    {"parakeet_transcribe", Runs::Task, &commands::parakeet_transcribe},
    {"parakeet_warmup", Runs::Task, &commands::parakeet_warmup},
    {"restore_system_volume", Runs::Inside, &commands::restore_system_volume},
    {"start_recording_wheel_capture", Runs::Inside, &commands::start_recording_wheel_capture},
    {"stop_recording_wheel_capture", Runs::Inside, &commands::stop_recording_wheel_capture},
    {"capture_active_window_for_paste", Runs::Task, &commands::capture_active_window_for_paste},
    {"capture_selected_text", Runs::Task, &commands::capture_selected_text},
    {"check_uia_support", Runs::Task, &commands::check_uia_support},
    {"copy_image_to_clipboard", Runs::Task, &commands::copy_image_to_clipboard},
    {"copy_text_for_paste", Runs::Task, &commands::copy_text_for_paste},
    {"detect_selected_text_uia", Runs::Task, &commands::detect_selected_text_uia},
    {"get_clipboard_content", Runs::Task, &commands::get_clipboard_content},
    {"get_document_context_uia", Runs::Task, &commands::get_document_context_uia},
    {"paste_image_then_text_to_active_window", Runs::Task,
     &commands::paste_image_then_text_to_active_window},
    {"paste_text_to_active_window", Runs::Task, &commands::paste_text_to_active_window},
    {"set_clipboard_content", Runs::Task, &commands::set_clipboard_content},
    {"start_clipboard_monitoring", Runs::Task, &commands::start_clipboard_monitoring},
    {"start_document_change_monitoring", Runs::Task, &commands::start_document_change_monitoring},
    {"stop_clipboard_monitoring", Runs::Task, &commands::stop_clipboard_monitoring},
    {"prepare_for_update", Runs::Task, &commands::prepare_for_update},
    {"cancel_document_parse", Runs::Inside, &commands::cancel_document_parse},
    {"get_cached_docs_for_category", Runs::Task, &commands::get_cached_docs_for_category},
    {"get_cached_docs_metadata_for_category", Runs::Task,
     &commands::get_cached_docs_metadata_for_category},
    {"get_document_stats", Runs::Task, &commands::get_document_stats},
    {"get_files_for_source", Runs::Task, &commands::get_files_for_source},
    {"get_full_document_content", Runs::Task, &commands::get_full_document_content},
    {"get_source", Runs::Task, &commands::get_source},
    {"list_sources", Runs::Task, &commands::list_sources},
    {"mark_file_ingest_pending", Runs::Task, &commands::mark_file_ingest_pending},
    {"mark_file_ingested", Runs::Task, &commands::mark_file_ingested},
    {"mark_source_files_ingest_pending", Runs::Task, &commands::mark_source_files_ingest_pending},
    {"parse_bytes_as_text", Runs::Task, &commands::parse_bytes_as_text},
    {"parse_document_text", Runs::Task, &commands::parse_document_text},
    {"parse_file_path_text", Runs::Task, &commands::parse_file_path_text},
    {"preview_folder_formats", Runs::Task, &commands::preview_folder_formats},
    {"register_source", Runs::Task, &commands::register_source},
    {"remove_source", Runs::Task, &commands::remove_source},
    {"scan_source_command", Runs::Task, &commands::scan_source_command},
    {"set_document_ocr_locale", Runs::Inside, &commands::set_document_ocr_locale},
    {"set_document_ocr_quality", Runs::Inside, &commands::set_document_ocr_quality},
    {"update_source", Runs::Task, &commands::update_source},
    {"watch_sources", Runs::Task, &commands::watch_sources},
    {"meeting_active", Runs::Inside, &commands::meeting_active},
    {"meeting_cancel", Runs::Inside, &commands::meeting_cancel},
    {"meeting_delete", Runs::Inside, &commands::meeting_delete},
    {"meeting_get", Runs::Inside, &commands::meeting_get},
    {"meeting_list", Runs::Inside, &commands::meeting_list},
    {"meeting_rename", Runs::Inside, &commands::meeting_rename},
    {"meeting_start", Runs::Inside, &commands::meeting_start},
    {"meeting_stop", Runs::Inside, &commands::meeting_stop},
}};
// clang-format on

}  // namespace tarvex::lib
