// The loopback host's IPC call: the request of a page's command, the way back of its answer and
// what is written of it.
#include "framework/loopback_ipc.hpp"

#include <exception>
#include <string>
#include <utility>

#include "framework/loopback_routes.hpp"

namespace tarvex::framework {

Result<Request> ipc_request(const std::shared_ptr<HostState>& host, const RequestHead& head,
                            std::string_view body, const std::string& label,
                            const std::string& command, std::weak_ptr<IpcReplyTarget> reply) {
  auto parsed = command_body(head, body);
  if (!parsed) return fail(std::move(parsed.error()));

  // The stream's id is read once the answer is made, after every event the command sent.
  std::string stream;
  if (auto key = head.field(kStreamKeyHeader); key && valid_stream_key(*key))
    stream = label + '\n' + std::string(*key);
  // Both ways out take the same path: the id, then the connection while the host is open.
  auto deliver = [host, reply, stream](auto give) {
    auto seq = host->streams.last_id(stream);
    std::lock_guard lock(host->open_mu);
    if (!host->open) return;
    if (auto target = reply.lock()) give(*target, seq);
  };
  Request request;
  request.name = command;
  request.body = std::move(*parsed);
  request.window_label = label;
  request.webview_label = label;
  request.origin = Origin{OriginKind::Local, host->gate.origin_ip()};
  request.app = std::make_shared<AppHandle>(host->app);
  request.responder = Responder(
      [deliver](bool ok, Json value) {
        deliver([&](IpcReplyTarget& target, std::optional<std::uint64_t> seq) {
          target.answer(ok, std::move(value), seq);
        });
      },
      [deliver](WrittenJson json) {
        deliver([&](IpcReplyTarget& target, std::optional<std::uint64_t> seq) {
          target.answer_written(std::move(json), seq);
        });
      });
  return request;
}

void invoke_ipc(const AppHandle& app, Request request) {
  Responder responder = request.responder;
  try {
    app.invoke(std::move(request));
  } catch (const std::exception& e) {
    responder.reject(std::string("Internal error: ") + e.what());
  } catch (...) {
    responder.reject("Internal error");
  }
}

namespace {

Answer json_answer(int status, std::optional<std::uint64_t> seq) {
  Answer a;
  a.status = status;
  a.content_type = "application/json";
  if (seq) a.headers.emplace_back(kEventSeqHeader, std::to_string(*seq));
  return a;
}

}  // namespace

Answer ipc_answer(bool ok, Json value, std::optional<std::uint64_t> seq) {
  Answer a = json_answer(ok ? 200 : 400, seq);
  if (!ok && !value.is_string()) value = dump_page_json(value);
  a.body = dump_page_json(value);
  return a;
}

Answer ipc_answer(WrittenJson json, std::optional<std::uint64_t> seq) {
  Answer a = json_answer(200, seq);
  a.source = std::move(json.text);
  return a;
}

}  // namespace tarvex::framework
