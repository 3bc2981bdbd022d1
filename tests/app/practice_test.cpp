// Practice questions, the progress card, the weekly goal and the bursts
// after an answer, driven through the app's update step against the
// reference service (and a scripted one where exact replies matter).
#include "app/practice.h"

#include <gtest/gtest.h>

#include "../cli/harness.h"
#include "../server/harness.h"
#include "app/progress.h"
#include "app/usage.h"
#include "harness.h"
#include "replies.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app::testing {
namespace {

using server::testing::LiveServer;
using Scripted = tavrin::testing::Service;

// The split pieces are read as views into text, so each is copied into an owned string before text
// goes out of scope.
std::vector<std::string> lines(std::string_view s) {
  std::vector<std::string> out;
  const std::string text = plain(s);
  for (std::string_view l : term::SplitLines(text)) out.emplace_back(l);
  return out;
}

// The bar character takes three bytes in UTF-8, so it is appended as a string n times instead of
// using the repeat-one-char constructor. Zero or a negative n gives an empty string.
std::string bar(int n) {
  std::string b;
  for (int i = 0; i < n; ++i) b += "━";
  return b;
}

// Pads by display columns, not bytes, so text with wide or multi-byte characters still lines up.
// The max with 0 leaves a string of w columns or more as it is; nothing is ever cut.
std::string padTo(std::string s, int w) {
  s.append(static_cast<size_t>(std::max(w - term::StringWidth(s), 0)), ' ');
  return s;
}

// Full colour while a test looks at which colour something is drawn in.
class trueColour {
 public:
  // The profile is a global setting, so the old one is saved before the change and put back by the
  // destructor. Without that, later tests in the same process would draw in full colour too.
  trueColour() : saved_(term::ColorProfile()) { term::SetColorProfile(term::Profile::TrueColor); }
  ~trueColour() { term::SetColorProfile(saved_); }

 private:
  term::Profile saved_;
};

// Counts matches that do not overlap, since each search resumes after the end of the last match.
// The needle must not be empty: an empty one matches where the search stands, and the loop would
// never move on.
int countOf(const std::string& s, std::string_view what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

class ReadyServer : public LiveServer {
 public:
  // Asks for the prices, without a token, until a call succeeds, resting 10 ms between tries.
  // After 500 failures it gives up quietly, and the test then fails at its first real use of the
  // service.
  ReadyServer() {
    api::Client c = api::New(base(), "");
    for (int i = 0; i < 500 && !c.Prices(server::testing::dl()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

class Practice : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one gets its own service and its own account
  // holding 100 tokens, and no balance or history carries over.
  ReadyServer live;
  std::string token;
  void SetUp() override { token = live.user("sam@example.com", 100).token(); }
  // The steps argument is the inverse of the setting it fills: true leaves the step by step reveal
  // on. The screen is checked with EXPECT because ASSERT can only be used in a function that
  // returns void.
  std::unique_ptr<AppDriver> app(bool steps = true, int width = 100) {
    config::Config c = signedIn(token);
    c.NoStepReveal = !steps;
    auto a = std::make_unique<AppDriver>(live.base(), c, width, 40);
    a->start();
    EXPECT_EQ(a->m->screen, screenChat);
    return a;
  }
  // A question answered and shown whole.
  void answered(AppDriver& a, std::string_view q = "2x + 3 = 11") {
    // Submitting starts the reveal, esc shows the rest at once and settle lets what is left
    // finish. The ASSERTs leave only this helper, not the calling test, so a failure here is
    // usually followed by more failures in the caller.
    a.submit(q);
    a.key("esc");
    a.settle();
    ASSERT_TRUE(a.m->last);
    ASSERT_NE(a.m->last->solveID, 0);
  }
  // Draws the newest entry at 96 columns, which is narrower than the default window of 100. There
  // must be at least one entry, as back() on an empty list is undefined.
  std::string lastLine(AppDriver& a) { return plain(a.m->drawEntry(*a.m->entries.back(), 96)); }
};

// --- Practice and reveal ------------------------------------------------------------------

TEST_F(Practice, ACardThenTheFreeSolutionWithTheTimeTaken) {
  auto a = app();
  answered(*a);
  // Kept so that the practice can be shown to have an id of its own, separate from the question it
  // was made from.
  const int64_t asked = a->m->last->solveID;
  a->submit("/practice");
  ASSERT_TRUE(a->m->practice);
  EXPECT_FALSE(a->m->solving);
  EXPECT_NE(a->m->practice->id, asked);
  const std::string card = lastLine(*a);
  EXPECT_NE(card.find("Your turn"), std::string::npos) << card;
  EXPECT_NE(card.find("Solve "), std::string::npos) << card;
  EXPECT_NE(card.find("Work it out, then /reveal to compare. It's free. 1.5 tokens used"),
            std::string::npos)
      << card;
  // Read after the practice has been charged, so the comparison further down covers the reveal
  // alone.
  const double balance = a->m->credits;
  EXPECT_LT(balance, 100);

  // 42.9 seconds must read as 42s: the time taken is cut down to whole seconds, not rounded.
  a->advance(std::chrono::milliseconds(42'900));
  a->submit("/reveal");
  EXPECT_FALSE(a->m->practice);
  ASSERT_TRUE(a->m->typing);
  // A second shared pointer to the solution. The app lets go of typing once the reveal is over,
  // and the solution's id is still needed at the end of the test.
  const auto solution = a->m->typing;
  EXPECT_EQ(a->m->last, solution) << "explain, follow-ups and practice act on the solution now";
  EXPECT_EQ(solution->kind, "practice");
  EXPECT_TRUE(solution->stepwise);
  EXPECT_EQ(solution->footer, "You took 42s · the solution is free");
  a->settle();
  ASSERT_TRUE(a->m->typing);
  // After settling, the reveal stands at a gate between steps and goes no further without a key,
  // which is why esc is needed next to show the whole solution.
  EXPECT_TRUE(a->m->typing->waiting()) << "revealed step by step like any answer";
  a->key("esc");
  a->settle();
  EXPECT_NE(a->transcript().find("You took 42s · the solution is free"), std::string::npos)
      << a->transcript();
  EXPECT_EQ(a->m->credits, balance) << "the solution is free";

  // The first reveal closed the practice, so a second one finds nothing open and answers with a
  // hint instead of showing the solution twice.
  a->submit("/reveal");
  EXPECT_EQ(lastLine(*a), "No practice question to reveal. Start one with /practice.");
  // The solution is the next thing to practise on.
  a->submit("/practice");
  ASSERT_TRUE(a->m->practice);
  EXPECT_NE(a->m->practice->id, solution->solveID);
}

// Each round practises on what the last one left behind: the first on the answered question, the
// second on the solution revealed in the first.
TEST_F(Practice, TimesTakenAndStepsOff) {
  auto a = app(false);
  answered(*a);
  struct caseRow {
    std::chrono::milliseconds after;
    std::string_view says;
  };
  // 65 s is one minute and 5 seconds, with the seconds padded to two digits. 3600 s stays 60m 00s
  // because the footer has no unit above minutes.
  for (const caseRow& c : {caseRow{65s, "You took 1m 05s · the solution is free"},
                           caseRow{3600s, "You took 60m 00s · the solution is free"}}) {
    a->submit("/practice");
    ASSERT_TRUE(a->m->practice);
    a->advance(c.after);
    a->submit("/reveal");
    ASSERT_TRUE(a->m->last);
    EXPECT_EQ(a->m->last->footer, c.says);
    EXPECT_FALSE(a->m->last->stepwise) << "with /steps off the solution is shown whole";
    a->settle();
    // With no gates to wait at, settling alone carries the reveal to its end, so no esc is needed
    // here.
    EXPECT_FALSE(a->m->typing);
  }
}

TEST_F(Practice, ANewPracticeReplacesTheOpenOneAndCtrlPRevealsIt) {
  auto a = app();
  answered(*a);
  a->submit("/practice");
  ASSERT_TRUE(a->m->practice);
  const int64_t first = a->m->practice->id;
  a->submit("/practice");
  ASSERT_TRUE(a->m->practice);
  const int64_t second = a->m->practice->id;
  EXPECT_NE(first, second);
  EXPECT_FALSE(a->m->picker);
  // The same key has two uses: it reveals the practice that is open, or offers a new one when none
  // is. Here it must go straight to the reveal without opening the picker.
  a->key("ctrl+p");
  EXPECT_FALSE(a->m->picker) << "no offer while a practice is open";
  EXPECT_FALSE(a->m->practice);
  ASSERT_TRUE(a->m->last);
  // The revealed solution carries the id of the second practice, which shows that the newer one
  // took the place of the first rather than queueing behind it.
  EXPECT_EQ(a->m->last->solveID, second);
  EXPECT_EQ(a->m->lastCommand, "/practice") << "a shortcut is not the command to repeat";

  // With no practice open, ctrl+p offers one at the practice price.
  a->key("esc");
  a->settle();
  a->key("ctrl+p");
  ASSERT_TRUE(a->m->picker);
  EXPECT_EQ(a->m->picker->title, "Try a similar question yourself?");
  ASSERT_EQ(a->m->picker->items.size(), 1u);
  EXPECT_EQ(a->m->picker->items[0].label, "Yes");
  EXPECT_EQ(a->m->picker->items[0].detail, "1.5 tokens · seeing the solution is free");
  // The picker has a single item, so enter accepts it and the practice starts as if /practice had
  // been typed.
  a->key("enter");
  EXPECT_FALSE(a->m->picker);
  EXPECT_TRUE(a->m->practice);
}

TEST_F(Practice, NothingToPractiseOrRevealAndOneRequestAtATime) {
  auto a = app();
  a->submit("/practice");
  EXPECT_EQ(lastLine(*a), "Ask a question first, or reopen one with /history.");
  a->key("ctrl+p");
  EXPECT_EQ(lastLine(*a), "Ask a question first, or reopen one with /history.");
  EXPECT_FALSE(a->m->picker);
  a->submit("/reveal");
  EXPECT_EQ(lastLine(*a), "No practice question to reveal. Start one with /practice.");

  answered(*a);
  // Holding the runner keeps the request unfinished, so solving stays true and the second
  // /practice meets the guard. Releasing it lets the first request complete, and that practice
  // must open as usual.
  a->runner().hold();
  a->submit("/practice");
  EXPECT_TRUE(a->m->solving);
  a->submit("/practice");
  EXPECT_EQ(lastLine(*a), "Still working on the last question.");
  a->runner().release();
  ASSERT_TRUE(a->m->practice);
  // The same guard for /reveal. The refused second call must not disturb the first, which still
  // closes the practice once it is released.
  a->runner().hold();
  a->submit("/reveal");
  a->submit("/reveal");
  EXPECT_EQ(lastLine(*a), "Still working on the last question.");
  a->runner().release();
  EXPECT_FALSE(a->m->practice);

  // After /clear there is no answer to practise on.
  a->submit("/clear");
  a->submit("/practice");
  EXPECT_EQ(lastLine(*a), "Ask a question first, or reopen one with /history.");
}

TEST_F(Practice, AnUnreadableQuestionHasNoPracticeAndNoCharge) {
  auto a = app();
  answered(*a, "why is the sky blue");
  // Taken after the question itself was paid for, so an unchanged balance shows that the refused
  // practice cost nothing.
  const double before = a->m->credits;
  a->submit("/practice");
  EXPECT_FALSE(a->m->practice);
  EXPECT_NE(lastLine(*a).find("no practice version of that question"), std::string::npos)
      << lastLine(*a);
  EXPECT_EQ(a->m->credits, before);
}

TEST_F(Practice, ReopeningAnUnrevealedPracticeFromHistoryOpensItAgain) {
  auto a = app();
  answered(*a);
  a->submit("/practice");
  ASSERT_TRUE(a->m->practice);
  const int64_t id = a->m->practice->id;
  a->submit("/clear");
  a->m->practice = nullptr;  // as after starting the app again
  a->key("ctrl+r");
  ASSERT_TRUE(a->m->browser);
  a->advance(1s);
  a->key("enter");
  ASSERT_TRUE(a->m->practice);
  EXPECT_EQ(a->m->practice->id, id);
  a->advance(20s);
  a->submit("/reveal");
  ASSERT_TRUE(a->m->last);
  // The footer says 20s and not 21s: the second spent in the history browser is left out, because
  // the time starts again when the practice is reopened.
  EXPECT_EQ(a->m->last->footer, "You took 20s · the solution is free");
}

// --- Exact replies: flags, failures and what the service writes ---------------------------

class ScriptedPractice : public ::testing::Test {
 protected:
  // The balance falls from 50 to 47 with the first answer. Its solveId of 11 is what the practice
  // routes in these tests are built on, as in /solves/11/practice.
  void SetUp() override {
    svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
    svc.reply("POST", "/solve", 200,
              R"({"response":"[topic] Sums\n[step 1] Add 2 and 3.\n[answer] 5","creditsUsed":3,)"
              R"("creditsRemaining":47,"solveId":11})");
  }
  // Kept out of SetUp so that a test can script its own routes before the app makes its first
  // call. It ends with one answered question, which /practice needs.
  void start() {
    app = std::make_unique<AppDriver>(svc.address(), signedIn("tok"));
    app->start();
    ASSERT_EQ(app->m->screen, screenChat);
    app->submit("2+3");
    app->key("esc");
    app->settle();
    ASSERT_TRUE(app->m->last);
  }
  std::string lastLine() { return plain(app->m->drawEntry(*app->m->entries.back(), 96)); }
  // Declared before app, so it is destroyed after it: members go in reverse order, and the app
  // must not outlive the service it talks to.
  Scripted svc;
  std::unique_ptr<AppDriver> app;
};

TEST_F(ScriptedPractice, FlaggedPracticeOpensNothingButTakesTheBalance) {
  trueColour colour;
  // The three replies are used in order. The first gives a reason, which is shown as it is; the
  // second has none, so a stock sentence is shown; the third is a refusal by status code, which
  // gets the app's own wording.
  replies(svc, "POST", "/solves/11/practice",
          {{200, R"({"flagged":true,"reason":"Not a maths question.","creditsUsed":0.5,)"
                 R"("creditsRemaining":46.5,"solveId":0,"question":""})"},
           {200, R"({"flagged":true,"creditsUsed":0,"creditsRemaining":46.5,"solveId":0})"},
           {402, R"({"error":"Insufficient credits"})"}});
  start();
  for (std::string_view says : {"Not a maths question.", "That request was rejected.",
                                "Not enough tokens for that. Use /buy to top up."}) {
    const size_t before = app->m->entries.size();
    app->submit("/practice");
    EXPECT_FALSE(app->m->practice) << says;
    EXPECT_FALSE(app->m->solving);
    ASSERT_EQ(app->m->entries.size(), before + 1) << says;
    // Compared with its styling in place, which is why the test needs full colour: a line with the
    // right words in another colour would fail here.
    EXPECT_EQ(app->m->drawEntry(*app->m->entries.back(), 96),
              theme::fg(theme::theme.red).render(says))
        << "an error line";
  }
  // The flagged replies bring the balance down to 46.5 even though no practice opens. The 402
  // reply carries no balance, and it must leave that figure alone.
  EXPECT_EQ(app->m->credits, 46.5);
}

TEST_F(ScriptedPractice, AFailedRevealKeepsThePracticeForAnotherTry) {
  svc.reply(
      "POST", "/solves/11/practice", 200,
      R"({"creditsUsed":1.5,"creditsRemaining":45.5,"solveId":12,"question":"Work out 4 + 9"})");
  // The practice reply gave the id 12, so the reveal goes to /practice/12/reveal. It fails on the
  // first request and works on the second.
  replies(svc, "POST", "/practice/12/reveal",
          {{500, R"({"error":"The tutor is resting."})"},
           {200, R"({"response":"[topic] Sums\n[step 1] Add 4 and 9.\n[answer] 13"})"}});
  start();
  app->submit("/practice");
  ASSERT_TRUE(app->m->practice);
  app->advance(5s);
  app->submit("/reveal");
  EXPECT_EQ(lastLine(), "The tutor is resting.");
  // The failed reveal must leave the practice open and clear solving; otherwise the second /reveal
  // would find nothing to show or be turned away as busy.
  ASSERT_TRUE(app->m->practice);
  EXPECT_FALSE(app->m->solving);
  app->advance(3s);
  app->submit("/reveal");
  EXPECT_FALSE(app->m->practice);
  ASSERT_TRUE(app->m->last);
  EXPECT_EQ(app->m->last->solveID, 12);
  // 5 s before the failed try and 3 s after it make 8. The clock is not started again by a
  // failure.
  EXPECT_EQ(app->m->last->footer, "You took 8s · the solution is free")
      << "the time runs from the card to the solution";
}

TEST_F(ScriptedPractice, WhatTheServiceWritesIsCleanedBeforeItIsDrawn) {
  svc.reply("POST", "/solves/11/practice", 200,
            R"({"creditsUsed":1.5,"creditsRemaining":45.5,"solveId":12,)"
            R"("question":"  Work out $\\frac{1}{2}$ + 1\u001b]0;owned\u0007\u001b[2J  "})");
  svc.reply("POST", "/practice/12/reveal", 200,
            R"({"response":"[topic] Halves\u001b]52;c;cGF3bmVk\u0007\n[step 1] Add\u001b[2J.\n)"
            R"([answer] 3/2"})");
  start();
  app->submit("/practice");
  // The drawn text is searched before plain() has touched it, so a control sequence that got
  // through cannot be hidden by the conversion to plain text.
  const std::string rawCard = app->m->drawEntry(*app->m->entries.back(), 96);
  EXPECT_EQ(rawCard.find('\a'), std::string::npos);
  EXPECT_EQ(rawCard.find("\x1b]0"), std::string::npos);
  EXPECT_EQ(rawCard.find("\x1b[2J"), std::string::npos);
  const std::string card = plain(rawCard);
  // Only the control bytes are dropped. The printable rest of each sequence, such as ]0;owned and
  // [2J, stays behind as harmless-looking text in the question.
  EXPECT_NE(card.find("Work out ½ + 1]0;owned[2J"), std::string::npos) << card;
  app->submit("/reveal");
  app->key("esc");
  app->settle();
  const std::string raw = app->m->drawEntry(*app->m->entries.back(), 96);
  EXPECT_EQ(raw.find('\a'), std::string::npos);
  EXPECT_EQ(raw.find("\x1b]52"), std::string::npos);
  EXPECT_EQ(raw.find("\x1b[2J"), std::string::npos);
  // The topic of the revealed solution goes through the same cleaning: its escape and bell bytes
  // are gone and the remaining characters are drawn as text.
  EXPECT_NE(plain(raw).find("Halves]52;c;cGF3bmVk"), std::string::npos) << plain(raw);
}

TEST(PracticeCard, TextWidthFollowsTheWindow) {
  struct caseRow {
    int window, box;
  };
  // The box is the text width, 1 column of padding and a border each side.
  for (const caseRow& c : {caseRow{40, 40}, caseRow{100, 72}, caseRow{12, 16}, caseRow{5, 16}}) {
    const auto ls = lines(practiceCard(std::string(200, 'x'), 1.5, c.window));
    ASSERT_GE(ls.size(), 4u);
    EXPECT_EQ(term::StringWidth(ls[0]), c.box) << c.window;
    EXPECT_EQ(ls[1], "│ " + padTo("Your turn", c.box - 4) + " │") << c.window;
    // The 200 letters have no space to break at, so they are split at the text width. In a box of
    // 72 the first row holds 72 - 4 = 68 of them.
    EXPECT_EQ(ls[3], "│ " + std::string(static_cast<size_t>(c.box - 4), 'x') + " │") << c.window;
  }
}

// --- The progress card ---------------------------------------------------------------------

wire::Insights figures(int64_t streak, bool today, int64_t week, int64_t goal,
                       std::vector<wire::TopicCount> topics = {}) {
  wire::Insights in;
  in.Streak = streak;
  in.ActiveToday = today;
  in.ThisWeek = week;
  in.WeeklyGoal = goal;
  in.Topics = std::move(topics);
  return in;
}

// Days run from oldest to newest, and the strip treats the last one as today. A day with tokens
// counts one question and an empty day none.
std::vector<wire::UsageDay> month(std::vector<double> tokens) {
  std::vector<wire::UsageDay> out;
  for (size_t i = 0; i < tokens.size(); ++i)
    out.push_back({"2026-03-" + std::to_string(10 + i), tokens[i], tokens[i] > 0 ? 1 : 0, 0});
  return out;
}

TEST(ProgressCard, StreakLineAndWeek) {
  struct caseRow {
    wire::Insights in;
    std::string_view streak, week;
  };
  // One day is singular. ActiveToday picks the sentence, but a streak of 0 asks for a start even
  // when the flag is set. A goal of 0 is shown as 1, giving 3 of 1.
  const std::vector<caseRow> cases = {
      {figures(1, true, 2, 5), "▲ 1 day  You've studied today.", "  2 of 5"},
      {figures(2, false, 0, 5), "▲ 2 days  Ask a question today to keep it going.", "  0 of 5"},
      {figures(0, true, 3, 0), "▲ 0 days  Ask a question to start one.", "  3 of 1"},
  };
  for (const caseRow& c : cases) {
    // The last argument is how far the card has been built, from 0 to 1; 1 draws the finished
    // card.
    const auto ls = lines(renderProgress(c.in, {}, 80, 1));
    ASSERT_GE(ls.size(), 7u);
    EXPECT_EQ(ls[0], "Your progress");
    EXPECT_EQ(ls[1], "");
    EXPECT_EQ(ls[2], c.streak);
    EXPECT_EQ(ls[4], "This week");
    EXPECT_TRUE(ls[5].ends_with(c.week)) << ls[5];
    EXPECT_EQ(ls.back(), "Your topics will show up here as you ask questions.");
  }
}

TEST(ProgressCard, GaugeWidthsAndAFullAmberGaugeOverTheGoal) {
  trueColour colour;
  struct caseRow {
    int window, cells;
  };
  for (const caseRow& c : {caseRow{60, 38}, caseRow{30, 16}, caseRow{120, 44}}) {
    const auto ls = lines(renderProgress(figures(1, true, 1, 4), {}, c.window, 1));
    EXPECT_EQ(term::StringWidth(ls[5]), c.cells + 2 + 6) << c.window;  // "  1 of 4"
    // One question of four fills a quarter of the gauge, rounded to whole cells: 38 / 4 = 9.5
    // gives 10, 16 / 4 gives 4 and 44 / 4 gives 11.
    EXPECT_EQ(countOf(ls[5], "█"), static_cast<int>(std::llround(c.cells / 4.0))) << c.window;
  }
  // Over the goal: every cell filled, the last in full amber.
  const std::string over = renderProgress(figures(1, true, 9, 4), {}, 60, 1);
  EXPECT_EQ(countOf(plain(over), "█"), 38);
  EXPECT_EQ(countOf(plain(over), "░"), 0);
  EXPECT_NE(over.find(theme::fg(theme::theme.amber).render("█")), std::string::npos);
  const std::string under = gauge(10, theme::theme.accent, 0.5);
  EXPECT_EQ(plain(under), "█████░░░░░");
  // A share outside 0 to 1 is held to the nearer end, so -1 draws an empty gauge and 7 a full one,
  // both still ten cells wide.
  EXPECT_EQ(plain(gauge(10, theme::theme.accent, -1)), "░░░░░░░░░░");
  EXPECT_EQ(plain(gauge(10, theme::theme.accent, 7)), "██████████");
}

TEST(ProgressCard, TopicsAreTheFirstSixWithBarsToThePeak) {
  std::vector<wire::TopicCount> topics;
  // Counts run from 8 down to 1, so the first topic is the peak that the other bars are measured
  // against, and the last two must not be listed.
  for (int i = 0; i < 8; ++i) topics.push_back({"Topic " + std::to_string(i), "maths", 8 - i});
  topics[0].Topic = "A very long topic name that needs cutting\x1b[2J";
  const auto ls = lines(renderProgress(figures(1, true, 1, 4, topics), {}, 60, 1));
  const auto at = std::find(ls.begin(), ls.end(), "Top topics");
  ASSERT_NE(at, ls.end());
  const std::vector<std::string> rows(at + 1, at + 7);
  EXPECT_EQ(*(at + 7), "");
  EXPECT_EQ(*(at + 8), "See one with /history <topic>.");
  // Label width 60 / 3 = 20, bar width min(max(60 - 20 - 7, 6), 36) = 33.
  EXPECT_EQ(rows[0], "A very long topic n…  " + bar(33) + " 8");
  EXPECT_TRUE(rows[5].starts_with("Topic 5              ")) << rows[5];
  EXPECT_TRUE(rows[5].ends_with(" 3")) << rows[5];
  // The sixth topic has a count of 3 against a peak of 8, so its bar is 3 × 33 / 8 = 12.375,
  // rounded to 12 columns.
  EXPECT_EQ(countOf(rows[5], "━"), static_cast<int>(std::llround(3 * 33 / 8.0)));
  EXPECT_EQ(std::string(ls.back()), "See one with /history <topic>.");
  for (const std::string& l : ls) EXPECT_EQ(l.find("Topic 6"), std::string::npos);
  // Short labels take only their own width.
  const auto narrow =
      lines(renderProgress(figures(1, true, 1, 4, {{"Ratio", "maths", 2}}), {}, 60, 1));
  // Ratio needs only 5 columns, which would leave 60 - 5 - 7 = 48 for the bar; the limit of 36
  // applies instead.
  EXPECT_NE(std::find(narrow.begin(), narrow.end(), "Ratio  " + bar(36) + " 2"), narrow.end());
}

TEST(ProgressCard, ActivityStripShowsTheLastDaysThatFit) {
  trueColour colour;
  std::vector<double> tokens(30, 0);
  tokens[3] = 2;
  tokens[20] = 9;  // the busiest day
  tokens[29] = 1;  // today
  const auto days = month(tokens);
  const auto ls = lines(renderProgress(figures(1, true, 1, 4), days, 20, 1));
  const auto at = std::find(ls.begin(), ls.end(), "Last 30 days");
  ASSERT_NE(at, ls.end());
  EXPECT_EQ(term::StringWidth(*(at + 1)), 20);
  // A width of 20 shows days 10 to 29, so only days 20 and 29 are drawn full.
  EXPECT_EQ(countOf(*(at + 1), "█"), 2) << "day 3 is older than the last 20";
  const std::string strip = activityStrip(days, 30, 1);
  EXPECT_NE(strip.find(theme::fg(theme::theme.accent).render("█")), std::string::npos)
      << "the busiest day in the full accent";
  EXPECT_TRUE(strip.ends_with(theme::fg(theme::theme.amber).render("█"))) << "today in amber";
  EXPECT_EQ(activityStrip({}, 30, 1), "");
  // Even at a build of 0 the first day is drawn, and the other three are held open with spaces so
  // that the strip does not change width as it fills.
  EXPECT_EQ(plain(activityStrip(month({1, 1, 1, 1}), 30, 0)), "█   ") << "fills from the left";
  EXPECT_TRUE(lines(renderProgress(figures(1, true, 1, 4), {}, 60, 1)).size() < ls.size());
}

TEST(ProgressCard, NumbersAndBarsGrowAsTheCardBuilds) {
  const wire::Insights in = figures(10, true, 8, 8, {{"Ratio", "maths", 4}});
  const auto start = lines(renderProgress(in, month({1, 2}), 80, 0));
  // Only the number starts from 0. The sentence beside it is chosen from the real streak of 10, so
  // it does not ask for a first question while the card builds.
  EXPECT_EQ(start[2], "▲ 0 days  You've studied today.");
  EXPECT_TRUE(start[5].ends_with("  0 of 8")) << start[5];
  EXPECT_EQ(countOf(start[5], "█"), 0);
  const auto half = lines(renderProgress(in, month({1, 2}), 80, 0.5));
  EXPECT_EQ(half[2], "▲ 9 days  You've studied today.");  // 10 × easeOut(0.5) = 8.75
  const auto done = lines(renderProgress(in, month({1, 2}), 80, 1));
  EXPECT_EQ(done[2], "▲ 10 days  You've studied today.");
  EXPECT_TRUE(done[5].ends_with("  8 of 8")) << done[5];
}

// --- Progress, goal and bursts in the app -------------------------------------------------

TEST_F(Practice, ProgressShowsTheCardAndKeepsTheFigures) {
  auto a = app();
  answered(*a);
  a->submit("/progress");
  ASSERT_TRUE(a->m->insights);
  EXPECT_EQ(a->m->insights->ThisWeek, 1);
  // The first check is that the entry has a live function at all; the second calls it to ask
  // whether the card is still building. Once built, the function stays but returns false.
  ASSERT_TRUE(a->m->entries.back()->live);
  EXPECT_TRUE(a->m->entries.back()->live());
  const std::string building = a->transcript();
  a->advance(1200ms);
  EXPECT_FALSE(a->m->entries.back()->live());
  const std::string built = a->transcript();
  EXPECT_NE(built, building);
  EXPECT_NE(built.find("▲ 1 day  You've studied today."), std::string::npos) << built;
  EXPECT_NE(built.find("Last 30 days"), std::string::npos) << built;
  EXPECT_NE(built.find("Linear equations"), std::string::npos) << built;
  EXPECT_EQ(a->pendingTimers(), 0u) << "the frame clock stops once it is built";

  // ctrl+t acts even with text in the input; without animations the card
  // is whole at once.
  a->cfg().NoAnimations = true;
  a->type("half a question");
  a->key("ctrl+t");
  // With animations off the card is added without a live function, unlike the finished card above,
  // so nothing asks for frames.
  EXPECT_FALSE(a->m->entries.back()->live);
  EXPECT_EQ(a->m->input.value(), "half a question");
  // No goal was set in this test, so the 10 is what the reference service gives a new account.
  EXPECT_NE(plain(a->m->drawEntry(*a->m->entries.back(), 96)).find("1 of 10"), std::string::npos);
}

TEST_F(Practice, GoalTakesOneToAHundred) {
  auto a = app();
  ASSERT_TRUE(a->m->insights);
  const size_t ran = a->runner().commandsRun();
  // The bad goals cover both sides of the range, words, a missing number, a negative one, extra
  // words after a valid number and a value too large for 64 bits.
  for (std::string_view bad : {"/goal 0", "/goal 101", "/goal ten", "/goal", "/goal -3",
                               "/goal 5 a week", "/goal 99999999999999999999"}) {
    const size_t before = a->m->entries.size();
    a->submit(bad);
    ASSERT_EQ(a->m->entries.size(), before + 1) << bad;
    EXPECT_EQ(plain(a->m->drawEntry(*a->m->entries.back(), 80)),
              "Usage: /goal <questions>, from 1 to 100.")
        << bad;
  }
  EXPECT_EQ(a->runner().commandsRun(), ran) << "nothing is sent for a bad goal";
  for (int goal : {1, 100}) {
    a->submit("/goal " + std::to_string(goal));
    EXPECT_EQ(plain(a->m->drawEntry(*a->m->entries.back(), 80)),
              "Your weekly goal is now " + std::to_string(goal) + " questions.");
    EXPECT_EQ(a->m->insights->WeeklyGoal, goal);
    // Asked from the service again, which shows that the goal was stored there and not only
    // changed in the app's own copy.
    EXPECT_EQ(a->client().Insights(server::testing::dl())->WeeklyGoal, goal);
  }
}

TEST_F(Practice, AnAnswerThatReachesTheGoalBursts) {
  // Set through a separate client before the app starts, so the app loads a goal of 1 along with
  // its first figures.
  ASSERT_TRUE(api::New(live.base(), token).SetGoal(server::testing::dl(), 1));
  auto a = app();
  ASSERT_TRUE(a->m->insights);
  // The figures from before the answer are needed: a burst comes from comparing old and new, here
  // 0 of 1 and then 1 of 1.
  EXPECT_EQ(a->m->insights->ThisWeek, 0);
  a->submit("2+3");
  ASSERT_TRUE(a->m->insights);
  EXPECT_EQ(a->m->insights->ThisWeek, 1);
  EXPECT_NE(a->transcript().find("Weekly goal reached: 1 of 1"), std::string::npos)
      << a->transcript();
  // The next answer lengthens nothing and reaches no new goal.
  a->key("esc");
  a->settle();
  const int bursts = countOf(a->transcript(), "Weekly goal reached");
  a->submit("3+4");
  EXPECT_EQ(a->m->insights->ThisWeek, 2);
  // The count goes from 1 to 2 with the goal already behind it, so no second burst is added and
  // the first one simply stays in the transcript.
  EXPECT_EQ(countOf(a->transcript(), "Weekly goal reached"), bursts);
  EXPECT_EQ(a->transcript().find("day streak"), std::string::npos);
}

TEST_F(Practice, BurstsAfterAnAnswer) {
  auto a = app();
  struct caseRow {
    std::string_view name;
    std::optional<wire::Insights> before;
    wire::Insights after;
    bool announce, animations;
    std::string_view burst;  // empty: none
  };
  // A goal burst needs the count to cross the goal, as from 4 to 5 of 5; going from 6 to 7 does
  // not. A streak burst needs a longer streak of at least two days, and it gives way when the goal
  // is reached by the same answer.
  const std::vector<caseRow> cases = {
      {"goal reached", figures(1, true, 4, 5), figures(1, true, 5, 5), true, true,
       "Weekly goal reached: 5 of 5"},
      {"goal and streak: the goal wins", figures(1, false, 4, 5), figures(2, true, 5, 5), true,
       true, "Weekly goal reached: 5 of 5"},
      {"longer streak", figures(2, false, 1, 5), figures(3, true, 2, 5), true, true,
       "▲ 3 day streak"},
      {"a first day is no streak", figures(0, false, 1, 5), figures(1, true, 2, 5), true, true, ""},
      {"already past the goal", figures(1, true, 6, 5), figures(1, true, 7, 5), true, true, ""},
      {"animations off", figures(1, true, 4, 5), figures(1, true, 5, 5), true, false, ""},
      {"not announced", figures(1, true, 4, 5), figures(1, true, 5, 5), false, true, ""},
      {"nothing known before", std::nullopt, figures(3, true, 5, 5), true, true, ""},
  };
  for (const caseRow& c : cases) {
    // The old figures are put in place directly, so each case is independent of the one before. A
    // null pointer stands for an app that has not loaded any yet.
    a->m->insights = c.before ? std::make_shared<wire::Insights>(*c.before) : nullptr;
    a->cfg().NoAnimations = !c.animations;
    const size_t before = a->m->entries.size();
    a->send(insightsMsg{std::make_shared<wire::Insights>(c.after), c.announce});
    ASSERT_TRUE(a->m->insights) << c.name;
    // The new figures replace the old ones in every case, including those that show no burst.
    EXPECT_EQ(a->m->insights->ThisWeek, c.after.ThisWeek) << c.name;
    if (c.burst.empty()) {
      EXPECT_EQ(a->m->entries.size(), before) << c.name;
      continue;
    }
    ASSERT_EQ(a->m->entries.size(), before + 1) << c.name;
    EXPECT_NE(plain(a->m->drawEntry(*a->m->entries.back(), 80)).find(c.burst), std::string::npos)
        << c.name;
    // Gives the burst time to play before the next case changes the figures.
    a->advance(1s);
  }
}

TEST_F(ScriptedPractice, ProgressOrGoalFailuresShowNoCard) {
  // The insights arrive but the usage call fails. The card needs both, so the failure must leave
  // one error line and no half-filled card.
  svc.reply("GET", "/insights", 200, R"({"streak":2,"thisWeek":1,"weeklyGoal":5})");
  svc.reply("GET", "/usage", 500, R"({"error":"Usage is resting."})");
  svc.reply("POST", "/account/goal", 402, R"({"error":"Insufficient credits"})");
  start();
  const size_t before = app->m->entries.size();
  app->submit("/progress");
  ASSERT_EQ(app->m->entries.size(), before + 1);
  EXPECT_EQ(lastLine(), "Usage is resting.");
  EXPECT_EQ(app->transcript().find("Your progress"), std::string::npos);
  app->submit("/goal 4");
  EXPECT_EQ(lastLine(), "Not enough tokens for that. Use /buy to top up.");
}

}  // namespace
}  // namespace tavrin::app::testing
