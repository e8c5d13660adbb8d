// The vision-model OCR back-end and the life of its server.
#include "document_ocr/glm_ocr.hpp"

#include <leptonica/allheaders.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <limits>
#include <numbers>

#include "base/outside_json.hpp"
#include "base/text.hpp"
#include "document_ocr/glm_runtime.hpp"
#include "document_ocr/ocr_settings.hpp"
#include "framework/log.hpp"
#include "framework/plugins/http_fetch.hpp"
#include "framework/plugins/log.hpp"
#include "framework/plugins/loopback_port.hpp"
#include "framework/plugins/verified_download.hpp"
#include "platform/memory.hpp"

namespace tarvex::document_ocr {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGlmLogTarget = "tarvex_lib::document_ocr";
// An answer is one page of text; far more is no server of ours.
constexpr std::size_t kMaxAnswerBytes = 16u << 20;

std::string gib_text(std::uint64_t bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(bytes) / kGiB);
  return buffer;
}

// Each invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // The loop has no step of its own, because next_code_point moves i past what it has read.
  for (std::size_t i = 0; i < bytes.size();)
    base::append_utf8(out, base::next_code_point(bytes, i));
  return out;
}

// Blocks the calling thread until the given time source reaches the deadline, so a substituted
// clock also governs the pauses between probes. The callback shares ownership of the promise: the
// waiter may return and drop its own reference while set_value is still finishing.
void sleep_on(TimeSource& time, Duration pause) {
  auto woken = std::make_shared<std::promise<void>>();
  auto done = woken->get_future();
  time.call_at(time.steady_now() + pause, [woken] { woken->set_value(); });
  done.wait();
}

std::uint16_t server_port(GlmOcrState& state) {
  std::lock_guard lock(state.server_mu);
  return state.port;
}

std::string base_url(GlmOcrState& state) {
  return "http://127.0.0.1:" + std::to_string(server_port(state));
}

std::uint64_t system_memory() {
  return platform::physical_memory_bytes();
}

std::string status_text(long status) {
  std::string text = std::to_string(status);
  if (auto phrase = framework::http_reason_phrase(status); !phrase.empty())
    text += " " + std::string(phrase);
  return text;
}

// Whether the process on the port is our recorded, living child.
bool listener_is_ours(GlmOcrState& state) {
  // The child and port are copied as a pair under the lock and examined after it is released, so
  // the listener lookup does not hold up other users of server_mu. A living child is not enough:
  // the process listening on the port must have its pid, or another program on that port would
  // pass for the server.
  std::shared_ptr<platform::Child> child;
  std::uint16_t port = 0;
  {
    std::lock_guard lock(state.server_mu);
    child = state.server;
    port = state.port;
  }
  if (!child || child->try_wait()) return false;
  auto listener = glm_processes(state).loopback_listener(port);
  return listener && *listener && **listener == child->pid();
}

// A missing record counts as ended too. When another thread stops the server during its start, the
// ready loop therefore gives up at once instead of waiting out its timeout.
bool child_ended(GlmOcrState& state) {
  std::lock_guard lock(state.server_mu);
  return !state.server || state.server->try_wait().has_value();
}

// The fit of a w x h image into a box, keeping its aspect ratio, each side at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_box(std::uint32_t w, std::uint32_t h,
                                                std::uint32_t box_w, std::uint32_t box_h) {
  // The smaller ratio wins so that both sides fit: 1000 x 500 into 800 x 600 gives min(0.8, 1.2) =
  // 0.8 and so 800 x 400. Both w and h must be non-zero, since they divide here.
  const double ratio = std::min(static_cast<double>(box_w) / w, static_cast<double>(box_h) / h);
  auto side = [&](std::uint32_t from) {
    const double v = std::round(from * ratio);
    return static_cast<std::uint32_t>(std::clamp(v, 1.0, 4294967295.0));
  };
  return {side(w), side(h)};
}

// The kernel is sinc(x) * sinc(x / 3), cut off at 3. Close to zero the formula would divide zero
// by zero, hence the early 1.0. It goes negative between 1 and 2, about -0.135 at 1.5, so
// resampled values can fall outside 0 to 255 and must be clamped later.
double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// One pass of a separable Lanczos3 resample along one axis: `count` lines of `from` samples
// (stride `step` between samples, `line` between lines) to `to` samples.
struct Axis {
  // For output sample o, weights[o][k] belongs to source sample first[o] + k, so only the
  // contributing run of samples is stored.
  std::vector<std::uint32_t> first;
  std::vector<std::vector<float>> weights;
};
// When shrinking, the kernel is widened by 1 / scale so that every source sample still counts and
// fine strokes do not alias. From 10 samples to 8, scale is 0.8, support 3.75 and stretch 1.25.
// Output 0 is centred at 0.625, its window of -4 to 5 is cut to 0 to 5, and it gets five weights,
// the last of them 0. When enlarging, the kernel keeps its width of 3.
Axis axis_weights(std::uint32_t from, std::uint32_t to) {
  Axis axis;
  const double scale = static_cast<double>(to) / from;
  const double support = scale < 1.0 ? 3.0 / scale : 3.0;
  const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;
  axis.first.resize(to);
  axis.weights.resize(to);
  for (std::uint32_t o = 0; o < to; ++o) {
    const double centre = (o + 0.5) / scale;
    const auto left = static_cast<std::int64_t>(std::floor(centre - support));
    const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::int64_t lo = std::max<std::int64_t>(left, 0);
    const std::int64_t hi = std::min<std::int64_t>(right, from);
    std::vector<float> w;
    double sum = 0;
    for (std::int64_t i = lo; i < hi; ++i) {
      const double v = lanczos3((i + 0.5 - centre) / stretch);
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    // Dividing by the sum makes the weights add up to 1, so an even area keeps its brightness even
    // at the borders, where part of the window was cut off.
    if (sum != 0)
      for (auto& v : w) v = static_cast<float>(v / sum);
    axis.first[o] = static_cast<std::uint32_t>(lo);
    axis.weights[o] = std::move(w);
  }
  return axis;
}

// Resamples rows first and columns second, with an nw x h image in between. Both passes work on
// interleaved channels and add into zeroed buffers. The values stay floats and are neither rounded
// nor clamped here, so the second pass works on the exact results of the first.
std::vector<float> resize_lanczos3(const std::vector<float>& pixels, std::uint32_t w,
                                   std::uint32_t h, int channels, std::uint32_t nw,
                                   std::uint32_t nh) {
  const Axis across = axis_weights(w, nw);
  std::vector<float> wide(static_cast<std::size_t>(nw) * h * channels, 0.0f);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < nw; ++x)
      for (std::size_t k = 0; k < across.weights[x].size(); ++k) {
        const std::size_t src = (static_cast<std::size_t>(y) * w + across.first[x] + k) * channels;
        const std::size_t dst = (static_cast<std::size_t>(y) * nw + x) * channels;
        for (int c = 0; c < channels; ++c) wide[dst + c] += pixels[src + c] * across.weights[x][k];
      }
  const Axis down = axis_weights(h, nh);
  std::vector<float> out(static_cast<std::size_t>(nw) * nh * channels, 0.0f);
  for (std::uint32_t y = 0; y < nh; ++y)
    for (std::size_t k = 0; k < down.weights[y].size(); ++k) {
      const std::size_t row = down.first[y] + k;
      for (std::uint32_t x = 0; x < nw; ++x) {
        const std::size_t src = (row * nw + x) * channels;
        const std::size_t dst = (static_cast<std::size_t>(y) * nw + x) * channels;
        for (int c = 0; c < channels; ++c) out[dst + c] += wide[src + c] * down.weights[y][k];
      }
    }
  return out;
}

// The PNG writer hands its output to this callback; context is the vector that prepare_ocr_image
// passed in, and each call adds to its end.
void append_png(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// One start of the server on `port`; `lost_port` tells that it ended before it answered, as it
// does when another program held the port.
Result<> run_glm_ocr_server(GlmOcrState& state, const fs::path& server, const fs::path& model,
                            const fs::path& projector, std::uint64_t vram, std::uint64_t ram,
                            std::uint16_t port, const fs::path& log_path, bool& lost_port) {
  // Each start's log begins empty; it is capped, and the user's alone.
  std::error_code ec;
  fs::remove(log_path, ec);
  if (auto created = framework::append_to_log_file(log_path, ""); !created)
    return fail("create " + log_path.string() + ": " + created.error());
  // The output callback can still run after this function has returned, so it holds the mutex by
  // shared pointer and the log path by value.
  auto log_mu = std::make_shared<std::mutex>();

  platform::SpawnOptions spawn;
  spawn.program = server;
  spawn.args = glm_server_arguments(model, projector, port, vram);
  // The key goes through the environment, which only this user can read; a command line is
  // readable by everyone.
  spawn.env.emplace_back(std::string(kGlmKeyVariable), state.api_key);
  spawn.on_output = [log_path, log_mu](platform::OutputStream stream, std::string line) {
    if (stream != platform::OutputStream::Stderr) return;
    line += '\n';
    std::lock_guard lock(*log_mu);
    (void)framework::append_to_log_file(log_path, line);
  };
  {
    // Only the pointer is copied under the lock; the spawn itself runs without it.
    std::lock_guard lock(state.kill_job_mu);
    spawn.job = state.kill_job;
  }
  auto child = glm_processes(state).spawn(spawn);
  if (!child) return fail("start llama-server: " + child.error());
  framework::log_info(kGlmLogTarget,
                      "[document-ocr] starting GLM-OCR pid=" + std::to_string((*child)->pid()) +
                          " port=" + std::to_string(port) + " RAM=" + gib_text(ram) +
                          "GiB VRAM=" + gib_text(vram) + "GiB");
  {
    // The record must be in place before the first probe: check_glm_ocr_health compares the port's
    // listener with this child and would fail for as long as it was missing.
    std::lock_guard lock(state.server_mu);
    state.server = *child;
    state.port = port;
  }

  auto& time = glm_time(state);
  const SteadyTime began = time.steady_now();
  const std::string port_text = std::to_string(port);
  // Health is checked before the child's end, and the pause comes last, so a server that is ready
  // is used without a further wait. The timeout is tested only between rounds, so the last round
  // can run a little past it.
  while (time.steady_now() - began < state.options.ready_timeout) {
    if (check_glm_ocr_health(state)) return {};
    // A server that cannot bind the port (another program holds it) or that crashed is not
    // waited for.
    if (child_ended(state)) {
      stop_glm_ocr_server(state);
      // Whoever held the port may have let it go by now (another worker's check of the same
      // port binds it for a moment), so the port's state now cannot tell: any early end counts.
      lost_port = true;
      return fail("GLM OCR server ended before it answered on port " + port_text + "; see " +
                  log_path.string());
    }
    sleep_on(time, state.options.probe_pause);
  }
  // On a timeout lost_port stays false, so start_glm_ocr_server does not spend another full
  // ready_timeout on a server that was alive but did not answer.
  stop_glm_ocr_server(state);
  return fail("GLM OCR server did not open port " + port_text + "; see " + log_path.string());
}

// Starts a new server; the caller holds the start lock.
Result<> start_glm_ocr_server(GlmOcrState& state) {
  // A recorded server that got this far has failed its health check. It is ended first, so that it
  // no longer holds the port or the memory the new one needs.
  stop_glm_ocr_server(state);
  const GlmOcrSources sources =
      state.options.sources ? *state.options.sources : load_glm_sources(glm_env(state));
  auto server = locate_llama_server(state, sources);
  if (!server) return fail(server.error());
  // The default probe runs the server program itself, which is why the program has to be located
  // before the memory can be judged.
  const std::uint64_t vram = state.options.device_memory
                                 ? state.options.device_memory(*server)
                                 : probe_device_memory(glm_processes(state), *server);
  const std::uint64_t ram =
      state.options.total_memory ? state.options.total_memory() : system_memory();
  // Judged before the model and projector are resolved, so a machine with too little memory fails
  // without that work.
  if (auto enough = check_glm_memory(ram, vram); !enough) return enough;
  auto model = resolve_glm_model(state, sources);
  if (!model) return fail(model.error());
  auto projector = resolve_glm_projector(state, sources);
  if (!projector) return fail(projector.error());

  const fs::path log_path = state.ocr_root / "llama-server.log";
  // Another program can take the picked port before our server binds it; the server then ends at
  // once, and a fresh pick is tried.
  constexpr int kPortAttempts = 3;
  // This message is returned only when the very first pick finds no port. If a later pick finds
  // none, the failure of the previous attempt is returned instead.
  Result<> started = fail("no free port on 127.0.0.1 for the GLM OCR server");
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    // After a lost bind, a port the system hands out: no other process is picking that one.
    const std::uint16_t port = attempt == 0 ? framework::pick_loopback_port(state.options.port)
                                            : framework::free_loopback_port();
    if (port == 0) break;
    bool lost_port = false;
    started = run_glm_ocr_server(state, *server, *model, *projector, vram, ram, port, log_path,
                                 lost_port);
    // Only an early end of the server is worth another port. A failed spawn, an uncreated log or a
    // timeout ends the loop with its own error.
    if (started || !lost_port) break;
  }
  return started;
}

class GlmOcrBackend final : public platform::OcrBackend {
 public:
  explicit GlmOcrBackend(std::shared_ptr<GlmOcrState> state) : state_(std::move(state)) {}
  std::string name() const override { return std::string(kGlmOcrBackendName); }
  std::string version() const override { return "1.8.8"; }
  // Nothing is started or stopped here: run_glm_ocr starts the server at the first image that
  // needs it, and its end belongs to stop_glm_ocr_server and the use count.
  Result<> initialize() override { return {}; }
  Result<> shutdown() override { return {}; }
  bool detects_tables() const override { return false; }
  bool produces_markdown() const override { return true; }
  // The configuration is ignored, so recognition depends on the image alone. Failures of the
  // server start, the image or the request all come back as this call's error.
  Result<platform::OcrExtraction> process_image(std::span<const std::uint8_t> image,
                                                const platform::OcrConfig&) override {
    if (!state_) return fail("local GLM OCR is not initialized");
    auto text = run_glm_ocr(*state_, image);
    if (!text) return fail(text.error());
    platform::OcrExtraction result;
    result.content = std::move(*text);
    result.mime_type = "text/plain";
    return result;
  }

 private:
  std::shared_ptr<GlmOcrState> state_;
};

}  // namespace

std::shared_ptr<platform::OcrBackend> make_glm_ocr_backend(std::shared_ptr<GlmOcrState> state) {
  return std::make_shared<GlmOcrBackend>(std::move(state));
}

// Tells only that a child is recorded; one that has crashed still counts. Callers pair it with
// check_glm_ocr_health.
bool has_glm_ocr_server(GlmOcrState& state) {
  std::lock_guard lock(state.server_mu);
  return state.server != nullptr;
}

// The ownership check comes first because the request carries the access key, which another
// program listening on the port must not be sent. Any 2xx status counts as healthy, and the body
// is dropped.
bool check_glm_ocr_health(GlmOcrState& state) {
  if (!listener_is_ours(state)) return false;
  framework::HttpFetch fetch;
  fetch.url = base_url(state) + "/health";
  fetch.insecure_ok = true;
  fetch.headers = {"Authorization: Bearer " + state.api_key};
  fetch.connect = state.options.probe_timeout;
  fetch.total = state.options.probe_timeout;
  fetch.on_data = [](std::string_view) -> Result<> { return {}; };
  static const std::atomic<bool> never{false};
  auto status = framework::run_http_fetch(fetch, glm_time(state), never, "tarvex-document-ocr");
  return status && *status >= 200 && *status <= 299;
}

// Makes sure of a healthy server, turns the image into a PNG, sends it as a chat request and
// returns the trimmed answer. It blocks throughout, possibly through a whole server start.
Result<std::string> run_glm_ocr(GlmOcrState& state, std::span<const std::uint8_t> image) {
  if (!(has_glm_ocr_server(state) && check_glm_ocr_health(state))) {
    std::unique_lock permit(state.start_lock);
    // Checked again because another thread may have started the server while this one waited for
    // the lock. Without the second check, start_glm_ocr_server would stop that good server, along
    // with the pages it is reading. The lock is released at the end of the block, before
    // recognition.
    if (!(has_glm_ocr_server(state) && check_glm_ocr_health(state))) {
      auto started = start_glm_ocr_server(state);
      if (!started) return fail(started.error());
    }
  }
  auto png = prepare_ocr_image(image);
  if (!png) return fail(png.error());

  OrderedJson body;
  body["model"] = kGlmRequestModel;
  OrderedJson text_part;
  text_part["type"] = "text";
  text_part["text"] = kGlmPrompt;
  OrderedJson image_part;
  image_part["type"] = "image_url";
  image_part["image_url"]["url"] = "data:image/png;base64," + base::base64_encode(*png);
  OrderedJson message;
  message["role"] = "user";
  message["content"] = OrderedJson::array({text_part, image_part});
  body["messages"] = OrderedJson::array({message});
  // Temperature 0 makes the model take its likeliest token each time, so the text is transcribed
  // rather than varied.
  body["temperature"] = 0;
  // Image, prompt and answer share the 4096-token context set in glm_server_arguments; capping the
  // answer at 2048 leaves the other half for the input.
  body["max_tokens"] = 2048;

  framework::HttpFetch fetch;
  fetch.url = base_url(state) + "/v1/chat/completions";
  fetch.insecure_ok = true;
  fetch.headers = {"Authorization: Bearer " + state.api_key, "Content-Type: application/json"};
  fetch.body = body.dump();
  // Connecting to a local port is quick or fails, so the short probe timeout serves here, while
  // the whole request gets the far longer time a page may need.
  fetch.connect = state.options.probe_timeout;
  fetch.total = state.options.request_timeout;
  // Set by the first sign of a response, so that a failed fetch can be reported either as a
  // request that got no answer or as an answer that broke off.
  bool answered = false;
  std::string answer;
  fetch.on_start = [&](long, std::optional<std::uint64_t>) -> Result<> {
    answered = true;
    return {};
  };
  fetch.on_data = [&](std::string_view piece) -> Result<> {
    answered = true;
    // Tested before appending, so the buffer never grows past 16777216 bytes; the returned error
    // ends the fetch.
    if (answer.size() + piece.size() > kMaxAnswerBytes)
      return fail("the answer is larger than " + std::to_string(kMaxAnswerBytes) + " bytes");
    answer.append(piece);
    return {};
  };
  static const std::atomic<bool> never{false};
  auto status = framework::run_http_fetch(fetch, glm_time(state), never, "tarvex-document-ocr");
  if (!status) {
    if (answered) return fail("read GLM OCR response: " + status.error());
    return fail("GLM OCR request: " + status.error());
  }
  // Repaired before parsing, as JSON text must be valid UTF-8; the same text then also serves the
  // HTTP error message.
  const std::string text = lossy_utf8(answer);
  if (*status < 200 || *status > 299)
    return fail("GLM OCR HTTP " + status_text(*status) + ": " + text);
  auto parsed = parse_outside_json(text);
  if (!parsed) return fail("parse GLM OCR response: " + parsed.error());
  // Follows choices[0].message.content, testing the type at each step. Any other shape leaves this
  // null and ends as "no text" rather than as an exception. The pointer refers into parsed, which
  // has to outlive it.
  const Json* content = nullptr;
  if (parsed->is_object()) {
    auto choices = parsed->find("choices");
    if (choices != parsed->end() && choices->is_array() && !choices->empty()) {
      const Json& first = choices->front();
      if (first.is_object()) {
        auto msg = first.find("message");
        if (msg != first.end() && msg->is_object()) {
          auto c = msg->find("content");
          if (c != msg->end()) content = &*c;
        }
      }
    }
  }
  if (!content || !content->is_string()) return fail("GLM OCR returned no text");
  // An answer of nothing but white space is treated as no text, so a successful result is never
  // empty.
  std::string trimmed(base::trim(content->get<std::string>()));
  if (trimmed.empty()) return fail("GLM OCR returned no text");
  return trimmed;
}

void stop_glm_ocr_server(GlmOcrState& state) {
  // The child is taken out of the record under the lock, so of several simultaneous calls only one
  // gets it and the rest return. Killing and waiting happen outside the lock, where they do not
  // block threads that merely read the record. The final wait means the process has ended on
  // return, and a new start can follow directly.
  std::shared_ptr<platform::Child> server;
  {
    std::lock_guard lock(state.server_mu);
    server = std::move(state.server);
    state.server = nullptr;
  }
  if (!server) return;
  framework::log_info(kGlmLogTarget,
                      "[document-ocr] stopping GLM-OCR pid=" + std::to_string(server->pid()));
  (void)server->kill_tree();
  server->wait();
}

// Each call needs exactly one end_glm_ocr_use; GlmOcrUse pairs them by scope. Counting a use does
// not start the server.
void begin_glm_ocr_use(GlmOcrState& state) {
  state.active_runs.fetch_add(1);
}

void end_glm_ocr_use(GlmOcrState& state) {
  // fetch_sub returns the count before the subtraction, so 1 marks the last user. With two
  // overlapping uses, the first to end sees 2 and leaves the server running, and the second sees 1
  // and stops it.
  if (state.active_runs.fetch_sub(1) == 1) stop_glm_ocr_server(state);
}

// A null state is allowed and makes both constructor and destructor do nothing.
GlmOcrUse::GlmOcrUse(std::shared_ptr<GlmOcrState> state) : state_(std::move(state)) {
  if (state_) begin_glm_ocr_use(*state_);
}

GlmOcrUse::~GlmOcrUse() {
  if (state_) end_glm_ocr_use(*state_);
}

// Reads the number after the first opening parenthesis, up to " MiB": "GPU0: card (8192 MiB, 7000
// MiB free)" gives 8192, the total and not the free amount. A line without a parenthesis, or with
// anything but digits there after an optional plus sign, gives no value, so headings and log lines
// are passed over.
std::optional<std::uint64_t> parse_device_memory_mib(std::string_view line) {
  const auto open = line.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view piece = line.substr(open + 1);
  piece = piece.substr(0, piece.find('('));
  if (auto mib = piece.find(" MiB"); mib != std::string_view::npos) piece = piece.substr(0, mib);
  piece = base::trim(piece);
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, since an unsigned overflow would wrap silently to a small,
    // believable number.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Has the server program list its devices and returns the largest one's memory in bytes. A failed
// spawn, a timeout or a list without sizes gives 0, so check_glm_memory then judges by RAM alone
// instead of the start failing here.
std::uint64_t probe_device_memory(platform::Processes& processes, const fs::path& server) {
  struct Collected {
    std::mutex mu;
    std::string out, err;
    std::promise<void> ended;
  };
  // Shared with both callbacks, because after a timeout this function returns while they may still
  // be called.
  auto collected = std::make_shared<Collected>();
  auto ended = collected->ended.get_future();
  platform::SpawnOptions spawn;
  spawn.program = server;
  spawn.args = {"--list-devices"};
  spawn.on_output = [collected](platform::OutputStream stream, std::string line) {
    std::lock_guard lock(collected->mu);
    (stream == platform::OutputStream::Stdout ? collected->out : collected->err) += line + "\n";
  };
  spawn.on_exit = [collected](platform::ExitStatus) { collected->ended.set_value(); };
  auto child = processes.spawn(spawn);
  if (!child) return 0;
  if (ended.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    (void)(*child)->kill_tree();
    return 0;
  }
  std::string all;
  {
    std::lock_guard lock(collected->mu);
    all = lossy_utf8(collected->out + "\n" + collected->err);
  }
  std::uint64_t best = 0;
  std::size_t start = 0;
  // The last line may lack a newline: end then becomes the text's size and start one more than
  // that, which ends the loop.
  while (start <= all.size()) {
    auto end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    if (auto mib = parse_device_memory_mib(std::string_view(all).substr(start, end - start)))
      best = std::max(best, *mib);
    start = end + 1;
  }
  // Too large a count is held at the maximum instead of wrapping when turned into bytes;
  // check_glm_memory caps its sum for the same reason.
  if (best > std::numeric_limits<std::uint64_t>::max() / (1024 * 1024))
    return std::numeric_limits<std::uint64_t>::max();
  return best * 1024 * 1024;
}

Result<> check_glm_memory(std::uint64_t ram, std::uint64_t vram) {
  const std::uint64_t sum = ram > std::numeric_limits<std::uint64_t>::max() - vram
                                ? std::numeric_limits<std::uint64_t>::max()
                                : ram + vram;
  // Shifting by 31 counts whole units of 2 GiB, and three of them make 6 GiB. RAM of 4 GiB with 2
  // GiB of VRAM gives 3 and passes, while 5.9 GiB together gives 2 and fails.
  if ((sum >> 31) >= 3) return {};
  return fail("combined RAM and VRAM is below 6 GiB (RAM " + gib_text(ram) + " GiB, VRAM " +
              gib_text(vram) + " GiB)");
}

std::vector<std::string> glm_server_arguments(const fs::path& model, const fs::path& projector,
                                              std::uint16_t port, std::uint64_t vram) {
  std::vector<std::string> args = {"-m",        model.string(),
                                   "--mmproj",  projector.string(),
                                   "-c",        "4096",
                                   "-np",       "1",
                                   "-ngl",      "all",
                                   "--host",    "127.0.0.1",
                                   "--port",    std::to_string(port),
                                   "--no-webui"};
  // On a small graphics device the projector stays in main memory, leaving the device to the
  // language model. With 2 GiB the flag is added and with 4 GiB it is not; 0 means no device
  // memory was found, and the server's default stands.
  if (vram > 0 && vram <= 3 * kGiB) args.push_back("--no-mmproj-offload");
  return args;
}

namespace {

// The image's samples as 8-bit grey, RGB or RGBA, decoded by Leptonica, which reads what the other
// back-ends read (PNG, JPEG, TIFF, WebP, GIF, BMP...).
Result<std::vector<float>> decode_samples(std::span<const std::uint8_t> bytes, int& w, int& h,
                                          int& channels) {
  // Leptonica would otherwise print its own messages about unreadable images; this setting holds
  // for the whole process.
  setMsgSeverity(L_SEVERITY_NONE);
  // The header is read first so that the dimensions can be refused before the pixels are decoded
  // and take up memory.
  l_int32 format = 0, bps = 0, spp = 0, cmap = 0;
  if (bytes.empty() ||
      pixReadHeaderMem(bytes.data(), bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 ||
      w <= 0 || h <= 0)
    return fail("decode OCR image: not an image that can be decoded");
  // Multiplied in 64 bits, because 70000 x 70000 is 4900000000 and does not fit in 32. An image of
  // exactly 10000 x 10000 is still accepted.
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > 100'000'000)
    return fail("decode OCR image: the image has more than 100000000 pixels");
  Pix* read = pixReadMem(bytes.data(), bytes.size());
  if (!read) return fail("decode OCR image: not an image that can be decoded");
  // Colour maps, fewer or more bits than 8: one byte per sample, as the PNG is written.
  Pix* pix = pixGetColormap(read)      ? pixRemoveColormap(read, REMOVE_CMAP_BASED_ON_SRC)
             : pixGetDepth(read) == 16 ? pixConvert16To8(read, L_MS_BYTE)
             : pixGetDepth(read) < 8   ? pixConvertTo8(read, 0)
                                       : pixClone(read);
  // Right for each branch above: the conversions made a new image, and pixClone added a reference
  // to this one, so pix stays valid.
  pixDestroy(&read);
  // Any depth other than 8 or 32 that is still left becomes 8-bit grey, as the loop below reads
  // only those two layouts.
  if (pix && pixGetDepth(pix) != 8 && pixGetDepth(pix) != 32) {
    Pix* eight = pixConvertTo8(pix, 0);
    pixDestroy(&pix);
    pix = eight;
  }
  if (!pix) return fail("decode OCR image: the image could not be converted");
  // Taken again from the converted image, since the buffer size and the loops must match the
  // pixels actually held.
  w = pixGetWidth(pix);
  h = pixGetHeight(pix);
  const bool colour = pixGetDepth(pix) == 32;
  channels = !colour ? 1 : pixGetSpp(pix) == 4 ? 4 : 3;
  std::vector<float> out(static_cast<std::size_t>(w) * h * channels);
  const l_uint32* data = pixGetData(pix);
  // Rows are padded to whole 32-bit words, so a row starts at y * wpl: an 8-bit row of 5 pixels
  // takes 2 words. The output is packed without padding.
  const int wpl = pixGetWpl(pix);
  std::size_t i = 0;
  for (int y = 0; y < h; ++y) {
    const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) {
      if (!colour) {
        out[i++] = static_cast<float>(GET_DATA_BYTE(line, x));
        continue;
      }
      const l_uint32 pixel = line[x];
      // The shifts take the samples out in the order red, green, blue, alpha, which the PNG writer
      // expects.
      out[i++] = static_cast<float>((pixel >> L_RED_SHIFT) & 0xff);
      out[i++] = static_cast<float>((pixel >> L_GREEN_SHIFT) & 0xff);
      out[i++] = static_cast<float>((pixel >> L_BLUE_SHIFT) & 0xff);
      if (channels == 4) out[i++] = static_cast<float>((pixel >> L_ALPHA_SHIFT) & 0xff);
    }
  }
  pixDestroy(&pix);
  return out;
}

}  // namespace

// Decodes, shrinks and encodes again, so the server gets a PNG of bounded size whatever the input
// format was.
Result<std::vector<std::uint8_t>> prepare_ocr_image(std::span<const std::uint8_t> bytes) {
  int w = 0, h = 0, channels = 0;
  auto decoded = decode_samples(bytes, w, h, channels);
  if (!decoded) return fail(std::move(decoded.error()));
  const std::vector<float>& pixels = *decoded;

  const auto uw = static_cast<std::uint32_t>(w);
  const auto uh = static_cast<std::uint32_t>(h);
  // The longer side comes to at most 2000, and the image always shrinks to 0.8 or less. For 4000 x
  // 3000 the factor is 0.5, giving 2000 x 1500; for 1000 x 800 it is 0.8, giving 800 x 640.
  const double s = std::min({2000.0 / std::max(uw, uh), 0.8, 1.0});
  auto box_side = [&](std::uint32_t side) {
    return static_cast<std::uint32_t>(std::clamp(std::round(side * s), 0.0, 4294967295.0));
  };
  const auto [nw, nh] = fit_box(uw, uh, box_side(uw), box_side(uh));
  const auto resized = resize_lanczos3(pixels, uw, uh, channels, nw, nh);
  std::vector<unsigned char> out(resized.size());
  // The kernel's negative parts overshoot at sharp edges, as around black text on white.
  // Unclamped, a value of 262 would wrap to 6 and leave a dark speck in a white area.
  for (std::size_t i = 0; i < resized.size(); ++i)
    out[i] = static_cast<unsigned char>(std::clamp(std::lround(resized[i]), 0L, 255L));
  std::vector<std::uint8_t> png;
  // The row stride is the width times the channels, as the resized buffer has no padding.
  if (!stbi_write_png_to_func(append_png, &png, static_cast<int>(nw), static_cast<int>(nh),
                              channels, out.data(), static_cast<int>(nw) * channels))
    return fail("encode OCR image: the PNG encoder failed");
  return png;
}

}  // namespace tarvex::document_ocr
