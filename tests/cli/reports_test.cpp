/*
 * Runs the commands that report on an account or manage its login sessions against canned replies
 * from a loopback service. A typical test sets a reply, runs the command, compares the printed
 * text and then inspects the request the service recorded. The fixture signs in first, so a
 * command has a token to send; ending the current session or removing the settings file changes
 * that for later commands in the same test. The last tests cover failing, silent, oversized and
 * endless replies, which must end in an error and exit code 1.
 */
#include "harness.h"

namespace tavrin::testing {
namespace {

const std::string kToken = "tok-SECRET-1234";

class Reports : public CliTest {
 protected:
  // The base SetUp creates root_, which the settings path is built from, so it has to run before
  // signIn.
  void SetUp() override {
    CliTest::SetUp();
    signIn(kToken);
  }
  // The one request a command made.
  Seen only() {
    // The count check doesn't stop the test, so an empty list needs its own answer instead of an
    // index past the end. Use it only after a single request; tests that make more look at
    // seen().back().
    auto seen = service_.seen();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? Seen{} : seen[0];
  }
};

// Text from the service is cleaned for the terminal: the newline in an excerpt becomes a space,
// and the ESC byte is dropped while its printable rest, [2J, stays. A long topic is printed whole
// and pushes the excerpt to the right.
TEST_F(Reports, History) {
  service_.reply("GET", "/solves", 200, R"({"solves":[
    {"id":1,"created_at":"2026-03-01 10:00:00","topic":"Fractions","prompt_excerpt":"What is\nhalf of 3?"},
    {"id":2,"created_at":"2026-03-02T09:00:00Z","topic":"Équations du second degré ok","prompt_excerpt":"x\u001b[2J^2"}
  ],"total":70})");
  auto o = tavrin({"history", "fractions", "of", "a", "cake"});
  EXPECT_EQ(o.out,
            "2026-03-01 10:00:00  Fractions             What is half of 3?\n"
            "2026-03-02T09:00:00Z  Équations du second degré ok  x[2J^2\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  auto s = only();
  EXPECT_EQ(s.method, "GET");
  // The search words are joined with spaces, which the query encodes as plus signs. One request
  // for 50 entries is made even though the total is 70.
  EXPECT_EQ(s.target, "/solves?limit=50&offset=0&q=fractions+of+a+cake");
  EXPECT_EQ(s.cookie, "token=" + kToken);
  EXPECT_EQ(s.accept, "application/json");
  EXPECT_EQ(s.userAgent, "tavrin-cli");
  EXPECT_EQ(s.body, "");
}

TEST_F(Reports, HistoryEmpty) {
  service_.reply("GET", "/solves", 200, R"({"solves":[],"total":0})");
  auto o = tavrin({"history"});
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.code, 0);
  // Without search words the q parameter is left out, not sent empty.
  EXPECT_EQ(only().target, "/solves?limit=50&offset=0");
}

TEST_F(Reports, Progress) {
  service_.reply("GET", "/insights", 200, R"({"streak":1,"thisWeek":3,"weeklyGoal":10,
    "topics":[{"topic":"Algebra","solves":12},{"topic":"Big\u0007 topic","solves":12345}]})");
  auto o = tavrin({"progress", "ignored"});
  // Counts are right-aligned to four places, so 12 gets two spaces in front, while 12345 overflows
  // the column and is not cut.
  EXPECT_EQ(o.out, "Streak: 1 days\nThis week: 3 of 10\n  12  Algebra\n12345  Big topic\n");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(only().target, "/insights");
}

TEST_F(Reports, Tokens) {
  service_.reply("GET", "/me", 200, R"({"username":"a@b.c","credits":12.3456})");
  for (const char* cmd : {"tokens", "credits"}) {
    auto o = tavrin({cmd});
    // 12.3456 is rounded to three decimals.
    EXPECT_EQ(o.out, "12.346\n") << cmd;
    EXPECT_EQ(o.code, 0);
  }
}

TEST_F(Reports, Usage) {
  service_.reply("GET", "/usage", 200, R"({"days":[
    {"date":"2026-03-01","tokens":2.5,"solves":3,"images":0},
    {"date":"2026-03-02","tokens":123456789,"solves":1000,"images":12}]})");
  // Leading digits are enough: 7days counts as 7, and below a leading space and plus sign are
  // accepted too.
  auto o = tavrin({"usage", "7days"});
  EXPECT_EQ(o.out,
            "2026-03-01       2.5 tokens    3 questions    0 images\n"
            "2026-03-02  123456789 tokens  1000 questions   12 images\n");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(only().target, "/usage?days=7");

  for (auto [arg, want] : {std::pair{"90", "/usage?days=90"}, {" +1", "/usage?days=1"}}) {
    EXPECT_EQ(tavrin({"usage", arg}).code, 0);
    EXPECT_EQ(service_.seen().back().target, want);
  }
  EXPECT_EQ(tavrin({"usage"}).code, 0);
  EXPECT_EQ(service_.seen().back().target, "/usage?days=30");
}

// 0 and 91 lie just outside the range. The huge values catch wraparound: 4294967297 is 2^32 + 1
// and 18446744073709551617 is 2^64 + 1, so both would pass as 1 if cut to 32 or 64 bits.
TEST_F(Reports, UsageRefusesBadDayCounts) {
  for (const char* arg :
       {"0", "91", "abc", "", "-3", "4294967297", "4294967296", "18446744073709551617"}) {
    auto o = tavrin({"usage", arg, "5"});
    EXPECT_EQ(o.err, "tavrin: days must be a number from 1 to 90\n") << arg;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.code, 1);
  }
  EXPECT_TRUE(service_.seen().empty());
}

// An RFC 3339 stamp the given time ago.
std::string stampAgo(std::chrono::seconds ago) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

TEST_F(Reports, Sessions) {
  // Ages are rounded down: 330 s is five and a half minutes and prints as 5m, with nearly 30 s to
  // spare for a slow run; 50 h prints as 2d. A stamp that can't be parsed gives "unknown" instead
  // of failing the list.
  service_.reply("GET", "/sessions", 200,
                 R"({"sessions":[{"id":"s1","label":"Firefox on Linux","lastUsedAt":")" +
                     stampAgo(330s) + R"(","current":true},
    {"id":"s2\u001b","label":"A very long device label here","lastUsedAt":"garbage"},
    {"id":"s3","label":"Phone","lastUsedAt":")" +
                     stampAgo(50h) + R"("}]})");
  auto o = tavrin({"sessions"});
  EXPECT_EQ(o.out,
            "s1  Firefox on Linux        used 5m ago  (this session)\n"
            "s2  A very long device label here  used unknown\n"
            "s3  Phone                   used 2d ago\n");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(only().target, "/sessions");
}

TEST_F(Reports, SessionsEmpty) {
  service_.reply("GET", "/sessions", 200, R"({"sessions":[]})");
  auto o = tavrin({"sessions"});
  EXPECT_EQ(o.out, "No listed sessions. This login is from before sessions were tracked.\n");
  EXPECT_EQ(o.code, 0);
}

TEST_F(Reports, RevokeAnotherSession) {
  service_.srv().Post(R"(/sessions/(.+)/revoke)",
                      [](const httplib::Request&, httplib::Response& res) {
                        res.set_content(R"({"current":false})", "application/json");
                      });
  auto o = tavrin({"sessions", "revoke", "a/b c"});
  EXPECT_EQ(o.out, "Ended session a/b c\n");
  EXPECT_EQ(o.code, 0);
  auto s = only();
  EXPECT_EQ(s.method, "POST");
  // The slash in the id must be escaped, or it would split the path into another segment. A space
  // becomes %20 here, not the plus sign used in a query.
  EXPECT_EQ(s.target, "/sessions/a%2Fb%20c/revoke");
  EXPECT_EQ(s.body, "{}");
  EXPECT_NE(readFile(configFile()).find(kToken), std::string::npos);  // still signed in
}

TEST_F(Reports, RevokeThisSession) {
  service_.srv().Post(R"(/sessions/(.+)/revoke)",
                      [](const httplib::Request&, httplib::Response& res) {
                        res.set_content(R"({"current":true})", "application/json");
                      });
  auto o = tavrin({"sessions", "revoke", "s1"});
  EXPECT_EQ(o.out, "Ended session s1\n");
  EXPECT_EQ(o.code, 0);
  // The reply's current flag decides this: true removes the stored token, so the next command is
  // refused locally and the request count stays at one.
  EXPECT_EQ(readFile(configFile()).find("token"), std::string::npos);
  o = tavrin({"tokens"});
  EXPECT_EQ(o.err, "tavrin: not logged in. Run 'tavrin login' first\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(service_.seen().size(), 1u);
}

TEST_F(Reports, RevokeAll) {
  service_.reply("POST", "/sessions/revoke-all", 204, "");
  auto o = tavrin({"sessions", "revoke-all"});
  EXPECT_EQ(o.out, "Ended all sessions, including this one\n");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(only().body, "{}");
  // Only the token is removed. The email survives, and saving writes out the default level and
  // difficulty, which the file did not hold before.
  EXPECT_EQ(readFile(configFile()),
            "{\n  \"email\": \"a@b.c\",\n  \"level\": \"long\",\n  \"difficulty\": \"auto\"\n}");
}

TEST_F(Reports, SessionsUsage) {
  for (std::vector<std::string> args : {std::vector<std::string>{"sessions", "revoke"},
                                        {"sessions", "revoke", "a", "b"},
                                        {"sessions", "revoke-all", "x"},
                                        {"sessions", "list"},
                                        {"sessions", "Revoke", "a"}}) {
    auto o = tavrin(args);
    EXPECT_EQ(o.err, "tavrin: usage: tavrin sessions [revoke <id>|revoke-all]\n");
    EXPECT_EQ(o.code, 1);
  }
  EXPECT_TRUE(service_.seen().empty());
}

// Every report command and every way a call can fail.
TEST_F(Reports, FailureTable) {
  // The token must survive each failure, 401 included, or the next command would say "not logged
  // in" instead of the expected message. revoke-all comes last because its success removes the
  // token.
  const std::vector<std::vector<std::string>> commands = {{"history"},
                                                          {"progress"},
                                                          {"tokens"},
                                                          {"usage"},
                                                          {"sessions"},
                                                          {"sessions", "revoke", "x"},
                                                          {"sessions", "revoke-all"}};
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {"expired", 401, R"({"error":"session expired"})",
       "your session has expired. Run 'tavrin login'"},
      {"terms", 428,
       R"({"error":"accept the terms","tos":{"current":"v3","needsAcceptance":true}})",
       "the Terms of Service have changed. Run 'tavrin tos' to read and accept them"},
      {"428 without terms", 428, R"({"error":"accept the terms"})", "accept the terms"},
      {"no tokens", 402, R"({"error":"Not enough tokens"})", "not enough tokens for that level"},
      {"refusal", 404, R"({"error":"No such \u001b[1msession"})", "No such [1msession"},
      {"bare 500", 500, "", "Tavrin returned HTTP 500"},
      {"garbage", 200, "<html>", "unexpected reply from Tavrin: "},
  };
  for (const auto& c : cases) {
    // A new service per case lets the catch-all routes answer with that case alone. It is
    // destroyed at the end of the iteration, while the c its handler refers to still exists.
    Service svc;
    auto h = [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    };
    svc.srv().Get(".*", h);
    svc.srv().Post(".*", h);
    Env e = env();
    e["TAVRIN_API"] = svc.address();
    for (const auto& cmd : commands) {
      auto o = tavrin(cmd, e);
      SCOPED_TRACE(std::string(c.name) + ": " + cmd[0] + " " + (cmd.size() > 1 ? cmd[1] : ""));
      if (c.status == 200 && (cmd.back() == "revoke-all")) {
        EXPECT_EQ(o.code, 0);  // a reply that is not read cannot be wrong
        // The success above removed the token; put it back for whatever runs next.
        signIn(kToken);
        continue;
      }
      // Only the start is compared, since the garbage case leaves the detail after its colon open.
      // The checks below require a single line that doesn't reveal the token.
      EXPECT_EQ(o.err.rfind("tavrin: " + c.want, 0), 0u) << o.err;
      EXPECT_EQ(o.err.back(), '\n');
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
      EXPECT_EQ(o.err.find(kToken), std::string::npos);
      EXPECT_EQ(o.code, 1);
      EXPECT_EQ(o.out, "");
    }
  }
}

// The login check comes before argument checks: a bad day count or an unknown sessions word gets
// the login message here, not its own.
TEST_F(Reports, NotSignedIn) {
  fs::remove(configFile());
  for (std::vector<std::string> cmd : {std::vector<std::string>{"history"},
                                       {"progress"},
                                       {"tokens"},
                                       {"credits"},
                                       {"usage"},
                                       {"usage", "abc"},
                                       {"sessions"},
                                       {"sessions", "revoke", "x"},
                                       {"sessions", "bogus"}}) {
    auto o = tavrin(cmd);
    EXPECT_EQ(o.err, "tavrin: not logged in. Run 'tavrin login' first\n") << cmd[0];
    EXPECT_EQ(o.code, 1);
  }
  EXPECT_TRUE(service_.seen().empty());
}

TEST_F(Reports, Unreachable) {
  Env e = env();
  // Nothing is expected to listen on port 1, so connecting should fail at once.
  e["TAVRIN_API"] = "http://127.0.0.1:1";
  auto o = tavrin({"tokens"}, e);
  EXPECT_EQ(o.err.rfind("tavrin: can't reach Tavrin: ", 0), 0u) << o.err;
  EXPECT_EQ(o.err.find(kToken), std::string::npos);
  EXPECT_EQ(o.code, 1);
}

// A service that never answers: the command gives up at its 20-second
// deadline instead of hanging.
TEST_F(Reports, HangingServiceHitsTheDeadline) {
  auto gate = std::make_shared<Gate>();
  service_.srv().Get("/me", [gate](const httplib::Request&, httplib::Response& res) {
    // Longer than the command's deadline, yet bounded, so the handler ends even if it is never
    // released.
    gate->wait(40s);
    res.set_content("{}", "application/json");
  });
  auto start = std::chrono::steady_clock::now();
  auto o = tavrin({"tokens"});
  auto took = std::chrono::steady_clock::now() - start;
  // Release before the test ends, or stopping the service could wait for the rest of the 40 s.
  gate->release();
  EXPECT_EQ(o.err, "tavrin: can't reach Tavrin: context deadline exceeded\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_GE(took, 19s);
  // Staying under the gate's 40 s shows that the command gave up by itself and wasn't freed by a
  // late reply.
  EXPECT_LT(took, 35s);
}

// A reply far larger than any record: cut off, reported, no crash.
TEST_F(Reports, HugeReply) {
  service_.srv().Get("/me", [](const httplib::Request&, httplib::Response& res) {
    // The body is valid JSON of a little over 9 MiB (9 << 20 filler bytes), so the error comes
    // from its size, not its syntax.
    res.set_content("{\"credits\":1,\"username\":\"" + std::string(9 << 20, 'a') + "\"}",
                    "application/json");
  });
  auto o = tavrin({"tokens"});
  EXPECT_EQ(o.err.rfind("tavrin: unexpected reply from Tavrin: ", 0), 0u) << o.err.substr(0, 200);
  EXPECT_EQ(o.code, 1);
}

// A reply that never ends: reading stops at the reply limit and the command
// reports it instead of running on.
TEST_F(Reports, EndlessReply) {
  service_.srv().Get("/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      static const std::string chunk = "{\"credits\":1,\"username\":\"" + std::string(65536, 'a');
      // The provider never marks the reply as done. It ends when write returns false after the
      // client has gone, which also lets the service stop.
      return sink.write(chunk.data(), chunk.size());
    });
  });
  auto o = tavrin({"tokens"});
  EXPECT_EQ(o.err.rfind("tavrin: unexpected reply from Tavrin: ", 0), 0u) << o.err.substr(0, 200);
  EXPECT_EQ(o.code, 1);
}

}  // namespace
}  // namespace tavrin::testing
