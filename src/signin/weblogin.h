// Signing in through the browser. An attempt runs a small HTTP server on
// 127.0.0.1 (the port the system picks) and gives the address of the
// website's sign-in page with that port, a one-time state value and the
// challenge of a proof key: the digest of a secret (the verifier) that
// only this attempt knows. The website posts a one-time sign-in code and
// the state back to /callback; the first valid callback wins, and the app
// trades the code and the verifier with the service for a session. The
// address can be read by other users of the computer (it is in the
// browser's arguments), so nothing in it is enough: the callback is
// answered only for a connection of this user's programs, and a code is
// worth nothing without the verifier, which never leaves the app except in
// the exchange. The server is shut down when wait() returns (success,
// failure, time-out or cancel) or when the attempt is destroyed.
//
//   auto w = signin::newWebLogin(std::chrono::minutes(5), website);
//   open (*w)->url in the browser;
//   auto code = (*w)->wait();           // on a background thread
//   client.ExchangeSignInCode(dl, *code, (*w)->verifier());
//
// The code is only ever read from the body of the POST, never from the
// address, and it never appears in an error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/deadline.h"
#include "core/error.h"

namespace tavrin::signin {

namespace detail {
class loopbackServer;
struct httpRequest;
struct httpReply;
}  // namespace detail

// Messages of the attempt.
inline constexpr std::string_view kTimedOut = "browser login timed out. Press ctrl+n to try again";
inline constexpr std::string_view kNoConnection = "the browser couldn't connect this app";
inline constexpr std::string_view kListenPrefix = "can't wait for the browser";
inline constexpr std::string_view kNotValid = "this login link is not valid";
// The largest callback body read; a larger one leaves the form unreadable.
inline constexpr size_t kMaxCallbackBody = 64 * 1024;
// Callback connections open at once; a new one closes the oldest still
// being read.
inline constexpr size_t kMaxCallbackConnections = 64;

// What a callback delivered: a sign-in code, or the failure the website
// reported.
struct webLoginResult {
  std::string code;
  std::optional<Error> err;
};

class webLogin {
 public:
  ~webLogin();
  webLogin(const webLogin&) = delete;
  webLogin& operator=(const webLogin&) = delete;

  // The sign-in address:
  // <website>/login?cli_challenge=<challenge>&cli_port=<port>&cli_state=<state>.
  const std::string& url() const { return url_; }
  const std::string& state() const { return state_; }
  // The proof key: the verifier stays in the app; the challenge, its
  // SHA-256 digest in URL-safe Base64 without padding, is in the address.
  const std::string& verifier() const { return verifier_; }
  const std::string& challenge() const { return challenge_; }
  int port() const { return port_; }

  // Blocks until a valid callback, the time limit or cancel(), then shuts
  // the server down (allowing a callback still answering the browser to
  // finish) and returns the sign-in code or the error: the website's error text,
  // "browser login timed out…", or the deadline's cancellation error.
  // Called once.
  Result<std::string> wait();
  // Abandons the attempt: a waiting wait() returns the cancellation error.
  // Never blocks; safe from any thread.
  void cancel();

  // The /callback handler (any other path is answered 404 by the server).
  detail::httpReply handleCallback(const detail::httpRequest& req);

 private:
  friend Result<std::shared_ptr<webLogin>> newWebLogin(std::chrono::milliseconds, std::string_view);
  webLogin() = default;
  void offer(webLoginResult r);

  std::string url_, state_, verifier_, challenge_, website_;
  int port_ = 0;
  Deadline ctx_;
  std::unique_ptr<detail::loopbackServer> srv_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<webLoginResult> result_;  // the queue of one
  bool canceled_ = false;
};

// Prepares an attempt and starts its server. `website` has no trailing '/'.
// Fails with the random source's error, or "can't wait for the browser: "
// and the cause when no loopback port can be had.
Result<std::shared_ptr<webLogin>> newWebLogin(std::chrono::milliseconds limit,
                                              std::string_view website);

// The state value: 32 random bytes in URL-safe Base64 without padding.
Result<std::string> NewState();
// Equal length and equal bytes, every byte looked at.
bool SameSecret(std::string_view a, std::string_view b);
// The proof key's challenge of a verifier: SHA-256, URL-safe Base64 without
// padding (43 characters).
std::string ChallengeOf(std::string_view verifier);

}  // namespace tavrin::signin
