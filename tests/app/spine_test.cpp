// The app's spine against a loopback service: which screen start-up leads
// to, the frame clock, failed calls, the double ctrl+c quit and a whole
// question from Enter to the revealed answer.
#include <gtest/gtest.h>

#include "../cli/harness.h"
#include "../server/harness.h"
#include "core/utf8.h"
#include "harness.h"

namespace tavrin::app::testing {
namespace {

using server::testing::LiveServer;
using Scripted = tavrin::testing::Service;

// The reference service, once it answers (stopping it before its loop has
// started would wait for ever).
class ReadyServer : public LiveServer {
 public:
  // Keeps asking for the prices until one call succeeds, with 10 ms between tries and at most 500
  // of them, so the tests do not race the service's start.
  ReadyServer() {
    api::Client c = api::New(base(), "");
    for (int i = 0; i < 500 && !c.Prices(server::testing::dl()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

class Spine : public ::testing::Test {
 protected:
  ReadyServer live;
  // Creates the account on the test's own service and returns its token, so the app can start as
  // if the user had logged in earlier.
  std::string signIn(const std::string& email = "sam@example.com", double tokens = 100) {
    return live.user(email, tokens).token();
  }
};

// --- Start-up: the state table -------------------------------------------------------------

TEST_F(Spine, SignedOutStartOpensTheLoginScreenWithNoNotice) {
  AppDriver app(live.base());
  app.start();
  EXPECT_EQ(app.m->screen, screenLogin);
  // An empty loginErr sets this start apart from an expired session, which opens the same screen
  // but with a notice.
  EXPECT_EQ(app.m->loginErr, "");
  EXPECT_TRUE(app.m->email.focused());
  EXPECT_TRUE(app.shows("Email"));
  EXPECT_TRUE(app.shows("ctrl+c twice quit"));
}

TEST_F(Spine, SignedInStartOpensTheChatWithWelcomeBalanceAndServiceLists) {
  AppDriver app(live.base(), signedIn(signIn("sam@example.com", 42)));
  app.start();
  ASSERT_EQ(app.m->screen, screenChat);
  EXPECT_TRUE(app.shows("Ask a question to get a step by step walkthrough."));
  EXPECT_TRUE(app.shows("◆ 42 tokens"));
  EXPECT_EQ(app.m->username, "sam@example.com");
  EXPECT_FALSE(app.m->difficulties.empty());
  EXPECT_TRUE(app.m->input.focused());
}

TEST_F(Spine, ExpiredTokenAtStartOpensLoginWithNoticeAndKeepsTheToken) {
  Scripted svc;
  svc.reply("GET", "/me", 401, R"({"error":"session expired"})");
  AppDriver app(svc.address(), signedIn("old-token", "sam@example.com"));
  app.start();
  EXPECT_EQ(app.m->screen, screenLogin);
  EXPECT_EQ(app.m->loginErr, "Your session has expired. Please log in again.");
  // The saved address is filled in already, so the focus goes to the password, the one field still
  // to be typed.
  EXPECT_EQ(app.m->email.value(), "sam@example.com");
  EXPECT_TRUE(app.m->password.focused());
  // A token refused at start-up stays in the settings. One refused in the middle of a session is
  // cleared instead.
  EXPECT_EQ(app.cfg().Token, "old-token");
}

TEST_F(Spine, UnreachableServiceWithATokenOpensTheChatWithTheErrorAndBuiltInLists) {
  // Nothing is expected to listen on port 1 of the loopback address, so the calls fail without
  // leaving the machine.
  AppDriver app("http://127.0.0.1:1", signedIn("tok"));
  app.start();
  ASSERT_EQ(app.m->screen, screenChat);
  const std::string t = app.transcript();
  const size_t welcome = t.find("Ask a question to get");
  const size_t error = t.find("Couldn't reach Tavrin. Check your internet connection");
  ASSERT_NE(welcome, std::string::npos) << t;
  ASSERT_NE(error, std::string::npos) << t;
  // The positions are compared because the order matters: the welcome comes first and the error is
  // added below it.
  EXPECT_LT(welcome, error);
  EXPECT_EQ(app.m->difficulties.size(), fallbackDifficulties().size());
  EXPECT_EQ(app.m->subjects.size(), fallbackSubjects().size());
  EXPECT_EQ(Levels[0].Cost, 3.0);
}

TEST_F(Spine, TermsToAcceptAtStartOpenTheTermsScreen) {
  Scripted svc;
  // The token is accepted here, yet needsAcceptance in the same reply must lead to the terms
  // screen instead of the chat.
  svc.reply(
      "GET", "/me", 200,
      R"({"username":"sam","credits":5,"tos":{"current":"2026-02-01","accepted":"2025-01-01",)"
      R"("summary":"New rules","needsAcceptance":true}})");
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  EXPECT_EQ(app.m->screen, screenTerms);
  ASSERT_TRUE(app.m->terms);
  EXPECT_EQ(app.m->terms->Current, "2026-02-01");
  EXPECT_TRUE(app.shows("New rules"));
}

TEST_F(Spine, PricesFromTheServiceSetLevelCostsButMissingIdsKeepTheirs) {
  Scripted svc;
  // The list gives long a price of 4 but says nothing about the second level, which must keep its
  // 1.5 instead of falling to 0.
  svc.reply("GET", "/prices", 200,
            R"({"levels":{"long":4,"check":2.5},"followup":1,"practice":2})");
  svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  ASSERT_EQ(app.m->screen, screenChat);
  EXPECT_EQ(Levels[0].Cost, 4);
  EXPECT_EQ(Levels[1].Cost, 1.5);
  // A whole price is drawn without decimals, as 4t.
  EXPECT_TRUE(app.shows("Full 4t"));
}

TEST_F(Spine, FirstChatOpensTheTourOnceAndSavesThatItWasSeen) {
  config::Config c = signedIn(signIn());
  c.SeenGuide = false;
  AppDriver app(live.base(), c);
  app.start();
  ASSERT_EQ(app.m->screen, screenChat);
  EXPECT_TRUE(app.m->guide);
  // The tour is marked as seen and saved as soon as it opens, while it is still on the screen, so
  // quitting in the middle does not bring it back next time.
  EXPECT_TRUE(app.cfg().SeenGuide);
  ASSERT_FALSE(app.saved.empty());
  EXPECT_TRUE(app.saved.back().SeenGuide);
}

TEST_F(Spine, NothingIsDrawnBeforeTheFirstWindowSize) {
  AppDriver app(live.base());
  EXPECT_EQ(app.m->view(), "");
  // A key pressed before the size is known is taken without trouble, but there is still nothing to
  // draw into.
  app.key("a");
  EXPECT_EQ(app.m->view(), "");
}

TEST_F(Spine, WithoutAnimationsTheSplashEndsOnTheFirstFrameAfterStartUp) {
  config::Config c;
  c.NoAnimations = true;
  AppDriver app(live.base(), c);
  // startupCmd() returns the command and the second pair of parentheses runs it here, so its
  // result can be sent by hand at the moment the test chooses.
  app.send(app.m->startupCmd()());
  app.resize(80, 24);
  // The start-up result alone does not leave the splash; the change is made when the next frame is
  // handled.
  EXPECT_EQ(app.m->screen, screenSplash);
  app.send(frameMsg{app.now()});
  EXPECT_EQ(app.m->screen, screenLogin);
}

TEST_F(Spine, TheSplashWaitsForStartUpAndLastsAtLeastItsShortestTime) {
  AppDriver app(live.base());
  app.resize(80, 24);
  // Frames with no start-up result: the splash stays, however long.
  for (int i = 0; i < 300; ++i) app.send(frameMsg{app.now() + std::chrono::milliseconds(i * 17)});
  EXPECT_EQ(app.m->screen, screenSplash);
  app.send(app.m->startupCmd()());
  app.advance(1s);
  // Once the result is in, the splash still holds after one second and is gone after two, so the
  // frames sent above did not use up its shortest time.
  EXPECT_EQ(app.m->screen, screenSplash);
  app.advance(1s);
  EXPECT_EQ(app.m->screen, screenLogin);
}

// --- The frame clock ---------------------------------------------------------------------------

TEST_F(Spine, FramesRunOnlyWhileSomethingMoves) {
  AppDriver app(live.base(), signedIn(signIn()));
  app.start();
  // Start-up leaves some movement behind it, so the clock is given a second to run down before it
  // is checked.
  app.advance(1s);
  EXPECT_FALSE(app.m->ticking);
  EXPECT_EQ(app.pendingTimers(), 0u) << "an idle chat must not tick";
  const auto before = app.m->frame;
  app.type("hello");
  EXPECT_EQ(app.pendingTimers(), 0u);
  // The frame counter has not moved, so typing redraws the input without starting the frame clock.
  EXPECT_EQ(app.m->frame, before);
}

// --- Ctrl+c -------------------------------------------------------------------------------------

TEST_F(Spine, CtrlCClearsFirstAndQuitsOnTheSecondWithinTwoSeconds) {
  AppDriver app(live.base(), signedIn(signIn()));
  app.start();
  app.type("/le");
  app.key("ctrl+c");
  EXPECT_FALSE(app.quitted());
  // The first press clears the half-typed command and arms the quit at the same time; the second
  // one comes a second later, inside the two-second window.
  EXPECT_EQ(app.m->input.value(), "");
  EXPECT_TRUE(app.shows("Press ctrl+c again to quit"));
  app.advance(1s);
  app.key("ctrl+c");
  EXPECT_TRUE(app.quitted());
}

TEST_F(Spine, CtrlCAfterTheWindowOnlyRearmsAndAnotherKeyDisarms) {
  AppDriver app(live.base(), signedIn(signIn()));
  app.start();
  app.key("ctrl+c");
  // 100 ms past the two-second window, so the hint has gone and the next press counts as a first
  // one again.
  app.advance(2100ms);
  EXPECT_FALSE(app.shows("Press ctrl+c again to quit"));
  app.key("ctrl+c");
  EXPECT_FALSE(app.quitted());
  // The press before this armed the quit. Typing a letter disarms it, so the following ctrl+c only
  // clears the input and arms again, and it takes one more to quit.
  app.key("x");
  app.key("ctrl+c");
  EXPECT_FALSE(app.quitted());
  app.key("ctrl+c");
  EXPECT_TRUE(app.quitted());
}

TEST_F(Spine, CtrlCOnTheSplashQuitsAtOnce) {
  AppDriver app(live.base());
  app.resize(80, 24);
  // There is no input to clear on the splash, so one press is enough.
  app.key("ctrl+c");
  EXPECT_TRUE(app.quitted());
}

// --- Failed calls -------------------------------------------------------------------------------

TEST_F(Spine, ASessionThatExpiresMidwayClearsTheTokenAndOpensLogin) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
  // The session is good at start-up and is refused only when the question is sent, which takes a
  // different path from a token refused at the start.
  svc.reply("POST", "/solve", 401, R"({"error":"expired"})");
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  ASSERT_EQ(app.m->screen, screenChat);
  app.type("what is 2+2");
  app.key("enter");
  EXPECT_EQ(app.m->screen, screenLogin);
  EXPECT_EQ(app.m->loginErr, "Your session has expired. Please log in again.");
  // The token is dropped from both the settings and the client, so no later call can go out with
  // it.
  EXPECT_EQ(app.cfg().Token, "");
  EXPECT_EQ(app.client().token(), "");
  // Left set, this would turn away the first question after logging in again as if the old one
  // were still running.
  EXPECT_FALSE(app.m->solving);
  EXPECT_NE(app.transcript().find("what is 2+2"), std::string::npos) << "the transcript stays";
}

TEST_F(Spine, TooFewTokensSaysHowToTopUp) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam","credits":0.5})");
  // The service's own text for a 402 is not shown; the app replaces it with a sentence that names
  // the command to use.
  svc.reply("POST", "/solve", 402, R"({"error":"insufficient credits"})");
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  app.type("what is 2+2");
  app.key("enter");
  EXPECT_NE(app.transcript().find("Not enough tokens for that. Use /buy to top up"),
            std::string::npos)
      << app.transcript();
  EXPECT_FALSE(app.m->solving);
}

TEST_F(Spine, TermsRequiredByACallOpenTheTermsScreen) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
  // The terms come with the error itself, so the app can open the screen from the failed call's
  // reply.
  svc.reply("POST", "/solve", 428,
            R"({"error":"terms","tos":{"current":"v2","accepted":"v1","needsAcceptance":true}})");
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  app.type("what is 2+2");
  app.key("enter");
  EXPECT_EQ(app.m->screen, screenTerms);
  EXPECT_FALSE(app.m->solving);
}

TEST_F(Spine, OtherFailuresBecomeARedLineAndTheBalanceIsFetchedAgain) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
  svc.reply("POST", "/solve", 500, R"({"error":"tutor is asleep"})");
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  // The app has already asked for /me at start-up, so the requests are counted before and after
  // the failure and only the difference is checked.
  const auto before = svc.seen();
  const auto mesBefore =
      std::count_if(before.begin(), before.end(), [](const auto& s) { return s.target == "/me"; });
  app.type("what is 2+2");
  app.key("enter");
  EXPECT_NE(app.transcript().find("tutor is asleep"), std::string::npos) << app.transcript();
  const auto seen = svc.seen();
  const auto mes =
      std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.target == "/me"; });
  // Exactly one more: a failed question may or may not have been charged, and the balance is read
  // again to find out.
  EXPECT_EQ(mes, mesBefore + 1);
}

TEST_F(Spine, ASettingsFileThatCannotBeWrittenIsReportedOnce) {
  AppDriver app(live.base(), signedIn(signIn()));
  app.start();
  app.failSave = true;
  // Two changes of level mean two failed saves, but only the first is reported. The level still
  // moves on both times.
  app.key("tab");
  app.key("tab");
  const std::string t = app.transcript();
  const size_t first = t.find("Couldn't save settings: disk full");
  ASSERT_NE(first, std::string::npos) << t;
  EXPECT_EQ(t.find("Couldn't save settings", first + 1), std::string::npos);
  EXPECT_EQ(app.cfg().Level, "answer") << "the change stays in memory";
}

// --- A question, end to end ----------------------------------------------------------------

TEST_F(Spine, AQuestionStreamsRevealsStepByStepAndEndsWithTheFooter) {
  AppDriver app(live.base(), signedIn(signIn("sam@example.com", 100)), 100, 40);
  app.start();
  app.type("2+3");
  app.key("enter");
  // The service's stream and final result have all arrived.
  EXPECT_FALSE(app.m->solving);
  ASSERT_TRUE(app.m->typing);
  EXPECT_TRUE(app.m->typing->stepwise);
  EXPECT_NE(app.transcript().find("› 2+3"), std::string::npos);
  // Counted before any gate is opened, and checked to be above 0 so that the loop below has steps
  // to walk through.
  const int steps = app.m->typing->stepCount();
  ASSERT_GT(steps, 0) << app.m->typing->raw;
  app.settle();
  ASSERT_TRUE(app.m->typing);
  EXPECT_TRUE(app.m->typing->waiting());
  EXPECT_TRUE(app.shows("enter"));
  // One enter for each step and one to spare. The bound stops a stuck reveal from looping for
  // ever, and the check of typing avoids sending enter to the chat input once the answer is
  // complete.
  for (int i = 0; i < steps + 1 && app.m->typing; ++i) {
    app.key("enter");
    app.settle();
  }
  EXPECT_FALSE(app.m->typing);
  ASSERT_TRUE(app.m->last);
  EXPECT_NE(app.m->last->solveID, 0);
  // Time for the shown balance to count down to the real one, which keeps the frame clock running
  // until the two are equal.
  app.advance(2s);
  const std::string s = app.screen();
  EXPECT_NE(s.find("left"), std::string::npos) << s;
  EXPECT_NE(s.find("5"), std::string::npos) << s;
  EXPECT_LT(app.m->credits, 100);
  EXPECT_EQ(app.m->shownCredits, app.m->credits) << "the balance has finished counting";
  EXPECT_EQ(app.pendingTimers(), 0u) << "the clock stops once everything has settled";
}

TEST_F(Spine, EscShowsAllOfATypingAnswerAtOnce) {
  AppDriver app(live.base(), signedIn(signIn()));
  app.start();
  app.type("2+3");
  app.key("enter");
  ASSERT_TRUE(app.m->typing);
  // Keeps the answer reachable after esc, when the app has let go of typing, and lets the test
  // check that last is the same object and not a copy.
  auto a = app.m->typing;
  app.key("esc");
  EXPECT_FALSE(app.m->typing);
  EXPECT_TRUE(a->done);
  EXPECT_EQ(app.m->last, a);
}

TEST_F(Spine, EnterWhileSolvingKeepsTheInput) {
  AppDriver app(live.base(), signedIn(signIn()));
  app.start();
  // Set by hand, with no request running, so that only the guard in front of a new question is
  // tested.
  app.m->solving = true;
  app.type("next one");
  app.key("enter");
  EXPECT_EQ(app.m->input.value(), "next one");
  EXPECT_NE(app.transcript().find("Still working on the last question."), std::string::npos);
}

TEST_F(Spine, QuestionLengthLimitsCountCharacters) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
  svc.reply("POST", "/solve", 200,
            R"({"response":"[answer] ok","creditsUsed":1,"creditsRemaining":49,"solveId":7})");
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  std::string q201;
  // Each é takes two bytes in UTF-8, so the text is 402 bytes long but 201 characters. A limit
  // that counted bytes would report the wrong number.
  for (int i = 0; i < 201; ++i) q201 += "é";
  app.paste(q201);
  app.key("enter");
  EXPECT_NE(app.transcript().find("That's 201 characters. The limit is 200."), std::string::npos);
  EXPECT_EQ(utf8::Decode(app.m->input.value()).size(), 201u);
  // One backspace removes a whole character and brings the text to exactly 200, which is still
  // allowed.
  app.key("backspace");
  app.key("enter");
  EXPECT_EQ(app.m->input.value(), "");
  // Which of the two is set depends on whether the answer is still being revealed, so either one
  // shows that the question was accepted.
  EXPECT_TRUE(app.m->typing || app.m->last);
}

TEST_F(Spine, AFlaggedReplyIsAWarningWithThePenalty) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
  // The flagType picks the first sentence of the warning, and the empty reason is replaced by a
  // stock one. The charge of 1 is shown as a penalty, in the singular.
  svc.reply("POST", "/solve", 200,
            R"({"response":"","flagged":true,"flagType":"excessive","reason":"","creditsUsed":1,)"
            R"("creditsRemaining":49,"solveId":9})");
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  app.type("a huge thing");
  app.key("enter");
  app.key("esc");
  app.advance(2s);
  const std::string t = app.transcript();
  EXPECT_NE(t.find("This was flagged as an excessively large request."), std::string::npos) << t;
  EXPECT_NE(t.find("Request rejected."), std::string::npos) << t;
  EXPECT_NE(t.find("Penalty: 1 token · 49 left"), std::string::npos) << t;
  // A flagged reply does not become the last answer even though it has a solveId, so follow-ups
  // and practice have nothing to act on.
  EXPECT_FALSE(app.m->last);
}

TEST_F(Spine, AStreamThatFailsAfterSomeTextRemovesThePartialAnswer) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
  // The status is 200 and the failure arrives inside the stream, after two pieces of text. Each
  // event ends with a blank line, which is what separates it from the next.
  svc.srv().Post("/solve", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "data: {\"type\":\"delta\",\"text\":\"[topic] Sums \\n[step 1] Add the \"}\n\n"
        "data: {\"type\":\"delta\",\"text\":\"numbers together \"}\n\n"
        "data: {\"type\":\"error\",\"error\":\"the tutor fell over\"}\n\n",
        "text/event-stream");
  });
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  app.submit("2+3");
  EXPECT_EQ(app.runner().count<streamMsg>(), 2u) << "two pieces came before the failure";
  EXPECT_FALSE(app.m->solving);
  EXPECT_FALSE(app.m->typing);
  EXPECT_FALSE(app.m->stream);
  // The text that had already been drawn must go with the failure, or an unfinished answer would
  // stay in the transcript above the error.
  for (const auto& e : app.m->entries) EXPECT_FALSE(e->answer) << "the partial answer is gone";
  EXPECT_TRUE(app.says("the tutor fell over")) << app.transcript();
  const auto seen = svc.seen();
  EXPECT_EQ(seen.back().target, "/me") << "the balance is fetched again";
}

TEST_F(Spine, EscWhileStreamingOnlySkipsTheGatesUntilTheResult) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
  svc.reply("POST", "/solve", 200,
            R"({"response":"[topic] T\n[step 1] A.\n[step 2] B.\n[answer] C","creditsUsed":3,)"
            R"("creditsRemaining":47,"solveId":5})");
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  // A streaming answer is built by hand and given to the app, which holds it in the state between
  // the first text and the final result for as long as the test needs.
  auto a = std::make_shared<answer::answerState>(answer::newAnswer(app.now(), true));
  a->streaming = true;
  app.m->typing = a;
  app.m->pushAnswer(a);
  app.key("esc");
  // Esc is remembered, so that the answer will not stop at its gates, but it stays in typing
  // because more text may still come.
  EXPECT_TRUE(a->skipped);
  EXPECT_FALSE(a->done) << "a streaming answer is not finished by esc";
  EXPECT_EQ(app.m->typing, a);
}

// --- Password login --------------------------------------------------------------------------

TEST_F(Spine, PasswordLoginStoresTheTokenAndOpensTheChat) {
  live.user("kim@example.com", 30);
  config::Config c;
  // Marked as seen so that the tour does not open over the chat after the login.
  c.SeenGuide = true;
  AppDriver app(live.base(), c);
  app.start();
  ASSERT_EQ(app.m->screen, screenLogin);
  // The spaces and capitals are part of the test: the login works, and the address is stored
  // trimmed and in lower case.
  app.type("  KIM@example.com ");
  app.key("enter");
  EXPECT_TRUE(app.m->password.focused()) << "enter with no password only moves on";
  app.type("wrong");
  app.key("enter");
  EXPECT_EQ(app.m->screen, screenLogin);
  EXPECT_FALSE(app.m->loginErr.empty());
  // The refused password is cleared and the focus stays on its field, so the next attempt can be
  // typed straight away without adding to the old text.
  EXPECT_EQ(app.m->password.value(), "");
  app.type("correct horse");
  app.key("enter");
  ASSERT_EQ(app.m->screen, screenChat);
  EXPECT_FALSE(app.cfg().Token.empty());
  EXPECT_EQ(app.cfg().Email, "kim@example.com");
  EXPECT_TRUE(app.shows("◆ 30 tokens"));
}

TEST_F(Spine, LoginNeedsBothFieldsAndLinksFallBackToTheAddress) {
  AppDriver app(live.base());
  app.start();
  app.key("tab");
  app.key("enter");
  EXPECT_EQ(app.m->loginErr, "Enter your email and password.");
  // Stands for a browser that cannot be opened. The address is then shown on the screen so the
  // user can still copy it.
  app.failOpen = true;
  app.key("ctrl+t");
  EXPECT_EQ(app.m->loginErr, "https://tavrin.example/legal#tos");
}

TEST_F(Spine, AnUnverifiedAccountIsToldToVerifyAndCtrlROffersANewLink) {
  Scripted svc;
  svc.reply("POST", "/login", 403, R"({"error":"verify first","requiresVerification":true})");
  AppDriver app(svc.address());
  app.start();
  // Pressed once before the login and once after it, as the key changes its meaning: it opens the
  // password reset page until the service says the account is unverified, and the resend page from
  // then on.
  app.key("ctrl+r");
  EXPECT_EQ(app.opened.back(), "https://tavrin.example/reset-password.html");
  app.type("new@example.com");
  app.key("tab");
  app.type("pw");
  app.key("enter");
  EXPECT_EQ(app.m->loginErr,
            "Please verify your email first. Check your inbox, or press ctrl+r for a new link.");
  app.key("ctrl+r");
  EXPECT_EQ(app.opened.back(), "https://tavrin.example/reset-password.html?mode=resend");
  const auto seen = svc.seen();
  ASSERT_FALSE(seen.empty());
  // The last request is still the login, with the password as it was typed, so opening the two
  // pages sent nothing to the service.
  EXPECT_NE(seen.back().body.find("\"password\":\"pw\""), std::string::npos) << seen.back().body;
}

TEST_F(Spine, AfterASessionExpiredMidUseLoggingInAddsNoSecondWelcome) {
  live.user("kim@example.com", 30);
  AppDriver app(live.base(), signedIn("stale-token", "kim@example.com"));
  app.start();
  ASSERT_EQ(app.m->screen, screenLogin);  // the stale token is refused
  // Gives the transcript an entry before the login, as if work had been done earlier; a welcome
  // below it would be out of place.
  app.m->pushInfo("earlier work");
  app.type("correct horse");
  app.key("enter");
  ASSERT_EQ(app.m->screen, screenChat);
  const std::string t = app.transcript();
  EXPECT_EQ(t.find("Ask a question to get"), std::string::npos) << t;
  EXPECT_NE(t.find("earlier work"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::app::testing
