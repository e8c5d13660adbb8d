// The IPC call apart from its connection: the request a page's command becomes, its answer
// handed back with the id of the last event the page's named stream had, only while the host is
// open and the connection is there, and what the connection writes of it.
#include "framework/loopback_ipc.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "framework/testing/table_head.hpp"

namespace tarvex::framework {
namespace {

// One answer as the target got it. `written` is set only by answer_written, so a test can tell
// which of the responder's two ways out was taken.
struct Recorded {
  bool ok = false;
  Json value;
  std::optional<std::string> written;
  std::optional<std::uint64_t> seq;
};

class RecordingTarget final : public IpcReplyTarget {
 public:
  void answer(bool ok, Json value, std::optional<std::uint64_t> seq) override {
    answers.push_back({ok, std::move(value), std::nullopt, seq});
  }
  void answer_written(WrittenJson json, std::optional<std::uint64_t> seq) override {
    // A written answer has no failure form, so it is recorded as ok with a null value. The text is
    // read out here, and "?" stands for a read that failed, which no expected text equals.
    answers.push_back({true, nullptr, json.read_whole().value_or("?"), seq});
  }
  std::vector<Recorded> answers;
};

class IpcCall : public ::testing::Test {
 protected:
  void SetUp() override {
    Context context;
    context.identifier = "tarvex.ipc.test";
    AppBuilder builder;
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
    host_ = std::make_shared<HostState>(app_->handle(), LoopbackOptions{}, 4242, "token");
  }

  // Makes a request from window "main" with a JSON content type added to `fields`. When
  // ipc_request fails, the test is marked failed and an empty Request comes back, so the caller
  // must not count on a working responder.
  Request request(testing::HeadFields fields, std::string body = "{\"x\":1}") {
    fields.emplace_back("Content-Type", "application/json");
    auto made = ipc_request(host_, testing::TableHead("POST", "/", std::move(fields)), body, "main",
                            "do_it", target_);
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : Request{};
  }

  std::optional<App> app_;
  std::shared_ptr<HostState> host_;
  // The only strong reference to the target: ipc_request keeps a weak one, so resetting this
  // pointer is how a test makes the connection go.
  std::shared_ptr<RecordingTarget> target_ = std::make_shared<RecordingTarget>();
};

TEST_F(IpcCall, TheRequestIsThePagesCommandFromItsWindowAndOurOrigin) {
  Request r = request({});
  EXPECT_EQ(r.name, "do_it");
  EXPECT_EQ(r.window_label, "main");
  EXPECT_EQ(r.webview_label, "main");
  ASSERT_NE(r.json(), nullptr);
  EXPECT_EQ(*r.json(), Json({{"x", 1}}));
  EXPECT_EQ(r.origin.kind, OriginKind::Local);
  EXPECT_EQ(r.origin.url, "http://127.0.0.1:4242");
  ASSERT_TRUE(r.app);

  // A lone brace fails in command_body, before a responder exists, so the error comes back as the
  // result and the target hears nothing.
  auto bad =
      ipc_request(host_, testing::TableHead("POST", "/", {{"Content-Type", "application/json"}}),
                  "{", "main", "do_it", target_);
  ASSERT_FALSE(bad);
  // rfind from position 0 can match only at the start, which makes this a prefix check that leaves
  // the parser's own wording free.
  EXPECT_EQ(bad.error().rfind("Malformed JSON body: ", 0), 0u) << bad.error();
}

TEST_F(IpcCall, AnAnswerCarriesTheLastEventIdOfThePagesNamedStream) {
  auto page = std::make_shared<StreamPage>([](std::string) {});
  // The name must be built as ipc_request builds it: label, newline, key. Label "main" with header
  // "k1" gives "main\nk1".
  host_->streams.open("main\nk1", page);
  page->deliver(EventMessage{"a", 1, {}, {}});
  page->deliver(EventMessage{"b", 2, {}, {}});

  // The stream has had events 1 and 2 by now, and the id is looked up when the answer is made, so
  // both answers carry 2.
  request({{"X-Tarvex-Stream", "k1"}}).responder.resolve(Json("done"));
  request({{"X-Tarvex-Stream", "k1"}}).responder.resolve_written(WrittenJson::of("{\"b\":1}"));
  request({{"X-Tarvex-Stream", "no such"}}).responder.reject("no");  // not a valid key
  request({}).responder.resolve();
  ASSERT_EQ(target_->answers.size(), 4u);
  EXPECT_TRUE(target_->answers[0].ok);
  EXPECT_EQ(target_->answers[0].value, Json("done"));
  EXPECT_EQ(target_->answers[0].seq, 2u);
  EXPECT_EQ(target_->answers[1].written, "{\"b\":1}");
  EXPECT_EQ(target_->answers[1].seq, 2u);
  EXPECT_FALSE(target_->answers[2].ok);
  EXPECT_EQ(target_->answers[2].value, Json("no"));
  EXPECT_EQ(target_->answers[2].seq, std::nullopt);
  EXPECT_EQ(target_->answers[3].seq, std::nullopt);
}

TEST_F(IpcCall, NoAnswerReachesAConnectionOnceTheHostClosedOrTheConnectionWent) {
  // Made while the host is open: `open` is looked at when the answer is given, not when the
  // request is made.
  Request late = request({});
  {
    // The block ends before resolve is called, since the responder takes this same mutex on this
    // thread.
    std::lock_guard lock(host_->open_mu);
    host_->open = false;
  }
  late.responder.resolve(Json(1));
  EXPECT_TRUE(target_->answers.empty());

  {
    std::lock_guard lock(host_->open_mu);
    // Opened again so that only the missing connection can hold back the next answer.
    host_->open = true;
  }
  Request orphan = request({});
  target_.reset();
  orphan.responder.resolve(Json(1));  // the connection is gone: nothing to write to
}

// The first header of that name, or nullopt when there is none, which keeps a missing header apart
// from an empty one.
std::optional<std::string> header(const Answer& a, std::string_view name) {
  for (const auto& [n, v] : a.headers)
    if (n == name) return v;
  return std::nullopt;
}

TEST(IpcAnswer, IsJsonWithTheOutcomesStatusAndTheEventIdWhenThereIsOne) {
  struct Case {
    const char* name;
    bool ok;
    Json value;
    std::optional<std::uint64_t> seq;
    int status;
    std::string body;
  };
  // An error that is no string is dumped twice: {"code":7} becomes text, then that text becomes a
  // quoted JSON string with its inner quotes escaped. The byte 0xff is written as U+FFFD, the
  // three bytes EF BF BD.
  const Case cases[] = {
      {"a string", true, Json("done"), 2, 200, R"("done")"},
      {"an object", true, Json{{"a", 1}}, std::nullopt, 200, R"({"a":1})"},
      {"nothing", true, nullptr, std::nullopt, 200, "null"},
      {"invalid UTF-8, replaced", true, Json("\xff"), std::nullopt, 200, "\"\xEF\xBF\xBD\""},
      {"an error", false, Json("no"), 7, 400, R"("no")"},
      {"an error that is no string", false, Json{{"code", 7}}, std::nullopt, 400,
       R"("{\"code\":7}")"},
  };
  for (const auto& c : cases) {
    Answer a = ipc_answer(c.ok, c.value, c.seq);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.content_type, "application/json") << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
    EXPECT_EQ(header(a, kEventSeqHeader),
              c.seq ? std::optional(std::to_string(*c.seq)) : std::nullopt)
        << c.name;
    // A value's answer travels in `body` alone; `source` is for JSON the command wrote out.
    EXPECT_FALSE(a.source || a.shared || a.close) << c.name;
  }

  Answer written = ipc_answer(WrittenJson::of(R"({"b":1})"), 3);
  EXPECT_EQ(written.status, 200);
  EXPECT_EQ(written.content_type, "application/json");
  EXPECT_EQ(header(written, kEventSeqHeader), "3");
  ASSERT_TRUE(written.source);
  // Moves the source out of the answer, so nothing may read it after this.
  EXPECT_EQ(WrittenJson{std::move(*written.source)}.read_whole().value_or("?"), R"({"b":1})");
  EXPECT_EQ(header(ipc_answer(WrittenJson::of("1"), std::nullopt), kEventSeqHeader), std::nullopt);
}

}  // namespace
}  // namespace tarvex::framework
