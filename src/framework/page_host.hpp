// Pages attached to windows: how a page host registers with the application, and the in-process
// test page that C++ tests drive instead of a browser.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace tarvex::framework {

// What a page host offers the application for one window's page. Called from any thread; must
// not block for long.
class PageConnection {
 public:
  virtual ~PageConnection() = default;
  virtual void deliver(const EventMessage& event) = 0;
  virtual void eval(const std::string& script) = 0;
};

// Attaches `page` to the window `label`: it receives the events for that window and its scripts.
// The returned id detaches it. Several pages may attach to one label (e.g. after a reload).
std::uint64_t attach_page(const AppHandle& app, const std::string& label,
                          std::shared_ptr<PageConnection> page);
void detach_page(const AppHandle& app, std::uint64_t id);

struct InvokeOutcome {
  bool ok = false;
  Json value;                          // the resolved value, or the rejection text as a JSON string
  std::optional<std::string> written;  // the JSON text as sent, when the answer was written out
};

// A page with no browser: invokes commands as the bridge does and records what reaches it.
class TestPage : public PageConnection, public std::enable_shared_from_this<TestPage> {
 public:
  static std::shared_ptr<TestPage> attach(const AppHandle& app, std::string label,
                                          Origin origin = {});
  ~TestPage() override;

  std::future<InvokeOutcome> invoke(std::string name, Json args = Json::object());
  std::future<InvokeOutcome> invoke_raw(std::string name, std::vector<std::uint8_t> bytes,
                                        Headers headers = {});
  // Waits up to `timeout` (real time) for the answer; a timeout is a failed outcome.
  InvokeOutcome call(std::string name, Json args = Json::object(),
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Only events the page listens to are recorded, as a real page would.
  void listen(std::string event);
  void unlisten(const std::string& event);
  std::vector<EventMessage> received() const;
  // Waits (real time) until an event of that name has been received; returns it.
  std::optional<EventMessage> wait_for(const std::string& event,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::vector<std::string> scripts() const;

  Result<> emit(std::string event, Json payload);
  Result<> emit_to(std::string label, std::string event, Json payload);

  void deliver(const EventMessage& event) override;
  void eval(const std::string& script) override;

 private:
  TestPage(AppHandle app, std::string label, Origin origin);
  struct State;
  AppHandle app_;
  std::string label_;
  Origin origin_;
  std::uint64_t attachment_ = 0;
  std::shared_ptr<State> state_;
};

}  // namespace tarvex::framework
