// Browser sign-in with a real browser: the local build of tavrin in tmux
// opens the website's sign-in address (through a stand-in xdg-open that
// notes it), headless chromium signs in there, the website posts to the
// app's callback, and the app ends signed in -- or, after a wrong
// password, shows the website's reason.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "../app/app_pane.h"
#include "../server/harness.h"

namespace {

namespace fs = std::filesystem;
using tavrin::server::testing::LiveServer;
using tavrin::server::testing::quickStreams;
using tavrin::testing::AppPane;
using tavrin::testing::runCommand;
using tavrin::testing::shellQuote;

const std::string kPython = "/usr/bin/python3";
const std::string kHelpers = BROWSER_HELPERS;

// Why no browser can be driven here, or empty.
std::string noBrowser() {
  if (system("command -v tmux >/dev/null 2>&1") != 0) return "tmux is not installed";
  if (access(kPython.c_str(), X_OK) != 0) return kPython + " is missing";
  std::string why =
      runCommand(kPython + " -c " +
                 shellQuote("import sys; sys.path.insert(0, " + shellQuote(kHelpers) +
                            "); import webdriver_util as w; print(w.skip_reason() or '')"));
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  return why;
}

// Runs the website sign-in in chromium; the password goes in on standard
// input from a private file. Returns the exit status and the output.
std::pair<int, std::string> signInOnWebsite(const std::string& dir, const std::string& url,
                                            const std::string& email, const std::string& password,
                                            int tries) {
  const std::string secret = dir + "/password";
  std::ofstream(secret) << password << "\n";
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const std::string cmd = kPython + " " + shellQuote(kHelpers + "/website_sign_in.py") + " " +
                          shellQuote(url) + " " + shellQuote(email) + " " + std::to_string(tries) +
                          " < " + shellQuote(secret) + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class BrowserSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = noBrowser(); !why.empty())
      GTEST_SKIP() << "no browser can run here: " << why;
    live = std::make_unique<LiveServer>(TAVRIN_LOCAL_PORT, quickStreams());
    ASSERT_EQ(live->port(), TAVRIN_LOCAL_PORT) << "the local build's service port is taken";
    ASSERT_TRUE(live->svc().addUser("chromium@example.com", "correct horse", 40, true, true));
  }
  // The local build on its login screen; ctrl+n; the address it opened.
  std::string startBrowserSignIn(AppPane& app) {
    auto& t = app.t;
    EXPECT_TRUE(t.waitFor("enter log in · ctrl+n")) << t.last();
    t.keys({"C-n"});
    EXPECT_TRUE(t.waitFor("Finish logging in in your browser…")) << t.last();
    auto opened = app.waitOpened(1);
    EXPECT_EQ(opened.size(), 1u);
    return opened.empty() ? "" : opened[0];
  }
  std::unique_ptr<LiveServer> live;
};

TEST_F(BrowserSignIn, SigningInOnTheWebsiteSignsTheAppInWithTheBalanceShown) {
  AppPane app(live->base(), R"({"seenGuide": true})", true, TAVRIN_LOCAL_BINARY);
  const std::string url = startBrowserSignIn(app);
  ASSERT_TRUE(url.starts_with(live->base() + "/login?cli_challenge=")) << url;
  auto [code, out] = signInOnWebsite(app.t.dir(), url, "chromium@example.com", "correct horse", 1);
  if (code == 77) GTEST_SKIP() << out;
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("browser at /dashboard"), std::string::npos) << out;
  ASSERT_TRUE(app.t.waitFor("◆ 40 tokens")) << app.t.last() << "\n" << out;
  EXPECT_NE(app.t.last().find("chromium@example.com"), std::string::npos) << app.t.last();
  EXPECT_NE(app.settings().find("\"email\": \"chromium@example.com\""), std::string::npos);
  app.quit();
}

TEST_F(BrowserSignIn, AWrongPasswordOnTheWebsiteShowsItsErrorInTheApp) {
  AppPane app(live->base(), R"({"seenGuide": true})", true, TAVRIN_LOCAL_BINARY);
  const std::string url = startBrowserSignIn(app);
  ASSERT_TRUE(url.starts_with(live->base() + "/login?cli_challenge=")) << url;
  auto [code, out] = signInOnWebsite(app.t.dir(), url, "chromium@example.com", "not it", 3);
  if (code == 77) GTEST_SKIP() << out;
  ASSERT_EQ(code, 0) << out;
  ASSERT_TRUE(app.t.waitFor("Wrong e-mail address or password.")) << app.t.last() << "\n" << out;
  EXPECT_EQ(app.t.last().find("Finish logging in"), std::string::npos) << app.t.last();
  EXPECT_EQ(app.settings().find("\"token\""), std::string::npos) << app.settings();
  app.quit();
}

}  // namespace
