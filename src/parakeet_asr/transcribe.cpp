// One WAV recording to text with the local speech programs.
#include "parakeet_asr/transcribe.hpp"

#include <condition_variable>
#include <fstream>

#include "base/outside_json.hpp"
#include "base/text.hpp"
#include "framework/log.hpp"
#include "framework/plugins/http_fetch.hpp"

namespace tarvex::parakeet_asr {

namespace {

// Turns one recording into text by two routes. parakeet_transcribe decodes the audio, makes sure
// the model is there and asks for a warm server; warm_path then posts the bytes to it over
// loopback HTTP. If either step fails, cli_fallback writes the same bytes to a temporary file and
// runs the command-line tool once per installed runtime until one succeeds. Both routes end in a
// parser that accepts JSON with a string `text` or plain text. The fallback takes the start lock
// that ensure_warm_server also holds, so it must run after that call has returned.
std::string trimmed(std::string_view s) {
  return std::string(base::trim(s));
}

// Invalid UTF-8 becomes U+FFFD, as a lossy decoder does.
std::string lossy_utf8(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The top bits of the lead byte give the sequence length: 0xE2 >> 4 is 14, so three bytes. A
    // stray continuation byte such as 0x80 matches no case and gets 0, which counts as invalid.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= in.size();
    for (std::size_t k = 1; ok && k < n; ++k)
      ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(in.substr(i, n));
      i += n;
    } else {
      // Only one byte is skipped, so decoding resumes at the very next one and a valid character
      // after a broken lead byte survives: 0xE2 followed by "A" yields U+FFFD, then "A".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Each failure here, from the peer check to a bad status, comes back as an error that
// parakeet_transcribe logs before it turns to the command line.
Result<std::string> warm_path(const framework::AppHandle& app, ParakeetAsrState& state,
                              std::uint16_t port, const std::vector<std::uint8_t>& wav) {
  // Whatever answers on the port must still be our own child before it gets the audio.
  if (auto peer = check_warm_peer(app, state, port); !peer) return fail(peer.error());
  std::string body, reason;
  framework::HttpFetch post;
  post.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/audio/transcriptions";
  post.insecure_ok = true;
  post.headers = {server_secret_header(state)};
  post.total = state.options.request_timeout;
  post.multipart = {
      {"file", std::string(wav.begin(), wav.end()), "audio.wav", "audio/wav"},
      {"response_format", "json", std::nullopt, std::nullopt},
  };
  post.reason = &reason;
  post.on_data = [&](std::string_view piece) -> Result<> {
    body.append(piece);
    return {};
  };
  // Nothing sets this flag, so the request is not cancelled through it; the limit given to the
  // request is `request_timeout`.
  std::atomic<bool> never{false};
  auto status = framework::run_http_fetch(post, app.runtime().time(), never,
                                          "tarvex/" + app.context().version);
  if (!status) return fail("warm server request failed: " + status.error());
  // The answer's body goes into the error as well: status 503 with reason "Busy" and body "x"
  // gives "warm server HTTP 503 Busy: x".
  if (*status < 200 || *status > 299)
    return fail("warm server HTTP " + std::to_string(*status) + (reason.empty() ? "" : " ") +
                reason + ": " + body);
  return transcript_from_answer(body);
}

Result<std::string> cli_fallback(const framework::AppHandle& app, ParakeetAsrState& state,
                                 const std::string& model_id,
                                 const std::vector<std::uint8_t>& wav) {
  auto folder = parakeet_dir(app);
  if (!folder) return fail(folder.error());
  auto row = model_catalog_entry(model_id);
  if (!row) return fail(row.error());
  const fs::path model = models_dir(*folder) / std::string((*row)->file);
  std::error_code ec;
  fs::create_directories(*folder / "tmp", ec);
  if (ec) return fail(ec.message());
  // A fresh UUID for each call keeps simultaneous transcriptions from overwriting each other's
  // audio.
  const fs::path temp = *folder / "tmp" / (base::uuid_v4() + ".wav");
  {
    // The enclosing block closes the stream, and so flushes it, before a tool opens the file.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    if (!out) {
      fs::remove(temp, ec);
      return fail("write wav: " + std::string(std::strerror(errno)));
    }
  }
  // Stays as it is only when no backend got as far as a run; otherwise the error of the latest
  // failed run replaces it.
  std::string last_error = "no CLI backend worked";
  std::optional<std::string> transcript;
  {
    // ensure_warm_server holds this lock while it stops and starts servers, so a command-line run
    // and a server start do not overlap.
    std::lock_guard start(state.start_lock);
    for (const auto& backend : backend_try_order(*folder, gpu_probe(app, state))) {
      // Unlike the warm start, the fallback installs nothing: a backend without its runtime or its
      // tool is passed over.
      if (!runtime_installed(*folder, backend)) continue;
      auto tool = find_runtime_binary(runtime_dir(*folder, backend), kCliExe);
      if (!tool) continue;
      auto text = transcribe_with_cli(app, *tool, model, temp, backend);
      if (text) {
        // The first backend that works is recorded as the preferred one, as a successful warm
        // start also does.
        save_preferred_backend(*folder, backend);
        transcript = std::move(*text);
        break;
      }
      framework::log_warn(kLogTarget,
                          "[parakeet] CLI backend=" + backend + " failed: " + text.error());
      last_error = text.error();
    }
  }
  // Reached whether or not a backend worked, so the audio does not stay on disk after the runs; a
  // failed removal is ignored.
  fs::remove(temp, ec);
  if (transcript) return *transcript;
  return fail(last_error);
}

}  // namespace

std::string transcript_from_answer(std::string_view body) {
  auto parsed = parse_outside_json(body);
  if (parsed && parsed->is_object() && parsed->contains("text") && (*parsed)["text"].is_string())
    return trimmed((*parsed)["text"].get<std::string>());
  // A bare JSON string parses but is not an object, so it lands here too: "hello" in double quotes
  // becomes hello.
  std::string_view t = base::trim(body);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return std::string(t);
}

std::string transcript_from_cli_output(std::string_view out) {
  std::string_view t = base::trim(out);
  // The whole output is tried as JSON first, so an object spread over several lines is read as
  // one. Only then does the line scan run: "loading\nhello\n\n" gives "hello".
  auto parsed = parse_outside_json(t);
  if (parsed && parsed->is_object() && parsed->contains("text") && (*parsed)["text"].is_string())
    return trimmed((*parsed)["text"].get<std::string>());
  std::string last;
  std::size_t start = 0;
  while (start <= out.size()) {
    auto end = out.find('\n', start);
    std::string_view line = out.substr(start, end == std::string_view::npos ? end : end - start);
    if (!base::trim(line).empty()) last = trimmed(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return last;
}

std::string exit_status_text(std::int64_t code) {
  // Keeps the low 32 bits, so a negative code shows its unsigned form: -1073741819 becomes "exit
  // code: 0xC0000005", while 3 stays "exit code: 3".
  const auto bits = static_cast<std::uint32_t>(code);
  if (bits & 0x80000000u) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", bits);
    return std::string("exit code: ") + text;
  }
  return "exit code: " + std::to_string(code);
}

Result<std::string> transcribe_with_cli(const framework::AppHandle& app, const fs::path& tool,
                                        const fs::path& model, const fs::path& wav,
                                        const std::string& backend) {
  platform::SpawnOptions o;
  o.program = tool;
  o.args = {"transcribe", "--model", model.string(), "--input", wav.string(), "--json"};
  if (backend == "cpu") {
    o.env.emplace_back("PARAKEET_DEVICE", "cpu");
  } else {
    // Removed rather than left alone, so a value inherited from our own environment cannot
    // override the backend being tried.
    o.env_remove.push_back("PARAKEET_DEVICE");
  }
  struct Captured {
    std::mutex mu;
    std::condition_variable cv;
    std::string out, err;
    std::optional<platform::ExitStatus> status;
  };
  // Shared with both callbacks, which hold their own references and so stay valid even if this
  // function returns first.
  auto captured = std::make_shared<Captured>();
  // The newline is put back after each line because transcript_from_cli_output splits on it. Error
  // output is kept apart so it cannot be taken for the transcript.
  o.on_output = [captured](platform::OutputStream s, std::string line) {
    std::lock_guard lock(captured->mu);
    (s == platform::OutputStream::Stdout ? captured->out : captured->err) += line + "\n";
  };
  o.on_exit = [captured](platform::ExitStatus status) {
    std::lock_guard lock(captured->mu);
    captured->status = status;
    captured->cv.notify_all();
  };
  auto child = app.platform().processes()->spawn(o);
  if (!child) return fail("failed to spawn parakeet-cli: " + child.error());
  std::unique_lock lock(captured->mu);
  // The predicate covers an exit reported before the wait begins. There is no time limit: the call
  // lasts as long as the tool does.
  captured->cv.wait(lock, [&] { return captured->status.has_value(); });
  const std::string out = lossy_utf8(captured->out);
  const std::string err = lossy_utf8(captured->err);
  if (!captured->status->success()) {
    const std::string status =
        captured->status->code ? exit_status_text(*captured->status->code)
                               : "signal: " + std::to_string(captured->status->signal.value_or(0));
    return fail("parakeet-cli failed (" + status + "): " + err + "\n" + out);
  }
  return transcript_from_cli_output(out);
}

Result<Json> parakeet_transcribe(const framework::AppHandle& app, ParakeetAsrState& state,
                                 const std::string& model_id, const std::string& wav_base64) {
  auto wav = base::base64_decode(wav_base64);
  if (!wav) return fail("Invalid base64 WAV payload: " + wav.error());
  if (wav->empty()) return fail("Empty WAV payload");
  framework::log_info(kLogTarget, "[parakeet] transcribe request model=" + model_id +
                                      " wav_bytes=" + std::to_string(wav->size()));
  auto folder = parakeet_dir(app);
  if (!folder) return fail(folder.error());
  // Done before either route is chosen, since the command line needs the model file too. A failed
  // download ends the request without a fallback.
  if (auto model = ensure_model_downloaded(fetcher(app, state), *folder, model_id); !model)
    return fail(model.error());
  auto port = ensure_warm_server(app, state, model_id);
  if (!port) {
    framework::log_warn(kLogTarget,
                        "[parakeet] could not start warm server, using CLI: " + port.error());
  } else {
    auto text = warm_path(app, state, *port, *wav);
    // An empty transcript is still a success and does not trigger the fallback.
    if (text) return Json{{"text", *text}, {"modelId", model_id}};
    framework::log_warn(kLogTarget,
                        "[parakeet] warm path failed, falling back to CLI: " + text.error());
  }
  auto text = cli_fallback(app, state, model_id, *wav);
  if (!text) return fail(text.error());
  return Json{{"text", *text}, {"modelId", model_id}};
}

}  // namespace tarvex::parakeet_asr
