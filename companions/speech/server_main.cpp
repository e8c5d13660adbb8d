// Stand-in of the speech server: `--model <file> --port <port> --host <host>`, then
// POST /v1/audio/transcriptions with a multipart `file` (audio.wav, audio/wav) followed by
// `response_format` = json, answered with {"text"}. The model loads before the port opens, so an
// open port means ready. Port 0 takes a free port and says which. Only a caller that sends
// "Authorization: Bearer <secret>", the secret its parent put in PARAKEET_API_KEY, is heard.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "transcript.hpp"

extern char** environ;

namespace {

void say(const std::string& line) {
  std::cout << "[parakeet-server] " << line << std::endl;
}

int usage(const std::string& why) {
  std::cerr << "parakeet-server: " << why
            << "\nusage: parakeet-server --model <file> --port <port> --host <host>\n";
  return 2;
}

// Refuses a request that does not follow the contract, naming what is wrong.
struct Parts {
  std::vector<std::string> names;
  std::string wav, wav_filename, wav_type, response_format;
};

std::string check_parts(const Parts& p) {
  if (p.names != std::vector<std::string>{"file", "response_format"})
    return "expected the parts file then response_format";
  if (p.wav_filename != "audio.wav") return "file part must be named audio.wav";
  if (p.wav_type != "audio/wav") return "file part must be audio/wav";
  if (p.response_format != "json") return "response_format must be json";
  if (p.wav.empty()) return "empty audio";
  return {};
}

// Constant time, so the answer's timing tells nothing of the secret.
bool same_secret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A dictation is minutes of 16 kHz audio; far more is no caller of ours.
constexpr std::size_t kMaxRequestBytes = 256u << 20;

}  // namespace

int main(int argc, char** argv) {
  std::string model_path, host;
  int port = -1;
  std::string line = "argv:";
  for (int i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
  say(line);
  for (char** e = environ; *e; ++e) {
    std::string_view var(*e);
    if (var.starts_with("PARAKEET_DEVICE=") || var.starts_with("PATH="))
      say("env " + std::string(var));
  }
  if (!std::getenv("PARAKEET_DEVICE")) say("env PARAKEET_DEVICE unset");
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage("missing value for " + a);
    std::string v = argv[++i];
    if (a == "--model")
      model_path = v;
    else if (a == "--port")
      port = std::atoi(v.c_str());
    else if (a == "--host")
      host = v;
    else
      return usage("unknown option " + a);
  }
  if (model_path.empty() || host.empty() || port < 0 || port > 65535)
    return usage("--model, --port and --host are required");
  const char* secret_env = std::getenv("PARAKEET_API_KEY");
  const std::string secret = secret_env ? secret_env : "";
  if (secret.size() < 16)
    return usage("PARAKEET_API_KEY must hold the caller's secret (16 characters or more)");

  auto model = speech::load_model(model_path);
  if (!model) {
    std::cerr << "parakeet-server: " << model.error() << std::endl;
    return 1;
  }
  if (model->exit_at_start) {
    say("exiting at start as the model asks");
    return *model->exit_at_start;
  }
  auto loaded = speech::recognizer_for(*model);
  if (!loaded) {
    std::cerr << "parakeet-server: " << loaded.error() << std::endl;
    return 1;
  }
  auto recognizer = std::move(*loaded);
  say("model loaded");
  if (model->never_listen) {
    say("never listening, as the model asks");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (model->listen_delay_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(model->listen_delay_ms));

  httplib::Server server;
  server.set_payload_max_length(kMaxRequestBytes);
  // Before any body is read: audio from anyone but our parent is never taken in.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (same_secret(req.get_header_value("Authorization"), "Bearer " + secret))
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 401;
    res.set_content(R"({"error":"unauthorized"})", "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Post("/v1/audio/transcriptions", [&](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader) {
    if (!req.is_multipart_form_data()) {
      res.status = 400;
      res.set_content(R"({"error":"multipart form data expected"})", "application/json");
      return;
    }
    Parts parts;
    std::string* target = nullptr;
    reader(
        [&](const httplib::MultipartFormData& part) {
          parts.names.push_back(part.name);
          if (part.name == "file") {
            parts.wav_filename = part.filename;
            parts.wav_type = part.content_type;
            target = &parts.wav;
          } else if (part.name == "response_format") {
            target = &parts.response_format;
          } else {
            target = nullptr;
          }
          return true;
        },
        [&](const char* data, std::size_t n) {
          if (target) target->append(data, n);
          return true;
        });
    if (auto wrong = check_parts(parts); !wrong.empty()) {
      res.status = 400;
      res.set_content(nlohmann::json{{"error", wrong}}.dump(), "application/json");
      return;
    }
    if (model->status != 200) {
      res.status = model->status;
      res.set_content("stand-in failure as the model asks", "text/plain");
      return;
    }
    auto text = speech::transcript_for(*model, recognizer.get(), parts.wav);
    if (!text) {
      res.status = 400;
      res.set_content(nlohmann::json{{"error", text.error()}}.dump(), "application/json");
      return;
    }
    // The transcript is the user's speech: only its length goes to the log.
    say("transcribed " + std::to_string(parts.wav.size()) + " bytes into " +
        std::to_string(text->size()) + " characters");
    if (model->answer == "string")
      res.set_content(nlohmann::json(*text).dump(), "application/json");
    else if (model->answer == "plain")
      res.set_content("  " + *text + " \n", "text/plain");
    else
      res.set_content(nlohmann::json{{"text", *text}}.dump(), "application/json");
  });

  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(host.c_str());
  } else if (!server.bind_to_port(host.c_str(), port)) {
    bound = -1;
  }
  if (bound < 0) {
    std::cerr << "parakeet-server: cannot listen on " << host << ":" << port << std::endl;
    return 1;
  }
  say("listening on " + host + ":" + std::to_string(bound));
  server.listen_after_bind();
  return 0;
}
