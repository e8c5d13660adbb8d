// Where the loopback host's admitted requests go and what the routes that answer at once answer,
// without a connection: a table of methods and targets, command bodies, the caller's window, page
// emits and the event stream's messages.
#include "framework/loopback_routes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "framework/app_core.hpp"
#include "framework/testing/table_head.hpp"

namespace tarvex::framework {
namespace {

using testing::HeadFields;

// Only the fields matter to what is tested here.
testing::TableHead FieldsHead(HeadFields fields) {
  return testing::TableHead("POST", "/", std::move(fields));
}

// Gives each test a started app with a single window, "main", so that label resolves and others
// such as "other" or "none" do not.
class LoopbackRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Context context;
    context.identifier = "tarvex.routes.test";
    WindowConfig w;
    w.spec.label = "main";
    context.windows.push_back(w);
    AppBuilder builder;
    auto built = builder.build(std::move(context));
    // A failed build returns from here with app_ still empty, which is why TearDown tests it
    // before stopping.
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
    app_->start_in_background();
  }
  void TearDown() override {
    if (app_) app_->stop();
  }
  std::optional<App> app_;
};

TEST_F(LoopbackRoutesTest, EachMethodAndTargetFindsItsRoute) {
  using K = RouteTarget::Kind;
  // The empty prefix must be skipped: if it matched, every row below outside /sim/ would come out
  // as Extra. The handlers can be null because route_of only compares prefixes.
  std::vector<HostRoute> extras = {{"/sim/", nullptr}, {"", nullptr}};
  struct Case {
    std::string method, target;
    K kind;
    // Rows may leave off trailing members, which are then empty strings and a zero status.
    std::string label, name, path, query;
    int status = 0;  // for an answer
    std::string text;
  };
  // The rows show where decoding happens: a command's "%3A" and "%7C" come out decoded, an asset's
  // "%20" stays as sent, and "%zz" is refused. The asset row's query must not end up in its name.
  const Case cases[] = {
      {"GET", "/sim/api/state?x=1", K::Extra, "", "", "/sim/api/state", "x=1"},
      {"POST", "/w/main/ipc/echo", K::Ipc, "main", "echo"},
      {"POST", "/w/main/ipc/plugin%3Alog%7Clog", K::Ipc, "main", "plugin:log|log"},
      {"POST", "/w/main/emit", K::Emit, "main"},
      {"GET", "/w/main/events", K::Events, "main"},
      {"GET", "/w/main/assets/a%20b.js?v=2", K::Asset, "main", "assets/a%20b.js"},
      {"GET", "/scheme/tarvex-freeze/s1.bmp?t=1", K::Scheme, "", "tarvex-freeze", "/s1.bmp", "t=1"},
      {"GET", "/scheme/x", K::Scheme, "", "x", "/"},
      {"GET", "/w/main/ipc/echo", K::Answer, "", "", "", "", 405, "Method not allowed: use POST"},
      {"GET", "/w/main/emit", K::Answer, "", "", "", "", 405, "Method not allowed: use POST"},
      {"POST", "/w/main/events", K::Answer, "", "", "", "", 405, "Method not allowed: use GET"},
      {"POST", "/w/main/index.html", K::Answer, "", "", "", "", 405, "Method not allowed"},
      {"POST", "/w/main/ipc/", K::Answer, "", "", "", "", 400, "Missing or malformed command name"},
      {"POST", "/w/main/ipc/%zz", K::Answer, "", "", "", "", 400,
       "Missing or malformed command name"},
      {"GET", "/w/other/index.html", K::Answer, "", "", "", "", 404,
       "No window with label \"other\""},
      {"GET", "/w/main", K::Answer, "", "", "", "", 404,
       "Not found: a window page lives under /w/<label>/"},
      {"GET", "/w/%00/x", K::Answer, "", "", "", "", 400, "Bad window label in path"},
      {"POST", "/scheme/x/y", K::Answer, "", "", "", "", 405, "Method not allowed"},
      {"GET", "/scheme//y", K::Answer, "", "", "", "", 400, "Missing scheme name"},
      {"GET", "/elsewhere?q", K::Answer, "", "", "", "", 404, "Not found: /elsewhere"},
  };
  for (const auto& c : cases) {
    auto t = route_of(app_->handle(), extras, c.method, c.target);
    const std::string what = c.method + " " + c.target;
    EXPECT_EQ(t.kind, c.kind) << what;
    // An error is judged by its status and exact text alone; the other fields are not compared.
    if (c.kind == K::Answer) {
      EXPECT_EQ(t.answer.status, c.status) << what;
      EXPECT_EQ(t.answer.body, c.text) << what;
      continue;
    }
    EXPECT_EQ(t.label, c.label) << what;
    EXPECT_EQ(t.name, c.name) << what;
    // Only these two kinds have their path and query compared, so the other rows leave them out.
    if (c.kind == K::Extra || c.kind == K::Scheme) {
      EXPECT_EQ(t.path, c.path) << what;
      EXPECT_EQ(t.query, c.query) << what;
    }
  }
}

TEST_F(LoopbackRoutesTest, CommandBodiesEmitsAndTheCallersWindow) {
  // JSON when the page says so (empty is {}), else the bytes with every header.
  auto json = command_body(
      FieldsHead(HeadFields{{"Content-Type", "application/json; charset=utf-8"}}), " ");
  // The body was a single space, which counts as empty and so gives {}.
  ASSERT_TRUE(json);
  EXPECT_EQ(std::get<Json>(*json), Json::object());
  // A lower-case field name and a mixed-case type must still select JSON, or "{" would pass as raw
  // bytes instead of failing to parse.
  auto broken = command_body(FieldsHead(HeadFields{{"content-type", "Application/JSON"}}), "{");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Malformed JSON body: ")) << broken.error();
  // The view is given its length of 2, as the first byte is a NUL and would end a plain C string
  // at once.
  auto raw =
      command_body(FieldsHead(HeadFields{{"Content-Type", "image/png"}, {"X-Attach-Id", "a1"}}),
                   std::string_view("\0\1", 2));
  ASSERT_TRUE(raw);
  const auto& bytes = std::get<RawBody>(*raw);
  EXPECT_EQ(bytes.bytes, (std::vector<std::uint8_t>{0, 1}));
  // Sent as "X-Attach-Id" and looked up in lower case: the name's case must not matter.
  EXPECT_EQ(bytes.headers.text("x-attach-id"), "a1");

  const std::string ip = "http://127.0.0.1:9", name = "http://localhost:9";
  struct Caller {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string label;
  };
  // In order: the header is trimmed, the token segment is skipped, an encoded label is decoded
  // under the second origin, a foreign origin gives nothing, as does our own origin with a path
  // outside /w/, and so does a request with neither field.
  const Caller callers[] = {
      {{{"X-Tarvex-Window", " main "}}, "main"},
      {{{"Referer", ip + "/t/tok/w/main/index.html"}}, "main"},
      {{{"Referer", name + "/w/a%20b/x"}}, "a b"},
      {{{"Referer", "http://evil.example/w/main/"}}, ""},
      {{{"Referer", ip + "/sim/desktop/"}}, ""},
      {{}, ""},
  };
  for (const auto& c : callers) EXPECT_EQ(caller_label(FieldsHead(c.fields), ip, name), c.label);

  // A named handle is needed because emit_answer takes it by non-const reference.
  auto app = app_->handle();
  struct Emit {
    std::string body;
    int status;
    std::string text;
  };
  // The second row has no payload, which is allowed. The refused rows each fail at a different
  // check: the shape of the body, the event name, the type of the target, then whether its window
  // exists.
  const Emit emits[] = {
      {R"({"event":"hello","payload":1})", 200, "null"},
      {R"({"event":"hello","target":"main"})", 200, "null"},
      {"[1]", 400, "Emit needs a JSON object with a string \"event\""},
      {R"({"event":"bad name!"})", 400, "Invalid event name \"bad name!\""},
      {R"({"event":"x","target":3})", 400, "Emit \"target\" must be a window label"},
      {R"({"event":"x","target":"none"})", 400, "No window with label \"none\""},
  };
  for (const auto& e : emits) {
    auto a = emit_answer(app, "main", e.body);
    EXPECT_EQ(a.status, e.status) << e.body;
    EXPECT_EQ(a.body, e.text) << e.body;
  }
}

TEST_F(LoopbackRoutesTest, TheEventStreamOpensWithAHeadThenOneDataChunkPerMessage) {
  EXPECT_TRUE(event_stream_head().ends_with("\r\n\r\nretry: 1000\n: connected\n\n"));
  std::vector<std::string> chunks;
  // The callback stands in for the connection and keeps each chunk whole, so framing and numbering
  // can be compared as text.
  auto page =
      std::make_shared<StreamPage>([&](std::string chunk) { chunks.push_back(std::move(chunk)); });
  EventMessage e;
  e.name = "tick";
  e.payload = Json{{"n", 1}};
  e.source = "second";
  page->deliver(e);
  page->eval("1+1");
  ASSERT_EQ(chunks.size(), 2u);
  // The exact text pins the "id" as the first member and the blank line that ends a message.
  EXPECT_EQ(chunks[0], R"(data: {"id":1,"event":"tick","payload":{"n":1},"windowLabel":"second"})"
                       "\n\n");
  // The script takes the next id, 2, from the same counter, and has no "windowLabel" because eval
  // gives no source.
  EXPECT_EQ(chunks[1], R"(data: {"id":2,"event":"tarvex://eval","payload":"1+1"})"
                       "\n\n");
  EXPECT_EQ(page->last_id(), 2u);
}

// A page holds a command's answer until its stream reached the answer's id, so ids must go out in
// the order they count up, whichever threads emit at once.
TEST_F(LoopbackRoutesTest, StreamIdsGoOutInOrderUnderConcurrentEmits) {
  std::vector<std::uint64_t> ids;  // guarded by the page's own ordering: push runs one at a time
  auto page = std::make_shared<StreamPage>([&](std::string chunk) {
    // substr(6) drops the six characters of "data: "; the two line feeds at the end are white
    // space to the JSON parser.
    ids.push_back(Json::parse(chunk.substr(6))["id"].get<std::uint64_t>());
  });
  std::vector<std::thread> emitters;
  // Four threads with 500 messages each give the 2000 ids expected below.
  for (int t = 0; t < 4; ++t) {
    emitters.emplace_back([&] {
      EventMessage e;
      e.name = "tick";
      for (int i = 0; i < 500; ++i) page->deliver(e);
    });
  }
  // All threads must have ended before the ids are read here without a lock.
  for (auto& t : emitters) t.join();
  ASSERT_EQ(ids.size(), 2000u);
  // Position i must hold i + 1, which rules out gaps, repeats and swapped ids at once.
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i + 1) << i;
  EXPECT_EQ(page->last_id(), 2000u);
}

TEST_F(LoopbackRoutesTest, APageNamesItsStreamInTheEventsQuery) {
  // The key is found behind another pair too, and "streamx" must not pass for "stream".
  const std::pair<std::string_view, std::string> queries[] = {
      {"stream=abc", "abc"}, {"x=1&stream=k-_9", "k-_9"}, {"streamx=1", ""}, {"", ""}};
  for (const auto& [query, key] : queries) EXPECT_EQ(stream_key_of(query), key) << query;
  for (std::string_view key : {"a", "Az09-_"}) EXPECT_TRUE(valid_stream_key(key)) << key;
  // "%41" is refused for its percent sign: the key is judged as sent, not as the "A" it would
  // decode to.
  for (std::string_view key : {"", "a b", "a/b", "%41"}) EXPECT_FALSE(valid_stream_key(key)) << key;
  // One character over the limit of 64.
  EXPECT_FALSE(valid_stream_key(std::string(65, 'a')));
}

}  // namespace
}  // namespace tarvex::framework
