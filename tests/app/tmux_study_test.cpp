// The study actions in the real app in tmux: checking working against the
// reference service (the form, its checks, a correct check's burst and an
// incorrect one's first mistake), explaining steps from the picker and by
// number, follow-ups with "?" and /ask, and saving with the footer's mark;
// then, against a scripted service for exact replies, the picker while an
// answer is still revealed, a reply full of escape sequences drawn clean,
// a refused follow-up and one the balance cannot pay for.
#include <regex>

#include "../cli/harness.h"
#include "../server/harness.h"
#include "api/client.h"
#include "replies.h"
#include "tmux_app.h"

namespace {

using namespace std::chrono_literals;
using tavrin::server::testing::LiveServer;
using tavrin::testing::AppPane;
using tavrin::testing::lineOf;
using tavrin::testing::screenLines;
using tavrin::testing::signedIn;

const std::string kGate = "enter next · ctrl+e explain";
const std::string kNoAnswer = "Ask a question first, or reopen one with /history.";

// The line of the screen that holds `text`, or "".
std::string lineWith(const std::string& screen, const std::string& text) {
  for (const std::string& l : screenLines(screen))
    if (l.find(text) != std::string::npos) return l;
  return "";
}

// The answer's saved mark in its footer ("★ saved", or "* saved" on a
// legacy console).
bool showsSavedMark(const std::string& screen) {
  static const std::regex re(R"((★|\*) saved · )");
  return std::regex_search(screen, re);
}

std::vector<int64_t> savedIDs(LiveServer& live, const std::string& token) {
  tavrin::api::Client c = tavrin::api::New(live.base(), token);
  tavrin::wire::HistoryQuery q;
  q.SavedOnly = true;
  q.Limit = 20;
  auto page = c.History(tavrin::server::testing::dl(), q);
  EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().message());
  std::vector<int64_t> ids;
  if (page)
    for (const auto& s : page->items) ids.push_back(s.ID);
  return ids;
}

TEST(AppStudyInTmux, ExplainFollowUpsAndSavingOnTheReferenceService) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  ASSERT_FALSE(token.empty());
  AppPane app({.api = live.base(),
               .config = signedIn(token, "\"seenGuide\": true"),
               .width = 110,
               .height = 40});
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();

  // Nothing to act on yet.
  app.keys({"C-e"});
  ASSERT_TRUE(app.waitFor(kNoAnswer)) << app.last();

  app.line("2x+3=11");
  ASSERT_TRUE(app.waitFor(kGate)) << app.last();
  // At the first gate the picker offers the first step alone, highlighted.
  app.keys({"C-e"});
  ASSERT_TRUE(app.waitFor("Explain which step? 1 token")) << app.last();
  std::string screen = app.last();
  EXPECT_NE(lineWith(screen, "› Step 1"), "") << screen;
  EXPECT_EQ(lineWith(screen, "Step 2"), "") << screen;
  // Choosing it shows the whole answer, then the explanation with its cost.
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("› Explain step 1")) << app.last();
  ASSERT_TRUE(app.waitForWrapped("Why this works")) << app.last();
  ASSERT_TRUE(app.waitFor("1 token · ")) << app.last();

  // By number, and a number the answer doesn't have.
  app.line("/explain 2");
  ASSERT_TRUE(app.waitFor("› Explain step 2")) << app.last();
  app.line("/explain 9");
  ASSERT_TRUE(app.waitFor("Choose a step from 1 to ")) << app.last();

  // Follow-ups: "?" and /ask, and /ask with nothing to ask.
  app.line("?why take away 3");
  ASSERT_TRUE(app.waitFor("› why take away 3")) << app.last();
  // The tutor can't tell which step this asks about: it says so.
  ASSERT_TRUE(app.waitForWrapped("I can only explain the steps again")) << app.last();
  app.line("/ask");
  ASSERT_TRUE(app.waitFor("Add your question, like ?why did we subtract.")) << app.last();
  app.line("/ask what is 5+6");
  ASSERT_TRUE(app.waitFor("› what is 5+6")) << app.last();
  // 100 less the answer's 3 and four follow-ups of 1.
  ASSERT_TRUE(app.waitFor("1 token · 93 left")) << app.last();

  // ctrl+l forgets the answer: nothing to save then.
  app.keys({"C-l"});
  ASSERT_TRUE(app.waitGone("› what is 5+6")) << app.last();
  app.keys({"C-s"});
  ASSERT_TRUE(app.waitFor(kNoAnswer)) << app.last();

  // ctrl+s saves the answer: the service keeps it and its footer gets the
  // mark; /save takes both away again.
  app.line("2x+3=11");
  ASSERT_TRUE(app.waitFor(kGate)) << app.last();
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitFor("3 tokens · 90 left")) << app.last();
  EXPECT_FALSE(showsSavedMark(app.last())) << app.last();
  app.keys({"C-s"});
  ASSERT_TRUE(app.waitFor("Saved. Find it again with /history saved.")) << app.last();
  ASSERT_TRUE(app.waitUntil(showsSavedMark)) << app.last();
  EXPECT_EQ(savedIDs(live, token).size(), 1u);
  app.line("/save");
  ASSERT_TRUE(app.waitFor("Removed from saved.")) << app.last();
  ASSERT_TRUE(app.waitUntil([](const std::string& s) { return !showsSavedMark(s); })) << app.last();
  EXPECT_TRUE(savedIDs(live, token).empty());
  // After a follow-up, saving still acts on the answer it was about.
  app.line("?why");
  ASSERT_TRUE(app.waitFor("› why")) << app.last();
  ASSERT_TRUE(app.waitFor("1 token · 89 left")) << app.last();
  app.keys({"C-s"});
  for (int i = 0; i < 300 && savedIDs(live, token).empty(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(savedIDs(live, token).size(), 1u);
  app.quit();
}

TEST(AppStudyInTmux, CheckingWorkingOnTheReferenceService) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  ASSERT_FALSE(token.empty());
  // Wide enough for the form's whole hint.
  AppPane app({.api = live.base(),
               .config = signedIn(token, "\"seenGuide\": true"),
               .width = 150,
               .height = 40});
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();

  // Check mode: a typed line is the question, within its limit.
  app.keys({"BTab"});
  ASSERT_TRUE(app.waitFor("What's the question? Press enter to add your working next"))
      << app.last();
  app.type(std::string(201, '7'));
  ASSERT_TRUE(app.waitFor("201/200")) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("That's 201 characters. The limit is 200.")) << app.last();

  // A question line moves the form straight on to the working.
  app.line("2x+3=11");
  ASSERT_TRUE(app.waitFor("Check my working  2 of 2  Your working")) << app.last();
  EXPECT_NE(app.last().find("Costs 2 tokens."), std::string::npos) << app.last();
  app.type("2x = 8");
  app.keys({"Enter"});
  app.type("x = 4");
  ASSERT_TRUE(app.waitFor("x = 4")) << app.last();
  app.keys({"C-s"});
  ASSERT_TRUE(app.waitFor("› 2x+3=11")) << app.last();
  ASSERT_TRUE(app.waitFor("│ 2x = 8")) << app.last();
  ASSERT_TRUE(app.waitFor("Your working is correct")) << app.last();
  ASSERT_TRUE(app.waitFor("Nice work.")) << app.last();
  ASSERT_TRUE(app.waitFor("◆ 98 tokens")) << app.last();

  // Enter on an empty line opens the form; its fields can't be left empty.
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("Check my working  1 of 2  The question")) << app.last();
  EXPECT_NE(app.last().find("Have a photo of your working instead? Add it with /image first."),
            std::string::npos)
      << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("The question can't be empty.")) << app.last();
  app.line("5x-2=13");
  ASSERT_TRUE(app.waitFor("2 of 2  Your working")) << app.last();
  app.keys({"C-s"});
  ASSERT_TRUE(app.waitFor("Your working can't be empty.")) << app.last();
  app.type("5x = 11");
  app.keys({"Enter"});
  app.type("x = 11/5");
  ASSERT_TRUE(app.waitFor("x = 11/5")) << app.last();
  app.keys({"C-s"});
  ASSERT_TRUE(app.waitFor("│ 5x = 11")) << app.last();
  ASSERT_TRUE(app.waitFor("There's a mistake in your working")) << app.last();
  ASSERT_TRUE(app.waitFor("First mistake")) << app.last();
  // Only the first check earned a burst.
  const std::string end = app.settled();
  EXPECT_LE(tavrin::testing::countLines(end, "Nice work."), 1) << end;
  app.quit();
}

// --- Exact replies ---------------------------------------------------------------------------

const std::string kFiveSteps =
    R"({"response":"[topic] Counting\n[step 1] Start at one.\n[step 2] Then two.\n)"
    R"([step 3] Then three.\n[step 4] Then four.\n[step 5] Then five.\n[answer] 5",)"
    R"("creditsUsed":3,"creditsRemaining":47,"solveId":31,"subject":"Mathematics"})";

TEST(AppStudyInTmux, ExactRepliesFromAScriptedService) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  tavrin::testing::Service service;
  service.reply("GET", "/me", 200, R"({"username": "sam@example.com", "credits": 50})");
  service.reply("POST", "/solve", 200, kFiveSteps);
  tavrin::app::testing::replies(
      service, "POST", "/solves/31/followup",
      {{200, R"({"response":"Four \u001b[2Jcomes\u001b]0;pwned\u0007 after three\u009b.",)"
             R"("creditsUsed":1,"creditsRemaining":46,"solveId":31})"},
       {200, R"({"flagged":true,"flagType":"harmful","reason":"Stay on the topic.",)"
             R"("creditsUsed":0.5,"creditsRemaining":45.5,"solveId":31})"},
       {402, R"({"error":"not enough tokens"})"}});
  AppPane app({.api = service.address(),
               .config = signedIn("tok", "\"seenGuide\": true"),
               .width = 110,
               .height = 40});
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 50 tokens")) << app.last();
  const std::string title = app.t.tmux({"display-message", "-p", "-t", "t", "#{pane_title}"});

  app.line("count to five");
  ASSERT_TRUE(app.waitFor(kGate)) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("Then two.")) << app.last();
  ASSERT_TRUE(app.waitFor(kGate)) << app.last();
  // Two of five steps are out: the picker offers those two, the second
  // highlighted.
  app.keys({"C-e"});
  ASSERT_TRUE(app.waitFor("Explain which step? 1 token")) << app.last();
  std::string screen = app.last();
  EXPECT_NE(lineWith(screen, "  Step 1  Start at one."), "") << screen;
  EXPECT_NE(lineWith(screen, "› Step 2  Then two."), "") << screen;
  EXPECT_EQ(lineWith(screen, "Step 3"), "") << screen;
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitGone("Explain which step?")) << app.last();
  // Esc shows the whole answer; now all five are offered, the last one
  // highlighted.
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitFor("3 tokens · 47 left")) << app.last();
  app.keys({"C-e"});
  ASSERT_TRUE(app.waitFor("› Step 5  Then five.")) << app.last();
  EXPECT_NE(lineWith(app.last(), "  Step 4  Then four."), "") << app.last();
  app.keys({"Up"});
  ASSERT_TRUE(app.waitFor("› Step 4  Then four.")) << app.last();
  app.keys({"Enter"});

  // The reply's escape sequences are shown as harmless text: the screen
  // is not cleared and the pane keeps its title.
  ASSERT_TRUE(app.waitFor("› Explain step 4")) << app.last();
  ASSERT_TRUE(app.waitFor("Four [2Jcomes]0;pwned after three.")) << app.last();
  ASSERT_TRUE(app.waitFor("1 token · 46 left")) << app.last();
  EXPECT_NE(app.last().find("› count to five"), std::string::npos) << app.last();
  EXPECT_EQ(app.t.tmux({"display-message", "-p", "-t", "t", "#{pane_title}"}), title);

  // A refused follow-up, then one the balance can't pay for.
  app.line("?what comes next");
  ASSERT_TRUE(app.waitFor("Stay on the topic.")) << app.last();
  ASSERT_TRUE(app.waitFor("◆ 45.5 tokens")) << app.last();
  app.line("/ask and after that");
  ASSERT_TRUE(app.waitFor("Not enough tokens for that. Use /buy to top up.")) << app.last();
  EXPECT_EQ(lineOf(app.last(), "› what comes next"), -1) << "no question line for a refusal";
  app.quit();
}

}  // namespace
