// End to end in a real terminal: the demo program runs in a tmux pane of a
// fixed size, is driven with send-keys (typing, editing keys, ctrl keys, a
// resize and a bracketed paste), read with capture-pane, then killed with
// SIGTERM; the pane's terminal must be back in its normal mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tmux.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tavrin::testing::shellQuote;
using tavrin::testing::Tmux;

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(TmuxEndToEnd, TypingEditingResizePasteAndRestoreAfterSigterm) {
  if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  Tmux t;
  std::string pidFile = t.dir() + "/demo.pid";
  std::string out = t.tmux({"new-session", "-d", "-s", "t", "-x", "60", "-y", "15", "sh"});
  ASSERT_TRUE(out.empty()) << out;
  t.literal(shellQuote(TERM_TMUX_DEMO) + " " + shellQuote(pidFile));
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("size 60x15")) << t.last();
  EXPECT_NE(t.last().find("> type here"), std::string::npos) << t.last();

  // Typing, including UTF-8.
  t.literal("hello wörld");
  ASSERT_TRUE(t.waitFor("value: [hello wörld]")) << t.last();

  // Editing keys.
  t.keys({"Home"});
  t.literal("X");
  ASSERT_TRUE(t.waitFor("value: [Xhello wörld]")) << t.last();
  t.keys({"End", "BSpace", "BSpace"});
  ASSERT_TRUE(t.waitFor("value: [Xhello wör]")) << t.last();
  t.keys({"Left", "Left", "DC"});
  ASSERT_TRUE(t.waitFor("value: [Xhello wr]")) << t.last();
  t.keys({"C-a"});
  t.literal("Y");
  t.keys({"C-e", "C-w"});
  ASSERT_TRUE(t.waitFor("value: [YXhello ]")) << t.last();
  t.keys({"M-b"});
  ASSERT_TRUE(t.waitFor("key: alt+b")) << t.last();
  t.literal("Z");
  ASSERT_TRUE(t.waitFor("value: [ZYXhello ]")) << t.last();

  // Flow-control and signal keys arrive as keys; the program is not stopped.
  for (const char* k : {"C-s", "C-q", "C-o", "C-v", "C-z"}) {
    t.keys({k});
    std::string name = std::string("key: ctrl+") + static_cast<char>(k[2]);
    ASSERT_TRUE(t.waitFor(name)) << k << "\n" << t.last();
  }
  t.keys({"C-u"});  // the cursor is after the Z
  t.literal("still here ");
  ASSERT_TRUE(t.waitFor("value: [still here YXhello ]")) << t.last();
  t.keys({"End"});
  t.literal("more");
  ASSERT_TRUE(t.waitFor("value: [still here YXhello more]")) << t.last();
  // The input scrolls horizontally to keep the cursor within its 20 columns.
  EXPECT_NE(t.last().find("\n> l here YXhello more\n"), std::string::npos) << t.last();

  // Resizing repaints at the new size; long lines are cut, not wrapped.
  t.tmux({"resize-window", "-t", "t", "-x", "70", "-y", "20"});
  ASSERT_TRUE(t.waitFor("size 70x20")) << t.last();
  auto ls = lines(t.last());
  ASSERT_GE(ls.size(), 7u);
  EXPECT_EQ(ls[5], std::string(70, '='));
  EXPECT_EQ(ls[6], "end");

  // A bracketed paste: one paste message, line breaks become spaces.
  { std::ofstream(t.dir() + "/paste.txt") << "pasted\nline two"; }
  t.keys({"C-u"});
  t.tmux({"load-buffer", "-b", "p", t.dir() + "/paste.txt"});
  t.tmux({"paste-buffer", "-p", "-b", "p", "-t", "t"});
  ASSERT_TRUE(t.waitFor("pastes: 1")) << t.last();
  ASSERT_TRUE(t.waitFor("value: [pasted line two]")) << t.last();

  // SIGTERM from outside: the terminal is restored.
  int pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(t.waitFor("demo: killed by SIGTERM")) << t.last();
  EXPECT_EQ(t.last().find("pastes:"), std::string::npos)
      << t.last();  // the alternate screen is gone
  std::string sttyFile = t.dir() + "/stty.txt";
  t.literal("stty -a > " + sttyFile + "; echo stty-done");
  t.keys({"Enter"});
  // The command may be typed before the shell prints its prompt, in which case
  // the terminal echoes it early and the output lands after the prompt
  // ("# stty-done"): look for the output, not the echoed command.
  ASSERT_TRUE(t.waitUntil([](const std::string& s) {
    auto ls = lines(s);
    for (const auto& l : ls)
      if (l.ends_with("stty-done") && l.find("echo") == std::string::npos) return true;
    return false;
  })) << t.last();
  std::ifstream in(sttyFile);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string stty = ss.str();
  std::vector<std::string> words;
  std::istringstream ws(stty);
  for (std::string w; ws >> w;) {
    if (!w.empty() && w.back() == ';') w.pop_back();
    words.push_back(w);
  }
  auto has = [&](const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
  };
  EXPECT_TRUE(has("icanon")) << stty;
  EXPECT_TRUE(has("echo")) << stty;
  EXPECT_TRUE(has("isig")) << stty;
  EXPECT_FALSE(has("-icanon")) << stty;
  EXPECT_FALSE(has("-echo")) << stty;
}

}  // namespace
