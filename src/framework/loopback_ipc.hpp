// The loopback host's IPC call: a page's command made into a request of the application, its
// answer handed back to the connection that asked, with the id of the last event the page's stream
// had been given when the answer was made, and the answer the connection writes of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/ipc.hpp"
#include "framework/loopback_exchange.hpp"
#include "framework/loopback_session.hpp"

namespace tarvex::framework {

// Where a command's answer goes: the connection. Called once, on the thread that made the answer
// (a worker, the blocking pool, the main loop), while the host is open.
class IpcReplyTarget {
 public:
  virtual ~IpcReplyTarget() = default;
  virtual void answer(bool ok, Json value, std::optional<std::uint64_t> seq) = 0;
  virtual void answer_written(WrittenJson json, std::optional<std::uint64_t> seq) = 0;
};

// The request of command `command` from window `label`: its body as the page sent it, and a
// responder that gives the answer to `reply` (held weakly: a connection gone gets nothing).
// Error: the body's ("Malformed JSON body: ..."), for a 400 answer.
// The answer reaches `reply` only while the host is open.
Result<Request> ipc_request(const std::shared_ptr<HostState>& host, const RequestHead& head,
                            std::string_view body, const std::string& label,
                            const std::string& command, std::weak_ptr<IpcReplyTarget> reply);

// Hands the request to the application; a dispatch that throws is answered "Internal error".
void invoke_ipc(const AppHandle& app, Request request);

// What a command's answer is written as: JSON, 200 with its value or 400 with its error (a value
// other than a string made the JSON string of itself), and `seq` in kEventSeqHeader when given.
Answer ipc_answer(bool ok, Json value, std::optional<std::uint64_t> seq);
// The JSON a command wrote out, as it is, with 200.
Answer ipc_answer(WrittenJson json, std::optional<std::uint64_t> seq);

}  // namespace tarvex::framework
