/*
 * Checks sign-in, sign-out and the terms of service by running the tavrin program against a local
 * HTTP service and comparing its output, exit code, requests and settings file. The first three
 * tests call the label, character and day-count helpers directly. The others register canned
 * replies on a service, run the program with piped input or on a pseudo-terminal, then look at
 * what the service received. Replies must be registered before the run that needs them, and on a
 * terminal each answer is sent only once its prompt has appeared. Within a test the settings file
 * carries the session from one run to the next.
 */
#include "cli/cli.h"
#include "core/constants.h"
#include "harness.h"

namespace tavrin::testing {
namespace {

const std::string kToken = "tok-SECRET-1234";

// Built from WebsiteAddress() so that the expected link follows the address the program is built
// with.
std::string tosLink() {
  return std::string(WebsiteAddress()) + "/legal#tos";
}

// Only a real calendar date in exact YYYY-MM-DD form is rewritten. 2024-02-29 becomes "29 February
// 2024", but 2025 is no leap year, so 2025-02-29 comes back unchanged, as do a missing zero and a
// leading space.
TEST(TermsVersionLabel, DatesAndLabels) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"2026-03-01", "1 March 2026"},
      {"2024-12-31", "31 December 2024"},
      {"2024-02-29", "29 February 2024"},
      {"2026-3-1", "2026-3-1"},
      {"v2", "v2"},
      {"2026-13-01", "2026-13-01"},  // date-shaped, but no month 13
      {"2026-03-00", "2026-03-00"},
      {"2026-00-10", "2026-00-10"},
      {"2025-02-29", "2025-02-29"},
      {" 2026-03-01", " 2026-03-01"},
      {"2026-03-01\x1b[2J", "2026-03-01[2J"},  // cleaned like any label
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::TermsVersionLabel(c.in), c.want) << c.in;
}

// Takes whole code points, not bytes. 0xA0 is the first one past the refused range 0x7F to 0x9F,
// so it pins the upper edge.
TEST(Printable, KeepsLineFeedsOnly) {
  EXPECT_TRUE(cli::printable('\n'));
  EXPECT_TRUE(cli::printable(' '));
  EXPECT_TRUE(cli::printable(U'é'));
  EXPECT_TRUE(cli::printable(0xA0));
  // Tab and carriage return are refused too: the line feed is the one control character let
  // through.
  for (char32_t c : {0x00, 0x09, 0x0D, 0x1B, 0x1F, 0x7F, 0x80, 0x9B, 0x9F}) {
    EXPECT_FALSE(cli::printable(c)) << int(c);
  }
}

// A leading space, a plus sign and the suffix "days" are accepted, and the value must lie from 1
// to 90. The long inputs guard against wrapping: 18446744073709551617 is 2^64 + 1, which would
// turn into 1 in 64 bits and look valid.
TEST(ParseDays, RangeAndForms) {
  struct Case {
    const char* in;
    int want;  // 0: refused
  } cases[] = {
      {"7", 7},
      {"7days", 7},
      {" 12", 12},
      {"+5", 5},
      {"90", 90},
      {"1", 1},
      {"0", 0},
      {"91", 0},
      {"abc", 0},
      {"", 0},
      {"-5", 0},
      {"-0", 0},
      {"4294967297", 0},  // would wrap to 1 in 32 bits
      {"18446744073709551617", 0},
      {"99999999999999999999999999", 0},
      {"+", 0},
      {" ", 0},
  };
  for (const auto& c : cases) {
    auto got = cli::ParseDays(c.in);
    // Zero can mark a refusal because it is itself out of range. The ASSERTs stop the test before
    // error() or *got is used on a result that doesn't hold it.
    if (c.want == 0) {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().message(), "days must be a number from 1 to 90");
    } else {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

class SignIn : public CliTest {
 protected:
  // Adds one Set-Cookie header per entry, in order, which a single canned body could not express.
  // The handler runs after this method has returned, so it captures copies of the arguments.
  void loginReplies(int status, std::string body, std::vector<std::string> cookies) {
    service_.srv().Post("/login", [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      for (const auto& c : cookies) res.headers.emplace("Set-Cookie", c);
      res.set_content(body, "application/json");
    });
  }
};

TEST_F(SignIn, PipedLogin) {
  loginReplies(200, R"({"username":"user@example.com"})",
               {"other=1; Path=/", "token=" + kToken + "; Path=/; HttpOnly", "token=second"});
  // The e-mail is trimmed and put in lower case, while the password loses nothing but its line
  // ending: "pass word \r\n" is sent as "pass word " with the space kept.
  auto o = tavrin({"login"}, "  User@Example.COM  \npass word \r\n");
  // Piped input is not echoed, so both prompts and the result end up on one line.
  EXPECT_EQ(o.out, "Email: Password: Logged in as user@example.com\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/login");
  EXPECT_EQ(seen[0].body,
            R"({"password":"pass word ","rememberMe":true,"username":"user@example.com"})");
  EXPECT_EQ(seen[0].cookie, "");
  // The first cookie named token wins: "other" is passed over, "second" is ignored, and the Path
  // and HttpOnly attributes are cut off. Level and difficulty are written with their defaults.
  EXPECT_EQ(readFile(configFile()), "{\n  \"token\": \"" + kToken +
                                        "\",\n  \"email\": \"user@example.com\",\n"
                                        "  \"level\": \"long\",\n  \"difficulty\": \"auto\"\n}");
  // The stored session is used from then on.
  service_.reply("GET", "/me", 200, R"({"credits":1.5})");
  EXPECT_EQ(tavrin({"tokens"}).out, "1.5\n");
  EXPECT_EQ(service_.seen().back().cookie, "token=" + kToken);
}

TEST_F(SignIn, EmailFoldedBeyondAscii) {
  loginReplies(200, R"({"username":"\u00e9mile@example.com"})", {"token=" + kToken});
  // The ideographic space in front and the no-break space behind the e-mail are trimmed like ASCII
  // blanks, and the capital É is folded to é. The password keeps its leading space.
  auto o = tavrin({"login"}, "\u3000\u00c9MILE@Example.com\u00a0\t\r\n pw\n");
  EXPECT_EQ(o.out, "Email: Password: Logged in as \u00e9mile@example.com\n");
  EXPECT_EQ(o.code, 0);
  ASSERT_EQ(service_.seen().size(), 1u);
  EXPECT_EQ(service_.seen()[0].body,
            "{\"password\":\" pw\",\"rememberMe\":true,\"username\":\"\u00e9mile@example.com\"}");
}

TEST_F(SignIn, LoginFailures) {
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::string body;
    std::vector<std::string> cookies;
    std::string want;
    bool request;
  } cases[] = {
      {"no input", "", 200, "", {}, "tavrin: unexpected end of input\n", false},
      {"email without line feed", "a@b.c", 200, "", {}, "tavrin: unexpected end of input\n", false},
      {"no password", "a@b.c\n", 200, "", {}, "tavrin: unexpected end of input\n", false},
      {"password without line feed",
       "a@b.c\npw",
       200,
       "",
       {},
       "tavrin: unexpected end of input\n",
       false},
      {"wrong password",
       "a@b.c\npw\n",
       401,
       R"({"error":"Wrong email or password"})",
       {},
       "tavrin: Wrong email or password\n",
       true},
      {"unverified",
       "a@b.c\npw\n",
       403,
       R"({"error":"Verify your email first","requiresVerification":true})",
       {},
       "tavrin: Verify your email first\n",
       true},
      {"no session",
       "a@b.c\npw\n",
       200,
       R"({"username":"a@b.c"})",
       {"theme=dark"},
       "tavrin: Tavrin did not return a session\n",
       true},
      {"hostile message",
       "a@b.c\npw\n",
       400,
       "{\"error\":\"bad\\u001b]0;owned\\u0007 \\u009b2J\"}",
       {},
       "tavrin: bad]0;owned 2J\n",
       true},
      {"empty refusal", "a@b.c\npw\n", 500, "", {}, "tavrin: Tavrin returned HTTP 500\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case starts with an empty request list, so the count below belongs to
    // this case alone.
    Service svc;
    svc.srv().Post("/login", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      for (const auto& k : c.cookies) res.headers.emplace("Set-Cookie", k);
      res.set_content(c.body, "application/json");
    });
    Env e = env();
    e["TAVRIN_API"] = svc.address();
    auto o = tavrin({"login"}, e, c.input);
    EXPECT_EQ(o.err, c.want);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(svc.seen().size(), c.request ? 1u : 0u);
    // The cases share one settings path, so a file written by any of them would also fail the ones
    // after it.
    EXPECT_FALSE(fs::exists(configFile()));
  }
}

// The service accepts the login but writing the settings fails. The run must report both facts and
// leave the earlier settings as they were.
TEST_F(SignIn, LoginThatCannotBeSaved) {
  loginReplies(200, R"({"username":"a@b.c"})", {"token=" + kToken});
  writeConfig("{\"level\": \"short\"}");
  const std::string before = readFile(configFile());
  auto o = run({"login"}, "a@b.c\npw\n", env(), tavrinBinary(), 8);
  EXPECT_EQ(o.code, 1);
  // rfind with position 0 returns 0 only when the text starts with this prefix. The rest of the
  // message is left open.
  EXPECT_EQ(o.err.rfind("tavrin: logged in, but couldn't save the session: write ", 0), 0u)
      << o.err;
  EXPECT_EQ(readFile(configFile()), before);
  // One entry in the folder means that the settings file is alone there, with no half-written
  // temporary file beside it.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(configFile().parent_path()), fs::directory_iterator()),
      1);
  EXPECT_EQ(o.err.find(kToken), std::string::npos);
  EXPECT_EQ(o.out, "Email: Password: ");
}

TEST_F(SignIn, LoginOnTerminalHidesThePassword) {
  loginReplies(200, R"({"username":"a@b.c"})", {"token=" + kToken});
  PtyRun p({"login"}, env(), {});
  ASSERT_TRUE(p.waitFor("Email: "));
  p.send("A@B.C\r");
  ASSERT_TRUE(p.waitFor("Password: "));  // echo is off by the time the prompt shows
  // The \x7f is the terminal's erase key and removes the x, so "hunter2x", erase, space arrives as
  // "hunter2 ". The trailing space is part of the password.
  p.send("hunter2x\x7f \r");
  EXPECT_EQ(p.wait(), 0);
  // The e-mail is echoed as typed and folded only afterwards. The line break after the password
  // prompt shows although the password itself does not.
  EXPECT_EQ(p.screen(), "Email: A@B.C\r\nPassword: \r\nLogged in as a@b.c\r\n");
  auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"password":"hunter2 ","rememberMe":true,"username":"a@b.c"})");
}

TEST_F(SignIn, Logout) {
  // Signed in: the service is told, the token goes, the e-mail stays.
  signIn(kToken);
  service_.reply("POST", "/logout", 204, "");
  auto o = tavrin({"logout"});
  EXPECT_EQ(o.out, "Logged out\n");
  EXPECT_EQ(o.code, 0);
  auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/logout");
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_EQ(seen[0].cookie, "token=" + kToken);
  EXPECT_EQ(readFile(configFile()),
            "{\n  \"email\": \"a@b.c\",\n  \"level\": \"long\",\n  \"difficulty\": \"auto\"\n}");

  // Not signed in: no request at all.
  o = tavrin({"logout"});
  EXPECT_EQ(o.out, "Logged out\n");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(service_.seen().size(), 1u);

  // A service that refuses or cannot be reached changes nothing locally.
  signIn(kToken);
  service_.reply("POST", "/logout", 500, R"({"error":"down"})");
  EXPECT_EQ(tavrin({"logout"}).out, "Logged out\n");
  signIn(kToken);
  Env e = env();
  // Stands for a service that cannot be reached: nothing is expected to listen on port 1 of the
  // local machine.
  e["TAVRIN_API"] = "http://127.0.0.1:1";
  o = tavrin({"logout"}, e);
  EXPECT_EQ(o.out, "Logged out\n");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(readFile(configFile()).find("token"), std::string::npos);
}

// --- Terms ---------------------------------------------------------------------

class Terms : public CliTest {
 protected:
  // The argument is pasted in as raw JSON, so it must be a complete value: {"current":"v2"} gives
  // {"credits":1,"tos":{"current":"v2"}}.
  void me(std::string tos) {
    service_.reply("GET", "/me", 200, R"({"credits":1,"tos":)" + tos + "}");
  }
};

// Without a terminal there is nobody to ask, so the account is not even fetched, although the
// reply would say that acceptance is needed.
TEST_F(Terms, PipedPrintsTheLinkAndAsksNothing) {
  signIn();
  me(R"({"current":"2026-03-01","needsAcceptance":true})");
  auto o = tavrin({"tos"});
  EXPECT_EQ(o.out, tosLink() + "\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(service_.seen().empty());
}

TEST_F(Terms, AlreadyAgreed) {
  signIn();
  me(R"({"current":"2026-03-01","accepted":"2026-03-01"})");
  // With pipeStdout the standard output is kept apart from the terminal, so the link can be
  // checked in pipedOut() and the conversation in screen().
  PtyRun p({"tos"}, env(), {.pipeStdout = true});
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.pipedOut(), tosLink() + "\n");
  EXPECT_EQ(p.screen(), "You've already agreed to the current Terms of Service.\r\n");
}

TEST_F(Terms, ChangedTermsAcceptedOnTheTerminal) {
  signIn();
  // The summary is trimmed and loses its control characters except line feeds. The tab vanishes,
  // giving "New:fees", and the escape goes but leaves its harmless tail "[31m". Of "\r\n" only the
  // line feed stays, which the terminal shows as "\r\n" again.
  me("{\"current\":\"2026-03-01\",\"accepted\":\"2025-01-01\",\"needsAcceptance\":true,"
     "\"summary\":\"  New:\\tfees\\u001b[31m red\\r\\nand \\u0085more\\n \"}");
  service_.reply("POST", "/tos/accept", 200,
                 R"({"tos":{"current":"2026-03-01","accepted":"2026-03-01"}})");
  PtyRun p({"tos"}, env(), {.pipeStdout = true});
  ASSERT_TRUE(p.waitFor("[y/N] "));
  // The answer is trimmed and its case ignored, so "Y " counts as yes.
  p.send("Y \r");
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.pipedOut(), tosLink() + "\n");
  EXPECT_EQ(p.screen(),
            "The Tavrin Terms of Service changed on 1 March 2026.\r\n\r\n"
            "New:fees[31m red\r\nand more\r\n\r\n"
            "Read them at " +
                tosLink() +
                "\r\n"
                "Do you agree to them? [y/N] Y \r\nThanks, that's recorded.\r\n");
  auto seen = service_.seen();
  // The account request comes first and the acceptance second. The version sent back is the
  // "current" value from the reply, not the label shown to the user.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].target, "/tos/accept");
  EXPECT_EQ(seen[1].body, R"({"version":"2026-03-01"})");
  EXPECT_EQ(seen[1].contentType, "application/json");
}

TEST_F(Terms, FirstReviewDeclined) {
  signIn();
  me(R"({"current":"v2","needsAcceptance":true})");
  // A word that merely starts with y is not a yes, and an empty answer takes the default, no.
  // Declining is not an error, so the exit code stays 0.
  for (const char* answer : {"yep\r", "\r", "n\r"}) {
    PtyRun p({"tos"}, env(), {.pipeStdout = true});
    ASSERT_TRUE(p.waitFor("[y/N] "));
    p.send(answer);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.screen().rfind("Please review the Tavrin Terms of Service.\r\nRead them at ", 0),
              0u)
        << p.screen();
    EXPECT_EQ(p.screen().find("Thanks"), std::string::npos);
  }
  // The list has grown over all three runs, so one check afterwards covers every answer.
  for (const auto& s : service_.seen()) EXPECT_NE(s.target, "/tos/accept");
}

// The answer read up to the end of input still counts.
TEST_F(Terms, AnswerCutShortByEndOfInput) {
  signIn();
  me(R"({"current":"v2","needsAcceptance":true})");
  service_.reply("POST", "/tos/accept", 200, R"({"tos":{"current":"v2","accepted":"v2"}})");
  PtyRun p({"tos"}, env(), {.pipeStdout = true});
  ASSERT_TRUE(p.waitFor("[y/N] "));
  // The first ctrl+d hands the pending "y" to the reader without a line feed. The second, with
  // nothing pending, makes the read return zero bytes, which means end of input.
  p.send("y\x04\x04");  // ctrl+d twice: the input ends with no line feed
  EXPECT_EQ(p.wait(), 0);
  EXPECT_NE(p.screen().find("Thanks, that's recorded.\r\n"), std::string::npos) << p.screen();
}

TEST_F(Terms, Failures) {
  signIn();
  // Accepting fails because the terms changed again: the service's message.
  me(R"({"current":"2026-03-01","needsAcceptance":true})");
  service_.reply("POST", "/tos/accept", 409,
                 R"({"error":"The terms changed again","tos":{"current":"2026-04-01"}})");
  {
    PtyRun p({"tos"}, env(), {.pipeStdout = true});
    ASSERT_TRUE(p.waitFor("[y/N] "));
    p.send("yes\r");
    EXPECT_EQ(p.wait(), 1);
    // The leading line break shows that the error starts on a line of its own, below the echoed
    // answer.
    EXPECT_NE(p.screen().find("\r\ntavrin: The terms changed again\r\n"), std::string::npos)
        << p.screen();
  }
  // The account cannot be fetched: advice for an expired session.
  Service expired;
  // The service's own word "unauthorized" is not shown for a 401; the advice to log in again takes
  // its place, unlike the 409 above, whose message is passed on.
  expired.reply("GET", "/me", 401, R"({"error":"unauthorized"})");
  Env e = env();
  e["TAVRIN_API"] = expired.address();
  PtyRun p({"tos"}, e, {.pipeStdout = true});
  EXPECT_EQ(p.wait(), 1);
  EXPECT_EQ(p.screen(), "tavrin: your session has expired. Run 'tavrin login'\r\n");
  EXPECT_EQ(p.screen().find(kToken), std::string::npos);
}

// On a terminal without a browser (a server over SSH) the link is printed,
// the failure to open it is reported, and the terms can still be accepted.
TEST_F(Terms, NoBrowserStillAsks) {
  signIn();
  me(R"({"current":"v2","needsAcceptance":true})");
  service_.reply("POST", "/tos/accept", 200, R"({"tos":{"current":"v2","accepted":"v2"}})");
  fs::create_directories(root_ / "empty");
  Env e = env();
  // PATH names an empty folder, so xdg-open cannot be found even on a machine that has it.
  e["PATH"] = (root_ / "empty").string();
  // Standard output stays on the terminal here, unlike in the tests with pipeStdout, and this is
  // the case in which opening a browser is tried.
  PtyRun p({"tos"}, e, {});
  ASSERT_TRUE(p.waitFor("[y/N] ")) << p.screen();
  p.send("y\r");
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(
      p.screen().rfind(tosLink() + "\r\ntavrin: can't open the link in a browser: can't start "
                                   "xdg-open: not found in $PATH\r\nPlease review the Tavrin Terms "
                                   "of Service.\r\n",
                       0),
      0u)
      << p.screen();
  EXPECT_NE(p.screen().find("Thanks, that's recorded.\r\n"), std::string::npos) << p.screen();
  auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/tos/accept");
}

// No signIn() call, so there is no stored session: even on a terminal the program asks nothing and
// sends no request.
TEST_F(Terms, SignedOutOnlyPrintsTheLink) {
  PtyRun p({"tos"}, env(), {.pipeStdout = true});
  EXPECT_EQ(p.wait(), 0);
  EXPECT_EQ(p.pipedOut(), tosLink() + "\n");
  EXPECT_EQ(p.screen(), "");
  EXPECT_TRUE(service_.seen().empty());
}

}  // namespace
}  // namespace tavrin::testing
