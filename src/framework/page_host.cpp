// Page attachment to windows, and the in-process test page that stands in for a browser.
#include "framework/page_host.hpp"

#include <condition_variable>
#include <map>
#include <set>

#include "framework/app_core.hpp"

namespace tarvex::framework {

std::uint64_t attach_page(const AppHandle& app, const std::string& label,
                          std::shared_ptr<PageConnection> page) {
  auto core = app.core();
  std::lock_guard lock(core->pages_mu);
  std::uint64_t id =
      core->events.attach_window(label, [page](const EventMessage& e) { page->deliver(e); });
  // The subscription above took its own copy of the pointer, so only now may `page` be moved from.
  core->pages.emplace(id, detail::PageEntry{label, std::move(page)});
  return id;
}

void detach_page(const AppHandle& app, std::uint64_t id) {
  auto core = app.core();
  // The subscription goes first, as its callback holds its own reference to the page besides the
  // one in `pages`.
  core->events.detach(id);
  std::shared_ptr<PageConnection> dropped;  // released outside the lock
  // Locals are destroyed in reverse order, so this lock, declared after `dropped`, is released
  // before the page can be destroyed. Swapping the two would run the page's destructor under
  // `pages_mu`.
  std::lock_guard lock(core->pages_mu);
  if (auto it = core->pages.find(id); it != core->pages.end()) {
    dropped = std::move(it->second.page);
    core->pages.erase(it);
  }
}

namespace {

// The core holds its pages; this keeps it from holding the test page (which holds the app).
class WeakPage final : public PageConnection {
 public:
  explicit WeakPage(std::weak_ptr<TestPage> page) : page_(std::move(page)) {}
  void deliver(const EventMessage& event) override {
    if (auto p = page_.lock()) p->deliver(event);
  }
  void eval(const std::string& script) override {
    if (auto p = page_.lock()) p->eval(script);
  }

 private:
  std::weak_ptr<TestPage> page_;
};

}  // namespace

struct TestPage::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  // A multiset, so a name listened to twice needs two `unlisten` calls before its events stop
  // being recorded.
  std::multiset<std::string> listening;
  std::vector<EventMessage> received;
  std::vector<std::string> scripts;
  // `received` only grows, so a count is enough to mark the place reached for each name.
  std::map<std::string, std::size_t> taken;  // per name, how many wait_for already returned
};

TestPage::TestPage(AppHandle app, std::string label, Origin origin)
    : app_(std::move(app)),
      label_(std::move(label)),
      origin_(std::move(origin)),
      state_(std::make_shared<State>()) {}

std::shared_ptr<TestPage> TestPage::attach(const AppHandle& app, std::string label, Origin origin) {
  std::shared_ptr<TestPage> page(new TestPage(app, std::move(label), std::move(origin)));
  // Attaching cannot happen in the constructor: the weak reference needs a `shared_ptr` that
  // already owns the page. `label` was moved from above, hence `page->label_`.
  page->attachment_ = attach_page(app, page->label_, std::make_shared<WeakPage>(page));
  return page;
}

TestPage::~TestPage() {
  detach_page(app_, attachment_);
}

namespace {
std::future<InvokeOutcome> send(const AppHandle& app, Request request) {
  // Shared by both callbacks, of which one may answer: a second `set_value` on a promise throws.
  auto promise = std::make_shared<std::promise<InvokeOutcome>>();
  auto answer = promise->get_future();
  request.responder = Responder(
      [promise](bool ok, Json value) {
        promise->set_value(InvokeOutcome{ok, std::move(value)});
      },
      [promise](WrittenJson json) {
        auto text = json.read_whole();
        // With exceptions turned off, bad JSON comes back as a discarded value and becomes a
        // failed outcome instead of a throw.
        Json value = text ? Json::parse(*text, nullptr, false) : Json();
        if (!text || value.is_discarded()) {
          promise->set_value(InvokeOutcome{false, Json("the written answer is not JSON")});
          return;
        }
        promise->set_value(InvokeOutcome{true, std::move(value), std::move(*text)});
      });
  app.invoke(std::move(request));
  return answer;
}
}  // namespace

std::future<InvokeOutcome> TestPage::invoke(std::string name, Json args) {
  Request r;
  r.name = std::move(name);
  r.body = std::move(args);
  r.window_label = label_;
  r.webview_label = label_;
  r.origin = origin_;
  return send(app_, std::move(r));
}

std::future<InvokeOutcome> TestPage::invoke_raw(std::string name, std::vector<std::uint8_t> bytes,
                                                Headers headers) {
  Request r;
  r.name = std::move(name);
  r.body = RawBody{std::move(bytes), std::move(headers)};
  r.window_label = label_;
  r.webview_label = label_;
  r.origin = origin_;
  return send(app_, std::move(r));
}

InvokeOutcome TestPage::call(std::string name, Json args, std::chrono::milliseconds timeout) {
  // Kept for the timeout text, because `name` is moved into the request.
  std::string shown = name;
  auto answer = invoke(std::move(name), std::move(args));
  // A timeout does not cancel the request. The callbacks own the promise, so a late answer still
  // has somewhere to go and is simply not read.
  if (answer.wait_for(timeout) != std::future_status::ready)
    return InvokeOutcome{false, Json("no answer to `" + shown + "` within " +
                                     std::to_string(timeout.count()) + " ms")};
  return answer.get();
}

void TestPage::listen(std::string event) {
  std::lock_guard lock(state_->mu);
  state_->listening.insert(std::move(event));
}

void TestPage::unlisten(const std::string& event) {
  std::lock_guard lock(state_->mu);
  if (auto it = state_->listening.find(event); it != state_->listening.end())
    state_->listening.erase(it);
}

std::vector<EventMessage> TestPage::received() const {
  std::lock_guard lock(state_->mu);
  return state_->received;
}

// Each call returns the next event of that name not yet returned by an earlier call.
std::optional<EventMessage> TestPage::wait_for(const std::string& event,
                                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  std::optional<EventMessage> found;
  auto look = [&] {
    // Example: with two "step" events received and one already taken, `skip` is 1, so the first is
    // passed over and the second is returned.
    std::size_t skip = state_->taken[event];
    for (const auto& e : state_->received) {
      if (e.name != event) continue;
      if (skip > 0) {
        --skip;
        continue;
      }
      found = e;
      return true;
    }
    return false;
  };
  if (!state_->cv.wait_for(lock, timeout, look)) return std::nullopt;
  // Counted only after a find, and still under the lock that `wait_for` reacquired, so two waiting
  // threads cannot take the same event.
  ++state_->taken[event];
  return found;
}

std::vector<std::string> TestPage::scripts() const {
  std::lock_guard lock(state_->mu);
  return state_->scripts;
}

Result<> TestPage::emit(std::string event, Json payload) {
  return app_.events().publish(EventMessage{std::move(event), std::move(payload), "", label_});
}

Result<> TestPage::emit_to(std::string label, std::string event, Json payload) {
  return app_.core()->emit_to(std::move(label), std::move(event), std::move(payload), label_);
}

void TestPage::deliver(const EventMessage& event) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->listening.contains(event.name)) return;
    state_->received.push_back(event);
  }
  // Notified after the lock is released, so a woken waiter does not at once block on `mu`.
  state_->cv.notify_all();
}

void TestPage::eval(const std::string& script) {
  {
    std::lock_guard lock(state_->mu);
    state_->scripts.push_back(script);
  }
  state_->cv.notify_all();
}

}  // namespace tarvex::framework
