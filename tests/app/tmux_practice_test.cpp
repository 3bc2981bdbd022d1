// The real app in tmux against the reference service: a practice question
// offered with ctrl+p, its card, the free solution with the time taken,
// /practice and /reveal by name; the progress card with ctrl+t, the weekly
// goal's validation and the burst when an answer reaches the goal.
#include <memory>
#include <regex>

#include "../server/harness.h"
#include "tmux_app.h"

namespace {

using namespace std::chrono_literals;
using tavrin::server::testing::LiveServer;
using tavrin::testing::AppPane;
using tavrin::testing::countLines;
using tavrin::testing::signedIn;

constexpr const char* kWelcome = "Ask a question to get a step by step walkthrough.";

struct SignedInApp {
  LiveServer live;
  std::unique_ptr<AppPane> app;
  explicit SignedInApp(const std::string& extra) {
    const std::string token = live.user("sam@example.com", 100).token();
    app = std::make_unique<AppPane>(
        AppPane::Options{.api = live.base(), .config = signedIn(token, extra), .height = 44});
    app->start();
  }
};

// The seconds of the last "You took …" footer on the screen, or -1.
int secondsTaken(const std::string& screen) {
  static const std::regex re(R"(You took (\d+)s · the solution is free)");
  int out = -1;
  for (std::sregex_iterator it(screen.begin(), screen.end(), re), end; it != end; ++it)
    out = std::stoi((*it)[1]);
  return out;
}

// The number of the last screen line holding `text`, or -1.
int lastLineOf(const std::string& screen, const std::string& text) {
  const auto lines = tavrin::testing::screenLines(screen);
  for (size_t i = lines.size(); i-- > 0;)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

TEST(AppPracticeInTmux, OfferCardRevealWithTheTimeTakenAndCtrlPRevealing) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  SignedInApp s("\"seenGuide\": true, \"noStepReveal\": true");
  AppPane& app = *s.app;
  ASSERT_TRUE(app.waitFor(kWelcome)) << app.last();

  // Nothing to practise on yet.
  app.keys({"C-p"});
  ASSERT_TRUE(app.waitFor("Ask a question first, or reopen one with /history.")) << app.last();

  app.line("2x + 3 = 11");
  ASSERT_TRUE(app.waitFor(" left")) << app.last();
  app.keys({"C-p"});
  ASSERT_TRUE(app.waitFor("Try a similar question yourself?")) << app.last();
  ASSERT_TRUE(app.waitFor("1.5 tokens · seeing the solution is free")) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("Your turn")) << app.last();
  ASSERT_TRUE(app.waitFor("Work it out, then /reveal to compare. It's free. 1.5 tokens used"))
      << app.last();
  EXPECT_NE(app.last().find("│ Solve "), std::string::npos) << app.last();
  const auto shown = std::chrono::steady_clock::now();

  // Two seconds at least, then ctrl+p reveals instead of offering again.
  ASSERT_FALSE(app.waitFor("You took", 2s)) << app.last();
  ASSERT_GE(std::chrono::steady_clock::now() - shown, 2s);
  app.keys({"C-p"});
  ASSERT_TRUE(app.waitUntil([](const std::string& s) { return secondsTaken(s) >= 0; }))
      << app.last();
  EXPECT_GE(secondsTaken(app.last()), 2) << app.last();
  EXPECT_EQ(countLines(app.last(), "Try a similar question yourself?"), 0) << app.last();

  app.line("/reveal");
  ASSERT_TRUE(app.waitFor("No practice question to reveal. Start one with /practice."))
      << app.last();

  // By name: the solution is the next thing to practise on.
  app.line("/practice");
  ASSERT_TRUE(app.waitUntil([](const std::string& s) {
    return lastLineOf(s, "Your turn") > lastLineOf(s, "No practice question to reveal");
  })) << app.last();
  app.line("/reveal");
  ASSERT_TRUE(app.waitUntil([](const std::string& s) {
    return lastLineOf(s, "· the solution is free") > lastLineOf(s, "Your turn");
  })) << app.last();
  app.quit();
}

TEST(AppPracticeInTmux, ProgressCardGoalValidationAndTheGoalBurst) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  SignedInApp s("\"seenGuide\": true, \"noStepReveal\": true");
  AppPane& app = *s.app;
  ASSERT_TRUE(app.waitFor(kWelcome)) << app.last();

  app.line("2+3");
  ASSERT_TRUE(app.waitFor(" left")) << app.last();
  // ctrl+t works with text in the input, which stays.
  app.type("half typed");
  ASSERT_TRUE(app.waitFor("half typed")) << app.last();
  app.keys({"C-t"});
  ASSERT_TRUE(app.waitFor("Your progress")) << app.last();
  ASSERT_TRUE(app.waitFor("▲ 1 day  You've studied today.")) << app.last();
  ASSERT_TRUE(app.waitFor("1 of 10")) << app.last();
  ASSERT_TRUE(app.waitFor("Last 30 days")) << app.last();
  ASSERT_TRUE(app.waitFor("Top topics")) << app.last();
  ASSERT_TRUE(app.waitFor("See one with /history <topic>.")) << app.last();
  EXPECT_NE(app.last().find("half typed"), std::string::npos) << app.last();
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitGone("half typed")) << app.last();

  for (const char* bad : {"/goal 0", "/goal 101", "/goal ten"}) app.line(bad);
  ASSERT_TRUE(app.waitUntil([](const std::string& s) {
    return countLines(s, "Usage: /goal <questions>, from 1 to 100.") == 3;
  })) << app.last();
  app.line("/goal 2");
  ASSERT_TRUE(app.waitFor("Your weekly goal is now 2 questions.")) << app.last();

  // The next answer reaches the goal of 2: a burst says so.
  app.line("3+4");
  ASSERT_TRUE(app.waitFor("Weekly goal reached: 2 of 2")) << app.last();
  app.line("/progress");
  ASSERT_TRUE(app.waitFor("2 of 2")) << app.last();
  app.quit();
}

}  // namespace
