// The history browser, the usage card, buying tokens and purchases,
// driven through the app's update step against the reference service.
#include <gtest/gtest.h>

#include "../server/harness.h"
#include "../server/seed.h"
#include "app/buy.h"
#include "app/history.h"
#include "app/usage.h"
#include "harness.h"
#include "theme/theme.h"

namespace tavrin::app::testing {
namespace {

using server::testing::LiveServer;
using server::testing::Numbered;
using server::testing::StampAgo;
using server::testing::Store;
using server::testing::StoredSolve;

// The service on its own may not answer at once, so the constructor returns only when a first
// request has worked or the tries are used up.
class ReadyServer : public LiveServer {
 public:
  ReadyServer() {
    api::Client c = api::New(base(), "");
    // Price lists are asked for with an empty token, so this works before any user exists. At most
    // 500 tries with 10 ms between them, then the tests go ahead anyway.
    for (int i = 0; i < 500 && !c.Prices(server::testing::dl()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

class Browsing : public ::testing::Test {
 protected:
  // A member of the fixture, so it outlives the drivers the tests create as local variables.
  ReadyServer live;
  std::string token;
  // The starting balance of 100 matters later: the purchase test adds 50 and expects 150.
  void SetUp() override { token = live.user("sam@example.com", 100).token(); }
  // The default of 120 columns is wide enough for the preview pane. Tests that count only list
  // requests pass 80 to keep previews out of the way.
  std::unique_ptr<AppDriver> app(int width = 120, int height = 30) {
    auto a = std::make_unique<AppDriver>(live.base(), signedIn(token), width, height);
    a->start();
    EXPECT_EQ(a->m->screen, screenChat);
    return a;
  }
  // Requests are counted by the messages their answers arrive in, here one historyListMsg for each
  // list.
  size_t lists(AppDriver& a) { return a.runner().count<historyListMsg>(); }
  size_t details(AppDriver& a) { return a.runner().count<historyDetailMsg>(); }
};

// --- The history browser ------------------------------------------------------------------

TEST_F(Browsing, WideScreenShowsListAndPreviewFetchedOnceWhenTheSelectionRests) {
  StoredSolve older;
  older.prompt = "Solve 2x + 3 = 7";
  older.response = "[topic] Linear equations\n[step] Take 3 from both sides\n[answer] x = 2";
  older.topic = "Linear equations";
  // Five minutes past the third hour, so the age still reads "3h ago" however long the test takes.
  older.createdAt = StampAgo(std::chrono::hours(3) + std::chrono::minutes(5));
  StoredSolve check;
  check.kind = "check";
  check.prompt = "Is 7 + 8 = 15?\x1b[2J";
  check.topic = "Fractions\x1b]0;owned\a";
  // The last item stored is the newest and comes first in the list, so "check" is the one selected
  // when the browser opens.
  Store(live.svc(), "sam@example.com", {older, check});

  auto a = app(120, 30);
  a->key("ctrl+r");
  ASSERT_TRUE(a->m->browser);
  const std::string s = a->screen();
  EXPECT_NE(s.find("History  2 questions  all"), std::string::npos) << s;
  EXPECT_NE(s.find("▌ Is 7 + 8 = 15?"), std::string::npos) << s;
  EXPECT_NE(s.find("working check · Fractions"), std::string::npos) << s;
  EXPECT_NE(s.find("Linear equations · 3h ago"), std::string::npos) << s;
  EXPECT_NE(s.find("│ Loading…"), std::string::npos) << s;
  EXPECT_NE(s.find("↑/↓ choose · enter open · ctrl+s save · tab saved only · esc back"),
            std::string::npos);
  // Nothing from the service reaches the terminal as a control sequence.
  EXPECT_EQ(a->m->view().find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(a->m->view().find("\x1b]0;"), std::string::npos);
  // The screen is exactly the window's height.
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 30 - 2);

  // The preview is asked for 120 ms after the selection rests, once.
  a->advance(119ms);
  EXPECT_EQ(details(*a), 0u);
  a->advance(2ms);
  EXPECT_EQ(details(*a), 1u);
  // Leaving after 50 ms must cancel the pending peek. Only the second move down, followed by 200
  // ms of rest, makes a request.
  a->key("down");
  a->advance(50ms);
  a->key("up");  // back to a cached item: no peek at all
  a->advance(50ms);
  a->key("down");
  a->advance(200ms);
  EXPECT_EQ(details(*a), 2u);
  EXPECT_TRUE(a->shows("Take 3 from both sides")) << a->screen();
  // Both items are cached now, so moving between them and resting for 500 ms asks for nothing
  // more.
  a->key("up");
  a->key("down");
  a->advance(500ms);
  EXPECT_EQ(details(*a), 2u);

  // Enter on a previewed item opens it without another request.
  a->key("enter");
  EXPECT_EQ(details(*a), 2u);
  EXPECT_FALSE(a->m->browser);
  const std::string t = a->transcript();
  EXPECT_NE(t.find("› Solve 2x + 3 = 7"), std::string::npos) << t;
  EXPECT_NE(t.find("x = 2"), std::string::npos) << t;
  EXPECT_NE(t.find("From 3h ago · 3 tokens"), std::string::npos) << t;
  ASSERT_TRUE(a->m->last);
  // The reopened answer becomes the last one, with its id from the service, as if it had just been
  // asked.
  EXPECT_NE(a->m->last->solveID, 0);
  EXPECT_TRUE(a->m->last->done);
}

TEST_F(Browsing, NarrowScreenShowsTheListAloneAndFetchesNoPreview) {
  Store(live.svc(), "sam@example.com", Numbered(3));
  auto a = app(80, 24);
  a->submit("/history");
  // Far longer than the 120 ms rest, so a preview would have been asked for if 80 columns allowed
  // one.
  a->advance(1s);
  a->key("down");
  a->advance(1s);
  EXPECT_EQ(details(*a), 0u);
  const std::string s = a->screen();
  EXPECT_EQ(s.find("│"), std::string::npos) << s;
  EXPECT_NE(s.find("Question 2: work out"), std::string::npos) << s;
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 24 - 2);
  // Resized wide, the list narrows to 45% and the preview follows.
  a->resize(100, 24);
  // Moving the selection starts a new rest period, and the 200 ms after it let the preview go out.
  a->key("up");
  a->advance(200ms);
  EXPECT_EQ(details(*a), 1u);
  EXPECT_NE(a->screen().find("│"), std::string::npos);
  // 45% of 100 columns.
  EXPECT_EQ(a->m->listWidth(), 45);
}

TEST_F(Browsing, ThreeQuickLettersSendOneSearchAndOlderAnswersAreDropped) {
  std::vector<StoredSolve> solves = Numbered(5);
  // The single prompt with "exp" in it, so the search must find exactly one of the five.
  solves[1].prompt = "Expand (x + 1)(x + 2)";
  Store(live.svc(), "sam@example.com", solves);
  auto a = app(80, 30);  // no previews: only list requests
  a->key("ctrl+r");
  const size_t opened = lists(*a);
  EXPECT_EQ(opened, 1u);
  // Each letter restarts the wait of 220 ms. After the "p" 100 ms have passed, then 119 more make
  // 219 and nothing is sent, and the last 2 make 221 and one search goes out.
  for (std::string_view k : {"e", "x", "p"}) {
    a->key(k);
    a->advance(100ms);
  }
  EXPECT_EQ(lists(*a), opened);
  a->advance(119ms);
  EXPECT_EQ(lists(*a), opened);
  a->advance(2ms);
  EXPECT_EQ(lists(*a), opened + 1);
  ASSERT_EQ(a->m->browser->items.size(), 1u);
  EXPECT_EQ(a->m->browser->total, 1);

  // A search whose answer comes after the query changed again is ignored.
  a->runner().hold();
  // Leaves "e" as the query, and the 220 ms after it are enough to send that search.
  a->keys({"backspace", "backspace"});
  a->advance(220ms);
  ASSERT_EQ(a->runner().held(), 1u);
  a->key("z");  // "ez" matches nothing
  a->runner().release();
  // "e" occurs in all five prompts, so a late answer that was accepted would show five items in
  // place of the one left from "exp".
  EXPECT_EQ(a->m->browser->items.size(), 1u) << "the answer for \"e\" was dropped";
  a->advance(220ms);
  EXPECT_TRUE(a->m->browser->items.empty());
  EXPECT_TRUE(a->shows("Nothing matches that.")) << a->screen();
}

TEST_F(Browsing, TheNextPageLoadsNearTheEndOnceAndNotPastTheTotal) {
  Store(live.svc(), "sam@example.com", Numbered(100));
  auto a = app(80, 30);
  a->key("ctrl+r");
  // Refers into the open browser, so it is good only as long as the browser stays open, which it
  // does to the end of the test.
  historyBrowser& b = *a->m->browser;
  ASSERT_EQ(b.items.size(), 40u);
  EXPECT_EQ(b.total, 100);
  EXPECT_TRUE(a->shows("100 questions"));
  // Stops on the 34th of 40 with six rows below it, the last place where no new page is wanted.
  for (int i = 0; i < 33; ++i) a->key("down");
  EXPECT_EQ(lists(*a), 1u);
  a->runner().hold();
  // With five rows left below the selection, the next page is asked for.
  a->key("down");  // the 35th of 40
  EXPECT_EQ(a->runner().held(), 1u);
  EXPECT_TRUE(b.loading);
  for (int i = 0; i < 4; ++i) a->key("down");
  EXPECT_EQ(a->runner().held(), 1u) << "no second request while one runs";
  a->runner().release();
  EXPECT_EQ(b.items.size(), 80u);
  // 34 + 4 moves. New items are added at the end, so the selection stays on the same question.
  EXPECT_EQ(b.selected, 38);
  // Newest first: index 0 is Question 100, so index 40 is Question 60. A page fetched from the
  // wrong offset would show here.
  EXPECT_EQ(b.items[40].PromptExcerpt.substr(0, 12), "Question 60:");
  for (int i = 0; i < 10; ++i) a->key("pgdown");
  EXPECT_EQ(b.items.size(), 100u);
  EXPECT_EQ(b.selected, 99);
  // All 100 items are in, equal to the total, so further moves at the end must not ask again.
  const size_t before = lists(*a);
  a->key("down");
  a->key("pgdown");
  EXPECT_EQ(lists(*a), before);
  EXPECT_TRUE(a->shows("▌ Question 1: work out")) << a->screen();
}

TEST_F(Browsing, SavedFilterEmptyStatesAndSavingInPlace) {
  auto a = app();
  a->key("ctrl+r");
  EXPECT_TRUE(a->shows("No questions yet. Anything you ask will be kept here."));
  a->key("tab");
  EXPECT_TRUE(a->shows("Nothing saved yet. Press ctrl+s after an answer.")) << a->screen();
  EXPECT_TRUE(a->shows("0 questions  ★ saved"));
  a->key("esc");
  EXPECT_FALSE(a->m->browser);

  StoredSolve practice;
  practice.kind = "practice";
  practice.question = "Solve 3x = 12";
  practice.response = "";
  StoredSolve flagged;
  flagged.prompt = "something off topic";
  flagged.flagged = true;
  flagged.flagReason = "Not a study question.";
  StoredSolve plain;
  plain.prompt = "What is 7 plus 8?";
  // Newest first again: practice is at 0, flagged at 1 and the plain question at 2, which is what
  // the moves below count on.
  Store(live.svc(), "sam@example.com", {plain, flagged, practice});

  // The argument is accepted in capitals and opens the browser with the saved filter already on.
  a->submit("/history SAVED");
  ASSERT_TRUE(a->m->browser);
  EXPECT_TRUE(a->m->browser->savedOnly);
  EXPECT_TRUE(a->m->browser->items.empty());
  a->key("tab");
  ASSERT_EQ(a->m->browser->items.size(), 3u);
  // Practice and flagged items cannot be saved: nothing is sent.
  const size_t ran = a->runner().commandsRun();
  a->key("ctrl+s");
  EXPECT_EQ(a->runner().commandsRun(), ran);
  a->key("down");
  // Taken again after the move, because moving the selection can run commands of its own, such as
  // the wait before a preview.
  const size_t afterMove = a->runner().commandsRun();
  a->key("ctrl+s");
  EXPECT_EQ(a->runner().commandsRun(), afterMove);
  EXPECT_TRUE(a->shows("flagged")) << a->screen();
  a->key("down");
  a->key("ctrl+s");
  // The item in the list already held is changed, without asking for the list again.
  EXPECT_EQ(a->m->browser->items[2].Saved, 1);
  EXPECT_TRUE(a->shows("★ What is 7 plus 8?")) << a->screen();
  a->key("tab");
  ASSERT_EQ(a->m->browser->items.size(), 1u);
  EXPECT_TRUE(a->shows("1 question  ★ saved")) << a->screen();
  // A failed save shows in place of the key help until the next list.
  a->m->client->setToken("");
  a->key("ctrl+s");
  // The token was just emptied, so the service refuses the save. The problem takes the line of the
  // key help, hence the missing "esc back".
  EXPECT_NE(a->m->browser->problem, "");
  EXPECT_FALSE(a->shows("esc back"));
}

TEST_F(Browsing, ReopeningPracticeFlaggedUnsavedAndFollowUps) {
  StoredSolve practice;
  practice.kind = "practice";
  practice.question = "Solve 3x = 12";
  practice.response = "";
  practice.tokens = 1.5;
  StoredSolve flagged;
  flagged.prompt = "rude words";
  flagged.flagged = true;
  flagged.flagReason = "";
  StoredSolve unsaved;
  unsaved.prompt = "An old question";
  unsaved.response = "";
  StoredSolve withFollowups;
  withFollowups.prompt = "";
  withFollowups.response = "[answer] 42";
  // The second follow-up has no question text and must be headed "Follow-up", as the empty prompt
  // above turns into "(image only)".
  withFollowups.followups = {{"Why 42?", "[answer] Because six sevens are 42"},
                             {"", "[answer] ok"}};
  Store(live.svc(), "sam@example.com", {withFollowups, unsaved, flagged, practice});

  auto a = app(80, 30);
  // Opens the browser anew each time, with the selection at the top, so the index counts from the
  // newest item. The list runs opposite to the order of the Store call: practice is 0 and
  // withFollowups is 3.
  auto openAt = [&](int index) {
    a->key("ctrl+r");
    for (int i = 0; i < index; ++i) a->key("down");
    a->key("enter");
    EXPECT_FALSE(a->m->browser);
  };
  openAt(0);
  std::string t = a->transcript();
  EXPECT_NE(t.find("› Practice question"), std::string::npos) << t;
  EXPECT_NE(t.find("Your turn"), std::string::npos) << t;
  EXPECT_NE(t.find("Solve 3x = 12"), std::string::npos) << t;
  EXPECT_NE(t.find("1.5 tokens used"), std::string::npos) << t;
  openAt(1);
  // The stored reason is empty, so the general sentence has to stand in for it.
  EXPECT_NE(a->transcript().find("This request was flagged."), std::string::npos);
  openAt(2);
  EXPECT_NE(a->transcript().find("This answer wasn't saved. Questions asked before history"),
            std::string::npos);
  openAt(3);
  t = a->transcript();
  EXPECT_NE(t.find("› (image only)"), std::string::npos) << t;
  EXPECT_NE(t.find("› Why 42?"), std::string::npos) << t;
  EXPECT_NE(t.find("Because six sevens are 42"), std::string::npos) << t;
  EXPECT_NE(t.find("› Follow-up"), std::string::npos) << t;
  // The first and the last "From " are the same place only if there is one, so neither follow-up
  // drew a footer of its own.
  EXPECT_EQ(t.find("From just now · 3 tokens"), t.rfind("From ")) << "one footer, on the answer";
}

// --- The usage card ---------------------------------------------------------------------------

TEST_F(Browsing, UsageAsksForTheDaysAndRefusesBadCounts) {
  StoredSolve today;
  today.tokens = 4.5;
  Store(live.svc(), "sam@example.com", {today});
  auto a = app(100, 40);
  // Without the build-up the card is complete at once, and the checks need not move the clock.
  a->cfg().NoAnimations = true;
  a->submit("/usage");
  EXPECT_TRUE(a->says("Last 30 days")) << a->transcript();
  EXPECT_TRUE(a->says("tokens used")) << a->transcript();
  a->submit("/usage 7 days");
  EXPECT_TRUE(a->says("Last 7 days")) << a->transcript();
  // Bad counts are refused before anything is sent, so this number must not move in the loop
  // below.
  const size_t ran = a->runner().commandsRun();
  // 0 and 91 lie just outside the range from 1 to 90. The other two are a word and a negative
  // number.
  for (std::string_view bad : {"/usage 0", "/usage 91", "/usage week", "/usage -5"}) {
    const size_t before = a->m->entries.size();
    a->submit(bad);
    ASSERT_EQ(a->m->entries.size(), before + 1) << bad;
    EXPECT_EQ(plain(a->m->drawEntry(*a->m->entries.back(), 80)),
              "Usage: /usage [days], from 1 to 90.");
  }
  EXPECT_EQ(a->runner().commandsRun(), ran);
}

TEST_F(Browsing, UsageBuildsUpUnlessAnimationsAreOff) {
  StoredSolve today;
  Store(live.svc(), "sam@example.com", {today});
  auto a = app(100, 40);
  a->submit("/usage 7");
  // An ASSERT, since the next line calls it and an empty std::function throws.
  ASSERT_TRUE(a->m->entries.back()->live);
  EXPECT_TRUE(a->m->entries.back()->live());
  // Kept from the start of the build-up, to show that the finished card differs from it.
  const std::string building = a->transcript();
  a->advance(1300ms);
  EXPECT_FALSE(a->m->entries.back()->live());
  EXPECT_NE(a->transcript(), building);
  EXPECT_NE(a->transcript().find("busiest · "), std::string::npos) << a->transcript();
  EXPECT_EQ(a->pendingTimers(), 0u) << "the frame clock stops once it is built";
}

// One entry for each value, dated from the first of the month, with one question on each day that
// used tokens and no images. So seven days above zero give the "7 questions" in the checks.
std::vector<wire::UsageDay> week(std::vector<double> tokens, std::string from = "2026-03-") {
  std::vector<wire::UsageDay> out;
  for (size_t i = 0; i < tokens.size(); ++i) {
    char d[16];
    std::snprintf(d, sizeof d, "%02d", static_cast<int>(i % 90) + 1);
    out.push_back({from + d, tokens[i], tokens[i] > 0 ? 1 : 0, 0});
  }
  return out;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  // Kept in a variable because the lines are views into it. A temporary inside the loop header
  // could be gone before the first line is read.
  const std::string text = plain(s);
  for (std::string_view l : term::SplitLines(text)) out.emplace_back(l);
  return out;
}

TEST(UsageCard, Layouts) {
  // Nothing used.
  EXPECT_EQ(plain(renderUsage(week({0, 0, 0}), 80, 1)), "Last 3 days\nNo usage in this period.");

  // The busiest label "busiest · Mar 7" is 15 wide: 60 columns give two
  // lines of totals, 59 give three.
  auto days = week({1, 2, 3, 4, 5, 6, 9.5});
  // Four totals share 60 columns, 15 for each, just enough for the widest label. The sum is 1 + 2
  // + 3 + 4 + 5 + 6 + 9.5 = 30.5.
  auto at60 = lines(renderUsage(days, 60, 1));
  EXPECT_EQ(at60[2], "30.5           7              0              9.5            ");
  EXPECT_EQ(at60[3], "tokens used    questions      images         busiest · Mar 7");
  auto at59 = lines(renderUsage(days, 59, 1));
  EXPECT_EQ(at59[2], "30.5 tokens");
  EXPECT_EQ(at59[3], "7 questions");
  EXPECT_EQ(at59[4], "0 images");

  // 7 days on a plot of 80: bars 5 wide with gaps; the dates under them.
  auto chart = usageChart(days, 80 + 5, 9.5, 1);  // label "4.75" is 4 wide: plot 79
  // Ten rows of bars from the peak downwards, then the axis and the dates.
  ASSERT_EQ(chart.size(), 12u);
  EXPECT_EQ(plain(chart[0]), " 9.5 ┤                                    █████");
  // Row 5 carries half of the peak. Day four has 4 of 9.5, which is 4.21 of ten rows: four full
  // ones and, in this row, a remainder cut down to one eighth. Days five to seven fill it.
  EXPECT_EQ(plain(chart[5]), "4.75 ┤                  ▁▁▁▁▁ █████ █████ █████");
  EXPECT_EQ(
      plain(chart[10]), "   0 └" + [] {
        // Seven bars of 5 with six gaps of 1 make 41 columns, so the axis ends with the last bar
        // and not at the edge of the plot.
        std::string r;
        for (int i = 0; i < 41; ++i) r += "─";
        return r;
      }());
  // The first date starts under the first bar and the last one ends under the last bar: 5 + 31 + 5
  // = 41.
  EXPECT_EQ(plain(chart[11]), "      Mar 1" + std::string(41 - 10, ' ') + "Mar 7");

  // 90 days on a plot of 50: the last 50, one column each, no gaps.
  std::vector<wire::UsageDay> many;
  // The peak of 100 sits on day 0, outside the 50 days drawn. Each day drawn has 1 of 100, or 0.8
  // of an eighth over ten rows, which would round down to nothing without a smallest bar.
  for (int i = 0; i < 90; ++i)
    many.push_back({"d" + std::to_string(i), i == 0 ? 100.0 : 1.0, 1, 0});
  auto wide = usageChart(many, 50 + 5, 100, 1);  // labels "100" and "50": width 3, plot 50
  EXPECT_EQ(
      plain(wide[9]), "    │" +
                          [] {
                            std::string r;
                            for (int i = 0; i < 50; ++i) r += "▁";
                            return r;
                          }())
      << "days after the first: a tiny share still shows one eighth";

  // A day with nothing shows nothing; ties at the peak are both amber and
  // the busiest is the first.
  auto tied = week({5, 0, 5});
  auto tiedCard = renderUsage(tied, 80, 1);
  EXPECT_NE(plain(tiedCard).find("busiest · Mar 1"), std::string::npos);
  auto bars = usageChart(tied, 80, 5, 1);
  // Built from the theme the way a finished peak bar is, so the search tells a peak from any other
  // full bar by its color.
  const std::string amberTop =
      theme::fg(theme::lerpHex(theme::theme.accentDim, theme::theme.amber, 1)).render("█████");
  size_t found = 0;
  for (size_t at = bars[0].find(amberTop); at != std::string::npos;
       at = bars[0].find(amberTop, at + 1))
    ++found;
  EXPECT_EQ(found, 2u) << bars[0];
  const std::string base = plain(bars[9]);
  // Seven spaces: the gap, five columns of the empty day and the next gap. The border character is
  // more than one byte, so its size is taken and not assumed.
  EXPECT_TRUE(
      base.substr(base.find("│") + std::string_view("│").size()).starts_with("█████       █████"))
      << base;
}

TEST(UsageCard, DatesAndEasing) {
  // Only a well-formed date with a real month is shortened. Month 13, single digits and plain
  // words come back unchanged.
  const struct {
    std::string_view in, out;
  } dates[] = {{"2026-03-07", "Mar 7"},
               {"2026-12-25", "Dec 25"},
               {"2026-13-01", "2026-13-01"},
               {"2026-3-7", "2026-3-7"},
               {"yesterday", "yesterday"}};
  for (const auto& d : dates) EXPECT_EQ(chartDate(d.in), d.out) << d.in;
  EXPECT_EQ(easeOut(-1), 0);
  // The curve is 1 - (1 - t)^3, so one half gives 1 - 0.125 = 0.875. Values outside 0 to 1 are
  // clamped to the ends.
  EXPECT_EQ(easeOut(0.5), 0.875);
  EXPECT_EQ(easeOut(2), 1);
}

// --- Buying tokens and purchases ----------------------------------------------------------------

TEST_F(Browsing, BuyPicksAPackageOpensTheCheckoutAndSeesThePayment) {
  auto a = app(100, 30);
  a->key("ctrl+b");
  ASSERT_TRUE(a->m->picker);
  // Refers to the open picker, so it must not be used after the enter below, which makes the
  // choice.
  const picker& p = *a->m->picker;
  EXPECT_EQ(p.title, "Buy tokens");
  ASSERT_EQ(p.items.size(), 3u);
  EXPECT_EQ(p.items[0].label, "£4.99");
  // Three tokens count as one walkthrough and the result is rounded down: 50 / 3 gives 16 and 300
  // / 3 gives 100.
  EXPECT_EQ(p.items[0].detail, "50 tokens · about 16 full walkthroughs");
  EXPECT_EQ(p.items[2].detail, "300 tokens · about 100 full walkthroughs · best value");
  a->key("enter");
  ASSERT_EQ(a->opened.size(), 1u);
  EXPECT_NE(a->opened[0].find("/checkout/cs_"), std::string::npos);
  EXPECT_TRUE(a->says("Opening checkout. Your tokens appear here once you've paid"));
  EXPECT_TRUE(a->says(a->opened[0]));

  // Unpaid polls pass quietly; once paid, the next poll says so.
  a->advance(8s);
  EXPECT_FALSE(a->says("Payment received."));
  // The last part of the address is the checkout id, which the service needs to mark it as paid.
  const std::string id = a->opened[0].substr(a->opened[0].rfind('/') + 1);
  ASSERT_TRUE(live.svc().payCheckout(id));
  a->advance(4s);
  // 100 tokens from SetUp and the 50 just bought.
  EXPECT_TRUE(a->says("Payment received. You now have 150 tokens.")) << a->transcript();
  EXPECT_EQ(a->m->credits, 150);
  a->advance(5s);
  // After the payment is seen no further poll may be scheduled, so nothing is left waiting on the
  // clock.
  EXPECT_EQ(a->pendingTimers(), 0u) << "polling stopped";

  a->submit("/purchases");
  const std::string t = a->transcript();
  EXPECT_NE(t.find("Purchases\n" + StampAgo(std::chrono::seconds(0)).substr(0, 10) +
                   "  50 tokens     £4.99"),
            std::string::npos)
      << t;
}

TEST_F(Browsing, WithoutABrowserTheLinkIsOfferedAndPollingEndsAfterFifteenMinutes) {
  auto a = app(100, 30);
  // Makes opening the browser fail, so the link must be offered in the chat, while polling goes on
  // as usual.
  a->failOpen = true;
  a->submit("/buy");
  a->key("down");
  a->key("enter");
  EXPECT_TRUE(a->says("Open this link to pay"));
  // Two seconds before the limit the next poll is still waiting. The 8 s after it go past the
  // fifteen minutes, and no timer may remain.
  a->advance(15min - 2s);
  EXPECT_EQ(a->pendingTimers(), 1u);
  a->advance(8s);
  EXPECT_EQ(a->pendingTimers(), 0u);
  EXPECT_FALSE(a->says("Payment received."));
}

TEST_F(Browsing, ACheckoutAddressCarryingAnEscapeSequenceIsCleaned) {
  auto a = app(100, 30);
  wire::Checkout co{"http://127.0.0.1:1/checkout/cs_1\x1b]8;;http://evil.example\x1b\\\x1b[2J\x07",
                    "cs_1"};
  // Hands the made-up reply straight to onCheckout and runs whatever command comes back, so no
  // request for a checkout is needed.
  a->runFrom([&] { return a->m->onCheckout(co); });
  ASSERT_EQ(a->opened.size(), 1u);
  // The escape and bell bytes are gone and the printable rest stays, so the address is cleaned
  // before it is opened and not only when it is drawn.
  EXPECT_EQ(a->opened[0], "http://127.0.0.1:1/checkout/cs_1]8;;http://evil.example\\[2J");
  const std::string drawn = a->m->drawEntry(*a->m->entries.back(), 96);
  EXPECT_EQ(drawn.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(drawn.find("\x07"), std::string::npos);
  EXPECT_EQ(drawn.find("\x1b]8;;http://evil"), std::string::npos);
  // The link sequence the app writes itself must remain, with the same cleaned address that was
  // opened as its target.
  EXPECT_NE(drawn.find("\x1b]8;;" + a->opened[0] + "\x1b\\"), std::string::npos);
}

TEST(BuyPicker, BestValueAndPrices) {
  auto pkg = [](double credits, double price, std::string cur = "gbp") {
    return wire::Package{"id", "name", credits, price, std::move(cur)};
  };
  EXPECT_EQ(bestValue({pkg(50, 4.99)}), 0u);
  // Compared by tokens for the money: 10 / 1 and 20 / 2 are both 10, and 5 / 1 is less. On a tie
  // the earlier package wins.
  EXPECT_EQ(bestValue({pkg(10, 1), pkg(20, 2), pkg(5, 1)}), 0u) << "the first of equal ratios";
  // A price of zero with no tokens would be 0 / 0, so packages without tokens are left out before
  // dividing.
  EXPECT_EQ(bestValue({pkg(0, 0), pkg(10, 5)}), 1u) << "no tokens, never the best";
  EXPECT_EQ(bestValue({pkg(0, 1)}), std::nullopt);

  for (std::string code : {"GBP", "gbp", "Gbp"})
    EXPECT_EQ(formatPrice(pkg(1, 4.99, code)), "£4.99");
  EXPECT_EQ(formatPrice(pkg(1, 4.5, "usd")), "$4.50");
  EXPECT_EQ(formatPrice(pkg(1, 4.99, "eur")), "€4.99");
  // A currency without a known sign puts its code, in capitals, after the amount.
  EXPECT_EQ(formatPrice(pkg(1, 4.99, "chf")), "4.99 CHF");

  LiveServer none;  // the picker is built without the service
  AppDriver app(none.base(), signedIn(""));
  app.start();
  // The packages go in directly, which allows lists the service's own price list does not have. A
  // lone package gets no "best value", since there is nothing to compare it with.
  app.m->openBuyPicker({pkg(30, 3)});
  ASSERT_TRUE(app.m->picker);
  EXPECT_EQ(app.m->picker->items[0].detail, "30 tokens · about 10 full walkthroughs")
      << "a single package is never marked";
  app.m->openBuyPicker({pkg(0, 1), pkg(3, 1)});
  EXPECT_EQ(app.m->picker->items[0].detail, "0 tokens · about 0 full walkthroughs");
  EXPECT_EQ(app.m->picker->items[1].detail, "3 tokens · about 1 full walkthroughs · best value");
  app.m->openBuyPicker({});
  // An empty list gives a line in the chat instead of a picker with nothing to choose.
  EXPECT_TRUE(app.says("No token packages are on sale right now."));
}

TEST(PurchasesCard, Lines) {
  auto card = [](std::vector<wire::Payment> p) { return plain(purchasesCard(std::move(p))(80)); };
  EXPECT_EQ(card({}), "Purchases\nNothing yet. Top up with /buy.");
  // Amounts are in hundredths: 499 is 4.99 and 5 is 0.05. A currency without a known sign shows
  // the number alone, and the third one no longer matches GBP because of what follows it. The
  // token column is padded to 14 characters so the prices line up when the dates are equally long.
  EXPECT_EQ(card({{50, 499, "eur", "2026-03-07T10:00:00Z"},
                  {1, 1000, "chf", "2026-3-7"},
                  {2.5, 5, "GBP\x1b[2J", "2026-01-02 10:00:00"}}),
            "Purchases\n"
            "2026-03-07  50 tokens     €4.99\n"
            "2026-3-7  1 token       10.00\n"
            "2026-01-02  2.5 tokens    0.05");
}

}  // namespace
}  // namespace tavrin::app::testing
