// Local speech recognition as the page drives it: install and warm up from a loopback download
// server, transcribe espeak-ng speech, fall back to the command line when the server is gone, and
// refuse a tampered download, an archive that reaches outside its folder and a stranger on the
// port.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <boost/asio.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/text.hpp"
#include "framework/log.hpp"
#include "lib/test_app.hpp"
#include "parakeet_asr/parakeet_asr.hpp"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The build sets this to a folder that must hold models/, runtime/v0.4.0/ and SHA256SUMS;
// DownloadServer appends request paths to it unchanged.
const fs::path kRelease = SPEECH_RELEASE;
const fs::path kData = SPEECH_TESTDATA;
constexpr const char* kModel = "tdt-ctc-110m-q8";
// Not derivable from the model id, since the hyphens and suffix differ. It is the key used for
// this model in the digest map.
constexpr const char* kModelFile = "tdt_ctc-110m-q8_0.gguf";

// A file that cannot be opened yields an empty string, not an error, so a missing log shows up as
// a failed search in the test that reads it.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binding to port 0 makes the system pick an unused port. The acceptor closes on return, which
// leaves the number free for the warm server, or for the stranger, to bind later.
std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
  return a.local_endpoint().port();
}

// The release as a download server on loopback serves it; a test may put other bytes in place of
// a file.
class DownloadServer {
 public:
  DownloadServer() {
    // Only two path shapes match, and the last segment may hold no slash: /models/x becomes
    // "models/x", and /runtime/v0.4.0/x becomes "runtime/v0.4.0/x". The handler runs on the
    // server's own threads, so what it shares with the test is guarded by mu_.
    server_.Get(R"(/(models|runtime/v0\.4\.0)/([^/]+))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  const std::string rel = req.matches[1].str() + "/" + req.matches[2].str();
                  std::string body;
                  {
                    // The replacement is copied out under the lock; reading the release file and
                    // filling the response happen after it is released.
                    std::lock_guard lock(mu_);
                    // Recorded before the file is looked for, so a request that ends in 404 counts
                    // as well.
                    requests_.push_back(rel);
                    // Replacements are keyed by the bare file name, without the folder, as the
                    // digest map is.
                    if (auto it = replaced_.find(req.matches[2].str()); it != replaced_.end())
                      body = it->second;
                  }
                  // An empty body means no replacement was found, so replacing a file with empty
                  // bytes would still serve the release's own.
                  if (body.empty()) {
                    if (!fs::is_regular_file(kRelease / rel)) {
                      res.status = 404;
                      return;
                    }
                    body = read_all(kRelease / rel);
                  }
                  res.set_content(body, "application/octet-stream");
                });
    // Bound before the thread starts, so port_ is final when the constructor returns and base()
    // can be put into the sources at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~DownloadServer() { stop(); }
  // Runs twice when a test stops the server itself and the destructor follows; the joinable check
  // keeps the second call from joining again. The thread must be joined before the members it uses
  // are destroyed.
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Affects requests that arrive later. The digest is not adjusted: a test that wants the bytes to
  // pass the checksum must also pin their SHA-256.
  void replace(const std::string& file, std::string bytes) {
    std::lock_guard lock(mu_);
    replaced_[file] = std::move(bytes);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards replaced_ and requests_, which the server's threads and the test thread both touch.
  std::mutex mu_;
  std::map<std::string, std::string> replaced_;
  std::vector<std::string> requests_;
};

// The digests the release was published with.
std::map<std::string, std::string> release_digests() {
  std::map<std::string, std::string> out;
  // Each line is read as digest, then path, split on whitespace. Only the last part of the path
  // becomes the key, so a file under models/ is found by its name alone.
  std::istringstream sums(read_all(kRelease / "SHA256SUMS"));
  std::string digest, file;
  while (sums >> digest >> file) out[fs::path(file).filename().string()] = digest;
  return out;
}

// Builds a real archive in a temporary file and returns its bytes. Entry names go in as given,
// which is how a name such as ../escaped.txt gets into one.
std::string zip_with(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The process id keeps test processes running side by side from writing the same file.
  const fs::path file =
      fs::temp_directory_path() / ("tarvex-evil-" + std::to_string(getpid()) + ".zip");
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : entries) {
    // libzip reads a buffer source only when the archive is closed, so the bytes must stay valid
    // past this iteration. The final 0 tells it not to free them, as they come from new and not
    // from malloc.
    auto* copy = new std::string(data);
    zip_source_t* src = zip_source_buffer(z, copy->data(), copy->size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  // Writes the archive to disk; the file has to be read after this, not before.
  zip_close(z);
  std::string bytes = read_all(file);
  fs::remove(file);
  return bytes;
}

// Uses the program's own file hash, which takes a path, so the bytes pass through a temporary
// file.
std::string sha256(const std::string& bytes) {
  const fs::path file = fs::temp_directory_path() / ("tarvex-digest-" + std::to_string(getpid()));
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is hashed.
  std::ofstream(file, std::ios::binary) << bytes;
  auto digest = parakeet_asr::sha256_of_file(file);
  fs::remove(file);
  return *digest;
}

class Speech : public lib::TestAppFixture {
 protected:
  void SetUp() override {
    lib::TestAppFixture::SetUp();
    state_ = parakeet_asr::new_parakeet_asr_state(*handle().platform().processes());
    auto& o = state_->options;
    // A port picked for this test keeps it clear of a server already running on the machine.
    o.port = free_port();
    // Reports no GPU whatever the machine has, so the order of backends and the error texts stay
    // the same everywhere.
    o.gpu = [] { return false; };
    o.cpu_deadline = o.gpu_deadline = o.inflight_deadline = 30s;
    parakeet_asr::AsrSources sources;
    // The server answers under /models/ and /runtime/v0.4.0/; the version part of the runtime
    // address is added by the code under test.
    sources.model_base = downloads_.base() + "/models";
    sources.runtime_base = downloads_.base() + "/runtime";
    sources.sha256 = release_digests();
    o.sources = sources;
    handle().manage(state_);
    // Subscribed before any command runs, so that the very first event, at zero bytes, is among
    // those kept.
    page().listen("parakeet-download-progress");
  }
  void TearDown() override {
    // Stops the helper processes while the application handle can still be used; the base fixture
    // takes the application down next.
    parakeet_asr::shutdown_asr_helpers(handle());
    lib::TestAppFixture::TearDown();
  }
  framework::InvokeOutcome call(const std::string& name, Json args = Json::object()) {
    // The page waits 90 s, longer than any single 30 s deadline set in SetUp.
    return page().call(name, std::move(args), 90s);
  }
  framework::InvokeOutcome transcribe(const fs::path& wav) {
    return call("parakeet_transcribe",
                {{"modelId", kModel}, {"wavBase64", base::base64_encode(read_all(wav))}});
  }
  fs::path speech_dir() const { return data_dir() / "parakeet"; }
  std::vector<Json> progress() {
    std::vector<Json> out;
    for (const auto& e : page().received())
      if (e.name == "parakeet-download-progress") out.push_back(e.payload);
    return out;
  }

  DownloadServer downloads_;
  std::shared_ptr<parakeet_asr::ParakeetAsrState> state_;
};

// The spaces put around the text let a word match at either end and only as a whole: "one two
// three" passes, while "someone" does not count as "one". The match is case-sensitive, and
// punctuation touching a word breaks it.
void expect_heard_counting(const std::string& text) {
  for (const char* word : {" one ", " two ", " three "})
    EXPECT_NE((" " + text + " ").find(word), std::string::npos) << text;
}

// The steps depend on one another: the warmup installs the model and runtime, the first
// transcriptions use the server it left running, and the last one needs that server dead.
TEST_F(Speech, InstallsWarmsUpTranscribesAndFallsBackToTheCommandLine) {
  auto warm = call("parakeet_warmup", {{"modelId", kModel}});
  ASSERT_TRUE(warm.ok) << warm.value.dump();
  EXPECT_EQ(warm.value.at("warm"), true);
  EXPECT_EQ(warm.value.at("warmModelId"), kModel);
  EXPECT_EQ(warm.value.at("runtimeBackend"), "vulkan");  // no GPU: vulkan is tried first
  EXPECT_TRUE(fs::is_regular_file(speech_dir() / "models" / kModelFile));
  EXPECT_EQ(read_all(speech_dir() / "preferred_backend.txt"), "vulkan");
  EXPECT_TRUE(fs::exists(speech_dir() / "warm-server.pid"));
  // The stand-in was started as the contract says: a GPU backend gets no PARAKEET_DEVICE.
  const std::string log = read_all(speech_dir() / "warm-server-vulkan.log");
  EXPECT_NE(log.find("--model " + (speech_dir() / "models" / kModelFile).string() + " --port " +
                     std::to_string(state_->options.port) + " --host 127.0.0.1"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("env PARAKEET_DEVICE unset"), std::string::npos) << log;

  // Download progress reached the page: the model from 0 to 100 with its length, then done; the
  // runtime, then its extraction.
  auto events = progress();
  // Stops the test here when events are missing, because front() on an empty vector is undefined.
  // Four is one event for each distinct step expected below.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), (Json{{"id", kModel},
                                  {"phase", "download"},
                                  {"downloaded", 0},
                                  {"total", nullptr},
                                  {"percent", 0.0}}));
  const auto size = fs::file_size(kRelease / "models" / kModelFile);
  std::vector<std::string> phases;
  for (const auto& e : events) {
    phases.push_back(e.at("id").get<std::string>() + ":" + e.at("phase").get<std::string>());
    // The opening event carries a null total, so only events with bytes already counted are held
    // to the file's size.
    if (e.at("id") == kModel && e.at("phase") == "download" && e.at("downloaded") != 0) {
      EXPECT_EQ(e.at("total"), size);
    }
  }
  auto last_model_download = std::find_if(events.rbegin(), events.rend(), [](const Json& e) {
    return e.at("id") == kModel && e.at("phase") == "download";
  });
  EXPECT_EQ(last_model_download->at("downloaded"), size);
  EXPECT_FLOAT_EQ(last_model_download->at("percent").get<float>(), 100.0f);
  // Removes only neighbouring repeats: download, download, done becomes download, done. A phase
  // that came back later would stay in the list and fail the comparison.
  phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
  EXPECT_EQ(phases, (std::vector<std::string>{
                        kModel + std::string(":download"), kModel + std::string(":done"),
                        "runtime-vulkan:download", "runtime-vulkan:extract"}));

  {
    // Through the warm server, which takes the run's secret: no fallback to the command line.
    framework::LogCapture warm_logs;
    auto spoken = transcribe(kData / "one_two_three.wav");
    ASSERT_TRUE(spoken.ok) << spoken.value.dump();
    EXPECT_EQ(spoken.value.at("modelId"), kModel);
    expect_heard_counting(spoken.value.at("text"));
    // Silence is a success with empty text, not an error.
    auto silent = transcribe(kData / "silence.wav");
    ASSERT_TRUE(silent.ok);
    EXPECT_EQ(silent.value.at("text"), "");
    // The command line would give the same text, so only the log shows which way the answer came.
    EXPECT_FALSE(warm_logs.contains(framework::LogLevel::Warn, "falling back to CLI"));
  }

  // The server is killed and cannot come back (no server program, nothing to download): the
  // next call answers through the command-line tool.
  framework::LogCapture logs;
  {
    // The lock covers the kill and the wait and is released at the end of this block, before the
    // next command is sent.
    std::lock_guard lock(state_->warm_mu);
    ASSERT_TRUE(state_->warm_server.has_value());
    (void)state_->warm_server->process->kill();
    // Gone before the next call looks: a server still dying holds its port, and the call would
    // then take it for another program's rather than find its own server dead.
    (void)state_->warm_server->process->wait();
  }
  fs::remove(speech_dir() / "runtime/0.4.0/vulkan/parakeet-server.exe");
  downloads_.stop();
  auto fallback = transcribe(kData / "one_two_three.wav");
  ASSERT_TRUE(fallback.ok) << fallback.value.dump();
  expect_heard_counting(fallback.value.at("text"));
  EXPECT_TRUE(logs.contains(framework::LogLevel::Warn, "could not start warm server, using CLI"));
  EXPECT_TRUE(fs::is_empty(speech_dir() / "tmp"));  // the fallback's WAV is gone
}

TEST_F(Speech, ADownloadWhoseDigestDiffersOrIsMissingIsRefused) {
  auto sources = *state_->options.sources;
  // Sixty-four hex digits is the right length for a SHA-256, so the refusal comes from the
  // comparison and not from a malformed digest.
  sources.sha256[kModelFile] = std::string(64, 'a');
  state_->options.sources = sources;
  auto refused = call("parakeet_install_model", {{"modelId", kModel}});
  ASSERT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with(std::string("checksum mismatch for ") +
                                                           kModelFile + ": expected SHA-256 aaaa"))
      << refused.value;
  // Neither the finished name nor the partial file may remain, or refused bytes could be picked up
  // by a later install.
  EXPECT_FALSE(fs::exists(speech_dir() / "models" / kModelFile));
  EXPECT_FALSE(fs::exists(speech_dir() / "downloads" / (std::string(kModelFile) + ".partial")));

  sources.sha256.erase(kModelFile);
  state_->options.sources = sources;
  // The first attempt did reach the server, so the count is taken here and compared, not expected
  // to be zero.
  const auto asked = downloads_.requests().size();
  auto unpinned = call("parakeet_install_model", {{"modelId", kModel}});
  ASSERT_FALSE(unpinned.ok);
  EXPECT_EQ(unpinned.value,
            std::string("no pinned SHA-256 for ") + kModelFile + "; refusing to download it");
  EXPECT_EQ(downloads_.requests().size(), asked);  // nothing was even asked for
}

TEST_F(Speech, AnArchiveReachingOutsideItsFolderIsRefusedWhole) {
  // The harmless entry comes first, so an extractor that wrote files before checking every name
  // would leave a server program behind.
  const std::string evil =
      zip_with({{"parakeet-server.exe", "#!/bin/sh\n"}, {"../escaped.txt", "outside"}});
  auto sources = *state_->options.sources;
  // cuda needs no replacement, since it is turned down as not available on this host before any
  // download.
  for (const char* backend : {"cpu", "vulkan"}) {
    const std::string name = parakeet_asr::runtime_archive_name(backend);
    downloads_.replace(name, evil);
    sources.sha256[name] = sha256(evil);  // pinned: the archive itself is what we published
  }
  state_->options.sources = sources;
  auto refused = call("parakeet_warmup", {{"modelId", kModel}});
  ASSERT_FALSE(refused.ok);
  const std::string text = refused.value;
  // The message lists the backends in the order they were tried, each with its own reason, so this
  // checks both the order and that one failure leads on to the next.
  EXPECT_NE(text.find("No Parakeet backend could start. Tried: vulkan: extract zip: entry "
                      "../escaped.txt would leave the destination | cuda: backend cuda not "
                      "available to download on this host | cpu: extract zip: entry "
                      "../escaped.txt would leave the destination"),
            std::string::npos)
      << text;
  // Searches from the fixture's root and not just the runtime folder, because the ".." would put
  // the file above the destination.
  for (const auto& entry : fs::recursive_directory_iterator(root()))
    EXPECT_NE(entry.path().filename(), "escaped.txt") << entry.path();
  EXPECT_FALSE(parakeet_asr::runtime_installed(speech_dir(), "vulkan"));
  EXPECT_FALSE(parakeet_asr::runtime_installed(speech_dir(), "cpu"));
}

TEST_F(Speech, AStrangerOnTheUsualPortIsPassedByAndNeverGetsTheAudio) {
  // Another program listens on the usual port before we start: the warm server takes another.
  boost::asio::io_context io;
  // The constructor binds and listens, so the port is taken before the warmup starts. The system
  // completes connections to it even though nothing accepts them yet.
  boost::asio::ip::tcp::acceptor stranger(
      io, {boost::asio::ip::address_v4::loopback(), state_->options.port});
  auto warm = call("parakeet_warmup", {{"modelId", kModel}});
  ASSERT_TRUE(warm.ok) << warm.value.dump();
  EXPECT_EQ(warm.value.at("warm"), true);
  std::uint16_t used = 0;
  {
    std::lock_guard lock(state_->warm_mu);
    ASSERT_TRUE(state_->warm_server.has_value());
    // Copied out under the lock so the checks below need not hold it.
    used = state_->warm_server->port;
  }
  EXPECT_NE(used, state_->options.port);
  const std::string log = read_all(speech_dir() / "warm-server-vulkan.log");
  EXPECT_NE(log.find("--port " + std::to_string(used) + " --host 127.0.0.1"), std::string::npos)
      << log;
  // A dictation gets its text from our warm server, and the stranger no audio.
  stranger.non_blocking(true);
  auto spoken = transcribe(kData / "one_two_three.wav");
  ASSERT_TRUE(spoken.ok) << spoken.value.dump();
  expect_heard_counting(spoken.value.at("text"));
  boost::system::error_code ec;
  // Empties the queue of connections made during the test. With the acceptor non-blocking, an
  // empty queue gives an error, which ends the loop.
  for (;;) {
    boost::asio::ip::tcp::socket peer(io);
    stranger.accept(peer, ec);
    if (ec) break;  // no one else is waiting
    char byte;
    // Without this, a peer that connected and stayed silent would block the read for good.
    // Connecting to the stranger is allowed; sending it even one byte is not.
    peer.non_blocking(true);
    boost::system::error_code read_ec;
    EXPECT_EQ(peer.read_some(boost::asio::buffer(&byte, 1), read_ec), 0u) << "audio reached it";
  }
}

TEST_F(Speech, TheCommandRefusesBadPayloadsBeforeAnythingElse) {
  // Each row has one thing wrong. In the non-canonical one, two pads mean the last character
  // carries only two bits of data and its low four must be zero: g is 32, binary 100000, and
  // passes, while h is 33, binary 100001, and does not.
  struct Case {
    const char* payload;
    const char* model;
    std::string error;
  } cases[] = {
      {"", kModel, "Empty WAV payload"},
      {"UklGRk", kModel, "Invalid base64 WAV payload: not valid base64"},  // pad missing
      {"UklGRg=", kModel, "Invalid base64 WAV payload: not valid base64"},
      {"UklGRh==", kModel, "Invalid base64 WAV payload: not valid base64"},  // non-canonical
      {"UklGRg==", "no-such-model", "Unknown Parakeet model: no-such-model"},
  };
  for (const auto& c : cases) {
    auto r = call("parakeet_transcribe", {{"modelId", c.model}, {"wavBase64", c.payload}});
    ASSERT_FALSE(r.ok) << c.payload;
    EXPECT_EQ(r.value, c.error) << c.payload;
  }
  // No model is installed in this test, so a check that came after the install step would have
  // shown up here as a request.
  EXPECT_TRUE(downloads_.requests().empty());
}

}  // namespace
}  // namespace tarvex
