// The client library against a running tavrin-server on loopback with a
// fresh database, continued: follow-ups, practice and history, what a
// deleted account leaves, migrations, progress and usage, the catalogue and
// releases, buying tokens, and secrets kept only as hashes.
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

// Three solves are stored in a fixed order: first, second, then a practice question made from the
// first. The later totals, pages and topic counts depend on that order and number, so a solve
// added in between changes them.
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

  // A step number with empty text asks for that step to be explained; step 0 with text asks a free
  // question. The first kind is stored under a made-up prompt, which the detail check below
  // expects as "Explain step 1".
  auto step = a.AskFollowup(dl(), first->SolveID, 1, "");
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_NE(step->Response.find("[step 1] Subtract 3"), std::string::npos) << step->Response;
  EXPECT_EQ(step->CreditsUsed, 1);
  auto free = a.AskFollowup(dl(), first->SolveID, 0, "why does that work?");
  ASSERT_TRUE(free);
  EXPECT_NE(free->Response.find("[answer] x = 4"), std::string::npos);
  // The tutor can't tell what is asked: it says so, at a follow-up's price.
  EXPECT_NE(free->Response.find("I can only explain the steps again"), std::string::npos);
  EXPECT_EQ(free->CreditsUsed, 1);
  // A fresh database holds no solve 999, so this is the reply for an id that does not exist.
  EXPECT_EQ(statusOf(a.AskFollowup(dl(), 999, 1, "").error()), 404);

  auto p = a.Practice(dl(), first->SolveID);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Question.rfind("Solve ", 0), 0u);
  // The answer is held back in the creating reply as well as in the stored solve: HasAnswer stays
  // 0 until the reveal, then reads 1.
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
  // The total counts every match, not just the page: 3 solves with 2 returned. The two follow-ups
  // are not entries of their own. The newest comes first, so the practice question leads and
  // offset 2 leaves only the first solve.
  auto all = a.History(dl(), wire::HistoryQuery{.Limit = 2});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->total, 3);
  ASSERT_EQ(all->items.size(), 2u);
  EXPECT_EQ(all->items[0].ID, p->SolveID);
  auto page2 = a.History(dl(), wire::HistoryQuery{.Limit = 2, .Offset = 2});
  ASSERT_EQ(page2->items.size(), 1u);
  EXPECT_EQ(page2->items[0].ID, first->SolveID);
  // Case is ignored: "% OF" has to find "15% of 80" and nothing else.
  auto found = a.History(dl(), wire::HistoryQuery{.Search = "% OF", .Limit = 10});
  ASSERT_EQ(found->items.size(), 1u);
  EXPECT_EQ(found->items[0].ID, second->SolveID);
  // The word "percent" is not in the question "15% of 80", so the search has to look at more than
  // the prompt.
  auto byTopic = a.History(dl(), wire::HistoryQuery{.Search = "percent", .Limit = 10});
  EXPECT_EQ(byTopic->total, 1);
  // The practice question takes the topic of the solve it was made from, which makes two.
  auto topic = a.History(dl(), wire::HistoryQuery{.Topic = "Linear equations", .Limit = 10});
  EXPECT_EQ(topic->total, 2);
  auto saved = a.History(dl(), wire::HistoryQuery{.SavedOnly = true, .Limit = 10});
  ASSERT_EQ(saved->items.size(), 1u);
  EXPECT_EQ(saved->items[0].Saved, 1);
  EXPECT_EQ(
      a.History(dl(), wire::HistoryQuery{.Search = "'; DROP TABLE solves; --", .Limit = 5})->total,
      0);
  // A lone double quote would open an unfinished string in a raw query; as plain search text it
  // simply matches nothing.
  EXPECT_EQ(a.History(dl(), wire::HistoryQuery{.Search = "\"", .Limit = 5})->total, 0);

  // Nobody else sees these.
  api::Client b = srv.user("ivy@example.com");
  EXPECT_EQ(b.History(dl(), wire::HistoryQuery{.Limit = 5})->total, 0);
  // Another account's solve gets the same 404 as an id that does not exist, so the reply does not
  // reveal that it is there.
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
  // The id is read before the deletion, as the account can't be looked up afterwards. back() is
  // taken as the newest account, here and for the next sign-up.
  int64_t goneID = srv.svc().listUsers()->back().id;
  ASSERT_TRUE(gone.DeleteAccount(dl(), "correct horse"));

  api::Client next = srv.user("next@example.com");
  // The deleted account had the highest id, the very case in which a plain SQLite rowid would be
  // handed out again.
  EXPECT_GT(srv.svc().listUsers()->back().id, goneID);
  // As many questions as were deleted: if solve ids started again, search entries left from the
  // old three would now point at these rows and turn up below.
  for (const char* q : {"5 * 5", "5 * 6", "5 * 7"})
    ASSERT_TRUE(next.Solve(dl(), wire::SolveRequest{.Prompt = q, .Level = "short"}));
  auto found = next.History(dl(), wire::HistoryQuery{.Search = "12 + 3", .Limit = 10});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->total, 0);
  EXPECT_TRUE(found->items.empty());
  // The new account's own questions are found, so the empty result above does not come from a
  // search that finds nothing at all.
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
    // This block builds the database as it stood before the step. Its connection and pool go out
    // of scope at the closing brace, before the same file is opened again.
    auto old = Pool::open(path, 4);
    ASSERT_TRUE(old) << old.error().message();
    auto c = (*old)->get();
    ASSERT_TRUE(c);
    // The second account has the highest id and owns one session and one solve, so losing rows,
    // cascading and reusing the id can all be seen on it. No solve_count is given: the 1 expected
    // later has to come from the solve row.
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
  // SQLite keeps user_version in the database file; equality with schemaVersion() shows that the
  // second open brought the schema fully up to date.
  EXPECT_EQ(*(*c)->scalarInt("PRAGMA user_version", {}), schemaVersion());
  EXPECT_EQ(*(*c)->scalarInt("SELECT credits_milli FROM users WHERE id = 2", {}), 7000);
  EXPECT_EQ(*(*c)->scalarInt("SELECT solve_count FROM users WHERE id = 2", {}), 1);
  // With foreign keys enforced, dropping a table in SQLite first deletes its rows, and that would
  // cascade into sessions and solves. These two counts would then be 0.
  EXPECT_EQ(*(*c)->scalarInt("SELECT COUNT(*) FROM sessions WHERE user_id = 2", {}), 1);
  EXPECT_EQ(*(*c)->scalarInt("SELECT COUNT(*) FROM solves WHERE user_id = 2", {}), 1);
  // The row is deleted directly in SQL, not through the service, so only the foreign keys of the
  // rebuilt table can remove the session and the solve.
  ASSERT_TRUE((*c)->exec("DELETE FROM users WHERE id = 2"));
  EXPECT_EQ(*(*c)->scalarInt("SELECT COUNT(*) FROM solves", {}), 0);  // still cascades
  EXPECT_EQ(*(*c)->scalarInt("SELECT COUNT(*) FROM sessions", {}), 0);
  ASSERT_TRUE(
      (*c)->exec("INSERT INTO users(email, password_hash, created_at) VALUES ('c@x', 'h', "
                 "'now')"));
  // Only id 1 is left before the insert, so numbering from the highest existing row would give 2
  // again.
  EXPECT_EQ(*(*c)->scalarInt("SELECT MAX(id) FROM users", {}), 3);  // 2 is not reused
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
}

TEST(ServerEndToEnd, ProgressAndUsage) {
  LiveServer srv;
  api::Client a = srv.user("jo@example.com", 50);
  // Yesterday and today: a streak of two.
  auto real = std::chrono::system_clock::now();
  // One instant is captured and used for both days, so they stay exactly 24 hours apart however
  // long the test runs.
  srv.svc().setClock([real] { return real - std::chrono::hours(24); });
  wire::SolveRequest q{.Prompt = "1 + 1", .Level = "answer"};
  ASSERT_TRUE(a.Solve(dl(), q));
  // The clock stays fixed at that instant from here on, so the solves, the insights and the usage
  // agree on which day is today.
  srv.svc().setClock([real] { return real; });
  ASSERT_TRUE(a.Solve(dl(), q));
  q.Prompt = "x + 1 = 2";
  ASSERT_TRUE(a.Solve(dl(), q));
  ASSERT_TRUE(a.SetGoal(dl(), 12));
  // A goal of 0 is refused and must leave the 12 just set in place.
  EXPECT_EQ(statusOf(a.SetGoal(dl(), 0).error()), 400);
  auto in = a.Insights(dl());
  ASSERT_TRUE(in);
  EXPECT_EQ(in->Streak, 2);
  EXPECT_TRUE(in->ActiveToday);
  EXPECT_EQ(in->WeeklyGoal, 12);
  // Yesterday may belong to the previous week, so the count is 2 or 3 depending on the day the
  // test runs.
  EXPECT_GE(in->ThisWeek, 2);
  ASSERT_EQ(in->Topics.size(), 2u);
  // The busiest topic comes first: "1 + 1" was asked on both days, the equation once.
  EXPECT_EQ(in->Topics[0].Topic, "Arithmetic");
  EXPECT_EQ(in->Topics[0].Solves, 2);

  auto u = a.Usage(dl(), 7);
  ASSERT_TRUE(u);
  // There is one entry for each day, oldest first, including days without solves: index 6 is
  // today, 5 is yesterday and 0 is an empty day. Today's two answers cost 1 token each.
  ASSERT_EQ(u->size(), 7u);
  EXPECT_EQ(u->back().Solves, 2);
  EXPECT_EQ(u->back().Tokens, 2);
  EXPECT_EQ((*u)[5].Solves, 1);
  EXPECT_EQ((*u)[0].Solves, 0);
  EXPECT_LT((*u)[0].Date, u->back().Date);
}

// Questions the tutor turns down, or that are refused as off topic, are
// stored but count as nothing solved.
TEST(ServerEndToEnd, ProgressCountsOnlyAnsweredQuestions) {
  LiveServer srv;
  api::Client a = srv.user("answered@example.com", 50);
  // Four questions are stored and only this one is answered, so the week, the streak and the solve
  // total are all 1 while the history holds 4.
  ASSERT_TRUE(a.Solve(dl(), {.Prompt = "2x + 3 = 11", .Level = "long"}));
  auto refused = a.Solve(dl(), {.Prompt = "What is photosynthesis?", .Level = "long"});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->CreditsUsed, 0);
  ASSERT_TRUE(a.Solve(dl(), {.Prompt = "Solve x^3 = 8", .Level = "long"}));
  ASSERT_TRUE(a.Solve(dl(), {.Prompt = "tell me a joke", .Level = "long"}));
  auto in = a.Insights(dl());
  ASSERT_TRUE(in);
  EXPECT_EQ(in->ThisWeek, 1);
  EXPECT_EQ(in->Streak, 1);
  ASSERT_EQ(in->Topics.size(), 1u);
  auto me = a.Me(dl());
  ASSERT_TRUE(me);
  EXPECT_EQ(me->Stats.totalSolves, 1);
  EXPECT_EQ(me->Stats.totalFlagged, 1);
  // Refused questions keep their place in the history.
  auto h = a.History(dl(), wire::HistoryQuery{.Limit = 10});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->total, 4);
}

TEST(ServerEndToEnd, CatalogueAndReleases) {
  LiveServer srv;
  // The empty token means no session: prices, subjects, packages and releases are readable before
  // signing in.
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
  // The version was 2.1 with nothing published by the test; a published release takes over at
  // once, without a restart.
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
  // The URL must contain "/checkout/": otherwise find returns npos and substr throws.
  std::string path = url.substr(url.find("/checkout/"));
  auto pageRes = web.Get(path.c_str());
  if (!pageRes || pageRes->status != 200) return -1;
  std::string setCookie = pageRes->get_header_value("Set-Cookie");
  if (setCookie.rfind("csrf=", 0) != 0) return -1;  // no Pay form on the page
  // Skips the five characters of "csrf=" and takes the 43 of the token, leaving out the cookie
  // attributes that follow.
  std::string csrf = setCookie.substr(5, 43);
  // The token goes out twice, in the cookie and in the form body. A post with neither gets 403 in
  // the test below.
  httplib::Headers h{{"Cookie", "csrf=" + csrf}};
  auto paid = web.Post((path + "/pay").c_str(), h,
                       "csrf=" + csrf + "&card=4242+4242+4242+4242&expiry=12%2F39&cvc=123",
                       "application/x-www-form-urlencoded");
  // httplib does not follow redirects unless told to, so a successful payment is seen as its own
  // 303; -1 stands for no reply, no page or no form.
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
  // Paying a paid checkout again succeeds but credits nothing: the balance stays 1 + 50 = 51, not
  // 101, with a single payment recorded.
  ASSERT_TRUE(srv.svc().payCheckout(co->SessionID));
  EXPECT_EQ(a.Me(dl())->Credits, 51);
  auto pays = a.Payments(dl());
  ASSERT_EQ(pays->size(), 1u);
  EXPECT_EQ((*pays)[0].CreditsGranted, 50);
  // Payments are kept in pence, 499, while the catalogue gives the same price as 4.99.
  EXPECT_EQ((*pays)[0].AmountCents, 499);
  EXPECT_EQ((*pays)[0].Currency, "gbp");

  api::Client b = srv.user("lee@example.com");
  EXPECT_EQ(statusOf(b.VerifySession(dl(), co->SessionID).error()), 404);
}

TEST(ServerEndToEnd, SecretsAreStoredOnlyAsHashes) {
  LiveServer srv;
  api::Client a = srv.user("mo@example.com");
  sqlite3* db = nullptr;
  // A second, read-only connection looks at the file itself while the service runs, past anything
  // the API might leave out.
  ASSERT_EQ(sqlite3_open_v2(srv.dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Joins every non-null column of every row into one string, each value followed by "|", so a
  // secret is found whichever column holds it.
  auto all = [&](const char* sql) {
    std::string out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i)
        if (auto* t = sqlite3_column_text(st, i))
          out += std::string(reinterpret_cast<const char*>(t)) + "|";
    // The statement must be finalized before the close below; sqlite3_close refuses while one is
    // still open.
    sqlite3_finalize(st);
    return out;
  };
  std::string sessions = all("SELECT * FROM sessions");
  std::string users = all("SELECT * FROM users");
  sqlite3_close(db);
  EXPECT_EQ(sessions.find(a.token()), std::string::npos);
  // At least one value was read, so the missing token is not just the result of an empty table or
  // a failed query. The argon2id prefix does the same for the password check.
  EXPECT_NE(sessions.find("|"), std::string::npos);
  EXPECT_EQ(users.find("correct horse"), std::string::npos);
  EXPECT_NE(users.find("$argon2id$"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::server
