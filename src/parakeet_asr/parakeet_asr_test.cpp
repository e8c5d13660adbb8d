// The speech folder's rules, the answers of the speech programs, archive entries and the
// download deadlines, on virtual time where time matters.
#include "parakeet_asr/parakeet_asr.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <zip.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "framework/command.hpp"
#include "framework/testing/module_app.hpp"
#include "parakeet_asr/commands.hpp"
#include "parakeet_asr/testing/stalling_server.hpp"
#include "platform/backend.hpp"

namespace tarvex::parakeet_asr {
namespace {

using namespace std::chrono_literals;

// Gives each test its own empty speech folder under the system's temporary folder and deletes it
// afterwards. The random number in the name keeps test programs that run side by side apart.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("tarvex_parakeet_" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Takes a path relative to the speech folder, creates missing parents and replaces an existing
  // file. Binary mode keeps the byte count exact, which the size test below depends on.
  void write(const fs::path& rel, std::string_view text) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_F(Folder, AModelCountsInstalledAbove1000000Bytes) {
  const auto& row = **model_catalog_entry("tdt-ctc-110m-q8");
  // Exactly 1,000,000 bytes is still too small and one byte more is enough, so the comparison must
  // stay strictly greater.
  write(fs::path("models") / std::string(row.file), std::string(1'000'000, 'x'));
  EXPECT_FALSE(model_installed(dir_, row));
  write(fs::path("models") / std::string(row.file), std::string(1'000'001, 'x'));
  EXPECT_TRUE(model_installed(dir_, row));
  EXPECT_EQ(model_catalog_entry("tdt-1b").error(), "Unknown Parakeet model: tdt-1b");
  // The catalogue is fixed, so adding a model or moving the default away from the first row has to
  // change these two lines as well.
  EXPECT_EQ(model_catalog().size(), 3u);
  EXPECT_TRUE(model_catalog()[0].is_default);
}

// The folder fills up step by step and the earlier files stay, so each expectation also covers
// what was written before it.
TEST_F(Folder, RuntimeBinariesAreFoundAtTheRootOrOneFolderBelow) {
  const fs::path root = runtime_dir(dir_, "cpu");
  EXPECT_FALSE(runtime_installed(dir_, "cpu"));
  // `write` wants paths below the speech folder, while `runtime_dir` returns a full path, hence
  // the conversion.
  write(root.lexically_relative(dir_) / "bin/deeper/parakeet-server.exe", "x");
  EXPECT_FALSE(runtime_installed(dir_, "cpu"));  // two folders down is not searched
  write(root.lexically_relative(dir_) / "bin/parakeet-cli.exe", "x");
  // The command-line program alone is enough for a runtime to count as installed.
  EXPECT_EQ(runtime_binary_path(dir_, "cpu"), root / "bin/parakeet-cli.exe");
  write(root.lexically_relative(dir_) / "parakeet-server.exe", "x");
  // With both present, the server at the root is chosen over the command-line program in `bin`.
  // They differ in name and in depth, so this line does not show which of the two decides.
  EXPECT_EQ(runtime_binary_path(dir_, "cpu"), root / "parakeet-server.exe");
}

// The preference only moves one entry to the front; the others keep the order that the GPU answer
// gives. With "cpu" and a GPU, cuda, vulkan, cpu becomes cpu, cuda, vulkan. "CUDA" and "metal"
// match no backend word exactly and leave the order alone.
TEST_F(Folder, TheTryOrderPutsTheBackendThatWorkedFirst) {
  struct Case {
    std::optional<std::string> preferred;
    bool gpu;
    std::vector<std::string> order;
  } cases[] = {
      {std::nullopt, false, {"vulkan", "cuda", "cpu"}},
      {std::nullopt, true, {"cuda", "vulkan", "cpu"}},
      {" cuda\n", false, {"cuda", "vulkan", "cpu"}},
      {"cpu", false, {"cpu", "vulkan", "cuda"}},
      {"cpu", true, {"cpu", "cuda", "vulkan"}},
      {"CUDA", false, {"vulkan", "cuda", "cpu"}},
      {"metal", true, {"cuda", "vulkan", "cpu"}},
  };
  for (const auto& c : cases) {
    // Clears the previous case's preference, so a case without one really runs without the file.
    // Removing a file that does not exist is no error.
    fs::remove(dir_ / "preferred_backend.txt");
    if (c.preferred) write("preferred_backend.txt", *c.preferred);
    int probes = 0;
    auto order = backend_try_order(dir_, [&] {
      ++probes;
      return c.gpu;
    });
    EXPECT_EQ(order, c.order) << c.preferred.value_or("(none)");
    EXPECT_EQ(probes, 1);  // asked every time, never cached
  }
  // The file still holds "metal" from the last case, so this also shows that saving replaces the
  // old text. With a GPU and no preference cuda would come first, so "vulkan" in front can only
  // come from the file.
  save_preferred_backend(dir_, "vulkan");
  EXPECT_EQ(backend_try_order(dir_, [] { return true; }).front(), "vulkan");
}

TEST(Answers, WarmServerAndCommandLineTranscripts) {
  // The server's answer may be an object with a text, a bare JSON string or plain text, and each
  // is trimmed. An object whose "text" is not a string is handed back as it stands, not dropped.
  EXPECT_EQ(transcript_from_answer(R"({"text":"  word  "})"), "word");
  EXPECT_EQ(transcript_from_answer(R"("word")"), "word");
  EXPECT_EQ(transcript_from_answer("  word \n"), "word");
  EXPECT_EQ(transcript_from_answer(R"({"text":5})"), R"({"text":5})");
  EXPECT_EQ(transcript_from_cli_output("{\"text\":\" hello \"}\n"), "hello");
  // Progress lines come before the transcript in the program's output, so the last line that is
  // not blank counts. Output of blank lines alone gives an empty transcript, not an error.
  EXPECT_EQ(transcript_from_cli_output("loading...\n\n50%\nthe words\n  \n"), "the words");
  EXPECT_EQ(transcript_from_cli_output(" \n\n"), "");
  EXPECT_EQ(exit_status_text(1), "exit code: 1");
  // Small exit codes read best in decimal, while Windows exception codes such as this access
  // violation are known by their hexadecimal form.
  EXPECT_EQ(exit_status_text(0xC0000005), "exit code: 0xC0000005");
  struct Pid {
    const char* text;
    std::optional<platform::Pid> pid;
  } pids[] = {{"123", 123},
              {" +7 ", 7},
              {"", std::nullopt},
              {"abc", std::nullopt},
              {"-1", std::nullopt},
              {"4294967295", 4294967295},
              {"4294967296", std::nullopt}};
  // Surrounding spaces and a plus sign are accepted, a minus sign is not. 4294967295 is the
  // largest 32-bit value; one more must give nothing rather than wrap round to process 0.
  for (const auto& p : pids) EXPECT_EQ(parse_warm_pid(p.text), p.pid) << p.text;
}

// A ZIP of these entries; a mode marks a Unix entry (a link: S_IFLNK).
std::string zip_of(const fs::path& file,
                   const std::vector<std::tuple<std::string, std::string, unsigned>>& entries) {
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // libzip does not copy these buffers and reads them only in `zip_close`, so they must live until
  // then. Each string sits behind its own pointer because a growing vector would move short
  // strings, and their bytes with them.
  std::vector<std::unique_ptr<std::string>> keep;
  for (const auto& [name, data, mode] : entries) {
    keep.push_back(std::make_unique<std::string>(data));
    zip_source_t* src = zip_source_buffer(z, keep.back()->data(), keep.back()->size(), 0);
    auto index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    // Unix modes occupy the upper 16 bits of an entry's external attributes: octal 0100644 is
    // 0x81A4 and is stored as 0x81A40000. Mode 0 leaves the attributes as libzip sets them.
    if (mode) zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  zip_close(z);
  return file.string();
}

// Every bad archive begins with a harmless program, so an extraction that moved entries one at a
// time would leave that file behind and fail the check on `dest`.
TEST_F(Folder, ArchivesAreExtractedWholeOrNotAtAll) {
  const fs::path dest = dir_ / "runtime/0.4.0/cpu";
  struct Case {
    const char* what;
    std::string entry;
    unsigned mode;
    std::string error;
  } cases[] = {
      {"a parent folder", "../up.txt", 0,
       "extract zip: entry ../up.txt would leave the destination"},
      {"deeper parent", "bin/../../up.txt", 0,
       "extract zip: entry bin/../../up.txt would leave the destination"},
      {"absolute", "/tmp/abs.txt", 0,
       "extract zip: entry /tmp/abs.txt would leave the destination"},
      {"drive letter", "C:/up.txt", 0, "extract zip: entry C:/up.txt would leave the destination"},
      {"backslashes", "bin\\..\\..\\up.txt", 0,
       "extract zip: entry bin\\..\\..\\up.txt would leave the destination"},
      {"a link", "bin/link", S_IFLNK | 0777, "extract zip: entry bin/link is a link"},
  };
  // `dest` must not exist when a case ends, which also gives the next case a clean start. The same
  // archive path is reused, since `zip_of` truncates it.
  for (const auto& c : cases) {
    auto archive =
        zip_of(dir_ / "a.zip", {{"parakeet-server.exe", "#!", 0}, {c.entry, "x", c.mode}});
    auto extracted = extract_runtime_zip(archive, dest);
    ASSERT_FALSE(extracted) << c.what;
    EXPECT_EQ(extracted.error(), c.error) << c.what;
    EXPECT_FALSE(fs::exists(dest)) << c.what;  // nothing moved into place
  }
  // Looks through the whole test folder, because an entry with ".." parts would land beside or
  // above the destination rather than in it.
  for (const auto& entry : fs::recursive_directory_iterator(dir_))
    EXPECT_NE(entry.path().filename(), "up.txt");
  // The program is stored with mode 0644, without an execute bit, so the permission check below
  // can pass only if the extraction adds that bit itself.
  auto good = zip_of(dir_ / "a.zip", {{"bin/", "", 0}, {"bin/parakeet-cli.exe", "#!", 0100644}});
  ASSERT_TRUE(extract_runtime_zip(good, dest));
  EXPECT_TRUE(fs::is_regular_file(dest / "bin/parakeet-cli.exe"));
  EXPECT_NE(fs::status(dest / "bin/parakeet-cli.exe").permissions() & fs::perms::owner_exec,
            fs::perms::none);  // the programs run whatever the archive said
  // Only the prefix is compared; what follows it is the library's or the system's own wording.
  EXPECT_EQ(extract_runtime_zip(dir_ / "missing.zip", dest).error().substr(0, 10), "open zip: ");
}

using testing::StallingServer;

// Three downloads that fail at once check the error texts, then one that hangs checks the stall
// deadline. All run against a local server or are refused before a connection is made.
TEST(Downloads, AStalledBodyEndsOnTheStallDeadlineAndErrorsAreNamed) {
  framework::testing::ModuleApp app;
  StallingServer server;
  Fetcher f{app.handle(), {}, std::make_shared<std::atomic<bool>>(false)};
  // The digest only has to be there to get past the pin check. None of these downloads completes,
  // so it is not compared with a body.
  f.sources.sha256 = {{"f.bin", std::string(64, '0')}};
  const fs::path dest = app.data_dir() / "downloads/f.bin.partial";

  auto missing = download_with_progress(f, "m", server.url("/missing"), dest, "f.bin");
  EXPECT_EQ(missing.error(), "download HTTP 404 Not Found");
  EXPECT_EQ(download_with_progress(f, "m", "http://example.com/f.bin", dest, "f.bin").error(),
            "download failed: only https addresses are allowed (http://example.com/f.bin)");
  // The address is the same as in the first call, but "g.bin" has no digest, so the pin error
  // appears in place of the 404: the pin is checked before the server is asked.
  EXPECT_EQ(download_with_progress(f, "m", server.url("/missing"), dest, "g.bin").error(),
            "no pinned SHA-256 for g.bin; refusing to download it");

  // The call blocks, so it runs on a second thread while this one moves the virtual clock.
  auto download = std::async(std::launch::async, [&] {
    return download_with_progress(f, "m", server.url("/stall"), dest, "f.bin");
  });
  // The first bytes arrive, then nothing: virtual time passes the stall deadline, again until the
  // download ends (bytes that came in while time moved restart the wait).
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(dest) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(fs::exists(dest)) << "no byte arrived";
  while (download.wait_for(20ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    app.time().advance(f.sources.stall_timeout + 1s);
  ASSERT_EQ(download.wait_for(0s), std::future_status::ready) << "the download never gave up";
  Result<> outcome = download.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "download stream: network timeout: nothing received for 30000 ms");
}

// An application whose pages run the module's commands in their rows' run modes, its model
// downloads pointed at `model_base`.
framework::testing::ModuleApp::Options commands_app(std::string model_base) {
  framework::testing::ModuleApp::Options options;
  // The lambda copies `model_base`, because it runs after this function has returned and its
  // argument is gone.
  options.build = [model_base](framework::AppBuilder& builder) {
    // The returned pointer refers to a row of the static command table, so it stays valid after
    // the loop; a name that is not in the table gives null.
    auto find = [](std::string_view name) -> const framework::CommandSpec* {
      for (const auto& spec : commands())
        if (spec.name == name) return &spec;
      return nullptr;
    };
    // The first callback runs a command and returns false for a name it does not know. The second
    // tells whether a name is known and has a run mode other than `Runs::Inside`.
    builder.invoke_handler(
        [find](framework::Request&& request) {
          const auto* spec = find(request.name);
          if (!spec) return false;
          framework::run_command(*spec, std::move(request));
          return true;
        },
        [find](std::string_view name) {
          const auto* spec = find(name);
          return spec && spec->runs != framework::Runs::Inside;
        });
    auto state = new_parakeet_asr_state(*platform::make_services().processes());
    AsrSources sources;
    sources.model_base = model_base;
    // Each catalogue file gets a non-empty digest, because `download_with_progress` refuses a file
    // without one before it reaches the network, and then no install would stall.
    for (const auto& row : model_catalog()) sources.sha256[std::string(row.file)] = "0";
    state->options.sources = sources;
    builder.manage(state);
  };
  return options;
}

// Installs wait on the network, so they run on the blocking pool: four held by a download that
// stalls leave the task workers free, and a task command still answers meanwhile. (A handler
// that waits on a task worker fails the blocking check, which ends the test program.)
TEST(Commands, FourStalledInstallsLeaveTheTaskWorkersToOtherCommands) {
  // The server holds back the rest of each body until `release`, so the installs stay busy for as
  // long as the test needs them to.
  StallingServer server;
  framework::testing::ModuleApp app(commands_app(server.url("/stall")));
  const std::string model(model_catalog().front().id);
  std::vector<std::future<framework::InvokeOutcome>> installs;
  // All four ask for the same model, so one holds the download lock and the others wait for it.
  // Both kinds of waiting occupy a blocking thread, which is what the test needs.
  for (int i = 0; i < 4; ++i)
    installs.push_back(app.page().invoke("parakeet_install_model", {{"modelId", model}}));
  // Without this wait the status might be answered before an install had begun, and the test would
  // prove nothing.
  ASSERT_TRUE(server.wait_for_request()) << "no download began";

  auto status = app.page().invoke("parakeet_get_status");
  ASSERT_EQ(status.wait_for(60s), std::future_status::ready) << "a task command got no answer";
  EXPECT_TRUE(status.get().ok);
  // A wait of zero only looks: `timeout` means the install is still pending, so the status really
  // was answered while all four were held.
  for (auto& install : installs)
    EXPECT_EQ(install.wait_for(0s), std::future_status::timeout) << "an install did not wait";

  // Ends the held bodies early. The install with the lock fails and lets go of it, and the others
  // then try in turn and fail as well.
  server.release();
  for (auto& install : installs) {
    ASSERT_EQ(install.wait_for(60s), std::future_status::ready) << "an install never answered";
    auto out = install.get();
    EXPECT_FALSE(out.ok);  // the body broke off
    // The nine characters "download " are common to "download failed: ", "download HTTP " and
    // "download stream: ", so the check accepts each way a broken transfer may be reported.
    EXPECT_EQ(out.value.get<std::string>().substr(0, 9), "download ") << out.value;
  }
}

// A mirror that serves the model file and redirects, on one loopback address.
class Mirror {
 public:
  // Binds in the constructor and leaves the listening to a thread, so `port()` is already right
  // when the object is built. The system picks the port, which lets two mirrors run at once.
  explicit Mirror(const char* ip) {
    server_.Get("/f.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("model bytes", "application/octet-stream");
    });
    // Redirects to whatever the "to" parameter says, so a case can name its redirect target within
    // its own address.
    server_.Get("/moved", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", req.get_param_value("to"));
    });
    port_ = server_.bind_to_any_port(ip);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Mirror() {
    // `listen_after_bind` returns only once the server is stopped, so joining first would wait for
    // ever.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Plain http goes only to this machine, read on the parsed address and asked again of every
// redirect; 127.0.0.2 stands for another machine here.
TEST(Downloads, AddressRulesHoldOnTheParsedAddressAndEveryRedirect) {
  framework::testing::ModuleApp app;
  Mirror here("127.0.0.1");
  Mirror elsewhere("127.0.0.2");
  const std::string local = "127.0.0.1:" + std::to_string(here.port());
  const std::string remote = "127.0.0.2:" + std::to_string(elsewhere.port());
  Fetcher f{app.handle(), {}, std::make_shared<std::atomic<bool>>(false)};
  // The cases that succeed go through the checksum, so this must be the digest of the body that
  // `Mirror` serves for /f.bin; change one and the other has to follow.
  f.sources.sha256 = {
      {"f.bin", "9cb7487000bc86ac36ce83c4acfabe8878552be99572a6770f65ab1d048a5c48"}};
  const std::string refused_http = "download failed: only https addresses are allowed (";
  struct Case {
    const char* name;
    std::string url;
    std::string error;  // "" fetches the file
  };
  const Case cases[] = {
      {"this machine", "http://" + local + "/f.bin", ""},
      {"this machine by name", "http://localhost:" + std::to_string(here.port()) + "/f.bin", ""},
      {"scheme in capitals", "HTTP://" + local + "/f.bin", ""},
      {"redirect on this machine", "http://" + local + "/moved?to=/f.bin", ""},
      {"a user part hides the host", "http://127.0.0.1:1@" + remote + "/f.bin",
       "download failed: addresses with a user name or password are refused"},
      {"another machine", "http://" + remote + "/f.bin",
       refused_http + "http://" + remote + "/f.bin)"},
      {"redirect to another machine", "http://" + local + "/moved?to=http://" + remote + "/f.bin",
       refused_http + "http://" + remote + "/f.bin)"},
      {"redirect to a user part", "http://" + local + "/moved?to=http://u:p@" + local + "/f.bin",
       "download failed: addresses with a user name or password are refused"},
      {"https with a user part", "https://u:p@example.com/f.bin",
       "download failed: addresses with a user name or password are refused"},
      {"not an address", "http://[zz/f.bin",
       "download failed: not a valid address (http://[zz/f.bin)"},
  };
  for (const auto& c : cases) {
    const fs::path dest = app.data_dir() / "downloads/f.bin.partial";
    // The destination is shared by all cases, so a file left by an earlier success must not be
    // mistaken for this case's result.
    fs::remove(dest);
    auto got = download_with_progress(f, "m", c.url, dest, "f.bin");
    // A success is compared as an empty text, so one line covers both outcomes and a wrong error
    // shows its full wording.
    EXPECT_EQ(got ? "" : got.error(), c.error) << c.name;
    if (c.error.empty()) {
      std::ifstream in(dest, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "model bytes") << c.name;
    }
  }
}

}  // namespace
}  // namespace tarvex::parakeet_asr
