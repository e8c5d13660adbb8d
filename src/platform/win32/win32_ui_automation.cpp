// UI Automation on the system's client object. mingw-w64 ships only the identifiers of
// uiautomationclient.h, so the few client interfaces used here are declared below in the vtable
// order of Microsoft's UIAutomationClient.idl; slots never called are placeholders.
#include "platform/win32/win32_ui_automation.hpp"

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
// uiautomation.h would also bring uiautomationcoreapi.h, which does not compile as C++.
#include <uiautomationclient.h>
#include <uiautomationcore.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/win32/win32_util.hpp"

namespace tarvex::platform::win32 {

namespace {

// {ff48dba4-60ef-4201-aa87-54103eef594e}
constexpr CLSID kClsidCUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// {30cbe57d-d9d0-452a-ab13-7ac5ac4825ee}
constexpr IID kIidIUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// {32eba289-3583-42c9-9c59-3b6d9a1e9b6a}
constexpr IID kIidIUIAutomationTextPattern = {
    0x32eba289, 0x3583, 0x42c9, {0x9c, 0x59, 0x3b, 0x6d, 0x9a, 0x1e, 0x9b, 0x6a}};

// Calls go through the system's vtables, so the order and number of slots matter while the
// placeholders' signatures do not. GetText follows three IUnknown slots and nine placeholders, at
// index 12. A placeholder needs its real parameters before it may be called.
struct UiaTextRange : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Clone() = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare() = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareEndpoints() = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandToEnclosingUnit() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAttribute() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindText() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributeValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoundingRectangles() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEnclosingElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetText(int max_length, BSTR* text) = 0;
};

struct UiaTextRangeArray : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(int index, UiaTextRange** range) = 0;
};

struct UiaTextPattern : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RangeFromPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE RangeFromChild() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelection(UiaTextRangeArray** ranges) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVisibleRanges() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(UiaTextRange** range) = 0;
};

struct UiaElementCom : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirst() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAll() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(PROPERTYID id, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(PATTERNID id, IUnknown** pattern) = 0;
};

struct UiaTreeWalker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParentElement(UiaElementCom* element,
                                                     UiaElementCom** parent) = 0;
};

struct UiaClient : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements() = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElement() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(UiaElementCom** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker() = 0;
  // The interface goes on after this method; leaving the rest out moves no earlier slot.
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker(UiaTreeWalker** walker) = 0;
};

// An interface pointer released when it goes.
template <class T>
class Com {
 public:
  Com() = default;
  // Takes over the caller's reference without AddRef.
  explicit Com(T* p) : p_(p) {}
  // There is no move constructor, so returning a Com or putting it into a Result may copy it; this
  // AddRef balances the Release of the source.
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For an out parameter: drops what it held.
  T** out() {
    if (p_) p_->Release();
    p_ = nullptr;
    return &p_;
  }
  // Goes through out(), so a pointer already held is released here too.
  void** out_void() { return reinterpret_cast<void**>(out()); }

 private:
  T* p_ = nullptr;
};

// "<what> failed: <system text> (HRESULT 0x...)": the code in hex, as the documentation lists it.
std::string hresult_text(const char* what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = error_text(static_cast<DWORD>(hr));
  // Cuts the decimal code that error_text may append, as the hex one follows. If the marker is
  // absent, rfind gives npos and the text stays whole.
  text = text.substr(0, text.rfind(" (error "));
  return std::string(what) + " failed: " + text + " (HRESULT " + code + ")";
}

// Takes a BSTR the callee allocated, frees it and gives its text as UTF-8.
std::string take_bstr(BSTR text) {
  // A null BSTR stands for an empty string, so it is no error.
  if (!text) return {};
  // The length comes from the BSTR itself, so text with embedded nulls is not cut short.
  std::string out = narrow(std::wstring_view(text, SysStringLen(text)));
  SysFreeString(text);
  return out;
}

Result<std::string> range_text(UiaTextRange* range, const char* what) {
  BSTR text = nullptr;
  // -1 asks for the whole text without a length limit.
  const HRESULT hr = range->GetText(-1, &text);
  if (FAILED(hr)) {
    if (text) SysFreeString(text);
    return fail(hresult_text(what, hr));
  }
  return take_bstr(text);
}

// The one thread that makes every COM call, in the multithreaded apartment.
class ComThread {
 public:
  ~ComThread() {
    {
      std::lock_guard lock(mu_);
      // Jobs already queued still run: loop() leaves only when stop_ is set and the queue is
      // empty.
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Starts the thread and runs `init` there first. Error: what `init` (or COM) answered.
  Result<> start(std::function<Result<>()> init) {
    Result<> started;
    bool ready = false;
    thread_ = std::thread([&, init = std::move(init)] {
      const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      // If COM cannot be entered, init is skipped and its place taken by the error.
      Result<> r = FAILED(hr) ? Result<>(fail(hresult_text("CoInitializeEx", hr))) : init();
      {
        std::lock_guard lock(mu_);
        started = r;
        ready = true;
      }
      cv_.notify_all();
      // Tests r and not started: once ready is set, start() may return and its locals are gone.
      if (r) loop();
      // Balances a successful CoInitializeEx, after the last job has run.
      if (SUCCEEDED(hr)) CoUninitialize();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready; });
    if (!started) {
      lock.unlock();
      // After a failure no loop runs. Joining here leaves thread_ not joinable, so the destructor
      // skips it, and call() must not be used any more, as nobody would take the job.
      thread_.join();
    }
    return started;
  }

  // Runs `job` on the thread and waits for it.
  void call(const std::function<void()>& job) {
    // A job that calls back in here runs at once; queued, it would wait for the very thread it
    // occupies.
    if (std::this_thread::get_id() == thread_.get_id()) {
      job();
      return;
    }
    bool done = false;
    std::unique_lock lock(mu_);
    // The references to job and done stay valid because call() does not return before done is set.
    // The lock is taken after job() has run, so other callers can queue meanwhile.
    jobs_.push_back([&] {
      job();
      std::lock_guard inner(mu_);
      done = true;
    });
    // The worker and the waiting callers share one condition variable, so notify_one could wake a
    // caller and leave the worker asleep.
    cv_.notify_all();
    cv_.wait(lock, [&] { return done; });
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      // The wait also ends for stop_, so an empty queue here means that stopping was asked for.
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // Released while the job runs: the job takes mu_ itself to set done and would otherwise
      // deadlock.
      lock.unlock();
      job();
      cv_.notify_all();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

// What the elements share: the thread and the client object, released on that thread.
struct Client {
  std::unique_ptr<ComThread> thread;
  UiaClient* automation = nullptr;
  UiaTreeWalker* walker = nullptr;
  ~Client() {
    // Both are null when start() failed, and the thread is gone then; call() would wait for ever.
    // Otherwise the releases run before the thread member is destroyed and joined.
    if (!automation && !walker) return;
    thread->call([&] {
      if (walker) walker->Release();
      if (automation) automation->Release();
    });
  }
};

// Each public method sends its COM work to the thread as one job and gets the answer through a
// local captured by reference, which call() keeps alive by waiting. The private methods ending in
// _here make COM calls directly and must run inside such a job. The element owns one reference,
// taken over in the constructor, and its share in Client keeps the thread running until that is
// released.
class Element final : public UiaElement {
 public:
  Element(std::shared_ptr<Client> client, UiaElementCom* element)
      : client_(std::move(client)), element_(element) {}
  ~Element() override {
    client_->thread->call([&] { element_->Release(); });
  }

  // An element whose password property cannot be read counts as one: its text stays unread.
  bool is_password() const override {
    bool password = true;
    client_->thread->call([&] { password = password_here(); });
    return password;
  }

  bool has_text_pattern() const override {
    bool has = false;
    // This does not look at the password property, so a password field can answer true here and
    // still refuse its text.
    client_->thread->call([&] { has = static_cast<bool>(text_pattern_here()); });
    return has;
  }

  // The outer error means that no selection could be asked for; an inner one concerns a single
  // range. If the second of three ranges fails, the list holds text, error, text.
  Result<std::vector<Result<std::string>>> selection_texts() const override {
    Result<std::vector<Result<std::string>>> out;
    client_->thread->call([&] {
      auto pattern = readable_pattern_here();
      if (!pattern) {
        out = fail(pattern.error());
        return;
      }
      Com<UiaTextRangeArray> ranges;
      if (HRESULT hr = (*pattern)->GetSelection(ranges.out()); FAILED(hr)) {
        out = fail(hresult_text("GetSelection", hr));
        return;
      }
      std::vector<Result<std::string>> texts;
      int length = 0;
      // No insertion point: the system gives no array at all.
      if (ranges && FAILED(ranges->get_Length(&length))) length = 0;
      for (int i = 0; i < length; ++i) {
        Com<UiaTextRange> range;
        // A call that succeeds but gives no range has no failing code of its own, so E_POINTER
        // stands in for it.
        if (HRESULT hr = ranges->GetElement(i, range.out()); FAILED(hr) || !range)
          texts.emplace_back(fail(hresult_text("GetElement", FAILED(hr) ? hr : E_POINTER)));
        else
          texts.push_back(range_text(range.get(), "GetText"));
      }
      out = std::move(texts);
    });
    return out;
  }

  Result<std::string> document_text() const override {
    Result<std::string> out;
    client_->thread->call([&] {
      auto pattern = readable_pattern_here();
      if (!pattern) {
        out = fail(pattern.error());
        return;
      }
      Com<UiaTextRange> range;
      if (HRESULT hr = (*pattern)->get_DocumentRange(range.out()); FAILED(hr) || !range) {
        out = fail(hresult_text("get_DocumentRange", FAILED(hr) ? hr : E_POINTER));
        return;
      }
      out = range_text(range.get(), "GetText");
    });
    return out;
  }

  Result<std::shared_ptr<UiaElement>> parent() const override {
    Result<std::shared_ptr<UiaElement>> out;
    client_->thread->call([&] {
      UiaElementCom* parent = nullptr;
      if (HRESULT hr = client_->walker->GetParentElement(element_, &parent); FAILED(hr)) {
        if (parent) parent->Release();
        out = fail(hresult_text("GetParentElement", hr));
        return;
      }
      // The new element takes over the reference. At the top of the tree there is no parent, and
      // the result is a success holding a null pointer.
      out = parent ? std::make_shared<Element>(client_, parent) : nullptr;
    });
    return out;
  }

 private:
  bool password_here() const {
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = element_->GetCurrentPropertyValue(UIA_IsPasswordPropertyId, &value);
    // An answer of another type than VT_BOOL counts as unknown, just like a failed call, and
    // unknown is treated as a password.
    const bool known = SUCCEEDED(hr) && value.vt == VT_BOOL;
    const bool password = !known || value.boolVal != VARIANT_FALSE;
    VariantClear(&value);
    return password;
  }

  Com<UiaTextPattern> text_pattern_here() const {
    Com<IUnknown> unknown;
    // An element without the pattern can answer success with a null pointer, so both are tested.
    if (FAILED(element_->GetCurrentPattern(UIA_TextPatternId, unknown.out())) || !unknown)
      return {};
    Com<UiaTextPattern> pattern;
    // GetCurrentPattern gives a plain IUnknown; the text methods need the typed interface, which
    // comes with a reference of its own.
    if (FAILED(unknown->QueryInterface(kIidIUIAutomationTextPattern, pattern.out_void())))
      return {};
    return pattern;
  }

  // The text pattern of an element whose text may be read.
  Result<Com<UiaTextPattern>> readable_pattern_here() const {
    // Asked afresh for each read and before the pattern is fetched, so both selection_texts and
    // document_text stop here for a password field.
    if (password_here()) return fail("The element is a password field");
    auto pattern = text_pattern_here();
    if (!pattern) return fail("The element does not support the text pattern");
    return pattern;
  }

  std::shared_ptr<Client> client_;
  UiaElementCom* element_;
};

class Automation final : public UiAutomation {
 public:
  explicit Automation(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  Result<std::shared_ptr<UiaElement>> focused_element() override {
    Result<std::shared_ptr<UiaElement>> out;
    client_->thread->call([&] {
      UiaElementCom* element = nullptr;
      const HRESULT hr = client_->automation->GetFocusedElement(&element);
      if (FAILED(hr) || !element) {
        if (element) element->Release();
        // Success with no element means that nothing has the focus, which is reported as an error
        // with its own text.
        out = fail(FAILED(hr) ? hresult_text("GetFocusedElement", hr)
                              : "No element has the keyboard focus");
        return;
      }
      out = std::make_shared<Element>(client_, element);
    });
    return out;
  }

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace

// Starts the thread first and creates the client object and its walker there. The Client is then
// shared by the Automation and the elements it hands out, so the thread and both interfaces last
// until the last of them goes.
Result<std::shared_ptr<UiAutomation>> make_ui_automation() {
  auto client = std::make_shared<Client>();
  client->thread = std::make_unique<ComThread>();
  // Capturing client by reference is enough, as start() waits until this has run.
  auto started = client->thread->start([&]() -> Result<> {
    HRESULT hr = CoCreateInstance(kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                  kIidIUIAutomation, reinterpret_cast<void**>(&client->automation));
    if (FAILED(hr) || !client->automation) {
      // Null tells ~Client that there is nothing to release and no thread to call.
      client->automation = nullptr;
      return fail(hresult_text("CoCreateInstance(CUIAutomation)", FAILED(hr) ? hr : E_POINTER));
    }
    hr = client->automation->get_ControlViewWalker(&client->walker);
    if (FAILED(hr) || !client->walker) {
      // Released here, still on the COM thread, because after this failure the thread ends and
      // ~Client could not send it the job.
      client->automation->Release();
      client->automation = nullptr;
      client->walker = nullptr;
      return fail(hresult_text("get_ControlViewWalker", FAILED(hr) ? hr : E_POINTER));
    }
    return {};
  });
  if (!started) return fail(started.error());  // the thread released what it made
  return std::shared_ptr<UiAutomation>(std::make_shared<Automation>(std::move(client)));
}

}  // namespace tarvex::platform::win32
