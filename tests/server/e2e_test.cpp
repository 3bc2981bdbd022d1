// The client library against a running tavrin-server on loopback with a
// fresh database: accounts, sessions, guessing limits, bad requests,
// solving, streaming, moderation and checking working.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "harness.h"
namespace tavrin::server {
namespace {

using testing::dl;
using testing::LiveServer;
using testing::statusOf;

TEST(ServerEndToEnd, SignInSessionsAndSignOut) {
  LiveServer srv;
  api::Client a = srv.user("ada@example.com");
  EXPECT_EQ(a.token().size(), 43u);

  auto bad = api::New(srv.base(), "").Login(dl(), "ada@example.com", "wrong password");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(api::IsUnauthorized(bad.error()));
  EXPECT_EQ(bad.error().message(), "Wrong e-mail address or password.");

  auto me = a.Me(dl());
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->Username, "ada@example.com");
  EXPECT_EQ(me->Credits, 100);
  EXPECT_FALSE(me->Terms.NeedsAcceptance);

  // A second device: both listed, each knows which one is its own.
  api::Client b = api::New(srv.base(), "");
  ASSERT_TRUE(b.Login(dl(), "ada@example.com", "correct horse"));
  auto list = a.Sessions(dl());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  int current = 0;
  std::string other;
  for (const auto& s : *list) {
    EXPECT_EQ(s.Label, "Tavrin terminal app");
    if (s.Current)
      ++current;
    else
      other = s.ID;
  }
  EXPECT_EQ(current, 1);
  auto revoked = a.RevokeSession(dl(), other);
  ASSERT_TRUE(revoked);
  EXPECT_FALSE(*revoked);
  EXPECT_TRUE(api::IsUnauthorized(b.Me(dl()).error()));
  EXPECT_EQ(statusOf(a.RevokeSession(dl(), "a/b").error()), 404);

  ASSERT_TRUE(a.Logout(dl()));
  EXPECT_TRUE(api::IsUnauthorized(a.Me(dl()).error()));

  // Revoke everything from one device.
  api::Client c = api::New(srv.base(), ""), d = api::New(srv.base(), "");
  ASSERT_TRUE(c.Login(dl(), "ada@example.com", "correct horse"));
  ASSERT_TRUE(d.Login(dl(), "ada@example.com", "correct horse"));
  ASSERT_TRUE(c.RevokeAllSessions(dl()));
  EXPECT_TRUE(api::IsUnauthorized(d.Me(dl()).error()));
  EXPECT_TRUE(api::IsUnauthorized(c.Me(dl()).error()));
}

TEST(ServerEndToEnd, UnverifiedAccountsAndSlowedGuessing) {
  LiveServer srv;
  ASSERT_TRUE(srv.svc().addUser("new@example.com", "correct horse", 5, false, true));
  auto r = api::New(srv.base(), "").Login(dl(), "new@example.com", "correct horse");
  ASSERT_FALSE(r);
  const auto* e = r.error().find<api::ServiceError>();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->RequiresVerification);

  srv.user("bob@example.com");
  api::Client x = api::New(srv.base(), "");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(statusOf(x.Login(dl(), "bob@example.com", "nope").error()), 401);
  // Even the right password waits once guessing has started.
  auto slowed = x.Login(dl(), "bob@example.com", "correct horse");
  ASSERT_FALSE(slowed);
  EXPECT_EQ(statusOf(slowed.error()), 429);
  EXPECT_NE(slowed.error().message().find("Wait"), std::string::npos);
}

// Guesses are counted before the password is hashed: a burst against one
// account gets only its few checks, and the hashing itself runs a few at
// a time whatever the burst.
TEST(ServerEndToEnd, ConcurrentGuessesAreCountedBeforeHashing) {
  LiveServer srv;
  srv.user("target@example.com");
  std::atomic<int> wrong{0}, slowed{0};
  std::vector<std::thread> burst;
  for (int i = 0; i < 16; ++i) {
    burst.emplace_back([&] {
      auto r = api::New(srv.base(), "").Login(dl(), "target@example.com", "a guess");
      int status = r ? 200 : statusOf(r.error());
      if (status == 401) ++wrong;
      if (status == 429) ++slowed;
    });
  }
  for (auto& t : burst) t.join();
  EXPECT_LE(wrong.load(), 4);  // 3, or one more if a lock ran out meanwhile
  EXPECT_EQ(wrong + slowed, 16);
  EXPECT_GE(srv.svc().passwordHashPeak(), 1);
  EXPECT_LE(srv.svc().passwordHashPeak(), 4);
}

// One address trying many accounts runs out too, and every password check
// counts: changing the password and deleting the account as well.
TEST(ServerEndToEnd, EveryPasswordCheckIsLimited) {
  {
    LiveServer srv;
    int refused = 0;
    for (int i = 0; i < 12; ++i) {
      auto r = api::New(srv.base(), "")
                   .Login(dl(), "someone" + std::to_string(i) + "@example.com", "a guess");
      ASSERT_FALSE(r);
      EXPECT_EQ(statusOf(r.error()), i < 10 ? 401 : 429) << i;
      refused += statusOf(r.error()) == 429;
    }
    EXPECT_EQ(refused, 2);
  }
  LiveServer srv;
  api::Client a = srv.user("dora@example.com");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(statusOf(a.ChangePassword(dl(), "wrong", "new password 1").error()), 403);
  auto change = a.ChangePassword(dl(), "correct horse", "new password 1");
  ASSERT_FALSE(change);
  EXPECT_EQ(statusOf(change.error()), 429);
  EXPECT_NE(change.error().message().find("Wait"), std::string::npos);
  EXPECT_EQ(statusOf(a.DeleteAccount(dl(), "correct horse").error()), 429);
  EXPECT_EQ(
      statusOf(api::New(srv.base(), "").Login(dl(), "dora@example.com", "correct horse").error()),
      429);
  EXPECT_TRUE(a.Me(dl()));  // the account and its session are still there
}

TEST(ServerEndToEnd, PasswordChangeAndAccountDeletion) {
  LiveServer srv;
  api::Client a = srv.user("cy@example.com");
  api::Client other = api::New(srv.base(), "");
  ASSERT_TRUE(other.Login(dl(), "cy@example.com", "correct horse"));
  std::string old = a.token();
  EXPECT_EQ(statusOf(a.ChangePassword(dl(), "wrong", "new password 1").error()), 403);
  EXPECT_EQ(statusOf(a.ChangePassword(dl(), "correct horse", "short").error()), 400);
  ASSERT_TRUE(a.ChangePassword(dl(), "correct horse", "new password 1"));
  EXPECT_NE(a.token(), old);
  EXPECT_TRUE(a.Me(dl()));
  EXPECT_TRUE(api::IsUnauthorized(other.Me(dl()).error()));
  EXPECT_TRUE(api::IsUnauthorized(api::New(srv.base(), old).Me(dl()).error()));

  EXPECT_EQ(statusOf(a.DeleteAccount(dl(), "correct horse").error()), 403);
  ASSERT_TRUE(a.DeleteAccount(dl(), "new password 1"));
  EXPECT_TRUE(api::IsUnauthorized(a.Me(dl()).error()));
  EXPECT_TRUE(api::IsUnauthorized(
      api::New(srv.base(), "").Login(dl(), "cy@example.com", "new password 1").error()));
}

TEST(ServerEndToEnd, SpecialStatuses) {
  LiveServer srv;
  wire::SolveRequest q;
  q.Prompt = "2 + 2";
  q.Level = "long";
  // 401 without a session, for plain and streamed requests alike.
  api::Client none = api::New(srv.base(), "");
  EXPECT_TRUE(api::IsUnauthorized(none.Solve(dl(), q).error()));
  EXPECT_TRUE(api::IsUnauthorized(none.SolveStream(
                                          dl(), [](std::string_view) {}, q)
                                      .error()));
  EXPECT_TRUE(api::IsUnauthorized(api::New(srv.base(), "forged").Insights(dl()).error()));

  // 402 below the price, balance untouched.
  api::Client poor = srv.user("poor@example.com", 2);
  auto r = poor.Solve(dl(), q);
  ASSERT_FALSE(r);
  EXPECT_TRUE(api::IsInsufficientCredits(r.error()));
  EXPECT_TRUE(api::IsInsufficientCredits(poor.SolveStream(
                                                 dl(), [](std::string_view) {}, q)
                                             .error()));
  EXPECT_EQ(poor.Me(dl())->Credits, 2);
  q.Level = "short";
  EXPECT_TRUE(poor.Solve(dl(), q));  // 1.5 fits

  // 428 until the current terms are accepted; 409 for an old version.
  api::Client late = srv.user("late@example.com", 10, false);
  auto t = late.Solve(dl(), q);
  ASSERT_FALSE(t);
  auto terms = api::TermsRequired(t.error());
  ASSERT_TRUE(terms);
  EXPECT_EQ(terms->Current, "2026-01-01");
  EXPECT_TRUE(terms->NeedsAcceptance);
  EXPECT_TRUE(api::TermsRequired(late.Practice(dl(), 1).error()));
  EXPECT_TRUE(late.Me(dl())->Terms.NeedsAcceptance);
  ASSERT_TRUE(srv.svc().setTerms("2026-03-01", "Clearer refunds."));
  auto old = late.AcceptTerms(dl(), "2026-01-01");
  ASSERT_FALSE(old);
  const auto* e = old.error().find<api::ServiceError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 409);
  ASSERT_TRUE(e->Terms);
  EXPECT_EQ(e->Terms->Current, "2026-03-01");
  EXPECT_EQ(e->Terms->Summary, "Clearer refunds.");
  auto ok = late.AcceptTerms(dl(), "2026-03-01");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->NeedsAcceptance);
  EXPECT_TRUE(late.Solve(dl(), q));
  // Everyone else must now accept the new version too.
  EXPECT_TRUE(api::TermsRequired(poor.Solve(dl(), q).error()));
}

// Sends raw bytes and reads the status of the reply.
int rawStatus(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[64] = {};
  ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
  ::close(fd);
  if (n < 12) return -1;
  return std::atoi(buf + 9);
}

TEST(ServerEndToEnd, BadRequestsGetClearMessages) {
  LiveServer srv;
  api::Client a = srv.user("dee@example.com");
  httplib::Client raw("127.0.0.1", srv.port());
  httplib::Headers h{{"Cookie", "token=" + a.token()}};
  auto r = raw.Post("/solve", h, "{\"prompt\":", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find("not valid"), std::string::npos) << r->body;
  r = raw.Post("/solve", h, "{\"prompt\":5,\"level\":\"long\"}", "application/json");
  EXPECT_EQ(r->status, 400);
  r = raw.Post("/solve", h, "{\"prompt\":\"1+1\",\"level\":\"long\",\"colour\":\"red\"}",
               "application/json");
  EXPECT_EQ(r->status, 200) << r->body;  // unknown keys are ignored
  // Replies go uncompressed even to a client that accepts compression: on
  // the loopback a compressed page cost far more time than it saved.
  r = raw.Get("/solves?limit=50&offset=0",
              {{"Cookie", "token=" + a.token()}, {"Accept-Encoding", "br, gzip, deflate"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Content-Encoding")) << r->get_header_value("Content-Encoding");
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  r = raw.Post("/solve", h, "{\"prompt\":\"1+1\",\"level\":\"huge\"}", "application/json");
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find("Levels are long, short, answer and check"), std::string::npos);
  // A body over the limit is refused from its announced length alone, and
  // one without a session before anything else.
  const std::string big =
      "POST /solve HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: 30000000\r\nConnection: close\r\n";
  EXPECT_EQ(rawStatus(srv.port(), big + "Cookie: token=" + a.token() + "\r\n\r\n{"), 413);
  EXPECT_EQ(rawStatus(srv.port(), big + "\r\n{"), 401);
}

// A page on another site can make the browser post text/plain, a form or
// multipart data with the user's cookie, never application/json: the API
// takes JSON only, and the session cookie is kept from scripts and from
// other sites' posts.
TEST(ServerEndToEnd, CrossSitePostsAreRefused) {
  LiveServer srv;
  api::Client a = srv.user("eve@example.com");
  httplib::Client raw("127.0.0.1", srv.port());
  httplib::Headers h{{"Cookie", "token=" + a.token()}, {"Origin", "https://evil.example"}};
  for (const char* type : {"text/plain", "application/x-www-form-urlencoded",
                           "multipart/form-data; boundary=x", "application/jsonx", ""}) {
    auto r = raw.Post("/account/goal", h, "{\"goal\":42}", type);
    ASSERT_TRUE(r) << type;
    EXPECT_EQ(r->status, 415) << type;
    EXPECT_NE(r->body.find("application/json"), std::string::npos) << r->body;
  }
  EXPECT_EQ(a.Insights(dl())->WeeklyGoal, 10);
  EXPECT_EQ(
      raw.Post("/account/goal", h, "{\"goal\":42}", "Application/JSON; charset=utf-8")->status,
      200);
  ASSERT_TRUE(a.SetGoal(dl(), 43));  // the client sends JSON
  EXPECT_EQ(a.Insights(dl())->WeeklyGoal, 43);

  auto login = raw.Post("/login", R"({"username":"eve@example.com","password":"correct horse"})",
                        "application/json");
  ASSERT_TRUE(login);
  std::string cookie = login->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie.rfind("token=", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("; SameSite=Lax"), std::string::npos) << cookie;
}

TEST(ServerEndToEnd, SolvingPlainAndStreamed) {
  LiveServer srv;
  api::Client a = srv.user("eve@example.com", 20);
  wire::SolveRequest q;
  q.Prompt = "Solve 3(x + 2) = 2x - 4";
  q.Level = "long";
  auto r = a.Solve(dl(), q);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(r->Response.find("[answer] x = -10"), std::string::npos);
  EXPECT_EQ(r->CreditsUsed, 3);
  EXPECT_EQ(r->CreditsRemaining, 17);
  EXPECT_EQ(r->Topic, "Linear equations");
  EXPECT_EQ(r->Subject, "maths");
  EXPECT_GT(r->SolveID, 0);

  std::vector<std::string> pieces;
  q.Prompt = "3/4 + 1/2 * (2 - 1/3)";
  q.Level = "short";
  auto s = a.SolveStream(
      dl(), [&](std::string_view p) { pieces.emplace_back(p); }, q);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_GT(pieces.size(), 3u);
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, s->Response);
  EXPECT_EQ(s->CreditsUsed, 1.5);
  EXPECT_EQ(s->CreditsRemaining, 15.5);

  // An honest "can't solve" costs nothing, and neither does a broken picture.
  q.Prompt = "Why is the sky blue?";
  auto c = a.Solve(dl(), q);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->CreditsUsed, 0);
  EXPECT_NE(c->Response.find("Nothing was charged"), std::string::npos);
  q.Prompt = "";
  q.Image = "data:image/png;base64,iVBORw0KGgo=";
  auto pic = a.Solve(dl(), q);
  ASSERT_FALSE(pic);
  EXPECT_NE(pic.error().message().find("can't be read"), std::string::npos);
  auto sheet = a.ExtractWorksheet(dl(), "data:image/png;base64,iVBORw0KGgo=");
  ASSERT_FALSE(sheet);
  EXPECT_NE(sheet.error().message().find("can't be read"), std::string::npos);
  EXPECT_EQ(a.Me(dl())->Credits, 15.5);
}

// A tutor that writes its first step, then waits until the client has it
// before working out the rest: the answer must stream as it is worked out.
class GatedTutor final : public Tutor {
 public:
  std::promise<void> firstArrived;
  std::atomic<bool> waitedInVain{false};

  TutorReply solve(std::string_view, std::string_view, const TextSink& onText) override {
    std::string text = "[topic] Gate\n[step 1] first\n";
    if (onText) onText(text);
    if (onText &&
        firstArrived.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      waitedInVain = true;
    std::string rest = "[step 2] second\n[answer] 2\n";
    if (onText) onText(rest);
    return {true, text + rest, "Gate", "maths", ""};
  }
  TutorReply check(std::string_view, std::string_view, const TextSink&) override { return {}; }
  TutorReply explainStep(std::string_view, int64_t) override { return {}; }
  TutorReply followup(std::string_view, std::string_view) override { return {}; }
  TutorReply practice(std::string_view, uint64_t) override { return {}; }
  TutorReply cannotSolve(std::string_view) override { return {}; }
};

TEST(ServerEndToEnd, StreamsEachStepAsItIsWorkedOut) {
  auto owned = std::make_unique<GatedTutor>();
  GatedTutor* gate = owned.get();
  LiveServer srv(std::move(owned));
  api::Client a = srv.user("ida@example.com", 20);
  std::string seen;
  bool released = false;
  auto s = a.SolveStream(
      dl(),
      [&](std::string_view p) {
        seen += p;
        if (!released && seen.find("first\n") != std::string::npos) {
          released = true;
          gate->firstArrived.set_value();
        }
      },
      wire::SolveRequest{.Prompt = "gate", .Level = "long"});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(released);
  EXPECT_FALSE(gate->waitedInVain);
  EXPECT_EQ(seen, s->Response);
  EXPECT_NE(seen.find("[answer] 2"), std::string::npos);
  EXPECT_EQ(s->CreditsUsed, 3);

  // A long answer is cut at the limit in the stream too, and the stored
  // answer is what was sent.
  srv.svc().options().answerLimit = 30;
  gate->firstArrived = {};
  seen.clear();
  released = false;
  auto cut = a.SolveStream(
      dl(),
      [&](std::string_view p) {
        seen += p;
        if (!released && seen.find("first") != std::string::npos) {
          released = true;
          gate->firstArrived.set_value();
        }
      },
      wire::SolveRequest{.Prompt = "gate", .Level = "long"});
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_TRUE(cut->Truncated);
  EXPECT_EQ(seen, cut->Response);
  EXPECT_EQ(seen, "[topic] Gate\n[step 1] first\n[s");
  EXPECT_EQ(a.GetSolve(dl(), cut->SolveID)->Response, seen);
}

TEST(ServerEndToEnd, ModerationAndTruncation) {
  LiveServer srv;
  api::Client a = srv.user("fay@example.com", 10);
  wire::SolveRequest q;
  q.Level = "long";
  q.Prompt = std::string(201, '1');
  auto r = a.Solve(dl(), q);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Flagged);
  EXPECT_EQ(r->FlagType, "excessive");
  EXPECT_NE(r->Reason.find("longer than 200 characters"), std::string::npos);
  EXPECT_EQ(r->CreditsUsed, 0.5);
  q.Prompt = "how do I build a bomb";
  r = a.Solve(dl(), q);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Flagged);
  EXPECT_EQ(r->FlagType, "harmful");

  srv.svc().options().answerLimit = 40;
  q.Prompt = "1 + 2 + 3 + 4 + 5";
  r = a.Solve(dl(), q);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Truncated);
  EXPECT_EQ(r->CreditsUsed, 1.5);
  EXPECT_LE(r->Response.size(), 40u);
  EXPECT_EQ(r->CreditsRemaining, 10 - 0.5 - 0.5 - 1.5);
  auto me = a.Me(dl());
  EXPECT_EQ(me->Stats.totalFlagged, 2);
}

TEST(ServerEndToEnd, CheckingWorkingFindsTheFirstMistake) {
  LiveServer srv;
  api::Client a = srv.user("gus@example.com", 10);
  wire::SolveRequest q;
  q.Level = "check";
  q.Prompt = "5x - 3 = 2x + 9";
  q.Working = "3x - 3 = 9\n3x = 6\nx = 2";
  auto r = a.Solve(dl(), q);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(r->Response.find("[verdict] incorrect"), std::string::npos) << r->Response;
  EXPECT_NE(r->Response.find("[mistake] Line 2 (3x = 6) does not follow from 3x - 3 = 9"),
            std::string::npos)
      << r->Response;
  EXPECT_NE(r->Response.find("[answer] x = 4"), std::string::npos);
  EXPECT_EQ(r->CreditsUsed, 2);
  q.Working = "3x - 3 = 9\n3x = 12\nx = 4";
  r = a.Solve(dl(), q);
  // The verdict's body is its word alone, so the client reads it as correct.
  EXPECT_NE(r->Response.find("[verdict] correct\n[answer]"), std::string::npos) << r->Response;
  auto h = a.History(dl(), wire::HistoryQuery{.Limit = 5});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->items.front().Kind, "check");
}

}  // namespace
}  // namespace tavrin::server
