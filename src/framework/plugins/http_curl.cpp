// The program's HTTP client on libcurl, a module of the program (http_client.hpp), so that a
// process which never fetches (an extraction worker) maps neither libcurl nor the 25 libraries
// under it at its start.
#include "framework/plugins/http_client.hpp"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace tarvex::framework {

namespace {

// Runs HTTP requests and reads addresses with libcurl, handing both functions out in a static
// table behind one exported function. A fetch sets up an easy handle, then loops on the calling
// thread: let libcurl work, wait briefly, look at cancellation and the deadlines. The callbacks
// run inside that loop and share a Transfer with it, where they note activity and leave the
// caller's error before telling libcurl to stop. When the request ends, that stored error takes
// precedence over libcurl's own code. Both entry points go through curl_once before they touch the
// library.
std::string ms_text(Duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// State of one request, shared by curl_fetch and its callbacks. It needs no lock, because libcurl
// calls them from inside curl_multi_perform on the same thread.
struct Transfer {
  const HttpFetch* fetch = nullptr;
  CURL* easy = nullptr;
  // Set at the first piece of the body, so on_start runs once; if still false at the end, the
  // answer had no body and curl_fetch calls on_start itself.
  bool started = false;
  // Raised by headers and body pieces, lowered by the loop when it restarts the stall clock.
  bool activity = false;
  std::string consumer_error;
  std::string reason;
};

void curl_once() {
  // Global setup must come before other libcurl use; call_once makes threads that arrive together
  // wait for the one doing it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Also keeps the reason phrase of each status line; the last one is the final answer's.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->activity = true;
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the text from 13 on is kept:
    // "Not Found". A line without a second space gives an empty reason.
    auto code = line.find(' ');
    auto reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
    std::string_view text = reason == std::string_view::npos ? "" : line.substr(reason + 1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    t->reason = std::string(text);
  }
  return size * n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  t->activity = true;
  // on_start waits for the first body piece rather than the headers, since redirects bring several
  // sets of headers and the status is final only here.
  if (!t->started) {
    t->started = true;
    if (t->fetch->on_start) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      // libcurl reports -1 when the server announced no length; the caller then gets nullopt.
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      auto r = t->fetch->on_start(
          status, length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
      if (!r) {
        t->consumer_error = r.error();
        // Taking fewer bytes than offered makes libcurl end the transfer with a write error; the
        // loop then reports consumer_error instead of that code.
        return 0;
      }
    }
  }
  if (t->fetch->on_data) {
    auto r = t->fetch->on_data(std::string_view(data, len));
    if (!r) {
      t->consumer_error = r.error();
      return 0;
    }
  }
  return len;
}

// Before each request, redirects included: the caller's rule on where it goes.
int on_prerequest(void* user, char* peer_ip, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  char* url = nullptr;
  // The effective URL is the one now being requested, so after a redirect it differs from
  // fetch.url. The connection already exists at this point, which is why the peer's IP address is
  // known.
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
  auto allowed = t->fetch->check_request(url ? url : "", peer_ip ? peer_ip : "");
  if (allowed) return CURL_PREREQFUNC_OK;
  t->consumer_error = allowed.error();
  return CURL_PREREQFUNC_ABORT;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::optional<ParsedUrl> curl_parse_url(std::string_view url) {
  curl_once();
  std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  // Copies one part out and frees libcurl's string; an absent part comes back as nullopt, not as
  // an error.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string out = text;
    curl_free(text);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  // A user name or a password alone is enough to set has_credentials.
  return ParsedUrl{lower(*scheme), lower(*host),
                   part(CURLUPART_USER).has_value() || part(CURLUPART_PASSWORD).has_value()};
}

Result<long> curl_fetch(const HttpFetch& fetch, TimeSource& time,
                        const std::atomic<bool>& cancelled, const std::string& user_agent) {
  curl_once();
  // Declared before multi, so it is destroyed after it; the handle has left multi by then.
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) return fail("network error: no HTTP client could be made");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  for (const auto& h : fetch.headers) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (!next) return fail("network error: no HTTP client could be made");
    // Append returns the head of the list, the same pointer once the list is not empty. Without
    // the release, reset would free the list it is about to own. After a failed append the old
    // list is still owned and gets freed.
    headers.release();
    headers.reset(next);
  }
  Transfer transfer;
  transfer.fetch = &fetch;
  transfer.easy = easy.get();
  char errors[CURL_ERROR_SIZE] = {0};
  // One list serves the request and its redirects, so an https request cannot be led to plain http
  // unless insecure_ok is set.
  const char* protocols = fetch.insecure_ok ? "http,https" : "https";
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, fetch.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for timeouts, which would disturb the other threads of the
  // process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_FAILONERROR, fetch.fail_on_error ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  if (fetch.check_request) {
    // Asked first with no IP address, so a refused address costs no lookup or connection.
    // on_prerequest asks again for the same address once the peer is known.
    if (auto allowed = fetch.check_request(fetch.url, ""); !allowed) return fail(allowed.error());
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prerequest);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &transfer);
  }
  if (fetch.connect != Duration::zero())
    curl_easy_setopt(
        e, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(fetch.connect).count()));
  // The handle refers to the form during the transfer, so it is freed only when the function
  // returns.
  std::unique_ptr<curl_mime, void (*)(curl_mime*)> mime(nullptr, curl_mime_free);
  if (!fetch.multipart.empty()) {
    mime.reset(curl_mime_init(e));
    if (!mime) return fail("network error: no HTTP client could be made");
    for (const auto& p : fetch.multipart) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, p.name.c_str());
      // The explicit size lets a value hold zero bytes; libcurl copies the data.
      curl_mime_data(part, p.value.data(), p.value.size());
      if (p.filename) curl_mime_filename(part, p.filename->c_str());
      if (p.content_type) curl_mime_type(part, p.content_type->c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, mime.get());
  } else if (fetch.body) {
    // POSTFIELDS does not copy: the bytes in fetch.body must stay unchanged until the transfer
    // ends. The size is given because they may contain zeros.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(fetch.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, fetch.body->data());
  }
  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK)
    return fail("network error: the request could not start");

  const SteadyTime start = time.steady_now();
  SteadyTime last_activity = start;
  // Stands if libcurl stops running without leaving a finished message.
  Result<long> outcome = fail("network error: the request ended without an answer");
  int running = 1;
  while (true) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      outcome = fail("network error: the HTTP client failed");
      break;
    }
    // Checked before cancellation and deadlines, so a request that has finished is reported as
    // such even when it was late.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURLcode code = msg->data.result;
        if (code == CURLE_OK) {
          long status = 0;
          curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
          if (!transfer.started && fetch.on_start) {
            curl_off_t length = -1;
            curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (auto r = fetch.on_start(
                    status, length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
                !r) {
              outcome = fail(r.error());
              // Leaves the message loop only, keeping the error; the break after that loop ends
              // the request.
              break;
            }
          }
          outcome = status;
        } else if (!transfer.consumer_error.empty()) {
          outcome = fail(transfer.consumer_error);
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
          // The error buffer holds the more exact text but may be empty; the general text for the
          // code fills in.
          outcome = fail(std::string("network timeout: ") +
                         (errors[0] ? errors : curl_easy_strerror(code)));
        } else {
          outcome = fail(std::string("network error: ") +
                         (errors[0] ? errors : curl_easy_strerror(code)));
        }
      }
      break;
    }
    int ready = 0;
    // Returns early on network activity, otherwise after 50 ms, which bounds how long a
    // cancellation or deadline goes unnoticed here.
    curl_multi_poll(multi.get(), nullptr, 0, 50, &ready);
    const SteadyTime now = time.steady_now();
    if (transfer.activity) {
      transfer.activity = false;
      last_activity = now;
    }
    if (cancelled.load()) {
      outcome = fail("network error: cancelled because the program is exiting");
      break;
    }
    if (fetch.total != Duration::zero() && now - start >= fetch.total) {
      outcome = fail("network timeout: no complete answer within " + ms_text(fetch.total));
      break;
    }
    // With a stall limit of 2 s and activity last noted at 10 s, the first check at or after 12 s
    // ends the request.
    if (fetch.stall != Duration::zero() && now - last_activity >= fetch.stall) {
      outcome = fail("network timeout: nothing received for " + ms_text(fetch.stall));
      break;
    }
  }
  curl_multi_remove_handle(multi.get(), e);
  // Written on failure too: the reason of the last status line seen, or empty if none came.
  if (fetch.reason) *fetch.reason = transfer.reason;
  return outcome;
}

}  // namespace
}  // namespace tarvex::framework

// The one name the module shows; the rest is hidden, so nothing here binds to the program's own.
extern "C" __attribute__((visibility("default"))) const tarvex::framework::HttpClient*
tarvex_http_client() {
  using namespace tarvex::framework;
  static const HttpClient client{curl_parse_url, curl_fetch};
  return &client;
}
