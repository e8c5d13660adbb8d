// The vision-model back-end against our stand-in server on a free port, and the runtime and model
// downloads against a file server on loopback.
#include "document_ocr/glm_ocr.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <leptonica/allheaders.h>
#include <netinet/in.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "base/text.hpp"
#include "document_ocr/glm_runtime.hpp"
#include "framework/plugins/verified_download.hpp"
#include "platform/testing/ocr_fixtures.hpp"

namespace tarvex::document_ocr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both paths come from macros the build has to define; there is no fallback here. kRelease is the
// root of a tree that holds SHA256SUMS, runtime/b10103 and models, which FileServer hands out and
// release_sums reads.
const fs::path kServer = TARVEX_VISION_SERVER;
const fs::path kRelease = TARVEX_VISION_RELEASE;
// 64 bits wide, because figures such as 8192 * kMiB (8589934592) do not fit in 32 bits.
constexpr std::uint64_t kMiB = 1024 * 1024;
// How long the stand-in may take to answer or to log on cores the whole machine shares.
constexpr auto kAnswerGuard = std::chrono::seconds(20);

// A file that is missing or cannot be opened gives an empty string, not an error. server_log_with
// relies on this while the log does not exist yet; other callers must check for emptiness where it
// would hide a failure.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces a file that is already there. The temporary stream closes at the end of the statement,
// so the text is on its way to the file system before the next line reads it or starts a process
// on it.
void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A port nothing listens on now: bound to 0, read, closed.
std::uint16_t free_port() {
  // Port 0 in the zeroed address lets the kernel choose; getsockname then writes the choice back
  // into the same address.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The kernel fills in the port in network byte order, while the options and the URLs need a host
  // number.
  return ntohs(address.sin_port);
}

// A blank grey PNG of this size.
std::vector<std::uint8_t> blank_png(int w, int h) {
  // One byte for each pixel, all of the same grey. The cast comes before the multiplication so
  // that the product is computed as size_t and not as int.
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h, 200);
  std::vector<std::uint8_t> png;
  // The encoder takes a plain function pointer, so the lambda captures nothing and reaches the
  // output vector through the context argument. It appends, which stays right if the data arrives
  // in several pieces. The last argument is the row stride: w bytes, as there is one channel.
  stbi_write_png_to_func(
      [](void* c, void* d, int n) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(c);
        out->insert(out->end(), static_cast<std::uint8_t*>(d), static_cast<std::uint8_t*>(d) + n);
      },
      &png, w, h, 1, pixels.data(), w);
  return png;
}

// The system's processes, counting the server starts (not the device listings).
class CountingProcesses : public platform::Processes {
 public:
  // Atomic because run_glm_ocr, and with it spawn, can be called from several threads at once.
  std::atomic<int> starts{0};
  Result<std::shared_ptr<platform::Child>> spawn(const platform::SpawnOptions& o) override {
    // Only an argument list that is exactly this one switch counts as a device listing. Anything
    // else is counted before the spawn is tried, so a start that fails counts too.
    if (o.args != std::vector<std::string>{"--list-devices"}) {
      ++starts;
      std::lock_guard lock(mu);
      // A copy of the whole options, so a test can look at the arguments and the environment after
      // the start. The lock ends with this block and is not held during the real spawn.
      servers.push_back(o);
    }
    return system_->spawn(o);
  }
  std::mutex mu;
  std::vector<platform::SpawnOptions> servers;  // guarded by mu
  Result<std::shared_ptr<platform::KillOnCloseJob>> create_kill_on_close_job() override {
    return system_->create_kill_on_close_job();
  }
  bool is_process_alive(platform::Pid pid) override { return system_->is_process_alive(pid); }
  Result<> kill_process_tree(platform::Pid pid) override { return system_->kill_process_tree(pid); }
  Result<std::size_t> kill_by_image_name(std::string_view name,
                                         const platform::KillByNameOptions& o) override {
    return system_->kill_by_image_name(name, o);
  }
  Result<fs::path> current_executable() override { return system_->current_executable(); }
  std::vector<std::string> current_process_arguments() override {
    return system_->current_process_arguments();
  }

 private:
  std::shared_ptr<platform::Processes> system_ = platform::make_system_processes();
};

// Gives each test its own temporary folder, one process counter and any number of states. Every
// state made by state() is kept in states_, so TearDown can stop its server before the folder
// goes. The counter is shared: a test with two states sees the starts of both in one number.
class GlmFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random number keeps test processes that run side by side out of each other's folders.
    root_ = fs::temp_directory_path() / ("tarvex_glm_" + std::to_string(rd()));
    fs::create_directories(root_);
    processes_ = std::make_shared<CountingProcesses>();
  }
  void TearDown() override {
    // Servers go first, since a running one still writes its log under root_. The stop is also
    // called for states whose server never started or has already ended.
    for (auto& s : states_) stop_glm_ocr_server(*s);
    // The server's last lines reach its log from the output thread after the server ended, so a
    // removal can meet a file being written; a later attempt finds the thread done.
    std::error_code ec;
    // Fifty attempts with 20 ms between them wait about one second in all. A successful removal
    // clears ec and ends the method, so the failure below is reached only when every attempt met
    // an error.
    for (int attempt = 0; attempt < 50; ++attempt) {
      fs::remove_all(root_, ec);
      if (!ec) return;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "could not remove " << root_ << ": " << ec.message();
  }

  // A state whose server is the stand-in, with the model settings given, on a free port.
  std::shared_ptr<GlmOcrState> state(std::string model_settings = "{}",
                                     std::uint64_t vram = 8192 * kMiB,
                                     std::uint64_t ram = 16 * kGiB) {
    auto s = std::make_shared<GlmOcrState>();
    // Numbered by the states made so far (ocr0, ocr1, ...), so two states in one test share
    // neither logs nor downloads.
    s->ocr_root = root_ / ("ocr" + std::to_string(states_.size()));
    fs::create_directories(s->ocr_root);
    s->api_key = base::uuid_v4();
    s->kill_job = *platform::KillOnCloseJob::create();
    auto settings = Json::parse(model_settings);
    settings["kind"] = "glm-ocr-model";
    // These members name the files of the latest state only; a second call of state() overwrites
    // them.
    model_ = s->ocr_root / "given" / "model.gguf";
    projector_ = s->ocr_root / "given" / "projector.gguf";
    write_file(model_, settings.dump());
    write_file(projector_, R"({"kind": "glm-ocr-projector"})");
    env_ = {{"TARVEX_LLAMA_SERVER", kServer.string()},
            {"TARVEX_GLM_MODEL", model_.string()},
            {"TARVEX_GLM_MMPROJ", projector_.string()}};
    // The lambda owns a copy, so a later change of env_ or another call of state() does not alter
    // this state. A test that wants other variables has to install a new lambda.
    auto env = env_;
    s->options.env = [env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    s->options.port = free_port();
    s->options.probe_pause = 20ms;
    // A probe that outlasts its limit counts the running server as gone and starts another; on
    // busy cores the stand-in may take over a second to answer, so the limit leaves room for that.
    s->options.probe_timeout = kAnswerGuard;
    // An upper limit that a normal start does not reach; the test of a server that never gets
    // ready shortens it.
    s->options.ready_timeout = 20s;
    s->options.processes = processes_;
    // Fixed figures in place of the machine's own, so the memory gate and the projector switch
    // give the same result wherever the tests run.
    s->options.total_memory = [ram] { return ram; };
    s->options.device_memory = [vram](const fs::path&) { return vram; };
    // Default sources; fetching_state replaces them with ones that point at a FileServer.
    s->options.sources = GlmOcrSources{};
    states_.push_back(s);
    return s;
  }
  std::string server_log(const GlmOcrState& s) { return read_all(s.ocr_root / "llama-server.log"); }
  // The log once it holds `count` lines containing `text`: the server's standard error reaches it
  // through a reader thread, a moment after the server answered.
  std::string server_log_with(const GlmOcrState& s, std::string_view text, std::size_t count = 1) {
    // The limit is for the whole wait, not for each attempt.
    const auto give_up = std::chrono::steady_clock::now() + kAnswerGuard;
    std::string log;
    for (;;) {
      log = server_log(s);
      std::size_t seen = 0;
      // Counts occurrences, resuming one character after the start of the last match. That equals
      // the count of lines as long as the text appears once in a line.
      for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++seen;
      // On time-out the log is returned as it stands, so the caller's own expectation fails and
      // can show it, instead of the helper hanging.
      if (seen >= count || std::chrono::steady_clock::now() > give_up) break;
      std::this_thread::sleep_for(10ms);
    }
    return log;
  }

  fs::path root_, model_, projector_;
  std::map<std::string, std::string> env_;
  std::shared_ptr<CountingProcesses> processes_;
  // Shared ownership: the test holds the same objects, and this list keeps them alive until
  // TearDown has stopped their servers.
  std::vector<std::shared_ptr<GlmOcrState>> states_;
};

TEST_F(GlmFolder, RecognisesRealTextAndGivesTheServerExactlyItsArguments) {
  // 3072 MiB is the largest figure that still adds "--no-mmproj-offload", so the argument line
  // below has its longest form.
  auto s = state("{}", 3072 * kMiB);
  const auto page = platform::testing::render_text_png(
      {.lines = {"The quick brown fox", "jumps over the lazy dog"}, .pixel_height = 48});
  ASSERT_FALSE(page.empty());
  auto text = run_glm_ocr(*s, page);
  ASSERT_TRUE(text) << text.error();
  // A share of the words is asked for, not equality, because the page has two lines and a misread
  // word should not fail the test.
  EXPECT_GE(platform::testing::word_recall("The quick brown fox jumps over the lazy dog", *text),
            0.8)
      << *text;
  const std::string port = std::to_string(s->options.port);
  // The match starts at the log prefix and ends with the line break, so an extra argument at the
  // front, in the middle or at the end would break it.
  EXPECT_NE(server_log_with(*s, "argv:")
                .find("[llama-server] argv: -m " + model_.string() + " --mmproj " +
                      projector_.string() + " -c 4096 -np 1 -ngl all --host 127.0.0.1 --port " +
                      port + " --no-webui --no-mmproj-offload\n"),
            std::string::npos)
      << server_log(*s);
  EXPECT_EQ(processes_->starts, 1);
  // The key reaches the server through its environment only: its command line, which every
  // user of the machine can read, never holds it.
  {
    std::lock_guard lock(processes_->mu);
    ASSERT_EQ(processes_->servers.size(), 1u);
    const auto& spawned = processes_->servers[0];
    for (const auto& arg : spawned.args) EXPECT_EQ(arg.find(s->api_key), std::string::npos);
    EXPECT_NE(std::find(spawned.env.begin(), spawned.env.end(),
                        std::pair<std::string, std::string>(kGlmKeyVariable, s->api_key)),
              spawned.env.end());
  }
  std::string cmdline;
  {
    // s->server is shared with the code that starts and stops the server, so its pid is read under
    // the lock.
    std::lock_guard lock(s->server_mu);
    cmdline = read_all("/proc/" + std::to_string(s->server->pid()) + "/cmdline");
  }
  // Needed before the next check: read_all gives an empty string when the file cannot be read, and
  // a search for the key in that would pass without proving anything.
  EXPECT_FALSE(cmdline.empty());
  EXPECT_EQ(cmdline.find(s->api_key), std::string::npos) << cmdline;
  // The key is the one the server demands: a probe without it is refused.
  httplib::Client client("127.0.0.1", s->options.port);
  // This client sends no Authorization header. The health check on the next line goes to the same
  // server with the key and succeeds.
  EXPECT_EQ(client.Get("/health")->status, 401);
  EXPECT_TRUE(check_glm_ocr_health(*s));
}

// Checks the rule twice: on the argument list alone, where nothing is started, and on the command
// line a real start logs.
TEST_F(GlmFolder, TheProjectorOffloadSwitchFollowsTheDeviceMemory) {
  struct Case {
    std::uint64_t vram;
    // The limits on both sides: 3072 MiB sets the switch and 3073 MiB does not. Zero, meaning no
    // device, does not set it either, while a single byte does.
    bool off;
  } cases[] = {{3072 * kMiB, true}, {3073 * kMiB, false}, {0, false}, {1, true}};
  for (const auto& c : cases) {
    auto args = glm_server_arguments("m", "p", 17608, c.vram);
    // The switch has to be the last argument, as only the back of the list is looked at.
    EXPECT_EQ(args.back() == "--no-mmproj-offload", c.off) << c.vram;
    // Seven options with a value (-m, --mmproj, -c, -np, -ngl, --host, --port) make 14,
    // "--no-webui" makes 15, and the projector switch 16.
    EXPECT_EQ(args.size(), c.off ? 16u : 15u);
  }
  auto s = state("{\"answer\": \"x\"}", 3073 * kMiB);
  ASSERT_TRUE(run_glm_ocr(*s, blank_png(10, 10)));
  const std::string log = server_log_with(*s, "argv:");
  EXPECT_EQ(log.find("--no-mmproj-offload"), std::string::npos);
  // With the line break included, this shows that "--no-webui" ends the line and nothing follows
  // it.
  EXPECT_NE(log.find("--no-webui\n"), std::string::npos);
}

TEST_F(GlmFolder, TheServerReceivesImagesShrunkByTheRule) {
  auto s = state("{\"answer\": \"seen\"}");
  struct Case {
    int w, h;
    // Worked by min(2000 / longest side, 0.8): for 100x50 the quotient is 20, so 0.8 applies and
    // gives 80x40; for 5000x1000 it is 0.4, giving 2000x400. For 3x1 the sides become 2.4 and 0.8,
    // sent as 2 and 1, so a side never drops to zero in these cases.
    std::string sent;
  } cases[] = {{100, 50, "80x40"}, {5000, 1000, "2000x400"}, {1, 1, "1x1"}, {3, 1, "2x1"}};
  std::size_t sent = 0;
  for (const auto& c : cases) {
    auto text = run_glm_ocr(*s, blank_png(c.w, c.h));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "seen");
    // One server serves all cases and its log grows, so each round waits for one more image line
    // than the round before. Without the count, the line of the previous case could be taken for
    // this one.
    const std::string log = server_log_with(*s, "[llama-server] image ", ++sent);
    const auto last = log.rfind("[llama-server] image ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(log.substr(last, log.find('\n', last) - last), "[llama-server] image " + c.sent)
        << c.w << "x" << c.h;
  }
  EXPECT_EQ(processes_->starts, 1);  // one server for every call
  // The PNG keeps the image's channels.
  auto png = prepare_ocr_image(blank_png(100, 50));
  int w = 0, h = 0, n = 0;
  // Reads only the PNG's header, which is enough for the size and the channel count.
  ASSERT_TRUE(stbi_info_from_memory(png->data(), static_cast<int>(png->size()), &w, &h, &n));
  EXPECT_EQ(n, 1);
}

// The images the other back-ends read are read here too, each sent as a PNG of its own channels.
TEST(PrepareOcrImage, ReadsEveryFormatTheOtherBackEndsRead) {
  Pix* grey = pixCreate(100, 50, 8);
  // 120 lies below the threshold of 128 used for the two-level copy, so the whole of that copy
  // falls on one side.
  pixSetAllArbitrary(grey, 120);
  // The encoders get the depth they need: 32 bits for the colour formats, and one bit for TIFF G4,
  // which stores nothing deeper.
  Pix* colour = pixConvertTo32(grey);
  Pix* bits = pixThresholdToBinary(grey, 128);
  Pix* mapped = pixConvertGrayToColormap(grey);
  // Leptonica allocates the buffer and leaves it to the caller, so the bytes are copied into a
  // vector and the buffer is released with Leptonica's own function.
  const auto bytes = [](Pix* pix, int format) {
    l_uint8* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(pixWriteMem(&data, &size, pix, format), 0) << format;
    std::vector<std::uint8_t> out(data, data + size);
    lept_free(data);
    return out;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> image;
    // The channels expected in the PNG that is sent. The two-level image and the one with a colour
    // map both come out as grey, although neither is stored as 8-bit grey.
    int channels;
  } cases[] = {
      {"tiff", bytes(grey, IFF_TIFF_ZIP), 1},
      {"tiff g4", bytes(bits, IFF_TIFF_G4), 1},
      {"webp", bytes(colour, IFF_WEBP), 3},
      {"jpeg", bytes(colour, IFF_JFIF_JPEG), 3},
      {"png with a colour map", bytes(mapped, IFF_PNG), 1},
      {"bmp", bytes(colour, IFF_BMP), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.image.empty());
    auto png = prepare_ocr_image(c.image);
    ASSERT_TRUE(png) << png.error();
    int w = 0, h = 0, n = 0;
    ASSERT_TRUE(stbi_info_from_memory(png->data(), static_cast<int>(png->size()), &w, &h, &n));
    // Every source is 100x50, so the factor is 0.8 and the result 80x40, whatever the format.
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 40);
    EXPECT_EQ(n, c.channels);
  }
  // pixDestroy clears the pointer it is given, which here is the loop's copy. The four outer
  // pointers keep their old values and must not be used after this line.
  for (Pix* p : {grey, colour, bits, mapped}) pixDestroy(&p);
}

TEST_F(GlmFolder, TwoConcurrentCallsStartOneServer) {
  // The delay keeps the first caller waiting for a healthy server long enough for the second to
  // arrive. The second must then use the server the first one recorded instead of starting its
  // own.
  auto s = state(R"({"healthDelayMs": 400, "answer": "both"})");
  Result<std::string> a, b;
  std::thread first([&] { a = run_glm_ocr(*s, blank_png(20, 20)); });
  std::thread second([&] { b = run_glm_ocr(*s, blank_png(20, 20)); });
  // Each thread writes only its own result, and both are joined before either is read.
  first.join();
  second.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(processes_->starts, 1);
}

// Each waiter queues only after the one before it, so the arrival order is known; a plain mutex
// hands the lock to whichever thread the scheduler wakes.
TEST(GlmStartPermit, WaitersAreServedInArrivalOrder) {
  GlmOcrState state;
  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  // Has to match the list of eight numbers in the assertion below.
  constexpr int kWaiters = 8;
  for (int round = 0; round < 20; ++round) {
    order.clear();
    // Holding the lock here makes every waiter queue, so none can finish before the order of
    // arrival is complete.
    state.start_lock.lock();
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&, i] {
        std::lock_guard permit(state.start_lock);
        std::lock_guard o(order_mu);
        order.push_back(i);
      });
      // queued() counts the holder as well as the waiters. After thread i = 0 has queued it is 2
      // (this thread and the waiter), after i = 1 it is 3, hence i + 2. Only then is the next
      // thread started.
      while (state.start_lock.queued() < static_cast<std::uint64_t>(i) + 2)
        std::this_thread::yield();
    }
    state.start_lock.unlock();
    // Joined before the assertion, because ASSERT_EQ returns from the test on failure, and
    // destroying a std::thread that is still joinable ends the program.
    for (auto& t : waiters) t.join();
    waiters.clear();
    ASSERT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << "round " << round;
    // The count falls back to zero once the last holder has left, so the next round starts from a
    // clean state.
    EXPECT_EQ(state.start_lock.queued(), 0u);
  }
}

TEST_F(GlmFolder, TheMemoryGateCountsRamAndVramTogether) {
  // Exactly 6 GiB is enough.
  EXPECT_TRUE(check_glm_memory(4 * kGiB, 2 * kGiB));
  // One MiB short is refused although the message shows 2.0: 2047 MiB is 1.999 GiB, and the
  // figures are rounded to one decimal.
  EXPECT_EQ(check_glm_memory(4 * kGiB, 2 * kGiB - kMiB).error(),
            "combined RAM and VRAM is below 6 GiB (RAM 4.0 GiB, VRAM 2.0 GiB)");
  EXPECT_TRUE(check_glm_memory(UINT64_MAX, UINT64_MAX));  // saturates, never wraps

  // The order of the arguments is VRAM, then RAM: 2 GiB and 4 GiB, the same limit as above but
  // through a whole recognition.
  auto passes = state("{\"answer\": \"ok\"}", 2 * kGiB, 4 * kGiB);
  EXPECT_TRUE(run_glm_ocr(*passes, blank_png(4, 4)));
  auto refused = state("{}", 2 * kGiB - kMiB, 4 * kGiB);
  auto text = run_glm_ocr(*refused, blank_png(4, 4));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "combined RAM and VRAM is below 6 GiB (RAM 4.0 GiB, VRAM 2.0 GiB)");
  EXPECT_EQ(processes_->starts, 1);  // only the first one started a server
}

// Follows the use count through a full cycle. Recognition starts the server; the count only
// decides when it stops.
TEST_F(GlmFolder, TheLastEndOfUseStopsTheServerAndABeginDoesNotStartIt) {
  auto s = state("{\"answer\": \"a\"}");
  begin_glm_ocr_use(*s);
  {
    // Raises the count from 1 to 2. The end of the block brings it back to 1, which must leave the
    // server running.
    GlmOcrUse second(s);
    ASSERT_TRUE(run_glm_ocr(*s, blank_png(8, 8)));
  }
  ASSERT_TRUE(has_glm_ocr_server(*s));  // one use is still open
  // Taken now, because the recorded server is gone after the last end and the pid is needed to
  // look for the process itself.
  const auto pid = s->server->pid();
  end_glm_ocr_use(*s);
  EXPECT_FALSE(has_glm_ocr_server(*s));
  // Checked at once and without a wait, so the end of use must return only after the process is
  // gone.
  EXPECT_FALSE(platform::is_process_alive(pid));
  begin_glm_ocr_use(*s);
  EXPECT_FALSE(has_glm_ocr_server(*s));
  ASSERT_TRUE(run_glm_ocr(*s, blank_png(8, 8)));  // the next recognition starts it again
  EXPECT_EQ(processes_->starts, 2);
  end_glm_ocr_use(*s);
  EXPECT_FALSE(has_glm_ocr_server(*s));
}

TEST_F(GlmFolder, AForeignProcessOnTheUsualPortIsPassedByAndNeverSeesTheKey) {
  auto s = state("{\"answer\": \"a\"}");
  httplib::Server foreign;
  std::atomic<int> requests{0};
  std::atomic<bool> saw_key{false};
  // Runs before any route is looked up, so it sees every request, whatever its path.
  foreign.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    if (req.has_header("Authorization")) saw_key = true;
    // The body would pass both as a health answer and as a recognition result. Had the back-end
    // used this server, the text would be "stolen" and not merely an error.
    res.set_content(R"({"status":"ok","choices":[{"message":{"content":"stolen"}}]})",
                    "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Takes the preferred port before the back-end starts, so the back-end has to choose another
  // one.
  ASSERT_TRUE(foreign.bind_to_port("127.0.0.1", s->options.port));
  std::thread serving([&] { foreign.listen_after_bind(); });
  while (!foreign.is_running()) std::this_thread::sleep_for(5ms);
  auto text = run_glm_ocr(*s, blank_png(8, 8));
  std::uint16_t used = 0;
  {
    std::lock_guard lock(s->server_mu);
    // s->port is the port the server really runs on; options.port is only the one tried first.
    used = s->port;
  }
  // Stopped and joined before the first assertion that can return from the test, since the serving
  // thread uses the locals above and must not be left running.
  foreign.stop();
  serving.join();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "a");
  EXPECT_NE(used, 0);
  EXPECT_NE(used, s->options.port);
  EXPECT_FALSE(saw_key);
  // Stronger than the check of the key: the foreign process did not receive even a request without
  // one.
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(processes_->starts, 1);
}

TEST_F(GlmFolder, AServerThatNeverGetsReadyIsStoppedAfterTheWait) {
  auto s = state(R"({"neverHealthy": true})");
  // Set after state() returned and before the first call, in place of the 20 s limit, so that the
  // failure comes quickly.
  s->options.ready_timeout = 600ms;
  auto text = run_glm_ocr(*s, blank_png(8, 8));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "GLM OCR server did not open port " + std::to_string(s->options.port) +
                              "; see " + (s->ocr_root / "llama-server.log").string());
  EXPECT_FALSE(has_glm_ocr_server(*s));
  // An empty job shows that the process itself has ended, not just that the state has forgotten
  // it.
  EXPECT_TRUE(s->kill_job->pids().empty());
}

// Fixes the order inside run_glm_ocr: the server is made ready first and the image is decoded
// after that. A decoding error therefore leaves a running server behind, ready for the next image.
TEST_F(GlmFolder, BytesThatAreNoImageStillStartTheServerFirst) {
  auto s = state("{\"answer\": \"a\"}");
  const std::string junk = "not an image at all";
  auto text =
      run_glm_ocr(*s, std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("decode OCR image: ")) << text.error();
  EXPECT_TRUE(has_glm_ocr_server(*s));
  // The answer is only white space, so trimming leaves nothing, and that is reported as an error
  // and not returned as an empty text.
  auto empty = state(R"({"answer": "  \n "})");
  EXPECT_EQ(run_glm_ocr(*empty, blank_png(4, 4)).error(), "GLM OCR returned no text");
}

TEST(GlmDevices, TheLargestDeviceFigureIsTaken) {
  struct Case {
    std::string line;
    // Only the first "(" counts, so "(rev 2)" hides the figure after it. Spaces and a plus sign
    // before the digits are accepted. A missing unit, missing digits, or a number above
    // 18446744073709551615, the largest 64-bit value, gives no figure.
    std::optional<std::uint64_t> mib;
  } cases[] = {
      {"  Vulkan0: Radeon RX (8176 MiB, 7900 MiB free)", 8176},
      {"  Vulkan0: Card (rev 2) (4096 MiB, 4000 MiB free)", std::nullopt},
      {"x (+12 MiB)", 12},
      {"x ( 7 MiB)", 7},
      {"x ( 7 )", std::nullopt},
      {"x (99999999999999999999 MiB)", std::nullopt},
      {"x (MiB)", std::nullopt},
      {"x (+ MiB)", std::nullopt},
      {"no figure", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_device_memory_mib(c.line), c.mib) << c.line;

  auto processes = platform::make_system_processes();
  EXPECT_EQ(probe_device_memory(*processes, kServer), 0u);  // the stand-in names no device
  ::setenv("TARVEX_VISION_STANDIN_DEVICES",
           "Vulkan0: A (4096 MiB, 4000 MiB free);Vulkan1: B (8192 MiB, 8000 MiB free)", 1);
  // The largest device, not the sum: 8192 and not 12288. The child inherits the variable set
  // above.
  EXPECT_EQ(probe_device_memory(*processes, kServer), 8192 * kMiB);
  ::unsetenv("TARVEX_VISION_STANDIN_DEVICES");
  EXPECT_EQ(probe_device_memory(*processes, "/nonexistent/llama-server.exe"), 0u);
}

// --- Downloads -------------------------------------------------------------------------------

// Serves the packed release, counting requests; "/missing" answers 404.
class FileServer {
 public:
  // When the constructor returns, the port is known and the server is accepting, so url() can be
  // used at once. The folder is read anew for each request, so a file replaced during a test is
  // served in its new form.
  explicit FileServer(fs::path folder) : folder_(std::move(folder)) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the file is looked up, so requests answered with 404 count too.
      ++requests;
      // The leading slash is cut off because joining an absolute path would replace folder_
      // instead of extending it.
      const fs::path file = folder_ / req.path.substr(1);
      if (req.path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
        res.status = 404;
        return;
      }
      res.set_content(read_all(file), "application/octet-stream");
    });
    // Bound here and not in the thread, so port_ is set before anyone can ask for a URL.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~FileServer() {
    // Makes listen_after_bind return; without it the join would wait for ever.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::atomic<int> requests{0};

 private:
  fs::path folder_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The digests of the packed release, by file name.
std::map<std::string, std::string> release_sums() {
  // Keyed by the bare file name, without the folder. Of two entries with the same name in
  // different folders, the later one would win.
  std::map<std::string, std::string> sums;
  std::istringstream lines(read_all(kRelease / "SHA256SUMS"));
  std::string digest, path;
  while (lines >> digest >> path) sums[fs::path(path).filename().string()] = digest;
  return sums;
}

std::string zip_of(const fs::path& file,
                   const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // An existing archive is replaced, which lets one test pack the same path twice.
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // libzip does not copy the buffers and reads them only in zip_close, so they must live until
  // then. Each string has its own allocation because a growing vector would move short strings,
  // and their characters with them.
  std::vector<std::unique_ptr<std::string>> keep;
  for (const auto& [name, data] : entries) {
    keep.push_back(std::make_unique<std::string>(data));
    zip_source_t* src = zip_source_buffer(z, keep.back()->data(), keep.back()->size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  }
  zip_close(z);
  return file.string();
}

// Adds states that find nothing installed and must download. Tests usually take a copy of the
// sources, change one entry and pass it to the runtime functions directly, which leaves the
// state's own options as they were.
class GlmDownloads : public GlmFolder {
 protected:
  // A state with no overrides and sources on the file server.
  std::shared_ptr<GlmOcrState> fetching_state(const FileServer& files) {
    auto s = state("{}");
    s->options.env = [this](std::string_view name) -> std::optional<std::string> {
      // The only variable that is set, and it points into the test's folder. The three overrides
      // from state() are hidden, and a copy installed on the machine is not found either.
      if (name == "TARVEX_LOCAL_DIR") return (root_ / "local").string();
      return std::nullopt;
    };
    GlmOcrSources sources;
    sources.runtime_url = files.url("/runtime/b10103/" + std::string(kRuntimeArchiveName));
    sources.model_url = files.url("/models/" + std::string(kGlmModelFile));
    sources.projector_url = files.url("/models/" + std::string(kGlmProjectorFile));
    sources.sha256 = release_sums();
    // Low enough for the packed files to pass the size check once they are in place.
    sources.model_min_bytes = 10;
    sources.projector_min_bytes = 10;
    sources.connect_timeout = 5s;
    sources.stall_timeout = 5s;
    s->options.sources = sources;
    return s;
  }
};

TEST_F(GlmDownloads, TheReleaseIsFetchedOnceAndItsServerAnswers) {
  FileServer files(kRelease);
  auto s = fetching_state(files);
  const auto page = platform::testing::render_text_png({.lines = {"Downloaded once"}});
  auto text = run_glm_ocr(*s, page);
  ASSERT_TRUE(text) << text.error();
  EXPECT_GE(platform::testing::word_recall("Downloaded once", *text), 0.5) << *text;
  // One request each for the runtime archive, the model and the projector.
  EXPECT_EQ(files.requests, 3);
  EXPECT_TRUE(fs::is_regular_file(s->ocr_root / "runtime/b10103/llama-server.exe"));
  EXPECT_TRUE(fs::is_regular_file(s->ocr_root / "models" / kGlmModelFile));
  EXPECT_FALSE(fs::exists(s->ocr_root / "downloads/llama-vulkan.zip.partial"));
  // A second start finds everything in place.
  stop_glm_ocr_server(*s);
  ASSERT_TRUE(run_glm_ocr(*s, page));
  // Still three: the second start took all of them from the folder.
  EXPECT_EQ(files.requests, 3);
  const auto sources = *s->options.sources;
  EXPECT_TRUE(locate_llama_server(*s, sources));
  EXPECT_TRUE(resolve_glm_model(*s, sources));
  EXPECT_TRUE(resolve_glm_projector(*s, sources));
  EXPECT_EQ(files.requests, 3);
}

TEST_F(GlmDownloads, A404LeavesNoPartialFile) {
  FileServer files(kRelease);
  auto s = fetching_state(files);
  auto sources = *s->options.sources;
  sources.model_url = files.url("/missing");
  // The URL is passed apart from the sources, while the digest is looked up in them by file name.
  // The name is still a listed one, so the request is made and the 404 is what fails.
  auto got = ensure_model_file(*s, sources, kGlmModelFile, sources.model_url, 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "download " + files.url("/missing") + ": HTTP 404 Not Found");
  EXPECT_FALSE(fs::exists(s->ocr_root / "downloads" / (std::string(kGlmModelFile) + ".partial")));
  EXPECT_FALSE(fs::exists(s->ocr_root / "models" / kGlmModelFile));
}

TEST_F(GlmDownloads, AChecksumMismatchDeletesTheFileAndSaysSo) {
  FileServer files(kRelease);
  auto s = fetching_state(files);
  auto sources = *s->options.sources;
  // A digest of full length, 64 hexadecimal digits, so the failure comes from the comparison with
  // the file's real digest.
  sources.sha256[std::string(kGlmModelFile)] = std::string(64, '0');
  auto got = ensure_model_file(*s, sources, kGlmModelFile, sources.model_url, 10);
  ASSERT_FALSE(got);
  EXPECT_TRUE(
      got.error().starts_with("checksum mismatch for GLM-OCR.Q4_K_M.gguf: expected SHA-256 " +
                              std::string(64, '0') + ", got "))
      << got.error();
  EXPECT_TRUE(got.error().ends_with("; the download was deleted"));
  EXPECT_FALSE(fs::exists(s->ocr_root / "downloads" / (std::string(kGlmModelFile) + ".partial")));
  EXPECT_FALSE(fs::exists(s->ocr_root / "models" / kGlmModelFile));
  // The runtime archive likewise: deleted, nothing extracted.
  sources.sha256[std::string(kRuntimeArchiveName)] = std::string(64, 'f');
  auto runtime = locate_llama_server(*s, sources);
  ASSERT_FALSE(runtime);
  EXPECT_TRUE(
      runtime.error().starts_with("checksum mismatch for " + std::string(kRuntimeArchiveName)));
  // Not even the folder exists, so the digest is checked before anything is prepared for
  // extraction.
  EXPECT_FALSE(fs::exists(s->ocr_root / "runtime"));
  EXPECT_FALSE(fs::exists(s->ocr_root / "downloads/llama-vulkan.zip.partial"));
  // No digest at all: nothing is downloaded.
  const int before = files.requests;
  // Without an entry the call fails before any request goes out, as the unchanged count shows.
  sources.sha256.erase(std::string(kGlmProjectorFile));
  EXPECT_FALSE(ensure_model_file(*s, sources, kGlmProjectorFile, sources.projector_url, 10));
  EXPECT_EQ(files.requests, before);
}

TEST_F(GlmDownloads, AnArchiveEntryThatLeavesTheFolderIsRefused) {
  const fs::path served = root_ / "served";
  fs::create_directories(served / "runtime/b10103");
  const fs::path archive = served / "runtime/b10103" / kRuntimeArchiveName;
  // The good entry comes first on purpose: the second one must make the whole archive fail, and
  // nothing of the first may remain.
  zip_of(archive, {{"llama-server.exe", "#!/bin/sh\n"}, {"../x", "escaped"}});
  FileServer files(served);
  auto s = fetching_state(files);
  auto sources = *s->options.sources;
  // The real digest of the archive just made, so the check passes and the extraction is reached.
  sources.sha256[std::string(kRuntimeArchiveName)] = *framework::sha256_of_file(archive);
  auto got = locate_llama_server(*s, sources);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "extract runtime archive: entry ../x would leave the destination");
  EXPECT_FALSE(fs::exists(s->ocr_root / "runtime/b10103"));
  // Where "../x" would land, seen from runtime/b10103.
  EXPECT_FALSE(fs::exists(s->ocr_root / "runtime/x"));
  EXPECT_FALSE(fs::exists(s->ocr_root / "runtime/b10103/llama-server.exe"));

  // An executable two folders down is not found.
  zip_of(archive, {{"a/b/llama-server.exe", "#!/bin/sh\n"}});
  // The archive was rewritten in place, so its digest has to be taken again.
  sources.sha256[std::string(kRuntimeArchiveName)] = *framework::sha256_of_file(archive);
  EXPECT_EQ(locate_llama_server(*s, sources).error(),
            "llama-server.exe missing from downloaded runtime");
}

TEST_F(GlmDownloads, FilesAreFoundInTheirKnownPlacesBeforeAnyDownload) {
  FileServer files(kRelease);
  auto s = fetching_state(files);
  auto sources = *s->options.sources;
  // WinGet: a package folder "ggml.llamacpp_<anything>" is searched, one without "_" is not.
  write_file(root_ / "local/Microsoft/WinGet/Packages/ggml.llamacppx/llama-server.exe", "x");
  EXPECT_FALSE(find_llama_server_exe(s->options.env));
  write_file(root_ / "local/Microsoft/WinGet/Packages/ggml.llamacpp_Micro/llama-server.exe", "x");
  EXPECT_EQ(find_llama_server_exe(s->options.env),
            root_ / "local/Microsoft/WinGet/Packages/ggml.llamacpp_Micro/llama-server.exe");
  // The search for the server accepts this file as it is, so neither its content nor a download
  // matters here.
  EXPECT_EQ(*locate_llama_server(*s, sources),
            root_ / "local/Microsoft/WinGet/Packages/ggml.llamacpp_Micro/llama-server.exe");
  // The runtime folder comes before WinGet, one folder down at most.
  write_file(s->ocr_root / "runtime/b10103/bin/llama-server.exe", "x");
  // The WinGet copy is still there, so this shows the order of the two places.
  EXPECT_EQ(*locate_llama_server(*s, sources), s->ocr_root / "runtime/b10103/bin/llama-server.exe");
  // A model one byte short is fetched again; one at the minimum is used as it is.
  const fs::path model = s->ocr_root / "models" / kGlmModelFile;
  const auto full = fs::file_size(kRelease / "models" / kGlmModelFile);
  // One byte short of the real file and filled with "x", so its content tells a kept file from a
  // fetched one.
  write_file(model, std::string(full - 1, 'x'));
  // The minimum equals the file's size, so it is kept. For a file already in place the size
  // decides; this content could not match the digest.
  EXPECT_EQ(*ensure_model_file(*s, sources, kGlmModelFile, sources.model_url, full - 1), model);
  EXPECT_EQ(files.requests, 0);
  // The minimum is now one byte above the size, so the file counts as incomplete and is replaced,
  // at the cost of one request.
  EXPECT_EQ(*ensure_model_file(*s, sources, kGlmModelFile, sources.model_url, full), model);
  EXPECT_EQ(files.requests, 1);
  EXPECT_EQ(read_all(model), read_all(kRelease / "models" / kGlmModelFile));
  // An override naming a missing file is passed over without a word.
  env_["TARVEX_GLM_MODEL"] = (root_ / "nowhere.gguf").string();
  auto env = env_;
  s->options.env = [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  sources.model_min_bytes = 10;
  // With the override passed over, the search goes on to the models folder, where the file fetched
  // above is large enough for the minimum of 10 bytes.
  EXPECT_EQ(*resolve_glm_model(*s, sources), model);
}

}  // namespace
}  // namespace tarvex::document_ocr
