// The speech stand-ins as the program meets them: real processes, real HTTP, real recognition.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/process.hpp"
#include "recognizer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBin = SPEECH_BIN;
// What the program hands its warm server for the run.
const std::string kSecret = "a-run-secret-0123456789abcdef";
// The whole header value the server compares, scheme included.
const std::string kBearer = "Bearer " + kSecret;
const fs::path kData = SPEECH_TESTDATA;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Model files of this run, removed at its end.
struct ModelDir {
  // The process id keeps test runs that overlap in time out of each other's directory.
  fs::path path = fs::temp_directory_path() / ("speech-standin-" + std::to_string(getpid()));
  ModelDir() { fs::create_directories(path); }
  ~ModelDir() { fs::remove_all(path); }
};

// The static directory object lives until the process exits, so files stay available to every
// server and tool started by the tests. The counter gives each call a file of its own, and a later
// model never overwrites one in use.
fs::path model_with(const std::string& settings) {
  static ModelDir models;
  static int n = 0;
  const fs::path& dir = models.path;
  fs::path file = dir / ("model" + std::to_string(++n) + ".gguf");
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before its path reaches another process.
  std::ofstream(file, std::ios::binary)
      << speech::model_file_bytes(nlohmann::json::parse(settings), 1'100'000);
  return file;
}

// A running stand-in server on a port of its own choosing. What its output tells is shared with
// the reader thread, which may deliver a last line after the server object is gone.
class Server {
 public:
  // Starts the program on port 0 and blocks until it has printed the port it got, or for 30
  // seconds. On a timeout the port stays 0, which is why the tests assert on port() before they
  // send anything.
  explicit Server(const fs::path& model) {
    tarvex::platform::SpawnOptions o;
    o.program = kBin / "parakeet-server.exe";
    o.args = {"--model", model.string(), "--port", "0", "--host", "127.0.0.1"};
    o.env = {{"PARAKEET_API_KEY", kSecret}};
    // The callback holds its own shared_ptr to the state and never touches the Server object
    // itself.
    o.on_output = [seen = seen_](tarvex::platform::OutputStream, std::string line) {
      std::lock_guard lock(seen->mu);
      if (auto at = line.find("listening on 127.0.0.1:"); at != std::string::npos)
        seen->port = std::stoi(line.substr(at + 23));
      seen->lines.push_back(std::move(line));
      seen->cv.notify_all();
    };
    child_ = *tarvex::platform::spawn(o);
    std::unique_lock lock(seen_->mu);
    seen_->cv.wait_for(lock, 30s, [&] { return seen_->port != 0; });
  }
  // The server listens until it is stopped, so the kill has to come before the wait. Its result is
  // dropped because the process may have ended already.
  ~Server() {
    (void)child_->kill();
    child_->wait();
  }
  int port() const {
    std::lock_guard lock(seen_->mu);
    return seen_->port;
  }
  // Returns a copy taken under the lock, as the reader thread may still be adding lines.
  std::vector<std::string> lines() {
    std::lock_guard lock(seen_->mu);
    return seen_->lines;
  }

 private:
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    int port = 0;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::shared_ptr<tarvex::platform::Child> child_;
};

struct Answer {
  // Stays 0 when the transfer itself failed, so it differs from every status the server can send.
  long status = 0;
  std::string body;
};

// Write callback for curl, which calls it once per piece of the body. The unnamed parameter is the
// item size, which curl fixes at 1, so n is the byte count. Returning any other number would abort
// the transfer.
std::size_t collect(char* data, std::size_t, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, n);
  return n;
}

// Posts the parts in the order given: {name, value, filename, type}.
struct Part {
  // post() leaves an empty filename or type unset.
  std::string name, value, filename, type;
};
Answer post(int port, const std::vector<Part>& parts, const std::string& authorization = kBearer) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  // With an empty string no Authorization header is sent at all, and the list stays null, which
  // curl accepts both as the option and when freeing.
  if (!authorization.empty())
    headers = curl_slist_append(headers, ("Authorization: " + authorization).c_str());
  curl_mime* mime = curl_mime_init(curl);
  for (const auto& p : parts) {
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, p.name.c_str());
    // The size is passed explicitly because WAV data holds zero bytes, which would otherwise end
    // the value early.
    curl_mime_data(part, p.value.data(), p.value.size());
    if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
    if (!p.type.empty()) curl_mime_type(part, p.type.c_str());
  }
  Answer a;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/audio/transcriptions";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  // The transfer reads the header list and the parts while it runs, so they are freed only after
  // it is over.
  curl_slist_free_all(headers);
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  return a;
}

// Sends the one set of parts, in the one order, that the server's check_parts accepts.
Answer transcribe(int port, const std::string& wav) {
  return post(port, {{"file", wav, "audio.wav", "audio/wav"}, {"response_format", "json", "", ""}});
}

struct Run {
  // Remains -1 when the process ended without an exit code of its own.
  int code = -1;
  std::string out, err;
};
Run run_program(const std::string& program, const std::vector<std::string>& args,
                std::vector<std::pair<std::string, std::string>> env = {}) {
  Run r;
  std::mutex mu;
  tarvex::platform::SpawnOptions o;
  o.program = kBin / program;
  o.args = args;
  o.env = std::move(env);
  // Both callbacks write to locals of this function by reference, so it must not return before
  // on_exit has run.
  o.on_output = [&](tarvex::platform::OutputStream s, std::string line) {
    // Lines arrive without their line end and get one back here. A last line that had none
    // therefore gains one: the scripted "bad model" is expected as "bad model\n" further down.
    std::lock_guard lock(mu);
    (s == tarvex::platform::OutputStream::Stdout ? r.out : r.err) += line + "\n";
  };
  // The exit report comes after the last output line; wait() alone may come before it.
  std::condition_variable ended;
  bool done = false;
  o.on_exit = [&](tarvex::platform::ExitStatus status) {
    std::lock_guard lock(mu);
    r.code = status.code.value_or(-1);
    done = true;
    ended.notify_all();
  };
  auto child = *tarvex::platform::spawn(o);
  std::unique_lock lock(mu);
  // The predicate covers a program that ends before the wait begins: done is then already true and
  // no notification is needed.
  ended.wait(lock, [&] { return done; });
  return r;
}

Run cli(const std::vector<std::string>& args,
        std::vector<std::pair<std::string, std::string>> env = {}) {
  return run_program("parakeet-cli.exe", args, std::move(env));
}

// A PCM WAV of `frames` frames at `rate` Hz, `channels` wide; silence unless `sample` says.
std::string wav_of(
    std::uint32_t rate, std::uint16_t channels, std::uint32_t frames,
    const std::function<std::int16_t(std::uint32_t frame, std::uint16_t channel)>& sample = {}) {
  std::string wav;
  // Writes the low byte first whatever the host's byte order, as WAV requires.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav += char(v >> (8 * i));
  };
  auto put16 = [&](std::uint16_t v) {
    wav += char(v & 0xff);
    wav += char(v >> 8);
  };
  wav = std::string("RIFF", 4);
  // The RIFF size is left at 0 because read_wav_16k_mono does not look at it.
  put32(0);
  wav += "WAVEfmt ";
  // The fmt body is 16 bytes: format, channels, rate, byte rate, frame size and bits. The header
  // comes to 44 bytes in all, with the format tag at byte 20, which a test below overwrites.
  put32(16);
  put16(1);
  put16(channels);
  put32(rate);
  // This product wraps for the largest rate tested, 0xFFFFFFFF. The reader skips the field, so the
  // case still tests the rate alone.
  put32(rate * channels * 2);
  put16(static_cast<std::uint16_t>(channels * 2));
  put16(16);
  wav += "data";
  put32(frames * channels * 2);
  for (std::uint32_t f = 0; f < frames; ++f)
    for (std::uint16_t c = 0; c < channels; ++c)
      put16(static_cast<std::uint16_t>(sample ? sample(f, c) : 0));
  return wav;
}

// espeak-ng's "one two three four five" comes back roughly; these words it hears every time.
void expect_heard_counting(const std::string& text) {
  // The blanks around word and text make whole words match, the first and the last of the text
  // included; "someone" does not count as "one".
  for (const char* word : {" one ", " two ", " three "})
    EXPECT_NE((" " + text + " ").find(word), std::string::npos) << text;
}

TEST(SpeechStandinWav, ReadsPcmOfAnyRateAndChannelsAndRefusesTheRest) {
  auto speech = speech::read_wav_16k_mono(read_all(kData / "one_two_three.wav"));
  ASSERT_TRUE(speech.has_value()) << speech.error();
  EXPECT_GT(speech->size(), 16000u);  // over a second of speech

  // A 44.1 kHz stereo WAV of 4410 frames comes out as 1600 mono samples, each the mean.
  const std::string wav =
      wav_of(44100, 2, 4410, [](std::uint32_t, std::uint16_t channel) -> std::int16_t {
        return channel == 0 ? 1000 : 3000;
      });
  auto stereo = speech::read_wav_16k_mono(wav);
  ASSERT_TRUE(stereo.has_value());
  EXPECT_EQ(stereo->size(), 1600u);
  // The signal is constant, so interpolation changes nothing and each sample is (1000 + 3000) / 2.
  EXPECT_EQ((*stereo)[800], 2000);

  std::string float_wav = wav;
  // Byte 20 is the low byte of the format tag, so only the encoding changes and the rest of the
  // header stays valid.
  float_wav[20] = 3;  // IEEE float
  EXPECT_FALSE(speech::read_wav_16k_mono(float_wav).has_value());
  EXPECT_FALSE(speech::read_wav_16k_mono("not a wav").has_value());
}

// What a header may make the reader allocate: the rate is bounded, so the samples are at most
// twice the frames sent.
TEST(SpeechStandinWav, RatesOutsideTheBoundAreRefused) {
  // The cases sit on both bounds and one step outside each. At 8000 Hz the samples are twice the
  // frames, and at 192000 Hz a twelfth: 19200 / 12 = 1600.
  struct Case {
    std::uint32_t rate;
    std::uint32_t frames;
    std::size_t samples;  // 0: refused
  } const cases[] = {
      {1, 20000, 0},         {7999, 7999, 0},    {8000, 8000, 16000},  {16000, 1600, 1600},
      {192000, 19200, 1600}, {192001, 19200, 0}, {0xFFFFFFFF, 100, 0},
  };
  for (const auto& c : cases) {
    auto samples = speech::read_wav_16k_mono(wav_of(c.rate, 1, c.frames));
    if (c.samples == 0) {
      ASSERT_FALSE(samples.has_value()) << c.rate;
      // Comparing the text shows that the rate check refused the file. A rate of 0 would get
      // another text, as the reader tests for it earlier.
      EXPECT_EQ(samples.error(), "WAV sample rate must be 8000 to 192000 Hz");
    } else {
      ASSERT_TRUE(samples.has_value()) << c.rate << ": " << samples.error();
      EXPECT_EQ(samples->size(), c.samples) << c.rate;
    }
  }
}

// Only the parent that started it, with the run's secret, is heard; nobody else's audio is read.
TEST(SpeechStandinServer, HearsOnlyTheCallerWithTheRunsSecret) {
  Server server(model_with(R"({"text":"fixed"})"));
  ASSERT_NE(server.port(), 0);
  const std::string wav = read_all(kData / "silence.wav");
  const std::vector<Part> parts = {{"file", wav, "audio.wav", "audio/wav"},
                                   {"response_format", "json", "", ""}};
  // The wrong secret has the right length and differs only in its last character, while the prefix
  // agrees as far as it goes and differs in length, so both parts of the server's comparison are
  // exercised.
  struct Case {
    const char* what;
    std::string authorization;
    long status;
  } const cases[] = {
      {"no secret", "", 401},
      {"a wrong secret", "Bearer a-run-secret-0123456789abcdeX", 401},
      {"a prefix of it", "Bearer a-run-secret", 401},
      {"the secret without its scheme", kSecret, 401},
      {"the run's secret", kBearer, 200},
  };
  for (const auto& c : cases)
    EXPECT_EQ(post(server.port(), parts, c.authorization).status, c.status) << c.what;
  // A header saying 1 Hz is refused, not resampled into a gigabyte, and the server stays up.
  Server hearing(model_with("{}"));
  ASSERT_NE(hearing.port(), 0);
  auto one_hz = transcribe(hearing.port(), wav_of(1, 1, 20000));
  EXPECT_EQ(one_hz.status, 400);
  EXPECT_NE(one_hz.body.find("sample rate"), std::string::npos) << one_hz.body;
  EXPECT_EQ(transcribe(hearing.port(), wav).status, 200);
  std::string log;
  // The server logs its arguments and a few environment variables; the secret reaches it through a
  // variable that is not among them.
  for (auto& l : server.lines()) log += l + "\n";
  EXPECT_EQ(log.find(kSecret), std::string::npos);  // never in its log
  // Started without a secret it does not listen at all.
  auto bare = run_program("parakeet-server.exe", {"--model", model_with("{}").string(), "--port",
                                                  "0", "--host", "127.0.0.1"});
  // The server checks the secret before it loads the model, and reports a lack of it through
  // usage(), hence code 2.
  EXPECT_EQ(bare.code, 2);
  EXPECT_NE(bare.err.find("PARAKEET_API_KEY"), std::string::npos) << bare.err;
}

TEST(SpeechStandinServer, TranscribesSpeechAndAnswersSilenceWithEmptyText) {
  Server server(model_with("{}"));
  ASSERT_NE(server.port(), 0) << "the stand-in never listened";

  auto spoken = transcribe(server.port(), read_all(kData / "one_two_three.wav"));
  // Stops the test here on an error, with the body as the message, since the parsing below expects
  // the JSON answer.
  ASSERT_EQ(spoken.status, 200) << spoken.body;
  auto text = nlohmann::json::parse(spoken.body).at("text").get<std::string>();
  expect_heard_counting(text);

  auto silent = transcribe(server.port(), read_all(kData / "silence.wav"));
  ASSERT_EQ(silent.status, 200);
  EXPECT_EQ(nlohmann::json::parse(silent.body), (nlohmann::json{{"text", ""}}));

  // What it was given, never what was said, reaches its log.
  auto lines = server.lines();
  std::string log;
  for (auto& l : lines) log += l + "\n";
  EXPECT_NE(log.find("argv: "), std::string::npos);
  EXPECT_NE(log.find("--model"), std::string::npos);
  // This needs a text that is not empty, as an empty one is found in any string. The words checked
  // above make sure of that.
  EXPECT_EQ(log.find(text), std::string::npos);
}

TEST(SpeechStandinServer, RefusesRequestsOffTheContract) {
  Server server(model_with(R"({"text":"fixed"})"));
  ASSERT_NE(server.port(), 0);
  const std::string wav = read_all(kData / "silence.wav");
  // Each case breaks one rule of the contract and leaves the others kept, so a 400 points to that
  // rule. A missing format fails the comparison of part names, before the format's value is looked
  // at.
  struct Case {
    const char* what;
    std::vector<Part> parts;
  } cases[] = {
      {"parts reversed",
       {{"response_format", "json", "", ""}, {"file", wav, "audio.wav", "audio/wav"}}},
      {"wrong file name",
       {{"file", wav, "x.wav", "audio/wav"}, {"response_format", "json", "", ""}}},
      {"wrong type",
       {{"file", wav, "audio.wav", "audio/mpeg"}, {"response_format", "json", "", ""}}},
      {"no format", {{"file", wav, "audio.wav", "audio/wav"}}},
      {"empty audio",
       {{"file", "", "audio.wav", "audio/wav"}, {"response_format", "json", "", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(post(server.port(), c.parts).status, 400) << c.what;
  // The same server then takes a correct request, so the refusals left it working.
  auto ok = transcribe(server.port(), wav);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"text":"fixed"})");
}

TEST(SpeechStandinServer, ScriptedAnswerForms) {
  // "json" and "string" keep the text as it is, blanks included, while "plain" puts two blanks
  // before it and a blank and a line end after it. A status other than 200 is answered before any
  // transcription.
  struct Case {
    const char* settings;
    long status;
    std::string body;
  } cases[] = {
      {R"({"text":" word ","answer":"json"})", 200, R"({"text":" word "})"},
      {R"({"text":"word","answer":"string"})", 200, R"("word")"},
      {R"({"text":"word","answer":"plain"})", 200, "  word \n"},
      {R"({"text":"word","status":500})", 500, "stand-in failure as the model asks"},
  };
  for (const auto& c : cases) {
    // A server reads its model once, at its start, so each case needs a new one.
    Server server(model_with(c.settings));
    ASSERT_NE(server.port(), 0) << c.settings;
    // "RIFF" alone is not a readable WAV. The answers of 200 show that a fixed text is returned
    // without decoding the audio.
    auto a = transcribe(server.port(), "RIFF");
    EXPECT_EQ(a.status, c.status) << c.settings;
    EXPECT_EQ(a.body, c.body) << c.settings;
  }
}

TEST(SpeechStandinCli, TranscribesAsTheContractSays) {
  const auto wav = (kData / "one_two_three.wav").string();
  auto spoken = cli({"transcribe", "--model", model_with("{}").string(), "--input", wav, "--json"});
  ASSERT_EQ(spoken.code, 0) << spoken.err;
  expect_heard_counting(nlohmann::json::parse(spoken.out).at("text").get<std::string>());

  auto silent = cli({"transcribe", "--model", model_with("{}").string(), "--input",
                     (kData / "silence.wav").string(), "--json"});
  ASSERT_EQ(silent.code, 0);
  EXPECT_EQ(nlohmann::json::parse(silent.out), (nlohmann::json{{"text", ""}}));

  // Every case passes `--json`, yet "progress" prints plain lines because the tool tests for it
  // first. The failing case expects text on standard output as well, so output alone is no sign of
  // success.
  struct Case {
    const char* settings;
    std::vector<std::pair<std::string, std::string>> env;
    int code;
    std::string out, err;
  } cases[] = {
      {R"({"text":"word","cliOutput":"progress"})",
       {},
       0,
       "loading model...\n\ndecoding 100%\nword\n\n",
       ""},
      {R"({"text":"word","cliOutput":"empty"})", {}, 0, "", ""},
      {R"({"cliExitCode":1,"cliStderr":"bad model"})", {}, 1, "partial output\n", "bad model\n"},
      {R"({"text":"env"})", {{"PARAKEET_DEVICE", "cpu"}}, 0, "{\"text\":\"device=cpu\"}\n", ""},
  };
  for (const auto& c : cases) {
    auto r =
        cli({"transcribe", "--model", model_with(c.settings).string(), "--input", wav, "--json"},
            c.env);
    EXPECT_EQ(r.code, c.code) << c.settings;
    EXPECT_EQ(r.out, c.out) << c.settings;
    EXPECT_EQ(r.err, c.err) << c.settings;
  }
  // The missing model is found before any file is opened, so the code is usage()'s 2 and not the 1
  // of a failed load.
  EXPECT_EQ(cli({"transcribe", "--input", wav}).code, 2);
}

TEST(SpeechStandinRelease, ShipsTheProgramsAndModelsWithTheirDigests) {
  const fs::path release = SPEECH_RELEASE;
  const std::string sums = read_all(release / "SHA256SUMS");
  for (const char* file :
       {"runtime/v0.4.0/parakeet-v0.4.0-bin-win-cpu-x64.zip",
        "runtime/v0.4.0/parakeet-v0.4.0-bin-win-vulkan-x64.zip",
        "runtime/v0.4.0/parakeet-v0.4.0-bin-win-cuda-x64.zip",
        "runtime/v0.4.0/cudart-parakeet-bin-win-cuda-x64.zip", "models/tdt-0.6b-v3-q8_0.gguf",
        "models/tdt-0.6b-v3-q4_k.gguf", "models/tdt_ctc-110m-q8_0.gguf"}) {
    EXPECT_TRUE(fs::is_regular_file(release / file)) << file;
    // Two blanks before the path and a line end after it make the entry match whole, so a longer
    // path that merely contains this one does not count. The last entry needs its line end too.
    EXPECT_NE(sums.find(std::string("  ") + file + "\n"), std::string::npos) << file;
  }
  // Counted installed by the program: more than 1,000,000 bytes.
  EXPECT_GT(fs::file_size(release / "models/tdt_ctc-110m-q8_0.gguf"), 1'000'000u);
}

}  // namespace
