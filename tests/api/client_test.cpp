// Every operation against a real HTTP server on loopback: what goes on the
// wire (method, path, query, headers, cookie, body) and how the reply is read.
#include "api/client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "core/constants.h"
#include "servers.h"

namespace tavrin::api {
namespace {

using namespace wire;

using testing::HttpServer;
using testing::Seen;

// The same constant signs the client in and builds the cookie expectHeaders compares against, so
// the two can't drift apart.
constexpr const char* kToken = "s3cret-T0ken";

// Each row's lambda calls this when it runs, so the ten seconds count from that one request and
// not from the building of the table.
Deadline soon() {
  return Deadline::in(std::chrono::seconds(10));
}

// One row of the table. Operations return many different types, so each row flattens its result to
// a string; that lets one loop compare them all. The method, target and body are compared as exact
// text, so key order and escaping count.
struct OperationCase {
  const char* name;
  // Taking a const Client& limits the table to operations that can be called on a const client.
  std::function<Result<std::string>(const Client&)> call;  // a summary of the result
  const char* method;
  const char* target;
  // Also selects the header checks: expectHeaders wants a JSON content type when this is set and
  // none when it is not. An operation that posts nothing of interest still has "{}" here, which is
  // not the same as none.
  std::optional<std::string> body;  // none: no body at all
  std::string reply;
  std::string want;  // the summary expected
};

// Callers must name T. A lambda is not itself a std::function, so T can't be deduced from it; once
// T is given, the lambda converts. An error is passed on unchanged, so the test can print its
// message.
template <class T>
Result<std::string> summary(Result<T> r, std::function<std::string(const T&)> f) {
  if (!r) return fail(r.error());
  return f(*r);
}
// The counterpart of summary for operations that return no value: success becomes the fixed text
// "ok", which the row then wants.
Result<std::string> done(Result<void> r) {
  if (!r) return fail(r.error());
  return std::string("ok");
}

// Fields are joined with "|". std::to_string prints a bool as 1 or 0 and a floating-point number
// with six decimals, so 12.5 is wanted as "12.500000". Elements are read with at(), which throws
// when a reply was not parsed into them; indexing an empty vector would be undefined behaviour
// instead.
std::vector<OperationCase> operationCases() {
  return {
      {"Logout", [](const Client& c) { return done(c.Logout(soon())); }, "POST", "/logout", "{}",
       "", "ok"},
      {"Sessions",
       [](const Client& c) {
         // The reply spells its keys "ID", "LABEL" and "lastUsedAt", so this row passes only if
         // keys match whatever their case. The second session is an empty object and must still
         // count, hence the final 2.
         return summary<std::vector<Session>>(c.Sessions(soon()), [](const auto& v) {
           return v.at(0).ID + "|" + v.at(0).Label + "|" + v.at(0).LastUsedAt + "|" +
                  std::to_string(v.at(0).Current) + "|" + std::to_string(v.size());
         });
       },
       "GET", "/sessions", std::nullopt,
       R"({"Sessions":[{"ID":"s1","LABEL":"Firefox","lastUsedAt":"2026-03-01 10:00:00","current":true},{}]})",
       "s1|Firefox|2026-03-01 10:00:00|1|2"},
      {"RevokeSession escapes the identifier",
       [](const Client& c) {
         // The slash in "a/b" has to arrive as %2F; sent bare it would split the identifier into
         // two path segments.
         return summary<bool>(c.RevokeSession(soon(), "a/b"),
                              [](bool b) { return std::string(b ? "current" : "other"); });
       },
       "POST", "/sessions/a%2Fb/revoke", "{}", R"({"current":true})", "current"},
      {"RevokeAllSessions", [](const Client& c) { return done(c.RevokeAllSessions(soon())); },
       "POST", "/sessions/revoke-all", "{}", "", "ok"},
      {"Me",
       [](const Client& c) {
         // Covers a reply with nested parts: an object (stats), an array (recentSolves) and the
         // terms, which arrive under "tos". "CREDITS" in capitals must still fill Credits.
         return summary<Me>(c.Me(soon()), [](const Me& m) {
           return m.Username + "|" + std::to_string(m.Credits) + "|" +
                  std::to_string(m.Stats.totalSolves) + "|" + m.RecentSolves.at(0).PromptExcerpt +
                  "|" + m.Terms.Current + "|" + std::to_string(m.Terms.NeedsAcceptance);
         });
       },
       "GET", "/me", std::nullopt,
       R"({"username":"a@b.c","CREDITS":12.5,"stats":{"totalSolves":3},"recentSolves":[{"prompt_excerpt":"2+2"}],"tos":{"current":"2026-03-01","needsAcceptance":true}})",
       "a@b.c|12.500000|3|2+2|2026-03-01|1"},
      {"AcceptTerms",
       [](const Client& c) {
         // The status is read from inside the "tos" object of the reply, not from its top level.
         return summary<TermsStatus>(c.AcceptTerms(soon(), "2026-03-01"), [](const auto& t) {
           return t.Accepted + "|" + std::to_string(t.NeedsAcceptance);
         });
       },
       "POST", "/tos/accept", R"({"version":"2026-03-01"})",
       R"({"tos":{"current":"2026-03-01","accepted":"2026-03-01","needsAcceptance":false}})",
       "2026-03-01|0"},
      {"AppVersion",
       [](const Client& c) {
         return summary<AppRelease>(c.AppVersion(soon()), [](const auto& r) {
           return r.Version + "|" + r.Notes + "|" + r.Downloads.at("windows");
         });
       },
       "GET", "/app-version", std::nullopt,
       R"({"version":"2.2","notes":"faster","downloads":{"windows":"https://x/t.exe","linux":"l"}})",
       "2.2|faster|https://x/t.exe"},
      {"Usage",
       [](const Client& c) {
         // The 30 passed here must come out as days=30 in the query.
         return summary<std::vector<UsageDay>>(c.Usage(soon(), 30), [](const auto& v) {
           return v.at(0).Date + "|" + std::to_string(v.at(0).Tokens) + "|" +
                  std::to_string(v.at(0).Solves) + "|" + std::to_string(v.at(0).Images);
         });
       },
       "GET", "/usage?days=30", std::nullopt,
       R"({"days":[{"date":"2026-03-01","tokens":1.5,"solves":2,"images":1}]})",
       "2026-03-01|1.500000|2|1"},
      {"Solve",
       [](const Client& c) {
         // Only two fields are set, yet questionIndex is sent as 0. The body is compared as text,
         // so the order prompt, level, questionIndex is part of what is checked.
         return summary<SolveResponse>(
             c.Solve(soon(), SolveRequest{.Prompt = "2+2", .Level = "long"}), [](const auto& r) {
               return r.Response + "|" + std::to_string(r.CreditsUsed) + "|" +
                      std::to_string(r.SolveID) + "|" + r.Topic + "|" + std::to_string(r.Truncated);
             });
       },
       "POST", "/solve", R"({"prompt":"2+2","level":"long","questionIndex":0})",
       R"({"response":"4","creditsUsed":1,"creditsRemaining":9,"solveId":77,"topic":"Sums","truncated":true})",
       "4|1.000000|77|Sums|1"},
      {"Packages",
       [](const Client& c) {
         // The price is a decimal number, 4.99, printed as 4.990000. Payments below gives its
         // amount as whole cents, printed as 499.
         return summary<std::vector<Package>>(c.Packages(soon()), [](const auto& v) {
           return v.at(0).ID + "|" + v.at(0).Name + "|" + std::to_string(v.at(0).Price) + "|" +
                  v.at(0).Currency;
         });
       },
       "GET", "/packages", std::nullopt,
       R"({"packages":[{"id":"p1","name":"Small","credits":50,"price":4.99,"currency":"gbp"}]})",
       "p1|Small|4.990000|gbp"},
      {"Difficulties",
       [](const Client& c) {
         return summary<std::vector<Difficulty>>(c.Difficulties(soon()), [](const auto& v) {
           return v.at(0).ID + "|" + v.at(0).Description;
         });
       },
       "GET", "/difficulties", std::nullopt,
       R"({"difficulties":[{"id":"gcse","label":"GCSE","description":"Ages 14-16"}]})",
       "gcse|Ages 14-16"},
      {"CreateCheckout",
       [](const Client& c) {
         return summary<Checkout>(c.CreateCheckout(soon(), "p1"),
                                  [](const auto& k) { return k.URL + "|" + k.SessionID; });
       },
       "POST", "/create-checkout-session", R"({"packageId":"p1"})",
       R"({"url":"https://pay/x","sessionId":"cs_1"})", "https://pay/x|cs_1"},
      {"VerifySession escapes the query",
       [](const Client& c) {
         // Query escaping differs from the path escaping above: the space becomes "+", and "&",
         // "=" and "/" become %26, %3D and %2F. Left bare, the "&" would start a second parameter
         // and cut the identifier to "cs 1".
         return summary<SessionStatus>(c.VerifySession(soon(), "cs 1&x=/"), [](const auto& s) {
           return std::to_string(s.Paid) + "|" + std::to_string(s.Credits);
         });
       },
       "GET", "/verify-session?session_id=cs+1%26x%3D%2F", std::nullopt,
       R"({"paid":true,"credits":60})", "1|60.000000"},
      {"History, defaults",
       [](const Client& c) {
         // With only Search set, the request still carries limit=1 and offset=0, while saved and
         // topic are left out. The reply gives saved as the number 1, not true, and this must be
         // accepted. The \n in the raw string is a JSON escape, so the excerpt wanted holds a real
         // line break.
         return summary<Client::HistoryPage>(
             c.History(soon(), HistoryQuery{.Search = "a b"}), [](const auto& p) {
               return std::to_string(p.total) + "|" + p.items.at(0).PromptExcerpt + "|" +
                      std::to_string(p.items.at(0).Saved);
             });
       },
       "GET", "/solves?limit=1&offset=0&q=a+b", std::nullopt,
       R"({"solves":[{"id":1,"prompt_excerpt":"line\nbreak","saved":1}],"total":41})",
       "41|line\nbreak|1"},
      {"History, every filter",
       [](const Client& c) {
         // With every filter set, the parameters stand in alphabetical order: limit, offset, q,
         // saved, topic. The "²" is escaped byte by byte from its UTF-8 form, giving %C2%B2. An
         // empty list with a total of 0 is a success, not an error.
         return summary<Client::HistoryPage>(
             c.History(soon(), HistoryQuery{.Search = "x²",
                                            .Topic = "Algebra & co",
                                            .SavedOnly = true,
                                            .Limit = 20,
                                            .Offset = 40}),
             [](const auto& p) { return std::to_string(p.items.size()); });
       },
       "GET", "/solves?limit=20&offset=40&q=x%C2%B2&saved=true&topic=Algebra+%26+co", std::nullopt,
       R"({"solves":[],"total":0})", "0"},
      {"GetSolve",
       [](const Client& c) {
         return summary<SolveDetail>(c.GetSolve(soon(), 42), [](const auto& d) {
           return std::to_string(d.ID) + "|" + d.Response + "|" + d.Followups.at(0).Response;
         });
       },
       "GET", "/solves/42", std::nullopt,
       R"({"id":42,"response":"R","followups":[{"response":"F"}]})", "42|R|F"},
      {"SaveSolve", [](const Client& c) { return done(c.SaveSolve(soon(), 42, false)); }, "POST",
       "/solves/42/save", R"({"saved":false})", "", "ok"},
      {"AskFollowup, step and question",
       [](const Client& c) {
         // The arguments are step then question, but the body has the keys in alphabetical order,
         // question first.
         return summary<SolveResponse>(c.AskFollowup(soon(), 42, 2, "why?"),
                                       [](const auto& r) { return r.Response; });
       },
       "POST", "/solves/42/followup", R"({"question":"why?","step":2})",
       R"({"response":"because"})", "because"},
      {"AskFollowup, neither",
       [](const Client& c) {
         // A step of 0 and an empty question both mean "not given": neither key is sent, which
         // leaves "{}" rather than a zero and an empty string.
         return summary<SolveResponse>(c.AskFollowup(soon(), 42, 0, ""),
                                       [](const auto& r) { return r.Response; });
       },
       "POST", "/solves/42/followup", "{}", R"({"response":"more"})", "more"},
      {"Practice",
       [](const Client& c) {
         return summary<PracticeResponse>(c.Practice(soon(), 42), [](const auto& p) {
           return p.Question + "|" + std::to_string(p.SolveID) + "|" +
                  std::to_string(p.CreditsUsed);
         });
       },
       "POST", "/solves/42/practice", "{}",
       R"({"question":"Try 3+3","solveId":43,"creditsUsed":0.5})", "Try 3+3|43|0.500000"},
      {"RevealPractice", [](const Client& c) { return c.RevealPractice(soon(), 43); }, "POST",
       "/practice/43/reveal", "{}", R"({"response":"6"})", "6"},
      {"ExtractWorksheet",
       [](const Client& c) {
         // The second question is read, so the row fails if only the first element was parsed or
         // the order changed.
         return summary<Worksheet>(c.ExtractWorksheet(soon(), "data:image/png;base64,AA=="),
                                   [](const auto& w) {
                                     return std::to_string(w.WorksheetID) + "|" +
                                            w.Questions.at(1) + "|" + std::to_string(w.CreditsUsed);
                                   });
       },
       "POST", "/worksheet/extract", R"({"image":"data:image/png;base64,AA=="})",
       R"({"response":"ok","creditsUsed":2,"worksheetId":5,"questions":["a","b"]})",
       "5|b|2.000000"},
      {"Insights",
       [](const Client& c) {
         return summary<Insights>(c.Insights(soon()), [](const auto& i) {
           return i.Topics.at(0).Topic + "|" + std::to_string(i.Topics.at(0).Solves) + "|" +
                  std::to_string(i.Streak) + "|" + std::to_string(i.ActiveToday) + "|" +
                  std::to_string(i.ThisWeek) + "|" + std::to_string(i.WeeklyGoal);
         });
       },
       "GET", "/insights", std::nullopt,
       R"({"topics":[{"topic":"Fractions","subject":"maths","solves":4}],"streak":3,"activeToday":true,"thisWeek":6,"weeklyGoal":10})",
       "Fractions|4|3|1|6|10"},
      {"SetGoal", [](const Client& c) { return done(c.SetGoal(soon(), 15)); }, "POST",
       "/account/goal", R"({"goal":15})", "", "ok"},
      {"Prices",
       [](const Client& c) {
         // Levels is a map from level name to price, so a level is looked up by its key, here
         // "long" with 2.
         return summary<Prices>(c.Prices(soon()), [](const auto& p) {
           return std::to_string(p.Levels.at("long")) + "|" + std::to_string(p.Followup) + "|" +
                  std::to_string(p.StarterTokens);
         });
       },
       "GET", "/prices", std::nullopt,
       R"({"levels":{"long":2,"short":1.5},"followup":0.5,"practice":1,"worksheet":3,"starterTokens":10})",
       "2.000000|0.500000|10.000000"},
      {"Subjects",
       [](const Client& c) {
         return summary<std::vector<Subject>>(
             c.Subjects(soon()), [](const auto& v) { return v.at(0).ID + "|" + v.at(0).Label; });
       },
       "GET", "/subjects", std::nullopt, R"({"subjects":[{"id":"maths","label":"Maths"}]})",
       "maths|Maths"},
      {"Payments",
       [](const Client& c) {
         // This reply uses snake_case keys such as credits_granted, unlike the camelCase of most
         // replies above.
         return summary<std::vector<Payment>>(c.Payments(soon()), [](const auto& v) {
           return std::to_string(v.at(0).CreditsGranted) + "|" +
                  std::to_string(v.at(0).AmountCents) + "|" + v.at(0).Currency + "|" +
                  v.at(0).CreatedAt;
         });
       },
       "GET", "/payments", std::nullopt,
       R"({"payments":[{"credits_granted":50,"amount_cents":499,"currency":"gbp","created_at":"2026-03-01 10:00:00"}]})",
       "50.000000|499|gbp|2026-03-01 10:00:00"},
      {"DeleteAccount", [](const Client& c) { return done(c.DeleteAccount(soon(), "pw")); }, "POST",
       "/account/delete", R"({"password":"pw"})", "", "ok"},
  };
}

// Checks the headers common to all operations. A body calls for a JSON content type, and its
// absence for no sign of a body at all; the cookie depends only on whether the client holds a
// token.
void expectHeaders(const Seen& s, const std::optional<std::string>& body, bool signedIn,
                   const std::string& name) {
  EXPECT_EQ(s.header("Accept"), "application/json") << name;
  EXPECT_EQ(s.header("User-Agent"), "tavrin-cli") << name;
  if (body) {
    EXPECT_EQ(s.header("Content-Type"), "application/json") << name;
  } else {
    EXPECT_FALSE(s.has("Content-Type")) << name;
    // Seen::header returns "" for a missing header, so this demands that none was sent; even
    // "Content-Length: 0" would fail.
    EXPECT_EQ(s.header("Content-Length"), "") << name;
  }
  if (signedIn) {
    // The whole header is compared, so no second cookie may travel beside the token.
    EXPECT_EQ(s.header("Cookie"), std::string("token=") + kToken) << name;
  } else {
    EXPECT_FALSE(s.has("Cookie")) << name;
  }
}

// Runs the whole table twice, with and without a token, since the token may change nothing but the
// Cookie header.
TEST(Operations, SendWhatTheProtocolSaysAndReadTheReply) {
  HttpServer srv;
  for (bool signedIn : {true, false}) {
    // The added slash must be dropped by New; otherwise the targets would begin with two slashes
    // and match no row. An empty token means signed out.
    Client c = New(srv.url() + "/", signedIn ? kToken : "");
    for (const auto& tc : operationCases()) {
      // Forgetting the earlier rows' requests lets the size check below prove that each operation
      // sends exactly one.
      srv.clear();
      srv.reply(200, tc.reply);
      auto got = tc.call(c);
      ASSERT_TRUE(got) << tc.name << ": " << got.error().message();
      EXPECT_EQ(*got, tc.want) << tc.name;
      auto seen = srv.seen();
      // An assertion that stops the test, because seen[0] is read next.
      ASSERT_EQ(seen.size(), 1u) << tc.name;
      EXPECT_EQ(seen[0].method, tc.method) << tc.name;
      EXPECT_EQ(seen[0].target, tc.target) << tc.name;
      // Rows without a body are covered by the missing headers that expectHeaders checks.
      if (tc.body) {
        EXPECT_EQ(seen[0].body, *tc.body) << tc.name;
      }
      expectHeaders(seen[0], tc.body, signedIn, tc.name);
    }
  }
}

// All trailing slashes go, not just one, and an empty address selects the default.
TEST(Client, NewNormalisesTheBaseAddress) {
  EXPECT_EQ(New("https://x.example//", "").base(), "https://x.example");
  EXPECT_EQ(New("", "").base(), std::string(DefaultBaseAddress()));
}

// set_header in cpp-httplib adds a header rather than replacing one, so the reply really carries
// three cookies. Login skips "other" and keeps "first"; ChangePassword, below, picks the last
// instead.
TEST(Client, LoginTakesTheFirstTokenCookie) {
  HttpServer srv;
  Client c = New(srv.url(), "");
  srv.handle([](const httplib::Request&, httplib::Response& r) {
    r.set_header("Set-Cookie", "other=1; Path=/");
    r.set_header("Set-Cookie", "token=first; Path=/; HttpOnly");
    r.set_header("Set-Cookie", "token=second; Path=/");
    r.set_content(R"({"username":"a@b.c"})", "application/json");
  });
  auto name = c.Login(soon(), "a@b.c", "pw \"x\"");
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(*name, "a@b.c");
  EXPECT_EQ(c.token(), "first");
  EXPECT_EQ(srv.last().target, "/login");
  // rememberMe is sent as true although the caller never passes it, and the quotes in the password
  // are escaped. The keys are in alphabetical order.
  EXPECT_EQ(srv.last().body, R"({"password":"pw \"x\"","rememberMe":true,"username":"a@b.c"})");

  // The next request carries it.
  srv.reply(200, "{}");
  ASSERT_TRUE(c.Me(soon()));
  EXPECT_EQ(srv.last().header("Cookie"), "token=first");
}

// The cookie "tokens" begins with "token" but is another name, so names must match in full.
// Without a session the login fails even though the status is 200 and the username is readable,
// and the stored token is left alone.
TEST(Client, LoginWithoutATokenCookieKeepsTheOldToken) {
  HttpServer srv;
  Client c = New(srv.url(), "old");
  srv.handle([](const httplib::Request&, httplib::Response& r) {
    r.set_header("Set-Cookie", "tokens=x");
    r.set_content(R"({"username":"a@b.c"})", "application/json");
  });
  auto name = c.Login(soon(), "a@b.c", "pw");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().message(), "Tavrin did not return a session");
  EXPECT_EQ(c.token(), "old");
}

// Of the three cookies, "a" is overtaken by "b", whose surrounding quotes are removed, and the
// empty one is skipped. Taking the plain last cookie would wipe the session.
TEST(Client, ChangePasswordTakesTheLastNonEmptyTokenCookie) {
  HttpServer srv;
  Client c = New(srv.url(), "old");
  srv.handle([](const httplib::Request&, httplib::Response& r) {
    r.set_header("Set-Cookie", "token=a");
    r.set_header("Set-Cookie", "token=\"b\"; Secure");
    r.set_header("Set-Cookie", "token=; Max-Age=0");
  });
  ASSERT_TRUE(c.ChangePassword(soon(), "old-pw", "new-pw"));
  EXPECT_EQ(srv.last().body, R"({"currentPassword":"old-pw","newPassword":"new-pw"})");
  EXPECT_EQ(c.token(), "b");

  // A reply without a cookie or a body is still a success here, unlike in Login, and the token
  // stays as it was.
  srv.reply(200, "");
  ASSERT_TRUE(c.ChangePassword(soon(), "x", "y"));
  EXPECT_EQ(c.token(), "b");
}

}  // namespace
}  // namespace tavrin::api

namespace tavrin::api {
namespace {

// Linux lists every file mapped into the process in this file, shared libraries included, so a
// library loaded at run time appears once it is in. If the file can't be opened the loop never
// runs and the answer is false.
bool curlLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libcurl") != std::string::npos) return true;
  }
  return false;
}

// Programs that make no request must not pay for loading the HTTP library.
TEST(ClientDeathTest, LoadsTheHttpLibraryOnlyForTheFirstRequest) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The threadsafe style starts the test program afresh for the child, so a library loaded by
  // earlier tests does not show. The child exits with 0 only if the library was absent after the
  // call with a passed deadline and present after the real one. Both results are ignored: whether
  // port 1 answers does not matter.
  EXPECT_EXIT(
      {
        Client c = New("http://127.0.0.1:1", "t");
        (void)c.Me(Deadline::in(std::chrono::seconds(-1)));  // fails before sending
        bool before = curlLoaded();
        (void)c.Me(Deadline::in(std::chrono::seconds(5)));
        std::exit(!before && curlLoaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavrin::api
