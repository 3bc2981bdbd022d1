/*
 * Maps HTTP routes onto calls of Service and turns each Result into a JSON reply, a refusal, a
 * file or an event stream. A request meets the pre-routing check first, then the first route that
 * matches. Signed-in POSTs are authenticated before their body is read and decoded into a wire
 * record; failures leave through sendError, which decides how much the caller sees. HttpServer
 * drives this through impl_: the constructor registers the routes, bind must succeed before run,
 * and stop ends the loop that run blocks in.
 */
#include "http/http.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "http/connections.h"
#include "http/request.h"
#include "store/releases.h"
#include "web/web.h"
#include "wire/codec.h"

namespace tavrin::server {
namespace {

using httplib::Request;
using httplib::Response;

// Shared by sendError and the error event of a stream, so an internal failure reads the same to
// the caller either way.
constexpr const char* kInternal =
    "Something went wrong on the Tavrin service. Try again in a moment.";

void sendJSON(Response& res, int status, const std::string& body) {
  res.status = status;
  // With the charset named, the HTTP library leaves replies uncompressed. It
  // would otherwise answer a client that accepts brotli at the slowest
  // setting, which made a 50-item history page take 20 ms instead of 0.5.
  res.set_content(body, "application/json; charset=utf-8");
}

// Splits on whether the error carries a Refusal. refusal(415, ...) goes out with status 415 and
// its own message; a plain Error has none, so it becomes a 500 with kInternal and its message goes
// to stderr instead.
void sendError(Response& res, const Error& e) {
  wire::ErrorBody body;
  int status = 500;
  if (const Refusal* r = e.find<Refusal>()) {
    status = r->status;
    body.error = e.message();
    body.requiresVerification = r->requiresVerification;
    body.terms = r->terms;
  } else {
    // Internal failures are logged for the operator; the caller gets a
    // plain message. Errors here never hold tokens or passwords.
    std::fprintf(stderr, "tavrin-server: %s\n", e.message().c_str());
    body.error = kInternal;
  }
  // If even the error record can't be encoded, a fixed literal is sent, so the caller still gets
  // JSON with the status chosen above.
  auto text = wire::Encode(body);
  sendJSON(res, status, text ? *text : "{\"error\":\"internal error\"}");
}

// Takes a service Result as it comes, so handlers need no check of their own when the value is
// already the reply record. The value is encoded before a status is set: a failed encoding ends as
// an error, not as a 200 with a broken body.
template <class T>
void reply(Response& res, const Result<T>& r) {
  if (!r) return sendError(res, r.error());
  auto text = wire::Encode(*r);
  if (!text) return sendError(res, text.error());
  sendJSON(res, 200, *text);
}

// Reads a JSON body into a record; an empty body counts as {}.
template <class T>
Result<T> body(const Request& req) {
  std::string_view text = req.body;
  // Whitespace alone counts as empty too: in "\r\n" nothing else is found, so the view moves to
  // the literal. A POST without a body is thus decoded as an object with no fields, and DecodeAs
  // decides whether T accepts that.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) text = "{}";
  auto v = wire::DecodeAs<T>(text);
  if (!v)
    return std::unexpected(refusal(400, "The request body is not valid: " + v.error().message()));
  return v;
}

// The media type of the request body, lower case, without parameters.
std::string mediaType(const Request& req) {
  // A missing header gives an empty string, which passes through the steps below unchanged.
  // "Application/JSON ; charset=utf-8" is cut at the semicolon, loses its trailing space and
  // returns as "application/json".
  std::string t = req.get_header_value("Content-Type");
  t = t.substr(0, t.find(';'));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
  return Lower(t);
}

// The API takes JSON only. A page on another site can make the browser
// post text/plain, a form or multipart data with the user's cookie, but not
// application/json: requiring it keeps such posts out of the API. The
// website's own forms (/web/..., the checkout) carry form tokens instead.
bool refusedAsCrossSite(const Request& req, Response& res) {
  // The prefixes end in a slash, so a path that merely starts with the same letters, such as
  // /website, is still checked.
  if (req.method != "POST" || req.path.starts_with("/web/") || req.path.starts_with("/checkout/"))
    return false;
  // A POST without a Content-Type has the media type "" and is refused as well, even on routes
  // that take no fields, such as /logout.
  if (mediaType(req) == "application/json") return false;
  sendError(res, refusal(415,
                         "Send the request body as JSON, with the Content-Type "
                         "application/json."));
  GuardedServer::closeAfterReply(res);
  // True means that res already holds the refusal and no route may run.
  return true;
}

// The numeric routes capture at most 18 digits, so the largest id, 999999999999999999, fits in an
// int64_t and stoll doesn't overflow. A route with a looser pattern would get 0 for text that is
// no number or is too large.
int64_t pathID(const Request& req, int group = 1) {
  try {
    return std::stoll(req.matches[group].str());
  } catch (...) {
    return 0;
  }
}

// The event stream of one answer: the text in small pieces, then "done".
std::vector<std::string> pieces(const std::string& text) {
  // Each piece starts where the last one ended, so joined they give the text back unchanged; empty
  // text gives no pieces. "The derivative of x squared is 2x." becomes "The derivative ", "of x
  // squared " and "is 2x.": twelve bytes reach into "derivative", so the first cut moves on to the
  // space and takes it along.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = std::min(text.size(), i + 12);
    // Finish the word, but never split a UTF-8 character.
    while (end < text.size() && end - i < 40 && text[end] != ' ' && text[end] != '\n') ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    if (end < text.size()) ++end;
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// A stored release file, sent with its size; 404 when there is none.
void serveReleaseFile(Response& res, const std::string& path) {
  std::error_code ec;
  // Shared because the content provider below runs after this function has returned and is kept in
  // a copyable std::function, while an ifstream can't be copied.
  auto in = std::make_shared<std::ifstream>();
  uintmax_t size = 0;
  // The error_code overloads report failure through ec instead of throwing. Testing for a regular
  // file first keeps directories from being opened.
  if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
    size = std::filesystem::file_size(path, ec);
    if (!ec) in->open(path, std::ios::binary);
  }
  // An empty path, a missing file and one that can't be opened all get the same 404.
  if (path.empty() || ec || !in->is_open()) {
    sendError(res, notFound("There's no such release file."));
    return;
  }
  // The size is fixed here and announced before any data goes out. The library then calls the
  // provider repeatedly with the offset reached and the length left.
  res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                           [in](size_t offset, size_t length, httplib::DataSink& sink) {
                             // At most 64 KiB is held in memory per call, however large the file:
                             // 150000 bytes go out as 65536, 65536 and 18928.
                             std::vector<char> buf(std::min<size_t>(length, 64 * 1024));
                             // Every call seeks, so the data follows the offset asked for and not
                             // wherever the last read stopped.
                             in->seekg(static_cast<std::streamoff>(offset));
                             in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                             const auto n = in->gcount();
                             // If the file has become shorter than the announced size, the read
                             // yields nothing. Returning false gives up the reply, as the promised
                             // length can no longer be met.
                             if (n <= 0) return false;
                             return sink.write(buf.data(), static_cast<size_t>(n));
                           });
}

}  // namespace

// The route handlers capture this, so an Impl must stay at one address; HttpServer holds it by
// unique_ptr. The Service is only referenced and must outlive it, while the options are copied.
struct HttpServer::Impl {
  Service& svc;
  HttpOptions opts;
  GuardedServer srv;
  Impl(Service& s, HttpOptions o) : svc(s), opts(o), srv(withRawLimit(o)) {}

  // A body as sent may be larger than decoded (chunk framing), but not
  // without bound.
  static ConnectionLimits withRawLimit(const HttpOptions& o) {
    ConnectionLimits l = o.connections;
    // Zero stands for "not set" and is replaced by twice the decoded bound plus 1 MiB: a maxBody
    // of 10 MiB allows 21 MiB as sent. A value set by the caller is kept.
    if (l.maxRawBody == 0) l.maxRawBody = 2 * o.maxBody + (1 << 20);
    return l;
  }

  // A POST anyone may make: its body is small.
  void post(const std::string& pattern, httplib::Server::Handler h) {
    // The bound is web::kMaxFormBody, not opts.maxBody, since no session is checked before the
    // body is read.
    web::post(srv, pattern, web::kMaxFormBody, std::move(h));
  }

  // A POST of a signed-in caller, whose body may be large (a picture): the
  // session is checked before a byte of the body is read, so that nobody
  // has the service take in megabytes without signing in.
  template <class F>
  void postAuthed(const std::string& pattern, F fn) {
    // Registering a handler that takes a ContentReader makes the library leave the body unread
    // until the handler asks for it. fn is stored with the route and may run on several workers at
    // once, so it must not change state of its own without a lock.
    srv.Post(pattern, [this, fn = std::move(fn)](const Request& req, Response& res,
                                                 const httplib::ContentReader& reader) {
      auto caller = svc.authenticate(web::cookie(req, "token"));
      if (!caller) {
        sendError(res, caller.error());
        // Only a request that announces a body has unread bytes to get rid of; one without can
        // keep its connection for a retry.
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
          GuardedServer::closeAfterReply(res);
        return;
      }
      // The address is filled in here, so handlers see the peer of this very request in the
      // Caller.
      caller->address = web::peer(req);
      // req is const and carries no body, so the body goes into a copy. The copy's path captures
      // still refer to the text of req.path, so it must not outlive req.
      Request full = req;
      if (web::readBody(req, res, reader, opts.maxBody, full)) fn(full, res, *caller);
    });
  }

  // Runs fn with the signed-in caller, or answers 401.
  template <class F>
  void authed(const Request& req, Response& res, F&& fn) {
    // For routes that take no body, so a refusal has nothing to drain and the connection stays
    // open. fn runs before this returns, which is why the handlers may capture req and res by
    // reference.
    auto caller = svc.authenticate(web::cookie(req, "token"));
    if (!caller) return sendError(res, caller.error());
    caller->address = web::peer(req);
    fn(*caller);
  }

  // The library tries handlers of a method in the order they were added and takes the first whose
  // pattern matches the whole path, so a specific route must come before a general one that also
  // matches.
  void routes() {
    srv.set_payload_max_length(opts.maxBody);
    // Small replies go out at once instead of waiting on delayed ACKs.
    srv.set_tcp_nodelay(true);
    srv.set_keep_alive_max_count(1000);
    // The exception itself is not examined: the caller gets the 500 of an internal failure, and
    // the log gets this fixed text.
    srv.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
      sendError(res, Error("unexpected exception in a handler"));
    });
    // Handled sends res as it stands and skips routing; Unhandled lets the request go on to its
    // route.
    srv.set_pre_routing_handler([](const Request& req, Response& res) {
      // Methods this service has no use for are refused before the HTTP
      // library reads (and decompresses) their bodies without a bound.
      if (req.method != "GET" && req.method != "HEAD" && req.method != "POST" &&
          req.method != "OPTIONS") {
        sendError(res, refusal(405, "This service doesn't take " + req.method + " requests."));
        GuardedServer::closeAfterReply(res);
        return httplib::Server::HandlerResponse::Handled;
      }
      return refusedAsCrossSite(req, res) ? httplib::Server::HandlerResponse::Handled
                                          : httplib::Server::HandlerResponse::Unhandled;
    });

    post("/login", [this](const Request& req, Response& res) {
      auto b = body<wire::LoginBody>(req);
      if (!b) return sendError(res, b.error());
      // rememberMe is used twice, for the session and for the cookie, so that both are made from
      // the same choice.
      auto s = svc.login(b->username, b->password, web::peer(req),
                         req.get_header_value("User-Agent"), b->rememberMe);
      if (!s) return sendError(res, s.error());
      // The token leaves in the cookie only; the JSON reply names just the user.
      res.set_header("Set-Cookie", web::tokenCookie(s->token, b->rememberMe));
      reply(res, Result<wire::LoginReply>(wire::LoginReply{s->username}));
    });
    post("/login/exchange", [this](const Request& req, Response& res) {
      auto b = body<wire::SignInCodeBody>(req);
      if (!b) return sendError(res, b.error());
      auto s = svc.redeemSignInCode(b->code, b->verifier, req.get_header_value("User-Agent"));
      if (!s) return sendError(res, s.error());
      // There is no rememberMe field in this exchange, so the cookie is made as for a remembered
      // sign-in.
      res.set_header("Set-Cookie", web::tokenCookie(s->token, true));
      reply(res, Result<wire::LoginReply>(wire::LoginReply{s->username}));
    });
    postAuthed("/logout", [this](const Request&, Response& res, const Caller& c) {
      auto r = svc.logout(c);
      if (!r) return sendError(res, r.error());
      // Sent only after logout succeeded; on failure the browser keeps its cookie and can try
      // again. Max-Age=0 makes it drop the cookie of the same name and path at once.
      res.set_header("Set-Cookie", "token=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
      sendJSON(res, 200, "{}");
    });
    srv.Get("/sessions", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto s = svc.sessions(c);
        if (!s) return sendError(res, s.error());
        reply(res, Result<wire::SessionsReply>(wire::SessionsReply{*s}));
      });
    });
    postAuthed("/sessions/revoke-all", [this](const Request&, Response& res, const Caller& c) {
      auto r = svc.revokeAllSessions(c);
      if (!r) return sendError(res, r.error());
      sendJSON(res, 200, "{}");
    });
    postAuthed(R"(/sessions/([^/]+)/revoke)",
               [this](const Request& req, Response& res, const Caller& c) {
                 // The false keeps a '+' in the id from being turned into a space.
                 std::string id = httplib::detail::decode_url(req.matches[1].str(), false);
                 auto r = svc.revokeSession(c, id);
                 if (!r) return sendError(res, r.error());
                 reply(res, Result<wire::RevokeReply>(wire::RevokeReply{*r}));
               });
    srv.Get("/me", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) { reply(res, svc.me(c)); });
    });
    postAuthed("/tos/accept", [this](const Request& req, Response& res, const Caller& c) {
      auto b = body<wire::AcceptTermsBody>(req);
      if (!b) return sendError(res, b.error());
      auto t = svc.acceptTerms(c, b->version);
      if (!t) return sendError(res, t.error());
      reply(res, Result<wire::TermsReply>(wire::TermsReply{*t}));
    });
    srv.Get("/app-version",
            [this](const Request&, Response& res) { reply(res, svc.appVersion()); });
    // Release files with their statements and signatures, as published by
    // the operator.
    srv.Get(R"(/releases/([0-9.]{1,64})/([a-z0-9]{1,32})(\.sig|\.statement)?)",
            [this](const Request& req, Response& res) {
              // None of the captures can hold a slash. /releases/1.4.0/linux.sig yields "1.4.0",
              // "linux" and ".sig"; without a suffix the third group is unmatched and its str() is
              // empty, which selects the file itself.
              serveReleaseFile(res, ReleaseFilePath(svc.options().dataDir, req.matches[1].str(),
                                                    req.matches[2].str(), req.matches[3].str()));
            });
    srv.Get("/usage", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        int64_t days = 30;
        if (req.has_param("days")) {
          // stoll throws both for text that is no number and for one too large, and either is
          // answered with 400 before the service is asked.
          try {
            days = std::stoll(req.get_param_value("days"));
          } catch (...) {
            return sendError(res, refusal(400, "days must be a whole number."));
          }
        }
        auto u = svc.usage(c, days);
        if (!u) return sendError(res, u.error());
        reply(res, Result<wire::UsageReply>(wire::UsageReply{*u}));
      });
    });
    postAuthed("/solve", [this](const Request& req, Response& res, const Caller& c) {
      auto b = body<wire::SolveRequest>(req);
      if (!b) return sendError(res, b.error());
      // Without streaming the whole answer is one JSON reply, and a failure at any point can still
      // set the status.
      if (!b->Stream) return reply(res, svc.solve(c, *b));
      // Refusals before the answer keep their status; then it streams.
      if (auto ok = svc.checkQuestion(c, *b); !ok) return sendError(res, ok.error());
      // The question is moved out of b because the provider that uses it runs after this handler
      // has returned.
      stream(res, c, std::move(*b));
    });
    // This route and the difficulties, subjects and prices below skip authed, so they answer
    // callers without a session.
    srv.Get("/packages", [this](const Request&, Response& res) {
      auto p = svc.packages();
      if (!p) return sendError(res, p.error());
      reply(res, Result<wire::PackagesReply>(wire::PackagesReply{*p}));
    });
    srv.Get("/difficulties", [this](const Request&, Response& res) {
      auto d = svc.difficulties();
      if (!d) return sendError(res, d.error());
      reply(res, Result<wire::DifficultiesReply>(wire::DifficultiesReply{*d}));
    });
    srv.Get("/subjects", [this](const Request&, Response& res) {
      auto s = svc.subjects();
      if (!s) return sendError(res, s.error());
      reply(res, Result<wire::SubjectsReply>(wire::SubjectsReply{*s}));
    });
    srv.Get("/prices", [this](const Request&, Response& res) { reply(res, svc.prices()); });
    postAuthed("/create-checkout-session",
               [this](const Request& req, Response& res, const Caller& c) {
                 auto b = body<wire::CheckoutBody>(req);
                 if (!b) return sendError(res, b.error());
                 reply(res, svc.createCheckout(c, b->packageID));
               });
    srv.Get("/verify-session", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        reply(res, svc.verifySession(c, req.get_param_value("session_id")));
      });
    });
    srv.Get("/solves", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        wire::HistoryQuery q;
        try {
          // A missing limit or offset takes its default, 20 or 0. One try covers both, so either
          // being malformed refuses the request.
          q.Limit = req.has_param("limit") ? std::stoll(req.get_param_value("limit")) : 20;
          q.Offset = req.has_param("offset") ? std::stoll(req.get_param_value("offset")) : 0;
        } catch (...) {
          return sendError(res, refusal(400, "limit and offset must be whole numbers."));
        }
        q.Search = req.get_param_value("q");
        q.Topic = req.get_param_value("topic");
        // Any other value, or no parameter, means that the search isn't narrowed to saved solves.
        q.SavedOnly = req.get_param_value("saved") == "true" || req.get_param_value("saved") == "1";
        reply(res, svc.history(c, q));
      });
    });
    srv.Get(R"(/solves/(\d{1,18}))", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) { reply(res, svc.getSolve(c, pathID(req))); });
    });
    postAuthed(R"(/solves/(\d{1,18})/save)",
               [this](const Request& req, Response& res, const Caller& c) {
                 auto b = body<wire::SaveBody>(req);
                 if (!b) return sendError(res, b.error());
                 auto r = svc.saveSolve(c, pathID(req), b->saved);
                 if (!r) return sendError(res, r.error());
                 sendJSON(res, 200, "{}");
               });
    postAuthed(R"(/solves/(\d{1,18})/followup)",
               [this](const Request& req, Response& res, const Caller& c) {
                 auto b = body<wire::FollowupBody>(req);
                 if (!b) return sendError(res, b.error());
                 reply(res, svc.followup(c, pathID(req), b->step, b->question));
               });
    postAuthed(R"(/solves/(\d{1,18})/practice)",
               [this](const Request& req, Response& res, const Caller& c) {
                 // The body is read within the bound but not decoded, as the id in the path is all
                 // this needs.
                 reply(res, svc.practice(c, pathID(req)));
               });
    postAuthed(R"(/practice/(\d{1,18})/reveal)",
               [this](const Request& req, Response& res, const Caller& c) {
                 auto r = svc.revealPractice(c, pathID(req));
                 if (!r) return sendError(res, r.error());
                 reply(res, Result<wire::RevealReply>(wire::RevealReply{*r}));
               });
    postAuthed("/worksheet/extract", [this](const Request& req, Response& res, const Caller& c) {
      auto b = body<wire::WorksheetBody>(req);
      if (!b) return sendError(res, b.error());
      reply(res, svc.extractWorksheet(c, b->image));
    });
    srv.Get("/insights", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) { reply(res, svc.insights(c)); });
    });
    postAuthed("/account/goal", [this](const Request& req, Response& res, const Caller& c) {
      auto b = body<wire::GoalBody>(req);
      if (!b) return sendError(res, b.error());
      auto r = svc.setGoal(c, b->goal);
      if (!r) return sendError(res, r.error());
      sendJSON(res, 200, "{}");
    });
    srv.Get("/payments", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto p = svc.payments(c);
        if (!p) return sendError(res, p.error());
        reply(res, Result<wire::PaymentsReply>(wire::PaymentsReply{*p}));
      });
    });
    postAuthed("/account/password", [this](const Request& req, Response& res, const Caller& c) {
      auto b = body<wire::PasswordBody>(req);
      if (!b) return sendError(res, b.error());
      auto t = svc.changePassword(c, b->currentPassword, b->newPassword,
                                  req.get_header_value("User-Agent"));
      if (!t) return sendError(res, t.error());
      // changePassword returns a token, and the browser must be given it to replace the one it
      // holds. The cookie is made as for a remembered sign-in, whatever was chosen at login.
      res.set_header("Set-Cookie", web::tokenCookie(*t, true));
      sendJSON(res, 200, "{}");
    });
    postAuthed("/account/delete", [this](const Request& req, Response& res, const Caller& c) {
      auto b = body<wire::DeleteAccountBody>(req);
      if (!b) return sendError(res, b.error());
      auto r = svc.deleteAccount(c, b->password);
      if (!r) return sendError(res, r.error());
      // The cookie is cleared only once the account is gone; a refused deletion leaves the caller
      // signed in.
      res.set_header("Set-Cookie", "token=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
      sendJSON(res, 200, "{}");
    });
    // Must come before the catch-all below, which would otherwise answer the pages' own POSTs with
    // 404.
    web::addPages(srv, svc);
    // Every POST is read by a handler with a bound, an unknown one too.
    post(".*", [](const Request&, Response& res) { res.status = 404; });
  }

  // Streams an answer as the tutor works it out: each piece of text goes out
  // in delta events the moment it exists (paced by streamDelay, for demos),
  // then "done" with the stored record, or "error". The answer is stored
  // even when the client goes away mid-stream, so it is in the history.
  void stream(Response& res, const Caller& c, wire::SolveRequest q) {
    auto delay = opts.streamDelay;
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    // The library calls this provider once the handler is done, so caller and question are
    // captured by value; a reference to either would dangle. All the work happens in a single
    // call.
    res.set_chunked_content_provider(
        "text/event-stream", [this, c, q = std::move(q), delay](size_t, httplib::DataSink& sink) {
          // open turns false at the first failed write. Later events are then skipped, but
          // svc.solve runs on to its end. first lives outside the callback, so pacing also holds
          // between two pieces of text from different calls.
          bool open = true, first = true;
          // Each event is a "data: " line closed by a blank line, which is what marks its end for
          // the reader. A record that can't be encoded goes out as {}.
          auto send = [&](const wire::StreamEvent& ev) {
            auto t = wire::Encode(ev);
            std::string line = "data: " + (t ? *t : std::string("{}")) + "\n\n";
            if (open) open = sink.write(line.data(), line.size());
          };
          auto r = svc.solve(c, q, [&](std::string_view text) {
            for (const std::string& piece : pieces(std::string(text))) {
              // The pause falls between pieces, not before the first: five pieces with a delay of
              // 30 ms wait four times, 120 ms. Once the client has gone there is no pause, so the
              // worker isn't held up for nobody.
              if (!first && delay.count() > 0 && open) std::this_thread::sleep_for(delay);
              first = false;
              send({.type = "delta", .text = piece});
            }
          });
          if (r) {
            send({.type = "done", .response = *r});
          } else if (r.error().find<Refusal>()) {
            // The status 200 has already gone out, so a refusal this late can be told only as an
            // event. The split between refusals and internal failures is the one sendError makes.
            send({.type = "error", .error = r.error().message()});
          } else {
            std::fprintf(stderr, "tavrin-server: %s\n", r.error().message().c_str());
            send({.type = "error", .error = kInternal});
          }
          // Writes the closing chunk and ends the provider loop. Without it the library would call
          // the provider again and the question would be solved a second time.
          sink.done();
          return true;
        });
  }
};

// All routes are in place before the constructor returns, so no connection can be served without
// them.
HttpServer::HttpServer(Service& svc, HttpOptions opts) : impl_(std::make_unique<Impl>(svc, opts)) {
  impl_->routes();
}
// A thread inside run() uses impl_ until run() returns, so it must have left run() before the
// server is destroyed.
HttpServer::~HttpServer() {
  stop();
}

// Port 0 asks for any free port, so the caller must use the returned number and not the one passed
// in. A failure names the place tried, as in "can't listen on localhost:8080: address already in
// use".
Result<int> HttpServer::bind(const std::string& host, int port) {
  std::string where = "can't listen on " + host + ":" + std::to_string(port);
  if (std::string why = GuardedServer::portProblem(host, port); !why.empty())
    return fail(where + ": " + why);
  // bind_to_any_port returns the port while bind_to_port returns only a bool, so the second is
  // turned into the port or -1 and one test below serves both.
  int bound = port == 0 ? impl_->srv.bind_to_any_port(host)
                        : (impl_->srv.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return fail(where);
  impl_->srv.widenBacklog();
  return bound;
}

// Blocks the calling thread until the server is stopped.
void HttpServer::run() {
  impl_->srv.listen_after_bind();
}
bool HttpServer::running() const {
  return impl_ && impl_->srv.is_running();
}
// May be called more than once: the destructor calls it again after an explicit stop.
void HttpServer::stop() {
  if (!impl_) return;
  impl_->srv.closeIdle();
  impl_->srv.stop();
}

}  // namespace tavrin::server
