// The app off the happy path, through its update step against a scripted
// service: resizing keeps the view where the student left it, a refused
// question comes back to the input, a service out of reach is said once in
// plain words.
#include <gtest/gtest.h>

#include <regex>

#include "../cli/harness.h"
#include "../server/harness.h"
#include "answer/layout.h"
#include "harness.h"
#include "replies.h"
#include "signin/weblogin.h"
#include "term/text.h"

namespace tavrin::app::testing {
namespace {

using Scripted = tavrin::testing::Service;

// Three steps and an answer give the typing places to stop. The first step is 66 characters long,
// so it fits one row of an 80-column window but not of a 60-column one. The "\n" pairs sit in raw
// strings, so they reach the app as JSON escapes.
const std::string kLongReply =
    R"({"response":"[topic] Sums\n[step 1] First line of the working, long enough to wrap on a narrow window.\n)"
    R"([step 2] Second line of the working.\n[step 3] Third line.\n[answer] 5","creditsUsed":3,)"
    R"("creditsRemaining":47,"solveId":11})";

// The service is declared before the app, so it is destroyed after it and the address the app
// holds stays served for the app's whole life.
class Faults : public ::testing::Test {
 protected:
  // The replies are scripted before start(), which already asks for them. A failed ASSERT here
  // leaves only open(), not the test that called it.
  void open(int w = 120, int h = 36) {
    svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
    svc.reply("GET", "/insights", 200, R"({"streak":3})");
    app = std::make_unique<AppDriver>(svc.address(), signedIn("tok"), w, h);
    app->start();
    ASSERT_EQ(app->m->screen, screenChat);
  }
  void run(std::string_view line) {
    app->type(line);
    app->key("enter");
  }
  // Entries that wrap at 60 columns but not at 120, each with its number.
  void fill(int n) {
    // Counting from 10 gives every entry a two-digit number for the sizes used here, so each line
    // has the same length: 3 + 2 + 50 = 55 characters. The letters after the number end the match
    // in firstInView().
    for (int i = 10; i < 10 + n; ++i) run("/zz" + std::to_string(i) + std::string(50, 'a'));
  }
  // The number of the first "/zzNN" entry in view, or -1.
  int firstInView() const {
    // The search finds the leftmost match, which is the topmost entry whose beginning is in view;
    // an entry with only its wrapped tail showing is not counted. The text is kept in a named
    // string because the match points into it.
    static const std::regex re("/zz([0-9]+)");
    std::smatch m;
    const std::string shown = plain(app->m->vp.view());
    return std::regex_search(shown, m, re) ? std::stoi(m[1]) : -1;
  }
  Scripted svc;
  std::unique_ptr<AppDriver> app;
};

// --- Resizing -----------------------------------------------------------------------------------

TEST_F(Faults, AViewAtTheBottomStaysThereThroughEveryResize) {
  // Scripted before the question is sent, since the runner carries out the whole request inside
  // run().
  svc.reply("POST", "/solve", 200, kLongReply);
  open();
  fill(20);
  run("2+3");
  app->settle();
  // The answer must be stopped at a gate with steps still to come, so that the resizes meet a
  // half-shown answer and the Enter below has something to release.
  ASSERT_TRUE(app->m->typing && app->m->typing->waiting());
  // Narrower, wider and shorter windows in turn. The last pair changes the width by a single
  // column at the same height, so nothing but the wrapping can move the view.
  for (auto [w, h] : {std::pair{80, 24}, {60, 20}, {120, 36}, {60, 12}, {61, 12}}) {
    app->resize(w, h);
    EXPECT_TRUE(app->m->vp.atBottom()) << w << "x" << h;
    EXPECT_NE(plain(app->m->vp.view()).find("First line"), std::string::npos) << w << "x" << h;
  }
  // The next step shows where the student is looking.
  app->key("enter");
  // Enter opens the gate; settle() then runs frames until the second step has been typed and the
  // answer waits again or is done.
  app->settle();
  EXPECT_NE(plain(app->m->vp.view()).find("Second line"), std::string::npos);
}

// Wrapping changes how many rows lie above the view, so keeping a row offset would land on another
// entry. The test therefore compares entry numbers, not rows.
TEST_F(Faults, AViewScrolledUpKeepsItsFirstEntryThroughEveryResize) {
  open();
  fill(40);
  app->key("pgup");
  ASSERT_FALSE(app->m->vp.atBottom());
  const int first = firstInView();
  // Rules out -1, where no entry was found, and 10, the very first entry, where a view stuck at
  // the top would pass without keeping its place.
  ASSERT_GT(first, 10);
  for (auto [w, h] : {std::pair{80, 24}, {60, 20}, {120, 36}, {60, 12}}) {
    app->resize(w, h);
    EXPECT_EQ(firstInView(), first) << w << "x" << h;
    EXPECT_FALSE(app->m->vp.atBottom()) << w << "x" << h;
  }
}

// --- A refused question --------------------------------------------------------------------------

// Each refusal, and what the student does to come back to the chat: the
// question waits in the input, untouched, and nothing is sent by itself.
TEST(RefusedQuestion, ComesBackToTheInputWhenTheStudentIsBackOnTheChat) {
  // One way of being refused: the starting balance, what happens on the service once the app is
  // running, the screen the refusal leads to, and the student's way back.
  struct refusal {
    std::string name;
    double tokens;
    std::function<void(server::testing::LiveServer&, api::Client&)> refuse;
    app::screen shows;
    std::function<void(AppDriver&)> comeBack;
  };
  // With no tokens the question itself is turned down and the chat stays. Logging out through the
  // second client ends the app's session too, as both hold the same token; only the password is
  // typed because signedIn() supplies the e-mail address. New terms have to be accepted with "y".
  const std::vector<refusal> cases = {
      {"too few tokens", 0, [](auto&, auto&) {}, screenChat, [](AppDriver&) {}},
      {"session ended", 100,
       [](auto&, api::Client& c) { ASSERT_TRUE(c.Logout(server::testing::dl())); }, screenLogin,
       [](AppDriver& app) { app.submit("correct horse"); }},
      {"new terms", 100,
       [](server::testing::LiveServer& live, auto&) {
         ASSERT_TRUE(live.svc().setTerms("2026-12-01", "What changed"));
       },
       screenTerms, [](AppDriver& app) { app.key("y"); }},
  };
  const std::string question = "solve 2x + 3 = 11";
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.name);
    server::testing::LiveServer live;
    api::Client student = live.user("sam@example.com", r.tokens);
    AppDriver app(live.base(), signedIn(student.token()));
    app.start();
    ASSERT_EQ(app.m->screen, screenChat);
    // Done after start() has reached the chat and before the question is sent, so that it is the
    // question that meets the refusal and not the start.
    r.refuse(live, student);
    app.submit(question);
    // The runner has finished the request by the time submit() returns, so the refusal is already
    // handled here.
    EXPECT_FALSE(app.m->solving);
    EXPECT_EQ(app.m->screen, r.shows);
    r.comeBack(app);
    ASSERT_EQ(app.m->screen, screenChat) << app.screen();
    EXPECT_EQ(app.m->input.value(), question);
    EXPECT_FALSE(app.m->solving) << "nothing is sent by itself";
    EXPECT_TRUE(app.shows(question));
    // Enter sends it again, as it stands: a second question line.
    app.key("enter");
    const std::string t = app.transcript();
    int asked = 0;
    // The transcript holds entries and not the input field, so the question waiting in the input
    // is not counted. The refused attempt leaves one line and the Enter above adds the other, even
    // where the service refuses again.
    for (size_t at = t.find("› " + question); at != std::string::npos;
         at = t.find("› " + question, at + 1))
      ++asked;
    EXPECT_EQ(asked, 2) << t;
  }
}

TEST(RefusedQuestion, WhatWasTypedSinceStays) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam","credits":0.5})");
  svc.reply("POST", "/solve", 402, R"({"error":"insufficient credits"})");
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  // Without the hold, submit() would run the request to its end and there would be no time in
  // which to type. Released, the 402 arrives while the input already holds newer text, which wins,
  // and the old question is dropped.
  app.runner().hold();
  app.submit("what is 2+2");
  app.type("half of 9");
  app.runner().release();
  EXPECT_EQ(app.m->input.value(), "half of 9");
  EXPECT_FALSE(app.m->heldQuestion);
}

// --- The service out of reach --------------------------------------------------------------------

TEST(Offline, AFailedQuestionIsOnePlainLineAndTheHistorySaysItCouldNotLoad) {
  // Held by pointer so that the service can be stopped halfway through the test while the app
  // lives on.
  auto live = std::make_unique<server::testing::LiveServer>();
  AppDriver app(live->base(), signedIn(live->user("sam@example.com").token()));
  app.start();
  ASSERT_EQ(app.m->screen, screenChat);
  live.reset();  // the service stops

  app.submit("2+3");
  const std::string t = app.transcript();
  const std::string said = "Couldn't reach Tavrin. Check your internet connection, then try again.";
  const size_t at = t.find(said);
  ASSERT_NE(at, std::string::npos) << t;
  EXPECT_EQ(t.find(said, at + 1), std::string::npos) << "said once\n" << t;
  // These are the words of the wrapped error inside the program; the student should see the plain
  // sentence in their place.
  EXPECT_EQ(t.find("can't reach"), std::string::npos) << t;
  // The transport's words follow once, in brackets.
  EXPECT_NE(t.find("(", at + said.size()), std::string::npos) << t;

  // The browser opens even though the load fails, and a failed load must not look like an empty
  // history.
  app.submit("/history");
  ASSERT_TRUE(app.m->browser);
  EXPECT_TRUE(app.shows("Couldn't load your history.")) << app.screen();
  EXPECT_FALSE(app.shows("No questions yet")) << app.screen();
}

TEST(Offline, TheWordsForAFailedCall) {
  const Error transport("Failed to connect to 127.0.0.1 port 1: Couldn't connect to server");
  const Error refused =
      Error::with(std::string("not enough tokens"), api::ServiceError{.Status = 402});
  EXPECT_EQ(failureText(Error::wrap("can't reach Tavrin", transport)),
            "Couldn't reach Tavrin. Check your internet connection, then try again. (Failed to "
            "connect to 127.0.0.1 port 1: Couldn't connect to server)");
  // Context wrapped around the unreachable error is left out: "history" does not appear, and the
  // result equals that of the single wrap.
  EXPECT_EQ(failureText(Error::wrap("history", Error::wrap("can't reach Tavrin", transport))),
            failureText(Error::wrap("can't reach Tavrin", transport)));
  // An answer from the service keeps its own message, since the service was reached.
  EXPECT_EQ(failureText(refused), "not enough tokens");
  // Without a wrapped cause there is nothing to put in brackets, and the text passes through
  // unchanged.
  EXPECT_EQ(failureText(Error("can't reach Tavrin")), "can't reach Tavrin");
}

// --- Browser sign-in
// -------------------------------------------------------------------------------

TEST(BrowserSignIn, TheAddressShowsEvenWhenTheBrowserOpened) {
  Scripted svc;
  AppDriver app(svc.address(), config::Config{.SeenGuide = true});
  app.start();
  ASSERT_EQ(app.m->screen, screenLogin);
  app.runner().hold();  // the wait for the browser stays held
  app.key("ctrl+n");
  ASSERT_TRUE(app.m->web);
  ASSERT_EQ(app.opened.size(), 1u);
  EXPECT_TRUE(app.shows("Finish logging in in your browser…"));
  const std::string url = app.m->web->url();
  // Cut at the same width as the screen, because the address may span several rows and a search
  // for it whole would then fail.
  const std::string pieces = term::HardWrap(url, answer::contentWidth(app.m->width));
  for (std::string_view piece : term::SplitLines(pieces))
    EXPECT_TRUE(app.shows(piece)) << piece << "\n" << app.screen();
  // Looks at the raw view, since screen() strips the OSC 8 link sequences. The target has to be
  // the full address even where the visible text is one piece of it.
  EXPECT_NE(app.m->view().find("\x1b]8;;" + url + "\x1b\\"), std::string::npos)
      << "each piece links to the whole address";
  // The held wait is never released in this test, so the sign-in is ended by hand.
  app.m->cancelWebLogin();
}

// --- A worksheet put aside
// --------------------------------------------------------------------------

TEST(KeptSheet, APutAsideSheetComesBackInTheNextRunForTheSameAccountOnly) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam@example.com","credits":50})");
  // Outlives the first driver and carries its stored text to the second, as a file would between
  // two runs.
  std::optional<std::string> kept;
  {
    AppDriver app(svc.address(), signedIn("tok"));
    app.start();
    // Delivers the read worksheet straight to the model, so no picture and no service call are
    // needed.
    worksheetReadMsg m;
    m.sheet = std::make_shared<wire::Worksheet>();
    m.sheet->WorksheetID = 31;
    m.sheet->CreditsRemaining = 49;
    m.sheet->Questions = {"Solve 2x + 3 = 11", "Work out \\frac{1}{2} + \\frac{1}{4}"};
    app.send(term::Msg(m));
    ASSERT_TRUE(app.keptSheet) << "kept as soon as it is paid for";
    app.key("space");  // untick the first
    app.key("esc");
    EXPECT_TRUE(
        app.says("Kept for later. Reopen it with /worksheet. It's still here after you quit."));
    kept = app.keptSheet;
  }
  ASSERT_TRUE(kept);

  // The next run, same account: "Last sheet" reopens it as it was left.
  {
    AppDriver app(svc.address(), signedIn("tok"));
    // Put in place before start(), which is expected to restore the sheet. The account reported by
    // /me matches the one that kept it.
    app.keptSheet = kept;
    app.start();
    ASSERT_TRUE(app.m->sheet);
    EXPECT_FALSE(app.m->sheet->choosing);
    EXPECT_EQ(app.m->sheet->id, 31);
    EXPECT_EQ(app.m->sheet->questions,
              (std::vector<std::string>{"Solve 2x + 3 = 11", "Work out ½ + ¼"}));
    // The first question was unticked before the sheet was put aside, so the stored text must have
    // been updated after the first save.
    EXPECT_EQ(app.m->sheet->checked, (std::vector<bool>{false, true}));
    app.submit("/worksheet");
    ASSERT_TRUE(app.m->picker);
    EXPECT_EQ(app.m->picker->items.back().label, "Last sheet");
    app.key("esc");
    // Signing out forgets it.
    app.submit("/logout");
    ASSERT_EQ(app.m->screen, screenLogin);
    EXPECT_FALSE(app.keptSheet);
  }

  // Another account's sheet, or a damaged file, is not opened.
  for (const std::string& text :
       {std::string(
            R"({"email":"kim@example.com","worksheetId":31,"questions":["a"],"checked":[true]})"),
        std::string(
            R"({"email":"sam@example.com","worksheetId":31,"questions":["a"],"checked":[]})"),
        std::string(R"({"email":"sam@example.com","worksheetId":31,"questions":["a"])")}) {
    AppDriver app(svc.address(), signedIn("tok"));
    // In turn: another account's address, one question with no tick to match it, and JSON without
    // its closing brace.
    app.keptSheet = text;
    app.start();
    EXPECT_FALSE(app.m->sheet) << text;
  }
}

// --- Smaller faults
// ----------------------------------------------------------------------------------

TEST(SmallFaults, TheAccountCardShowsRecentQuestionsAsTheHistoryDoes) {
  Scripted svc;
  svc.reply("GET", "/me", 200,
            R"({"username":"sam","credits":50,"recentSolves":[{"id":1,"level":"long",)"
            R"("tokens_used":3,"prompt_excerpt":"solve 3x^{2} = 12","created_at":"2026-12-01"}]})");
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  app.submit("/account");
  EXPECT_TRUE(app.says("solve 3x² = 12")) << app.transcript();
  EXPECT_FALSE(app.says("^{")) << app.transcript();
}

// A full stop is added unless one is there, and the first letter is raised except when the first
// word is a file name or a label ending in a colon. Empty text stays empty and does not become a
// lone full stop.
TEST(SmallFaults, ErrorsReadAsSentencesAndAFileKeepsItsName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fake.png doesn't look like an image", "fake.png doesn't look like an image."},
      {"notes: not a picture", "notes: not a picture."},
      {"can't open image: x.png: No such file", "Can't open image: x.png: No such file."},
      {"snipping isn't available on this computer (no tool). Attach a file instead",
       "Snipping isn't available on this computer (no tool). Attach a file instead."},
      {"Already a sentence.", "Already a sentence."},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sentence(in), want) << in;
}

TEST(SmallFaults, LoggingInFromTheLoginScreenShowsTheStreakInTheHeader) {
  server::testing::LiveServer live;
  api::Client student = live.user("sam@example.com");
  wire::SolveRequest q;
  q.Prompt = "2+3";
  q.Level = "long";
  // Solved through a separate client before the app exists, so the streak in the header can come
  // only from what the app fetches after logging in.
  ASSERT_TRUE(student.Solve(server::testing::dl(), q));
  AppDriver app(live.base(), config::Config{.Email = "sam@example.com", .SeenGuide = true});
  app.start();
  ASSERT_EQ(app.m->screen, screenLogin);
  app.submit("correct horse");
  ASSERT_EQ(app.m->screen, screenChat);
  ASSERT_TRUE(app.m->insights);
  EXPECT_GT(app.m->insights->Streak, 0);
  EXPECT_TRUE(app.shows("▲ " + std::to_string(app.m->insights->Streak))) << app.screen();
}

}  // namespace
}  // namespace tavrin::app::testing
