/*
 * Turns HTTP requests into calls on Service and turns the Result of each call into a JSON reply,
 * an event stream or an error. The constructor registers the routes, after which the order is
 * bind(), run(), stop(). A typical handler identifies the caller from the token cookie, decodes
 * the JSON body, calls the service and ends in reply() or sendError(). An Error holding a Refusal
 * reaches the client with its own status and text, while other errors become a general 500
 * message. Handlers keep a pointer to Impl and Impl keeps a reference to Service, so the Service
 * has to outlive the server.
 */
#include "http.h"

#include <thread>

#include "api/wire.h"
#include "http_internal.h"

namespace tavrin::server {
namespace web {

// Returns the value of the first cookie with exactly this name, case included, or an empty string
// when there is none. With "a=1; token=xyz" and the name "token", the second part loses its
// leading space, has '=' at index 5 and yields "xyz". A cookie called "tokens" does not match,
// because index 5 holds 's'.
std::string cookie(const httplib::Request& req, std::string_view name) {
  std::string header = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    // A view into header, not a copy, so header has to stay unchanged during the loop. The match
    // is copied into a string on return.
    std::string_view part(header.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The size must be strictly greater than the name's, which keeps the index of the '=' test
    // inside the part.
    if (part.size() > name.size() && part.substr(0, name.size()) == name &&
        part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    // After the last part end equals header.size(), so pos lands one past it and the loop ends.
    pos = end + 1;
  }
  return {};
}

std::string peer(const httplib::Request& req) {
  return req.remote_addr;
}

// Builds the Set-Cookie value, with the token put in verbatim. Max-Age is 30 days in seconds (30 *
// 86400 = 2592000). Without it the browser treats the cookie as a session cookie and drops it when
// the browsing session ends.
std::string tokenCookie(const std::string& token, bool remember) {
  return "token=" + token + "; Path=/; HttpOnly; SameSite=Lax" +
         (remember ? "; Max-Age=2592000" : "");
}

}  // namespace web

namespace {

using httplib::Request;
using httplib::Response;

// Shared by sendError() and the error event of a stream, so both ways of answering hide internal
// details behind the same words.
constexpr const char* kInternal =
    "Something went wrong on the Tavrin service. Try again in a moment.";

void sendJSON(Response& res, int status, const std::string& body) {
  res.status = status;
  // With the charset named, the HTTP library leaves replies uncompressed. It
  // would otherwise answer a client that accepts brotli at the slowest
  // setting, which made a 50-item history page take 20 ms instead of 0.5.
  res.set_content(body, "application/json; charset=utf-8");
}

void sendError(Response& res, const Error& e) {
  api::ErrorBody body;
  int status = 500;
  // Whatever text is put into a Refusal is shown to the client as it stands, along with its
  // status, verification flag and terms.
  if (const Refusal* r = e.find<Refusal>()) {
    status = r->status;
    body.Error = e.message();
    body.RequiresVerification = r->requiresVerification;
    body.Terms = r->terms;
  } else {
    // Internal failures are logged for the operator; the caller gets a
    // plain message. Errors here never hold tokens or passwords.
    std::fprintf(stderr, "tavrin-server: %s\n", e.message().c_str());
    body.Error = kInternal;
  }
  auto text = api::encode(body);
  // The fallback is a ready-made literal, so a failure to encode the error body cannot lead to
  // another round of error handling. The status chosen above is kept.
  sendJSON(res, status, text ? *text : "{\"error\":\"internal error\"}");
}

// Sends a successful value with status 200, or hands the error to sendError(). Encoding comes
// before anything is written to res, so a value that cannot be encoded still gets a proper error
// status.
template <class T>
void reply(Response& res, const Result<T>& r) {
  if (!r) return sendError(res, r.error());
  auto text = api::encode(*r);
  if (!text) return sendError(res, text.error());
  sendJSON(res, 200, *text);
}

// Reads a JSON body into a record; an empty body counts as {}.
template <class T>
Result<T> body(const Request& req) {
  std::string_view text = req.body;
  // A body of only spaces, tabs or line breaks is treated like an empty one, so clients may post
  // without a body.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) text = "{}";
  auto v = api::decodeAs<T>(text);
  if (!v)
    return std::unexpected(refusal(400, "The request body is not valid: " + v.error().message()));
  return v;
}

// Reads a captured path segment as a number, where group 1 is the first capture and group 0 would
// be the whole match. Text that is no number or does not fit gives 0 instead of an exception. The
// routes that use it allow 1 to 18 digits, and the largest such value, 10^18 - 1, fits in int64_t.
int64_t pathID(const Request& req, int group = 1) {
  try {
    return std::stoll(req.matches[group].str());
  } catch (...) {
    return 0;
  }
}

// The event stream of one answer: the text in small pieces, then "done".
std::vector<std::string> pieces(const std::string& text) {
  // Joined in order, the pieces give back the exact text, and an empty text gives none. For "The
  // derivative of x", the first end is 12, inside "derivative". It moves on to the space at 14 and
  // then past it, so the first piece is "The derivative " with 15 bytes and the next starts at
  // "of".
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    // Counts bytes, not characters. Starting beyond i means each turn makes progress.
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

}  // namespace

// The route handlers capture this, so an Impl must not move once routes() has run. HttpServer
// holds it through a unique_ptr, which keeps its address fixed.
struct HttpServer::Impl {
  Service& svc;
  HttpOptions opts;
  httplib::Server srv;
  Impl(Service& s, HttpOptions o) : svc(s), opts(o) {}

  // Runs fn with the signed-in caller, or answers 401.
  template <class F>
  void authed(const Request& req, Response& res, F&& fn) {
    auto caller = svc.authenticate(web::cookie(req, "token"));
    if (!caller) return sendError(res, caller.error());
    // Runs before authed() returns, so handlers may capture req and res by reference. What fn
    // returns is ignored, so it has to write the reply itself on each path.
    fn(*caller);
  }

  void routes() {
    srv.set_payload_max_length(opts.maxBody);
    // Small replies go out at once instead of waiting on delayed ACKs.
    srv.set_tcp_nodelay(true);
    srv.set_keep_alive_max_count(1000);
    // Copied to a local so that the lambda holds the number itself. The library deletes the queue
    // it gets from the lambda, and a worker stays with its connection between keep-alive requests,
    // so this number also bounds how many connections are served at once.
    int threads = opts.threads;
    srv.new_task_queue = [threads] {
      return new httplib::ThreadPool(static_cast<size_t>(threads));
    };
    // Catches what a handler throws. The exception itself is not looked at, so the log shows only
    // this fixed text and the client gets the general 500 message.
    srv.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
      sendError(res, Error("unexpected exception in a handler"));
    });

    srv.Post("/login", [this](const Request& req, Response& res) {
      auto b = body<api::LoginBody>(req);
      if (!b) return sendError(res, b.error());
      // RememberMe goes to the service here and to the cookie below, so both sides learn of the
      // same choice.
      auto s = svc.login(b->Username, b->Password, web::peer(req),
                         req.get_header_value("User-Agent"), b->RememberMe);
      if (!s) return sendError(res, s.error());
      res.set_header("Set-Cookie", web::tokenCookie(s->token, b->RememberMe));
      // The body carries just the username. The token travels in the HttpOnly cookie, out of reach
      // of page scripts.
      reply(res, Result<api::LoginReply>(api::LoginReply{s->username}));
    });
    srv.Post("/logout", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto r = svc.logout(c);
        if (!r) return sendError(res, r.error());
        // An empty value with Max-Age=0 makes the browser drop the cookie. Path has to equal the
        // one in tokenCookie(), or the browser would keep the original beside this one. The same
        // string is used after an account is deleted.
        res.set_header("Set-Cookie", "token=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
        sendJSON(res, 200, "{}");
      });
    });
    srv.Get("/sessions", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto s = svc.sessions(c);
        if (!s) return sendError(res, s.error());
        reply(res, Result<api::SessionsReply>(api::SessionsReply{*s}));
      });
    });
    srv.Post("/sessions/revoke-all", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto r = svc.revokeAllSessions(c);
        if (!r) return sendError(res, r.error());
        sendJSON(res, 200, "{}");
      });
    });
    srv.Post(R"(/sessions/([^/]+)/revoke)", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        // Passing false keeps a '+' in the id as a plus instead of turning it into a space. The
        // function lives in the library's detail namespace, so check it when upgrading the
        // library.
        std::string id = httplib::detail::decode_url(req.matches[1].str(), false);
        auto r = svc.revokeSession(c, id);
        if (!r) return sendError(res, r.error());
        reply(res, Result<api::RevokeReply>(api::RevokeReply{*r}));
      });
    });
    srv.Get("/me", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) { reply(res, svc.me(c)); });
    });
    srv.Post("/tos/accept", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto b = body<api::AcceptTermsBody>(req);
        if (!b) return sendError(res, b.error());
        auto t = svc.acceptTerms(c, b->Version);
        if (!t) return sendError(res, t.error());
        reply(res, Result<api::TermsReply>(api::TermsReply{*t}));
      });
    });
    // Needs no sign-in, like the packages, difficulties, subjects and prices routes below.
    srv.Get("/app-version",
            [this](const Request&, Response& res) { reply(res, svc.appVersion()); });
    srv.Get("/usage", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        int64_t days = 30;
        if (req.has_param("days")) {
          try {
            // An empty value ("days="), plain text or a number too large for the type throws and
            // becomes a 400. Zero and negative numbers parse, and are passed on to the service.
            days = std::stoll(req.get_param_value("days"));
          } catch (...) {
            return sendError(res, refusal(400, "days must be a whole number."));
          }
        }
        auto u = svc.usage(c, days);
        if (!u) return sendError(res, u.error());
        reply(res, Result<api::UsageReply>(api::UsageReply{*u}));
      });
    });
    srv.Post("/solve", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto b = body<api::SolveRequest>(req);
        if (!b) return sendError(res, b.error());
        if (!b->Stream) return reply(res, svc.solve(c, *b));
        // Refusals before the answer keep their status; then it streams.
        if (auto ok = svc.checkQuestion(c, *b); !ok) return sendError(res, ok.error());
        // The question is moved along because the answer is produced after this handler has
        // returned and b is gone.
        stream(res, c, std::move(*b));
      });
    });
    srv.Get("/packages", [this](const Request&, Response& res) {
      auto p = svc.packages();
      if (!p) return sendError(res, p.error());
      reply(res, Result<api::PackagesReply>(api::PackagesReply{*p}));
    });
    srv.Get("/difficulties", [this](const Request&, Response& res) {
      auto d = svc.difficulties();
      if (!d) return sendError(res, d.error());
      reply(res, Result<api::DifficultiesReply>(api::DifficultiesReply{*d}));
    });
    srv.Get("/subjects", [this](const Request&, Response& res) {
      auto s = svc.subjects();
      if (!s) return sendError(res, s.error());
      reply(res, Result<api::SubjectsReply>(api::SubjectsReply{*s}));
    });
    srv.Get("/prices", [this](const Request&, Response& res) { reply(res, svc.prices()); });
    srv.Post("/create-checkout-session", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto b = body<api::CheckoutBody>(req);
        if (!b) return sendError(res, b.error());
        reply(res, svc.createCheckout(c, b->PackageID));
      });
    });
    srv.Get("/verify-session", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        reply(res, svc.verifySession(c, req.get_param_value("session_id")));
      });
    });
    srv.Get("/solves", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        api::HistoryQuery q;
        try {
          // Without parameters the first 20 entries are asked for. A parameter that is present but
          // empty throws in stoll, so it gives a 400 and not the default.
          q.Limit = req.has_param("limit") ? std::stoll(req.get_param_value("limit")) : 20;
          q.Offset = req.has_param("offset") ? std::stoll(req.get_param_value("offset")) : 0;
        } catch (...) {
          return sendError(res, refusal(400, "limit and offset must be whole numbers."));
        }
        q.Search = req.get_param_value("q");
        q.Topic = req.get_param_value("topic");
        // Only "true" and "1" switch the filter on. Other values, or no parameter at all, leave it
        // off.
        q.SavedOnly = req.get_param_value("saved") == "true" || req.get_param_value("saved") == "1";
        reply(res, svc.history(c, q));
      });
    });
    // An id of 19 or more digits does not match the pattern, so this handler is not called for it.
    srv.Get(R"(/solves/(\d{1,18}))", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) { reply(res, svc.getSolve(c, pathID(req))); });
    });
    srv.Post(R"(/solves/(\d{1,18})/save)", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto b = body<api::SaveBody>(req);
        if (!b) return sendError(res, b.error());
        auto r = svc.saveSolve(c, pathID(req), b->Saved);
        if (!r) return sendError(res, r.error());
        sendJSON(res, 200, "{}");
      });
    });
    srv.Post(R"(/solves/(\d{1,18})/followup)", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto b = body<api::FollowupBody>(req);
        if (!b) return sendError(res, b.error());
        reply(res, svc.followup(c, pathID(req), b->Step, b->Question));
      });
    });
    srv.Post(R"(/solves/(\d{1,18})/practice)", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) { reply(res, svc.practice(c, pathID(req))); });
    });
    srv.Post(R"(/practice/(\d{1,18})/reveal)", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto r = svc.revealPractice(c, pathID(req));
        if (!r) return sendError(res, r.error());
        reply(res, Result<api::RevealReply>(api::RevealReply{*r}));
      });
    });
    srv.Post("/worksheet/extract", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto b = body<api::WorksheetBody>(req);
        if (!b) return sendError(res, b.error());
        reply(res, svc.extractWorksheet(c, b->Image));
      });
    });
    srv.Get("/insights", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) { reply(res, svc.insights(c)); });
    });
    srv.Post("/account/goal", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto b = body<api::GoalBody>(req);
        if (!b) return sendError(res, b.error());
        auto r = svc.setGoal(c, b->Goal);
        if (!r) return sendError(res, r.error());
        sendJSON(res, 200, "{}");
      });
    });
    srv.Get("/payments", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto p = svc.payments(c);
        if (!p) return sendError(res, p.error());
        reply(res, Result<api::PaymentsReply>(api::PaymentsReply{*p}));
      });
    });
    srv.Post("/account/password", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto b = body<api::PasswordBody>(req);
        if (!b) return sendError(res, b.error());
        auto t = svc.changePassword(c, b->CurrentPassword, b->NewPassword,
                                    req.get_header_value("User-Agent"));
        if (!t) return sendError(res, t.error());
        // Replaces the browser's cookie with the token the password change returned, since the
        // browser would otherwise go on sending the old one. The true gives it the 30-day
        // lifetime, whatever was chosen at login.
        res.set_header("Set-Cookie", web::tokenCookie(*t, true));
        sendJSON(res, 200, "{}");
      });
    });
    srv.Post("/account/delete", [this](const Request& req, Response& res) {
      authed(req, res, [&](const Caller& c) {
        auto b = body<api::DeleteAccountBody>(req);
        if (!b) return sendError(res, b.error());
        auto r = svc.deleteAccount(c, b->Password);
        if (!r) return sendError(res, r.error());
        res.set_header("Set-Cookie", "token=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
        sendJSON(res, 200, "{}");
      });
    });
    // Registered last on purpose of order: the library takes the first matching handler, so an API
    // route wins over a page with the same method and path.
    web::addPages(srv, svc);
  }

  // Streams an answer as the tutor works it out: each piece of text goes out
  // in delta events the moment it exists (paced by streamDelay, for demos),
  // then "done" with the stored record, or "error". The answer is stored
  // even when the client goes away mid-stream, so it is in the history.
  void stream(Response& res, const Caller& c, api::SolveRequest q) {
    auto delay = opts.streamDelay;
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    // Only stores the provider. The library calls it after the handler has returned, when the
    // caller's locals are gone, so the caller, question and delay are captured by value. One call
    // produces the whole answer, and it occupies a worker thread until the end.
    res.set_chunked_content_provider(
        "text/event-stream", [this, c, q = std::move(q), delay](size_t, httplib::DataSink& sink) {
          // Both flags cover the whole stream, not a single callback. Once a write fails, open
          // stays false and later events are skipped while solve() carries on.
          bool open = true, first = true;
          auto send = [&](const api::StreamEvent& ev) {
            auto t = api::encode(ev);
            // Server-sent events need the "data: " prefix and a blank line after each event. JSON
            // escapes line breaks inside strings, so an answer with several lines still fits on
            // one data line. An event that cannot be encoded goes out as {}.
            std::string line = "data: " + (t ? *t : std::string("{}")) + "\n\n";
            if (open) open = sink.write(line.data(), line.size());
          };
          // The callback refers to locals of the provider, so it must not be called after solve()
          // has returned.
          auto r = svc.solve(c, q, [&](std::string_view text) {
            for (const std::string& piece : pieces(std::string(text))) {
              // Pauses before each piece except the very first. At the default 25 ms, 100 pieces
              // take 99 pauses, about 2.5 seconds. Once the client is gone the pauses stop, which
              // frees the worker sooner.
              if (!first && delay.count() > 0 && open) std::this_thread::sleep_for(delay);
              first = false;
              send({.Type = "delta", .Text = piece});
            }
          });
          if (r) {
            send({.Type = "done", .Response = *r});
          } else if (r.error().find<Refusal>()) {
            send({.Type = "error", .Error = r.error().message()});
          } else {
            std::fprintf(stderr, "tavrin-server: %s\n", r.error().message().c_str());
            send({.Type = "error", .Error = kInternal});
          }
          // Ends the chunked reply and tells the library not to call the provider again.
          sink.done();
          return true;
        });
  }
};

HttpServer::HttpServer(Service& svc, HttpOptions opts) : impl_(std::make_unique<Impl>(svc, opts)) {
  // Handlers are in place before bind() can be called, so no request can arrive ahead of its
  // route.
  impl_->routes();
}
HttpServer::~HttpServer() {
  // A thread that is still inside run() has to leave it before destruction goes on, because impl_
  // is freed right after this call.
  stop();
}

// Must succeed before run(), which listens on the socket bound here. The two library calls report
// differently, one with a port number and one with a bool, so both are brought to a port or -1. If
// port 8080 cannot be bound, bound is -1 and the error names the host and 8080.
Result<int> HttpServer::bind(const std::string& host, int port) {
  int bound = port == 0 ? impl_->srv.bind_to_any_port(host)
                        : (impl_->srv.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return fail("can't listen on " + host + ":" + std::to_string(port));
  return bound;
}

void HttpServer::run() {
  // Blocks the calling thread for as long as the server is serving.
  impl_->srv.listen_after_bind();
}
void HttpServer::stop() {
  if (impl_) impl_->srv.stop();
}

}  // namespace tavrin::server
