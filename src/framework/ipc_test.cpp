// Headers, the once-only responder and the argument helpers' exact rejection texts.
#include "framework/ipc.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "framework/log.hpp"

namespace tarvex::framework {
namespace {

// Fixes the behaviour that pages depend on: header lookup, one answer per request, and the exact
// wording of argument errors. The responder tests record what reaches the sink and count the
// calls, so a second answer would show up. The argument tests build requests with json_request and
// reduce each result to `<ok>` or its error text through error_of. A table covers conversions and
// their range limits, and a separate test checks the converted values.
TEST(Headers, CaseInsensitiveFirstWinsTextOnlyPrintable) {
  Headers h;
  h.add("X-File-Name", "report.pdf");
  h.add("x-file-name", "second.pdf");
  h.add("X-Tabbed", "a\tb");
  // The last two of these five bytes encode one non-ASCII character, so text refuses the value
  // while raw returns it unchanged.
  h.add("X-Binary", std::string("caf\xc3\xa9", 5));
  h.add("X-Control", "line\nbreak");
  EXPECT_EQ(h.text("x-FILE-name"), "report.pdf");
  EXPECT_EQ(h.text("X-Tabbed"), "a\tb");
  EXPECT_EQ(h.text("X-Binary"), std::nullopt);
  EXPECT_EQ(h.raw("X-Binary"), std::string("caf\xc3\xa9", 5));
  EXPECT_EQ(h.text("X-Control"), std::nullopt);
  EXPECT_EQ(h.text("X-Missing"), std::nullopt);
  // The repeated name is still stored; only lookup hides the second value.
  EXPECT_EQ(h.entries().size(), 5u);
}

// Records the last answer and the number of calls. The sink holds a pointer to this object, so it
// must outlive every responder copy, whose last release may still call the sink. The tests
// therefore declare it before the responder.
struct Answers {
  int calls = 0;
  bool ok = false;
  Json value;
  Responder::Sink sink() {
    return [this](bool o, Json v) {
      ++calls;
      ok = o;
      value = std::move(v);
    };
  }
};

TEST(Responder, AnswersOnceAcrossCopiesAndIgnoresTheSecond) {
  Answers a;
  Responder first(a.sink());
  Responder copy = first;
  // Answering through the copy must also close `first`, as both point at the same slot.
  EXPECT_TRUE(copy.resolve(Json{{"x", 1}}));
  LogCapture log;
  EXPECT_FALSE(first.reject("too late"));
  EXPECT_FALSE(first.resolve(2));
  // Each late call is expected to log its own kind once, so the message tells which answer was
  // lost.
  EXPECT_EQ(log.count(LogLevel::Warn, "answered twice; the later reject was ignored"), 1u);
  EXPECT_EQ(log.count(LogLevel::Warn, "answered twice; the later resolve was ignored"), 1u);
  EXPECT_TRUE(first.answered());
  EXPECT_EQ(a.calls, 1);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, (Json{{"x", 1}}));
}

TEST(Responder, AWrittenAnswerGoesAsItIsOrIsReadForAHostThatTakesValues) {
  std::optional<std::string> taken;
  // The value sink fails the test if it is called: with a written sink present, the answer must
  // not be parsed.
  Responder written([](bool, Json) { ADD_FAILURE() << "a written answer became a value"; },
                    [&](WrittenJson json) { taken = json.read_whole().value_or("unreadable"); });
  EXPECT_TRUE(written.resolve_written(WrittenJson::of(R"({"b":1,"a":2})")));
  // `b` still comes before `a`, which shows that the text was not parsed and written out again,
  // since the JSON library sorts keys.
  EXPECT_EQ(taken, R"({"b":1,"a":2})");

  const struct {
    std::string text;
    bool ok;
    Json value;
  } cases[] = {
      {R"({"b":1,"a":[true]})", true, Json{{"a", {true}}, {"b", 1}}},
      {R"({"b":)", false, Json("the answer is not JSON")},
  };
  for (const auto& c : cases) {
    Answers a;
    Responder values(a.sink());
    // True in both cases, including the malformed one: it says that the answer was claimed, while
    // `ok` tells the sink whether it succeeded.
    EXPECT_TRUE(values.resolve_written(WrittenJson::of(c.text)));
    EXPECT_FALSE(values.resolve_written(WrittenJson::of(c.text)));  // once only
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.ok, c.ok) << c.text;
    EXPECT_EQ(a.value, c.value) << c.text;
  }
}

TEST(Responder, DroppingEveryCopyUnansweredRejects) {
  Answers a;
  {
    Responder r(a.sink());
    Responder copy = r;
    { Responder moved = std::move(copy); }
    // `moved` took over the share held by `copy` and released it at the end of its block; `r`
    // still holds the slot, so nothing is rejected yet.
    EXPECT_EQ(a.calls, 0);  // one copy still lives
  }
  EXPECT_EQ(a.calls, 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, Json("request dropped"));

  Answers b;
  {
    Responder r(b.sink());
    // The explicit rejection sets the answered flag, which the slot's destructor checks before it
    // would reject by itself.
    r.reject("no");
  }
  EXPECT_EQ(b.calls, 1);  // answered: dropping adds nothing
  EXPECT_EQ(b.value, Json("no"));
}

// The responder stays default-constructed, with no slot, because the argument helpers read only
// the name and the body.
Request json_request(Json body) {
  Request r;
  r.name = "demo_command";
  r.body = std::move(body);
  return r;
}

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("<ok>") : r.error();
}

TEST(Args, FixedTexts) {
  EXPECT_EQ(args::not_found("read_text_file"), "Command read_text_file not found");
  EXPECT_EQ(args::state_not_managed("meeting_list"),
            "state not managed for field `state` on command `meeting_list`. You must call "
            "`.manage()` before using "
            "this command");
  EXPECT_EQ(args::missing_key("path", "read_text_file"),
            "invalid args `path` for command `read_text_file`: command read_text_file missing "
            "required key path");
}

TEST(Args, MissingNullAndExtraKeys) {
  Request r = json_request({{"present", "x"}, {"nothing", nullptr}, {"extra", 5}});
  EXPECT_EQ(error_of(args::required<std::string>(r, "path")),
            "invalid args `path` for command `demo_command`: command demo_command missing required "
            "key path");
  EXPECT_EQ(*args::required<std::string>(r, "present"), "x");  // "extra" is ignored
  auto missing = args::optional<std::string>(r, "absent");
  auto null = args::optional<std::string>(r, "nothing");
  // Both results must be successes before they are dereferenced: an absent optional is a success
  // that holds an empty optional, not an error.
  ASSERT_TRUE(missing && null);
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(null->has_value());
  // Null is no value for a required argument: a type mismatch, not a missing key.
  EXPECT_EQ(
      error_of(args::required<std::string>(r, "nothing")),
      "invalid args `nothing` for command `demo_command`: invalid type: null, expected a string");
  // Only the required form passes null on as a value; the optional form treats it as absent.
  EXPECT_EQ(*args::required<Json>(r, "nothing"), Json(nullptr));  // any value, null included
  // A payload that is not an object has no keys.
  Request not_object = json_request(Json::array({1, 2}));
  EXPECT_EQ(error_of(args::required<bool>(not_object, "flag")),
            "invalid args `flag` for command `demo_command`: command demo_command missing required "
            "key flag");
}

TEST(Args, BytesPayloadWhereAKeyIsExpected) {
  Request r;
  r.name = "parse_bytes_as_text";
  r.body = RawBody{{1, 2, 3}, {}};
  const std::string text =
      "invalid args `fileId` for command `parse_bytes_as_text`: command parse_bytes_as_text "
      "expected a value for key "
      "fileId but the IPC call used a bytes payload";
  EXPECT_EQ(error_of(args::required<std::string>(r, "fileId")), text);
  // The optional form gives the same error, not an empty result, because a bytes body has no keys
  // to leave out.
  EXPECT_EQ(error_of(args::optional<std::string>(r, "fileId")), text);
}

// One row of the conversion table. Plain function pointers let rows for different target types
// share one vector, as each instantiation of req or opt has the same signature. An empty
// `expected` means that the conversion must succeed.
struct Case {
  const char* what;
  Json value;
  std::string (*run)(const Request&);  // "<ok>" or the error
  std::string expected;  // the reason after "invalid args `v` for command `demo_command`: "
};

template <class T>
std::string req(const Request& r) {
  return error_of(args::required<T>(r, "v"));
}
// Runs the same conversion through the optional form, so the table also shows that convert's
// errors pass through it unchanged.
template <class T>
std::string opt(const Request& r) {
  return error_of(args::optional<T>(r, "v"));
}

TEST(Args, ConversionTable) {
  // These limits sit at the ends of the JSON integer ranges: the unsigned maximum fits u64 but not
  // i64, and the signed minimum must still be accepted as i64.
  const Json big_u64 = std::numeric_limits<std::uint64_t>::max();
  const Json min_i64 = std::numeric_limits<std::int64_t>::min();
  // The rows separate two kinds of failure. "invalid type" means the wrong JSON kind, such as 0.5
  // or 2.0 where an integer is wanted; "invalid value" means an integer outside the range, such as
  // 4294967296 for u32 or 256 for a byte.
  const std::vector<Case> cases = {
      {"string", "abc", req<std::string>, ""},
      {"string from int", 5, req<std::string>, "invalid type: integer `5`, expected a string"},
      {"bool", true, req<bool>, ""},
      {"bool from string", "true", req<bool>, "invalid type: string \"true\", expected a boolean"},
      {"f64 from int", 3, req<double>, ""},
      {"f64 from fraction", 2.5, req<double>, ""},
      {"f64 from negative", -7, req<double>, ""},
      {"f64 from string", "1", req<double>, "invalid type: string \"1\", expected f64"},
      {"i64 negative", -42, req<std::int64_t>, ""},
      {"i64 min", min_i64, req<std::int64_t>, ""},
      {"i64 fraction", 1.5, req<std::int64_t>, "invalid type: floating point `1.5`, expected i64"},
      {"i64 whole float", 2.0, req<std::int64_t>,
       "invalid type: floating point `2.0`, expected i64"},
      {"i64 too big", big_u64, req<std::int64_t>,
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"u32 max", 4294967295u, req<std::uint32_t>, ""},
      {"u32 negative", -1, req<std::uint32_t>, "invalid value: integer `-1`, expected u32"},
      {"u32 too big", 4294967296u, req<std::uint32_t>,
       "invalid value: integer `4294967296`, expected u32"},
      {"u32 fraction", 0.5, req<std::uint32_t>, "invalid type: floating point `0.5`, expected u32"},
      {"u64 max", big_u64, opt<std::uint64_t>, ""},
      {"u64 negative", -5, opt<std::uint64_t>, "invalid value: integer `-5`, expected u64"},
      {"u64 fraction", 1.25, opt<std::uint64_t>,
       "invalid type: floating point `1.25`, expected u64"},
      {"i32 min", -2147483648LL, opt<std::int32_t>, ""},
      {"i32 too small", -2147483649LL, opt<std::int32_t>,
       "invalid value: integer `-2147483649`, expected i32"},
      {"strings", Json::array({"a", "b"}), req<std::vector<std::string>>, ""},
      {"strings with a number", Json::array({"a", 7}), req<std::vector<std::string>>,
       "invalid type: integer `7`, expected a string (element 1 of the sequence)"},
      {"strings from map", Json::object(), req<std::vector<std::string>>,
       "invalid type: map, expected a sequence of strings"},
      {"bytes", Json::array({0, 255}), req<std::vector<std::uint8_t>>, ""},
      {"bytes with 256", Json::array({1, 256}), req<std::vector<std::uint8_t>>,
       "invalid value: integer `256`, expected u8 (element 1 of the sequence)"},
      {"bytes with negative", Json::array({-1}), req<std::vector<std::uint8_t>>,
       "invalid value: integer `-1`, expected u8 (element 0 of the sequence)"},
      {"bytes from string", "AAEC", req<std::vector<std::uint8_t>>,
       "invalid type: string \"AAEC\", expected a sequence of bytes"},
      {"record", Json{{"x", 1}}, req<Json>, ""},
  };
  for (const auto& c : cases) {
    // Every row uses the key `v`, so the common start of the error can be added here and a row
    // holds only the reason.
    Request r = json_request({{"v", c.value}});
    std::string want =
        c.expected.empty() ? "<ok>" : "invalid args `v` for command `demo_command`: " + c.expected;
    EXPECT_EQ(c.run(r), want) << c.what;
  }
}

TEST(Args, ConvertedValues) {
  Request r = json_request(
      {{"n", -3}, {"u", 7u}, {"f", 1}, {"b", Json::array({0, 9, 255})}, {"s", Json::array({"x"})}});
  EXPECT_EQ(*args::required<std::int64_t>(r, "n"), -3);
  EXPECT_EQ(*args::required<std::uint32_t>(r, "u"), 7u);
  // A plain 7 is stored as a signed JSON integer and 7u above as an unsigned one; the two take
  // different branches in integer_in and must give the same result.
  EXPECT_EQ(*args::required<std::uint32_t>(json_request({{"u", 7}}), "u"),
            7u);  // signed JSON integer
  // The value was sent as the integer 1 and is widened to a double.
  EXPECT_DOUBLE_EQ(*args::required<double>(r, "f"), 1.0);
  EXPECT_EQ(*args::required<std::vector<std::uint8_t>>(r, "b"),
            (std::vector<std::uint8_t>{0, 9, 255}));
  EXPECT_EQ(*args::required<std::vector<std::string>>(r, "s"), std::vector<std::string>{"x"});
  // The first star unwraps the result and the second the optional inside it.
  EXPECT_EQ(**args::optional<std::int32_t>(json_request({{"i", -9}}), "i"), -9);
}

TEST(Args, LongStringsAreShortenedInTheReason) {
  Request r = json_request({{"v", std::string(1000, 'A')}});
  std::string e = error_of(args::required<bool>(r, "v"));
  // Only 64 of the 1000 characters are quoted, which makes the whole error 176 characters long, so
  // the bound leaves a little room for changes in wording.
  EXPECT_LT(e.size(), 200u);
  // The full length is still reported, so the reader can tell that the quoted string was cut.
  EXPECT_NE(e.find("1000 bytes"), std::string::npos) << e;
}

}  // namespace
}  // namespace tarvex::framework
