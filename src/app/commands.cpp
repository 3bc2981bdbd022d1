// The command table, the palette that lists matching commands, the runner,
// the control-key shortcuts, Enter on an empty line and the small commands
// whose whole behaviour lives here.
#include <cstdlib>

#include "answer/credits.h"
#include "app/model.h"
#include "core/ascii.h"
#include "core/constants.h"
#include "theme/theme.h"

namespace tavrin::app {

namespace {

using handler = std::function<term::Cmd(model&, std::string_view)>;

// Either sign is enough: TERM equal to "xterm-kitty", or a KITTY_WINDOW_ID that is set and not
// empty. getenv returns null for an unset variable, so each pointer is tested before it is read.
bool kittyTerminal() {
  const char* term = std::getenv("TERM");
  const char* kitty = std::getenv("KITTY_WINDOW_ID");
  return (term != nullptr && std::string_view(term) == "xterm-kitty") ||
         (kitty != nullptr && *kitty != '\0');
}

}  // namespace

// Row order matters: paletteMatches lists commands in this order. Names must be lower case and
// free of spaces, because typed text is lowered before it is compared and a command word ends at
// the first space. The terminal check comes in as a parameter, so the table itself does not depend
// on the environment.
std::vector<command> buildCommands(bool kitty) {
  std::vector<command> t = {
      {"/check", "", "Find the first mistake in your working",
       [](model& m, std::string_view a) { return m.runCheck(a); }},
      {"/worksheet", "[path|snip]", "Read a whole sheet, then pick what to solve",
       [](model& m, std::string_view a) { return m.runWorksheet(a); }},
      {"/explain", "[step]", "Explain a step of the last answer in more detail",
       [](model& m, std::string_view a) { return m.runExplain(a); }},
      {"/ask", "<question>", "Ask a follow-up about the last answer",
       [](model& m, std::string_view a) { return m.runFollowup(a); }},
      {"/practice", "", "Try a similar question yourself",
       [](model& m, std::string_view a) { return m.runPractice(a); }},
      {"/reveal", "", "Show the solution to your practice question",
       [](model& m, std::string_view a) { return m.runReveal(a); }},
      {"/history", "[search|saved]", "Browse, search and reopen past answers",
       [](model& m, std::string_view a) { return m.runHistory(a); }},
      {"/save", "", "Save the last answer for revision, or unsave it",
       [](model& m, std::string_view a) { return m.runSave(a); }},
      {"/progress", "", "Your streak, weekly goal and top topics",
       [](model& m, std::string_view a) { return m.runProgress(a); }},
      {"/goal", "<questions>", "Set your weekly goal",
       [](model& m, std::string_view a) { return m.runGoal(a); }},
      {"/account", "", "Tokens, totals and recent questions",
       [](model& m, std::string_view) { return m.meCmd(true); }},
      {"/usage", "[days]", "Daily usage chart (default 30 days)",
       [](model& m, std::string_view a) { return m.runUsage(a); }},
      {"/sessions", "[revoke <id>|revoke-all]", "See and end your logins",
       [](model& m, std::string_view a) { return m.runSessions(a); }},
      {"/buy", "", "Buy more tokens", [](model& m, std::string_view a) { return m.runBuy(a); }},
      {"/purchases", "", "See what you've bought",
       [](model& m, std::string_view a) { return m.runPurchases(a); }},
      {"/password", "", "Change your password",
       [](model& m, std::string_view a) { return m.runPassword(a); }},
      {"/delete-account", "", "Delete your account for good",
       [](model& m, std::string_view a) { return m.runDeleteAccount(a); }},
      {"/level", "[long|short|answer]", "How much explanation you get",
       [](model& m, std::string_view a) { return m.runLevel(a); }},
      {"/difficulty", "[id]", "Which school level to answer at",
       [](model& m, std::string_view a) { return m.runDifficulty(a); }},
      {"/subject", "[id]", "Which subject to answer as",
       [](model& m, std::string_view a) { return m.runSubject(a); }},
      {"/steps", "[on|off]", "Show answers one step at a time, or all at once",
       [](model& m, std::string_view a) { return m.runSteps(a); }},
      {"/image", "[path|snip|clear]", "Snip your screen or attach a file",
       [](model& m, std::string_view a) { return m.runImage(a); }},
      {"/clear", "", "Clear the screen",
       [](model& m, std::string_view) -> term::Cmd {
         m.clearScreen();
         return nullptr;
       }},
      {"/tos", "", "Open the Terms of Service",
       [](model& m, std::string_view) -> term::Cmd {
         m.openLink("Terms of Service", m.env.website + "/legal#tos");
         return nullptr;
       }},
      {"/privacy", "", "Open the Privacy Policy",
       [](model& m, std::string_view) -> term::Cmd {
         m.openLink("Privacy Policy", m.env.website + "/legal#privacy");
         return nullptr;
       }},
      {"/rendering", "[latex|simple|both]", "Choose which math gets converted",
       [](model& m, std::string_view a) { return m.runRendering(a); }},
      {"/animations", "[on|off]", "Turn the loading and usage animations on or off",
       [](model& m, std::string_view a) { return m.runAnimations(a); }},
      {"/version", "", "Show which version this is",
       [](model& m, std::string_view) -> term::Cmd {
         m.pushInfo("Tavrin v" + std::string(Identity().version));
         return nullptr;
       }},
      {"/update", "", "Check for a new version and install it",
       [](model& m, std::string_view a) { return m.runUpdate(a); }},
      {"/autoupdate", "[on|off]", "Install new versions by themselves at launch",
       [](model& m, std::string_view a) { return m.runAutoUpdate(a); }},
      {"/help", "", "Every shortcut and command, by type",
       [](model& m, std::string_view) -> term::Cmd {
         m.openHelp();
         return nullptr;
       }},
      {"/guide", "", "A quick tour of Tavrin",
       [](model& m, std::string_view) -> term::Cmd {
         m.openGuide();
         return nullptr;
       }},
      {"/logout", "", "Log out on this computer",
       [](model& m, std::string_view a) { return m.runLogout(a); }},
      // Additions, after the established rows and before /quit, which stays
      // the last (up from the palette's first row reaches it).
      {"/copy", "", "Copy the last answer as plain text",
       [](model& m, std::string_view a) { return m.runCopy(a); }},
      {"/plain", "[on|off]", "Plain screen for screen readers (TAVRIN_PLAIN=1)",
       [](model& m, std::string_view a) { return m.runPlain(a); }},
      {"/quit", "", "Leave Tavrin", [](model& m, std::string_view) { return m.quitCmd(); }},
  };
  if (kitty) {
    // Finds the row by name rather than by a fixed position, so rows can be added above it. The
    // new row goes in just before /animations, which leaves /quit at the end.
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i].name == "/animations") {
        t.insert(t.begin() + static_cast<std::ptrdiff_t>(i),
                 command{"/colors", "[kitty|default]", "Use your kitty theme or the stock colours",
                         [](model& m, std::string_view a) { return m.runColors(a); }});
        // The insert moves /animations to i + 1, so without this break the next pass would find it
        // again and insert another row, without end.
        break;
      }
    }
  }
  return t;
}

// Built on the first call and kept for the rest of the run, so a later change to the environment
// does not alter the table. The reference stays valid for callers.
const std::vector<command>& commands() {
  static const std::vector<command> table = buildCommands(kittyTerminal());
  return table;
}

// The match is exact and case-sensitive, with the leading slash included, so the caller lowers
// typed text first. The result is a copy of the row.
std::optional<command> findCommand(std::string_view name) {
  for (const command& c : commands())
    if (c.name == name) return c;
  return std::nullopt;
}

// Offers matches only while the command word is being typed: "/" alone lists the whole table, and
// "/PR" gives /practice, /progress and /privacy. The first space empties the list, which is why
// the palette closes once updateChat's tab key has filled in a name and a space.
std::vector<command> model::paletteMatches() const {
  const std::string text = input.value();
  if (text.empty() || text.front() != '/' || text.find(' ') != std::string::npos) return {};
  const std::string prefix = Lower(text);
  std::vector<command> out;
  for (const command& c : commands())
    if (c.name.starts_with(prefix)) out.push_back(c);
  return out;
}

// Splits at the first space and ignores case in the command word only. "/Goal  20 " gives the name
// "/goal" and the argument "20", while an argument keeps its own capitals.
term::Cmd model::runCommand(std::string_view lineView) {
  // "!!" runs lastCommand itself, which is replaced below: work on a copy.
  const std::string owned(lineView);
  const std::string_view line = owned;
  const size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  // With no space in the line, space is npos and space + 1 would wrap round to 0, handing the
  // whole line over as the argument; hence the separate case.
  const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  const std::string name = Lower(word);
  for (const command& c : commands()) {
    if (c.name == name) {
      // Set only once the name is known, so a mistyped command leaves the earlier one ready for
      // "!!". The line is kept as typed, argument included.
      lastCommand = owned;
      // The trimmed argument is a temporary that lasts only until run returns, and the handlers
      // receive a view of it. One that needs the text later, in a background command for instance,
      // must copy it.
      return c.run(*this, std::string(TrimAsciiSpace(rest)));
    }
  }
  pushError("Unknown command " + std::string(word) + ". Try /help.");
  return nullptr;
}

namespace {

// A shortcut acts as its command would, without becoming the command to
// repeat with "!!".
term::Cmd runNamed(model& m, std::string_view name) {
  if (auto c = findCommand(name)) return c->run(m, "");
  return nullptr;
}

// A shortcut whose command is not in the table is not taken: the key goes
// on to the input as any other key would.
std::pair<term::Cmd, bool> shortcutFor(model& m, std::string_view name) {
  // The table is checked first because a null command cannot tell the two cases apart: runNamed
  // gives null for a missing name, but a command that ran may also have nothing to do in the
  // background.
  if (!findCommand(name)) return {nullptr, false};
  return {runNamed(m, name), true};
}

}  // namespace

// The second value says whether the key was used, and updateChat stops there if so, even when the
// command is null. The keys in the first group act only on an empty line; with text present they
// match nothing further down and reach the input. The later keys work whatever has been typed.
std::pair<term::Cmd, bool> model::shortcut(const term::KeyMsg& key, bool inputEmpty) {
  const std::string& k = key.name;
  if (inputEmpty) {
    if (k == "ctrl+a") return shortcutFor(*this, "/account");
    if (k == "ctrl+b") return shortcutFor(*this, "/buy");
    if (k == "ctrl+e") return shortcutFor(*this, "/explain");
    if (k == "ctrl+s") return shortcutFor(*this, "/save");
    if (k == "ctrl+y") return shortcutFor(*this, "/copy");
    if (k == "ctrl+o" && findCommand("/image")) {
      // Only prepares the line, leaving the path to be typed. The trailing space matters: it ends
      // the command word for paletteMatches, and updateChat looks for it to keep tab from changing
      // the explanation level here.
      input.setValue(work == workWorksheet ? "/worksheet " : "/image ");
      input.cursorEnd();
      return {nullptr, true};
    }
  }
  if (k == "ctrl+g") {
    cycleDifficulty();
    return {nullptr, true};
  }
  if (k == "ctrl+l") {
    clearScreen();
    return {nullptr, true};
  }
  if (k == "ctrl+n") {
    cycleSubject();
    return {nullptr, true};
  }
  // With a practice question open, ctrl+p reveals its solution.
  if (k == "ctrl+p" && practice) return shortcutFor(*this, "/reveal");
  // Reached only when no practice question is open, since the line above returns in either case.
  if (k == "ctrl+p" && findCommand("/practice")) {
    // A new practice question needs an earlier answer with a nonzero solveID. clearScreen resets
    // last, so this message also appears after the screen has been cleared.
    if (!last || last->solveID == 0) {
      pushInfo("Ask a question first, or reopen one with /history.");
      return {nullptr, true};
    }
    auto p = std::make_shared<app::picker>();
    p->title = "Try a similar question yourself?";
    // The key shows the cost before anything runs; /practice is started by the item's function.
    // That function takes the model as a parameter and captures nothing, so the picker holds no
    // pointer back to it.
    p->items.push_back({"Yes",
                        answer::CreditCount(prices.Practice) + " · seeing the solution is free",
                        [](model& m) { return runNamed(m, "/practice"); }});
    openPicker(std::move(p));
    return {nullptr, true};
  }
  if (k == "ctrl+r") return shortcutFor(*this, "/history");
  if (k == "ctrl+t") return shortcutFor(*this, "/progress");
  if (k == "ctrl+x" && findCommand("/image")) {
    // In worksheet mode the snip is read as a worksheet, otherwise attached.
    return {work == workWorksheet ? snipWorksheet() : startSnip(), true};
  }
  // Earlier questions back into the input.
  if (k == "alt+up" || k == "ctrl+up" || k == "alt+down" || k == "ctrl+down") {
    // The ending alone gives the direction: "alt+up" and "ctrl+up" pass -1, the two "down" keys
    // pass 1.
    recall(k.ends_with("up") ? -1 : 1);
    return {nullptr, true};
  }
  if (k == "f1") {
    openHelp();
    return {nullptr, true};
  }
  if (k == "f2") {
    openGuide();
    return {nullptr, true};
  }
  return {nullptr, false};
}

// In the check and worksheet modes an empty line stands for that mode's command. It goes through
// runNamed, so lastCommand is left alone; in other modes nothing happens.
term::Cmd model::submitEmpty() {
  if (work == workCheck) return runNamed(*this, "/check");
  if (work == workWorksheet) return runNamed(*this, "/worksheet");
  return nullptr;
}

void model::clearScreen() {
  // Typing is ended before the reset, so whatever this leaves in entries or last is wiped by the
  // lines below.
  finishTyping();
  // No call to transcriptChanged is needed: the size no longer equals knownEntries, which both
  // push and refresh take as a sign to look at the whole transcript again.
  entries.clear();
  last = nullptr;
}

// Steps to the next subject and wraps round: with three subjects, position 2 leads to (2 + 1) % 3
// = 0. An ID that is not in the list counts as position 0, so the second subject comes next.
void model::cycleSubject() {
  size_t pos = 0;
  for (size_t i = 0; i < subjects.size(); ++i)
    if (subjects[i].ID == cfg->Subject) pos = i;
  cfg->Subject = subjects[(pos + 1) % subjects.size()].ID;
  save();
}

// The address goes into the transcript whether or not the browser opened, so it can still be
// followed by hand; only the wording tells the two outcomes apart.
void model::openLink(std::string_view title, std::string_view address) {
  if (env.openURL(address))
    pushInfoLink("Opening " + std::string(title), address);
  else
    pushInfoLink(std::string(title), address);
}

}  // namespace tavrin::app
