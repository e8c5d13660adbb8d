// End to end through the command bridge: a page checks a loopback update server, downloads with
// progress on its channel, and the verified package reaches the install hook; a package with one
// byte changed is refused with nothing left stopped; a server that never answers times out. The
// key pair and the signatures are made by the minisign tool.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "base/text.hpp"
#include "framework/plugins/plugin_test_support.hpp"
#include "framework/plugins/update_plugin.hpp"
#include "framework/plugins/updater_flow_testing.hpp"

namespace tarvex::framework {
namespace {

using tarvex::testing::Journal;
using tarvex::testing::LoopbackHttpServer;
using tarvex::testing::RecordingRuntime;
using testing::TempDir;

// Any number would do, as long as the event listened for in start() and the onEvent argument of
// the install call agree.
constexpr std::uint64_t kChannel = 7;

std::string b64(const std::string& bytes) {
  return base::base64_encode(std::string_view(bytes));
}

// A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Single quotes keep spaces and most special characters from the shell; the path itself must
// contain no single quote.
std::string quoted(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// A key pair of the minisign tool, without a password.
class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& dir) : dir_(dir) {
    // Input comes from /dev/null so the tool can never sit waiting for a prompt.
    const std::string cmd = std::string(TARVEX_MINISIGN) + " -G -W -p " + quoted(dir / "key.pub") +
                            " -s " + quoted(dir / "key.sec") + " </dev/null >/dev/null 2>&1";
    // Kept as a flag because a constructor cannot use ASSERT; SetUp checks it.
    ok_ = std::system(cmd.c_str()) == 0;
  }
  bool ok() const { return ok_; }
  // The public key file, as the configuration carries it: base64 of its two lines.
  std::string pubkey_setting() const { return b64(read_file(dir_ / "key.pub")); }
  // The signature file of `bytes`, base64 as the manifest carries it.
  std::string sign(const std::string& bytes) const {
    // The names are fixed, so each call overwrites the previous file and signature; the result is
    // read back before returning.
    write_file(dir_ / "to-sign", bytes);
    const std::string cmd = std::string(TARVEX_MINISIGN) + " -S -s " + quoted(dir_ / "key.sec") +
                            " -m " + quoted(dir_ / "to-sign") + " -x " +
                            quoted(dir_ / "to-sign.minisig") +
                            " -t 'tarvex 1.9.0' </dev/null >/dev/null 2>&1";
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return b64(read_file(dir_ / "to-sign.minisig"));
  }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

Json updater_permissions() {
  return Json{
      {"manifests", {{"updater", {{"default", {"allow-check", "allow-download-and-install"}}}}}},
      {"capabilities", {{{"windows", {"main"}}, {"permissions", {"updater:default"}}}}}};
}

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init gives 0 the first time, 1 when it was already done and -1 on failure, so a
    // repeat in the same process passes too.
    ASSERT_GE(sodium_init(), 0);
    key_.emplace(dir_.folder("keys"));
    ASSERT_TRUE(key_->ok()) << "minisign could not make a key pair";
  }

  // The application with the updater, reading `endpoints`; the runtimes are registered on it.
  void start(std::vector<std::string> endpoints) {
    Context ctx = testing::test_context(updater_permissions());
    ctx.version = "1.8.8";
    ctx.package.version = "1.8.8";
    ctx.plugins["updater"] = {{"endpoints", endpoints}, {"pubkey", key_->pubkey_setting()}};
    UpdaterFlowOptions options;
    options.allow_insecure_transport = true;
    options.download_dir = dir_.folder("downloads");
    // Measured on the application's test clock, which the timeout test moves forward by this same
    // amount.
    options.timeouts.manifest = std::chrono::seconds(2);
    options.timeouts.stall = std::chrono::seconds(2);
    options.install = [this](const std::filesystem::path& p,
                             const ReleaseInfo& release) -> Result<> {
      journal_->add("install " + release.version);
      // Read inside the hook, so the test compares the package as it was at the moment of
      // installation.
      installed_ = read_file(p);
      return {};
    };
    auto plugin = UpdaterFlowPlugin::build(ctx, options);
    ASSERT_TRUE(plugin) << plugin.error();
    // The plugin was built from ctx above, before ctx is moved into the application here.
    app_.emplace(testing::plugins(std::move(*plugin)), std::move(ctx));
    ASSERT_TRUE(app_->ok());
    // The plugin now belongs to the application, so the flow is reached through it.
    auto& flow = app_->plugin<UpdaterFlowPlugin>("updater").flow();
    flow.add_runtime(agent_);
    flow.add_runtime(speech_);
    page_ = app_->page("main");
    // Listening before any install starts keeps the Started message from being missed.
    page_->listen(update_channel_event(kChannel));
  }

  // Serves one package and signs another. Equal arguments make a valid release; different ones
  // make a package that does not match its signature.
  void offer(const std::string& served_package, const std::string& signed_package) {
    server_.route("/pkg/Tarvex_1.9.0_x64-setup.exe", {200, served_package});
    Json record = {{"version", "1.9.0"},
                   {"notes", "Faster dictation"},
                   {"pub_date", "2026-12-01T10:00:00Z"},
                   {"platforms",
                    {{"windows-x86_64-nsis",
                      {{"url", server_.url("/pkg/Tarvex_1.9.0_x64-setup.exe")},
                       {"signature", key_->sign(signed_package)}}}}}};
    // This is what the endpoint template expands to: windows for the target and 1.8.8 for the
    // running version. Change the version in start() and this path must follow.
    server_.route("/updates/windows/1.8.8", {200, record.dump(), "application/json"});
  }

  std::vector<Json> channel_messages() const {
    std::vector<Json> out;
    for (const auto& e : page_->received())
      if (e.name == update_channel_event(kChannel)) out.push_back(e.payload);
    return out;
  }

  TempDir dir_;
  std::optional<MinisignKey> key_;
  LoopbackHttpServer server_;
  // Declared before the two runtimes because their initialisers use it.
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<RecordingRuntime> agent_ = std::make_shared<RecordingRuntime>("agent", journal_);
  std::shared_ptr<RecordingRuntime> speech_ =
      std::make_shared<RecordingRuntime>("speech", journal_);
  // Declared after the folder, server, journal and runtimes, so it is destroyed before them.
  std::optional<testing::RunningApp> app_;
  std::shared_ptr<TestPage> page_;
  std::string installed_;
};

// Gives the same varied bytes on every run, so lost or swapped pieces would change the content.
// Only the low eight bits are kept: i = 1 gives 7919 >> 3 = 989, stored as 221.
std::string package(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
  return s;
}

TEST_F(UpdateEndToEnd, CheckDownloadVerifyInstall) {
  // 262161 bytes, an odd size, so a download in power-of-two pieces ends with a short one.
  const std::string bytes = package(256 * 1024 + 17);
  offer(bytes, bytes);
  // The first endpoint answers 503, so the check succeeds only by going on to the second.
  server_.route("/down", {503, "maintenance", "text/plain"});
  start({server_.url("/down"), server_.url("/updates/{{target}}/{{current_version}}")});

  auto check = page_->call("plugin:updater|check");
  ASSERT_TRUE(check.ok) << check.value.dump();
  EXPECT_EQ(check.value["version"], "1.9.0");
  EXPECT_EQ(check.value["currentVersion"], "1.8.8");
  EXPECT_EQ(check.value["body"], "Faster dictation");
  EXPECT_EQ(check.value["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(check.value["rawJson"]["version"], "1.9.0");
  ASSERT_TRUE(check.value["rid"].is_number_unsigned());

  auto install = page_->call("plugin:updater|download_and_install",
                             {{"onEvent", kChannel}, {"rid", check.value["rid"]}});
  ASSERT_TRUE(install.ok) << install.value.dump();
  EXPECT_EQ(installed_, bytes);
  // The runtimes stop in the order they were registered, and both before the hook runs.
  EXPECT_EQ(journal_->entries(),
            (std::vector<std::string>{"stop agent", "stop speech", "install 1.9.0"}));

  // Progress reached the page on its channel: Started with the size, pieces adding up, Finished.
  auto messages = channel_messages();
  // At least Started, one piece and Finished; the loop below skips the first and the last.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(),
            (Json{{"event", "Started"}, {"data", {{"contentLength", bytes.size()}}}}));
  EXPECT_EQ(messages.back(), (Json{{"event", "Finished"}}));
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i)
    sum += messages[i]["data"]["chunkLength"].get<std::uint64_t>();
  // The pieces must add up to the full size, so none is reported twice or left out.
  EXPECT_EQ(sum, bytes.size());

  // The handle is spent: a second installation must check again.
  auto again = page_->call("plugin:updater|download_and_install",
                           {{"onEvent", kChannel}, {"rid", check.value["rid"]}});
  EXPECT_FALSE(again.ok);
}

TEST_F(UpdateEndToEnd, OneChangedByteIsRefusedAndNothingStaysStopped) {
  const std::string bytes = package(64 * 1024);
  std::string changed = bytes;
  // Flips one bit and leaves the length as it was, so a size check could not catch it and the
  // signature has to.
  changed[40000] = static_cast<char>(changed[40000] ^ 0x01);
  offer(changed, bytes);
  start({server_.url("/updates/{{target}}/{{current_version}}")});

  auto check = page_->call("plugin:updater|check");
  ASSERT_TRUE(check.ok) << check.value.dump();
  auto install = page_->call("plugin:updater|download_and_install",
                             {{"onEvent", kChannel}, {"rid", check.value["rid"]}});
  ASSERT_FALSE(install.ok);
  // The page turns any message with "signature" into the user's text of a failed verification.
  EXPECT_EQ(install.value,
            "signature verification failed: the package does not match its signature");
  // An empty journal shows that verification comes before any runtime is stopped: the runtimes
  // were never touched, not stopped and started again.
  EXPECT_TRUE(journal_->entries().empty());
  EXPECT_TRUE(agent_->running());
  EXPECT_TRUE(speech_->running());
  EXPECT_TRUE(installed_.empty());
}

TEST_F(UpdateEndToEnd, ServerThatNeverAnswersTimesOut) {
  server_.route("/silent", {200, "", "", true, /*never_answer=*/true});
  start({server_.url("/silent")});
  // Returns a future instead of waiting, because this test itself must move the clock while the
  // call is pending.
  auto pending = page_->invoke("plugin:updater|check");
  // The clock moves only once the request has arrived; moved earlier, the time could pass before
  // the wait for an answer had begun.
  ASSERT_TRUE(server_.wait_for_requests(1));
  app_->time().advance(std::chrono::seconds(2));
  // Ten seconds of real time, so a timeout that never fires fails the test instead of hanging it.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto outcome = pending.get();
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value,
            "Could not fetch a valid release record from the update server: "
            "network timeout: no complete answer within 2000 ms");
}

}  // namespace
}  // namespace tarvex::framework
