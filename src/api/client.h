// The service client: one per run, shared by every thread that talks to the
// study service. Every request goes to the base address followed by the
// operation's path, as JSON over HTTP(S), with the session token as the
// cookie "token" when signed in. Every operation takes its own deadline:
// when it passes or is cancelled, the request in flight is aborted.
//
// Failures are values (tavrin::Error):
//   - "can't reach Tavrin: <cause>" when the request could not be sent or the
//     reply broke off ("can't reach Tavrin: context deadline exceeded");
//   - a ServiceError detail when the service refused the request (any status
//     outside 200-299); its message is the service's own;
//   - "unexpected reply from Tavrin: <decoder message>" for a 2xx reply that
//     is not the expected JSON.
// The session token never appears in any error message.
//
// HTTP goes through libcurl, loaded on the first request, so that programs
// that make no request do not pay for loading it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/deadline.h"
#include "core/error.h"
#include "wire/records.h"

namespace tavrin::api {

// The service's refusal of a request: the typed detail of the tavrin::Error
// returned for any reply with a status outside 200-299. Find it through any
// number of wrappings with err.find<ServiceError>().
struct ServiceError {
  int Status = 0;
  // The service's message, or "Tavrin returned HTTP <status>" when it sent none.
  std::string Message;
  bool RequiresVerification = false;       // the e-mail address is not verified yet
  std::optional<wire::TermsStatus> Terms;  // the terms state, when the service sent one
};

// 428 with a terms state, found through wrappings: yields that state.
std::optional<wire::TermsStatus> TermsRequired(const Error& err);
// 401: the session token is missing, expired or revoked.
bool IsUnauthorized(const Error& err);
// 402: not enough tokens for the request.
bool IsInsufficientCredits(const Error& err);
// The service could not be reached, or its reply broke off: the cause under
// "can't reach Tavrin" (the transport's own words), found through
// wrappings; null for any other failure.
const Error* Unreachable(const Error& err);

// Messages of the client's own failures.
inline constexpr std::string_view kUnreachablePrefix = "can't reach Tavrin";
inline constexpr std::string_view kUnexpectedPrefix = "unexpected reply from Tavrin";
inline constexpr std::string_view kNoSession = "Tavrin did not return a session";
inline constexpr std::string_view kStreamFailedWithoutReason =
    "Tavrin stopped the answer without saying why";
inline constexpr std::string_view kStreamDropped =
    "the connection dropped. If the answer finished, it's in /history";

// Reply limits.
inline constexpr size_t kMaxReplyBytes = 8 << 20;        // every reply body
inline constexpr size_t kMaxErrorStreamBytes = 1 << 20;  // refusal of a streamed solve

class Client;

// New(base address, token): an empty base address means the built-in
// default; every trailing '/' is removed.
Client New(std::string_view base, std::string_view token);

// A handle to the shared client state: copies share the same base address,
// token and connection pool, so a token set through one copy is seen by all.
// Safe to use from several threads at once; each request reads the base
// address and the token once, whole, while it is built, and setToken
// replaces the token atomically with respect to those reads.
class Client {
 public:
  std::string base() const;
  std::string token() const;
  void setToken(std::string token) const;

  // --- Sign-in and account -------------------------------------------------
  // POST /login; on success the "token" cookie of the reply becomes the
  // client's token and the account name is returned. No such cookie:
  // "Tavrin did not return a session", token unchanged.
  Result<std::string> Login(const Deadline& dl, std::string_view email,
                            std::string_view password) const;
  // POST /login/exchange: trades the browser sign-in's one-time code and
  // the proof key's verifier for a session, taken like Login's (the account
  // name is returned, the reply's "token" cookie becomes the token).
  Result<std::string> ExchangeSignInCode(const Deadline& dl, std::string_view code,
                                         std::string_view verifier) const;
  Result<void> Logout(const Deadline& dl) const;                          // POST /logout
  Result<std::vector<wire::Session>> Sessions(const Deadline& dl) const;  // GET /sessions
  // POST /sessions/{id}/revoke; true when it was the caller's own session.
  Result<bool> RevokeSession(const Deadline& dl, std::string_view id) const;
  Result<void> RevokeAllSessions(const Deadline& dl) const;  // POST /sessions/revoke-all
  Result<wire::Me> Me(const Deadline& dl) const;             // GET /me
  Result<wire::TermsStatus> AcceptTerms(const Deadline& dl, std::string_view version) const;
  Result<void> SetGoal(const Deadline& dl, int64_t goal) const;  // POST /account/goal
  // POST /account/password; every non-empty "token" cookie of the reply
  // replaces the token, the last one winning. Saving it is the caller's job.
  Result<void> ChangePassword(const Deadline& dl, std::string_view current,
                              std::string_view next) const;
  Result<void> DeleteAccount(const Deadline& dl, std::string_view password) const;

  // --- Questions ------------------------------------------------------------
  Result<wire::SolveResponse> Solve(const Deadline& dl, const wire::SolveRequest& req) const;
  // The same question with an event-stream reply. onDelta gets each piece of
  // answer text in order, on the calling thread, never after the call has
  // returned; reading pauses while it runs. The final record is returned.
  using DeltaFn = std::function<void(std::string_view text)>;
  Result<wire::SolveResponse> SolveStream(const Deadline& dl, const DeltaFn& onDelta,
                                          wire::SolveRequest req) const;
  Result<wire::SolveResponse> AskFollowup(const Deadline& dl, int64_t solveID, int64_t step,
                                          std::string_view question) const;
  Result<wire::PracticeResponse> Practice(const Deadline& dl, int64_t solveID) const;
  Result<std::string> RevealPractice(const Deadline& dl, int64_t practiceID) const;
  Result<wire::Worksheet> ExtractWorksheet(const Deadline& dl, std::string_view image) const;

  // --- History and progress -------------------------------------------------
  struct HistoryPage {
    std::vector<wire::SolveSummary> items;
    int64_t total = 0;  // all matching items, not only this page
  };
  Result<HistoryPage> History(const Deadline& dl, const wire::HistoryQuery& q) const;
  Result<wire::SolveDetail> GetSolve(const Deadline& dl, int64_t solveID) const;
  Result<void> SaveSolve(const Deadline& dl, int64_t solveID, bool saved) const;
  Result<wire::Insights> Insights(const Deadline& dl) const;  // GET /insights
  Result<std::vector<wire::UsageDay>> Usage(const Deadline& dl, int64_t days) const;

  // --- Catalogue, purchases, releases ----------------------------------------
  Result<wire::Prices> Prices(const Deadline& dl) const;                  // GET /prices
  Result<std::vector<wire::Subject>> Subjects(const Deadline& dl) const;  // GET /subjects
  Result<std::vector<wire::Difficulty>> Difficulties(
      const Deadline& dl) const;                                          // GET /difficulties
  Result<std::vector<wire::Package>> Packages(const Deadline& dl) const;  // GET /packages
  Result<wire::Checkout> CreateCheckout(const Deadline& dl, std::string_view packageID) const;
  Result<wire::SessionStatus> VerifySession(const Deadline& dl, std::string_view sessionID) const;
  Result<std::vector<wire::Payment>> Payments(const Deadline& dl) const;  // GET /payments
  Result<wire::AppRelease> AppVersion(const Deadline& dl) const;          // GET /app-version

  struct State;  // shared state (base, token, connection pool)

 private:
  friend Client New(std::string_view, std::string_view);
  explicit Client(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// The query of History, names in alphabetical order: "limit=1&offset=0&q=a+b".
std::string HistoryQueryString(const wire::HistoryQuery& q);

}  // namespace tavrin::api
