/*
 * Checks how a dark terminal background is recognised, from plain parsing up to a real terminal.
 * The parsers for COLORFGBG and for the query reply run over tables of strings;
 * QueryDarkBackground then talks to a pseudo-terminal whose far end is played by a thread, which
 * must be joined before query_ is read. Last, the test binary starts itself inside tmux, where the
 * disabled helper test writes its verdict to the file named by STYLE_BG_OUT and the outer test
 * polls for it.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "term/background.h"

namespace {

TEST(StyleBackground, ColorFgBg) {
  // The last field is the background, so in "12;default;4" the middle one is skipped. A higher
  // number is not a lighter colour: 7 is light, 8 dark. A single field names no background and
  // gives no answer.
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {"15;0", true},      {"0;15", false},        {"0;7", false},
      {"7;8", true},       {"12;default;4", true}, {"default;default", std::nullopt},
      {"7", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(term::DarkFromColorFgBg(v), want) << v;
}

TEST(StyleBackground, QueryReply) {
  // Each part is read at its own width, so "f", "ff" and "ffff" are all full strength; read as a
  // plain number, "f" would be near black. Two parts, or digits that are not hexadecimal, give no
  // answer.
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {"\x1b]11;rgb:0000/0000/0000\x07", true},
      {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\", false},
      {"\x1b]11;rgb:ff/ff/ff\x07", false},
      {"\x1b]11;rgb:f/f/f\x07", false},
      {"\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\\x1b[?62;22c", true},
      {"\x1b]11;rgb:fdfd/f6f6/e3e3\x07", false},
      {"\x1b[?62;22c", std::nullopt},
      {"\x1b]11;rgb:ffff/ffff", std::nullopt},
      {"\x1b]11;rgb:xyz/0/0\x07", std::nullopt},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(term::DarkFromBackgroundReply(v), want);
}

// A pseudo-terminal whose far side answers the query like a terminal would.
class BackgroundQuery : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    close(master_);
    close(slave_);
  }

  // Reads what the program wrote until the device attributes request, then
  // sends the answer.
  std::thread answer(std::string reply) {
    // The reply is copied since the parameter is gone when answer returns; the fixture is
    // borrowed, so each test must join the thread.
    return std::thread([this, reply] {
      std::string got;
      char buf[64];
      // A read may bring just part of the request, so the search runs over the whole text
      // gathered.
      while (got.find("\x1b[c") == std::string::npos) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return;
        got.append(buf, static_cast<size_t>(n));
      }
      query_ = got;
      if (!reply.empty()) {
        ASSERT_EQ(write(master_, reply.data(), reply.size()), (ssize_t)reply.size());
      }
    });
  }

  int master_ = -1;
  int slave_ = -1;
  std::string query_;
};

TEST_F(BackgroundQuery, AsksForTheBackgroundInRawModeAndRestores) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  std::thread t = answer("\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[?62;22c");
  auto dark = term::QueryDarkBackground(slave_, slave_, std::chrono::milliseconds(2000));
  t.join();
  EXPECT_EQ(dark, false);
  EXPECT_NE(query_.find("\x1b]11;?"), std::string::npos);
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(BackgroundQuery, DarkAnswer) {
  std::thread t = answer("\x1b]11;rgb:1c1c/1c1c/1c1c\x07\x1b[?1;2c");
  EXPECT_EQ(term::QueryDarkBackground(slave_, slave_, std::chrono::milliseconds(2000)), true);
  t.join();
}

TEST_F(BackgroundQuery, TerminalWithoutColourAnswerStopsAtAttributes) {
  std::thread t = answer("\x1b[?62c");
  auto start = std::chrono::steady_clock::now();
  // The limit is five seconds and the check below allows four, so a wait that ran to the limit
  // would fail.
  EXPECT_EQ(term::QueryDarkBackground(slave_, slave_, std::chrono::milliseconds(5000)),
            std::nullopt);
  // Ends on the attributes answer, long before the time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  t.join();
}

TEST_F(BackgroundQuery, SilentTerminalGivesNothing) {
  std::thread t = answer("");
  EXPECT_EQ(term::QueryDarkBackground(slave_, slave_, std::chrono::milliseconds(100)),
            std::nullopt);
  t.join();
}

TEST(StyleBackground, ColorFgBgDecidesWithoutATerminal) {
  setenv("COLORFGBG", "0;15", 1);
  EXPECT_FALSE(term::HasDarkBackground());
  setenv("COLORFGBG", "15;0", 1);
  EXPECT_TRUE(term::HasDarkBackground());
  unsetenv("COLORFGBG");
  // With the variable gone and no terminal to ask, dark is the default. On a real terminal the
  // result depends on its colour, so it is not checked.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    EXPECT_TRUE(term::HasDarkBackground());
  }
}

}  // namespace

namespace {

// Run inside a terminal by the test below: writes what the terminal said.
TEST(StyleBackgroundHelper, DISABLED_Report) {
  const char* out = std::getenv("STYLE_BG_OUT");
  ASSERT_NE(out, nullptr);
  auto start = std::chrono::steady_clock::now();
  bool dark = term::HasDarkBackground();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  std::string tmp = std::string(out) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "%s %lld", dark ? "dark" : "light", static_cast<long long>(ms));
  std::fclose(f);
  // The outer test takes the first text it finds, so the report gets its final name once it is
  // complete; rename() swaps it in whole.
  std::rename(tmp.c_str(), out);
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// A real terminal (tmux) answers the background query with its window
// colour; without one set it answers only the device attributes request,
// which ends the wait at once.
TEST(StyleBackgroundInTmux, AnswersFromTheTerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux not installed";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // readlink() writes no terminating zero, hence the byte kept free above.
  self[n] = '\0';
  struct Case {
    const char* bg;
    const char* want;
  };
  const std::vector<Case> cases = {{"#ffffff", "light"}, {"#101010", "dark"}, {"", "dark"}};
  int round = 0;
  for (const auto& c : cases) {
    // A server of its own for each case: a server still shutting down after
    // kill-server would otherwise take the next case's session with it.
    std::string sock = "style-bg-" + std::to_string(getpid()) + "-" + std::to_string(round++);
    std::string out = "/tmp/" + sock + ".out";
    std::remove(out.c_str());
    // The pause lets the window styles, set after the session starts, take effect before the
    // query. COLORFGBG is removed because it would settle the answer without asking the terminal.
    std::string inner = "sleep 0.3; env -u COLORFGBG STYLE_BG_OUT=" + out + " '" + self +
                        "' --gtest_also_run_disabled_tests"
                        " --gtest_filter=StyleBackgroundHelper.DISABLED_Report";
    std::string cmd =
        "tmux -L " + sock + " -f /dev/null new-session -d -x 80 -y 24 \"" + inner + "\"";
    if (*c.bg) {
      // The backslash keeps the semicolon from the shell, so tmux gets it as a separator between
      // its own commands.
      cmd += std::string(" \\; set -g window-style 'bg=") + c.bg + "'" +
             " \\; set -g window-active-style 'bg=" + c.bg + "'";
    }
    run(cmd + " 2>&1");
    std::string got;
    for (int i = 0; i < 300 && got.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (FILE* f = std::fopen(out.c_str(), "r")) {
        char buf[64] = {};
        size_t len = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        got.assign(buf, len);
      }
    }
    // Cleaned up before the assertion, which returns from the test on failure and would leave the
    // server running.
    run("tmux -L " + sock + " kill-server 2>&1");
    std::remove(out.c_str());
    ASSERT_FALSE(got.empty()) << "no report for background " << c.bg;
    EXPECT_EQ(got.substr(0, got.find(' ')), c.want) << c.bg;
  }
}

}  // namespace
