/*
 * Carries out the service's operations over HTTP: a request is built from the current base address
 * and token, sent through the connection pool, and its reply decoded into a record. Failures fall
 * into three groups that callers can tell apart: no complete reply (wrapped with the unreachable
 * prefix), a status outside 200-299 (a ServiceError), and a reply that does not decode (the
 * unexpected prefix). Most operations go through roundTrip, which reads the reply whole;
 * SolveStream drives the pool itself, so that text can be passed on as it arrives. Signing in and
 * changing the password also replace the token used by later requests.
 */
#include "api/client.h"

#include <mutex>

#include "api/http.h"
#include "api/stream.h"
#include "core/ascii.h"
#include "core/constants.h"
#include "core/strings.h"
#include "wire/codec.h"

namespace tavrin::api {

using namespace wire;

// ---------------------------------------------------------------------------
// Service errors

namespace {

// The error of a refusal, from its status and (at most the first part of)
// its body; an unreadable body just leaves the members empty.
Error serviceError(int status, std::string_view body) {
  ErrorBody eb;
  (void)Decode(body, eb);  // whatever could not be read stays empty
  ServiceError se;
  se.Status = status;
  // Without a readable error text the status stands in for it, as in "Tavrin returned HTTP 502".
  se.Message = eb.error.empty() ? "Tavrin returned HTTP " + std::to_string(status) : eb.error;
  se.RequiresVerification = eb.requiresVerification;
  se.Terms = std::move(eb.terms);
  // Copied first because both values are moved within one call, where the order of evaluating the
  // arguments is not fixed.
  std::string msg = se.Message;
  return Error::with(std::move(msg), std::move(se));
}

}  // namespace

std::optional<TermsStatus> TermsRequired(const Error& err) {
  const auto* se = err.find<ServiceError>();
  // A 428 whose body held no readable terms gives nullopt as well, so a caller that gets a value
  // has terms to show.
  if (se == nullptr || se->Status != 428 || !se->Terms) return std::nullopt;
  return se->Terms;
}

bool IsUnauthorized(const Error& err) {
  // Goes by the status alone; an error that never reached the service has no ServiceError and
  // gives false.
  const auto* se = err.find<ServiceError>();
  return se != nullptr && se->Status == 401;
}

bool IsInsufficientCredits(const Error& err) {
  const auto* se = err.find<ServiceError>();
  return se != nullptr && se->Status == 402;
}

const Error* Unreachable(const Error& err) {
  // A ServiceError means the service did answer, whatever its message says.
  if (err.find<ServiceError>() != nullptr) return nullptr;
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    // The prefix has to be followed by ':' and have a cause, so a message that merely starts with
    // the same words does not match. The pointer returned comes from err's own chain, so err must
    // be kept while it is used.
    if (e->message().starts_with(kUnreachablePrefix) && e->cause() != nullptr &&
        e->message().size() > kUnreachablePrefix.size() &&
        e->message()[kUnreachablePrefix.size()] == ':')
      return e->cause();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Escaping

namespace {

// The characters that URLs allow unescaped everywhere; both escapers below build on this set.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void percent(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  // High half first: '/' is 0x2F and becomes "%2F". The byte has to be unsigned, or the shift
  // could give a negative index.
  out += hex[c >> 4];
  out += hex[c & 15];
}

// A path segment percent-encoded: "a/b" -> "a%2Fb".
std::string escapePathSegment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // Characters that may stand in a path segment as they are.
    if (unreserved(c) || c == '$' || c == '&' || c == '+' || c == ',' || c == ':' || c == ';' ||
        c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      // '/', '?' and '#' end up here, so an id containing them remains a single segment. Text
      // beyond ASCII is encoded byte by byte.
      percent(out, c);
    }
  }
  return out;
}

// A query component percent-encoded, a space becoming '+': "a b" -> "a+b".
std::string escapeQuery(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // '+' and '&' are encoded here, unlike in a path segment: a bare '+' would read as a space
      // and a bare '&' would begin the next parameter.
      percent(out, c);
    }
  }
  return out;
}

}  // namespace

std::string HistoryQueryString(const HistoryQuery& q) {
  // Names in alphabetical order: limit, offset, q, saved, topic.
  std::string out = "limit=" + std::to_string(q.Limit > 0 ? q.Limit : 1);
  // The offset is sent even when 0, while empty filters are left out: limit 0, offset 20 and
  // search "a b" give "limit=1&offset=20&q=a+b".
  out += "&offset=" + std::to_string(q.Offset);
  if (!q.Search.empty()) out += "&q=" + escapeQuery(q.Search);
  if (q.SavedOnly) out += "&saved=true";
  if (!q.Topic.empty()) out += "&topic=" + escapeQuery(q.Topic);
  return out;
}

// ---------------------------------------------------------------------------
// Cookies

namespace {

bool cookieByte(unsigned char c) {
  // Printable ASCII without the quote, semicolon and backslash. Line breaks fall outside the
  // range, and so does every byte of a non-ASCII character.
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

// The value as it may stand in a Cookie header: bytes that cannot are
// dropped (so no stored value can ever add a header), and a value with a
// leading or trailing space or comma is quoted.
std::string cookieValue(std::string_view v) {
  std::string out;
  for (unsigned char c : v) {
    if (cookieByte(c)) out += static_cast<char>(c);
  }
  // Inner spaces need no quotes: "a b" stays as it is, while "a " is sent with quotes around it.
  if (!out.empty() &&
      (out.front() == ' ' || out.front() == ',' || out.back() == ' ' || out.back() == ',')) {
    out = "\"" + out + "\"";
  }
  return out;
}

// The name and value of one Set-Cookie header; nullopt when it is malformed.
std::optional<std::pair<std::string, std::string>> parseSetCookie(std::string_view h) {
  // Everything from the first ';' on is attributes: token="abc"; Path=/ gives the pair token and
  // abc. The split is at the first '=', so the value may contain more of them.
  h = h.substr(0, h.find(';'));
  auto eq = h.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = TrimAsciiSpace(h.substr(0, eq));
  std::string_view value = TrimAsciiSpace(h.substr(eq + 1));
  if (name.empty()) return std::nullopt;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  for (unsigned char c : value) {
    // One forbidden byte rejects the whole cookie, whereas cookieValue drops such bytes; a token
    // taken from the service is thus stored unaltered or not at all.
    if (!cookieByte(c)) return std::nullopt;
  }
  return std::pair{std::string(name), std::string(value)};
}

}  // namespace

// ---------------------------------------------------------------------------
// The client

struct Client::State {
  // Never modified once published. A change puts a new snapshot in its place, so a reader keeps a
  // matching base and token without holding the lock.
  struct Snapshot {
    std::string base;
    std::string token;
  };
  mutable std::mutex mu;
  std::shared_ptr<const Snapshot> snap;
  http::Pool pool;

  std::shared_ptr<const Snapshot> read() const {
    // The lock covers only the copying of the pointer; the strings are read after it is released.
    std::lock_guard lk(mu);
    return snap;
  }
  void setToken(std::string token) {
    std::lock_guard lk(mu);
    // The base is copied from the current snapshot under the same lock, so no other change can
    // come in between.
    snap = std::make_shared<const Snapshot>(Snapshot{snap->base, std::move(token)});
  }
};

Client New(std::string_view base, std::string_view token) {
  auto s = std::make_shared<Client::State>();
  std::string_view b = base.empty() ? DefaultBaseAddress() : base;
  // Trailing slashes are removed because the request paths begin with one and are simply appended.
  s->snap = std::make_shared<const Client::State::Snapshot>(
      Client::State::Snapshot{std::string(TrimTrailingSlashes(b)), std::string(token)});
  return Client(std::move(s));
}

std::string Client::base() const {
  // Returns a copy, since the snapshot may be gone as soon as another token is set.
  return s_->read()->base;
}
std::string Client::token() const {
  return s_->read()->token;
}
void Client::setToken(std::string token) const {
  // Applies to requests built from now on; one already built keeps the cookie it has.
  s_->setToken(std::move(token));
}

namespace {

// A reply read whole (up to a limit).
struct Reply {
  http::Head head;
  std::string body;
};

// Builds the request: base address and token read once, whole.
http::Request newRequest(const Client::State& s, std::string_view method, std::string_view path,
                         const std::optional<std::string>& body) {
  // A single read() serves both the address and the cookie, so a token set at the same moment
  // cannot end up half in this request.
  auto snap = s.read();
  http::Request req;
  req.method = method;
  req.url = snap->base + std::string(path);
  req.headers = {"Accept: application/json", "User-Agent: tavrin-cli"};
  if (body) {
    req.headers.push_back("Content-Type: application/json");
    req.body = *body;
  }
  // Without a token no cookie is sent at all, rather than an empty one.
  if (!snap->token.empty()) req.cookie = "token=" + cookieValue(snap->token);
  return req;
}

Error unreachable(Error cause) {
  // The prefix is the mark that Unreachable() searches for, so the two have to stay in step.
  return Error::wrap(kUnreachablePrefix, std::move(cause));
}

// Sends the request and reads the reply (at most 8 MiB of it); any status
// outside 200-299 becomes the service error.
Result<Reply> roundTrip(Client::State& s, const Deadline& dl, std::string_view method,
                        std::string_view path, const std::optional<std::string>& body) {
  http::Request req = newRequest(s, method, path, body);
  Reply reply;
  http::Sink sink;
  sink.onBody = [&](std::string_view chunk) {
    // Cannot wrap: the append below never takes more than the room left, so the body stays within
    // the limit.
    size_t room = kMaxReplyBytes - reply.body.size();
    reply.body.append(chunk.substr(0, room));
    return chunk.size() < room;  // at the limit the rest is left unread
  };
  auto head = s.pool.send(dl, req, sink);
  // Checked before the status: when sending failed there is no head to judge.
  if (!head) return fail(unreachable(std::move(head.error())));
  reply.head = std::move(*head);
  if (reply.head.status < 200 || reply.head.status >= 300) {
    return fail(serviceError(reply.head.status, reply.body));
  }
  return reply;
}

template <class T>
Result<T> decodeReply(const Reply& r) {
  T value{};
  // A success whose body does not decode is an error here, whereas serviceError makes do with
  // whatever it could read.
  if (auto d = Decode(r.body, value); !d) return fail(Error::wrap(kUnexpectedPrefix, d.error()));
  return value;
}

template <class Body>
Result<std::optional<std::string>> bodyOf(const Body& b) {
  auto text = Encode(b);
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// The GET operations use kNoBody, which also leaves out the Content-Type header. POST operations
// with nothing to say use kEmptyBody and send an empty JSON object.
const std::optional<std::string> kNoBody;
const std::optional<std::string> kEmptyBody{std::string(kEmptyObject)};

}  // namespace

// The operations share three shapes: no reply read, a record read, and an
// envelope read from which one member is returned.
#define SEND_OR_FAIL(var, method, path, body)        \
  auto var = roundTrip(*s_, dl, method, path, body); \
  if (!var) return fail(std::move(var.error()))

// Expands to two statements that declare `var` in the surrounding scope and may return from the
// function, so it cannot stand as an unbraced branch.
#define BODY_OR_FAIL(var, value) \
  auto var = bodyOf(value);      \
  if (!var) return fail(std::move(var.error()))

namespace {

// A sign-in's reply: the account name, and the "token" cookie that becomes
// the client's token.
Result<std::string> takeSession(const Client& client, const Reply& r) {
  // Decoded before the cookies are looked at, so a reply that cannot be read leaves the client's
  // token as it was.
  auto reply = decodeReply<LoginReply>(r);
  if (!reply) return fail(std::move(reply.error()));
  for (const auto& h : r.head.setCookies) {
    auto c = parseSetCookie(h);
    // The first well-formed "token" cookie wins; malformed ones and other names are passed over.
    if (c && c->first == "token") {
      client.setToken(std::move(c->second));
      return std::move(reply->username);
    }
  }
  // A successful status is not enough: without the cookie later requests would not be signed in.
  return fail(std::string(kNoSession));
}

}  // namespace

Result<std::string> Client::Login(const Deadline& dl, std::string_view email,
                                  std::string_view password) const {
  LoginBody b;
  b.password = password;
  // Set for each sign-in by password; callers have no say in it.
  b.rememberMe = true;
  b.username = email;
  BODY_OR_FAIL(body, b);
  SEND_OR_FAIL(r, "POST", "/login", *body);
  return takeSession(*this, *r);
}

Result<std::string> Client::ExchangeSignInCode(const Deadline& dl, std::string_view code,
                                               std::string_view verifier) const {
  SignInCodeBody b;
  b.code = code;
  b.verifier = verifier;
  BODY_OR_FAIL(body, b);
  SEND_OR_FAIL(r, "POST", "/login/exchange", *body);
  return takeSession(*this, *r);
}

Result<void> Client::Logout(const Deadline& dl) const {
  // Tells the service only. The client goes on sending its token until setToken replaces it.
  SEND_OR_FAIL(r, "POST", "/logout", kEmptyBody);
  return {};
}

Result<std::vector<Session>> Client::Sessions(const Deadline& dl) const {
  SEND_OR_FAIL(r, "GET", "/sessions", kNoBody);
  auto v = decodeReply<SessionsReply>(*r);
  if (!v) return fail(std::move(v.error()));
  return std::move(v->sessions);
}

Result<bool> Client::RevokeSession(const Deadline& dl, std::string_view id) const {
  // The id is escaped because it becomes part of the path: "a/b" is sent as
  // /sessions/a%2Fb/revoke.
  SEND_OR_FAIL(r, "POST", "/sessions/" + escapePathSegment(id) + "/revoke", kEmptyBody);
  auto v = decodeReply<RevokeReply>(*r);
  if (!v) return fail(std::move(v.error()));
  return v->current;
}

Result<void> Client::RevokeAllSessions(const Deadline& dl) const {
  // The reply's body is not decoded; a status of 200-299 is all that counts as success.
  SEND_OR_FAIL(r, "POST", "/sessions/revoke-all", kEmptyBody);
  return {};
}

Result<wire::Me> Client::Me(const Deadline& dl) const {
  // The type is written wire::Me because inside Client the bare name Me means this method.
  // Insights and Prices are qualified for the same reason.
  SEND_OR_FAIL(r, "GET", "/me", kNoBody);
  return decodeReply<wire::Me>(*r);
}

Result<TermsStatus> Client::AcceptTerms(const Deadline& dl, std::string_view version) const {
  AcceptTermsBody b;
  b.version = version;
  BODY_OR_FAIL(body, b);
  SEND_OR_FAIL(r, "POST", "/tos/accept", *body);
  auto v = decodeReply<TermsReply>(*r);
  if (!v) return fail(std::move(v.error()));
  // Hands back the terms as the service reports them after the acceptance, not the version that
  // was sent.
  return std::move(v->terms);
}

Result<void> Client::SetGoal(const Deadline& dl, int64_t goal) const {
  GoalBody b;
  b.goal = goal;
  BODY_OR_FAIL(body, b);
  SEND_OR_FAIL(r, "POST", "/account/goal", *body);
  return {};
}

Result<void> Client::ChangePassword(const Deadline& dl, std::string_view current,
                                    std::string_view next) const {
  PasswordBody b;
  b.currentPassword = current;
  b.newPassword = next;
  BODY_OR_FAIL(body, b);
  SEND_OR_FAIL(r, "POST", "/account/password", *body);
  // Unlike at sign-in, the last non-empty "token" cookie wins, and having none is no error: the
  // password was changed, and the client keeps the token it has.
  std::optional<std::string> token;
  for (const auto& h : r->head.setCookies) {
    auto c = parseSetCookie(h);
    if (c && c->first == "token" && !c->second.empty()) token = std::move(c->second);
  }
  if (token) setToken(std::move(*token));
  return {};
}

Result<void> Client::DeleteAccount(const Deadline& dl, std::string_view password) const {
  DeleteAccountBody b;
  b.password = password;
  BODY_OR_FAIL(body, b);
  SEND_OR_FAIL(r, "POST", "/account/delete", *body);
  return {};
}

Result<SolveResponse> Client::Solve(const Deadline& dl, const SolveRequest& req) const {
  // The request is encoded as given, including its Stream member; the reply is read whole and
  // decoded as one record.
  BODY_OR_FAIL(body, req);
  SEND_OR_FAIL(r, "POST", "/solve", *body);
  return decodeReply<SolveResponse>(*r);
}

Result<SolveResponse> Client::AskFollowup(const Deadline& dl, int64_t solveID, int64_t step,
                                          std::string_view question) const {
  FollowupBody b;
  b.question = question;
  b.step = step;
  BODY_OR_FAIL(body, b);
  // The solve is named in the path, the step and question in the body, so the question needs no
  // URL escaping.
  SEND_OR_FAIL(r, "POST", "/solves/" + std::to_string(solveID) + "/followup", *body);
  return decodeReply<SolveResponse>(*r);
}

Result<PracticeResponse> Client::Practice(const Deadline& dl, int64_t solveID) const {
  SEND_OR_FAIL(r, "POST", "/solves/" + std::to_string(solveID) + "/practice", kEmptyBody);
  return decodeReply<PracticeResponse>(*r);
}

Result<std::string> Client::RevealPractice(const Deadline& dl, int64_t practiceID) const {
  // Takes the id of the practice problem, not of the solve it was made from; the two belong to
  // different paths.
  SEND_OR_FAIL(r, "POST", "/practice/" + std::to_string(practiceID) + "/reveal", kEmptyBody);
  auto v = decodeReply<RevealReply>(*r);
  if (!v) return fail(std::move(v.error()));
  return std::move(v->response);
}

Result<wire::Worksheet> Client::ExtractWorksheet(const Deadline& dl, std::string_view image) const {
  WorksheetBody b;
  // Goes into the body exactly as given; any encoding of the image has to be done by the caller.
  b.image = image;
  BODY_OR_FAIL(body, b);
  SEND_OR_FAIL(r, "POST", "/worksheet/extract", *body);
  return decodeReply<wire::Worksheet>(*r);
}

Result<Client::HistoryPage> Client::History(const Deadline& dl, const HistoryQuery& q) const {
  SEND_OR_FAIL(r, "GET", "/solves?" + HistoryQueryString(q), kNoBody);
  auto v = decodeReply<HistoryReply>(*r);
  if (!v) return fail(std::move(v.error()));
  // `total` is the service's own count from the reply, not the number of solves on this page.
  return HistoryPage{std::move(v->solves), v->total};
}

Result<SolveDetail> Client::GetSolve(const Deadline& dl, int64_t solveID) const {
  SEND_OR_FAIL(r, "GET", "/solves/" + std::to_string(solveID), kNoBody);
  return decodeReply<SolveDetail>(*r);
}

Result<void> Client::SaveSolve(const Deadline& dl, int64_t solveID, bool saved) const {
  SaveBody b;
  // Saving and unsaving share one path; the flag in the body decides which of them happens.
  b.saved = saved;
  BODY_OR_FAIL(body, b);
  SEND_OR_FAIL(r, "POST", "/solves/" + std::to_string(solveID) + "/save", *body);
  return {};
}

Result<wire::Insights> Client::Insights(const Deadline& dl) const {
  SEND_OR_FAIL(r, "GET", "/insights", kNoBody);
  return decodeReply<wire::Insights>(*r);
}

Result<std::vector<UsageDay>> Client::Usage(const Deadline& dl, int64_t days) const {
  // The number of days is sent unchecked; the service decides what range it accepts.
  SEND_OR_FAIL(r, "GET", "/usage?days=" + std::to_string(days), kNoBody);
  auto v = decodeReply<UsageReply>(*r);
  if (!v) return fail(std::move(v.error()));
  return std::move(v->days);
}

Result<wire::Prices> Client::Prices(const Deadline& dl) const {
  SEND_OR_FAIL(r, "GET", "/prices", kNoBody);
  return decodeReply<wire::Prices>(*r);
}

Result<std::vector<Subject>> Client::Subjects(const Deadline& dl) const {
  SEND_OR_FAIL(r, "GET", "/subjects", kNoBody);
  auto v = decodeReply<SubjectsReply>(*r);
  if (!v) return fail(std::move(v.error()));
  // Moved out of the envelope, which is local and dropped on return; the other list operations do
  // the same.
  return std::move(v->subjects);
}

Result<std::vector<Difficulty>> Client::Difficulties(const Deadline& dl) const {
  SEND_OR_FAIL(r, "GET", "/difficulties", kNoBody);
  auto v = decodeReply<DifficultiesReply>(*r);
  if (!v) return fail(std::move(v.error()));
  return std::move(v->difficulties);
}

Result<std::vector<Package>> Client::Packages(const Deadline& dl) const {
  SEND_OR_FAIL(r, "GET", "/packages", kNoBody);
  auto v = decodeReply<PackagesReply>(*r);
  if (!v) return fail(std::move(v.error()));
  return std::move(v->packages);
}

Result<Checkout> Client::CreateCheckout(const Deadline& dl, std::string_view packageID) const {
  CheckoutBody b;
  b.packageID = packageID;
  BODY_OR_FAIL(body, b);
  SEND_OR_FAIL(r, "POST", "/create-checkout-session", *body);
  return decodeReply<Checkout>(*r);
}

Result<SessionStatus> Client::VerifySession(const Deadline& dl, std::string_view sessionID) const {
  // The id stands in the query here, so it takes the query escaping: '&' becomes "%26" and cannot
  // start another parameter.
  SEND_OR_FAIL(r, "GET", "/verify-session?session_id=" + escapeQuery(sessionID), kNoBody);
  return decodeReply<SessionStatus>(*r);
}

Result<std::vector<Payment>> Client::Payments(const Deadline& dl) const {
  SEND_OR_FAIL(r, "GET", "/payments", kNoBody);
  auto v = decodeReply<PaymentsReply>(*r);
  if (!v) return fail(std::move(v.error()));
  return std::move(v->payments);
}

Result<AppRelease> Client::AppVersion(const Deadline& dl) const {
  SEND_OR_FAIL(r, "GET", "/app-version", kNoBody);
  return decodeReply<AppRelease>(*r);
}

// ---------------------------------------------------------------------------
// Streaming solve

Result<SolveResponse> Client::SolveStream(const Deadline& dl, const DeltaFn& onDelta,
                                          SolveRequest req) const {
  // Set before the body is encoded, or the service would not see it. The request is taken by
  // value, so the caller's own stays unchanged.
  req.Stream = true;
  BODY_OR_FAIL(body, req);
  http::Request hreq = newRequest(*s_, "POST", "/solve", *body);

  // Set by onHead and read by onBody, so the head has to be delivered before the first chunk. If
  // it is still None after the send, no head came.
  enum class Mode { None, Refused, Events, Json } mode = Mode::None;
  int status = 0;
  std::string text;  // the refusal or the plain JSON reply
  EventStreamReader events(onDelta);

  http::Sink sink;
  sink.onHead = [&](const http::Head& h) {
    status = h.status;
    // The status is tested before the content type, so a refusal is treated as one in whatever
    // format it comes.
    if (status < 200 || status >= 300) {
      mode = Mode::Refused;
    } else if (h.contentType.rfind("text/event-stream", 0) == 0) {
      mode = Mode::Events;
    } else {
      mode = Mode::Json;
    }
  };
  sink.onBody = [&](std::string_view chunk) {
    // Stops reading as soon as the reader leaves the Reading state, whether it has its result or
    // an error.
    if (mode == Mode::Events) return events.feed(chunk) == EventStreamReader::State::Reading;
    // Refusals have a limit of their own, as only an error message is expected from them. `text`
    // never exceeds the limit, so the subtraction below cannot wrap.
    size_t limit = mode == Mode::Refused ? kMaxErrorStreamBytes : kMaxReplyBytes;
    size_t room = limit - text.size();
    text.append(chunk.substr(0, room));
    return chunk.size() < room;
  };

  auto head = s_->pool.send(dl, hreq, sink);
  // Decided by mode before looking at `head`, because a failed send means something different in
  // each: refusals ignore it, events hand it to the reader, and plain JSON fails.
  switch (mode) {
    case Mode::None:
      // Nothing of the reply arrived.
      if (!head) return fail(unreachable(std::move(head.error())));
      return fail(unreachable(Error("no reply")));
    case Mode::Refused:
      // A read error here is ignored: the refusal is built from what came.
      return fail(serviceError(status, text));
    case Mode::Events:
      // The reader is told how the stream ended before its state is asked. Only Done yields a
      // result; otherwise the reader's own error is returned, without a prefix added here.
      if (!head) {
        events.broken(std::move(head.error()));
      } else {
        events.finish();
      }
      if (events.state() == EventStreamReader::State::Done) return events.result();
      return fail(events.error());
    case Mode::Json:
      break;
  }
  // Unlike a refusal, a solve that broke off midway is not used, so the read error counts here.
  if (!head) return fail(unreachable(std::move(head.error())));
  SolveResponse out;
  // Text after the JSON value is tolerated here, which decodeReply does not ask for.
  if (auto d = Decode(text, out, Trailing::Ignore); !d) {
    return fail(Error::wrap(kUnexpectedPrefix, d.error()));
  }
  return out;
}

}  // namespace tavrin::api
