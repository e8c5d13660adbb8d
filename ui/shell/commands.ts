// Generated from the program's command table by `tarvex --list-commands`; do not edit.
// `cmake --build build --target update_commands_ts` rewrites it; the tests fail while it
// differs from the table.

export interface Commands {
  auto_grant_microphone_permission: { args: Record<string, never>; answer: null; runs: 'task' };
  cancel_document_parse: { args: { attachId: string; }; answer: boolean; runs: 'inside' };
  cancel_region_capture: { args: Record<string, never>; answer: null; runs: 'task' };
  capture_active_window_for_paste: { args: Record<string, never>; answer: null; runs: 'task' };
  capture_focused_window_screenshot: { args: { preferStoredScreenshot?: boolean | null; }; answer: { png_base64: string; app_name: string; window_title: string; width: number; height: number; hwnd: number | null }; runs: 'task' };
  capture_selected_text: { args: Record<string, never>; answer: string; runs: 'blocking' };
  capture_window_screenshot_by_hwnd: { args: { hwnd: number; }; answer: { png_base64: string; app_name: string; window_title: string; width: number; height: number; hwnd: number | null }; runs: 'task' };
  check_uia_support: { args: Record<string, never>; answer: boolean; runs: 'task' };
  clear_webview_data: { args: Record<string, never>; answer: null; runs: 'task' };
  complete_region_capture: { args: { selection: { x: number; y: number; width: number; height: number }; }; answer: { png_base64: string; width: number; height: number; purpose: "clipboard" | "history"; clipboard_error?: string }; runs: 'blocking' };
  copy_image_to_clipboard: { args: { imageBase64: string; }; answer: null; runs: 'blocking' };
  copy_text_for_paste: { args: { text: string; }; answer: null; runs: 'blocking' };
  detect_selected_text_uia: { args: Record<string, never>; answer: string; runs: 'task' };
  duck_system_volume: { args: Record<string, never>; answer: null; runs: 'inside' };
  force_reset_recording: { args: Record<string, never>; answer: null; runs: 'task' };
  get_active_window_title: { args: Record<string, never>; answer: string; runs: 'task' };
  get_agent_server: { args: Record<string, never>; answer: { baseUrl: string; secret: string }; runs: 'task' };
  get_cached_docs_for_category: { args: { categoryId: string; tokenBudget: number; }; answer: { documents: { file_id: string; filename: string; path: string; total_tokens: number; chunk_count: number; content: string | null; content_type: string | null }[]; total_tokens: number; files_with_content: number; files_metadata_only: number }; runs: 'task' };
  get_cached_docs_metadata_for_category: { args: { categoryId: string; tokenBudget: number; }; answer: { documents: { file_id: string; file_path: string; total_characters: number; estimated_tokens: number; chunk_size: number; chunk_ranges: { index: number; start_char: number; end_char: number; estimated_tokens: number; page_number?: number }[]; chunk_count: number; page_count?: number; file_size: number; modified_time: number; created_at: string }[]; total_tokens: number }; runs: 'task' };
  get_clipboard_content: { args: Record<string, never>; answer: string; runs: 'task' };
  get_document_context_uia: { args: Record<string, never>; answer: string; runs: 'task' };
  get_document_stats: { args: Record<string, never>; answer: { sources_count: number; indexed_files_count: number; parsed_files_count: number; total_tokens: number; cached_documents_count: number }; runs: 'task' };
  get_files_for_source: { args: { sourceId: string; offset?: number | null; limit?: number | null; }; answer: ({ id: string; sourceId: string; path: string; format: "txt" | "md" | "json" | "yaml" | "xml" | "csv" | "pdf" | "docx" | "xlsx" | "image" | "unknown"; mtime: number; size: number; lastParsedAt: string | null; status: "cached" | "stale" | "error" | "pending"; contentHash: string | null })[]; runs: 'task' };
  get_focused_window_info: { args: Record<string, never>; answer: string; runs: 'task' };
  get_focused_window_info_with_icon: { args: Record<string, never>; answer: { window_info: string; app_name: string; window_title: string; icon: string | null; hwnd?: number }; runs: 'task' };
  get_full_document_content: { args: { fileIds: string[]; }; answer: { file_id: string; filename: string; path: string; content: string; total_tokens: number; chunk_count: number; content_hash: string }[]; runs: 'blocking' };
  get_mouse_position: { args: Record<string, never>; answer: [number, number]; runs: 'task' };
  get_recording_status: { args: Record<string, never>; answer: { state: "Idle" | "Recording" | "Processing"; mode: "PressToRecord" | "HoldToRecord" | null; start_time: number | null }; runs: 'task' };
  get_region_capture_freeze: { args: Record<string, never>; answer: { preview_url: string; scope: "window" | "monitor" } | null; runs: 'inside' };
  get_region_capture_scope: { args: Record<string, never>; answer: string; runs: 'inside' };
  get_screen_bounds: { args: Record<string, never>; answer: [number, number]; runs: 'task' };
  get_screen_bounds_css: { args: Record<string, never>; answer: [number, number]; runs: 'task' };
  get_shortcuts: { args: Record<string, never>; answer: { voice_recording: string; action_bubble: string; chat: string; context_capture: string; region_screenshot: string; screenshot_history: string }; runs: 'task' };
  get_source: { args: { sourceId: string; }; answer: { id: string; categoryId: string; path: string; sourceType: "file" | "folder"; recursive: boolean; includeExtensions: string[]; excludedPaths: string[]; needsRescan: boolean; includeImages: boolean; enabled: boolean; refreshIntervalMs: number; createdAt: string; updatedAt: string; maxFileSizeBytes?: number } | null; runs: 'task' };
  handle_tray_menu_event: { args: { eventId: string; }; answer: null; runs: 'task' };
  hide_context_save_bubble: { args: Record<string, never>; answer: null; runs: 'task' };
  list_sources: { args: { categoryId?: string | null; }; answer: ({ id: string; categoryId: string; path: string; sourceType: "file" | "folder"; recursive: boolean; includeExtensions: string[]; excludedPaths: string[]; needsRescan: boolean; includeImages: boolean; enabled: boolean; refreshIntervalMs: number; createdAt: string; updatedAt: string; maxFileSizeBytes?: number })[]; runs: 'task' };
  mark_file_ingest_pending: { args: { fileId: string; }; answer: null; runs: 'task' };
  mark_file_ingested: { args: { fileId: string; }; answer: null; runs: 'task' };
  mark_recording_complete: { args: Record<string, never>; answer: null; runs: 'task' };
  mark_source_files_ingest_pending: { args: { sourceId: string; }; answer: null; runs: 'task' };
  meeting_active: { args: Record<string, never>; answer: { id: string; name: string; startedAt: string; endedAt: string | null; status: "recording" | "stitching" | "ready" | "failed"; chunkCount: number; durationMs: number; finalAudioPath: string | null; dir: string; sampleRate: number; channels: number; hasSystemAudio: boolean; error: string | null; lostMs?: number } | null; runs: 'inside' };
  meeting_cancel: { args: Record<string, never>; answer: null; runs: 'blocking' };
  meeting_delete: { args: { id: string; }; answer: null; runs: 'blocking' };
  meeting_get: { args: { id: string; }; answer: { id: string; name: string; startedAt: string; endedAt: string | null; status: "recording" | "stitching" | "ready" | "failed"; chunkCount: number; durationMs: number; finalAudioPath: string | null; dir: string; sampleRate: number; channels: number; hasSystemAudio: boolean; error: string | null; lostMs?: number }; runs: 'inside' };
  meeting_list: { args: Record<string, never>; answer: ({ id: string; name: string; startedAt: string; endedAt: string | null; status: "recording" | "stitching" | "ready" | "failed"; chunkCount: number; durationMs: number; finalAudioPath: string | null; dir: string; sampleRate: number; channels: number; hasSystemAudio: boolean; error: string | null; lostMs?: number })[]; runs: 'inside' };
  meeting_rename: { args: { id: string; name: string; }; answer: { id: string; name: string; startedAt: string; endedAt: string | null; status: "recording" | "stitching" | "ready" | "failed"; chunkCount: number; durationMs: number; finalAudioPath: string | null; dir: string; sampleRate: number; channels: number; hasSystemAudio: boolean; error: string | null; lostMs?: number }; runs: 'inside' };
  meeting_start: { args: { name?: string | null; }; answer: { id: string; name: string; startedAt: string; endedAt: string | null; status: "recording" | "stitching" | "ready" | "failed"; chunkCount: number; durationMs: number; finalAudioPath: string | null; dir: string; sampleRate: number; channels: number; hasSystemAudio: boolean; error: string | null; lostMs?: number }; runs: 'blocking' };
  meeting_stop: { args: Record<string, never>; answer: { id: string; name: string; startedAt: string; endedAt: string | null; status: "recording" | "stitching" | "ready" | "failed"; chunkCount: number; durationMs: number; finalAudioPath: string | null; dir: string; sampleRate: number; channels: number; hasSystemAudio: boolean; error: string | null; lostMs?: number }; runs: 'blocking' };
  parakeet_get_status: { args: Record<string, never>; answer: { runtimeInstalled: boolean; runtimeBackend: string | null; runtimePath: string | null; backendTryOrder: string[]; modelsDir: string; models: { id: string; name: string; tag: string; description: string; downloadMb: number; ramHint: string; installed: boolean; default: boolean }[]; warm: boolean; warmModelId: string | null }; runs: 'task' };
  parakeet_install_model: { args: { modelId: string; }; answer: { runtimeInstalled: boolean; runtimeBackend: string | null; runtimePath: string | null; backendTryOrder: string[]; modelsDir: string; models: { id: string; name: string; tag: string; description: string; downloadMb: number; ramHint: string; installed: boolean; default: boolean }[]; warm: boolean; warmModelId: string | null }; runs: 'blocking' };
  parakeet_remove_all: { args: Record<string, never>; answer: { runtimeInstalled: boolean; runtimeBackend: string | null; runtimePath: string | null; backendTryOrder: string[]; modelsDir: string; models: { id: string; name: string; tag: string; description: string; downloadMb: number; ramHint: string; installed: boolean; default: boolean }[]; warm: boolean; warmModelId: string | null }; runs: 'blocking' };
  parakeet_shutdown_warm: { args: Record<string, never>; answer: null; runs: 'task' };
  parakeet_transcribe: { args: { modelId: string; wavBase64: string; }; answer: { text: string; modelId: string }; runs: 'blocking' };
  parakeet_warmup: { args: { modelId: string; }; answer: { runtimeInstalled: boolean; runtimeBackend: string | null; runtimePath: string | null; backendTryOrder: string[]; modelsDir: string; models: { id: string; name: string; tag: string; description: string; downloadMb: number; ramHint: string; installed: boolean; default: boolean }[]; warm: boolean; warmModelId: string | null }; runs: 'blocking' };
  parse_bytes_as_text: { args: Record<string, never>; answer: { file_id: string; path: string; source_id: string; content: string; content_hash: string; mtime: number; size: number; category_id: string }; runs: 'blocking' };
  parse_document_text: { args: { fileId: string; allowOcr: boolean; ignoreSizeLimit: boolean; attachId?: string | null; }; answer: { file_id: string; path: string; source_id: string; content: string; content_hash: string; mtime: number; size: number; category_id: string }; runs: 'blocking' };
  parse_file_path_text: { args: { path: string; allowOcr: boolean; ignoreSizeLimit: boolean; }; answer: { file_id: string; path: string; source_id: string; content: string; content_hash: string; mtime: number; size: number; category_id: string }; runs: 'blocking' };
  paste_image_then_text_to_active_window: { args: { imageBase64: string; text: string; }; answer: null; runs: 'blocking' };
  paste_text_to_active_window: { args: { text: string; }; answer: null; runs: 'blocking' };
  prepare_for_update: { args: Record<string, never>; answer: null; runs: 'blocking' };
  preview_folder_formats: { args: { path: string; }; answer: { path: string; isFile: boolean; formats: { ext: string; count: number; bytes: number }[]; oversizedSoft: number; oversizedHard: number; totalFiles: number; totalBytes: number; folders: { path: string; name: string; depth: number; formats: { ext: string; count: number; bytes: number }[]; totalFiles: number; totalBytes: number }[] }; runs: 'blocking' };
  read_text_file: { args: { path: string; }; answer: string; runs: 'task' };
  register_source: { args: { request: Record<string, unknown>; }; answer: { id: string; categoryId: string; path: string; sourceType: "file" | "folder"; recursive: boolean; includeExtensions: string[]; excludedPaths: string[]; needsRescan: boolean; includeImages: boolean; enabled: boolean; refreshIntervalMs: number; createdAt: string; updatedAt: string; maxFileSizeBytes?: number }; runs: 'task' };
  reload_all_windows: { args: Record<string, never>; answer: null; runs: 'task' };
  remove_source: { args: { sourceId: string; }; answer: boolean; runs: 'task' };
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
  scan_source_command: { args: { sourceId: string; limit?: number | null; }; answer: ({ id: string; sourceId: string; path: string; format: "txt" | "md" | "json" | "yaml" | "xml" | "csv" | "pdf" | "docx" | "xlsx" | "image" | "unknown"; mtime: number; size: number; lastParsedAt: string | null; status: "cached" | "stale" | "error" | "pending"; contentHash: string | null })[]; runs: 'blocking' };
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
