// The real app in tmux from start-up: each first screen the stored session
// and the service lead to, ctrl+c on each of them with its 2-second window,
// and the splash, still and animated, while the service is slow to answer.
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <regex>
#include <set>

#include "../cli/harness.h"
#include "../server/harness.h"
#include "tmux_app.h"

namespace {

using namespace std::chrono_literals;
using tavrin::server::testing::LiveServer;
using tavrin::testing::AppPane;
using tavrin::testing::signedIn;

// An address on loopback where nothing listens.
std::string deadAddress() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  const int port = ntohs(a.sin_port);
  close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

constexpr const char* kQuitHint = "Press ctrl+c again to quit";
constexpr const char* kWelcome = "Ask a question to get a step by step walkthrough.";

// Ctrl+c arms the quit window; it closes by itself after 2 seconds, and a
// ctrl+c after that only arms it again; any other key disarms it; two in a
// row quit.
void quitWindowAndQuit(AppPane& app, const std::string& otherKey) {
  app.keys({"C-c"});
  ASSERT_TRUE(app.waitFor(kQuitHint)) << app.last();
  ASSERT_TRUE(app.waitGone(kQuitHint)) << "the window closes by itself\n" << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.waitFor(kQuitHint)) << app.last();
  EXPECT_TRUE(app.running()) << "re-armed, not quit";
  app.keys({otherKey});
  ASSERT_TRUE(app.waitGone(kQuitHint)) << "another key disarms\n" << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.waitFor(kQuitHint)) << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.exited(0)) << app.last();
}

TEST(AppStartInTmux, SignedOutOpensTheLoginScreen) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  AppPane app({.api = live.base(), .config = "{\"seenGuide\": true}"});
  app.start();
  ASSERT_TRUE(app.waitFor("Password")) << app.last();
  const std::string s = app.last();
  EXPECT_NE(s.find("Email"), std::string::npos) << s;
  EXPECT_NE(s.find("/_  __/"), std::string::npos) << "the banner\n" << s;
  EXPECT_EQ(s.find(kWelcome), std::string::npos) << s;

  // The e-mail field has the focus; ctrl+c empties it and arms the window.
  app.type("sam@exa");
  ASSERT_TRUE(app.waitFor("sam@exa")) << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.waitFor(kQuitHint)) << app.last();
  EXPECT_EQ(app.last().find("sam@exa"), std::string::npos) << app.last();
  ASSERT_TRUE(app.waitGone(kQuitHint)) << app.last();
  quitWindowAndQuit(app, "Right");
}

TEST(AppStartInTmux, ARefusedSessionOpensTheLoginScreenWithTheNotice) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  AppPane app({.api = live.base(), .config = signedIn("stale-token", "\"seenGuide\": true")});
  app.start();
  ASSERT_TRUE(app.waitFor("Your session has expired.")) << app.last();
  EXPECT_NE(app.last().find("sam@example.com"), std::string::npos) << "e-mail kept\n" << app.last();
  // The focus is in the password field: what is typed is masked.
  app.type("pw");
  ASSERT_TRUE(app.waitFor("••")) << app.last();
  // The terminal's own cursor stands after the second bullet.
  ASSERT_TRUE(app.waitUntil([&](const std::string& sc) {
    const auto c = app.cursor();
    const int row = tavrin::testing::lineOf(sc, "••");
    return c.shown && c.row == row &&
           c.col == tavrin::testing::columnOf(tavrin::testing::screenLines(sc)[row], "••") + 2;
  })) << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.waitFor(kQuitHint)) << app.last();
  EXPECT_EQ(app.last().find("••"), std::string::npos) << "the password emptied\n" << app.last();
  EXPECT_NE(app.last().find("sam@example.com"), std::string::npos) << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.exited(0)) << app.last();
  // At start-up the stored token stays until a login replaces it.
  EXPECT_NE(app.config().find("stale-token"), std::string::npos) << app.config();
}

TEST(AppStartInTmux, AnUnreachableServiceStillOpensTheChat) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  AppPane app({.api = deadAddress(), .config = signedIn("tok", "\"seenGuide\": true")});
  app.start();
  ASSERT_TRUE(app.waitFor(kWelcome)) << app.last();
  const std::string s = app.settled();
  // The welcome lines, then the error; the built-in lists and prices.
  const int welcome = tavrin::testing::lineOf(s, "Press F1 for every shortcut");
  ASSERT_GE(welcome, 0) << s;
  const auto lines = tavrin::testing::screenLines(s);
  ASSERT_GT(lines.size(), static_cast<size_t>(welcome + 2)) << s;
  EXPECT_NE(lines[static_cast<size_t>(welcome + 2)].find_first_not_of(' '), std::string::npos)
      << "an error line after the welcome\n"
      << s;
  EXPECT_NE(s.find("◆ — tokens"), std::string::npos) << s;
  EXPECT_NE(s.find("Question · Full 3t · Auto-detect"), std::string::npos) << s;

  // On the chat ctrl+c empties the input and closes the palette.
  app.type("/he");
  ASSERT_TRUE(app.waitFor("Every shortcut and command, by type")) << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.waitFor(kQuitHint)) << app.last();
  EXPECT_EQ(app.last().find("Every shortcut and command, by type"), std::string::npos)
      << app.last();
  EXPECT_EQ(app.last().find("/he"), std::string::npos) << app.last();
  ASSERT_TRUE(app.waitGone(kQuitHint)) << app.last();
  quitWindowAndQuit(app, "Right");
}

TEST(AppStartInTmux, TermsToAcceptOpenTheTermsScreen) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  ASSERT_TRUE(live.svc().setTerms("2026-12-01", "We now keep answers for a year."));
  const std::string token = live.user("sam@example.com", 100, false).token();
  AppPane app({.api = live.base(), .config = signedIn(token, "\"seenGuide\": true")});
  app.start();
  ASSERT_TRUE(app.waitUntil([](const std::string& s) {
    return s.find("Please review our Terms") != std::string::npos ||
           s.find("We've updated our Terms") != std::string::npos ||
           s.find("Our Terms of Service have changed.") != std::string::npos;
  })) << app.last();
  EXPECT_EQ(app.last().find(kWelcome), std::string::npos) << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.waitFor(kQuitHint)) << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.exited(0)) << app.last();
}

// A service whose start-up answers wait until the test lets them go.
struct SlowStart {
  tavrin::testing::Service service;
  std::shared_ptr<tavrin::testing::Gate> gate = std::make_shared<tavrin::testing::Gate>();
  SlowStart() {
    service.reply("GET", "/me", 200, R"({"username": "sam@example.com", "credits": 12})");
    service.srv().Get("/difficulties", [g = gate](const httplib::Request&, httplib::Response& res) {
      g->wait(std::chrono::seconds(120));
      res.status = 404;
    });
  }
  ~SlowStart() { gate->release(); }
};

// The banner and the loading line, not moving with animations off; ctrl+c
// quits the splash at once.
TEST(AppStartInTmux, StillSplashUntilTheServiceAnswersAndCtrlCQuitsAtOnce) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  SlowStart slow;
  AppPane app({.api = slow.service.address(),
               .config = signedIn("tok", "\"seenGuide\": true, \"noAnimations\": true"),
               .width = 80,
               .height = 24});
  app.start();
  ASSERT_TRUE(app.waitFor("(  Loading...  )")) << app.last();
  const std::string first = app.styled();
  EXPECT_NE(first.find("/_  __/"), std::string::npos) << first;
  // Still: the same screen, colours included, a while later (the start-up
  // is still held).
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(app.styled(), first);
  app.keys({"C-c"});
  ASSERT_TRUE(app.exited(0)) << app.last();
}

// The animated splash moves (the band of light, the bubbles), outlasts a
// slow start-up and gives way to the chat once the answers are in.
TEST(AppStartInTmux, AnimatedSplashMovesUntilTheStartUpArrives) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  SlowStart slow;
  AppPane app({.api = slow.service.address(),
               .config = signedIn("tok", "\"seenGuide\": true"),
               .width = 80,
               .height = 24});
  app.start();
  ASSERT_TRUE(app.waitFor("(  Loading...  )")) << app.last();
  std::set<std::string> frames;
  const auto began = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - began < 3s) {
    frames.insert(app.styled());
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(frames.size(), 3u) << "the splash moves";
  EXPECT_NE(app.capture().find("(  Loading...  )"), std::string::npos)
      << "no chat before the start-up has arrived\n"
      << app.last();
  slow.gate->release();
  ASSERT_TRUE(app.waitFor(kWelcome)) << app.last();
  EXPECT_NE(app.last().find("◆ 12 tokens"), std::string::npos) << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.waitFor(kQuitHint)) << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.exited(0)) << app.last();
}

}  // namespace
