// One running instance per user and application identifier: a later start hands its arguments and
// working folder to the first through a private local socket, and hears the first's answer.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarvex::platform {

struct InstanceMessage {
  std::vector<std::string> args;  // the later start's arguments, its program path first
  std::string cwd;                // its working folder
};

// Held by the first instance while it runs; destroying it stops listening and removes the socket.
class InstanceListener {
 public:
  virtual ~InstanceListener() = default;
  virtual std::filesystem::path socket_path() const = 0;
};

struct InstanceClaim {
  // Set when we are the first instance; none when a running first instance took our message.
  std::unique_ptr<InstanceListener> listener;
  // In a later start: what the running first instance answered (empty when it said nothing).
  std::string answer;
  bool first() const { return listener != nullptr; }
};

struct SingleInstanceOptions {
  std::string identifier;  // application identifier; the socket is keyed by it
  // Folder of the socket; none: runtime_dir() (see known_folders.hpp).
  std::optional<std::filesystem::path> folder;
  // How long the first instance waits for one later start's whole message before dropping it;
  // others are heard meanwhile.
  std::chrono::milliseconds peer_deadline{2000};
  // What the first instance answers each later start, asked on the listener's thread once that
  // start's message is in; none: an empty answer.
  std::function<std::string()> answer;
};

// Messages larger than this are refused; answers larger than this are cut to it.
inline constexpr std::size_t kMaxInstanceMessageBytes = 1 << 20;
inline constexpr std::size_t kMaxInstanceAnswerBytes = 16 << 10;

// Blocks briefly. Either becomes the first instance (listening; `on_message` then runs on the
// listener's own thread for each later start, from the same user only) or sends `ours` to the
// running first instance and returns a claim without listener, holding the first's answer. A socket
// file left by a crashed instance is replaced. Errors: the folder is unusable, the identifier makes
// no valid socket name, or the system refused the socket.
Result<InstanceClaim> claim_single_instance(const SingleInstanceOptions& options,
                                            const InstanceMessage& ours,
                                            std::function<void(InstanceMessage)> on_message);

}  // namespace tarvex::platform
