// Tests of the command table and dispatcher: the 100 names and run modes, near misses, and the
// argument conversions with their exact texts.
#include "lib/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/test_app.hpp"

namespace tarvex::lib {
namespace {

using tarvex::Json;

// Typed by hand from the command list the pages rely on, not copied from the table.
struct Expected {
  const char* name;
  Runs runs;
};
constexpr Runs I = Runs::Inside;
constexpr Runs T = Runs::Task;
const Expected kExpected[] = {
    {"write_frontend_log", T},
    {"handle_tray_menu_event", T},
    {"clear_webview_data", T},
    {"auto_grant_microphone_permission", T},
    {"read_text_file", T},
    {"reload_all_windows", T},
    {"save_bytes_to_file", I},
    {"update_action_mode", T},
    {"get_mouse_position", T},
    {"hide_context_save_bubble", T},
    {"resize_context_bubble_dynamic", T},
    {"show_context_save_bubble", T},
    {"start_context_bubble_timer", T},
    {"stop_context_bubble_timer", T},
    {"cancel_region_capture", T},
    {"capture_focused_window_screenshot", T},
    {"capture_window_screenshot_by_hwnd", T},
    {"complete_region_capture", T},
    {"get_active_window_title", T},
    {"get_focused_window_info_with_icon", T},
    {"get_focused_window_info", T},
    {"get_region_capture_freeze", I},
    {"get_region_capture_scope", I},
    {"get_screen_bounds_css", T},
    {"get_screen_bounds", T},
    {"reposition_panel", T},
    {"resize_main_panel_dynamic", T},
    {"resize_window_for_settings", T},
    {"restore_window_from_settings", T},
    {"return_focus_to_previous_window", T},
    {"save_main_window_position", T},
    {"save_window_state", T},
    {"set_region_capture_scope", I},
    {"set_window_position", T},
    {"show_region_capture_overlay", T},
    {"show_unified_window", T},
    {"show_window_without_activating", I},
    {"start_mouse_tracking", T},
    {"stop_mouse_tracking", T},
    {"update_surface_access", T},
    {"get_shortcuts", T},
    {"update_shortcuts", T},
    {"duck_system_volume", I},
    {"force_reset_recording", T},
    {"get_recording_status", T},
    {"mark_recording_complete", T},
    {"parakeet_get_status", T},
    {"parakeet_install_model", T},
    {"parakeet_remove_all", T},
    {"parakeet_shutdown_warm", T},
    {"parakeet_transcribe", T},
    {"parakeet_warmup", T},
    {"restore_system_volume", I},
    {"start_recording_wheel_capture", I},
    {"stop_recording_wheel_capture", I},
    {"capture_active_window_for_paste", T},
    {"capture_selected_text", T},
    {"check_uia_support", T},
    {"copy_image_to_clipboard", T},
    {"copy_text_for_paste", T},
    {"detect_selected_text_uia", T},
    {"get_clipboard_content", T},
    {"get_document_context_uia", T},
    {"paste_image_then_text_to_active_window", T},
    {"paste_text_to_active_window", T},
    {"set_clipboard_content", T},
    {"start_clipboard_monitoring", T},
    {"start_document_change_monitoring", T},
    {"stop_clipboard_monitoring", T},
    {"prepare_for_update", T},
    {"cancel_document_parse", I},
    {"get_cached_docs_for_category", T},
    {"get_cached_docs_metadata_for_category", T},
    {"get_document_stats", T},
    {"get_files_for_source", T},
    {"get_full_document_content", T},
    {"get_source", T},
    {"list_sources", T},
    {"mark_file_ingest_pending", T},
    {"mark_file_ingested", T},
    {"mark_source_files_ingest_pending", T},
    {"parse_bytes_as_text", T},
    {"parse_document_text", T},
    {"parse_file_path_text", T},
    {"preview_folder_formats", T},
    {"register_source", T},
    {"remove_source", T},
    {"scan_source_command", T},
    {"set_document_ocr_locale", I},
    {"set_document_ocr_quality", I},
    {"update_source", T},
    {"watch_sources", T},
    {"meeting_active", I},
    {"meeting_cancel", I},
    {"meeting_delete", I},
    {"meeting_get", I},
    {"meeting_list", I},
    {"meeting_rename", I},
    {"meeting_start", I},
    {"meeting_stop", I},
};

TEST(CommandTable, HoldsExactlyTheHundredNamesWithTheirRunModes) {
  ASSERT_EQ(std::size(kExpected), 100u);
  std::set<std::string> expected_names;
  int inside = 0;
  for (const auto& e : kExpected) {
    expected_names.insert(e.name);
    const CommandRow* row = find_command(e.name);
    ASSERT_NE(row, nullptr) << e.name;
    EXPECT_EQ(row->name, e.name);
    EXPECT_EQ(row->runs, e.runs) << e.name;
    inside += e.runs == Runs::Inside;
  }
  EXPECT_EQ(expected_names.size(), 100u);
  EXPECT_EQ(inside, 20);
  for (const auto& row : kCommandTable) {
    EXPECT_TRUE(expected_names.count(std::string(row.name))) << row.name << " is not in the list";
  }
}

TEST(CommandTable, GroupsByLengthAsThePagesExpect) {
  std::map<std::size_t, int> groups;
  for (const auto& row : kCommandTable) ++groups[row.name.size()];
  const std::map<std::size_t, int> expected = {
      {10, 1},  {11, 1}, {12, 3}, {13, 5}, {14, 5}, {15, 2}, {16, 2}, {17, 3}, {18, 10},
      {19, 10}, {20, 4}, {21, 9}, {22, 4}, {23, 6}, {24, 8}, {25, 6}, {26, 3}, {27, 2},
      {28, 3},  {29, 2}, {30, 1}, {31, 2}, {32, 3}, {33, 3}, {37, 1}, {38, 1}};
  EXPECT_EQ(groups, expected);
}

TEST(CommandTable, NearMissesAreNotFound) {
  const std::string misses[] = {
      "Read_text_file", "read_text_file ", "read-text-file", " read_text_file", "read_text_filE",
      "read_text_fil", "get_screen_bound", "get_focused_window_info_with_ico", "meeting_lis",
      "meeting_listx", "", "get", "plugin:log|log", std::string(34, 'a'), std::string(35, 'a'),
      std::string(36, 'a'), std::string(9, 'a'), std::string(39, 'a'),
      std::string("read_text_file\0", 15),
      // A name of one group's length that differs only in its overlapping middle byte.
      "get_cached_docs_metadata_for_categorx", "get_cached_docs_metadatx_for_category"};
  for (const auto& name : misses) EXPECT_EQ(find_command(name), nullptr) << "'" << name << "'";
  // Names that are the start of another are each their own command.
  EXPECT_EQ(find_command("get_screen_bounds")->name, "get_screen_bounds");
  EXPECT_EQ(find_command("get_screen_bounds_css")->name, "get_screen_bounds_css");
  EXPECT_EQ(find_command("get_focused_window_info")->name, "get_focused_window_info");
  EXPECT_EQ(find_command("get_focused_window_info_with_icon")->name,
            "get_focused_window_info_with_icon");
}

class DispatchTest : public TestAppFixture {};

TEST_F(DispatchTest, UnknownNameIsLeftToTheFrameworkAndRejectedAsNotFound) {
  for (const char* name : {"Read_text_file", "read_text_file ", "read-text-file"}) {
    auto out = page().call(name, Json::object());
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, Json(std::string("Command ") + name + " not found"));
  }
  framework::Request request;
  request.name = "no_such_command";
  EXPECT_FALSE(invoke_handler(std::move(request)));
}

TEST_F(DispatchTest, ArgumentConversionsAnswerTheExactTexts) {
  struct Case {
    const char* command;
    Json args;
    bool ok;
    Json answer;
  };
  const auto na = [](const char* c) {
    return Json(std::string("Command ") + c + " is not available yet");
  };
  const Case cases[] = {
      // Missing key.
      {"read_text_file", Json::object(), false,
       "invalid args `path` for command `read_text_file`: command read_text_file missing required "
       "key path"},
      // Null for a required argument is a type mismatch, not a missing key.
      {"update_action_mode",
       {{"isActionMode", nullptr}},
       false,
       "invalid args `isActionMode` for command `update_action_mode`: invalid type: null, expected "
       "a boolean"},
      // Wrong type.
      {"update_action_mode",
       {{"isActionMode", "true"}},
       false,
       "invalid args `isActionMode` for command `update_action_mode`: invalid type: string "
       "\"true\", expected a boolean"},
      // Extra keys are ignored.
      {"update_action_mode", {{"isActionMode", true}, {"other", 1}}, true, nullptr},
      {"get_source", {{"sourceId", "s1"}, {"extra", {1, 2}}}, false, na("get_source")},
      // Null and missing optionals are alike.
      {"list_sources", Json::object(), false, na("list_sources")},
      {"list_sources", {{"categoryId", nullptr}}, false, na("list_sources")},
      {"list_sources",
       {{"categoryId", 5}},
       false,
       "invalid args `categoryId` for command `list_sources`: invalid type: integer `5`, expected "
       "a string"},
      // A fraction for an integer; a negative integer for a signed one is fine.
      {"capture_window_screenshot_by_hwnd",
       {{"hwnd", 1.5}},
       false,
       "invalid args `hwnd` for command `capture_window_screenshot_by_hwnd`: invalid type: "
       "floating point `1.5`, expected i64"},
      {"capture_window_screenshot_by_hwnd",
       {{"hwnd", -42}},
       false,
       na("capture_window_screenshot_by_hwnd")},
      // Negative for unsigned.
      {"resize_context_bubble_dynamic",
       {{"width", -1}, {"height", 200}},
       false,
       "invalid args `width` for command `resize_context_bubble_dynamic`: invalid value: integer "
       "`-1`, expected u32"},
      {"resize_context_bubble_dynamic", {{"width", 420}, {"height", 200}}, true, nullptr},
      {"resize_context_bubble_dynamic",
       {{"width", 420}, {"height", 2.5}},
       false,
       "invalid args `height` for command `resize_context_bubble_dynamic`: invalid type: floating "
       "point `2.5`, expected u32"},
      // 256 in a byte list.
      {"save_bytes_to_file",
       {{"path", "/nowhere/x.bin"}, {"contents", {1, 256}}},
       false,
       "invalid args `contents` for command `save_bytes_to_file`: invalid value: integer `256`, "
       "expected u8 (element 1 of the sequence)"},
      // Whole numbers are numbers.
      {"set_window_position", {{"x", 3}, {"y", -4}}, false, na("set_window_position")},
      {"get_cached_docs_for_category",
       {{"categoryId", "c"}, {"tokenBudget", -1}},
       false,
       "invalid args `tokenBudget` for command `get_cached_docs_for_category`: invalid value: "
       "integer `-1`, expected u64"},
      {"resize_main_panel_dynamic",
       {{"width", 1}, {"height", 2}, {"position", "p"}, {"bottomMargin", 3000000000LL}},
       false,
       "invalid args `bottomMargin` for command `resize_main_panel_dynamic`: invalid value: "
       "integer `3000000000`, expected i32"},
      // The first argument that fails decides; later ones are not looked at.
      {"show_context_save_bubble",
       {{"x", "left"}},
       false,
       "invalid args `content` for command `show_context_save_bubble`: command "
       "show_context_save_bubble missing required key content"},
      {"show_context_save_bubble", {{"content", "c"}, {"x", 1}, {"y", 2}}, true, nullptr},
      {"show_context_save_bubble",
       {{"content", "c"}, {"x", 1}, {"y", 2}, {"isSelection", nullptr}},
       true,
       nullptr},
      // Choices and records.
      {"set_region_capture_scope",
       {{"scope", "screen"}},
       false,
       "invalid args `scope` for command `set_region_capture_scope`: unknown variant `screen`, "
       "expected `window` or `monitor`"},
      {"set_region_capture_scope", {{"scope", "monitor"}}, false, na("set_region_capture_scope")},
      {"show_region_capture_overlay",
       {{"purpose", nullptr}},
       false,
       na("show_region_capture_overlay")},
      {"show_region_capture_overlay",
       {{"purpose", "disk"}},
       false,
       "invalid args `purpose` for command `show_region_capture_overlay`: unknown variant `disk`, "
       "expected `clipboard` or `history`"},
      {"complete_region_capture",
       {{"selection", {{"x", 1}, {"y", 2}, {"width", 3}}}},
       false,
       "invalid args `selection` for command `complete_region_capture`: missing field `height`"},
      {"update_surface_access",
       {{"settings", {{"mode", "edge-touch"}, {"edge", "middle"}, {"dwellMs", 500}}}},
       false,
       "invalid args `settings` for command `update_surface_access`: unknown variant `middle`, "
       "expected one of `bottom`, `top`, `left`, `right`"},
      {"update_shortcuts",
       {{"shortcuts", "Ctrl+Space"}},
       false,
       "invalid args `shortcuts` for command `update_shortcuts`: invalid type: string "
       "\"Ctrl+Space\", expected struct AppShortcuts"},
      {"get_full_document_content",
       {{"fileIds", {"a", 2}}},
       false,
       "invalid args `fileIds` for command `get_full_document_content`: invalid type: integer `2`, "
       "expected a string (element 1 of the sequence)"},
      // An absent state: the meeting recorder's.
      {"meeting_list", Json::object(), false,
       "state not managed for field `state` on command `meeting_list`. You must call `.manage()` "
       "before using this command"},
      {"meeting_rename",
       {{"id", 1}},
       false,
       "state not managed for field `state` on command `meeting_rename`. You must call `.manage()` "
       "before using this command"},
  };
  for (const auto& c : cases) {
    auto out = page().call(c.command, c.args);
    EXPECT_EQ(out.ok, c.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(out.value, c.answer) << c.command << " " << c.args.dump();
  }
}

TEST_F(DispatchTest, BytesPayloadForAKeyedCommandIsRejected) {
  auto out = page().invoke_raw("read_text_file", {1, 2, 3}).get();
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(
      out.value,
      Json("invalid args `path` for command `read_text_file`: command read_text_file expected a "
           "value for key path but the IPC call used a bytes payload"));
  // A command without payload keys takes a raw body as well as any other.
  out = page().invoke_raw("hide_context_save_bubble", {1}).get();
  EXPECT_TRUE(out.ok);
}

TEST_F(DispatchTest, InsideCommandAnswersBeforeReturningTaskCommandAfter) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  bool inside_answered_first = false;
  {
    framework::Request request;
    request.name = "save_bytes_to_file";
    request.body = Json{{"path", 7}};
    request.app = std::make_shared<framework::AppHandle>(handle());
    request.responder = framework::Responder([](bool, Json) {});
    framework::Responder probe = request.responder;
    EXPECT_TRUE(invoke_handler(std::move(request)));
    inside_answered_first = probe.answered();
  }
  EXPECT_TRUE(inside_answered_first);

  // A task command runs on the runtime; holding the runtime's workers shows it has not answered.
  std::atomic<bool> answered{false};
  std::promise<void> done;
  framework::Request request;
  request.name = "hide_context_save_bubble";
  request.app = std::make_shared<framework::AppHandle>(handle());
  request.responder = framework::Responder([&](bool ok, Json) {
    answered = ok;
    done.set_value();
  });
  std::vector<std::future<void>> blockers;
  for (int i = 0; i < 16; ++i) {
    std::promise<void> started;
    blockers.push_back(started.get_future());
    handle().runtime().spawn(
        [gate, started = std::make_shared<std::promise<void>>(std::move(started))] {
          started->set_value();
          gate.wait();
        });
  }
  EXPECT_TRUE(invoke_handler(std::move(request)));
  EXPECT_FALSE(answered.load());
  release.set_value();
  done.get_future().wait();
  EXPECT_TRUE(answered.load());
}

TEST_F(DispatchTest, RemotePagesAreRefused) {
  auto remote = framework::TestPage::attach(
      handle(), "main", framework::Origin{framework::OriginKind::Remote, "https://evil.example"});
  auto out = remote->call("update_action_mode", {{"isActionMode", true}});
  EXPECT_FALSE(out.ok);
  EXPECT_THAT(out.value.get<std::string>(),
              ::testing::StartsWith("Command update_action_mode refused"));
  EXPECT_FALSE(state().action_mode.load());

  // The dispatcher refuses on its own too, whoever hands it the request.
  framework::Request request;
  request.name = "update_action_mode";
  request.body = Json{{"isActionMode", true}};
  request.origin.kind = framework::OriginKind::Remote;
  request.app = std::make_shared<framework::AppHandle>(handle());
  std::promise<Json> answer;
  request.responder = framework::Responder([&](bool, Json v) { answer.set_value(v); });
  EXPECT_TRUE(invoke_handler(std::move(request)));
  EXPECT_EQ(answer.get_future().get(), Json(remote_origin_refusal("update_action_mode")));
  EXPECT_FALSE(state().action_mode.load());
}

}  // namespace
}  // namespace tarvex::lib
