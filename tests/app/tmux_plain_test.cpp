// The plain screen for screen readers and slow links in the real app in
// tmux against the reference service: its whole output captured.
#include <regex>

#include "tmux_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::testing;
using tavrin::server::testing::LiveServer;

TEST(AppPlainInTmux, ThePlainScreenWritesEachAnswerOnceWithoutColourOrBoxes) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  // Stepwise as usual: the plain screen shows the answer whole at once.
  Captured c({.api = live.base(),
              .config = signedIn(token, "\"seenGuide\": true"),
              .width = 100,
              .height = 40,
              .env = {{"TAVRIN_PLAIN", "1"}}});
  AppPane& app = c.app;
  app.start();
  ASSERT_TRUE(app.waitFor("100 tokens")) << app.last();
  app.line("2x+3=11");
  ASSERT_TRUE(app.waitUntil(answeredLast)) << app.last();
  const std::string screen = app.settled();
  EXPECT_NE(screen.find("x = 4"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("enter next"), std::string::npos) << "no step gate\n" << screen;
  EXPECT_NE(screen.find("+------"), std::string::npos) << "an ASCII box\n" << screen;
  app.quit();

  const std::string out = c.output();
  // No colour, no box drawing, no spinner, no sweep.
  EXPECT_FALSE(std::regex_search(out, std::regex("\x1b\\[[0-9;]*m"))) << "no SGR at all";
  for (const std::string glyph : {"─", "│", "╭", "╯", "⠋", "⠙", "⠹", "▌"})
    EXPECT_EQ(out.find(glyph), std::string::npos) << glyph;
  // The answer's lines were each written once: no typing, no redrawing.
  size_t n = 0;
  for (size_t at = out.find("| x = 4"); at != std::string::npos; at = out.find("| x = 4", at + 1))
    ++n;
  EXPECT_EQ(n, 1u) << out;
  EXPECT_EQ(out.find("Thought for"), out.rfind("Thought for")) << out;

  // The setting: off for this run and the next.
  {
    std::ofstream env(app.t.dir() + "/env.sh", std::ios::app);
    env << "export TAVRIN_PLAIN=\n";
  }
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 97 tokens")) << app.last();
  app.line("/plain on");
  ASSERT_TRUE(app.waitFor("Plain screen is on")) << app.last();
  EXPECT_NE(app.config().find("\"plain\": true"), std::string::npos) << app.config();
  ASSERT_TRUE(app.waitFor("+------")) << app.last();
  app.line("/plain off");
  ASSERT_TRUE(app.waitFor("Plain screen is off.")) << app.last();
  ASSERT_TRUE(app.waitFor("╭")) << app.last();
  EXPECT_EQ(app.config().find("\"plain\""), std::string::npos) << app.config();
  // The help menu lists it with the variable.
  app.keys({"F1"});
  ASSERT_TRUE(app.waitFor("Shortcuts and commands")) << app.last();
  for (int i = 0; i < 5; ++i) app.keys({"Right"});
  ASSERT_TRUE(app.waitForWrapped("TAVRIN_PLAIN=1")) << app.last();
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitGone("Shortcuts and commands")) << app.last();
  app.quit();
}

}  // namespace
