/*
 * Sends one HTTP request through libcurl, follows redirects itself, and hands the final reply to
 * the caller's sink as it arrives. Pool::send first makes sure the library is loaded, then runs
 * one libcurl transfer per hop. The header callback sorts interim replies, redirects and the final
 * reply apart, and the body callback passes on only the final reply's bytes. The callbacks record
 * their outcome in the hop's Exchange, which send reads once the transfer has returned. Hops and
 * concurrent sends on one pool share connections, DNS results and TLS sessions, guarded by the
 * pool's mutexes.
 */
#include "api/http.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#endif

#include <array>
#include <cstring>
#include <exception>
#include <mutex>

// Only curl's types and constants are used here: the functions are looked
// up in the library once it has been opened. (On Windows libcurl, built
// with Schannel, is linked into the program and its functions are taken
// directly.)
#define CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include "core/ascii.h"

namespace tavrin::api::http {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";
constexpr int kMaxRedirects = 10;

// The libcurl functions in use, resolved once.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  CURLSHcode (*share_cleanup)(CURLSH*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The function pointers may be used only when error is empty; after a failed load some or all of
// them can be null.
struct Loaded {
  Curl fn{};
  std::string error;  // why it could not be loaded; empty when loaded
};

#ifdef _WIN32
// The static is built once, even when several threads arrive together, so global_init runs a
// single time and its failure is remembered for the life of the process.
const Loaded& curl() {
  static const Loaded loaded = [] {
    Loaded l;
    l.fn = Curl{&curl_global_init,  &curl_easy_init,     &curl_easy_setopt,   &curl_easy_perform,
                &curl_easy_cleanup, &curl_easy_getinfo,  &curl_easy_strerror, &curl_share_init,
                &curl_share_setopt, &curl_share_cleanup, &curl_slist_append,  &curl_slist_free_all};
    if (l.fn.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) l.error = "can't start the HTTP library";
    return l;
  }();
  return loaded;
}
#else
// Loading happens inside the static's initializer, so concurrent first calls wait for a single
// load. A failure is kept as well: later calls return the same error without another attempt. The
// library handle is never closed, since the stored pointers stay in use until the process ends.
const Loaded& curl() {
  static const Loaded loaded = [] {
    Loaded l;
    void* h = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = dlerror();
      l.error = std::string("can't load the HTTP library: ") + (why ? why : kLibrary);
      return l;
    }
    bool ok = true;
    // A missing symbol only clears ok, so the lookups run to the end and a single check after them
    // reports the failure.
    auto sym = [&](auto& f, const char* name) {
      void* p = dlsym(h, name);
      if (p == nullptr) ok = false;
      f = reinterpret_cast<std::remove_reference_t<decltype(f)> >(p);
    };
    sym(l.fn.global_init, "curl_global_init");
    sym(l.fn.easy_init, "curl_easy_init");
    sym(l.fn.easy_setopt, "curl_easy_setopt");
    sym(l.fn.easy_perform, "curl_easy_perform");
    sym(l.fn.easy_cleanup, "curl_easy_cleanup");
    sym(l.fn.easy_getinfo, "curl_easy_getinfo");
    sym(l.fn.easy_strerror, "curl_easy_strerror");
    sym(l.fn.share_init, "curl_share_init");
    sym(l.fn.share_setopt, "curl_share_setopt");
    sym(l.fn.share_cleanup, "curl_share_cleanup");
    sym(l.fn.slist_append, "curl_slist_append");
    sym(l.fn.slist_free_all, "curl_slist_free_all");
    if (!ok) {
      l.error =
          std::string("can't load the HTTP library: ") + kLibrary + " lacks a needed function";
      return l;
    }
    // Requests run on worker threads that may still be finishing when the
    // program exits. OpenSSL (under libcurl, when it is the TLS library)
    // frees its state from an exit handler by default, and a worker that
    // touches or ends after that frees it again. Keep the state until the
    // process is gone.
    using cryptoInitFn = int (*)(uint64_t, const void*);
    constexpr uint64_t kNoExitCleanup = 0x00080000;  // OPENSSL_INIT_NO_ATEXIT
    // This must come before global_init, because OpenSSL decides on its exit handler when it is
    // first initialized. The lookup through h also searches the libraries libcurl depends on; with
    // another TLS library it finds nothing and the step is skipped.
    if (auto* init = reinterpret_cast<cryptoInitFn>(dlsym(h, "OPENSSL_init_crypto")))
      init(kNoExitCleanup, nullptr);
    if (l.fn.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      l.error = "can't start the HTTP library";
    }
    return l;
  }();
  return loaded;
}
#endif

// Other 3xx codes, such as 304, are not followed and reach the caller as final replies.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One exchange (one hop of a redirect chain).
struct Exchange {
  // The pointers are borrowed from the running send, which outlives the exchange. A new Exchange
  // is made for each hop, so headers and cookies of a redirect reply do not carry over to the next
  // one.
  const Curl* fn = nullptr;
  CURL* easy = nullptr;
  const Deadline* dl = nullptr;
  const Sink* sink = nullptr;
  Head head;
  bool locationSeen = false;
  bool redirect = false;  // the reply was a redirect to follow
  bool final = false;     // the reply was the final one (head delivered)
  bool stopped = false;   // the sink wanted no more
  std::exception_ptr thrown;
};

// libcurl calls this once per header line, including the status line and the blank line that ends
// a block. Returning anything but len makes the transfer fail.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  if (x->final || x->thrown) return len;  // trailers: nothing to learn
  std::string_view line(data, len);
  // A status line opens a new block. Clearing the head here keeps the headers of an interim reply,
  // say a 103 before a 200, out of the real one.
  if (HasPrefixFold(line, "HTTP/")) {
    x->head = Head{};
    x->locationSeen = false;
    return len;
  }
  // The blank line ends the block, so the headers collected so far are complete and the kind of
  // reply can be settled.
  if (TrimAsciiSpace(line).empty()) {
    long status = 0;
    x->fn->easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return len;  // an interim reply: the real one follows
    x->head.status = static_cast<int>(status);
    // A redirect status without a Location header has nowhere to go, so it falls through and is
    // delivered as the final reply.
    if (isRedirect(x->head.status) && x->locationSeen) {
      x->redirect = true;
      return len;
    }
    x->final = true;
    try {
      if (x->sink->onHead) x->sink->onHead(x->head);
    } catch (...) {
      // An exception must not unwind through libcurl's C frames. It is parked here, the transfer
      // is aborted, and send rethrows it after freeing the handle.
      x->thrown = std::current_exception();
      return 0;
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view name = TrimAsciiSpace(line.substr(0, colon));
  std::string_view value = TrimAsciiSpace(line.substr(colon + 1));
  if (EqualFold(name, "set-cookie")) {
    x->head.setCookies.emplace_back(value);
  } else if (EqualFold(name, "content-type")) {
    x->head.contentType = value;
  } else if (EqualFold(name, "location")) {
    x->locationSeen = true;
  } else if (EqualFold(name, "content-length")) {
    long long n = 0;
    // Eighteen digits always fit in a long long, so the sum cannot overflow. "1024" builds up as
    // 1, 10, 102, 1024; an empty value, "12a" or a longer number gives -1.
    bool digits = !value.empty() && value.size() <= 18;
    for (char c : value) {
      if (c < '0' || c > '9') digits = false;
      if (digits) n = n * 10 + (c - '0');
    }
    x->head.contentLength = digits ? n : -1;
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  if (!x->final) return len;  // the body of a redirect: dropped
  if (x->stopped || x->thrown) return 0;
  try {
    // A sink without onBody counts as wanting no more, so the transfer ends at the first piece of
    // body. Returning 0 shows up in send as CURLE_WRITE_ERROR, and stopped tells that case from a
    // real failure.
    if (!x->sink->onBody || !x->sink->onBody(std::string_view(data, len))) {
      x->stopped = true;
      return 0;
    }
  } catch (...) {
    x->thrown = std::current_exception();
    return 0;
  }
  return len;
}

// libcurl calls this regularly, also while no data moves, and a nonzero result aborts the
// transfer. This is how a cancelled deadline ends a request that the fixed timeout would let run
// on.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  return x->dl->expired() ? 1 : 0;
}

// Keeps a write to a connection the peer has closed from killing the process
// with SIGPIPE: the signal is blocked on this thread while libcurl works, and
// any such signal raised meanwhile is taken off before it is unblocked. (The
// process-wide disposition is left alone: other threads, and later writes to
// a closed standard output, behave as before.)
#ifdef _WIN32
// Windows has no SIGPIPE: a write to a closed connection is an error return.
class SigpipeGuard {
 public:
  SigpipeGuard() {}
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
};
#else
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~SigpipeGuard() {
    // SIGPIPE was already blocked before the guard, so a pending one may belong to the caller;
    // both the signal and the mask are left as they are.
    if (sigismember(&old_, SIGPIPE) == 1) return;
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    timespec none{0, 0};
    // The zero timeout makes this a poll: it takes off pending signals and stops when there are
    // none. Restoring the mask first would deliver them.
    while (sigtimedwait(&pipe, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
};
#endif

// libcurl's own timer can fire just before the deadline reports itself as passed. The fallback
// then still yields a deadline error and not the transport's wording.
Error deadlineError(const Deadline& dl) {
  if (auto e = dl.err()) return *e;
  return Error::with("context deadline exceeded", DeadlineExceeded{});
}

}  // namespace

std::string origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return "";
  const std::string scheme = Lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  std::string_view port;
  // An IPv6 literal contains colons of its own, so the port is looked for only after the closing
  // bracket.
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return "";
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return "";
      port = after.substr(1);
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return "";
  if (port.empty()) {
    if (scheme == "http") port = "80";
    if (scheme == "https") port = "443";
  }
  std::string out = scheme + "://";
  out += Lower(host);
  out += ':';
  out += port;
  return out;
}

struct Pool::Impl {
  std::once_flag once;
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by libcurl's own constant, so that a DNS
  // lookup does not wait for the connection cache.
  std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks.at(static_cast<size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks.at(static_cast<size_t>(data)).unlock();
  }

  // Runs once per pool, under call_once. The lock callbacks are set before any data is shared. The
  // user pointer is this object, so its address must not change; Pool keeps it on the heap. If
  // share_init fails, share stays null and requests run without sharing.
  void start(const Curl& fn) {
    share = fn.share_init();
    if (share == nullptr) return;
    fn.share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    fn.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    fn.share_setopt(share, CURLSHOPT_USERDATA, this);
    fn.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    fn.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    fn.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
};

Pool::Pool() : impl_(std::make_unique<Impl>()) {}

Pool::~Pool() {
  // libcurl refuses to free a share that a handle still uses, so every send must have returned
  // before the pool is destroyed.
  if (impl_->share != nullptr) curl().fn.share_cleanup(impl_->share);
}

Result<Head> Pool::send(const Deadline& dl, const Request& req, const Sink& sink) {
  // Checked first, so that a deadline already over neither loads the library nor opens a
  // connection.
  if (auto e = dl.err()) return fail(*e);
  const Loaded& lib = curl();
  if (!lib.error.empty()) return fail(lib.error);
  const Curl& fn = lib.fn;
  std::call_once(impl_->once, [&] { impl_->start(fn); });

  const std::string home = origin(req.url);
  std::string url = req.url;
  std::string method = req.method;
  std::optional<std::string> body = req.body;
  bool dropContentType = false;

  for (int hop = 0;; ++hop) {
    std::string where = origin(url);
    // Checked on every hop, so a redirect cannot lead to another scheme. An address that origin
    // could not parse gives "" and is refused here too.
    if (where.rfind("http://", 0) != 0 && where.rfind("https://", 0) != 0) {
      return fail(hop == 0 ? "unsupported address " + url : "unsupported redirect to " + url);
    }

    CURL* easy = fn.easy_init();
    if (easy == nullptr) return fail("can't start an HTTP request");
    curl_slist* headers = nullptr;
    auto cleanup = [&] {
      fn.slist_free_all(headers);
      fn.easy_cleanup(easy);
    };

    Exchange x;
    x.fn = &fn;
    x.easy = easy;
    x.dl = &dl;
    x.sink = &sink;

    for (const auto& h : req.headers) {
      if (dropContentType && HasPrefixFold(h, "content-type:")) continue;
      headers = fn.slist_append(headers, h.c_str());
    }
    std::string cookie;
    // The cookie goes only to the scheme, host and port of the first request. A redirect from
    // https to http on the same host changes the origin and gets none; a later hop back to the
    // first origin gets it again.
    if (!req.cookie.empty() && where == home) {
      cookie = "Cookie: " + req.cookie;
      headers = fn.slist_append(headers, cookie.c_str());
    }
    // An empty Expect header stops libcurl from asking for a 100 reply and waiting for it before
    // it sends a larger body.
    if (body) headers = fn.slist_append(headers, "Expect:");
    char errbuf[CURL_ERROR_SIZE] = {0};

    fn.easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for timeouts, which would be unsound with several threads.
    fn.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (impl_->share != nullptr) fn.easy_setopt(easy, CURLOPT_SHARE, impl_->share);
    // Redirects are followed by this loop, because the cookie, method and body are decided anew
    // for each hop.
    fn.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    fn.easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    fn.easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps a proxy's reply to CONNECT away from onHeader, which would read its lines as part of
    // the server's reply.
    fn.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    fn.easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
#ifdef _WIN32
    // Schannel fails a certificate whose revocation list it cannot reach
    // (a proxy or an offline list server); the chain is still checked.
    fn.easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
    fn.easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    fn.easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    fn.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    fn.easy_setopt(easy, CURLOPT_HEADERDATA, &x);
    fn.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    fn.easy_setopt(easy, CURLOPT_WRITEDATA, &x);
    // The progress callback is called only when this is 0.
    fn.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    fn.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    fn.easy_setopt(easy, CURLOPT_XFERINFODATA, &x);
    if (auto left = dl.remaining()) {
      // Rounded up and never below 1, because libcurl takes 0 as no timeout. With 0.4 ms left the
      // limit is 1 ms. It is worked out again on each hop, so the whole chain shares one deadline.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
      fn.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(ms < 1 ? 1 : ms));
    }
    if (method == "GET") {
      fn.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      fn.easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      if (method != "POST") fn.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (body) {
        // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so
        // body must stay unchanged until the transfer is done.
        fn.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        fn.easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
      } else if (method == "POST") {
        fn.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        fn.easy_setopt(easy, CURLOPT_POSTFIELDS, "");
      }
    }

    CURLcode rc;
    {
      SigpipeGuard guard;
      rc = fn.easy_perform(easy);
    }

    if (x.thrown) {
      cleanup();
      std::rethrow_exception(x.thrown);
    }
    // The sink ended the transfer on purpose, so this is a success and the head is returned.
    if (rc == CURLE_WRITE_ERROR && x.stopped) rc = CURLE_OK;
    if (rc != CURLE_OK) {
      // The message is built before cleanup. Any failure after the deadline has passed is reported
      // as the deadline's, whatever code libcurl gave.
      Error cause =
          (rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_OPERATION_TIMEDOUT || dl.expired())
              ? deadlineError(dl)
              : Error(errbuf[0] != '\0' ? std::string(TrimAsciiSpace(errbuf))
                                        : fn.easy_strerror(rc));
      cleanup();
      return fail(std::move(cause));
    }
    if (x.final) {
      cleanup();
      return std::move(x.head);
    }
    if (!x.redirect) {
      cleanup();
      return fail("the server closed the connection without a reply");
    }
    // libcurl resolves a relative Location against the current address. The string belongs to the
    // handle, so it is copied before cleanup frees it.
    char* next = nullptr;
    fn.easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
    std::string target = next ? next : "";
    int status = x.head.status;
    cleanup();
    if (target.empty()) return fail("a redirect without a usable address");
    // Hops count from 0, so at most ten requests are sent; a redirect in reply to the tenth ends
    // the chain.
    if (hop + 1 >= kMaxRedirects) return fail("stopped after 10 redirects");
    url = std::move(target);
    // A POST answered with 301, 302 or 303 goes on as a GET without body or content type. 307 and
    // 308 repeat the same method and body, and HEAD stays HEAD.
    if ((status == 301 || status == 302 || status == 303) && method != "GET" && method != "HEAD") {
      method = "GET";
      body.reset();
      dropContentType = true;
    }
  }
}

}  // namespace tavrin::api::http
