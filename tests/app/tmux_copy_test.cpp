// Copying the last answer in the real app in tmux against the reference
// service: through OSC 52 (captured from the pane's output), through a
// stand-in clipboard tool, and the line that says why not.
#include <regex>

#include "tmux_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::testing;
using tavrin::server::testing::LiveServer;

// The text an OSC 52 sequence in `out` carries, decoded.
std::string osc52Text(const std::string& out) {
  static const std::regex re("\x1b\\]52;c;([A-Za-z0-9+/=]*)\x1b\\\\");
  std::smatch m;
  if (!std::regex_search(out, m, re)) return "";
  const std::string b64 = m[1];
  std::string text;
  uint32_t v = 0;
  int bits = 0;
  for (char c : b64) {
    if (c == '=') break;
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    v = v << 6 | static_cast<uint32_t>(digits.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      text += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return text;
}

// The copied answer: its prettified lines, with no gutter, colour or
// escape sequence.
void expectPlainAnswer(const std::string& copied) {
  EXPECT_NE(copied.find("x = 4"), std::string::npos) << copied;
  EXPECT_NE(copied.find("Answer\n"), std::string::npos) << copied;
  EXPECT_EQ(copied.find('\x1b'), std::string::npos) << copied;
  EXPECT_EQ(copied.find("▌"), std::string::npos) << copied;
  EXPECT_FALSE(copied.starts_with(" ")) << copied;
}

TEST(AppCopyInTmux, CopyingTheLastAnswerThroughTheTerminal) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  // In tmux (TMUX is set in the pane) the terminal takes OSC 52.
  Captured c({.api = live.base(),
              .config = signedIn(token, "\"seenGuide\": true, \"noStepReveal\": true"),
              .width = 100,
              .height = 30});
  AppPane& app = c.app;
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();
  app.line("/copy");
  ASSERT_TRUE(app.waitFor("No answer to copy yet.")) << app.last();

  app.line("2x+3=11");
  ASSERT_TRUE(app.waitUntil(answeredLast)) << app.last();
  app.keys({"C-y"});
  ASSERT_TRUE(app.waitFor("Copied the last answer.")) << app.last();
  ASSERT_TRUE(c.outputHas("\x1b]52;c;"));
  expectPlainAnswer(osc52Text(c.output()));
  // ctrl+y types nothing while something is typed.
  app.type("abc");
  app.keys({"C-y"});
  app.type("d");
  ASSERT_TRUE(app.waitFor("│ abcd")) << app.last();
  app.quit();
}

TEST(AppCopyInTmux, CopyingThroughAClipboardToolOrSayingWhyNot) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  // Outside a terminal known to take OSC 52, under X with xclip missing
  // and a stand-in xsel that keeps what it is given.
  AppPane app(
      {.api = live.base(),
       .config = signedIn(token, "\"seenGuide\": true, \"noStepReveal\": true"),
       .width = 100,
       .height = 30,
       .env = {{"TMUX", ""}, {"TERM_PROGRAM", ""}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":77"}}});
  const fs::path clip = fs::path(app.t.dir()) / "clip.txt";
  tool(app, "xsel",
       "[ \"$1 $2\" = '--clipboard --input' ] || exit 3\n/bin/cat > " + shellQuote(clip.string()));
  // Only the pane's own bin folder (sh finds its builtins without PATH).
  {
    std::ofstream env(app.t.dir() + "/env.sh", std::ios::app);
    env << "export PATH=" << shellQuote((fs::path(app.t.dir()) / "bin").string()) << "\n";
  }
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();
  app.line("2x+3=11");
  ASSERT_TRUE(app.waitUntil(answeredLast)) << app.last();
  app.line("/copy");
  ASSERT_TRUE(app.waitFor("Copied the last answer.")) << app.last();
  expectPlainAnswer(readFile(clip));

  // A tool that fails is named.
  tool(app, "xsel", "exit 1");
  app.line("/copy");
  ASSERT_TRUE(app.waitForWrapped("Couldn't copy the answer: xsel failed.")) << app.last();
  app.quit();

  // No display at all: a plain line, no copy.
  {
    std::ofstream env(app.t.dir() + "/env.sh", std::ios::app);
    env << "export DISPLAY=\n";
  }
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 97 tokens")) << app.last();
  app.line("2x+3=11");
  ASSERT_TRUE(app.waitUntil(answeredLast)) << app.last();
  app.keys({"C-y"});
  ASSERT_TRUE(app.waitForWrapped(
      "Couldn't copy the answer: no display to copy to (no $WAYLAND_DISPLAY or $DISPLAY). "
      "Select it with the mouse instead."))
      << app.last();
  app.quit();
}

}  // namespace
