// Every operation of the client library against a running tavrin-server on
// loopback with a fresh database.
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
  // A body over the limit is refused from its announced length alone.
  EXPECT_EQ(rawStatus(srv.port(),
                      "POST /solve HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                      "Content-Length: 30000000\r\nConnection: close\r\n\r\n{"),
            413);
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

TEST(ServerEndToEnd, FollowupsPracticeAndHistory) {
  LiveServer srv;
  api::Client a = srv.user("hal@example.com", 50);
  wire::SolveRequest q;
  q.Level = "long";
  q.Prompt = "2x + 3 = 11";
  auto first = a.Solve(dl(), q);
  ASSERT_TRUE(first);
  q.Prompt = "15% of 80";
  auto second = a.Solve(dl(), q);
  ASSERT_TRUE(second);

  auto step = a.AskFollowup(dl(), first->SolveID, 1, "");
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_NE(step->Response.find("[step 1] Subtract 3"), std::string::npos) << step->Response;
  EXPECT_EQ(step->CreditsUsed, 1);
  auto free = a.AskFollowup(dl(), first->SolveID, 0, "why does that work?");
  ASSERT_TRUE(free);
  EXPECT_NE(free->Response.find("[answer] x = 4"), std::string::npos);
  EXPECT_EQ(statusOf(a.AskFollowup(dl(), 999, 1, "").error()), 404);

  auto p = a.Practice(dl(), first->SolveID);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Question.rfind("Solve ", 0), 0u);
  EXPECT_TRUE(p->Response.empty());
  EXPECT_EQ(p->CreditsUsed, 1.5);
  auto hidden = a.GetSolve(dl(), p->SolveID);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->Kind, "practice");
  EXPECT_EQ(hidden->HasAnswer, 0);
  EXPECT_TRUE(hidden->Response.empty());
  EXPECT_EQ(hidden->Question, p->Question);
  double before = a.Me(dl())->Credits;
  auto shown = a.RevealPractice(dl(), p->SolveID);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("[answer] "), std::string::npos);
  EXPECT_EQ(a.Me(dl())->Credits, before);  // revealing is free
  EXPECT_EQ(a.GetSolve(dl(), p->SolveID)->HasAnswer, 1);

  auto detail = a.GetSolve(dl(), first->SolveID);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->FullPrompt, "2x + 3 = 11");
  ASSERT_EQ(detail->Followups.size(), 2u);
  EXPECT_EQ(detail->Followups[0].FullPrompt, "Explain step 1");
  EXPECT_EQ(detail->Followups[1].FullPrompt, "why does that work?");

  // Search, topic filter, saved-only and paging with the total.
  ASSERT_TRUE(a.SaveSolve(dl(), second->SolveID, true));
  auto all = a.History(dl(), wire::HistoryQuery{.Limit = 2});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->total, 3);
  ASSERT_EQ(all->items.size(), 2u);
  EXPECT_EQ(all->items[0].ID, p->SolveID);
  auto page2 = a.History(dl(), wire::HistoryQuery{.Limit = 2, .Offset = 2});
  ASSERT_EQ(page2->items.size(), 1u);
  EXPECT_EQ(page2->items[0].ID, first->SolveID);
  auto found = a.History(dl(), wire::HistoryQuery{.Search = "% OF", .Limit = 10});
  ASSERT_EQ(found->items.size(), 1u);
  EXPECT_EQ(found->items[0].ID, second->SolveID);
  auto byTopic = a.History(dl(), wire::HistoryQuery{.Search = "percent", .Limit = 10});
  EXPECT_EQ(byTopic->total, 1);
  auto topic = a.History(dl(), wire::HistoryQuery{.Topic = "Linear equations", .Limit = 10});
  EXPECT_EQ(topic->total, 2);
  auto saved = a.History(dl(), wire::HistoryQuery{.SavedOnly = true, .Limit = 10});
  ASSERT_EQ(saved->items.size(), 1u);
  EXPECT_EQ(saved->items[0].Saved, 1);
  EXPECT_EQ(
      a.History(dl(), wire::HistoryQuery{.Search = "'; DROP TABLE solves; --", .Limit = 5})->total,
      0);
  EXPECT_EQ(a.History(dl(), wire::HistoryQuery{.Search = "\"", .Limit = 5})->total, 0);

  // Nobody else sees these.
  api::Client b = srv.user("ivy@example.com");
  EXPECT_EQ(b.History(dl(), wire::HistoryQuery{.Limit = 5})->total, 0);
  EXPECT_EQ(statusOf(b.GetSolve(dl(), first->SolveID).error()), 404);
  EXPECT_EQ(statusOf(b.SaveSolve(dl(), first->SolveID, true).error()), 404);
  EXPECT_EQ(statusOf(b.RevealPractice(dl(), p->SolveID).error()), 404);
}

// A deleted account's id is never handed to the next sign-up, and its
// questions leave the search copy with it: the next account can't find them.
TEST(ServerEndToEnd, DeletedAccountLeavesNothingToTheNext) {
  LiveServer srv;
  api::Client gone = srv.user("gone@example.com");
  for (const char* q : {"12 + 30", "12 + 31", "12 + 32"})
    ASSERT_TRUE(gone.Solve(dl(), wire::SolveRequest{.Prompt = q, .Level = "short"}));
  ASSERT_EQ(gone.History(dl(), wire::HistoryQuery{.Search = "12 + 3", .Limit = 10})->total, 3);
  int64_t goneID = srv.svc().listUsers()->back().id;
  ASSERT_TRUE(gone.DeleteAccount(dl(), "correct horse"));

  api::Client next = srv.user("next@example.com");
  EXPECT_GT(srv.svc().listUsers()->back().id, goneID);
  for (const char* q : {"5 * 5", "5 * 6", "5 * 7"})
    ASSERT_TRUE(next.Solve(dl(), wire::SolveRequest{.Prompt = q, .Level = "short"}));
  auto found = next.History(dl(), wire::HistoryQuery{.Search = "12 + 3", .Limit = 10});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->total, 0);
  EXPECT_TRUE(found->items.empty());
  EXPECT_EQ(next.History(dl(), wire::HistoryQuery{.Search = "5 * ", .Limit = 10})->total, 3);
}

// The schema step that stops id reuse rebuilds the accounts table: every
// row and id stays, nothing that points at an account is lost, and deleting
// an account still takes its rows with it.
TEST(ServerEndToEnd, AccountIdMigrationKeepsData) {
  std::string dir = testing::freshDir("old");
  std::filesystem::create_directories(dir);
  std::string path = dir + "/tavrin.db";
  {
    auto old = Pool::open(path, 4);
    ASSERT_TRUE(old) << old.error().message();
    auto c = (*old)->get();
    ASSERT_TRUE(c);
    for (const char* sql :
         {"INSERT INTO users(id, email, password_hash, credits_milli, created_at)"
          " VALUES (1, 'a@x', 'h', 5000, 'now'), (2, 'b@x', 'h', 7000, 'now')",
          "INSERT INTO sessions VALUES ('s1', 2, 'th', 'cli', 'l', 'now', 'now', 'later')",
          "INSERT INTO solves(user_id, kind, level, prompt, created_at)"
          " VALUES (2, 'solve', 'long', 'kept question', 'now')"})
      ASSERT_TRUE((*c)->exec(sql)) << sql;
  }
  auto pool = Pool::open(path);
  ASSERT_TRUE(pool) << pool.error().message();
  auto c = (*pool)->get();
  ASSERT_TRUE(c);
  EXPECT_EQ(*(*c)->scalarInt("PRAGMA user_version", {}), schemaVersion());
  EXPECT_EQ(*(*c)->scalarInt("SELECT credits_milli FROM users WHERE id = 2", {}), 7000);
  EXPECT_EQ(*(*c)->scalarInt("SELECT solve_count FROM users WHERE id = 2", {}), 1);
  EXPECT_EQ(*(*c)->scalarInt("SELECT COUNT(*) FROM sessions WHERE user_id = 2", {}), 1);
  EXPECT_EQ(*(*c)->scalarInt("SELECT COUNT(*) FROM solves WHERE user_id = 2", {}), 1);
  ASSERT_TRUE((*c)->exec("DELETE FROM users WHERE id = 2"));
  EXPECT_EQ(*(*c)->scalarInt("SELECT COUNT(*) FROM solves", {}), 0);  // still cascades
  EXPECT_EQ(*(*c)->scalarInt("SELECT COUNT(*) FROM sessions", {}), 0);
  ASSERT_TRUE(
      (*c)->exec("INSERT INTO users(email, password_hash, created_at) VALUES ('c@x', 'h', "
                 "'now')"));
  EXPECT_EQ(*(*c)->scalarInt("SELECT MAX(id) FROM users", {}), 3);  // 2 is not reused
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
}

TEST(ServerEndToEnd, ProgressAndUsage) {
  LiveServer srv;
  api::Client a = srv.user("jo@example.com", 50);
  // Yesterday and today: a streak of two.
  auto real = std::chrono::system_clock::now();
  srv.svc().setClock([real] { return real - std::chrono::hours(24); });
  wire::SolveRequest q{.Prompt = "1 + 1", .Level = "answer"};
  ASSERT_TRUE(a.Solve(dl(), q));
  srv.svc().setClock([real] { return real; });
  ASSERT_TRUE(a.Solve(dl(), q));
  q.Prompt = "x + 1 = 2";
  ASSERT_TRUE(a.Solve(dl(), q));
  ASSERT_TRUE(a.SetGoal(dl(), 12));
  EXPECT_EQ(statusOf(a.SetGoal(dl(), 0).error()), 400);
  auto in = a.Insights(dl());
  ASSERT_TRUE(in);
  EXPECT_EQ(in->Streak, 2);
  EXPECT_TRUE(in->ActiveToday);
  EXPECT_EQ(in->WeeklyGoal, 12);
  EXPECT_GE(in->ThisWeek, 2);
  ASSERT_EQ(in->Topics.size(), 2u);
  EXPECT_EQ(in->Topics[0].Topic, "Arithmetic");
  EXPECT_EQ(in->Topics[0].Solves, 2);

  auto u = a.Usage(dl(), 7);
  ASSERT_TRUE(u);
  ASSERT_EQ(u->size(), 7u);
  EXPECT_EQ(u->back().Solves, 2);
  EXPECT_EQ(u->back().Tokens, 2);
  EXPECT_EQ((*u)[5].Solves, 1);
  EXPECT_EQ((*u)[0].Solves, 0);
  EXPECT_LT((*u)[0].Date, u->back().Date);
}

TEST(ServerEndToEnd, CatalogueAndReleases) {
  LiveServer srv;
  api::Client a = api::New(srv.base(), "");
  auto p = a.Prices(dl());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Levels.at("long"), 3);
  EXPECT_EQ(p->Levels.at("short"), 1.5);
  EXPECT_EQ(p->Levels.at("answer"), 1);
  EXPECT_EQ(p->Levels.at("check"), 2);
  EXPECT_EQ(p->Followup, 1);
  EXPECT_EQ(p->Practice, 1.5);
  EXPECT_EQ(p->Worksheet, 1);
  auto subjects = a.Subjects(dl());
  ASSERT_EQ(subjects->size(), 9u);
  EXPECT_EQ((*subjects)[6].Label, "Computer Science");
  auto diffs = a.Difficulties(dl());
  ASSERT_EQ(diffs->size(), 6u);
  EXPECT_EQ((*diffs)[1].Description, "KS1 / KS2 / SATS (age 7 to 11)");
  auto packs = a.Packages(dl());
  ASSERT_EQ(packs->size(), 3u);
  EXPECT_EQ((*packs)[0].Price, 4.99);
  EXPECT_EQ(a.AppVersion(dl())->Version, "2.1");
  ASSERT_TRUE(srv.svc().publishRelease("2.2", "Faster answers.",
                                       {{"windows", "https://dl.example/t.exe"}}));
  auto rel = a.AppVersion(dl());
  EXPECT_EQ(rel->Version, "2.2");
  EXPECT_EQ(rel->Notes, "Faster answers.");
  EXPECT_EQ(rel->Downloads.at("windows"), "https://dl.example/t.exe");
}

// Pays a checkout the way a browser does: open the page, press Pay.
int payInBrowser(const std::string& url, int port) {
  httplib::Client web("127.0.0.1", port);
  std::string path = url.substr(url.find("/checkout/"));
  auto pageRes = web.Get(path.c_str());
  if (!pageRes || pageRes->status != 200) return -1;
  std::string setCookie = pageRes->get_header_value("Set-Cookie");
  if (setCookie.rfind("csrf=", 0) != 0) return -1;  // no Pay form on the page
  std::string csrf = setCookie.substr(5, 43);
  httplib::Headers h{{"Cookie", "csrf=" + csrf}};
  auto paid = web.Post((path + "/pay").c_str(), h,
                       "csrf=" + csrf + "&card=4242+4242+4242+4242&expiry=12%2F39&cvc=123",
                       "application/x-www-form-urlencoded");
  return paid ? paid->status : -1;
}

TEST(ServerEndToEnd, BuyingTokensCreditsOnce) {
  LiveServer srv;
  api::Client a = srv.user("kai@example.com", 1);
  EXPECT_EQ(statusOf(a.CreateCheckout(dl(), "nope").error()), 404);
  auto co = a.CreateCheckout(dl(), "starter");
  ASSERT_TRUE(co);
  EXPECT_EQ(co->URL, srv.base() + "/checkout/" + co->SessionID);
  auto st = a.VerifySession(dl(), co->SessionID);
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->Paid);
  EXPECT_EQ(st->Credits, 1);

  // A cross-site post without the form token is refused.
  httplib::Client web("127.0.0.1", srv.port());
  auto forged = web.Post(("/checkout/" + co->SessionID + "/pay").c_str(), "",
                         "application/x-www-form-urlencoded");
  EXPECT_EQ(forged->status, 403);
  EXPECT_FALSE(a.VerifySession(dl(), co->SessionID)->Paid);

  EXPECT_EQ(payInBrowser(co->URL, srv.port()), 303);
  st = a.VerifySession(dl(), co->SessionID);
  EXPECT_TRUE(st->Paid);
  EXPECT_EQ(st->Credits, 51);
  EXPECT_EQ(payInBrowser(co->URL, srv.port()), -1);  // the page now says paid; no second Pay form
  ASSERT_TRUE(srv.svc().payCheckout(co->SessionID));
  EXPECT_EQ(a.Me(dl())->Credits, 51);
  auto pays = a.Payments(dl());
  ASSERT_EQ(pays->size(), 1u);
  EXPECT_EQ((*pays)[0].CreditsGranted, 50);
  EXPECT_EQ((*pays)[0].AmountCents, 499);
  EXPECT_EQ((*pays)[0].Currency, "gbp");

  api::Client b = srv.user("lee@example.com");
  EXPECT_EQ(statusOf(b.VerifySession(dl(), co->SessionID).error()), 404);
}

TEST(ServerEndToEnd, SecretsAreStoredOnlyAsHashes) {
  LiveServer srv;
  api::Client a = srv.user("mo@example.com");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(srv.dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto all = [&](const char* sql) {
    std::string out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i)
        if (auto* t = sqlite3_column_text(st, i))
          out += std::string(reinterpret_cast<const char*>(t)) + "|";
    sqlite3_finalize(st);
    return out;
  };
  std::string sessions = all("SELECT * FROM sessions");
  std::string users = all("SELECT * FROM users");
  sqlite3_close(db);
  EXPECT_EQ(sessions.find(a.token()), std::string::npos);
  EXPECT_NE(sessions.find("|"), std::string::npos);
  EXPECT_EQ(users.find("correct horse"), std::string::npos);
  EXPECT_NE(users.find("$argon2id$"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::server
