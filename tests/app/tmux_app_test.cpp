// The real tavrin binary in a tmux pane against the reference service on
// loopback: start signed in, ask a question, watch the streamed answer
// revealed step by step behind Enter, see the footer with the cost, then
// quit with ctrl+c twice and find the terminal as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../server/harness.h"
#include "../term/tmux.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tavrin::testing::shellQuote;
using tavrin::testing::Tmux;

TEST(AppInTmux, AskRevealStepsSeeTheCostAndQuitWithCtrlCTwice) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  tavrin::server::testing::LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  ASSERT_FALSE(token.empty());

  Tmux t;
  const fs::path xdg = fs::path(t.dir()) / "xdg";
  fs::create_directories(xdg / "tavrin");
  std::ofstream(xdg / "tavrin" / "config.json")
      << "{\"token\": \"" << token << "\", \"email\": \"sam@example.com\", \"seenGuide\": true}";
  fs::permissions(xdg / "tavrin" / "config.json", fs::perms::owner_read | fs::perms::owner_write);

  std::string out = t.tmux({"new-session", "-d", "-s", "t", "-x", "100", "-y", "32", "sh"});
  ASSERT_TRUE(out.empty()) << out;
  // The environment goes in through a file, so no secret shows in the
  // process list and the pane's command line stays short.
  {
    std::ofstream env(t.dir() + "/env.sh");
    env << "export TAVRIN_API=" << shellQuote(live.base()) << "\n"
        << "export XDG_CONFIG_HOME=" << shellQuote(xdg.string()) << "\n"
        << "export HOME=" << shellQuote(t.dir()) << "\n"
        << "export TERM=xterm-256color\n";
  }
  t.literal(". " + shellQuote(t.dir() + "/env.sh") + " && " +
            shellQuote(std::string(TAVRIN_BINARY_DIR) + "/tavrin") + "; echo tavrin-exit=$?");
  t.keys({"Enter"});

  // Signed in: the chat with its welcome and the balance.
  ASSERT_TRUE(t.waitFor("Ask a question to get a step by step walkthrough.")) << t.last();
  ASSERT_TRUE(t.waitFor("◆ 100 tokens")) << t.last();
  EXPECT_NE(t.last().find("Question · Full 3t"), std::string::npos) << t.last();

  t.literal("2+3");
  ASSERT_TRUE(t.waitFor("3/200")) << t.last();
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("› 2+3")) << t.last();
  // The first step stops behind its gate.
  ASSERT_TRUE(t.waitFor("esc show everything")) << t.last();
  EXPECT_EQ(t.last().find(" left"), std::string::npos) << "no footer before the answer shows";

  // Enter through the gates until the footer with the cost appears. Each
  // Enter goes once the screen has settled at a gate other than the last
  // one (or after a pause), so a slow machine neither loses nor piles up
  // key presses.
  bool footer = false;
  std::string atPress, before;
  auto pressed = std::chrono::steady_clock::now() - 10s;
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (!footer && std::chrono::steady_clock::now() < giveUp) {
    const std::string screen = t.capture();
    footer = screen.find(" left") != std::string::npos;
    if (footer) break;
    const bool atGate = screen.find("esc show everything") != std::string::npos;
    const bool settled = screen == before;
    before = screen;
    if (atGate && settled &&
        (screen != atPress || std::chrono::steady_clock::now() - pressed > 3s)) {
      t.keys({"Enter"});
      atPress = screen;
      pressed = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(100ms);
  }
  footer = footer || t.waitFor(" left", 1s);
  ASSERT_TRUE(footer) << t.last();
  EXPECT_TRUE(t.waitUntil([](const std::string& s) {
    return s.find("tokens · 97 left") != std::string::npos ||
           s.find("tokens · 9") != std::string::npos;
  })) << t.last();
  EXPECT_NE(t.last().find("5"), std::string::npos) << t.last();
  ASSERT_TRUE(t.waitFor("◆ 97 tokens")) << t.last();

  // Ctrl+c once arms the quit window, twice quits.
  t.keys({"C-c"});
  ASSERT_TRUE(t.waitFor("Press ctrl+c again to quit")) << t.last();
  t.keys({"C-c"});
  ASSERT_TRUE(t.waitFor("tavrin-exit=0")) << t.last();
  EXPECT_EQ(t.last().find("◆"), std::string::npos) << "the alternate screen is gone\n" << t.last();

  // The terminal is back in its normal mode.
  const std::string sttyFile = t.dir() + "/stty.txt";
  t.literal("stty -a > " + sttyFile + "; echo stty-done");
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitUntil([](const std::string& s) {
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
      if (l.ends_with("stty-done") && l.find("echo") == std::string::npos) return true;
    return false;
  })) << t.last();
  std::stringstream ss;
  ss << std::ifstream(sttyFile).rdbuf();
  std::vector<std::string> words;
  std::istringstream ws(ss.str());
  for (std::string w; ws >> w;) {
    if (!w.empty() && w.back() == ';') w.pop_back();
    words.push_back(w);
  }
  auto has = [&](const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
  };
  EXPECT_TRUE(has("icanon")) << ss.str();
  EXPECT_TRUE(has("echo")) << ss.str();
  EXPECT_TRUE(has("isig")) << ss.str();
  EXPECT_EQ(t.tmux({"display-message", "-p", "-t", "t", "#{alternate_on}"}), "0\n");
}

}  // namespace
