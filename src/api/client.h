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

#include "api/records.h"
#include "core/deadline.h"
#include "core/error.h"

namespace tavrin::api {

// The service's refusal of a request: the typed detail of the tavrin::Error
// returned for any reply with a status outside 200-299. Find it through any
// number of wrappings with err.find<ServiceError>().
struct ServiceError {
  int Status = 0;
  // The service's message, or "Tavrin returned HTTP <status>" when it sent none.
  std::string Message;
  bool RequiresVerification = false;  // the e-mail address is not verified yet
  std::optional<TermsStatus> Terms;   // the terms state, when the service sent one
};

// Builds the error of a refusal from its status and (at most the first part
// of) its body; an unreadable body just leaves the members empty.
Error serviceError(int status, std::string_view body);

// 428 with a terms state, found through wrappings: yields that state.
std::optional<TermsStatus> TermsRequired(const Error& err);
// 401: the session token is missing, expired or revoked.
bool IsUnauthorized(const Error& err);
// 402: not enough tokens for the request.
bool IsInsufficientCredits(const Error& err);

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
  Result<void> Logout(const Deadline& dl) const;                    // POST /logout
  Result<std::vector<Session>> Sessions(const Deadline& dl) const;  // GET /sessions
  // POST /sessions/{id}/revoke; true when it was the caller's own session.
  Result<bool> RevokeSession(const Deadline& dl, std::string_view id) const;
  Result<void> RevokeAllSessions(const Deadline& dl) const;  // POST /sessions/revoke-all
  Result<api::Me> Me(const Deadline& dl) const;              // GET /me
  Result<TermsStatus> AcceptTerms(const Deadline& dl, std::string_view version) const;
  Result<void> SetGoal(const Deadline& dl, int64_t goal) const;  // POST /account/goal
  // POST /account/password; every non-empty "token" cookie of the reply
  // replaces the token, the last one winning. Saving it is the caller's job.
  Result<void> ChangePassword(const Deadline& dl, std::string_view current,
                              std::string_view next) const;
  Result<void> DeleteAccount(const Deadline& dl, std::string_view password) const;

  // --- Questions ------------------------------------------------------------
  Result<SolveResponse> Solve(const Deadline& dl, const SolveRequest& req) const;
  // The same question with an event-stream reply. onDelta gets each piece of
  // answer text in order, on the calling thread, never after the call has
  // returned; reading pauses while it runs. The final record is returned.
  using DeltaFn = std::function<void(std::string_view text)>;
  Result<SolveResponse> SolveStream(const Deadline& dl, const DeltaFn& onDelta,
                                    SolveRequest req) const;
  Result<SolveResponse> AskFollowup(const Deadline& dl, int64_t solveID, int64_t step,
                                    std::string_view question) const;
  Result<PracticeResponse> Practice(const Deadline& dl, int64_t solveID) const;
  Result<std::string> RevealPractice(const Deadline& dl, int64_t practiceID) const;
  Result<api::Worksheet> ExtractWorksheet(const Deadline& dl, std::string_view image) const;

  // --- History and progress -------------------------------------------------
  struct HistoryPage {
    std::vector<SolveSummary> Items;
    int64_t Total = 0;  // all matching items, not only this page
  };
  Result<HistoryPage> History(const Deadline& dl, const HistoryQuery& q) const;
  Result<SolveDetail> GetSolve(const Deadline& dl, int64_t solveID) const;
  Result<void> SaveSolve(const Deadline& dl, int64_t solveID, bool saved) const;
  Result<api::Insights> Insights(const Deadline& dl) const;  // GET /insights
  Result<std::vector<UsageDay>> Usage(const Deadline& dl, int64_t days) const;

  // --- Catalogue, purchases, releases ----------------------------------------
  Result<api::Prices> Prices(const Deadline& dl) const;                    // GET /prices
  Result<std::vector<Subject>> Subjects(const Deadline& dl) const;         // GET /subjects
  Result<std::vector<Difficulty>> Difficulties(const Deadline& dl) const;  // GET /difficulties
  Result<std::vector<Package>> Packages(const Deadline& dl) const;         // GET /packages
  Result<Checkout> CreateCheckout(const Deadline& dl, std::string_view packageID) const;
  Result<SessionStatus> VerifySession(const Deadline& dl, std::string_view sessionID) const;
  Result<std::vector<Payment>> Payments(const Deadline& dl) const;  // GET /payments
  Result<AppRelease> AppVersion(const Deadline& dl) const;          // GET /app-version

  struct State;  // shared state (base, token, connection pool)

 private:
  friend Client New(std::string_view, std::string_view);
  explicit Client(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Path and query building (exposed for the service and for tests).
// A path segment percent-encoded: "a/b" -> "a%2Fb".
std::string escapePathSegment(std::string_view s);
// A query component percent-encoded, a space becoming '+': "a b" -> "a+b".
std::string escapeQuery(std::string_view s);
// The query of History, names in alphabetical order: "limit=1&offset=0&q=a+b".
std::string historyQuery(const HistoryQuery& q);

}  // namespace tavrin::api
