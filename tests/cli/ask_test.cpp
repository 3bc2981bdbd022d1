/*
 * Runs the built program as a separate process against a scripted service and checks its ask and
 * check commands from outside: exit status, both output streams and the exact JSON that reached
 * the service. A test first writes the settings and scripts the replies, then runs the program,
 * and only then looks at the requests seen. Most runs use pipes; those that need a prompt or the
 * typed, coloured answer run on a pseudo-terminal, where output and errors share one screen. The
 * expected answer text comes from the answer library's own functions, so these tests cover how the
 * command delivers it, not its layout.
 */
#include <regex>

#include "answer/layout.h"
#include "answer/print.h"
#include "answer/reply.h"
#include "core/utf8.h"
#include "harness.h"

namespace tavrin::testing {
namespace {

// The doubled backslash is a C++ escape: the string holds a single one before frac, which solved()
// has to escape again for JSON.
const std::string kReply =
    "[topic] Linear equations\n[step 1] Subtract $3$ from both sides: $2x = 4$.\n"
    "[step 2] Divide by 2: $x = \\frac{4}{2}$.\n[answer] $x = 2$";

// Wraps kReply in the service's JSON. Backslashes are doubled before newlines become \n; the other
// way round, the backslash of each new \n would be doubled too and the reply would arrive as one
// line. Quotes are not escaped, so kReply must not contain them. std::to_string writes 41.500000,
// so the tests that expect "41.5 left" also check that the program trims its figures.
std::string solved(double used = 1, double left = 41.5) {
  return R"({"response":)" + std::string("\"") +
         std::regex_replace(std::regex_replace(kReply, std::regex("\\\\"), "\\\\"),
                            std::regex("\n"), "\\n") +
         "\",\"creditsUsed\":" + std::to_string(used) +
         ",\"creditsRemaining\":" + std::to_string(left) + ",\"solveId\":7}";
}

// The terminal's text without escape sequences.
std::string visible(const std::string& s) {
  // The first alternative matches control sequences such as colours and cursor moves, up to their
  // final letter. The second matches operating system commands such as window titles, which end
  // with BEL or with ESC and a backslash.
  static const std::regex esc("\x1b\\[[0-9;?]*[A-Za-z]|\x1b\\][^\x07\x1b]*(\x07|\x1b\\\\)");
  return std::regex_replace(s, esc, "");
}

class Ask : public CliTest {};

TEST_F(Ask, PipedAnswerIsPlainAndTheCostGoesToStandardError) {
  signIn();
  service_.reply("POST", "/solve", 200, solved());
  auto o = tavrin({"ask", "what", "is", "2+2", "-level", "short"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, answer::PlainAnswer(kReply));
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(o.err, "1 token used, 41.5 left\n");
  auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 1u);
  // Options end at the first word: the rest is the question, the level the default.
  EXPECT_EQ(
      seen[0].body,
      R"({"prompt":"what is 2+2 -level short","level":"long","difficulty":"auto","questionIndex":0})");
}

// Output that could not be written is a failure, never a silent success:
// the answer was paid for, so the message names what was lost.
TEST_F(Ask, LostOutputIsAFailure) {
  signIn();
  service_.reply("POST", "/solve", 200, solved());
  service_.reply("GET", "/me", 200, R"({"credits": 2})");
  service_.reply("GET", "/solves", 200,
                 R"({"solves":[{"id":1,"topic":"t","prompt_excerpt":"q"}]})");
  // For ask and check the cost line still comes before the error, since the tokens are spent
  // whether or not the answer could be written.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"ask", "5+5"},
       "1 token used, 41.5 left\ntavrin: can't write the answer: no space left on device\n"},
      {{"check", "-working", "x = 2", "2x = 4"},
       "1 token used, 41.5 left\ntavrin: can't write the answer: no space left on device\n"},
      {{"tokens"}, "tavrin: can't write the output: no space left on device\n"},
      {{"history"}, "tavrin: can't write the output: no space left on device\n"},
      {{"version"}, "tavrin: can't write the output: no space left on device\n"},
  };
  for (const auto& c : cases) {
    // The shell takes the program's path as $0 and the case's arguments as "$@", so no argument
    // needs quoting. Every write to /dev/full fails for lack of space, and only standard output
    // goes there, which leaves the messages on standard error to be compared.
    std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" > /dev/full", tavrinBinary()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = run(args, "", env(), "/bin/sh");
    EXPECT_EQ(o.err, c.err) << c.args[0];
    EXPECT_EQ(o.code, 1) << c.args[0];
  }
}

TEST_F(Ask, OptionsAndDefaultsFromTheSettings) {
  writeConfig(R"({"token":"t","level":"short","difficulty":"gcse","subject":"maths"})");
  service_.reply("POST", "/solve", 200, solved(2, 3));
  // Level and subject on the command line win over the settings, while the difficulty still comes
  // from them. Both spellings are used, --name=value and -name value, and the bare -- lets the
  // question begin with a dash.
  auto o = tavrin({"ask", "--level=answer", "-subject", "physics", "--", "-x", "y"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "2 tokens used, 3 left\n");
  ASSERT_EQ(service_.seen().size(), 1u);
  EXPECT_EQ(
      service_.seen()[0].body,
      R"({"prompt":"-x y","level":"answer","difficulty":"gcse","subject":"physics","questionIndex":0})");

  // The defaults listed are those of the settings file, not the built-in ones: gcse, short and
  // maths.
  auto help = tavrin({"ask", "-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err,
            "Usage of ask:\n"
            "  -difficulty string\n"
            "    \tauto, primary, ks3, gcse, alevel or university (default \"gcse\")\n"
            "  -image string\n"
            "    \tpath to an image\n"
            "  -level string\n"
            "    \tlong, short or answer (default \"short\")\n"
            "  -snip\n"
            "    \tselect part of your screen and attach it\n"
            "  -subject string\n"
            "    \tmaths, physics, chemistry and so on (default \"maths\")\n");
  // Still the one request from before: asking for help sends nothing.
  EXPECT_EQ(service_.seen().size(), 1u);
}

TEST_F(Ask, CheckSendsTheWorking) {
  signIn();
  service_.reply("POST", "/solve", 200, solved(0.5, 10));
  // The line break in the working is a real one here and must reach the service as \n inside the
  // JSON string.
  auto o = tavrin({"check", "-working", "2x = 4\nx = 3", "Solve 2x = 4"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "0.5 tokens used, 10 left\n");
  ASSERT_EQ(service_.seen().size(), 1u);
  EXPECT_EQ(
      service_.seen()[0].body,
      R"({"prompt":"Solve 2x = 4","level":"check","difficulty":"auto","working":"2x = 4\nx = 3","questionIndex":0})");

  auto help = tavrin({"check", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err,
            "Usage of check:\n"
            "  -difficulty string\n"
            "    \tauto, primary, ks3, gcse, alevel or university (default \"auto\")\n"
            "  -image string\n"
            "    \tpath to a photo of your working\n"
            "  -subject string\n"
            "    \tmaths, physics, chemistry and so on\n"
            "  -working string\n"
            "    \tyour attempt\n");
}

TEST_F(Ask, Failures) {
  // The name says PNG but the content is text, so the refusal below has to come from looking at
  // the bytes.
  fs::path text = root_ / "notes.png";
  writeFile(text, "just some text, not a picture");
  // In the last case the reason carries an escape character that would begin a clear-screen
  // sequence. The program drops that character and prints the rest, [2J, as ordinary text.
  struct Case {
    std::vector<std::string> args;
    bool signedIn;
    int status;  // reply of /solve; 0: no request expected
    std::string body;
    std::string err;  // the whole of standard error
  } cases[] = {
      {{"ask", "hi"}, false, 0, "", "tavrin: not logged in. Run 'tavrin login' first\n"},
      {{"ask", "-level", "short"}, true, 0, "", "tavrin: give a question, -image or -snip\n"},
      {{"check", "Solve it"},
       true,
       0,
       "",
       "tavrin: give your attempt with -working, or a photo of it with -image\n"},
      {{"ask", "-image", text.string(), "q"},
       true,
       0,
       "",
       "tavrin: notes.png doesn't look like an image\n"},
      {{"ask", "q"},
       true,
       401,
       R"({"error":"unauthorized"})",
       "tavrin: your session has expired. Run 'tavrin login'\n"},
      {{"ask", "q"},
       true,
       402,
       R"({"error":"Not enough tokens"})",
       "tavrin: not enough tokens for that level\n"},
      {{"ask", "q"},
       true,
       428,
       R"({"error":"terms","tos":{"current":"v3","needsAcceptance":true}})",
       "tavrin: the Terms of Service have changed. Run 'tavrin tos' to read and accept them\n"},
      {{"ask", "q"},
       true,
       200,
       R"({"flagged":true,"flagType":"excessive","reason":"Too long\u001b[2J","creditsUsed":1,"creditsRemaining":4})",
       "tavrin: flagged (excessive), 1 token charged: Too long[2J\n"},
  };
  // A new service for each case makes seen() count that case's requests alone, and the settings
  // are written anew so that no login carries over. With status 0 the program must stop before it
  // sends anything.
  for (const auto& c : cases) {
    Service svc;
    if (c.status) svc.reply("POST", "/solve", c.status, c.body);
    Env e = env();
    e["TAVRIN_API"] = svc.address();
    if (c.signedIn)
      signIn();
    else
      writeConfig("{}");
    auto o = tavrin(c.args, e);
    EXPECT_EQ(o.code, 1) << c.args[1];
    EXPECT_EQ(o.out, "") << c.args[1];
    EXPECT_EQ(o.err, c.err) << c.args[1];
    EXPECT_EQ(svc.seen().size(), c.status ? 1u : 0u) << c.args[1];
  }
}

// A question may take minutes: ask waits its whole 180 seconds for the
// answer (the 20 seconds of other commands would cut it off), then gives up.
TEST_F(Ask, WaitsThreeMinutesForAnAnswerThenGivesUp) {
  signIn();
  auto gate = std::make_shared<Gate>();
  // The handler holds the answer for up to 300 seconds, longer than the program waits, so it is
  // the program that has to end the exchange. The gate is shared with the handler, which may still
  // be waiting on it after the program has gone.
  service_.srv().Post("/solve", [gate](const httplib::Request&, httplib::Response& res) {
    gate->wait(300s);
    res.set_content(solved(), "application/json");
  });
  auto start = std::chrono::steady_clock::now();
  // The limit of 240 seconds on the run lies above the 180 being tested, so the harness does not
  // end the program first.
  auto o = run({"ask", "q"}, "", env(), tavrinBinary(), -1, 240s);
  auto took = std::chrono::steady_clock::now() - start;
  // Lets the handler finish now instead of sitting out the rest of its 300 seconds.
  gate->release();
  EXPECT_EQ(o.err, "tavrin: can't reach Tavrin: context deadline exceeded\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_GE(took, 179s);
  EXPECT_LT(took, 200s);
}

TEST_F(Ask, OptionErrorsPrintTheMessageAndTheListing) {
  auto o = tavrin({"ask", "-bogus", "q"});
  EXPECT_EQ(o.code, 1);
  // rfind with position 0 tests for a prefix. The message appears twice: ahead of the listing, and
  // again after it with the program's name in front.
  EXPECT_EQ(o.err.rfind("flag provided but not defined: -bogus\nUsage of ask:\n", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("\ntavrin: flag provided but not defined: -bogus\n"), std::string::npos);
  o = tavrin({"check", "-working"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err.rfind("flag needs an argument: -working\nUsage of check:\n", 0), 0u) << o.err;
}

TEST_F(Ask, SnipCancelledSaysCancelled) {
  signIn();
  fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  // This script stands in for the screenshot tool and behaves like a cancelled selection. Its
  // directory comes first in PATH, so it is found before an installed maim, and it needs the
  // execute permission to be run at all.
  writeFile(bin / "maim", "#!/bin/sh\necho 'selection cancelled' >&2\nexit 1\n");
  fs::permissions(bin / "maim", fs::perms::owner_all);
  Env e = env();
  e["PATH"] = bin.string() + ":/usr/bin:/bin";
  auto o = tavrin({"ask", "-snip"}, e);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "tavrin: cancelled\n");
  EXPECT_TRUE(service_.seen().empty());
}

TEST_F(Ask, ChangedTermsAreAskedOnceThenTheQuestionIsSentAgain) {
  signIn();
  int calls = 0;
  // The first request is refused over the terms and later ones for lack of tokens. The second
  // refusal gives the run an ending of its own, which shows that the question really was sent
  // again after the terms were accepted.
  service_.srv().Post("/solve", [&](const httplib::Request&, httplib::Response& res) {
    if (calls++ == 0) {
      res.status = 428;
      res.set_content(
          R"({"error":"terms","tos":{"current":"2026-03-01","accepted":"2025-01-01","needsAcceptance":true}})",
          "application/json");
    } else {
      res.status = 402;
      res.set_content(R"({"error":"Not enough tokens"})", "application/json");
    }
  });
  service_.reply("POST", "/tos/accept", 200,
                 R"({"tos":{"current":"2026-03-01","accepted":"2026-03-01"}})");
  // Standard output is piped, yet the question about the terms must still reach the terminal and
  // be answered there.
  PtyRun p({"ask", "q"}, env(), {.pipeStdout = true});
  ASSERT_TRUE(p.waitFor("[y/N] "));
  p.send("y\r");
  EXPECT_EQ(p.wait(), 1);
  EXPECT_NE(p.screen().find("The Tavrin Terms of Service changed on 1 March 2026."),
            std::string::npos);
  EXPECT_NE(
      p.screen().find("Thanks, that's recorded.\r\ntavrin: not enough tokens for that level\r\n"),
      std::string::npos)
      << p.screen();
  EXPECT_EQ(calls, 2);

  // Declined: no second attempt.
  calls = 0;
  // With the count back at zero, the first request of this run meets the changed terms again.
  PtyRun d({"ask", "q"}, env(), {.pipeStdout = true});
  ASSERT_TRUE(d.waitFor("[y/N] "));
  d.send("n\r");
  EXPECT_EQ(d.wait(), 1);
  EXPECT_NE(
      d.screen().find("tavrin: you need to agree to the Terms of Service to keep using Tavrin\r\n"),
      std::string::npos)
      << d.screen();
  EXPECT_EQ(calls, 1);
}

TEST_F(Ask, OnATerminalTheAnswerIsTypedInColour) {
  signIn();
  service_.reply("POST", "/solve", 200, solved());
  Env e = env();
  e["COLORTERM"] = "truecolor";
  PtyRun p({"ask", "x"}, e, {});
  EXPECT_EQ(p.wait(), 0);
  EXPECT_NE(p.screen().find("\x1b[38;2;"), std::string::npos) << "no colour";
  std::string want;
  // Builds the screen expected at 80 columns. An empty row drops its gutter, so it has no trailing
  // spaces, and each row ends in \r\n because the terminal puts a carriage return before a
  // newline.
  for (const auto& r :
       answer::layoutSections(answer::ParseReply(kReply), answer::contentWidth(80))) {
    want += visible(r.text.empty() ? "" : r.gutter) + utf8::Encode(r.text) + "\r\n";
  }
  // Escape sequences are removed before comparing, so the typing may add colours but must not
  // leave any text behind or repeat it. The cost line follows directly, as both streams end up on
  // the same terminal.
  EXPECT_EQ(visible(p.screen()), want + "1 token used, 41.5 left\r\n");
}

}  // namespace
}  // namespace tavrin::testing
