// Signing in through the browser from the login screen, against the
// reference service: the callback is posted to the app's loopback server
// the way the website's page does it.
#include <gtest/gtest.h>

#include "../cli/harness.h"
#include "../server/harness.h"
#include "../signin/callback_client.h"
#include "app_pane.h"
#include "harness.h"
#include "signin/weblogin.h"

namespace tavrin::app::testing {
namespace {

using server::testing::LiveServer;
using signin::testing::listening;
using signin::testing::postCallback;

using tavrin::testing::formValue;

class WebLoginScreen : public ::testing::Test {
 protected:
  WebLoginScreen() {
    api::Client c = api::New(live.base(), "");
    for (int i = 0; i < 500 && !c.Prices(server::testing::dl()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cfg.SeenGuide = true;
  }
  // The login screen, with background commands held so that a browser
  // sign-in can be answered before the app waits for it.
  std::unique_ptr<AppDriver> loginScreen() {
    auto app = std::make_unique<AppDriver>(live.base(), cfg);
    app->start();
    EXPECT_EQ(app->m->screen, screenLogin);
    app->runner().hold();
    return app;
  }
  // Posts what the website posts after a sign-in.
  static int post(const signin::webLogin& w, const std::string& fields) {
    return postCallback(w.port(), "state=" + w.state() + fields).status;
  }
  LiveServer live;
  config::Config cfg;
};

TEST_F(WebLoginScreen, ABrowserSignInStoresTheTokenAndOpensTheChatWithTheBalance) {
  live.user("Ana@Example.com", 42);
  auto app = loginScreen();
  app->key("ctrl+n");
  ASSERT_TRUE(app->m->web);
  auto w = app->m->web;
  ASSERT_EQ(app->opened.size(), 1u);
  EXPECT_EQ(app->opened.back(), w->url());
  EXPECT_TRUE(app->shows("Finish logging in in your browser…"));

  // The website hands over a code; the app trades it for its session.
  auto web = live.signInOnWebsite("ana@example.com", w->challenge());
  EXPECT_EQ(post(*w, "&code=" + web.code), 303);
  app->runner().release();
  ASSERT_EQ(app->m->screen, screenChat) << app->m->loginErr;
  EXPECT_EQ(app->m->web, nullptr);
  EXPECT_FALSE(app->cfg().Token.empty());
  EXPECT_EQ(app->client().token(), app->cfg().Token);
  EXPECT_EQ(app->cfg().Email, "ana@example.com") << "the account's name from the service";
  EXPECT_TRUE(app->says("Ask a question to get"));
  EXPECT_TRUE(app->shows("◆ 42 tokens"));
  EXPECT_FALSE(listening(w->port()));
}

TEST_F(WebLoginScreen, ASecondCtrlNReplacesTheFirstWhoseEndIsNeverShown) {
  live.user("bo@example.com", 5);
  auto app = loginScreen();
  app->key("ctrl+n");
  auto first = app->m->web;
  app->key("ctrl+n");
  auto second = app->m->web;
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_NE(first->state(), second->state());
  EXPECT_EQ(app->opened, (std::vector<std::string>{first->url(), second->url()}));

  // The first attempt's wait ends with its cancellation, which the screen
  // drops; its port is closed.
  ASSERT_TRUE(app->runner().runNext());
  EXPECT_EQ(app->m->web, second);
  EXPECT_EQ(app->m->loginErr, "");
  EXPECT_TRUE(app->shows("Finish logging in in your browser…"));
  EXPECT_FALSE(listening(first->port()));
  // A late callback to the first attempt reaches nobody.
  EXPECT_EQ(postCallback(first->port(), "state=" + first->state() + "&code=x").status, -1);

  EXPECT_EQ(
      post(*second, "&code=" + live.signInOnWebsite("bo@example.com", second->challenge()).code),
      303);
  app->runner().release();
  ASSERT_EQ(app->m->screen, screenChat) << app->m->loginErr;
  EXPECT_EQ(app->cfg().Email, "bo@example.com");
}

TEST_F(WebLoginScreen, APasswordLoginCancelsTheBrowserSignIn) {
  live.user("cy@example.com", 7);
  auto app = loginScreen();
  app->key("ctrl+n");
  auto w = app->m->web;
  ASSERT_TRUE(w);
  app->type("cy@example.com");
  app->key("tab");
  app->type("correct horse");
  app->key("enter");
  EXPECT_EQ(app->m->web, nullptr);
  EXPECT_TRUE(app->shows("Logging in…"));
  app->runner().release();
  ASSERT_EQ(app->m->screen, screenChat) << app->m->loginErr;
  EXPECT_EQ(app->cfg().Email, "cy@example.com");
  EXPECT_FALSE(listening(w->port()));
}

TEST_F(WebLoginScreen, FailuresShowOnTheStatusLineCleanedAndNothingIsStored) {
  struct Case {
    std::string fields;
    std::string shown;
  } cases[] = {
      // The website's own words, without the control characters a page
      // could slip in to drive the terminal.
      {"&error=" + formValue("Account locked\x1b[2J\x1b]0;pwned\a"), "Account locked[2J]0;pwned"},
      {"", "the browser couldn't connect this app"},
      // A code the service does not know: its refusal.
      {"&code=not-a-code",
       "This sign-in has expired or is not valid. Start it again from the app."},
  };
  for (const Case& c : cases) {
    auto app = loginScreen();
    app->key("ctrl+n");
    auto w = app->m->web;
    ASSERT_TRUE(w);
    EXPECT_EQ(post(*w, c.fields), 303);
    app->runner().release();
    EXPECT_EQ(app->m->screen, screenLogin);
    EXPECT_EQ(app->m->loginErr, c.shown);
    EXPECT_EQ(app->m->web, nullptr);
    EXPECT_TRUE(app->cfg().Token.empty());
    EXPECT_TRUE(app->client().token().empty());
    EXPECT_FALSE(app->shows("Finish logging in"));
  }
}

// Another user of the computer reads the sign-in address (it is in the
// browser's arguments), signs in on the website with its challenge as
// themselves and posts their code to the app's port: the app is not signed
// in to their account. A code traded with what the address shows is
// refused too. The owner's own sign-in then goes through.
TEST_F(WebLoginScreen, ASignInMadeFromTheVisibleAddressAloneSignsNobodyIn) {
  live.user("owner@example.com", 1);
  live.user("mallory@example.com", 1000);
  auto app = loginScreen();
  app->key("ctrl+n");
  auto w = app->m->web;
  ASSERT_TRUE(w);
  EXPECT_EQ(w->url().find(w->verifier()), std::string::npos);
  for (const std::string& guess : {w->challenge(), w->state(), std::string()}) {
    auto theirs = live.signInOnWebsite("mallory@example.com", w->challenge());
    api::Client c = api::New(live.base(), "");
    EXPECT_FALSE(c.ExchangeSignInCode(server::testing::dl(), theirs.code, guess).has_value());
  }
  auto theirs = live.signInOnWebsite("mallory@example.com", w->challenge());
  auto r = signin::testing::sendRawAs(
      signin::testing::kOtherUser, w->port(),
      signin::testing::formPost("/callback", "state=" + w->state() + "&code=" + theirs.code));
  if (!r) GTEST_SKIP() << "another user's process needs root here";
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "this login link is not valid");
  EXPECT_TRUE(app->shows("Finish logging in in your browser…"));

  EXPECT_EQ(post(*w, "&code=" + live.signInOnWebsite("owner@example.com", w->challenge()).code),
            303);
  app->runner().release();
  ASSERT_EQ(app->m->screen, screenChat) << app->m->loginErr;
  EXPECT_EQ(app->cfg().Email, "owner@example.com");
}

TEST_F(WebLoginScreen, WithNoBrowserTheAddressIsShownAndTheSignInStillWaits) {
  live.user("di@example.com", 3);
  auto app = loginScreen();
  app->failOpen = true;
  app->key("ctrl+n");
  auto w = app->m->web;
  ASSERT_TRUE(w);
  EXPECT_EQ(app->m->loginErr, w->url());
  // Wrapped at 42 columns, every character still there.
  std::string shown;
  for (char ch : app->screen())
    if (ch != ' ' && ch != '\n' && ch != '\r') shown += ch;
  EXPECT_NE(shown.find(w->state()), std::string::npos) << app->screen();
  EXPECT_EQ(post(*w, "&code=" + live.signInOnWebsite("di@example.com", w->challenge()).code), 303);
  app->runner().release();
  EXPECT_EQ(app->m->screen, screenChat);
}

TEST(LoginForm, TheEmailIsSentTrimmedAndLowerCasedAndThePasswordAsTyped) {
  tavrin::testing::Service svc;
  svc.reply("POST", "/login", 401, R"({"error":"Wrong e-mail address or password."})");
  config::Config c;
  AppDriver app(svc.address(), c);
  app.start();
  app.type("  Kim@EXAMPLE.com  ");
  app.key("enter");
  app.type("  Pass Word ");
  app.key("enter");
  EXPECT_EQ(app.m->loginErr, "Wrong e-mail address or password.");
  EXPECT_EQ(app.m->email.value(), "  Kim@EXAMPLE.com  ") << "the field keeps what was typed";
  std::vector<std::string> logins;
  for (const auto& r : svc.seen())
    if (r.method == "POST" && r.target == "/login") logins.push_back(r.body);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].find(R"("username":"kim@example.com")"), std::string::npos) << logins[0];
  EXPECT_NE(logins[0].find(R"("password":"  Pass Word ")"), std::string::npos) << logins[0];
}

}  // namespace
}  // namespace tavrin::app::testing
