// Signing in to the real tavrin binary in a tmux pane against the reference
// service: the password form, the unverified-account hint after a session
// that expired, browser sign-in (with a stand-in xdg-open that notes the
// address it was given, and the website's post played by the test), a
// second ctrl+n replacing the first, and a computer with no browser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../server/harness.h"
#include "../signin/callback_client.h"
#include "app_pane.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tavrin::server::testing::LiveServer;
using tavrin::signin::testing::listening;
using tavrin::signin::testing::postCallback;
using tavrin::testing::AppPane;
using tavrin::testing::parseAddress;
using tavrin::testing::signInAddress;

bool tmuxMissing() {
  return system("command -v tmux >/dev/null 2>&1") != 0;
}

TEST(LoginInTmux, PasswordLoginWithATrimmedLowerCasedEmailAfterARefusal) {
  if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  ASSERT_TRUE(live.svc().addUser("sam@example.com", "correct horse", 100, true, true));
  AppPane app(live.base(), R"({"seenGuide": true})");
  auto& t = app.t;
  ASSERT_TRUE(t.waitFor("enter log in · ctrl+n log in or sign up in browser")) << t.last();
  t.literal("  Sam@Example.COM ");
  t.keys({"Enter"});  // to the password field, nothing sent yet
  t.literal("nope");
  ASSERT_TRUE(t.waitFor("••••")) << t.last();
  EXPECT_EQ(t.last().find("Enter your email"), std::string::npos);
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("Wrong e-mail address or password.")) << t.last();
  EXPECT_EQ(t.last().find("••••"), std::string::npos) << "the password is emptied\n" << t.last();
  t.literal("correct horse");
  ASSERT_TRUE(t.waitFor("•••••••••••••")) << t.last();
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("◆ 100 tokens")) << t.last();
  EXPECT_NE(t.last().find("sam@example.com"), std::string::npos) << t.last();
  const std::string saved = app.settings();
  EXPECT_NE(saved.find("\"email\": \"sam@example.com\""), std::string::npos) << saved;
  EXPECT_TRUE(std::regex_search(saved, std::regex(R"("token": "[^"]{20,}")"))) << saved;
  app.quit();
}

TEST(LoginInTmux, AnExpiredSessionThenAnUnverifiedAccountPointsAtANewLink) {
  if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  ASSERT_TRUE(live.svc().addUser("new@example.com", "correct horse", 10, false, true));
  AppPane app(live.base(),
              R"({"token": "expired-or-revoked", "email": "new@example.com", "seenGuide": true})");
  auto& t = app.t;
  ASSERT_TRUE(t.waitFor("Your session has expired. Please log in")) << t.last();
  // The e-mail is kept, so the password has the focus.
  t.literal("correct horse");
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("Please verify your email first.")) << t.last();
  ASSERT_TRUE(t.waitFor("ctrl+r for a new link.")) << t.last();
  t.keys({"C-r"});
  auto opened = app.waitOpened(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://tavrin.example/reset-password.html?mode=resend");
  app.quit();
}

TEST(LoginInTmux, CtrlNSignsInThroughTheBrowserAndASecondCtrlNReplacesTheFirst) {
  if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  live.user("web@example.com", 25);
  AppPane app(live.base(), R"({"seenGuide": true})");
  auto& t = app.t;
  ASSERT_TRUE(t.waitFor("enter log in · ctrl+n")) << t.last();
  t.keys({"C-n"});
  ASSERT_TRUE(t.waitFor("Finish logging in in your browser…")) << t.last();
  auto opened = app.waitOpened(1);
  ASSERT_EQ(opened.size(), 1u);
  const signInAddress first = parseAddress(opened[0]);
  ASSERT_NE(first.port, 0) << opened[0];
  EXPECT_TRUE(opened[0].starts_with("https://tavrin.example/login?cli_challenge=")) << opened[0];
  EXPECT_TRUE(listening(first.port));

  t.keys({"C-n"});
  opened = app.waitOpened(2);
  ASSERT_EQ(opened.size(), 2u);
  const signInAddress second = parseAddress(opened[1]);
  ASSERT_NE(second.port, 0);
  EXPECT_NE(second.state, first.state);
  // The first attempt's server goes away; nothing of it reaches the screen.
  bool closed = false;
  for (int i = 0; i < 600 && !closed; ++i) {
    closed = !listening(first.port);
    if (!closed) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(closed) << "the replaced attempt's port is still open";
  ASSERT_TRUE(t.waitFor("Finish logging in in your browser…")) << t.last();
  EXPECT_EQ(t.last().find("canceled"), std::string::npos) << t.last();

  // The website's post: a one-time code, only in the body, which the app
  // trades for its session.
  const auto web = live.signInOnWebsite("web@example.com", second.challenge);
  auto r = postCallback(second.port, "state=" + second.state + "&code=" + web.code);
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.header("Location"), "https://tavrin.example/dashboard");
  ASSERT_TRUE(t.waitFor("◆ 25 tokens")) << t.last();
  EXPECT_NE(t.last().find("web@example.com"), std::string::npos) << t.last();
  EXPECT_TRUE(std::regex_search(app.settings(), std::regex(R"("token": "[^"]{20,}")")))
      << app.settings();
  EXPECT_FALSE(listening(second.port));
  app.quit();
}

TEST(LoginInTmux, WithNoBrowserTheSignInAddressIsShownToCopyAndStillWorks) {
  if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  live.user("copy@example.com", 9);
  AppPane app(live.base(), R"({"seenGuide": true})", /*browser=*/false);
  auto& t = app.t;
  ASSERT_TRUE(t.waitFor("enter log in · ctrl+n")) << t.last();
  t.keys({"C-n"});
  ASSERT_TRUE(t.waitFor("https://tavrin.example/login?cli_")) << t.last();
  // The address, wrapped on the status line: join its lines back up.
  std::string joined;
  bool in = false;
  std::istringstream lines(t.last());
  for (std::string l; std::getline(lines, l);) {
    auto b = l.find_first_not_of(' ');
    std::string s = b == std::string::npos ? "" : l.substr(b, l.find_last_not_of(' ') - b + 1);
    if (s.starts_with("https://tavrin.example/login?")) in = true;
    if (!in) continue;
    if (s.empty()) break;
    joined += s;
  }
  const signInAddress a = parseAddress(joined);
  ASSERT_NE(a.port, 0) << joined << "\n" << t.last();
  auto r = postCallback(a.port, "state=" + a.state + "&code=" +
                                    live.signInOnWebsite("copy@example.com", a.challenge).code);
  EXPECT_EQ(r.status, 303);
  ASSERT_TRUE(t.waitFor("◆ 9 tokens")) << t.last();
  app.quit();
}

}  // namespace
