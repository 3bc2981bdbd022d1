// The browser sign-in's attempt and its callback server, spoken to over
// loopback the way the website's form post reaches it.
#include "signin/weblogin.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "callback_client.h"

namespace tavrin::signin {
namespace {

using namespace std::chrono_literals;
using testing::formPost;
using testing::listening;
using testing::postCallback;
using testing::sendRaw;

// The address pattern and the Location checks below spell this site out again, so a change here
// has to be made there too.
constexpr std::string_view kSite = "https://tavrin.example";

// The 60 s default keeps the time limit out of the way of tests that end an attempt some other
// way; the timeout case passes 300 ms instead.
std::shared_ptr<webLogin> start(std::chrono::milliseconds limit = 60s) {
  auto w = newWebLogin(limit, kSite);
  EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().message());
  return *w;
}

// wait() blocks, so it runs on a thread of its own while the test plays the browser. The lambda
// holds its own shared_ptr, which keeps the attempt alive until wait() returns, and the future's
// destructor blocks until then too.
std::future<Result<std::string>> waitFor(const std::shared_ptr<webLogin>& w) {
  return std::async(std::launch::async, [w] { return w->wait(); });
}

TEST(WebLogin, TheAddressCarriesTheChallengeThePortAndAFreshStateAndTheServerListensOnLoopback) {
  auto a = start(), b = start();
  // 32 bytes are 256 bits, and at 6 bits a character unpadded Base64 needs 43 of them, hence the
  // {43} for challenge and state.
  const std::regex shape(
      R"(https://tavrin\.example/login\?cli_challenge=([A-Za-z0-9_-]{43})&cli_port=(\d+)&cli_state=([A-Za-z0-9_-]{43}))");
  // The matches are iterators into the string url() refers to, so that string must stay unchanged
  // while m is read.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(a->url(), m, shape)) << a->url();
  EXPECT_EQ(m[1], a->challenge());
  EXPECT_EQ(std::stoi(m[2]), a->port());
  EXPECT_EQ(m[3], a->state());
  EXPECT_NE(a->state(), b->state());
  // The verifier stays in the app: only its digest is in the address.
  EXPECT_EQ(a->verifier().size(), 43u);
  EXPECT_EQ(a->url().find(a->verifier()), std::string::npos);
  // This would hold whatever ChallengeOf computed, so the fixed input and digest below pin the
  // function itself.
  EXPECT_EQ(a->challenge(), ChallengeOf(a->verifier()));
  EXPECT_NE(a->verifier(), b->verifier());
  // S256: SHA-256 in URL-safe Base64 without padding.
  EXPECT_EQ(ChallengeOf("0123456789abcdefghijklmnopqrstuvwxyzABCDEFG"), "g0tuZ6q412zO9IRkeAUs8HN6MQeXPsGce37J3Rsc8wQ");
  // Both attempts are still open here, so each needs a port of its own; one already dropped could
  // have given its number back.
  EXPECT_NE(a->port(), b->port());
  EXPECT_TRUE(listening(a->port()));
}

TEST(WebLogin, RefusedRequestsLeaveTheAttemptWaitingForAValidCallback) {
  auto w = start();
  auto result = waitFor(w);
  // The state uses only letters, digits, - and _, so it goes into a form body without
  // percent-escapes.
  const std::string s = w->state();
  // The state with its last character changed (never to itself).
  const std::string forged = s.substr(0, s.size() - 1) + (s.back() == 'A' ? "B" : "A");
  // The padding alone fills the limit, so the body is over it by the 61 bytes in front: 6 for
  // "state=", 43 for the state and 12 for the rest. State and code are valid, which leaves the
  // size as the reason for refusal.
  const std::string big = "state=" + s + "&code=t&pad=" + std::string(kMaxCallbackBody, 'x');
  const std::string multipartWrong =
      "--XyZ\r\nContent-Disposition: form-data; name=\"state\"\r\n\r\nnot-it\r\n--XyZ--\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    // The 403 cases expect one and the same text, so a reply doesn't tell the sender which check
    // it failed.
    std::string body;
  } cases[] = {
      {"GET", "GET /callback?state=" + s + "&code=t HTTP/1.1\r\nHost: x\r\n\r\n", 405,
       "method not allowed"},
      {"other path", formPost("/cb", "state=" + s + "&code=t"), 404, "not found"},
      {"no state", formPost("/callback", "code=t"), 403, "this login link is not valid"},
      {"forged state", formPost("/callback", "state=" + forged + "&code=t"), 403,
       "this login link is not valid"},
      {"state longer by one", formPost("/callback", "state=" + s + "A&code=t"), 403,
       "this login link is not valid"},
      {"state in the address only", formPost("/callback?state=" + s, "code=t"), 403,
       "this login link is not valid"},
      {"body over 64 KiB", formPost("/callback", big), 403, "this login link is not valid"},
      {"not a form", formPost("/callback", "state=" + s + "&code=t", "text/plain"), 403,
       "this login link is not valid"},
      {"broken escape", formPost("/callback", "state=" + s + "&code=%zz"), 403,
       "this login link is not valid"},
      {"multipart, wrong state",
       formPost("/callback", multipartWrong, "multipart/form-data; boundary=XyZ"), 403,
       "this login link is not valid"},
      {"no length",
       "POST /callback HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 403,
       "this login link is not valid"},
      {"garbage", "HELLO\r\n\r\n", 400, "bad request"},
  };
  // The cases share one attempt, so a refusal must neither end it nor use up its state.
  for (const Case& c : cases) {
    auto r = sendRaw(w->port(), c.request);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    // The task was launched with std::launch::async, so a zero wait gives timeout, not deferred,
    // for as long as wait() is blocked.
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << c.what << " ended the attempt";
  }
  // The limit itself is allowed.
  std::string exact = "state=" + s + "&code=tok-1&pad=";
  // The prefix is 6 + 43 + 16 = 65 bytes, and the padding is the limit less those 65, so the body
  // lands exactly on the limit.
  exact += std::string(kMaxCallbackBody - exact.size(), 'x');
  auto r = postCallback(w->port(), exact);
  EXPECT_EQ(r.status, 303);
  auto code = result.get();
  ASSERT_TRUE(code.has_value()) << code.error().message();
  EXPECT_EQ(*code, "tok-1");
}

TEST(WebLogin, TheFirstValidCallbackWinsAndEveryOneIsSentToTheDashboard) {
  auto w = start();
  // Both arrive before the app looks (once it has, the server closes).
  auto first = postCallback(w->port(), "state=" + w->state() + "&code=first");
  auto second = postCallback(w->port(), "state=" + w->state() + "&code=second");
  for (const auto& r : {first, second}) {
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "https://tavrin.example/dashboard");
  }
  // The callbacks were answered before this call, so the attempt has to keep the first code until
  // it is asked for.
  auto token = w->wait();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(*token, "first");
}

TEST(WebLogin, AMultipartFormIsReadToo) {
  auto w = start();
  auto result = waitFor(w);
  const std::string body = "--b0und\r\nContent-Disposition: form-data; name=\"state\"\r\n\r\n" +
                           w->state() +
                           "\r\n--b0und\r\nContent-Disposition: form-data; name=\"code\"\r\n\r\n"
                           "multi-tok\r\n--b0und--\r\n";
  // The header quotes the boundary and the body uses it bare after two dashes, so the parts are
  // found only if the quotes are taken off.
  auto r =
      sendRaw(w->port(), formPost("/callback", body, "multipart/form-data; boundary=\"b0und\""));
  EXPECT_EQ(r.status, 303);
  auto token = result.get();
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(*token, "multi-tok");
}

TEST(WebLogin, AFailureTheWebsiteReportsIsTheErrorAndStillRedirects) {
  // The rows cover + and %20 as spaces, an empty code that doesn't hide the error, neither field
  // present, and a code that decodes to one containing CR LF. The last two give the general
  // message.
  struct Case {
    std::string fields;
    std::string message;
  } cases[] = {
      {"&error=Account+locked", "Account locked"},
      {"&code=&error=Too%20many%20tries", "Too many tries"},
      {"", "the browser couldn't connect this app"},
      {"&code=bad%0D%0Acode", "the browser couldn't connect this app"},
  };
  // A callback with the right state ends the attempt even when it reports a failure, so each row
  // needs a new one.
  for (const Case& c : cases) {
    auto w = start();
    auto result = waitFor(w);
    auto r = postCallback(w->port(), "state=" + w->state() + c.fields);
    EXPECT_EQ(r.status, 303) << c.fields;
    EXPECT_EQ(r.header("Location"), "https://tavrin.example/dashboard");
    auto token = result.get();
    ASSERT_FALSE(token.has_value()) << c.fields;
    EXPECT_EQ(token.error().message(), c.message);
  }
}

// The address (port and state) is in the browser's arguments, which every
// user of the computer can read: a callback from another user's program is
// refused and leaves the attempt waiting for this user's browser.
TEST(WebLogin, ACallbackFromAnotherUsersProgramIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime hangs the forked child that changes user";
#endif
  auto w = start();
  auto result = waitFor(w);
  // State and form are right, so the sending user is what sets this post apart from the accepted
  // one below.
  auto theirs = testing::sendRawAs(testing::kOtherUser, w->port(),
                                   formPost("/callback", "state=" + w->state() + "&code=theirs"));
  if (!theirs) GTEST_SKIP() << "another user's process needs root here";
  EXPECT_EQ(theirs->status, 403);
  EXPECT_EQ(theirs->body, "this login link is not valid");
  EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
  // The same state is accepted now, which shows that the refusal did not spend it.
  EXPECT_EQ(postCallback(w->port(), "state=" + w->state() + "&code=mine").status, 303);
  auto code = result.get();
  ASSERT_TRUE(code.has_value()) << code.error().message();
  EXPECT_EQ(*code, "mine");
}

TEST(WebLogin, ThePortIsClosedHoweverTheAttemptEnds) {
  enum class End { success, failure, timeout, cancel };
  for (End end : {End::success, End::failure, End::timeout, End::cancel}) {
    auto w = start(end == End::timeout ? 300ms : 60s);
    const int port = w->port();
    auto result = waitFor(w);
    // Left empty, this means the attempt should succeed.
    std::string expect;
    switch (end) {
      case End::success:
        postCallback(port, "state=" + w->state() + "&code=ok");
        break;
      case End::failure:
        postCallback(port, "state=" + w->state() + "&error=nope");
        expect = "nope";
        break;
      case End::timeout:
        expect = "browser login timed out. Press ctrl+n to try again";
        break;
      case End::cancel:
        // The other thread may not have reached wait() yet, so a cancel has to count for a wait()
        // that starts after it as well.
        w->cancel();
        expect = "context canceled";
        break;
    }
    // 10 s is well under the 60 s limit, so an ending that had no effect fails here and can't pass
    // as a timeout.
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    auto r = result.get();
    if (expect.empty()) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), expect);
      if (end == End::cancel) {
        EXPECT_TRUE(r.error().is<Canceled>());
      }
    }
    // w is still held at this point, so the port has to be closed by the attempt's end and not by
    // its destructor.
    int err = 0;
    EXPECT_FALSE(listening(port, &err)) << "port still open after ending " << int(end);
    // listening() is false for any failed connect; this error shows that nothing was accepting on
    // the port.
    EXPECT_EQ(err, ECONNREFUSED);
  }
}

TEST(WebLogin, AnAttemptDroppedWithoutWaitingClosesItsPort) {
  int port;
  {
    // waitFor is not used here because its lambda would hold a second reference and keep the
    // attempt alive past the brace.
    auto w = start();
    port = w->port();
    ASSERT_TRUE(listening(port));
  }
  EXPECT_FALSE(listening(port));
}

TEST(WebLogin, AClientThatSendsNoHeadersIsCutOffAndOthersAreStillServed) {
  auto w = start();
  auto result = waitFor(w);
  // A connection that says nothing does not hold the server up.
  int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(w->port()));
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The idle connection came first, so a server that read one client to its end before the next
  // would leave this post waiting.
  auto r = postCallback(w->port(), "state=" + w->state() + "&code=t");
  EXPECT_EQ(r.status, 303);
  // The silent connection is still open here, so wait() must be able to finish without it going
  // away.
  EXPECT_TRUE(result.get().has_value());
  ::close(idle);
}

}  // namespace
}  // namespace tavrin::signin
