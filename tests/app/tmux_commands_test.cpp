// The real app in tmux against the reference service: the command palette,
// "!!", the shortcuts with and without text in the input, ctrl+c on the
// chat's popups, the help menu, the guided tour and the preference
// commands with their messages and saved settings.
#include <memory>

#include "../server/harness.h"
#include "app/model.h"
#include "tmux_app.h"

namespace {

using namespace std::chrono_literals;
using tavrin::server::testing::LiveServer;
using tavrin::testing::AppPane;
using tavrin::testing::countLines;
using tavrin::testing::lineOf;
using tavrin::testing::signedIn;

constexpr const char* kQuitHint = "Press ctrl+c again to quit";
constexpr const char* kWelcome = "Ask a question to get a step by step walkthrough.";
constexpr const char* kPaletteKeys = "↑/↓ choose · tab complete · enter run";

// The command table as a terminal that is not kitty has it.
std::vector<tavrin::app::command> table() {
  return tavrin::app::buildCommands(false);
}

std::vector<std::string> namesStartingWith(const std::string& prefix, bool kitty = false) {
  std::vector<std::string> out;
  for (const auto& c : tavrin::app::buildCommands(kitty))
    if (c.name.starts_with(prefix)) out.push_back(c.name);
  return out;
}

// The palette shows these commands, one a row, in this order.
void expectPaletteRows(const std::string& screen, const std::vector<std::string>& names) {
  int before = -1;
  for (const std::string& n : names) {
    const int at = lineOf(screen, " " + n + " ");
    EXPECT_GT(at, before) << n << " in table order\n" << screen;
    before = at;
  }
}

struct SignedInApp {
  LiveServer live;
  std::unique_ptr<AppPane> app;
  explicit SignedInApp(const std::string& extra, AppPane::Options o = {}) {
    const std::string token = live.user("sam@example.com", 100).token();
    o.api = live.base();
    o.config = signedIn(token, extra);
    app = std::make_unique<AppPane>(o);
  }
};

TEST(AppCommandsInTmux, PaletteRepeatShortcutsAndCtrlC) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  SignedInApp s("\"seenGuide\": true", {.height = 40});
  AppPane& app = *s.app;
  app.start();
  ASSERT_TRUE(app.waitFor(kWelcome)) << app.last();

  // Nothing to repeat yet.
  app.line("!!");
  ASSERT_TRUE(app.waitFor("No command to repeat yet.")) << app.last();

  // A slash alone lists the whole table in its order.
  app.type("/");
  ASSERT_TRUE(app.waitFor(kPaletteKeys)) << app.last();
  std::vector<std::string> all;
  for (const auto& c : table()) all.push_back(c.name);
  // As many rows as fit: the window's height less 10.
  expectPaletteRows(app.last(), std::vector<std::string>(
                                    all.begin(), all.begin() + std::min<long>(all.size(), 30)));
  // Typing filters it.
  app.type("s");
  const std::vector<std::string> s1 = namesStartingWith("/s");
  ASSERT_TRUE(app.waitUntil([](const std::string& sc) {
    return lineOf(sc, " /level ") < 0 && sc.find(kPaletteKeys) != std::string::npos;
  })) << app.last();
  expectPaletteRows(app.last(), s1);
  // Tab completes the highlighted name and closes the palette; the line
  // then runs with its argument.
  app.type("te");
  ASSERT_TRUE(app.waitUntil([](const std::string& sc) { return lineOf(sc, " /level ") < 0; }));
  app.keys({"Tab"});
  ASSERT_TRUE(app.waitGone(kPaletteKeys)) << app.last();
  EXPECT_NE(app.last().find("│ /steps "), std::string::npos) << app.last();
  app.line("OFF");
  ASSERT_TRUE(app.waitFor("Answers will come all at once.")) << app.last();
  // "!!" runs the last command line again, as it was typed.
  app.line("!!");
  ASSERT_TRUE(app.waitFor("!! /steps OFF")) << app.last();
  // Part of a name and Enter runs the first match.
  app.type("/a");
  const std::vector<std::string> a = namesStartingWith("/a");
  ASSERT_GE(a.size(), 2u);
  ASSERT_TRUE(app.waitUntil([](const std::string& sc) { return lineOf(sc, " /level ") < 0; }));
  app.keys({"Enter"});
  app.line("!!");
  ASSERT_TRUE(app.waitFor("!! " + a[0])) << app.last();
  // Unknown words, in the case typed; /colors exists only on kitty.
  app.line("/Foo");
  ASSERT_TRUE(app.waitFor("Unknown command /Foo. Try /help.")) << app.last();
  app.line("/colors");
  ASSERT_TRUE(app.waitFor("Unknown command /colors. Try /help.")) << app.last();

  // Shortcuts on an empty input: ctrl+a fetches the account.
  app.keys({"C-l"});
  ASSERT_TRUE(app.waitGone("Unknown command")) << app.last();
  app.keys({"C-a"});
  ASSERT_TRUE(app.waitFor("Tokens    100")) << app.last();  // the account card
  // With text in the input ctrl+a is the input's own (start of line) …
  app.type("q");
  ASSERT_TRUE(app.waitFor("1/200")) << app.last();
  app.keys({"C-a"});
  app.type("w");
  ASSERT_TRUE(app.waitFor("│ wq ")) << app.last();
  // The terminal's own cursor stands in the input, after the w.
  ASSERT_TRUE(app.waitUntil([&](const std::string& sc) {
    const auto c = app.cursor();
    return c.shown && c.row == lineOf(sc, "│ wq ") && c.col == 3;
  })) << app.cursor().col
      << "," << app.cursor().row << "\n"
      << app.last();
  EXPECT_EQ(countLines(app.settled(), "Tokens    100"), 1) << "one card only\n" << app.last();
  // … while ctrl+g, ctrl+n and ctrl+l act whatever the input holds.
  auto diffs = s.live.svc().difficulties();
  auto subjects = s.live.svc().subjects();
  ASSERT_TRUE(diffs && diffs->size() >= 2 && subjects && subjects->size() >= 2);
  app.keys({"C-g"});
  ASSERT_TRUE(app.waitFor("· " + (*diffs)[1].Label)) << app.last();
  app.keys({"C-n"});
  ASSERT_TRUE(app.waitFor("· " + (*subjects)[1].Label)) << app.last();
  app.keys({"C-l"});
  ASSERT_TRUE(app.waitUntil([](const std::string& sc) {
    return countLines(sc, "100 tokens") == 1;
  })) << app.last();
  EXPECT_NE(app.last().find("│ wq "), std::string::npos) << app.last();
  EXPECT_NE(app.config().find("\"difficulty\": \"" + (*diffs)[1].ID + "\""), std::string::npos)
      << app.config();
  EXPECT_NE(app.config().find("\"subject\": \"" + (*subjects)[1].ID + "\""), std::string::npos)
      << app.config();
  app.keys({"End", "C-u"});
  ASSERT_TRUE(app.waitGone("│ wq ")) << app.last();
  // F1 and F2 open the help menu and the tour with text in the input too.
  app.type("x");
  ASSERT_TRUE(app.waitFor("│ x ")) << app.last();
  app.keys({"F1"});
  ASSERT_TRUE(app.waitFor("Shortcuts and commands")) << app.last();

  // Ctrl+c closes the help menu (and empties the input), then the window
  // lapses.
  app.keys({"C-c"});
  ASSERT_TRUE(app.waitFor(kQuitHint)) << app.last();
  EXPECT_EQ(app.last().find("Shortcuts and commands"), std::string::npos) << app.last();
  EXPECT_EQ(app.last().find("│ x "), std::string::npos) << app.last();
  ASSERT_TRUE(app.waitGone(kQuitHint)) << app.last();
  app.type("x");
  app.keys({"F2"});
  ASSERT_TRUE(app.waitFor("Welcome to Tavrin")) << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.waitFor(kQuitHint)) << app.last();
  EXPECT_EQ(app.last().find("Welcome to Tavrin"), std::string::npos) << app.last();
  // A picker closes on ctrl+c too.
  app.keys({"Right"});
  ASSERT_TRUE(app.waitGone(kQuitHint)) << app.last();
  app.line("/level");
  ASSERT_TRUE(app.waitFor("Explanation level")) << app.last();
  app.keys({"C-c"});
  ASSERT_TRUE(app.waitFor(kQuitHint)) << app.last();
  EXPECT_EQ(app.last().find("Explanation level"), std::string::npos) << app.last();

  // Enter runs the highlighted row: up from the first wraps to the last,
  // /quit, which ends the app at once.
  app.keys({"Right"});
  ASSERT_TRUE(app.waitGone(kQuitHint)) << app.last();
  app.type("/");
  ASSERT_TRUE(app.waitFor(kPaletteKeys)) << app.last();
  app.keys({"Up"});
  ASSERT_TRUE(app.waitFor("› " + all.back())) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.exited(0)) << app.last();
}

TEST(AppCommandsInTmux, TourOnFirstUseAndTheHelpMenu) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  SignedInApp s("\"seenGuide\": false", {.width = 100, .height = 32});
  AppPane& app = *s.app;
  app.start();

  // The tour opens by itself the first time, on its first page.
  ASSERT_TRUE(app.waitFor("Welcome to Tavrin")) << app.last();
  EXPECT_NE(app.last().find("/_  __/"), std::string::npos) << "the banner\n" << app.last();
  EXPECT_NE(app.last().find("● ○ ○ ○ ○"), std::string::npos) << app.last();
  EXPECT_NE(app.last().find("enter next"), std::string::npos) << app.last();
  EXPECT_NE(app.config().find("\"seenGuide\": true"), std::string::npos) << app.config();
  app.keys({"Left"});  // nothing before the first page
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"Enter", "Three types of work"},
      {"Right", "Stuck on a step?"},
      {"Space", "Keep track"},
      {"Tab", "Make it yours"},
  };
  for (const auto& [key, title] : pages) {
    app.keys({key});
    ASSERT_TRUE(app.waitFor(title)) << key << "\n" << app.last();
  }
  EXPECT_NE(app.last().find("○ ○ ○ ○ ●"), std::string::npos) << app.last();
  EXPECT_NE(app.last().find("enter start"), std::string::npos) << app.last();
  app.keys({"BTab"});
  ASSERT_TRUE(app.waitFor("Keep track")) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("Make it yours")) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor(kWelcome)) << app.last();

  // The help menu: groups across the top, the first one shown.
  app.keys({"F1"});
  ASSERT_TRUE(app.waitFor("Shortcuts and commands")) << app.last();
  EXPECT_NE(
      app.last().find("Ask   After an answer   Your work   Settings   Tokens & account   App"),
      std::string::npos)
      << app.last();
  EXPECT_NE(app.last().find("Command"), std::string::npos) << app.last();
  EXPECT_NE(app.last().find("› enter"), std::string::npos) << app.last();
  // Left from the first group wraps to the last; up from the first row
  // wraps to the last row and down comes back.
  app.keys({"Left"});
  ASSERT_TRUE(app.waitFor("Run the last command again")) << app.last();
  app.keys({"Up"});
  ASSERT_TRUE(app.waitFor("› ctrl+c x2")) << app.last();
  app.keys({"Down"});
  ASSERT_TRUE(app.waitFor("› F1")) << app.last();
  // Right from the last wraps to the first; the Settings group leaves out
  // /colors on a terminal that is not kitty.
  app.keys({"Right"});
  ASSERT_TRUE(app.waitFor("Send your question, or show the next step")) << app.last();
  for (int group = 1; group <= 3; ++group) {
    const std::string before = app.capture();
    app.keys({"Right"});
    ASSERT_TRUE(app.waitUntil([&](const std::string& sc) { return sc != before; })) << group;
  }
  ASSERT_TRUE(app.waitFor("/animations")) << app.last();
  EXPECT_NE(app.last().find("› tab"), std::string::npos) << app.last();
  EXPECT_EQ(app.last().find("/colors"), std::string::npos) << app.last();
  // Narrow: no Command column.
  app.resize(60, 32);
  ASSERT_TRUE(app.waitGone("/animations")) << app.last();
  EXPECT_EQ(app.last().find("Command"), std::string::npos) << app.last();
  EXPECT_NE(app.last().find("Which school level to answer at"), std::string::npos) << app.last();
  app.resize(100, 32);
  ASSERT_TRUE(app.waitFor("/animations")) << app.last();
  // Enter on a row without a command does nothing; on a command row it
  // closes the menu and runs it, which "!!" then repeats.
  app.keys({"Right", "Right"});
  ASSERT_TRUE(app.waitFor("› F1")) << app.last();
  app.keys({"Down", "Down", "Down"});
  ASSERT_TRUE(app.waitFor("› !!")) << app.last();
  app.keys({"Enter"});
  EXPECT_NE(app.settled().find("› !!"), std::string::npos) << "still open\n" << app.last();
  app.keys({"Down", "Down", "Down", "Down"});
  ASSERT_TRUE(app.waitUntil([](const std::string& sc) {
    return lineOf(sc, "/version") >= 0 && lineOf(sc, "› ") == lineOf(sc, "/version");
  })) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("Tavrin v2.1")) << app.last();
  app.line("!!");
  ASSERT_TRUE(app.waitFor("!! /version")) << app.last();

  // Started again, the tour stays closed; F2 still opens it and esc closes.
  app.keys({"C-c", "C-c"});
  ASSERT_TRUE(app.exited(0)) << app.last();
  app.start();
  ASSERT_TRUE(app.waitFor(kWelcome)) << app.last();
  EXPECT_EQ(app.settled().find("Welcome to Tavrin"), std::string::npos) << app.last();
  app.keys({"F2"});
  ASSERT_TRUE(app.waitFor("Welcome to Tavrin")) << app.last();
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitGone("Welcome to Tavrin")) << app.last();
  app.keys({"C-c", "C-c"});
  ASSERT_TRUE(app.exited(0)) << app.last();
}

// Every preference command with its messages, on kitty (so /colors is
// there), and the settings file afterwards.
TEST(AppCommandsInTmux, PreferenceCommandsAndTheirMessages) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  SignedInApp s("\"seenGuide\": true",
                {.width = 110, .height = 40, .env = {{"KITTY_WINDOW_ID", "1"}}});
  AppPane& app = *s.app;
  auto diffs = s.live.svc().difficulties();
  auto subjects = s.live.svc().subjects();
  ASSERT_TRUE(diffs && subjects);
  std::string diffIDs, subjectIDs;
  for (const auto& d : *diffs) diffIDs += (diffIDs.empty() ? "" : ", ") + d.ID;
  for (const auto& x : *subjects) subjectIDs += (subjectIDs.empty() ? "" : ", ") + x.ID;
  app.start();
  ASSERT_TRUE(app.waitFor(kWelcome)) << app.last();

  // On kitty the palette lists /colors right before /animations.
  app.type("/");
  ASSERT_TRUE(app.waitFor(kPaletteKeys)) << app.last();
  const int colors = lineOf(app.last(), " /colors ");
  EXPECT_GE(colors, 0) << app.last();
  EXPECT_EQ(colors + 1, lineOf(app.last(), " /animations ")) << app.last();
  app.keys({"C-u"});
  ASSERT_TRUE(app.waitGone(kPaletteKeys)) << app.last();

  // Each line and what it shows; "" when it only changes the status bar.
  struct Case {
    std::string line, shows;
  };
  const std::vector<Case> cases = {
      {"/level SHORT", "Question · Short"},
      {"/level medium", "Levels are long, short and answer."},
      {"/difficulty " + (*diffs).back().ID, "· " + (*diffs).back().Label},
      {"/difficulty hard", "Difficulties are " + diffIDs + "."},
      {"/subject " + (*subjects)[2].ID, "· " + (*subjects)[2].Label},
      {"/subject xyz", "Subjects are " + subjectIDs + "."},
      {"/steps", "Answers come one step at a time. Change it with /steps off."},
      {"/steps OFF", "Answers will come all at once."},
      {"/steps", "Answers come all at once. Change it with /steps on."},
      {"/steps maybe", "Usage: /steps on or /steps off."},
      {"/steps on", "Answers will come one step at a time. Press enter for each one."},
      {"/animations", "Animations are on. Turn them off with /animations off."},
      {"/animations off", "Animations are off."},
      {"/animations", "Animations are off. Turn them on with /animations on."},
      {"/animations sometimes", "Usage: /animations on or /animations off."},
      {"/animations on", "Animations are on."},
      {"/rendering", "Rendering: both. Change it with /rendering latex, simple or both."},
      {"/rendering LATEX", "Rendering: latex. This applies to new answers."},
      {"/rendering fancy", "Usage: /rendering latex, /rendering simple or /rendering both."},
      {"/colors", "Colours: default. Change them with /colors kitty."},
      {"/colors kitty",
       "Kitty didn't report its colours. This can happen inside tmux or over some SSH sessions."},
      {"/colors default", "Using the default colours."},
      {"/colors pink", "Usage: /colors kitty or /colors default."},
      {"/version", "Tavrin v2.1"},
  };
  for (const Case& c : cases) {
    // A clean transcript each time, so a message seen is this line's.
    app.keys({"C-l"});
    ASSERT_TRUE(app.waitUntil([&](const std::string& sc) {
      return AppPane::flat(sc).find(c.shows) == std::string::npos ||
             c.shows.starts_with("Question") || c.shows.starts_with("· ");
    })) << app.last();
    app.line(c.line);
    ASSERT_TRUE(app.waitForWrapped(c.shows)) << c.line << "\n" << app.last();
  }

  // Without an argument, a picker with the current choice highlighted;
  // esc leaves it as it was, enter picks.
  app.line("/subject");
  ASSERT_TRUE(app.waitFor("› " + (*subjects)[2].Label)) << app.last();
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitGone("› " + (*subjects)[2].Label)) << app.last();
  app.line("/difficulty");
  ASSERT_TRUE(app.waitFor("› " + (*diffs).back().Label)) << app.last();
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitGone("Difficulty")) << app.last();
  app.line("/level");
  ASSERT_TRUE(app.waitFor("Explanation level")) << app.last();
  ASSERT_TRUE(app.waitFor("› Short")) << app.last();
  app.keys({"Down"});
  ASSERT_TRUE(app.waitFor("› Answer")) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("Question · Answer")) << app.last();

  // The links open through the system's opener.
  app.line("/tos");
  ASSERT_TRUE(app.waitFor("Opening Terms of Service")) << app.last();
  app.line("/privacy");
  ASSERT_TRUE(app.waitFor("Opening Privacy Policy")) << app.last();
  ASSERT_TRUE(app.waitUntil([&](const std::string&) {
    return app.opened().find("/legal#privacy") != std::string::npos;
  })) << app.opened();
  EXPECT_NE(app.opened().find("/legal#tos\n"), std::string::npos) << app.opened();

  app.line("/quit");
  ASSERT_TRUE(app.exited(0)) << app.last();
  const std::string cfg = app.config();
  for (const std::string& want :
       {std::string("\"level\": \"answer\""), "\"difficulty\": \"" + (*diffs).back().ID + "\"",
        "\"subject\": \"" + (*subjects)[2].ID + "\"", std::string("\"rendering\": \"latex\"")})
    EXPECT_NE(cfg.find(want), std::string::npos) << want << "\n" << cfg;
  EXPECT_EQ(cfg.find("\"noStepReveal\": true"), std::string::npos) << cfg;
  EXPECT_EQ(cfg.find("\"noAnimations\": true"), std::string::npos) << cfg;
}

}  // namespace
