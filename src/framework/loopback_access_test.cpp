// The loopback host's access checks from a request's head alone: one table of heads and what
// each gets, and the launch codes' lives, with no connection at all.
#include "framework/loopback_access.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>

#include "framework/testing/table_head.hpp"

namespace tarvex::framework {
namespace {

// Drives one gate with hand-made request heads and checks the verdicts, with no server involved.
// The first test runs a table of independent heads through judge() and expects the token to
// survive them all. The second follows one launch code from issue through first use to replay,
// where order matters because each step changes the gate's state. The fixture builds a new gate
// for each test, so a token renewed in one cannot reach the other.
constexpr std::uint16_t kPort = 4242;
// 64 characters, the length random_hex(32) produces, and within what valid_token_text accepts.
const std::string kToken = std::string(64, 'c');

using testing::TableHead;
using Fields = std::vector<std::pair<std::string, std::string>>;
// The port must equal kPort, as allowed_host compares the whole "host:port" text.
const std::pair<std::string, std::string> kHost{"Host", "127.0.0.1:4242"};
const std::pair<std::string, std::string> kTokenField{"X-Tarvex-Token", kToken};

class AccessGateTest : public ::testing::Test {
 protected:
  // libsodium wants initialising before its random and compare calls. It returns 1 when already
  // initialised, as in the second test to run, so anything from 0 up is success.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  AccessGate gate_{kPort, kToken};
};

TEST_F(AccessGateTest, EachHeadGetsItsVerdictBeforeAnyBody) {
  using K = AccessVerdict::Kind;
  // One head and its expected verdict. A row fills either status and text or the allowed target,
  // and the loop reads only the half that fits its kind.
  struct Case {
    const char* name;
    std::string method, target;
    Fields fields;
    K kind;
    int status;           // for a refusal
    std::string text;     // for a refusal
    std::string allowed;  // the target left for the routes
    bool header_token = false;
  };
  // As long as the real token, so it is refused on its characters; the "x" in the header case is
  // refused on length alone.
  const std::string wrong = "/t/" + std::string(64, 'd');
  // judge() stops at the first failed check, so a refusal row is otherwise acceptable up to the
  // check it names: the foreign Origin row carries a good Host and token. For "/t/<token>?x" the
  // token ends at the question mark rather than a slash, so the routes get "/" and the query is
  // dropped.
  const Case cases[] = {
      {"the token in the path",
       "GET",
       "/t/" + kToken + "/w/main/index.html",
       {kHost},
       K::Allow,
       0,
       "",
       "/w/main/index.html"},
      {"the token alone", "GET", "/t/" + kToken, {kHost}, K::Allow, 0, "", "/"},
      {"the token and a query", "GET", "/t/" + kToken + "?x", {kHost}, K::Allow, 0, "", "/"},
      {"the token header",
       "POST",
       "/w/main/ipc/x",
       {kHost, kTokenField},
       K::Allow,
       0,
       "",
       "/w/main/ipc/x",
       true},
      {"localhost by name",
       "GET",
       "/t/" + kToken + "/a",
       {{"Host", "LOCALHOST:4242"}},
       K::Allow,
       0,
       "",
       "/a"},
      {"our Origin on a change",
       "POST",
       "/t/" + kToken + "/w/main/emit",
       {kHost, {"Origin", "http://127.0.0.1:4242"}},
       K::Allow,
       0,
       "",
       "/w/main/emit"},
      {"typed into the address bar",
       "GET",
       "/t/" + kToken + "/a",
       {kHost, {"Sec-Fetch-Site", "none"}},
       K::Allow,
       0,
       "",
       "/a"},
      {"no token",
       "GET",
       "/w/main/index.html",
       {kHost},
       K::Refuse,
       403,
       "Forbidden: missing or wrong token",
       ""},
      {"a wrong token",
       "GET",
       wrong + "/a",
       {kHost},
       K::Refuse,
       403,
       "Forbidden: missing or wrong token",
       ""},
      {"a wrong token header",
       "GET",
       "/a",
       {kHost, {"X-Tarvex-Token", "x"}},
       K::Refuse,
       403,
       "Forbidden: missing or wrong token",
       ""},
      {"a change by path token alone",
       "POST",
       "/t/" + kToken + "/w/main/emit",
       {kHost},
       K::Refuse,
       403,
       "Forbidden: a request that changes something needs an Origin or the token header",
       ""},
      {"another port's Host",
       "GET",
       "/t/" + kToken + "/a",
       {{"Host", "127.0.0.1:4243"}},
       K::Refuse,
       403,
       "Forbidden: unexpected Host header",
       ""},
      {"no Host",
       "GET",
       "/t/" + kToken + "/a",
       {},
       K::Refuse,
       403,
       "Forbidden: unexpected Host header",
       ""},
      {"a foreign Origin",
       "GET",
       "/t/" + kToken + "/a",
       {kHost, {"Origin", "http://evil.example"}},
       K::Refuse,
       403,
       "Forbidden: foreign Origin",
       ""},
      {"cross-site",
       "GET",
       "/t/" + kToken + "/a",
       {kHost, {"Sec-Fetch-Site", "cross-site"}},
       K::Refuse,
       403,
       "Forbidden: cross-site request",
       ""},
      {"two Hosts",
       "GET",
       "/t/" + kToken + "/a",
       {kHost, kHost},
       K::Refuse,
       400,
       "Bad request: more than one Host header",
       ""},
      {"two tokens",
       "GET",
       "/a",
       {kHost, kTokenField, kTokenField},
       K::Refuse,
       400,
       "Bad request: more than one X-Tarvex-Token header",
       ""},
      {"gzip framing",
       "POST",
       "/a",
       {kHost, kTokenField, {"Transfer-Encoding", "gzip"}},
       K::Refuse,
       400,
       "Bad request: unsupported Transfer-Encoding",
       ""},
      {"an unknown launch code",
       "GET",
       "/launch/" + std::string(64, '0'),
       {kHost},
       K::Refuse,
       403,
       "Forbidden: this launch address was used already; open the desktop address the program "
       "printed",
       ""},
      {"a posted launch",
       "POST",
       "/launch/abc",
       {kHost},
       K::Refuse,
       405,
       "Method not allowed: use GET",
       ""},
  };
  for (const auto& c : cases) {
    // The verdict owns its strings, so it stays valid after this temporary head is gone.
    auto v = gate_.judge(TableHead(c.method, c.target, c.fields));
    EXPECT_EQ(v.kind, c.kind) << c.name;
    // Holds for the unknown launch code too: only a code already on the used list renews the
    // token.
    EXPECT_FALSE(v.renewed) << c.name;
    if (c.kind == K::Refuse) {
      EXPECT_EQ(v.answer.status, c.status) << c.name;
      EXPECT_EQ(v.answer.body, c.text) << c.name;
    } else {
      EXPECT_EQ(v.target, c.allowed) << c.name;
      EXPECT_EQ(v.header_token, c.header_token) << c.name;
    }
  }
  // All rows share this gate, so a renewal by any of them would also have broken the later token
  // rows.
  EXPECT_EQ(gate_.token(), kToken);
}

TEST_F(AccessGateTest, ALaunchCodeOpensOnceFromAFileAndItsReturnRenewsTheToken) {
  int taken = 0;
  // The callback is moved out with the launch entry on first use, so the counter can reach 1 but
  // never 2.
  const std::string code = gate_.add_launch("/sim/desktop/index.html", [&] { ++taken; });
  // 32 random bytes, two hex digits each.
  EXPECT_EQ(code.size(), 64u);
  EXPECT_EQ(code.find(kToken), std::string::npos);
  // The browser opens it from a local file: cross-site, and with its path after the code.
  auto first = gate_.judge(TableHead("GET", "/launch/" + code + "?from=file",
                                     {kHost, {"Sec-Fetch-Site", "cross-site"}}));
  // Launch paths are judged before Sec-Fetch-Site, which is why a cross-site head passes here. The
  // code is cut at the question mark, so the query does not spoil the match. The checks below need
  // this verdict, hence the assert.
  ASSERT_EQ(first.kind, AccessVerdict::Kind::Launch);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(first.answer.status, 200);
  EXPECT_EQ(first.answer.content_type, "text/html; charset=utf-8");
  // The page leads to the route under the current token, so the browser first meets the token in
  // this answer and not in the launch address.
  EXPECT_NE(first.answer.body.find("<meta http-equiv=\"refresh\" content=\"0;url=/t/" + kToken +
                                   "/sim/desktop/index.html\">"),
            std::string::npos)
      << first.answer.body;
  // A foreign page that learnt the code still cannot send it with its own Origin.
  EXPECT_EQ(
      gate_.judge(TableHead("GET", "/launch/" + code, {kHost, {"Origin", "http://evil.example"}}))
          .answer.body,
      "Forbidden: foreign Origin");

  // The foreign Origin was turned away before the code was looked up, so the token is still the
  // first one. This is the first replay that reaches the used list.
  auto again = gate_.judge(TableHead("GET", "/launch/" + code, {kHost}));
  EXPECT_EQ(again.kind, AccessVerdict::Kind::Refuse);
  EXPECT_EQ(again.answer.status, 403);
  EXPECT_TRUE(again.renewed);
  EXPECT_EQ(taken, 1);
  // Read after the replay, since judge() swaps the token before it returns.
  const std::string renewed = gate_.token();
  EXPECT_NE(renewed, kToken);
  // A renewed token must pass the same rule as a given one; 64 hex digits lie within 16 to 256
  // characters and the allowed set.
  EXPECT_TRUE(valid_token_text(renewed));
  // The renewal takes effect at once: the same path is refused under the old token and allowed
  // under the new one.
  EXPECT_EQ(gate_.judge(TableHead("GET", "/t/" + kToken + "/a", {kHost})).kind,
            AccessVerdict::Kind::Refuse);
  EXPECT_EQ(gate_.judge(TableHead("GET", "/t/" + renewed + "/a", {kHost})).kind,
            AccessVerdict::Kind::Allow);
  // Codes never issued renew nothing: anyone can send those.
  EXPECT_FALSE(gate_.judge(TableHead("GET", "/launch/" + std::string(64, 'e'), {kHost})).renewed);
  // The comparison is with the renewed token, so it would catch a second renewal by the unknown
  // code.
  EXPECT_EQ(gate_.token(), renewed);
}

}  // namespace
}  // namespace tarvex::framework
