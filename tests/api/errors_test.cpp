// Failures: refusals by the service, broken and hostile replies, transport
// failures and deadlines, redirects, and the secrecy of the session token.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "api/client.h"
#include "servers.h"

namespace tavrin::api {
namespace {

using namespace wire;

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::RawServer;

// Distinctive enough that finding it in an error message can only mean the token leaked;
// expectMessage searches for it.
constexpr const char* kToken = "tok-9f8e7d6c5b4a";

// Stops before the blank line that ends a head, so each behaviour can add a Content-Length first
// or end the head at once.
const char* kHead200 = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

// Each refusal is checked twice, bare and wrapped in context, since callers see errors in either
// form.
TEST(Errors, RefusalsBecomeServiceErrors) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string message;
    // What IsUnauthorized, IsInsufficientCredits and TermsRequired should report, and the
    // RequiresVerification field. A 428 counts as terms only when the body has a "tos" object; the
    // status alone is not enough.
    bool unauthorized, noCredits, terms, verify;
  };
  // Where the body gives no readable error, the message falls back to the status, as in "Tavrin
  // returned HTTP 502" for the HTML page. A 302 without a Location can't be followed and so is a
  // refusal too.
  const Case cases[] = {
      {"500 without a body", 500, "", "Tavrin returned HTTP 500", false, false, false, false},
      {"402", 402, R"({"error":"Not enough tokens"})", "Not enough tokens", false, true, false,
       false},
      {"401", 401, R"({"error":"Session expired"})", "Session expired", true, false, false, false},
      {"428 without terms", 428, R"({"error":"Accept the terms"})", "Accept the terms", false,
       false, false, false},
      {"428 with terms", 428,
       R"({"error":"Accept","tos":{"current":"2026-03-01","summary":"New"}})", "Accept", false,
       false, true, false},
      {"403 unverified", 403, R"({"ERROR":"Verify first","requiresVerification":true})",
       "Verify first", false, false, false, true},
      {"unreadable refusal", 502, "<html>bad gateway</html>", "Tavrin returned HTTP 502", false,
       false, false, false},
      {"redirect without an address", 302, "", "Tavrin returned HTTP 302", false, false, false,
       false},
  };
  HttpServer srv;
  Client c = New(srv.url(), kToken);
  for (const auto& tc : cases) {
    srv.reply(tc.status, tc.body, tc.body.starts_with("<") ? "text/html" : "application/json");
    auto got = c.Me(Deadline::in(10s));
    ASSERT_FALSE(got) << tc.name;
    // Wrapping puts the context and a colon before the message but must keep the ServiceError
    // findable beneath it.
    const Error wrapped = Error::wrap("can't load your account", got.error());
    // The cast gives both pointers the same type, which the braced list needs.
    for (const Error* e : {static_cast<const Error*>(&got.error()), &wrapped}) {
      EXPECT_EQ(IsUnauthorized(*e), tc.unauthorized) << tc.name;
      EXPECT_EQ(IsInsufficientCredits(*e), tc.noCredits) << tc.name;
      EXPECT_EQ(TermsRequired(*e).has_value(), tc.terms) << tc.name;
      const auto* se = e->find<ServiceError>();
      // Stops the test here, because se is dereferenced on the next lines.
      ASSERT_NE(se, nullptr) << tc.name;
      EXPECT_EQ(se->Status, tc.status) << tc.name;
      EXPECT_EQ(se->Message, tc.message) << tc.name;
      EXPECT_EQ(se->RequiresVerification, tc.verify) << tc.name;
    }
    EXPECT_EQ(got.error().message(), tc.message) << tc.name;
    EXPECT_EQ(wrapped.message(), "can't load your account: " + tc.message) << tc.name;
  }
  // The terms are found even when the refusal has no "error" text.
  srv.reply(428, R"({"tos":{"current":"2026-03-01","summary":"New","needsAcceptance":true}})");
  auto terms = TermsRequired(c.Me(Deadline::in(10s)).error());
  ASSERT_TRUE(terms);
  EXPECT_EQ(terms->Current, "2026-03-01");
  EXPECT_EQ(terms->Summary, "New");
}

// One way for a server to misbehave. The behaviour runs on the RawServer's thread once the request
// has been read, and the connection closes when it returns. The deadline is handed to the client
// and also bounds the time the test allows.
struct BadReply {
  const char* name;
  std::function<void(RawServer&, int)> behave;
  std::chrono::milliseconds deadline;
  std::string message;  // exact, or a prefix when it ends in "*"
};

// The "*" form is for messages whose tail varies: "can't reach Tavrin: *" compares only the 20
// characters before the star. Every message is also searched for the token, whichever form is
// used.
void expectMessage(const std::string& got, const std::string& want, const std::string& name) {
  if (!want.empty() && want.back() == '*') {
    EXPECT_TRUE(got.starts_with(want.substr(0, want.size() - 1))) << name << ": " << got;
  } else {
    EXPECT_EQ(got, want) << name;
  }
  EXPECT_EQ(got.find(kToken), std::string::npos) << name << " leaks the token: " << got;
}

TEST(Errors, BrokenAndHostileRepliesEndCleanlyWithinTheDeadline) {
  // The JSON is valid as a whole, but it is longer than 8 MiB. Cut there, the string is left
  // unclosed, which gives the "unexpected end of JSON input" wanted below.
  const std::string nineMiB = R"({"username":")" + std::string(9 << 20, 'x') + R"("})";
  const BadReply cases[] = {
      {"empty 200",
       [](RawServer& s, int fd) {
         s.write(fd, std::string(kHead200) + "Content-Length: 0\r\n\r\n");
       },
       5s, "unexpected reply from Tavrin: unexpected end of JSON input"},
      {"9 MiB reply is cut at 8 MiB",
       [&](RawServer& s, int fd) {
         s.write(fd, std::string(kHead200) + "Content-Length: " + std::to_string(nineMiB.size()) +
                         "\r\n\r\n" + nineMiB);
       },
       10s, "unexpected reply from Tavrin: unexpected end of JSON input"},
      {"endless body",
       [](RawServer& s, int fd) {
         // With no Content-Length the body lasts until the connection closes. The loop offers up
         // to 64 MiB (1024 chunks of 64 KiB) and ends early once the client hangs up and write
         // returns false.
         s.write(fd, std::string(kHead200) + "\r\n{\"username\":\"");
         std::string chunk(64 << 10, 'y');
         for (int i = 0; i < 1024 && s.write(fd, chunk); ++i) {
         }
       },
       10s, "unexpected reply from Tavrin: unexpected end of JSON input"},
      {"truncated body",
       [](RawServer& s, int fd) {
         // The body sent is 12 bytes long out of the 100 announced, which leaves the 88 in the
         // message.
         s.write(fd, std::string(kHead200) + "Content-Length: 100\r\n\r\n{\"username\":");
       },
       5s, "can't reach Tavrin: transfer closed with 88 bytes remaining to read"},
      {"garbage instead of HTTP",
       [](RawServer& s, int fd) { s.write(fd, "\x16\x03\x01 this is not HTTP at all\r\n\r\n"); },
       5s, "can't reach Tavrin: *"},
      {"connection closed at once", [](RawServer&, int) {}, 5s,
       "can't reach Tavrin: Empty reply from server"},
      {"silence until the deadline", [](RawServer& s, int) { s.idle(10s); }, 300ms,
       "can't reach Tavrin: context deadline exceeded"},
      {"body that stalls",
       [](RawServer& s, int fd) {
         // Six of the 50 bytes arrive and then nothing, so the deadline must also cover reading
         // the body, not just waiting for the head.
         s.write(fd, std::string(kHead200) + "Content-Length: 50\r\n\r\n{\"user");
         s.idle(10s);
       },
       300ms, "can't reach Tavrin: context deadline exceeded"},
      {"binary junk with a 200",
       [](RawServer& s, int fd) {
         // The length is given explicitly because the junk contains a zero byte, at which a plain
         // literal would end.
         s.write(fd, std::string(kHead200) + "Content-Length: 6\r\n\r\n" +
                         std::string("\xff\xfe\x00\x01{[", 6));
       },
       5s,
       "unexpected reply from Tavrin: invalid character '\\xff' looking for beginning of value"},
  };
  for (const auto& tc : cases) {
    // A new server for each case; its destructor sets the stop flag, which ends an idle behaviour
    // without waiting out its ten seconds.
    RawServer srv(tc.behave);
    Client c = New(srv.url(), kToken);
    auto start = std::chrono::steady_clock::now();
    auto got = c.Me(Deadline::in(tc.deadline));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got) << tc.name;
    expectMessage(got.error().message(), tc.message, tc.name);
    // The two seconds allow for slow machines. A 300 ms case must end within 2.3 s, well before
    // the server's ten-second silence, so passing shows that the client gave up by itself.
    EXPECT_LT(took, tc.deadline + 2s) << tc.name;
  }
}

TEST(Errors, TransportFailures) {
  // A port nobody listens on.
  int port;
  {
    // Binding gives a free port, and the end of this block closes it again. The port is what
    // follows the last colon; the first one belongs to "http:".
    RawServer gone([](RawServer&, int) {});
    port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
  }
  Client closed = New("http://127.0.0.1:" + std::to_string(port), kToken);
  auto refused = closed.Me(Deadline::in(5s));
  ASSERT_FALSE(refused);
  expectMessage(refused.error().message(),
                "can't reach Tavrin: Failed to connect to 127.0.0.1 port*", "closed port");

  HttpServer srv;
  srv.reply(200, "{}");
  Client c = New(srv.url(), kToken);
  // The deadline has passed before the call, so the request must fail without reaching the server,
  // which the empty list below confirms. The cause stays recognisable by type beneath the added
  // context.
  auto passed = c.Me(Deadline::in(-1s));
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().message(), "can't reach Tavrin: context deadline exceeded");
  EXPECT_TRUE(passed.error().is<DeadlineExceeded>());
  EXPECT_TRUE(srv.seen().empty());

  // Cancelling is reported differently from running out of time, even when it comes before the
  // call.
  Deadline cancelled = Deadline::in(10s);
  cancelled.cancel();
  EXPECT_EQ(c.Me(cancelled).error().message(), "can't reach Tavrin: context canceled");

  // Cancelling a request in flight ends it.
  RawServer silent([](RawServer& s, int) { s.idle(10s); });
  Client slow = New(silent.url(), kToken);
  Deadline dl = Deadline::in(30s);
  // The thread holds its own copy of the deadline, so this works only if copies share their
  // cancelled state.
  std::thread canceller([dl] {
    std::this_thread::sleep_for(200ms);
    dl.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto got = slow.Me(dl);
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "can't reach Tavrin: context canceled");
  // Far below both the 30 s deadline and the server's 10 s silence, so only the cancellation can
  // have ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Redirects, TheTokenNeverFollowsToAnotherHost) {
  HttpServer home;   // reached as 127.0.0.1
  HttpServer other;  // reached as localhost: another host (and port)
  other.reply(200, R"({"username":"elsewhere"})");
  // One handler serves the next three checks: /me leads to the other host, /solve and /logout stay
  // on this one with different status codes, and any other path gives the final answer.
  home.handle([&](const httplib::Request& q, httplib::Response& r) {
    if (q.path == "/me") {
      r.set_redirect(other.url("localhost") + "/landing", 302);
    } else if (q.path == "/solve") {
      r.set_redirect("/solved", 307);
    } else if (q.path == "/logout") {
      r.set_redirect("/bye", 303);
    } else {
      r.set_content(R"({"response":"here"})", "application/json");
    }
  });
  Client c = New(home.url(), kToken);

  auto me = c.Me(Deadline::in(10s));
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->Username, "elsewhere");
  ASSERT_EQ(other.seen().size(), 1u);
  EXPECT_EQ(other.last().target, "/landing");
  // Only the cookie is withheld; the User-Agent still goes along.
  EXPECT_FALSE(other.last().has("Cookie"));
  EXPECT_EQ(other.last().header("User-Agent"), "tavrin-cli");

  // Within the same host the cookie stays, and 307 keeps method and body.
  home.clear();
  auto solved = c.Solve(Deadline::in(10s), SolveRequest{.Prompt = "p", .Level = "long"});
  ASSERT_TRUE(solved) << solved.error().message();
  auto seen = home.seen();
  // The first request is the original and the second the one that followed the redirect.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "/solved");
  EXPECT_EQ(seen[1].body, R"({"prompt":"p","level":"long","questionIndex":0})");
  EXPECT_EQ(seen[1].header("Cookie"), std::string("token=") + kToken);

  // 303 turns a POST into a GET without a body.
  home.clear();
  ASSERT_TRUE(c.Logout(Deadline::in(10s)));
  seen = home.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].has("Content-Type"));

  // A redirect loop ends.
  home.handle([](const httplib::Request&, httplib::Response& r) { r.set_redirect("/again", 302); });
  // Every answer now points to /again, so only the client's own limit of 10 ends the chain, well
  // before the deadline.
  auto loop = c.Me(Deadline::in(10s));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message(), "can't reach Tavrin: stopped after 10 redirects");
}

TEST(Token, AHostileStoredTokenCannotAddHeaders) {
  HttpServer srv;
  srv.reply(200, "{}");
  // The line break would end the Cookie header and start a new one. It is removed and the rest is
  // kept, so the whole text arrives as a single cookie value.
  Client c = New(srv.url(), "abc\r\nX-Injected: 1");
  ASSERT_TRUE(c.Me(Deadline::in(10s)));
  EXPECT_FALSE(srv.last().has("X-Injected"));
  EXPECT_EQ(srv.last().header("Cookie"), "token=abcX-Injected: 1");
}

// Swaps the token while four threads send requests. The two tokens differ in letter and length, so
// a mixture or a cut one would equal neither.
TEST(Token, EveryRequestCarriesAWholeOldOrNewToken) {
  HttpServer srv;
  srv.reply(200, "{}");
  const std::string a(200, 'a'), b(300, 'b');
  Client c = New(srv.url(), a);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; !stop; ++i) c.setToken(i % 2 ? a : b);
  });
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!c.Me(Deadline::in(10s))) ++failures;
      }
    });
  }
  // The workers are joined before stop is set, so the swapping goes on for as long as requests are
  // being sent.
  for (auto& t : workers) t.join();
  stop = true;
  swapper.join();
  EXPECT_EQ(failures, 0);
  std::set<std::string> cookies;
  // The set keeps one copy of each distinct cookie. The test does not demand that both tokens were
  // seen, since that depends on timing.
  for (const auto& s : srv.seen()) cookies.insert(s.header("Cookie"));
  for (const auto& cookie : cookies) {
    EXPECT_TRUE(cookie == "token=" + a || cookie == "token=" + b) << cookie.substr(0, 20);
  }
  // Four workers with 25 requests each: none was lost and none sent twice.
  EXPECT_EQ(srv.seen().size(), 100u);
}

}  // namespace
}  // namespace tavrin::api
