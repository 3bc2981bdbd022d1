// The transcript under the mouse wheel (asked for as arrow keys) and the
// "New output below" line while scrolled up as an answer comes in, in the
// real app in tmux against the reference service.
#include <regex>

#include "tmux_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::testing;
using tavrin::server::testing::LiveServer;

TEST(AppScrollInTmux, TheWheelComesAsArrowsAndScrollsTheTranscript) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  Captured c({.api = live.base(),
              .config = signedIn(token, "\"seenGuide\": true"),
              .width = 80,
              .height = 16});
  AppPane& app = c.app;
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();
  // Alternate scroll mode is asked for after the alternate screen.
  const std::string out = c.output();
  const size_t alt = out.find("\x1b[?1049h");
  ASSERT_NE(alt, std::string::npos);
  EXPECT_NE(out.find("\x1b[?1007h", alt), std::string::npos);
  EXPECT_EQ(out.find("\x1b[?1000h"), std::string::npos) << "no mouse reporting";
  EXPECT_EQ(out.find("\x1b[?1002h"), std::string::npos) << "no mouse reporting";

  for (int i = 1; i <= 8; ++i) app.line("/goal " + std::to_string(i));
  ASSERT_TRUE(app.waitForWrapped("now 8 questions")) << app.last();
  // What a wheel turned up sends in alternate-scroll mode: arrow keys.
  app.t.tmux({"send-keys", "-t", "t", "-H", "1b", "5b", "41", "1b", "5b", "41", "1b", "5b", "41"});
  ASSERT_TRUE(app.waitGone("now 8 questions")) << app.last();
  app.t.tmux({"send-keys", "-t", "t", "-H", "1b", "4f", "42", "1b", "4f", "42", "1b", "4f", "42"});
  ASSERT_TRUE(app.waitForWrapped("now 8 questions")) << app.last();

  app.quit();
  // Put back on the way out, before the alternate screen is left.
  const std::string all = c.output();
  const size_t off = all.rfind("\x1b[?1007l");
  ASSERT_NE(off, std::string::npos);
  EXPECT_LT(off, all.rfind("\x1b[?1049l"));
}

TEST(AppScrollInTmux, NewOutputBelowWhileScrolledUpAsAnAnswerComesIn) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  tavrin::server::HttpOptions slow;
  slow.streamDelay = 700ms;
  LiveServer live(slow);
  const std::string token = live.user("sam@example.com", 100).token();
  AppPane app({.api = live.base(),
               .config = signedIn(token, "\"seenGuide\": true, \"noStepReveal\": true"),
               .width = 80,
               .height = 16});
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();
  for (int i = 1; i <= 6; ++i) app.line("/goal " + std::to_string(i));
  ASSERT_TRUE(app.waitForWrapped("now 6 questions")) << app.last();
  // At the bottom nothing is said.
  app.line("2x+3=11");
  ASSERT_TRUE(app.waitFor("› 2x+3=11")) << app.last();
  EXPECT_EQ(app.capture().find("New output below"), std::string::npos) << app.last();
  app.keys({"PageUp"});
  ASSERT_TRUE(app.waitFor("↓ New output below")) << app.last();
  // The marker takes the transcript's last row, above the input box.
  const std::string s = app.last();
  EXPECT_EQ(lineOf(s, "New output below") + 1, lineOf(s, "╭")) << s;
  // Back at the bottom it goes; the answer is followed again.
  app.keys({"PageDown"});
  ASSERT_TRUE(app.waitGone("New output below")) << app.last();
  ASSERT_TRUE(app.waitFor(" left ─")) << app.last();
  // Scrolled up once the answer is complete: nothing is coming.
  app.keys({"PageUp"});
  app.keys({"PageUp"});
  const std::string after = app.settled();
  EXPECT_EQ(after.find("New output below"), std::string::npos) << after;
  app.quit();
}

}  // namespace
