/*
 * Runs one sign-in attempt through the browser. newWebLogin draws two random texts, a state and a
 * verifier, opens a loopback server and builds the address that carries the state, the port and a
 * hash of the verifier. The browser's post then reaches handleCallback on the server's thread,
 * which checks it and passes a code or an error to offer. wait sleeps until that result, a cancel
 * or the deadline, then shuts the server down. The result and the cancel flag are shared between
 * the threads under mu_, with cv_ to wake the waiter.
 */
#include "signin/weblogin.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

#include <sodium.h>

#include <cerrno>
#include <cstring>

#include "signin/form.h"
#include "signin/loopback.h"

namespace tavrin::signin {

namespace {

using namespace std::chrono_literals;

// Time a callback still answering the browser gets to finish its redirect.
constexpr auto kShutdownGrace = 2s;

// Turns each three bytes into four characters and adds no '=' padding, so 32 bytes give 43
// characters: ten full groups make 40, and the two bytes left over make 3.
std::string base64URL(const unsigned char* p, size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // The missing low bits count as zero: a lone byte 0xFF becomes "_w" (63, then 48).
  if (n - i == 1) {
    uint32_t v = uint32_t{p[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// A sign-in code is URL-safe Base64, of a sensible length.
bool codeShaped(std::string_view t) {
  // Empty text passes, so the caller has to test for it separately.
  if (t.size() > 256) return false;
  for (char c : t)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      return false;
  return true;
}

}  // namespace

Result<std::string> NewState() {
  unsigned char bytes[32];
#ifdef _WIN32
  // The system's preferred generator (the same one the TLS stack uses).
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return fail("can't read random bytes");
  }
#else
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from `got` until the buffer is full.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("can't read random bytes: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
#endif
  return base64URL(bytes, sizeof bytes);
}

// Hashes the verifier's text as it stands, not the 32 bytes it encodes; whoever compares the two
// must hash the same characters.
std::string ChallengeOf(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  return base64URL(digest, sizeof digest);
}

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how much of a guess was right. Only a wrong length returns early.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<std::shared_ptr<webLogin>> newWebLogin(std::chrono::milliseconds limit,
                                              std::string_view website) {
  auto state = NewState();
  if (!state) return fail(state.error());
  auto verifier = NewState();
  if (!verifier) return fail(verifier.error());
  auto srv = detail::loopbackServer::listen();
  if (!srv) return fail(Error::wrap(kListenPrefix, srv.error()));
  std::shared_ptr<webLogin> w(new webLogin());
  w->ctx_ = Deadline::in(limit);
  w->state_ = std::move(*state);
  w->verifier_ = std::move(*verifier);
  w->challenge_ = ChallengeOf(w->verifier_);
  w->website_ = std::string(website);
  w->port_ = (*srv)->port();
  // Only the challenge goes into the address; the verifier stays in the object. The Base64
  // alphabet used here needs no escaping in a query.
  w->url_ = w->website_ + "/login?cli_challenge=" + w->challenge_ +
            "&cli_port=" + std::to_string(w->port_) + "&cli_state=" + w->state_;
  w->srv_ = std::move(*srv);
  // The server lives inside the attempt and is shut down before the
  // attempt goes, so the handler's pointer never outlives it.
  webLogin* self = w.get();
  auto served = w->srv_->serve(
      [self](const detail::httpRequest& req) {
        if (req.path != "/callback") {
          detail::httpReply r;
          r.status = 404;
          r.body = "not found";
          return r;
        }
        return self->handleCallback(req);
      },
      detail::serverOptions{kMaxCallbackBody, 5s, 10s, kMaxCallbackConnections});
  // Dropping `w` here runs its destructor, which closes the listener.
  if (!served) return fail(Error::wrap(kListenPrefix, served.error()));
  return w;
}

webLogin::~webLogin() {
  cancel();
  if (srv_) srv_->shutdown(std::chrono::milliseconds(0));
}

detail::httpReply webLogin::handleCallback(const detail::httpRequest& req) {
  detail::httpReply r;
  if (req.method != "POST") {
    r.status = 405;
    r.body = "method not allowed";
    r.headers.emplace_back("Allow", "POST");
    return r;
  }
  // Only the body counts: a state in the address is not looked at, and a
  // body too large to read has no state.
  std::optional<detail::formFields> form;
  if (!req.bodyUnread) form = detail::parseForm(req.header("content-type"), req.body);
  auto field = [&](std::string_view name) -> std::string {
    if (!form) return "";
    auto it = form->find(name);
    return it == form->end() ? "" : it->second;
  };
  // Another user of this computer can read the address and post to the
  // port: only this user's programs (the browser) are listened to.
  if (!req.fromThisUser || !form || !form->contains("state") ||
      !SameSecret(field("state"), state_)) {
    r.status = 403;
    r.body = std::string(kNotValid);
    return r;
  }
  // From here the post counts: even without a usable code it settles the attempt, with an error.
  // The refusals above leave wait sleeping.
  webLoginResult out;
  out.code = field("code");
  if (out.code.empty() || !codeShaped(out.code)) {
    std::string why = field("error");
    out.code.clear();
    out.err = Error(why.empty() ? std::string(kNoConnection) : why);
  }
  offer(std::move(out));
  // 303 makes the browser fetch the next page with GET, so the form is not posted again.
  r.status = 303;
  r.headers.emplace_back("Location", website_ + "/dashboard");
  return r;
}

void webLogin::offer(webLoginResult r) {
  std::lock_guard lk(mu_);
  if (result_) return;  // only the first valid callback counts
  result_ = std::move(r);
  cv_.notify_all();
}

void webLogin::cancel() {
  {
    // Setting the flag under the lock keeps a waiter that has just tested it from missing the
    // wake-up.
    std::lock_guard lk(mu_);
    canceled_ = true;
    cv_.notify_all();
  }
  ctx_.cancel();
}

Result<std::string> webLogin::wait() {
  std::optional<webLoginResult> got;
  bool canceled = false;
  {
    std::unique_lock lk(mu_);
    const auto until = ctx_.when().value_or(Deadline::Clock::time_point::max());
    cv_.wait_until(lk, until, [this] { return result_.has_value() || canceled_; });
    got = result_;
    canceled = canceled_;
  }
  // Called with mu_ released: shutdown joins the server's thread, which may itself be waiting for
  // mu_ in offer.
  if (srv_) srv_->shutdown(kShutdownGrace);
  Result<std::string> out;
  // A result that has arrived wins over a cancel.
  if (got) {
    if (got->err)
      out = fail(*got->err);
    else
      out = std::move(got->code);
  } else if (canceled) {
    out = fail(Error::with("context canceled", Canceled{}));
  } else {
    out = fail(std::string(kTimedOut));
  }
  ctx_.cancel();
  return out;
}

}  // namespace tavrin::signin
