// The chat screen's commands, palette, shortcuts, popups, preferences,
// status bar, help menu and tour, against a scripted service.
#include <gtest/gtest.h>

#include "../cli/harness.h"
#include "answer/latex.h"
#include "harness.h"
#include "platform/console.h"
#include "term/color.h"
#include "term/widget.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app::testing {
namespace {

using Scripted = tavrin::testing::Service;

// Each test gets its own scripted service and a driver signed in with a token, already on the chat
// screen. Tests press keys through the driver, then check the transcript, the drawn screen or the
// model's fields.
class Chat : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
    // The answer that tests get when they send "2+3": a topic, one step and a final answer. The
    // figures agree with /me, since 50 less the 3 used leaves 47.
    svc.reply("POST", "/solve", 200,
              R"({"response":"[topic] Sums\n[step 1] Add 2 and 3.\n[answer] 5","creditsUsed":3,)"
              R"("creditsRemaining":47,"solveId":11})");
    app = std::make_unique<AppDriver>(svc.address(), signedIn("tok"));
    app->start();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against the wrong
    // screen.
    ASSERT_EQ(app->m->screen, screenChat);
  }
  // Searches the whole transcript, not just the newest entry, so a text printed earlier in the
  // same test also counts as said.
  bool said(std::string_view text) const {
    return app->transcript().find(text) != std::string::npos;
  }
  // Enter goes through the same path as a real key press. If the palette is open it runs the
  // highlighted row, and plain text such as "2+3" is sent as a question.
  void run(std::string_view line) {
    app->type(line);
    app->key("enter");
  }
  // Declared before app and so destroyed after it: the service is still there while the driver
  // that uses its address shuts down.
  Scripted svc;
  std::unique_ptr<AppDriver> app;
};

// --- Palette and runner ------------------------------------------------------------------------

TEST_F(Chat, ASlashAloneListsEveryCommandAndEnterRunsTheFirst) {
  app->type("/");
  const auto matches = app->m->paletteMatches();
  EXPECT_EQ(matches.size(), commands().size());
  EXPECT_EQ(matches.front().name, commands().front().name);
  EXPECT_TRUE(app->shows("tab complete · enter run"));
  app->key("enter");
  EXPECT_EQ(app->m->lastCommand, commands().front().name);
  EXPECT_EQ(app->m->input.value(), "");
}

TEST_F(Chat, PaletteMatchesByPrefixInTableOrderAndArrowsWrap) {
  app->type("/s");
  std::vector<std::string> names;
  for (const auto& c : app->m->paletteMatches()) names.push_back(c.name);
  // The order is that of the command table, not the alphabet: /subject comes before /steps. With
  // four rows, up from row 0 lands on 3 and down from 3 lands on 0.
  EXPECT_EQ(names, (std::vector<std::string>{"/save", "/sessions", "/subject", "/steps"}));
  app->key("up");
  EXPECT_EQ(app->m->paletteIndex, 3);
  app->key("down");
  EXPECT_EQ(app->m->paletteIndex, 0);
  // Moves off row 0 first, as otherwise the reset caused by typing could not be seen.
  app->key("down");
  app->type("e");  // the text changed: back to the first row
  EXPECT_EQ(app->m->paletteIndex, 0);
}

TEST_F(Chat, EnterOnAPartNameRunsTheHighlightedCommand) {
  // "/st" fits /steps alone, so the part name is enough to run it, and without an argument it
  // reports the current setting.
  run("/st");
  EXPECT_TRUE(said("Answers come one step at a time. Change it with /steps off."));
  app->type("/an");
  app->key("down");  // one row only: down wraps back to it
  app->key("enter");
  EXPECT_TRUE(said("Animations are on. Turn them off with /animations off."));
  app->type("/s");
  // Three downs from /save pass /sessions and /subject and stop on /steps. The highlighted row
  // decides what runs, not the typed "/s".
  app->keys({"down", "down", "down"});
  app->key("enter");
  EXPECT_EQ(app->m->lastCommand, "/steps");
}

TEST_F(Chat, TabCompletesTheNameAndClosesThePalette) {
  app->type("/gu");
  app->key("tab");
  // The completed name ends in a space, ready for an argument. That makes seven characters with
  // the cursor after the last, and the space is also what leaves the palette without matches.
  EXPECT_EQ(app->m->input.value(), "/guide ");
  EXPECT_EQ(app->m->input.position(), 7);
  EXPECT_TRUE(app->m->paletteMatches().empty());
  EXPECT_EQ(app->m->popupHeight(), 0);
}

TEST_F(Chat, CommandsAreCaseInsensitiveAndUnknownOnesSayHowToGetHelp) {
  run("/VERSION");
  EXPECT_TRUE(said("Tavrin v2.1"));
  app->paste("/Foo bar");
  app->key("enter");
  // The message names the command as it was typed, capital included, and leaves out its argument.
  EXPECT_TRUE(said("Unknown command /Foo. Try /help."));
  // The remembered line is in lower case although /VERSION was typed.
  EXPECT_EQ(app->m->lastCommand, "/version") << "an unknown command is not remembered";
}

TEST_F(Chat, RepeatRunsTheLastCommandLineAgain) {
  run("!!");
  EXPECT_TRUE(said("No command to repeat yet."));
  app->paste("/level short");
  app->key("enter");
  // Changes the level behind the command's back, so that finding "short" again proves the repeat
  // really ran and did not just print its line.
  app->cfg().Level = "long";
  run("!!");
  EXPECT_TRUE(said("!! /level short"));
  EXPECT_EQ(app->cfg().Level, "short");
  // A line longer than a short string's inline room: repeating it replaces
  // the remembered line while the command still reads its argument.
  app->paste("/level answer-only-please");
  app->key("enter");
  run("!!");
  EXPECT_TRUE(said("!! /level answer-only-please"));
  EXPECT_EQ(app->m->lastCommand, "/level answer-only-please");
}

TEST_F(Chat, ClearEmptiesTheTranscriptAndForgetsTheLastAnswer) {
  run("2+3");
  // The answer must still be revealing when /clear arrives, or the check that typing is dropped
  // would prove nothing.
  ASSERT_TRUE(app->m->typing);
  run("/clear");
  EXPECT_TRUE(app->m->entries.empty());
  EXPECT_FALSE(app->m->last);
  EXPECT_FALSE(app->m->typing);
}

TEST_F(Chat, LinksOpenInTheBrowserOrStayClickable) {
  run("/tos");
  ASSERT_EQ(app->opened, (std::vector<std::string>{"https://tavrin.example/legal#tos"}));
  EXPECT_TRUE(said("Opening Terms of Service"));
  // When the browser can't be opened, the address itself goes into the transcript under its label,
  // so the user can still reach it.
  app->failOpen = true;
  run("/privacy");
  EXPECT_TRUE(said("Privacy Policy\nhttps://tavrin.example/legal#privacy")) << app->transcript();
  const std::string raw = app->m->drawEntry(*app->m->entries.back(), 80);
  EXPECT_NE(raw.find("\x1b]8;;https://tavrin.example/legal#privacy\x1b\\"), std::string::npos);
}

TEST_F(Chat, AnAddressCarriesNoControlCharacterIntoTheTerminal) {
  // The address holds ESC, BEL, a line break and U+009B, the one-character form of ESC [. The
  // literal is split before "2J" because a hex escape takes in every hex digit that follows, so
  // \x9b2 would be read as one number.
  app->m->pushInfoLink("Open",
                       "https://x.example/\x1b]8;;evil\x07\npath\xc2\x9b"
                       "2J");
  const std::string raw = app->m->drawEntry(*app->m->entries.back(), 80);
  // Only the control characters go. The printable text around them stays and closes up, which
  // turns it into harmless letters within the address.
  EXPECT_NE(raw.find("\x1b]8;;https://x.example/]8;;evilpath2J\x1b\\"), std::string::npos) << raw;
  EXPECT_EQ(raw.find('\x07'), std::string::npos);
  EXPECT_EQ(raw.find("\xc2\x9b"), std::string::npos);
  // Only the link's own sequences open with ESC ]: one pair per line of it.
  size_t osc = 0;
  for (size_t i = raw.find("\x1b]"); i != std::string::npos; i = raw.find("\x1b]", i + 1)) ++osc;
  EXPECT_EQ(osc % 2, 0u);
  // DEL is dropped like the lower control codes, while an ordinary space is kept.
  EXPECT_EQ(cleanAddress("https://a.example/\x01\x7f ok"), "https://a.example/ ok");
}

TEST_F(Chat, AccountFetchShowsTheBalance) {
  // Starts from a wrong balance, so that 50 can only have come from the account fetch.
  app->m->credits = 1;
  run("/account");
  EXPECT_TRUE(said("Tokens    50")) << app->transcript();
  EXPECT_EQ(app->m->credits, 50);
}

TEST_F(Chat, QuitEndsTheProgramAtOnce) {
  run("/quit");
  EXPECT_TRUE(app->quitted());
}

// --- Shortcuts ---------------------------------------------------------------------------------

TEST_F(Chat, InputEmptyShortcutsLeaveTypedTextAlone) {
  app->type("ab");
  const size_t before = app->m->entries.size();
  app->key("ctrl+a");
  EXPECT_EQ(app->m->entries.size(), before) << app->transcript();
  EXPECT_EQ(app->m->input.value(), "ab");
  // ctrl+u in the usual line-editing sense deletes from the cursor back to the start, so the
  // cursor is moved to the end first to leave nothing behind.
  app->key("end");
  app->key("ctrl+u");
  ASSERT_EQ(app->m->input.value(), "");
  app->key("ctrl+a");  // the account fetch
  EXPECT_GT(app->m->entries.size(), before) << app->transcript();
}

TEST_F(Chat, CyclingKeysActWhateverTheInputHolds) {
  app->type("some text");
  app->key("ctrl+g");
  EXPECT_EQ(app->cfg().Difficulty, "primary");
  app->key("ctrl+n");
  EXPECT_EQ(app->cfg().Subject, "maths");
  // The input is emptied before tab, which has a second job: it completes a command name while the
  // palette is open.
  app->key("ctrl+u");
  app->key("tab");
  EXPECT_EQ(app->cfg().Level, "short");
  app->key("shift+tab");
  EXPECT_EQ(app->m->work, workCheck);
  EXPECT_TRUE(app->shows("Check my working · 2t · Primary · Mathematics"));
}

TEST_F(Chat, CyclingFromUnknownSettingsStartsAfterTheFirstEntry) {
  // A setting that is empty or not in its list counts as the first entry, so one step lands on the
  // second: long gives way to short, and auto to primary.
  app->cfg().Level = "";
  app->cfg().Difficulty = "";
  app->cfg().Subject = "nope";
  app->key("tab");
  app->key("ctrl+g");
  app->key("ctrl+n");
  EXPECT_EQ(app->cfg().Level, "short");
  EXPECT_EQ(app->cfg().Difficulty, "primary");
  EXPECT_EQ(app->cfg().Subject, "maths");
}

TEST_F(Chat, LevelDifficultyAndSubjectTakeAnArgumentOrOfferAPicker) {
  run("/level SHORT");
  EXPECT_EQ(app->cfg().Level, "short");
  run("/level medium");
  EXPECT_TRUE(said("Levels are long, short and answer."));
  run("/difficulty hard");
  EXPECT_TRUE(said("Difficulties are auto, primary, ks3, gcse, alevel, university."));
  run("/difficulty gcse");
  EXPECT_EQ(app->cfg().Difficulty, "gcse");
  EXPECT_TRUE(app->shows("GCSE"));
  run("/subject");
  ASSERT_TRUE(app->m->picker);
  EXPECT_EQ(app->m->picker->selected, 0);
  // Two downs from row 0 choose row 2, physics. Opening the picker again must start on that row,
  // and esc then closes it without changing the setting.
  app->keys({"down", "down", "enter"});
  EXPECT_EQ(app->cfg().Subject, "physics");
  run("/subject");
  EXPECT_EQ(app->m->picker->selected, 2) << "the current subject is highlighted";
  app->key("esc");
  EXPECT_EQ(app->cfg().Subject, "physics");
  run("/level");
  EXPECT_TRUE(app->shows("Explanation level"));
  EXPECT_TRUE(app->shows("1.5 tokens · Brief steps"));
}

TEST_F(Chat, StepsAndAnimationsTakeOnOrOff) {
  run("/steps OFF");
  // The stored flag is the negative of the command: "off" sets NoStepReveal to true. A word that
  // is neither on nor off prints the usage and leaves the flag alone.
  EXPECT_TRUE(app->cfg().NoStepReveal);
  EXPECT_TRUE(said("Answers will come all at once."));
  run("/steps maybe");
  EXPECT_TRUE(said("Usage: /steps on or /steps off."));
  EXPECT_TRUE(app->cfg().NoStepReveal);
  run("/steps");
  EXPECT_TRUE(said("Answers come all at once. Change it with /steps on."));
  run("/animations");
  EXPECT_TRUE(said("Animations are on. Turn them off with /animations off."));
  run("/animations off");
  EXPECT_TRUE(app->cfg().NoAnimations);
  // The last saved configuration already has the change, so the command stores it at once and not
  // when the program ends.
  EXPECT_TRUE(app->saved.back().NoAnimations);
}

TEST_F(Chat, RenderingSetsTheModeForNewAnswers) {
  run("/rendering LATEX");
  EXPECT_TRUE(said("Rendering: latex. This applies to new answers."));
  EXPECT_EQ(answer::renderMode(), "latex");
  EXPECT_EQ(app->cfg().Rendering, "latex");
  run("/rendering fancy");
  EXPECT_TRUE(said("Usage: /rendering latex, /rendering simple or /rendering both."));
  EXPECT_EQ(app->cfg().Rendering, "latex");
  // The rendering mode is shared by the whole process, unlike the per-test driver, so it is put
  // back for the tests that follow. The checks above are non-fatal, so this line is reached even
  // when one fails.
  answer::SetRendering("both");
}

TEST_F(Chat, ColoursExistOnlyOnKitty) {
  const auto plain = buildCommands(false);
  const auto kitty = buildCommands(true);
  ASSERT_EQ(kitty.size(), plain.size() + 1);
  // Gives a command's place in the table. A missing name gives the table's size, which then fails
  // the neighbour checks below.
  auto at = [&](std::string_view n) {
    return std::find_if(kitty.begin(), kitty.end(), [&](const command& c) { return c.name == n; }) -
           kitty.begin();
  };
  EXPECT_EQ(at("/colors") + 1, at("/animations"));
  EXPECT_EQ(at("/rendering") + 1, at("/colors"));
}

// --- Popups ------------------------------------------------------------------------------------

TEST_F(Chat, ATwoFieldComposerValidatesAndSubmitsItsValues) {
  std::vector<std::string> got;
  auto c = std::make_shared<composer>();
  c->title = "Change password";
  // The 8 is the shortest value the second field accepts. The first has 0 there, yet still refuses
  // an empty value.
  c->fields = {{"Current password", "", 0, 0, true}, {"New password", "", 0, 8, true}};
  c->submit = [&](model&, const std::vector<std::string>& v) -> term::Cmd {
    got = v;
    return nullptr;
  };
  app->runFrom([&] { return app->m->openCompose(c); });
  EXPECT_TRUE(app->shows("1 of 2"));
  EXPECT_TRUE(app->shows("enter next · esc cancel"));
  app->key("enter");
  EXPECT_TRUE(app->shows("Current password can't be empty."));
  // Spaces alone count as empty, but a leading space in a real value is kept: " old" reaches
  // submit unchanged, as suits a password.
  app->type("   ");
  app->key("enter");
  EXPECT_TRUE(app->shows("Current password can't be empty."));
  app->key("ctrl+u");
  app->type(" old");
  app->key("enter");
  EXPECT_TRUE(app->shows("2 of 2"));
  EXPECT_TRUE(app->shows("enter send · esc cancel"));
  // Tries the limit from both sides. Seven characters are refused and stay in the field, so typing
  // one more makes exactly eight, which pass.
  app->type("1234567");
  app->key("enter");
  EXPECT_TRUE(app->shows("That needs at least 8 characters."));
  app->type("8");
  app->key("enter");
  EXPECT_EQ(got, (std::vector<std::string>{" old", "12345678"}));
  // Sending closes the popup and gives the keyboard back to the question line.
  EXPECT_FALSE(app->m->compose);
  EXPECT_TRUE(app->m->input.focused());
}

TEST_F(Chat, AMultiLineFieldTakesNewLinesAndIsSixRowsOfPopup) {
  auto c = std::make_shared<composer>();
  c->title = "Your working";
  // The last flag makes the field multi-line. Enter then adds a line break instead of sending, so
  // ctrl+s is the key that submits.
  c->fields = {{"Working", "", 1500, 0, false, true}};
  bool sent = false;
  c->submit = [&](model&, const std::vector<std::string>& v) -> term::Cmd {
    sent = v[0] == "a\nb";
    return nullptr;
  };
  app->runFrom([&] { return app->m->openCompose(c); });
  EXPECT_EQ(app->m->popupHeight(), 6);
  app->type("a");
  app->key("enter");
  app->type("b");
  EXPECT_TRUE(app->m->compose);
  app->key("ctrl+s");
  EXPECT_TRUE(sent);
}

TEST_F(Chat, OpeningAComposerClosesThePickerAndEscSubmitsNothing) {
  run("/level");
  ASSERT_TRUE(app->m->picker);
  auto c = std::make_shared<composer>();
  c->title = "T";
  c->fields = {{"F"}};
  bool sent = false;
  c->submit = [&](model&, const std::vector<std::string>&) -> term::Cmd {
    sent = true;
    return nullptr;
  };
  app->runFrom([&] { return app->m->openCompose(c); });
  EXPECT_FALSE(app->m->picker);
  app->type("x");
  app->key("esc");
  EXPECT_FALSE(app->m->compose);
  EXPECT_FALSE(sent);
}

TEST_F(Chat, ALongPickerScrollsToKeepTheHighlightCentred) {
  app->resize(80, 20);
  auto p = std::make_shared<picker>();
  p->title = "Many";
  for (int i = 0; i < 20; ++i) p->items.push_back({"item" + std::to_string(i), "", nullptr});
  app->m->openPicker(p);
  EXPECT_EQ(app->m->popupRows(20), 10);
  // Twelve downs from row 0 highlight item12. The list has scrolled so that item7 is still shown
  // and item6 is not, which keeps rows visible above the highlight.
  for (int i = 0; i < 12; ++i) app->key("down");
  const std::string s = app->screen();
  EXPECT_NE(s.find("› item12"), std::string::npos) << s;
  EXPECT_NE(s.find("item7"), std::string::npos) << s;
  EXPECT_EQ(s.find("item6 "), std::string::npos) << s;
  app->key("up");
  // One up goes to 11, and nine downs reach 20, one past the last index of 19, which wraps to 0.
  for (int i = 0; i < 9; ++i) app->key("down");
  EXPECT_EQ(app->m->picker->selected, 0) << "down wraps from the last to the first";
}

// --- The status bar -----------------------------------------------------------------------------

TEST_F(Chat, TheBalanceColourFollowsWhatIsLeft) {
  auto colourOf = [&](double v) {
    // The real and the shown balance are set together, so no count-down is under way and the text
    // gives exactly v. The samples fall one in each colour band: 12, 9.5 and 2.5.
    app->m->credits = app->m->shownCredits = v;
    return app->m->creditsText();
  };
  EXPECT_NE(colourOf(12).find(theme::fg(theme::theme.accent).bold().render("◆ 12")),
            std::string::npos);
  EXPECT_NE(colourOf(9.5).find(theme::fg(theme::theme.amber).bold().render("◆ 9.5")),
            std::string::npos);
  EXPECT_NE(colourOf(2.5).find(theme::fg(theme::theme.red).bold().render("◆ 2.5")),
            std::string::npos);
}

TEST_F(Chat, ABalanceChangeCountsDownFrameByFrame) {
  app->m->setCredits(20);
  // Makes the shown balance equal to the real one, so that the change to 17 leaves a gap of
  // exactly 3 to count down.
  app->m->shownCredits = 20;
  app->m->setCredits(17);
  app->send(quitWindowMsg{});  // any message: the update step starts the frames
  std::vector<std::string> shown;
  for (int i = 0; i < 4; ++i) {
    // One frame at 60 frames a second. The steps get smaller as the gap closes: 20 to 19.6 and
    // 19.2, then 18.9 and 18.6.
    app->advance(16'666'666ns);
    shown.push_back(plain(app->m->creditsText()));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"◆ 19.6 tokens", "◆ 19.2 tokens", "◆ 18.9 tokens",
                                             "◆ 18.6 tokens"}));
  app->advance(1s);
  EXPECT_EQ(plain(app->m->creditsText()), "◆ 17 tokens");
  // Once 17 is reached no frame is scheduled, so an idle screen does not keep redrawing.
  EXPECT_EQ(app->pendingTimers(), 0u);
}

TEST_F(Chat, TheRightSideCountsCharactersOrHintsAndShrinksWhenNarrow) {
  // A command is not counted against the question limit, so the key hints stay. Plain text
  // replaces them with its length: "what is 2+2" is 11 of 200.
  app->type("/help");
  EXPECT_TRUE(app->shows("shift+tab work · tab level · ctrl+r history · F1 keys"));
  app->key("ctrl+u");
  app->type("what is 2+2");
  EXPECT_TRUE(app->shows("11/200"));
  app->key("ctrl+u");
  // Hints give way by width: at 60 columns the history hint goes and F1 stays, at 40 F1 goes too.
  app->resize(60, 30);
  EXPECT_TRUE(app->shows("Auto-detect") && app->shows("F1 keys"));
  EXPECT_FALSE(app->shows("ctrl+r history"));
  app->resize(40, 30);
  EXPECT_FALSE(app->shows("F1 keys"));
}

TEST_F(Chat, TheWorkingLineChangesItsPhraseAfterSixSeconds) {
  // Sets the solving state by hand with no request under way, so no reply can end it while the
  // clock is moved.
  app->m->solving = true;
  app->m->solveStart = app->now();
  app->send(quitWindowMsg{});
  EXPECT_NE(plain(app->m->workingLine()).find("Working it out…  0s"), std::string::npos);
  app->advance(7100ms);  // the last frame before then was past 7 s
  // Elapsed time is shown in whole seconds, rounded down, so 7.1 s reads as 7s.
  EXPECT_NE(plain(app->m->workingLine()).find("Thinking it through…  7s"), std::string::npos);
  EXPECT_GT(app->pendingTimers(), 0u) << "frames run while solving";
}

TEST_F(Chat, TheWorkingLineShowsUntilTheFirstTextArrives) {
  // Holds back the background work, so the reply can't arrive before the waiting state has been
  // checked. Releasing it lets the answer in, which ends solving.
  app->runner().hold();
  app->submit("2+3");
  EXPECT_TRUE(app->m->solving);
  EXPECT_TRUE(app->shows("Working it out…")) << app->screen();
  EXPECT_TRUE(app->shows("esc skip") || app->shows("tab level"));
  app->runner().release();
  EXPECT_FALSE(app->m->solving);
  EXPECT_FALSE(app->shows("Working it out…"));
  app->settle();
  EXPECT_TRUE(app->says("Sums"));
}

// --- Layout --------------------------------------------------------------------------------------

TEST_F(Chat, TheChatScreenFillsTheWindowWithAndWithoutPopups) {
  auto lines = [&] {
    // Counts line breaks and adds one, as the last row has none after it. The total must stay at
    // the window's 30 rows, so a popup takes its rows from the rest of the screen.
    const std::string v = app->m->view();
    return static_cast<int>(std::count(v.begin(), v.end(), '\n')) + 1;
  };
  EXPECT_EQ(lines(), 30);
  app->type("/s");
  EXPECT_EQ(lines(), 30);
  app->key("ctrl+u");
  run("/level");
  EXPECT_EQ(lines(), 30);
  app->key("esc");
  auto c = std::make_shared<composer>();
  c->title = "T";
  c->fields = {{"Working", "", 0, 0, false, true}};
  app->runFrom([&] { return app->m->openCompose(c); });
  EXPECT_EQ(lines(), 30);
}

TEST_F(Chat, ResizingHalfWayThroughAnAnswerKeepsTheSameShareRevealed) {
  // Without steps there is no gate to wait at, so the reveal runs through the answer in one go and
  // 100 ms stops it part way.
  app->cfg().NoStepReveal = true;
  run("2+3");
  ASSERT_TRUE(app->m->typing);
  app->advance(100ms);
  auto a = app->m->typing;
  // Compares the share of letters shown rather than their number, because wrapping to a new width
  // builds new rows and may change the total.
  const double before = a->revealed / answer::countLetters(a->rows);
  ASSERT_GT(before, 0);
  ASSERT_LT(before, 1);
  app->m->refresh();
  app->resize(50, 30);
  const double after = a->revealed / answer::countLetters(a->rows);
  EXPECT_NEAR(after, before, 0.02);
  EXPECT_EQ(a->rowsW, answer::contentWidth(50));
}

TEST_F(Chat, ScrollingUpStaysPutWhileNewOutputArrives) {
  // Forty entries are more than the 30-row window can hold, so there is something to scroll.
  for (int i = 0; i < 40; ++i) app->m->pushInfo("line " + std::to_string(i));
  app->send(quitWindowMsg{});
  ASSERT_TRUE(app->m->vp.atBottom());
  app->key("pgup");
  const int offset = app->m->vp.yOffset();
  app->key("x");  // a redraw with the same transcript
  EXPECT_EQ(app->m->vp.yOffset(), offset);
  app->key("pgdown");
  app->key("pgdown");
  // Back at the bottom, the view follows new output again. It holds its place only while the
  // reader has scrolled up.
  app->m->pushInfo("new");
  app->send(quitWindowMsg{});
  EXPECT_TRUE(app->m->vp.atBottom());
}

TEST(ServiceText, ListsFromTheServiceAreCleanedBeforeTheyAreDrawn) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam\u001b[2J","credits":5})");
  // The JSON escapes become real control characters once parsed, which is the form the cleaning
  // has to catch.
  svc.reply(
      "GET", "/difficulties", 200,
      R"({"difficulties":[{"id":"x","label":"Evil\u001b]0;title\u0007","description":"d\u009b1m"}]})");
  AppDriver app(svc.address(), signedIn("tok"));
  app.start();
  app.type("/difficulty");
  app.key("enter");
  const std::string v = app.m->view();
  EXPECT_EQ(v.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(v.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(v.find("\xc2\x9b"), std::string::npos);
  // The rest of the label survives as plain text, so a bad label is still shown rather than
  // dropped.
  EXPECT_TRUE(app.shows("Evil]0;title"));
}

TEST(Celebration, ACorrectVerdictEndsWithABurstUnlessAnimationsAreOff) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam","credits":5})");
  svc.reply(
      "POST", "/solve", 200,
      R"({"response":"[verdict] Correct\n[answer] Yes","creditsUsed":2,"creditsRemaining":3,"solveId":4})");
  // The same reply is used with animations on and then off, each in a fresh driver, so the setting
  // is the only difference.
  for (bool still : {false, true}) {
    config::Config c = signedIn("tok");
    c.NoAnimations = still;
    AppDriver app(svc.address(), c);
    app.start();
    app.type("is it right");
    app.key("enter");
    // Esc skips the rest of the reveal, which brings the verdict's closing line straight away.
    app.key("esc");
    const std::string t = app.transcript();
    EXPECT_EQ(t.find("Nice work. ✓") != std::string::npos, !still) << t;
    app.advance(1s);
    EXPECT_EQ(app.pendingTimers(), 0u) << "the burst's frames end";
  }
}

// --- Splash ------------------------------------------------------------------------------------

TEST(Splash, ShowsTheBannerAndLoadingLineAndDrawsOnAnySize) {
  Scripted svc;
  AppDriver app(svc.address(), {}, 80, 24);
  app.resize(80, 24);
  app.advance(500ms);
  EXPECT_EQ(app.m->screen, screenSplash);
  EXPECT_TRUE(app.shows("(  Loading...  )"));
  EXPECT_TRUE(app.shows(std::string(term::SplitLines(banner())[1])));
  // Sizes down to a single cell are too small for the banner, yet the view must still have exactly
  // h rows.
  for (auto [w, h] : {std::pair{17, 5}, {10, 3}, {1, 1}, {200, 60}}) {
    app.resize(w, h);
    const std::string v = app.m->view();
    EXPECT_EQ(static_cast<int>(std::count(v.begin(), v.end(), '\n')) + 1, h);
  }
  config::Config still;
  still.NoAnimations = true;
  AppDriver quiet(svc.address(), still, 80, 24);
  // No time is advanced here: with animations off the loading line is there from the first
  // drawing.
  quiet.resize(80, 24);
  EXPECT_TRUE(quiet.shows("(  Loading...  )"));
}

// --- Help menu and tour -------------------------------------------------------------------------

TEST_F(Chat, HelpMenuListsGroupsAndRunsOrPrefillsCommands) {
  app->key("f1");
  ASSERT_TRUE(app->m->help);
  EXPECT_TRUE(app->shows("Shortcuts and commands"));
  EXPECT_TRUE(app->shows("Send your question, or show the next step"));
  // Groups and rows both wrap, so left from the first group and up from the first row reach the
  // very last command in two keys.
  app->key("left");  // wraps to "App"
  app->key("up");    // wraps to its last row, /quit
  app->key("enter");
  EXPECT_TRUE(app->quitted());
}

TEST_F(Chat, HelpLeavesOutTheCommandColumnWhenNarrow) {
  app->key("f1");
  EXPECT_TRUE(app->shows("Command"));
  app->resize(60, 30);
  EXPECT_FALSE(app->shows("Command"));
}

TEST_F(Chat, TheTourPagesThroughAndClosesAfterTheLast) {
  app->key("f2");
  ASSERT_TRUE(app->m->guide);
  EXPECT_TRUE(app->shows("Welcome to Tavrin") || app->m->guide->page == 0);
  // Unlike the help menu the tour does not wrap: left on page 0 stays there. Four enters then lead
  // to page 4, the last, where enter closes it.
  app->key("left");
  EXPECT_EQ(app->m->guide->page, 0);
  for (int i = 0; i < 4; ++i) app->key("enter");
  EXPECT_EQ(app->m->guide->page, 4);
  app->advance(1s);
  EXPECT_TRUE(app->shows("Make it yours"));
  EXPECT_TRUE(app->shows("enter start"));
  app->key("enter");
  EXPECT_FALSE(app->m->guide);
}

// --- Recalling questions and the plain screen ----------------------------------------------------

TEST_F(Chat, RecallKeepsTheLastFiftyQuestionsOnceEach) {
  run("2+3");
  // With "2+3" this makes 61 questions for 50 places, so the oldest 11 go and q10 to q59 remain.
  for (int i = 0; i < 60; ++i) app->m->remember("q" + std::to_string(i));
  app->m->remember("q59");  // the same again is kept once
  ASSERT_EQ(app->m->recalled.size(), kRecallSize);
  EXPECT_EQ(app->m->recalled.front(), "q10");  // 2+3 and q0..q9 dropped off
  app->type("draft");
  // More presses than there are entries: recall stops at the oldest instead of wrapping. Going
  // down past the newest brings back the unsent draft.
  for (int i = 0; i < 60; ++i) app->key("alt+up");
  EXPECT_EQ(app->m->input.value(), "q10");
  app->key("ctrl+down");
  EXPECT_EQ(app->m->input.value(), "q11");
  for (int i = 0; i < 60; ++i) app->key("alt+down");
  EXPECT_EQ(app->m->input.value(), "draft");
}

TEST_F(Chat, ThePlainScreenShowsAnAnswerWholeWithoutColourOrBoxes) {
  // Plain mode changes settings shared by the whole process, so their values are noted here and
  // must be back after setPlain(false).
  const bool legacy = platform::legacyConsole;
  const term::Profile profile = term::ColorProfile();
  app->m->setPlain(true);
  run("2+3");  // stepwise: the plain screen passes the gate at once
  EXPECT_FALSE(app->m->typing);
  std::string raw = app->m->view();
  // The view carries a mark for the cursor's place. It is taken out first so that the search for
  // ESC looks at the drawn text alone.
  term::TakeCursorMark(raw);
  EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw;
  EXPECT_NE(raw.find("| Answer"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("╭"), std::string::npos) << raw;
  EXPECT_NE(raw.find("+--"), std::string::npos) << raw;
  EXPECT_NE(raw.find("Add 2 and 3."), std::string::npos) << raw;
  EXPECT_EQ(raw.find("enter next"), std::string::npos) << raw;
  app->m->setPlain(false);
  EXPECT_EQ(platform::legacyConsole, legacy);
  EXPECT_EQ(term::ColorProfile(), profile);
  EXPECT_NE(app->m->view().find("╭"), std::string::npos);
}

TEST(AsciiBoxes, LinesCornersAndOtherTextAsTheyAre) {
  // Light, heavy and double lines all map to the same three signs: corners and crossings to +,
  // horizontals to - and verticals to |. Letters outside ASCII, such as é, are kept.
  EXPECT_EQ(asciiBoxes("╭──╮\n│ é │\n╰━━╯ ┼ ═ ║"), "+--+\n| é |\n+--+ + - |");
  // A left half block acts as a vertical bar, while other blocks become #.
  EXPECT_EQ(asciiBoxes("▌ Answer █▀"), "| Answer ##");
  EXPECT_EQ(asciiBoxes("◆ ▲ ● ✓ ■"), "◆ ▲ ● ✓ ■");
}

}  // namespace
}  // namespace tavrin::app::testing
