// Tests of the command table and dispatcher: the names and run modes, the pages' generated list,
// near misses, and the argument conversions with their exact texts.
#include "lib/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "framework/testing/main_loop_hold.hpp"
#include "lib/test_app.hpp"

namespace tarvex::lib {
namespace {

using tarvex::Json;

using framework::Runs;

// Checks the command table itself, then sends requests through a test page or straight to
// `invoke_handler` and compares the answers, error texts included. Page calls take the same way in
// as a real page; hand-built requests, with a responder that records into a flag or a promise,
// show what the dispatcher does by itself. The later tests occupy the runtime, shut it down or
// hold the main loop, so that the order of answers follows from what is blocked and not from
// timing alone.
TEST(CommandTable, IsSortedWithEachNameOnce) {
  const auto table = command_table();
  // Strictly less covers both claims at once: two equal neighbours fail just as two in the wrong
  // order do. Starting at 1 keeps `i - 1` in range and lets an empty table pass.
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_LT(table[i - 1].name, table[i].name);
  }
}

// The pages' typed list is generated from the table; a stale checked-in copy fails here.
TEST(CommandTable, PagesListMatchesTheTable) {
  // Opened as binary so that line endings are compared as they are stored; in text mode Windows
  // would turn a carriage return and line feed into a line feed and hide the difference.
  std::ifstream in(TARVEX_SOURCE_DIR "/ui/shell/commands.ts", std::ios::binary);
  // Stops the test here, so a missing file is reported as missing and not as a stale copy.
  ASSERT_TRUE(in) << "ui/shell/commands.ts is missing";
  std::stringstream checked_in;
  checked_in << in.rdbuf();
  EXPECT_EQ(checked_in.str(), commands_typescript())
      << "ui/shell/commands.ts is stale: run `cmake --build build --target update_commands_ts`";
}

// Each sample stands for one shape of the type mapping: a byte list as `number[]`, no arguments as
// an empty record, choices as a union of literals, a map or list, a fixed pair, a record or null,
// and records nested in lists. All three run modes occur among them.
TEST(CommandTable, PagesListGivesEachArgumentItsKeyTypeAndOptionalityAndTheAnswerItsType) {
  const std::string ts = commands_typescript();
  for (const char* line : {
           "  save_bytes_to_file: { args: { path: string; contents: number[]; }; answer: null; "
           "runs: 'inside' };",
           "  get_document_stats: { args: Record<string, never>; answer: { sources_count: number; "
           "indexed_files_count: number; parsed_files_count: number; total_tokens: number; "
           "cached_documents_count: number }; runs: 'task' };",
           "  set_region_capture_scope: { args: { scope: \"window\" | \"monitor\"; }; answer: "
           "null; runs: 'inside' };",
           "  update_shortcuts: { args: { shortcuts: Record<string, string> | string[]; }; "
           "answer: null; runs: 'task' };",
           "  get_screen_bounds: { args: Record<string, never>; answer: [number, number]; runs: "
           "'task' };",
           "  get_region_capture_freeze: { args: Record<string, never>; answer: { preview_url: "
           "string; scope: \"window\" | \"monitor\" } | null; runs: 'inside' };",
           "  preview_folder_formats: { args: { path: string; }; answer: { path: string; isFile: "
           "boolean; formats: { ext: string; count: number; bytes: number }[]; oversizedSoft: "
           "number; oversizedHard: number; totalFiles: number; totalBytes: number; folders: { "
           "path: string; name: string; depth: number; formats: { ext: string; count: number; "
           "bytes: number }[]; totalFiles: number; totalBytes: number }[] }; runs: 'blocking' };",
       }) {
    // The added newline makes the sample reach the end of its line, so anything generated after it
    // fails. Where in the text the line stands is not checked.
    EXPECT_NE(ts.find(std::string(line) + "\n"), std::string::npos) << line;
  }
}

TEST(CommandTable, NearMissesAreNotFound) {
  // The length 15 given with the zero byte matters: `read_text_file` has 14 characters, and
  // without a length the string would end at the zero byte and be the real name. The runs of one
  // letter must miss whatever their length.
  const std::string misses[] = {
      "Read_text_file", "read_text_file ", "read-text-file", " read_text_file", "read_text_filE",
      "read_text_fil", "get_screen_bound", "get_focused_window_info_with_ico", "meeting_lis",
      "meeting_listx", "", "get", "plugin:log|log", std::string(34, 'a'), std::string(35, 'a'),
      std::string(36, 'a'), std::string(9, 'a'), std::string(39, 'a'),
      std::string("read_text_file\0", 15),
      // Names that differ from a command in one middle or last byte.
      "get_cached_docs_metadata_for_categorx", "get_cached_docs_metadatx_for_category"};
  for (const auto& name : misses) EXPECT_EQ(find_command(name), nullptr) << "'" << name << "'";
  // Names that are the start of another are each their own command.
  EXPECT_EQ(find_command("get_screen_bounds")->name, "get_screen_bounds");
  EXPECT_EQ(find_command("get_screen_bounds_css")->name, "get_screen_bounds_css");
  EXPECT_EQ(find_command("get_focused_window_info")->name, "get_focused_window_info");
  EXPECT_EQ(find_command("get_focused_window_info_with_icon")->name,
            "get_focused_window_info_with_icon");
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class DispatchTest : public TestAppFixture {};

TEST_F(DispatchTest, UnknownNameIsLeftToTheFrameworkAndRejectedAsNotFound) {
  for (const char* name : {"Read_text_file", "read_text_file ", "read-text-file"}) {
    auto out = page().call(name, Json::object());
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, Json(std::string("Command ") + name + " not found"));
  }
  // Handed over directly, the unknown name returns false before the origin or the responder is
  // looked at, so a request with nothing but a name is enough.
  framework::Request request;
  request.name = "no_such_command";
  EXPECT_FALSE(invoke_handler(std::move(request)));
}

// Each row is one call with the expected outcome. A row that expects the missing store or another
// error from the handler itself shows that its arguments were accepted, since conversion errors
// have texts of their own.
TEST_F(DispatchTest, ArgumentConversionsAnswerTheExactTexts) {
  struct Case {
    const char* command;
    Json args;
    bool ok;
    // The returned value when `ok` is true, otherwise the error text.
    Json answer;
  };
  // Accepted arguments reach the handler, which finds no document store in this fixture.
  const Json no_store = "Document storage not initialized";
  // The rows run in order against one application, and one pair depends on it: the scope read back
  // as `monitor` was set by the row before. The limits are those of the types: 256 is one more
  // than a byte holds, and 3000000000 is above the signed 32-bit maximum of 2147483647. Element
  // numbers in the texts count from 0, so `element 1` is the second.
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
      {"get_source", {{"sourceId", "s1"}, {"extra", {1, 2}}}, false, no_store},
      // Null and missing optionals are alike.
      {"list_sources", Json::object(), false, no_store},
      {"list_sources", {{"categoryId", nullptr}}, false, no_store},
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
       "Window handle is no longer valid"},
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
      {"set_window_position", {{"x", 3}, {"y", -4}}, true, nullptr},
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
      {"set_region_capture_scope", {{"scope", "monitor"}}, true, nullptr},
      {"get_region_capture_scope", Json::object(), true, "monitor"},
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
       {{"id", "m-1"}, {"name", "Weekly"}},
       false,
       "state not managed for field `state` on command `meeting_rename`. You must call `.manage()` "
       "before using this command"},
  };
  for (const auto& c : cases) {
    auto out = page().call(c.command, c.args);
    // A failed expectation does not stop the loop, so one run reports every row that differs; the
    // command and its arguments tell which row it was.
    EXPECT_EQ(out.ok, c.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(out.value, c.answer) << c.command << " " << c.args.dump();
  }
}

TEST_F(DispatchTest, BytesPayloadForAKeyedCommandIsRejected) {
  // A raw body has no keys to look in, so the text differs from the one for a missing key in a
  // JSON object.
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

// Covers both sides of the run mode. The inside command must have answered by the time
// `invoke_handler` returns; the task command must still be unanswered then, and answer once the
// workers are let go.
TEST_F(DispatchTest, InsideCommandAnswersBeforeReturningTaskCommandAfter) {
  std::promise<void> release;
  // A shared future, because many tasks wait for the same release and a plain one has a single
  // owner.
  auto gate = release.get_future().share();
  bool inside_answered_first = false;
  {
    framework::Request request;
    request.name = "save_bytes_to_file";
    // The number is a wrong type for `path`, so the command is rejected and no file is written.
    // The test asks only whether an answer came, not which.
    request.body = Json{{"path", 7}};
    request.app = std::make_shared<framework::AppHandle>(handle());
    request.responder = framework::Responder([](bool, Json) {});
    // The request is moved into the dispatcher, so a copy of its responder is kept to ask
    // afterwards. This relies on copies sharing the answered state.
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
  // The callback refers to locals of the test, so the test must not return before it has run. The
  // flag is set before the promise, so whoever waits for `done` sees it.
  request.responder = framework::Responder([&](bool ok, Json) {
    answered = ok;
    done.set_value();
  });
  std::vector<std::future<void>> blockers;
  for (int i = 0; i < 16; ++i) {
    std::promise<void> started;
    blockers.push_back(started.get_future());
    // A promise can only be moved; behind a shared pointer the lambda can be copied as well. The
    // gate is captured by value, so a task that wakes late does not touch the test's locals.
    handle().runtime().spawn(
        [gate, started = std::make_shared<std::promise<void>>(std::move(started))] {
          started->set_value();
          gate.wait();
        });
  }
  EXPECT_TRUE(invoke_handler(std::move(request)));
  EXPECT_FALSE(answered.load());
  // Opens the gate before waiting for the answer; the other way round, the command could wait
  // behind the blocked tasks forever.
  release.set_value();
  done.get_future().wait();
  EXPECT_TRUE(answered.load());
}

// A blocking command whose work never runs still hears back, in its own words.
TEST_F(DispatchTest, ABlockingCommandTheRuntimeDropsIsRejectedWithItsTaskFailure) {
  // Shut down before the requests are made, so work handed over from here on is dropped and the
  // answer cannot come from the handler.
  handle().runtime().shutdown();
  // The text is the command's own beginning; the ending is the same for all three. The first row
  // thus expects `Source scan task failed: the runtime dropped the work`.
  for (const auto& [name, args, text] : std::vector<std::tuple<std::string, Json, std::string>>{
           {"scan_source_command", {{"sourceId", "s"}}, "Source scan task failed"},
           {"preview_folder_formats", {{"path", "/"}}, "Folder preview task failed"},
           {"parse_file_path_text", {{"path", "/x.txt"}}, "Parse task failed"}}) {
    framework::Request request;
    request.name = name;
    request.body = args;
    request.app = std::make_shared<framework::AppHandle>(handle());
    // Made anew for each row, as a promise takes one value: a second answer to the same request
    // would throw in `set_value`.
    std::promise<std::pair<bool, Json>> answer;
    request.responder = framework::Responder([&](bool ok, Json v) {
      answer.set_value({ok, std::move(v)});
    });
    // Still true: the request counts as taken even though its work is never run, so the framework
    // does not reject it as unknown.
    EXPECT_TRUE(invoke_handler(std::move(request)));
    // Waits without a limit, so a request that is never answered shows up as a hanging test.
    const auto [ok, value] = answer.get_future().get();
    EXPECT_FALSE(ok) << name;
    EXPECT_EQ(value, Json(text + ": the runtime dropped the work")) << name;
  }
}

// The inside command goes first and gets stuck on the held loop. The task command sent after it
// must overtake it, which it could not do if it waited for the same loop.
TEST_F(DispatchTest, TaskCommandsRunWhileTheMainLoopIsHeldInsideOnesWaitForIt) {
  framework::testing::MainLoopHold hold(handle());
  // `invoke` gives a future and returns at once, whereas `call` waits for the answer; using `call`
  // here would block while the loop is held.
  auto inside = page().invoke("set_region_capture_scope", {{"scope", "window"}});
  auto task = page().call("update_action_mode", {{"isActionMode", true}});
  EXPECT_TRUE(task.ok) << task.value;
  EXPECT_TRUE(state().action_mode.load());
  // A wait of zero only asks for the present state: `timeout` means the inside command has not
  // answered yet.
  EXPECT_EQ(inside.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // Must come before `get()`, which would otherwise wait for a loop that this same thread is
  // holding.
  hold.release();
  EXPECT_TRUE(inside.get().ok);
  // Reading the scope back shows that the delayed command took effect and did not merely answer.
  EXPECT_EQ(page().call("get_region_capture_scope").value, Json("window"));
}

TEST_F(DispatchTest, RemotePagesAreRefused) {
  auto remote = framework::TestPage::attach(
      handle(), "main", framework::Origin{framework::OriginKind::Remote, "https://evil.example"});
  auto out = remote->call("update_action_mode", {{"isActionMode", true}});
  EXPECT_FALSE(out.ok);
  EXPECT_THAT(out.value.get<std::string>(),
              ::testing::StartsWith("Command update_action_mode refused"));
  // The refusal text alone would not prove that the handler was skipped; the unchanged flag does.
  EXPECT_FALSE(state().action_mode.load());

  // The dispatcher refuses on its own too, whoever hands it the request.
  framework::Request request;
  request.name = "update_action_mode";
  // The arguments are valid, so the origin is the only reason left for a refusal.
  request.body = Json{{"isActionMode", true}};
  request.origin.kind = framework::OriginKind::Remote;
  request.app = std::make_shared<framework::AppHandle>(handle());
  std::promise<Json> answer;
  request.responder = framework::Responder([&](bool, Json v) { answer.set_value(v); });
  // True although refused: the dispatcher has answered the request itself, so the page reads the
  // refusal and not that the command was not found.
  EXPECT_TRUE(invoke_handler(std::move(request)));
  EXPECT_EQ(answer.get_future().get(), Json(remote_origin_refusal("update_action_mode")));
  EXPECT_FALSE(state().action_mode.load());
}

}  // namespace
}  // namespace tarvex::lib
