// Tests of the update flow: minisign checks, and check and download-and-install against a loopback
// server with recording runtimes; and the plugin's build.
#include "framework/plugins/updater_flow.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <future>
#include <random>

#include "base/text.hpp"
#include "framework/log.hpp"
#include "framework/plugins/update_plugin.hpp"
#include "framework/plugins/update_signature.hpp"
#include "framework/plugins/updater_flow_testing.hpp"

namespace tarvex::framework {
namespace {

using testing::Journal;
using testing::LoopbackHttpServer;
using testing::RecordingRuntime;

// A minisign key pair made with libsodium, writing the files as minisign does.
struct TestKey {
  // The key file and each signature carry these eight bytes after a two-letter tag, so a signature
  // by another key can be refused by its id, as the case with `other` expects.
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  TestKey() {
    // sodium_init gives 0 the first time, 1 when the library is already set up and -1 on failure,
    // so a second key in the same process passes too.
    EXPECT_GE(sodium_init(), 0);
    randombytes_buf(id.data(), id.size());
    crypto_sign_keypair(pk.data(), sk.data());
  }
  MinisignPublicKey public_key() const {
    MinisignPublicKey k;
    std::copy(id.begin(), id.end(), k.key_id.begin());
    std::copy(pk.begin(), pk.end(), k.ed25519.begin());
    return k;
  }
  // The key line encodes 2 + 8 + 32 = 42 bytes: the tag, the id and the public key. The result is
  // the file's plain text; a config section wants it in base64 once more.
  std::string public_file() const {
    return "untrusted comment: minisign public key\n" +
           base::base64_encode("Ed" + std::string(id.begin(), id.end()) +
                               std::string(pk.begin(), pk.end())) +
           "\n";
  }
  // Builds the four lines of a signature file. Two signatures are made with the same secret key:
  // one over the message or its hash, and one over that signature joined with the trusted comment.
  // The untrusted comment line is covered by neither.
  std::string sign(const std::string& message, bool prehashed = true,
                   const std::string& comment = "timestamp:1700000000\tfile:package.bin") const {
    std::string signed_part = message;
    // The prehashed form signs the 64-byte unkeyed BLAKE2b hash in place of the message, so the
    // Ed25519 input has the same size for a package of any length.
    if (prehashed) {
      std::array<unsigned char, 64> h{};
      crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), nullptr, 0);
      signed_part.assign(h.begin(), h.end());
    }
    std::array<unsigned char, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(signed_part.data()),
                         signed_part.size(), sk.data());
    // The second signature takes the 64 raw signature bytes followed by the comment, without tag
    // or id. Changing the comment therefore breaks this one and leaves the package's own signature
    // valid.
    std::string sig_text(sig.begin(), sig.end());
    std::string global_input = sig_text + comment;
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk.data());
    // The tag names the form: "ED" for prehashed, "Ed" for plain. It has to agree with the branch
    // above, or the verifier would check the signature against the wrong bytes. The public key
    // file says "Ed" for both.
    return "untrusted comment: signature from minisign secret key\n" +
           base::base64_encode(std::string(prehashed ? "ED" : "Ed") +
                               std::string(id.begin(), id.end()) + sig_text) +
           "\ntrusted comment: " + comment + "\n" +
           base::base64_encode(std::string(global.begin(), global.end())) + "\n";
  }
};

class TempFolder {
 public:
  TempFolder() {
    // Creating a directory that already exists is no error, so keeping two test processes apart
    // rests on the name alone; two random draws make a clash unlikely.
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("tarvex-update-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    // The overload with an error code keeps a failed removal, such as a file still open on
    // Windows, from throwing out of the destructor and ending the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps newline bytes as they are on Windows. The stream is a temporary, so it is
    // flushed and closed at the end of this statement, before the path is handed out.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// in the comparison and not as an error here.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the same bytes for the same length: 7, 138, then 2 * 131 + 7 = 269, which wraps to 13. As
// 131 is odd, any 256 bytes in a row hold every byte value once, including zero and newlines.
std::string package_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

TEST(MinisignCheck, AcceptsBothFormsAndRefusesAnyChange) {
  TestKey key, other;
  TempFolder dir;
  const std::string message = package_bytes(70000);
  auto file = dir.write("package.bin", message);
  std::string changed = message;
  // One flipped bit with the length unchanged, so a size comparison could not tell the two files
  // apart.
  changed[12345] ^= 0x01;
  auto changed_file = dir.write("changed.bin", changed);

  for (bool prehashed : {true, false}) {
    const std::string sig = key.sign(message, prehashed);
    // As the file's text, and as its base64 the way a manifest carries it.
    EXPECT_TRUE(verify_minisign_file(file, sig, key.public_key())) << prehashed;
    auto ok = verify_minisign_file(file, base::base64_encode(sig), key.public_key());
    EXPECT_TRUE(ok) << (ok ? "" : ok.error());
    auto refused = verify_minisign_file(changed_file, base::base64_encode(sig), key.public_key());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "signature verification failed: the package does not match its signature");
  }
  struct Case {
    std::string signature;
    const char* error;
  };
  // Both names are 16 characters long and the edit is made in the readable comment line. The
  // base64 lines stay intact, so the package still matches and the signature over the comment is
  // what fails.
  std::string altered = key.sign(message);
  altered.replace(altered.find("file:package.bin"), 16, "file:another.bin");
  // Each entry is refused for a different reason: a foreign key id, an edited trusted comment,
  // text that is neither form, and good base64 whose content has two lines where a signature file
  // has four.
  const Case cases[] = {
      {other.sign(message), "was made with key"},
      {altered, "trusted comment was altered"},
      {"not a signature at all", "neither a minisign signature nor its base64"},
      {base::base64_encode("untrusted comment: x\nRUQ=\n"), "not a minisign signature file"},
  };
  // Messages are matched in part because some hold varying text such as a key id. Each must also
  // contain the word "signature", so that a reader of the error knows which step refused the
  // package.
  for (const auto& c : cases) {
    auto r = verify_minisign_file(file, c.signature, key.public_key());
    ASSERT_FALSE(r) << c.signature;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("signature"), std::string::npos) << r.error();
  }
}

// A flow against a loopback server, with recording runtimes and install hook.
class FlowTest : public ::testing::Test {
 protected:
  FlowTest() : time_(std::make_shared<VirtualTime>()), journal_(std::make_shared<Journal>()) {}

  // Makes a new flow on every call but hands it the fixture's own runtimes, clock and journal, so
  // a test with two flows sees the state the first one left. The install hook captures the
  // fixture, which must outlive the flow.
  std::unique_ptr<UpdaterFlow> flow(std::vector<std::string> endpoints,
                                    Result<> install_result = {}) {
    UpdaterConfig config;
    config.endpoints = std::move(endpoints);
    config.pubkey = key_.public_key();
    UpdaterFlowOptions options;
    // This version fills {{current_version}} in the endpoint template, so it has to agree with the
    // path that serve_release registers.
    options.current_version = "1.8.8";
    // The loopback server speaks plain http, which is refused as an endpoint unless this is set;
    // the plugin test at the end shows both outcomes.
    options.allow_insecure_transport = true;
    options.download_dir = dir_.path() / "downloads";
    // Both limits run on the virtual clock given to the flow. Five seconds pass when a test calls
    // advance, not while it waits in real time.
    options.timeouts.manifest = std::chrono::seconds(5);
    options.timeouts.stall = std::chrono::seconds(5);
    options.install = [this, install_result](const std::filesystem::path& p,
                                             const ReleaseInfo&) -> Result<> {
      // The hook writes to the same journal as the runtimes, which puts stops, install and starts
      // in one order. The package is read here because this is the moment an installer would get
      // it, whatever happens to the file later.
      journal_->add("install " + p.filename().string());
      installed_ = read_file(p);
      return install_result;
    };
    auto f = std::make_unique<UpdaterFlow>(std::move(config), std::move(options), time_);
    // The order of these calls is the order of stopping: agent, then speech. After a failure the
    // runtimes are started in reverse.
    f->add_runtime(agent_);
    f->add_runtime(speech_);
    return f;
  }

  // `package` is what the server sends and `signed_bytes` is what the signature covers. Passing
  // the same bytes twice gives a valid release; passing different ones gives a package altered
  // after signing.
  void serve_release(const std::string& package, const std::string& signed_bytes,
                     bool announce_length = true) {
    server_.route("/pkg/tarvex-setup.exe",
                  {200, package, "application/octet-stream", announce_length});
    // The platform key joins system and processor, while {{target}} in the address becomes just
    // "windows". The signature field holds the whole signature text in base64, not the bare
    // signature bytes.
    Json record = {{"version", "1.9.0"},
                   {"notes", "New"},
                   {"platforms",
                    {{"windows-x86_64",
                      {{"url", server_.url("/pkg/tarvex-setup.exe")},
                       {"signature", base::base64_encode(key_.sign(signed_bytes))}}}}}};
    server_.route("/updates/windows/1.8.8", {200, record.dump(), "application/json"});
  }

  // Runs `fn` on a thread of its own, so the test can advance virtual time meanwhile.
  template <class F>
  auto off_thread(F fn) {
    // Keep the returned future in a variable: the destructor of a future from std::async waits for
    // the thread, so a discarded one would block right here until `fn` ends.
    return std::async(std::launch::async, std::move(fn));
  }

  TestKey key_;
  TempFolder dir_;
  LoopbackHttpServer server_;
  std::shared_ptr<VirtualTime> time_;
  // Has to stay above the two runtimes. Members are initialised in the order they are declared,
  // and the runtimes' initialisers copy this pointer.
  std::shared_ptr<Journal> journal_;
  std::shared_ptr<RecordingRuntime> agent_ = std::make_shared<RecordingRuntime>("agent", journal_);
  std::shared_ptr<RecordingRuntime> speech_ =
      std::make_shared<RecordingRuntime>("speech", journal_);
  // Empty until the install hook runs, then the bytes of the package it was given.
  std::string installed_;
};

TEST_F(FlowTest, CheckTriesTheEndpointsInOrder) {
  server_.route("/broken", {500, "oops", "text/plain"});
  const std::string package = package_bytes(1000);
  serve_release(package, package);
  // The four endpoints give a 500, a 404 for an unknown path, a valid record, and one that must
  // stay unasked because the record before it ends the search.
  auto f =
      flow({server_.url("/broken"), server_.url("/missing"),
            server_.url("/updates/{{target}}/{{current_version}}"), server_.url("/never-asked")});
  auto found = f->check();
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
  EXPECT_EQ((*found)->version, "1.9.0");
  EXPECT_EQ((*found)->url, server_.url("/pkg/tarvex-setup.exe"));
  auto requests = server_.requests();
  // Three requests for four endpoints: the two failures and the hit. The list grows over the
  // server's whole life, so the later count of 4 means the 204 added one request and the endpoint
  // after it was skipped.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[2].starts_with("GET /updates/windows/1.8.8 HTTP/1.1"));
  EXPECT_NE(requests[2].find("Accept: application/json"), std::string::npos);

  // 204 ends the search: no update.
  server_.route("/none", {204, "", "text/plain"});
  auto none = flow({server_.url("/none"), server_.url("/updates/windows/1.8.8")})->check();
  ASSERT_TRUE(none) << none.error();
  // Two layers: the outer result says the check worked, and the empty optional inside says there
  // is no newer release.
  EXPECT_FALSE(*none);
  EXPECT_EQ(server_.requests().size(), 4u);

  // Nothing usable anywhere: the last failure is reported.
  server_.route("/junk", {200, "{not json", "application/json"});
  // Both endpoints fail in different ways. The expected text speaks of invalid JSON, which is the
  // second one's failure; the status 500 before it is not in the message.
  auto failed = flow({server_.url("/broken"), server_.url("/junk")})->check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Could not fetch a valid release record from the update server: the update manifest is "
            "not valid JSON");
}

// The pages check at every load: an endpoint failing the same way warns once in a run, and a
// different failure of it warns again.
TEST_F(FlowTest, AnEndpointFailingAlikeWarnsOncePerRun) {
  server_.route("/broken", {500, "oops", "text/plain"});
  auto f = flow({server_.url("/broken")});
  LogCapture capture;
  const std::string line = "update endpoint " + server_.url("/broken") + " answered status 500";
  // The same flow is asked three times, and the counts below add up to these three: one warning,
  // then two repeats at Debug level.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(f->check());
  EXPECT_EQ(capture.count(LogLevel::Warn, line), 1u);
  EXPECT_EQ(capture.count(LogLevel::Debug, line), 2u);
  // Replaces the answer on the same path, so the address is unchanged and the kind of failure
  // alone makes the next warning new.
  server_.route("/broken", {200, "{not json", "application/json"});
  ASSERT_FALSE(f->check());
  EXPECT_EQ(
      capture.count(LogLevel::Warn, server_.url("/broken") + " sent a manifest that is not JSON"),
      1u);
}

// A build's placeholder address names no server: it is never asked, says so at Debug level only,
// and the next endpoint is still tried.
TEST_F(FlowTest, APlaceholderAddressIsNeverAskedNorWarnedAbout) {
  LogCapture capture;
  // The four addresses hide the reserved name in different ways: a plain suffix, upper case with a
  // trailing dot, a port, and a user part. The host must be cut out and normalised before it is
  // compared. One capture spans the loop, hence the count of 4.
  for (const std::string url :
       {"https://tarvex.example/updates/{{target}}/{{current_version}}", "https://EXAMPLE./u",
        "https://updates.invalid:8443/u", "https://user@build.test/u"}) {
    auto failed = flow({url})->check();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("no update server is configured"), std::string::npos)
        << failed.error();
  }
  EXPECT_EQ(capture.count(LogLevel::Warn, "update endpoint"), 0u);
  EXPECT_EQ(capture.count(LogLevel::Debug, "is a placeholder name: not asked"), 4u);

  server_.route("/none", {204, "", "text/plain"});
  auto none = flow({"https://tarvex.example/u", server_.url("/none")})->check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
}

TEST_F(FlowTest, ServersThatNeverAnswerTimeOut) {
  // The last two values are announce_length and never_answer: the server reads the request and
  // then keeps the connection open in silence.
  server_.route("/silent", {200, "", "", true, true});
  auto f = flow({server_.url("/silent")});
  auto pending = off_thread([&] { return f->check(); });
  // The clock is moved once the request has reached the server, so the check is known to be under
  // way. Moving it earlier could let the five seconds go by before the wait began.
  ASSERT_TRUE(server_.wait_for_requests(1));
  time_->advance(std::chrono::seconds(5));
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Could not fetch a valid release record from the update server: network timeout: no "
            "complete answer within 5000 ms");

  // A package that never comes: the download stalls out and nothing is stopped.
  ReleaseInfo release;
  // A release made by hand, without a check. Its signature is not a real one, which does not
  // matter here because the download fails before anything is verified.
  release.version = "1.9.0";
  release.url = server_.url("/silent");
  release.signature = "x";
  std::vector<Json> events;
  auto download = off_thread([&] {
    return f->download_and_install(release, [&](const Json& e) { events.push_back(e); });
  });
  // The count is a running total: the check sent the first request and the download sends the
  // second.
  ASSERT_TRUE(server_.wait_for_requests(2));
  time_->advance(std::chrono::seconds(5));
  auto d = download.get();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "Download failed: network timeout: nothing received for 5000 ms");
  // Without response headers there is no Started event, and the runtimes are left alone because
  // stopping comes after a complete download.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(journal_->entries().empty());
}

TEST_F(FlowTest, VerifiedPackageStopsRuntimesThenInstalls) {
  const std::string package = package_bytes(300000);
  serve_release(package, package);
  auto f = flow({server_.url("/updates/{{target}}/{{current_version}}")});
  auto found = f->check();
  ASSERT_TRUE(found && *found);
  std::vector<Json> events;
  auto done = f->download_and_install(**found, [&](const Json& e) { events.push_back(e); });
  ASSERT_TRUE(done) << done.error();

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", 300000}}}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  std::uint64_t received = 0;
  // Skips the first and last events, Started and Finished. How the body splits into chunks depends
  // on the network, so the test adds up the chunk lengths and expects no fixed number of events.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, 300000u);
  EXPECT_EQ(installed_, package);
  // Both runtimes stop before the install, and nothing is started again after a successful one.
  EXPECT_EQ(journal_->entries(),
            (std::vector<std::string>{"stop agent", "stop speech", "install tarvex-setup.exe"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "downloads" / "tarvex-setup.exe.part"));
  using std::filesystem::perms;
  // Masks out the owner's bits; what remains must be empty, so group and others have no access to
  // the folder the installer is run from.
  EXPECT_EQ(std::filesystem::status(dir_.path() / "downloads").permissions() &
                (perms::group_all | perms::others_all),
            perms::none);
}

TEST_F(FlowTest, UnannouncedSizeStartsWithoutLength) {
  const std::string package = package_bytes(5000);
  serve_release(package, package, /*announce_length=*/false);
  auto f = flow({server_.url("/updates/{{target}}/{{current_version}}")});
  auto found = f->check();
  ASSERT_TRUE(found && *found);
  std::vector<Json> events;
  ASSERT_TRUE(f->download_and_install(**found, [&](const Json& e) { events.push_back(e); }));
  // With no Content-Length the data record is present but empty. A reader of the event must look
  // for contentLength before using it.
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", Json::object()}}));
  EXPECT_EQ(installed_, package);
}

TEST_F(FlowTest, ChangedPackageIsRefusedBeforeAnythingStops) {
  std::string package = package_bytes(20000);
  std::string served = package;
  // The signature is made over the original bytes, so the download itself succeeds and the refusal
  // comes from verification.
  served[777] ^= 0x20;
  serve_release(served, package);
  auto f = flow({server_.url("/updates/{{target}}/{{current_version}}")});
  auto found = f->check();
  ASSERT_TRUE(found && *found);
  auto done = f->download_and_install(**found, [](const Json&) {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "signature verification failed: the package does not match its signature");
  // An empty journal proves the order: verification comes before the first stop, so a refused
  // package causes no interruption. The refused file is removed as well.
  EXPECT_TRUE(journal_->entries().empty());
  EXPECT_TRUE(agent_->running() && speech_->running());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "downloads"));
}

TEST_F(FlowTest, ARefusedPackageStartsAgainWhatThePagesStoppedAhead) {
  std::string package = package_bytes(20000);
  std::string served = package;
  served[777] ^= 0x20;
  serve_release(served, package);
  // Writes nothing to the journal, so the one entry expected below comes from the flow. Speech was
  // never stopped and must not get a start.
  agent_->stop_ahead();
  auto f = flow({server_.url("/updates/{{target}}/{{current_version}}")});
  auto found = f->check();
  ASSERT_TRUE(found && *found);
  ASSERT_FALSE(f->download_and_install(**found, [](const Json&) {}));
  EXPECT_EQ(journal_->entries(), std::vector<std::string>{"start agent"});
  EXPECT_TRUE(agent_->running() && !agent_->stopped_ahead());
}

TEST_F(FlowTest, FailuresAfterStoppingStartEverythingAgain) {
  const std::string package = package_bytes(4000);
  serve_release(package, package);
  {
    auto f = flow({server_.url("/updates/{{target}}/{{current_version}}")},
                  fail("the installer is missing"));
    // Not running when the install began: a failed install does not start it.
    f->add_runtime(std::make_shared<RecordingRuntime>("vision", journal_, /*running=*/false));
    auto found = f->check();
    ASSERT_TRUE(found && *found);
    auto done = f->download_and_install(**found, [](const Json&) {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "installation failed: the installer is missing");
    // Starts run in the reverse order of the stops, so the runtime stopped last comes back first.
    EXPECT_EQ(journal_->entries(), (std::vector<std::string>{
                                       "stop agent", "stop speech", "stop vision",
                                       "install tarvex-setup.exe", "start speech", "start agent"}));
    EXPECT_TRUE(agent_->running() && speech_->running());
  }
  {
    // The second runtime refuses to stop: the first is started again and nothing is installed.
    auto journal_before = journal_->entries().size();
    // Cannot be undone on this runtime, so this half has to come second. A refused stop writes no
    // entry, which leaves "stop agent" and "start agent" as the whole expected list.
    speech_->fail_stop();
    auto f = flow({server_.url("/updates/{{target}}/{{current_version}}")});
    auto found = f->check();
    ASSERT_TRUE(found && *found);
    auto done = f->download_and_install(**found, [](const Json&) {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "could not stop speech before installing: it refused to stop");
    auto entries = journal_->entries();
    EXPECT_EQ(std::vector<std::string>(
                  entries.begin() + static_cast<std::ptrdiff_t>(journal_before), entries.end()),
              (std::vector<std::string>{"stop agent", "start agent"}));
  }
}

TEST_F(FlowTest, CancelEndsAWaitingRequest) {
  server_.route("/silent", {200, "", "", true, true});
  auto f = flow({server_.url("/silent")});
  auto pending = off_thread([&] { return f->check(); });
  ASSERT_TRUE(server_.wait_for_requests(1));
  // Called from the test's thread while the check waits on another. The virtual clock is not
  // moved, so cancellation is what ends the wait and not the timeout.
  f->cancel();
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cancelled because the program is exiting"), std::string::npos)
      << r.error();
  // Cancelling is lasting. If this call began a new wait on the silent path, it would hang, since
  // nothing advances the clock any more.
  EXPECT_FALSE(f->check());
}

TEST(UpdaterFlowPluginBuild, ValidatesTheSectionAndTheVersion) {
  TestKey key;
  Context ctx;
  ctx.version = "1.8.8";
  // The key is encoded twice: the key line inside the file text, then the whole text for the
  // config value.
  ctx.plugins["updater"] = {
      {"endpoints", {"https://u.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}"}},
      {"pubkey", base::base64_encode(key.public_file())}};
  auto plugin = UpdaterFlowPlugin::build(ctx);
  ASSERT_TRUE(plugin) << plugin.error();
  EXPECT_EQ((*plugin)->name(), "updater");
  EXPECT_EQ((*plugin)->flow().options().current_version, "1.8.8");

  // The same section is tried twice. Plain http is refused with the default options and accepted
  // once insecure transport is allowed.
  ctx.plugins["updater"]["endpoints"] = {"http://127.0.0.1:9/u"};
  EXPECT_FALSE(UpdaterFlowPlugin::build(ctx));
  UpdaterFlowOptions local;
  local.allow_insecure_transport = true;
  EXPECT_TRUE(UpdaterFlowPlugin::build(ctx, local));

  // Once set, this takes precedence over ctx.version, which still holds a valid "1.8.8"; the error
  // quotes the package's version.
  ctx.package.version = "one point nine";
  auto bad = UpdaterFlowPlugin::build(ctx, local);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "updater: the program's version 'one point nine' is not a semantic version");
}

}  // namespace
}  // namespace tarvex::framework
