// Generated from the program's command table by `tarvex --list-commands`; do not edit.
// `cmake --build build --target update_commands_ts` rewrites it; the tests fail while it
// differs from the table.

export interface Commands {
  auto_grant_microphone_permission: { args: Record<string, never>; answer: null; runs: 'task' };
  cancel_document_parse: { args: { attachId: string; }; answer: unknown; runs: 'inside' };
  cancel_region_capture: { args: Record<string, never>; answer: null; runs: 'task' };
  capture_active_window_for_paste: { args: Record<string, never>; answer: null; runs: 'task' };
  capture_focused_window_screenshot: { args: { preferStoredScreenshot?: boolean | null; }; answer: unknown; runs: 'task' };
  capture_selected_text: { args: Record<string, never>; answer: unknown; runs: 'task' };
  capture_window_screenshot_by_hwnd: { args: { hwnd: number; }; answer: unknown; runs: 'task' };
  check_uia_support: { args: Record<string, never>; answer: unknown; runs: 'task' };
  clear_webview_data: { args: Record<string, never>; answer: null; runs: 'task' };
  complete_region_capture: { args: { selection: { x: number; y: number; width: number; height: number }; }; answer: unknown; runs: 'task' };
  copy_image_to_clipboard: { args: { imageBase64: string; }; answer: null; runs: 'task' };
  copy_text_for_paste: { args: { text: string; }; answer: null; runs: 'task' };
  detect_selected_text_uia: { args: Record<string, never>; answer: unknown; runs: 'task' };
  duck_system_volume: { args: Record<string, never>; answer: null; runs: 'inside' };
  force_reset_recording: { args: Record<string, never>; answer: null; runs: 'task' };
  get_active_window_title: { args: Record<string, never>; answer: unknown; runs: 'task' };
  get_agent_server: { args: Record<string, never>; answer: unknown; runs: 'task' };
  get_cached_docs_for_category: { args: { categoryId: string; tokenBudget: number; }; answer: unknown; runs: 'task' };
  get_cached_docs_metadata_for_category: { args: { categoryId: string; tokenBudget: number; }; answer: unknown; runs: 'task' };
  get_clipboard_content: { args: Record<string, never>; answer: unknown; runs: 'task' };
  get_document_context_uia: { args: Record<string, never>; answer: unknown; runs: 'task' };
  get_document_stats: { args: Record<string, never>; answer: unknown; runs: 'task' };
  get_files_for_source: { args: { sourceId: string; }; answer: unknown; runs: 'task' };
  get_focused_window_info: { args: Record<string, never>; answer: unknown; runs: 'task' };
  get_focused_window_info_with_icon: { args: Record<string, never>; answer: unknown; runs: 'task' };
  get_full_document_content: { args: { fileIds: string[]; }; answer: unknown; runs: 'task' };
  get_mouse_position: { args: Record<string, never>; answer: unknown; runs: 'task' };
  get_recording_status: { args: Record<string, never>; answer: unknown; runs: 'task' };
  get_region_capture_freeze: { args: Record<string, never>; answer: unknown; runs: 'inside' };
  get_region_capture_scope: { args: Record<string, never>; answer: string; runs: 'inside' };
  get_screen_bounds: { args: Record<string, never>; answer: unknown; runs: 'task' };
  get_screen_bounds_css: { args: Record<string, never>; answer: unknown; runs: 'task' };
  get_shortcuts: { args: Record<string, never>; answer: unknown; runs: 'task' };
  get_source: { args: { sourceId: string; }; answer: unknown; runs: 'task' };
  handle_tray_menu_event: { args: { eventId: string; }; answer: null; runs: 'task' };
  hide_context_save_bubble: { args: Record<string, never>; answer: null; runs: 'task' };
  list_sources: { args: { categoryId?: string | null; }; answer: unknown; runs: 'task' };
  mark_file_ingest_pending: { args: { fileId: string; }; answer: null; runs: 'task' };
  mark_file_ingested: { args: { fileId: string; }; answer: null; runs: 'task' };
  mark_recording_complete: { args: Record<string, never>; answer: null; runs: 'task' };
  mark_source_files_ingest_pending: { args: { sourceId: string; }; answer: null; runs: 'task' };
  meeting_active: { args: Record<string, never>; answer: unknown; runs: 'inside' };
  meeting_cancel: { args: Record<string, never>; answer: null; runs: 'task' };
  meeting_delete: { args: { id: string; }; answer: null; runs: 'task' };
  meeting_get: { args: { id: string; }; answer: unknown; runs: 'inside' };
  meeting_list: { args: Record<string, never>; answer: unknown; runs: 'inside' };
  meeting_rename: { args: { id: string; name: string; }; answer: unknown; runs: 'inside' };
  meeting_start: { args: { name?: string | null; }; answer: unknown; runs: 'task' };
  meeting_stop: { args: Record<string, never>; answer: unknown; runs: 'task' };
  parakeet_get_status: { args: Record<string, never>; answer: unknown; runs: 'task' };
  parakeet_install_model: { args: { modelId: string; }; answer: unknown; runs: 'task' };
  parakeet_remove_all: { args: Record<string, never>; answer: unknown; runs: 'task' };
  parakeet_shutdown_warm: { args: Record<string, never>; answer: null; runs: 'task' };
  parakeet_transcribe: { args: { modelId: string; wavBase64: string; }; answer: unknown; runs: 'task' };
  parakeet_warmup: { args: { modelId: string; }; answer: unknown; runs: 'task' };
  parse_bytes_as_text: { args: Record<string, never>; answer: unknown; runs: 'task' };
  parse_document_text: { args: { fileId: string; allowOcr?: boolean | null; ignoreSizeLimit?: boolean | null; attachId?: string | null; }; answer: unknown; runs: 'task' };
  parse_file_path_text: { args: { path: string; allowOcr?: boolean | null; ignoreSizeLimit?: boolean | null; }; answer: unknown; runs: 'task' };
  paste_image_then_text_to_active_window: { args: { imageBase64: string; text: string; }; answer: null; runs: 'task' };
  paste_text_to_active_window: { args: { text: string; }; answer: null; runs: 'task' };
  prepare_for_update: { args: Record<string, never>; answer: null; runs: 'task' };
  preview_folder_formats: { args: { path: string; }; answer: unknown; runs: 'task' };
  read_text_file: { args: { path: string; }; answer: unknown; runs: 'task' };
  register_source: { args: { request: Record<string, unknown>; }; answer: unknown; runs: 'task' };
  reload_all_windows: { args: Record<string, never>; answer: null; runs: 'task' };
  remove_source: { args: { sourceId: string; }; answer: unknown; runs: 'task' };
  reposition_panel: { args: { position: string; }; answer: null; runs: 'task' };
  resize_context_bubble_dynamic: { args: { width: number; height: number; }; answer: null; runs: 'task' };
  resize_main_panel_dynamic: { args: { width: number; height: number; position: string; bottomMargin?: number | null; }; answer: null; runs: 'task' };
  resize_window_for_settings: { args: Record<string, never>; answer: null; runs: 'task' };
  restore_system_volume: { args: Record<string, never>; answer: null; runs: 'inside' };
  restore_window_from_settings: { args: Record<string, never>; answer: null; runs: 'task' };
  return_focus_to_previous_window: { args: Record<string, never>; answer: null; runs: 'task' };
  save_bytes_to_file: { args: { path: string; contents: number[]; }; answer: null; runs: 'inside' };
  save_main_window_position: { args: Record<string, never>; answer: null; runs: 'task' };
  save_window_state: { args: Record<string, never>; answer: null; runs: 'task' };
  scan_source_command: { args: { sourceId: string; }; answer: unknown; runs: 'task' };
  set_clipboard_content: { args: { content: string; }; answer: null; runs: 'task' };
  set_document_ocr_locale: { args: { locale: string; }; answer: null; runs: 'inside' };
  set_document_ocr_quality: { args: { quality: string; }; answer: null; runs: 'inside' };
  set_region_capture_scope: { args: { scope: "window" | "monitor"; }; answer: null; runs: 'inside' };
  set_window_position: { args: { x: number; y: number; }; answer: null; runs: 'task' };
  show_context_save_bubble: { args: { content: string; x: number; y: number; isSelection?: boolean | null; }; answer: null; runs: 'task' };
  show_region_capture_overlay: { args: { purpose?: "clipboard" | "history" | null; }; answer: null; runs: 'task' };
  show_unified_window: { args: Record<string, never>; answer: null; runs: 'task' };
  show_window_without_activating: { args: Record<string, never>; answer: null; runs: 'inside' };
  start_clipboard_monitoring: { args: Record<string, never>; answer: null; runs: 'task' };
  start_context_bubble_timer: { args: Record<string, never>; answer: null; runs: 'task' };
  start_document_change_monitoring: { args: Record<string, never>; answer: null; runs: 'task' };
  start_mouse_tracking: { args: Record<string, never>; answer: null; runs: 'task' };
  start_recording_wheel_capture: { args: Record<string, never>; answer: null; runs: 'inside' };
  stop_clipboard_monitoring: { args: Record<string, never>; answer: null; runs: 'task' };
  stop_context_bubble_timer: { args: Record<string, never>; answer: null; runs: 'task' };
  stop_mouse_tracking: { args: Record<string, never>; answer: null; runs: 'task' };
  stop_recording_wheel_capture: { args: Record<string, never>; answer: null; runs: 'inside' };
  update_action_mode: { args: { isActionMode: boolean; }; answer: null; runs: 'task' };
  update_shortcuts: { args: { shortcuts: Record<string, string> | string[]; }; answer: null; runs: 'task' };
  update_source: { args: { source: Record<string, unknown>; }; answer: null; runs: 'task' };
  update_surface_access: { args: { settings: { mode: "edge-touch" | "floating"; edge: "bottom" | "top" | "left" | "right"; dwellMs: number }; }; answer: null; runs: 'task' };
  watch_sources: { args: Record<string, never>; answer: null; runs: 'task' };
  write_frontend_log: { args: { content: string; }; answer: null; runs: 'task' };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandAnswer<K extends CommandName> = Commands[K]['answer'];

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
  'get_agent_server',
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
