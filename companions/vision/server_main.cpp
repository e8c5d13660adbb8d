// Stand-in of the vision-model server, recognising page images with Tesseract:
//   llama-server --list-devices
//   llama-server -m <model> --mmproj <projector> -c 4096 -np 1 -ngl all --host 127.0.0.1
//                --port <port> [--api-key <key>] --no-webui [--no-mmproj-offload]
// with the key in LLAMA_API_KEY when the command line does not carry it,
// then GET /health and POST /v1/chat/completions (one user message: a text part and a PNG data
// URL), each only with "Authorization: Bearer <key>". The model file is a small JSON of settings
// ({"kind": "glm-ocr-model", "healthDelayMs", "neverHealthy", "exitAtStart", "answer"}); the
// projector is {"kind": "glm-ocr-projector"}. What it does goes to standard error, which its
// parent keeps as the server's log; the key is never written there.
#include <httplib.h>
#include <leptonica/allheaders.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/extraction/tesseract_engine.hpp"

namespace {

using Json = nlohmann::json;

void say(const std::string& line) {
  std::cerr << "[llama-server] " << line << std::endl;
}

int usage(const std::string& why) {
  std::cerr << "llama-server: " << why << "\n";
  return 2;
}

bool same_secret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<Json> read_settings(const std::string& path, const char* kind) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  Json j = Json::parse(text.str(), nullptr, false);
  if (!j.is_object() || j.value("kind", std::string()) != kind) return std::nullopt;
  return j;
}

Json error_body(const std::string& message, const std::string& type) {
  return {{"error", {{"code", 0}, {"message", message}, {"type", type}}}};
}

// The PNG of the request, or why the request is refused.
std::string image_of(const Json& body, std::vector<unsigned char>& png) {
  if (!body.is_object() || !body.contains("model") || !body["model"].is_string())
    return "model must be a text";
  const auto& messages = body.value("messages", Json());
  if (!messages.is_array() || messages.size() != 1) return "expected one message";
  const auto& m = messages[0];
  if (!m.is_object() || m.value("role", std::string()) != "user") return "expected a user message";
  const auto& content = m.value("content", Json());
  if (!content.is_array() || content.size() != 2) return "expected a text and an image part";
  if (!content[0].is_object() || content[0].value("type", std::string()) != "text" ||
      !content[0].contains("text") || !content[0]["text"].is_string())
    return "the first part must be text";
  if (!content[1].is_object() || content[1].value("type", std::string()) != "image_url")
    return "the second part must be an image_url";
  const auto& image_url = content[1].value("image_url", Json());
  if (!image_url.is_object() || !image_url.contains("url") || !image_url["url"].is_string())
    return "image_url.url must be a text";
  const std::string url = image_url["url"];
  const std::string prefix = "data:image/png;base64,";
  if (url.rfind(prefix, 0) != 0) return "the image must be a PNG data URL";
  const std::string b64 = url.substr(prefix.size());
  png.resize(b64.size());
  std::size_t length = 0;
  if (sodium_base642bin(png.data(), png.size(), b64.data(), b64.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return "the image is not base64";
  png.resize(length);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return usage("no randomness");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args == std::vector<std::string>{"--list-devices"}) {
    // No graphics device here, as the program sees a machine without one; a test names some.
    std::cout << "Available devices:" << std::endl;
    if (const char* devices = std::getenv("TARVEX_VISION_STANDIN_DEVICES")) {
      std::stringstream list(devices);
      std::string line;
      while (std::getline(list, line, ';')) std::cout << "  " << line << std::endl;
    }
    return 0;
  }
  std::string logged = "argv:";
  std::string model_path, projector_path, host, key;
  int port = -1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    logged += " " + a;
    if (a == "--no-webui" || a == "--no-mmproj-offload") continue;
    auto v = value();
    if (!v) return usage("missing value for " + a);
    logged += " " + (a == "--api-key" ? std::string("[key]") : *v);
    if (a == "-m")
      model_path = *v;
    else if (a == "--mmproj")
      projector_path = *v;
    else if (a == "--host")
      host = *v;
    else if (a == "--port")
      port = std::atoi(v->c_str());
    else if (a == "--api-key")
      key = *v;
    else if (a == "-c" || a == "-np" || a == "-ngl")
      continue;
    else
      return usage("unknown option " + a);
  }
  say(logged);
  // As llama-server does: the key from the environment when the command line names none.
  if (const char* from_env = std::getenv("LLAMA_API_KEY"); key.empty() && from_env) key = from_env;
  if (model_path.empty() || projector_path.empty() || host.empty() || port < 0 || port > 65535)
    return usage("-m, --mmproj, --host and --port are required");
  if (key.size() < 16) return usage("LLAMA_API_KEY or --api-key must hold the caller's key");
  auto model = read_settings(model_path, "glm-ocr-model");
  if (!model) return usage("cannot load model " + model_path);
  if (!read_settings(projector_path, "glm-ocr-projector"))
    return usage("cannot load projector " + projector_path);
  if (model->contains("exitAtStart")) {
    say("exiting at start as the model asks");
    return model->value("exitAtStart", 1);
  }

  const auto started = std::chrono::steady_clock::now();
  const auto health_delay = std::chrono::milliseconds(model->value("healthDelayMs", 0));
  const bool never_healthy = model->value("neverHealthy", false);
  const std::optional<std::string> fixed_answer =
      model->contains("answer") ? std::optional(model->value("answer", std::string()))
                                : std::nullopt;

  httplib::Server server;
  server.set_payload_max_length(64u << 20);
  // No SO_REUSEPORT: while another program listens on the port, binding fails and we exit rather
  // than share the port with it.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (same_secret(req.get_header_value("Authorization"), "Bearer " + key))
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 401;
    res.set_content(error_body("Invalid API Key", "authentication_error").dump(),
                    "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    if (never_healthy || std::chrono::steady_clock::now() - started < health_delay) {
      res.status = 503;
      res.set_content(error_body("Loading model", "unavailable_error").dump(), "application/json");
      return;
    }
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    std::vector<unsigned char> png;
    if (auto wrong = image_of(body, png); !wrong.empty()) {
      say("refused a request: " + wrong);
      res.status = 400;
      res.set_content(error_body(wrong, "invalid_request_error").dump(), "application/json");
      return;
    }
    Pix* pix = pixReadMem(png.data(), png.size());
    if (!pix) {
      res.status = 400;
      res.set_content(error_body("the image is not a PNG", "invalid_request_error").dump(),
                      "application/json");
      return;
    }
    say("image " + std::to_string(pixGetWidth(pix)) + "x" + std::to_string(pixGetHeight(pix)));
    std::string text;
    if (fixed_answer) {
      text = *fixed_answer;
    } else {
      const std::vector<std::string> languages{"eng"};
      auto recognized = tarvex::platform::extraction::tesseract_recognize(pix, languages);
      if (recognized) text = *recognized;
    }
    pixDestroy(&pix);
    Json answer = {
        {"id", "chatcmpl-standin"},
        {"object", "chat.completion"},
        {"model", body["model"]},
        {"choices", Json::array({{{"index", 0},
                                  {"message", {{"role", "assistant"}, {"content", text}}},
                                  {"finish_reason", "stop"}}})},
    };
    res.set_content(answer.dump(), "application/json");
  });
  if (!server.bind_to_port(host, port)) {
    say("cannot bind " + host + ":" + std::to_string(port));
    return 1;
  }
  say("listening on " + host + ":" + std::to_string(port));
  server.listen_after_bind();
  return 0;
}
