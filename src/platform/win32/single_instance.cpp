// The single-instance channel on Windows: a named pipe per user and identifier that only the user
// may open. The first start creates it as the pipe's first instance, which the system grants to
// one creator alone, so two starts at once never both become the first; the pipe goes with the
// process that made it, so nothing is left behind by a crash.
#include "platform/single_instance.hpp"

#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/instance_wire.hpp"
#include "platform/win32/win32_util.hpp"

namespace tarvex::platform {
namespace {

namespace fs = std::filesystem;
using win32::Handle;

constexpr DWORD kBuffer = 64 * 1024;
constexpr DWORD kClientTimeoutMs = 5000;

// Whether the process serving the pipe runs as the user `sid`: a pipe of our name made by anyone
// else is never handed our message. (The pipe's owner is no guide: an elevated user's objects
// belong to the administrators' group.)
bool served_by(HANDLE pipe, const std::wstring& sid) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return false;
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  auto user = win32::process_user_sid(process.get());
  return user && *user == sid;
}

// One overlapped read or write, ended by `deadline_ms` or `stop`. False: failed, cut off or
// stopped.
bool transfer(HANDLE pipe, bool write, char* data, DWORD size, DWORD& done, DWORD deadline_ms,
              HANDLE stop) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  BOOL ok =
      write ? WriteFile(pipe, data, size, nullptr, &ov) : ReadFile(pipe, data, size, nullptr, &ov);
  if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
  HANDLE waits[2] = {event.get(), stop};
  const DWORD woke = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, deadline_ms);
  if (woke != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &ov);
    GetOverlappedResult(pipe, &ov, &done, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &ov, &done, FALSE) && (write ? done == size : done > 0);
}

bool transfer_all(HANDLE pipe, bool write, char* data, std::size_t size,
                  std::chrono::steady_clock::time_point deadline, HANDLE stop) {
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, kBuffer));
    if (!transfer(pipe, write, data, chunk, done, static_cast<DWORD>(left.count()), stop))
      return false;
    data += done;
    size -= done;
  }
  return true;
}

struct ListenerCore {
  std::wstring name;
  Handle stop;
  std::chrono::milliseconds peer_deadline{2000};
  std::function<void(InstanceMessage)> on_message;
  std::function<std::string()> answer;
  std::atomic<bool> stopping{false};

  // One later start at a time, each within its own deadline; others wait for the pipe meanwhile.
  // The name always has this instance, so no later start finds it free while this one runs.
  void loop(Handle pipe) {
    while (!stopping.load()) {
      if (!wait_for_peer(pipe.get())) return;
      if (auto message = hear(pipe.get())) {
        if (!stopping.load() && on_message) on_message(std::move(*message));
      }
      FlushFileBuffers(pipe.get());
      // The same instance listens again: were it closed and another made, a later start could
      // find the name free in between and take itself for the first.
      DisconnectNamedPipe(pipe.get());
    }
  }

  bool wait_for_peer(HANDLE pipe) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    if (ConnectNamedPipe(pipe, &ov)) return true;
    const DWORD err = GetLastError();
    if (err == ERROR_PIPE_CONNECTED) return true;
    if (err != ERROR_IO_PENDING) return false;
    HANDLE waits[2] = {event.get(), stop.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &ov);
      DWORD ignored = 0;
      GetOverlappedResult(pipe, &ov, &ignored, TRUE);
      return false;
    }
    DWORD ignored = 0;
    return GetOverlappedResult(pipe, &ov, &ignored, FALSE) != 0;
  }

  std::optional<InstanceMessage> hear(HANDLE pipe) {
    const auto deadline = std::chrono::steady_clock::now() + peer_deadline;
    std::string header(4, '\0');
    if (!transfer_all(pipe, false, header.data(), 4, deadline, stop.get())) return std::nullopt;
    const std::uint32_t size = instance_wire::size_of(header);
    if (size > kMaxInstanceMessageBytes) return std::nullopt;
    std::string body(size, '\0');
    if (!transfer_all(pipe, false, body.data(), size, deadline, stop.get())) return std::nullopt;
    auto message = instance_wire::decode(body);
    if (!message) return std::nullopt;
    std::string reply = instance_wire::frame_answer(answer ? answer() : std::string());
    transfer_all(pipe, true, reply.data(), reply.size(), deadline, stop.get());
    return message;
  }
};

class PipeListener final : public InstanceListener {
 public:
  PipeListener(std::wstring name, Handle first, const SingleInstanceOptions& options,
               std::function<void(InstanceMessage)> on_message)
      : core_(std::make_shared<ListenerCore>()) {
    core_->name = std::move(name);
    core_->stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    core_->peer_deadline = options.peer_deadline;
    core_->on_message = std::move(on_message);
    core_->answer = options.answer;
    thread_ = std::thread([core = core_, pipe = std::make_shared<Handle>(std::move(first))] {
      core->loop(std::move(*pipe));
    });
  }
  ~PipeListener() override {
    core_->stopping.store(true);
    SetEvent(core_->stop.get());
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // destroyed from inside a callback: the thread ends on its own
      else
        thread_.join();
    }
  }
  fs::path socket_path() const override { return fs::path(core_->name); }

 private:
  std::shared_ptr<ListenerCore> core_;
  std::thread thread_;
};

// The first instance's answer; empty when it only confirmed.
std::string read_answer(HANDLE pipe, std::chrono::steady_clock::time_point deadline) {
  char ack = 0;
  if (!transfer_all(pipe, false, &ack, 1, deadline, nullptr) || ack != 1) return {};
  std::string header(4, '\0');
  if (!transfer_all(pipe, false, header.data(), 4, deadline, nullptr)) return {};
  const std::uint32_t size = instance_wire::size_of(header);
  if (size > kMaxInstanceAnswerBytes) return {};
  std::string text(size, '\0');
  if (!transfer_all(pipe, false, text.data(), size, deadline, nullptr)) return {};
  return text;
}

}  // namespace

Result<InstanceClaim> claim_single_instance(const SingleInstanceOptions& options,
                                            const InstanceMessage& ours,
                                            std::function<void(InstanceMessage)> on_message) {
  if (options.identifier.empty()) return fail("single instance: empty application identifier");
  std::wstring scope;
  if (options.folder) {
    std::error_code ec;
    if (!fs::is_directory(*options.folder, ec))
      return fail("single instance: no folder " + win32::narrow(options.folder->wstring()));
    // Pipes live in one flat namespace: a folder given keeps its starts apart from others'.
    scope = L"-" + std::to_wstring(std::hash<std::wstring>{}(
                       fs::absolute(*options.folder).lexically_normal().wstring()));
  }
  auto sid = win32::process_user_sid(GetCurrentProcess());
  if (!sid) return fail("single instance: " + sid.error());
  const std::wstring name = L"\\\\.\\pipe\\tarvex-" +
                            win32::wide(instance_wire::channel_name(options.identifier)) + L"-" +
                            *sid + scope;
  const std::wstring sddl = L"D:P(A;;GA;;;" + *sid + L")";

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    Handle client(CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (client) {
      if (!served_by(client.get(), *sid))
        return fail("single instance: " + win32::narrow(name) + " is held by another user");
      // The first instance is there; whether or not it confirms, this start hands over and ends.
      InstanceClaim handed;
      if (auto framed = instance_wire::frame_message(ours);
          framed &&
          transfer_all(client.get(), true, framed->data(), framed->size(), deadline, nullptr))
        handed.answer = read_answer(client.get(), deadline);
      return handed;
    }
    DWORD err = GetLastError();
    if (err == ERROR_PIPE_BUSY) {
      // The first instance is hearing another start.
      WaitNamedPipeW(name.c_str(), 250);
      continue;
    }
    if (err != ERROR_FILE_NOT_FOUND)
      return fail("single instance: cannot open " + win32::narrow(name) + ": " +
                  win32::error_text(err));

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
      return fail("single instance: " + win32::last_error_text());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    Handle first(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kBuffer, kBuffer, 0, &attributes));
    err = first ? 0 : GetLastError();
    LocalFree(descriptor);
    if (first) {
      InstanceClaim claim;
      claim.listener =
          std::make_unique<PipeListener>(name, std::move(first), options, std::move(on_message));
      return claim;
    }
    // Another start made it first a moment ago: hand it our message instead.
    if (err != ERROR_ACCESS_DENIED && err != ERROR_PIPE_BUSY)
      return fail("single instance: cannot create " + win32::narrow(name) + ": " +
                  win32::error_text(err));
  }
  return fail("single instance: the running instance did not take our message in time");
}

}  // namespace tarvex::platform
