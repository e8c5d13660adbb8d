// Generated from the program's command table by `tarvex --list-commands`; do not edit.
// The build regenerates it and a test compares it with the table.

export interface Commands {
  auto_grant_microphone_permission: { args: {}; runs: 'task' };
  cancel_document_parse: { args: { attachId: string; }; runs: 'inside' };
  cancel_region_capture: { args: {}; runs: 'task' };
  capture_active_window_for_paste: { args: {}; runs: 'task' };
  capture_focused_window_screenshot: { args: { preferStoredScreenshot?: boolean | null; }; runs: 'task' };
  capture_selected_text: { args: {}; runs: 'task' };
  capture_window_screenshot_by_hwnd: { args: { hwnd: number; }; runs: 'task' };
  check_uia_support: { args: {}; runs: 'task' };
  clear_webview_data: { args: {}; runs: 'task' };
  complete_region_capture: { args: { selection: { x: number; y: number; width: number; height: number }; }; runs: 'task' };
  copy_image_to_clipboard: { args: { imageBase64: string; }; runs: 'task' };
  copy_text_for_paste: { args: { text: string; }; runs: 'task' };
  detect_selected_text_uia: { args: {}; runs: 'task' };
  duck_system_volume: { args: {}; runs: 'inside' };
  force_reset_recording: { args: {}; runs: 'task' };
  get_active_window_title: { args: {}; runs: 'task' };
  get_cached_docs_for_category: { args: { categoryId: string; tokenBudget?: number | null; }; runs: 'task' };
  get_cached_docs_metadata_for_category: { args: { categoryId: string; tokenBudget?: number | null; }; runs: 'task' };
  get_clipboard_content: { args: {}; runs: 'task' };
  get_document_context_uia: { args: {}; runs: 'task' };
  get_document_stats: { args: {}; runs: 'task' };
  get_files_for_source: { args: { sourceId: string; }; runs: 'task' };
  get_focused_window_info: { args: {}; runs: 'task' };
  get_focused_window_info_with_icon: { args: {}; runs: 'task' };
  get_full_document_content: { args: { fileIds: string[]; }; runs: 'task' };
  get_mouse_position: { args: {}; runs: 'task' };
  get_recording_status: { args: {}; runs: 'task' };
  get_region_capture_freeze: { args: {}; runs: 'inside' };
  get_region_capture_scope: { args: {}; runs: 'inside' };
  get_screen_bounds: { args: {}; runs: 'task' };
  get_screen_bounds_css: { args: {}; runs: 'task' };
  get_shortcuts: { args: {}; runs: 'task' };
  get_source: { args: { sourceId: string; }; runs: 'task' };
  handle_tray_menu_event: { args: { eventId: string; }; runs: 'task' };
  hide_context_save_bubble: { args: {}; runs: 'task' };
  list_sources: { args: { categoryId?: string | null; }; runs: 'task' };
  mark_file_ingest_pending: { args: { fileId: string; }; runs: 'task' };
  mark_file_ingested: { args: { fileId: string; }; runs: 'task' };
  mark_recording_complete: { args: {}; runs: 'task' };
  mark_source_files_ingest_pending: { args: { sourceId: string; }; runs: 'task' };
  meeting_active: { args: {}; runs: 'inside' };
  meeting_cancel: { args: {}; runs: 'inside' };
  meeting_delete: { args: {}; runs: 'inside' };
  meeting_get: { args: {}; runs: 'inside' };
  meeting_list: { args: {}; runs: 'inside' };
  meeting_rename: { args: {}; runs: 'inside' };
  meeting_start: { args: {}; runs: 'inside' };
  meeting_stop: { args: {}; runs: 'inside' };
  parakeet_get_status: { args: {}; runs: 'task' };
  parakeet_install_model: { args: { modelId: string; }; runs: 'task' };
  parakeet_remove_all: { args: {}; runs: 'task' };
  parakeet_shutdown_warm: { args: {}; runs: 'task' };
  parakeet_transcribe: { args: { modelId: string; wavBase64: string; }; runs: 'task' };
  parakeet_warmup: { args: { modelId: string; }; runs: 'task' };
  parse_bytes_as_text: { args: {}; runs: 'task' };
  parse_document_text: { args: { fileId: string; allowOcr?: boolean | null; ignoreSizeLimit?: boolean | null; attachId?: string | null; }; runs: 'task' };
  parse_file_path_text: { args: { path: string; allowOcr?: boolean | null; ignoreSizeLimit?: boolean | null; }; runs: 'task' };
  paste_image_then_text_to_active_window: { args: { imageBase64: string; text: string; }; runs: 'task' };
  paste_text_to_active_window: { args: { text: string; }; runs: 'task' };
  prepare_for_update: { args: {}; runs: 'task' };
  preview_folder_formats: { args: { path: string; }; runs: 'task' };
  read_text_file: { args: { path: string; }; runs: 'task' };
  register_source: { args: { request: Record<string, unknown>; }; runs: 'task' };
  reload_all_windows: { args: {}; runs: 'task' };
  remove_source: { args: { sourceId: string; }; runs: 'task' };
  reposition_panel: { args: { position: string; }; runs: 'task' };
  resize_context_bubble_dynamic: { args: { width: number; height: number; }; runs: 'task' };
  resize_main_panel_dynamic: { args: { width: number; height: number; position: string; bottomMargin?: number | null; }; runs: 'task' };
  resize_window_for_settings: { args: {}; runs: 'task' };
  restore_system_volume: { args: {}; runs: 'inside' };
  restore_window_from_settings: { args: {}; runs: 'task' };
  return_focus_to_previous_window: { args: {}; runs: 'task' };
  save_bytes_to_file: { args: { path: string; contents: number[]; }; runs: 'inside' };
  save_main_window_position: { args: {}; runs: 'task' };
  save_window_state: { args: {}; runs: 'task' };
  scan_source_command: { args: { sourceId: string; }; runs: 'task' };
  set_clipboard_content: { args: { content: string; }; runs: 'task' };
  set_document_ocr_locale: { args: { locale: string; }; runs: 'inside' };
  set_document_ocr_quality: { args: { quality: string; }; runs: 'inside' };
  set_region_capture_scope: { args: { scope: "window" | "monitor"; }; runs: 'inside' };
  set_window_position: { args: { x: number; y: number; }; runs: 'task' };
  show_context_save_bubble: { args: { content: string; x: number; y: number; isSelection?: boolean | null; }; runs: 'task' };
  show_region_capture_overlay: { args: { purpose?: "clipboard" | "history" | null; }; runs: 'task' };
  show_unified_window: { args: {}; runs: 'task' };
  show_window_without_activating: { args: {}; runs: 'inside' };
  start_clipboard_monitoring: { args: {}; runs: 'task' };
  start_context_bubble_timer: { args: {}; runs: 'task' };
  start_document_change_monitoring: { args: {}; runs: 'task' };
  start_mouse_tracking: { args: {}; runs: 'task' };
  start_recording_wheel_capture: { args: {}; runs: 'inside' };
  stop_clipboard_monitoring: { args: {}; runs: 'task' };
  stop_context_bubble_timer: { args: {}; runs: 'task' };
  stop_mouse_tracking: { args: {}; runs: 'task' };
  stop_recording_wheel_capture: { args: {}; runs: 'inside' };
  update_action_mode: { args: { isActionMode: boolean; }; runs: 'task' };
  update_shortcuts: { args: { shortcuts: Record<string, string> | string[]; }; runs: 'task' };
  update_source: { args: { source: Record<string, unknown>; }; runs: 'task' };
  update_surface_access: { args: { settings: { mode: "edge-touch" | "floating"; edge: "bottom" | "top" | "left" | "right"; dwellMs: number }; }; runs: 'task' };
  watch_sources: { args: {}; runs: 'task' };
  write_frontend_log: { args: { content: string; }; runs: 'task' };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];

export const commandNames = [
  'auto_grant_microphone_permission',
  'cancel_document_parse',
  'cancel_region_capture',
  'capture_active_window_for_paste',
  'capture_focused_window_screenshot',
  'capture_selected_text',
  'capture_window_screenshot_by_hwnd',
  'check_uia_support',
  'clear_webview_data',
  'complete_region_capture',
  'copy_image_to_clipboard',
  'copy_text_for_paste',
  'detect_selected_text_uia',
  'duck_system_volume',
  'force_reset_recording',
  'get_active_window_title',
  'get_cached_docs_for_category',
  'get_cached_docs_metadata_for_category',
  'get_clipboard_content',
  'get_document_context_uia',
  'get_document_stats',
  'get_files_for_source',
  'get_focused_window_info',
  'get_focused_window_info_with_icon',
  'get_full_document_content',
  'get_mouse_position',
  'get_recording_status',
  'get_region_capture_freeze',
  'get_region_capture_scope',
  'get_screen_bounds',
  'get_screen_bounds_css',
  'get_shortcuts',
  'get_source',
  'handle_tray_menu_event',
  'hide_context_save_bubble',
  'list_sources',
  'mark_file_ingest_pending',
  'mark_file_ingested',
  'mark_recording_complete',
  'mark_source_files_ingest_pending',
  'meeting_active',
  'meeting_cancel',
  'meeting_delete',
  'meeting_get',
  'meeting_list',
  'meeting_rename',
  'meeting_start',
  'meeting_stop',
  'parakeet_get_status',
  'parakeet_install_model',
  'parakeet_remove_all',
  'parakeet_shutdown_warm',
  'parakeet_transcribe',
  'parakeet_warmup',
  'parse_bytes_as_text',
  'parse_document_text',
  'parse_file_path_text',
  'paste_image_then_text_to_active_window',
  'paste_text_to_active_window',
  'prepare_for_update',
  'preview_folder_formats',
  'read_text_file',
  'register_source',
  'reload_all_windows',
  'remove_source',
  'reposition_panel',
  'resize_context_bubble_dynamic',
  'resize_main_panel_dynamic',
  'resize_window_for_settings',
  'restore_system_volume',
  'restore_window_from_settings',
  'return_focus_to_previous_window',
  'save_bytes_to_file',
  'save_main_window_position',
  'save_window_state',
  'scan_source_command',
  'set_clipboard_content',
  'set_document_ocr_locale',
  'set_document_ocr_quality',
  'set_region_capture_scope',
  'set_window_position',
  'show_context_save_bubble',
  'show_region_capture_overlay',
  'show_unified_window',
  'show_window_without_activating',
  'start_clipboard_monitoring',
  'start_context_bubble_timer',
  'start_document_change_monitoring',
  'start_mouse_tracking',
  'start_recording_wheel_capture',
  'stop_clipboard_monitoring',
  'stop_context_bubble_timer',
  'stop_mouse_tracking',
  'stop_recording_wheel_capture',
  'update_action_mode',
  'update_shortcuts',
  'update_source',
  'update_surface_access',
  'watch_sources',
  'write_frontend_log',
] as const satisfies readonly CommandName[];
