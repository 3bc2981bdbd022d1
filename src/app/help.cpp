// The help menu (every shortcut and command, by type of task) and the
// five-page guided tour.
#include <algorithm>

#include "app/model.h"
#include "term/style.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// Pads by terminal columns, not bytes, because keys such as "alt+↑/↓" hold characters of several
// bytes. A string already as wide as the column comes back whole, so padTo("tab", 11) adds 8
// spaces but an 11-column key adds none. The max with 0 also keeps the cast to size_t from turning
// a negative count into a huge one.
std::string padTo(std::string_view s, int width) {
  const int pad = std::max(0, width - term::StringWidth(s));
  return std::string(s) + std::string(static_cast<size_t>(pad), ' ');
}

// An empty command marks a row that only documents a key. An empty description means the command
// table supplies it, so a row with no command has to carry its own text.
struct helpRow {
  std::string key, command, description;
};
struct helpGroup {
  std::string title;
  std::vector<helpRow> rows;
};

// Built on the first call and shared from then on, so the returned reference stays valid. The
// order here is the order of the tabs, and help->group is an index into it.
const std::vector<helpGroup>& helpGroups() {
  static const std::vector<helpGroup> groups = {
      {"Ask",
       {{"enter", "", "Send your question, or show the next step"},
        {"shift+tab", "", "Switch type of work: question, check my working, worksheet"},
        {"", "/check", ""},
        {"", "/worksheet", ""},
        {"ctrl+o", "/image", "Attach an image file"},
        {"ctrl+x", "", "Snip part of your screen"}}},
      {"After an answer",
       {{"ctrl+e", "/explain", ""},
        {"?question", "/ask", ""},
        {"ctrl+p", "/practice", "Try a similar question yourself"},
        {"ctrl+p", "/reveal", "Show the solution once you've tried it"},
        {"ctrl+s", "/save", ""},
        {"esc", "", "Show all of the answer at once, or clear the box"},
        {"ctrl+y", "/copy", ""}}},
      {"Your work",
       {{"ctrl+r", "/history", ""},
        {"ctrl+t", "/progress", ""},
        {"", "/goal", ""},
        {"", "/usage", ""},
        {"ctrl+a", "/account", ""}}},
      {"Settings",
       {{"tab", "/level", ""},
        {"ctrl+g", "/difficulty", ""},
        {"ctrl+n", "/subject", ""},
        {"", "/steps", ""},
        {"", "/rendering", ""},
        {"", "/colors", ""},
        {"", "/animations", ""}}},
      {"Tokens & account",
       {{"ctrl+b", "/buy", ""},
        {"", "/purchases", ""},
        {"", "/sessions", ""},
        {"", "/password", ""},
        {"", "/delete-account", ""},
        {"", "/logout", ""}}},
      {"App",
       {{"F1", "/help", ""},
        {"F2", "/guide", ""},
        {"ctrl+l", "/clear", ""},
        {"!!", "", "Run the last command again"},
        {"pgup/pgdn", "", "Scroll"},
        {"", "/tos", ""},
        {"", "/privacy", ""},
        {"", "/version", ""},
        {"", "/update", ""},
        {"", "/autoupdate", ""},
        {"", "/plain", ""},
        {"wheel", "", "Scroll with the mouse wheel"},
        {"alt+↑/↓", "", "Bring back an earlier question (or ctrl+↑/↓)"},
        {"ctrl+c x2", "/quit", ""}}},
  };
  return groups;
}

// The rows of a group that the command table knows, with the commands'
// own descriptions filled in.
std::vector<helpRow> visibleRows(int group) {
  std::vector<helpRow> out;
  // Each row is copied because its description may be filled in, which must not change the shared
  // table. An unknown command drops the whole row, its key included. The group is used as an index
  // unchecked, so callers must pass one in range.
  for (helpRow r : helpGroups()[static_cast<size_t>(group)].rows) {
    if (!r.command.empty()) {
      auto c = findCommand(r.command);
      if (!c) continue;
      if (r.description.empty()) r.description = c->description;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// An empty key makes the text a full-width paragraph, and an empty key with empty text makes a
// blank line.
struct guideRow {
  std::string key, text;
};
struct guidePage {
  std::string title;
  std::vector<guideRow> rows;
};

// Also built once. The number of pages is read from the vector by both the key handling and the
// drawing, so a page can be added here alone.
const std::vector<guidePage>& guidePages() {
  static const std::vector<guidePage> pages = {
      {"Welcome to Tavrin",
       {{"",
         "Ask a question and Tavrin walks you through it, one step at a time, with the answer "
         "last."},
        {"", ""},
        {"enter", "Send your question, then show each next step"},
        {"esc", "Show all of the answer at once"},
        {"ctrl+x", "Snip a question off your screen"},
        {"ctrl+o", "Attach a photo of one"}}},
      {"Three types of work",
       {{"", "Press shift+tab to switch. The bar under the box shows which one you're on."},
        {"", ""},
        {"Question", "Get a walkthrough of anything you're stuck on"},
        {"Check", "Show your attempt and find the first place it goes wrong"},
        {"Worksheet", "Read a whole sheet, then tick the questions to solve"}}},
      {"Stuck on a step?",
       {{"", "Once you have an answer, you can dig into it."},
        {"", ""},
        {"ctrl+e", "Explain a step in more detail"},
        {"?why", "Start with a question mark to ask your own follow-up"},
        {"ctrl+p", "Try a similar question yourself, then reveal the solution"},
        {"ctrl+s", "Save the answer for revision"}}},
      {"Keep track",
       {{"", "Everything you ask is kept, so you can come back to it."},
        {"", ""},
        {"ctrl+r", "Search and reopen past answers"},
        {"ctrl+t", "See your streak, weekly goal and top topics"},
        {"ctrl+a", "See your tokens and totals"},
        {"ctrl+b", "Buy more tokens"}}},
      {"Make it yours",
       {{"",
         "Tokens are only spent when you ask for something, and you're not charged if it fails."},
        {"", ""},
        {"tab", "Choose how much explanation you get, and what it costs"},
        {"ctrl+g", "Change your school level"},
        {"ctrl+n", "Change the subject"},
        {"F1", "See every shortcut and command"},
        {"F2", "Open this guide again"}}},
  };
  return pages;
}

}  // namespace

// --- The help menu -----------------------------------------------------------------------------

void model::openHelp() {
  // A fresh object each time, so the menu doesn't reopen on the group and row it was left at.
  help = std::make_shared<helpMenu>();
  picker = nullptr;
}

// Needs help to be set. The rows are rebuilt from the current group on each key, so the row index
// is taken against the same filtered list that viewHelp draws.
term::Cmd model::updateHelp(const term::KeyMsg& key) {
  const int groups = static_cast<int>(helpGroups().size());
  const auto rows = visibleRows(help->group);
  const int n = static_cast<int>(rows.size());
  if (key.is("tab") || key.is("right")) {
    // The row goes back to 0 with every change of group, since groups differ in length.
    help->group = (help->group + 1) % groups;
    help->row = 0;
  } else if (key.is("shift+tab") || key.is("left")) {
    // Adding groups before the remainder keeps the value from going negative: from group 0 of 6,
    // (0 + 6 - 1) % 6 gives 5, the last one.
    help->group = (help->group + groups - 1) % groups;
    help->row = 0;
  } else if (key.is("down") && n > 0) {
    // The n > 0 test in these branches also guards the remainder against division by zero when no
    // row of the group is known.
    help->row = (help->row + 1) % n;
  } else if (key.is("up") && n > 0) {
    help->row = (help->row + n - 1) % n;
  } else if (key.is("enter") && n > 0) {
    const helpRow& r = rows[static_cast<size_t>(std::min(help->row, n - 1))];
    // A row that only names a key has nothing to run, so the menu stays open.
    if (r.command.empty()) return nullptr;
    // The menu closes before the command runs, so a command that opens another screen isn't undone
    // afterwards. The row r stays valid because rows is a local copy, not part of help.
    help = nullptr;
    auto c = findCommand(r.command);
    // A command whose argument text starts with "<" is not run bare. Its name and a space go into
    // the input box with the cursor at the end, ready for the argument to be typed.
    if (c && c->args.starts_with("<")) {
      input.setValue(c->name + " ");
      input.cursorEnd();
      return nullptr;
    }
    return runCommand(r.command);
  } else if (key.is("esc") || key.is("f1")) {
    help = nullptr;
  }
  return nullptr;
}

std::string model::viewHelp() const {
  const int W = width, H = height;
  // The 4 columns taken off are the left and right padding of 2 added at the end.
  const int w = std::max(W - 4, 20);
  const auto& groups = helpGroups();
  std::vector<std::string> lines;
  lines.push_back(theme::fg(theme::theme.accent).bold().render("Shortcuts and commands"));
  lines.emplace_back();
  std::string titles;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) titles += "   ";
    if (static_cast<int>(i) == help->group)
      titles += theme::fg(theme::theme.accent).bold().underline().render(groups[i].title);
    else
      titles += styled(theme::theme.muted, groups[i].title);
  }
  lines.push_back(clip(titles, w));
  lines.emplace_back();
  // Below 60 columns the 17-column command column is left out of both the heading and the rows,
  // which keeps the two aligned.
  const bool wide = w >= 60;
  lines.push_back(
      styled(theme::theme.muted,
             "  " + padTo("Shortcut", 11) + (wide ? padTo("Command", 17) : "") + "What it does"));
  std::string rule;
  for (int i = 0; i < std::min(w, 96); ++i) rule += "─";
  lines.push_back(styled(theme::theme.faint, rule));
  const auto rows = visibleRows(help->group);
  const int n = static_cast<int>(rows.size());
  // Ten rows fewer than the screen leaves room for the six heading lines above, the hint at the
  // bottom and some space around them. At least 3 rows are drawn however short the screen is.
  const int R = std::max(H - 10, 3);
  const int sel = std::min(help->row, n - 1);
  // Keeps the selection near the middle and stops at either end of the list. With 14 rows, R = 8
  // and sel = 5 the window starts at min(6, 1) = 1; with sel = 12 it starts at min(6, 8) = 6 and
  // shows the last eight. A list shorter than R makes n - R negative, and the max turns that into
  // 0.
  const int first = std::max(0, std::min(n - R, sel - R / 2));
  for (int i = first; i < std::min(n, first + R); ++i) {
    const helpRow& r = rows[static_cast<size_t>(i)];
    const bool hi = i == sel;
    std::string line = hi ? styled(theme::theme.accent, "› ") : "  ";
    line += styled(theme::theme.accent, padTo(r.key.empty() ? "–" : r.key, 11));
    if (wide) line += styled(theme::theme.muted, padTo(r.command.empty() ? "–" : r.command, 17));
    line += hi ? theme::fg(theme::theme.accent).bold().render(r.description)
               : styled(theme::theme.text, r.description);
    lines.push_back(clip(line, w));
  }
  while (static_cast<int>(lines.size()) < H - 2) lines.emplace_back();
  // The blank lines above bring the count to H - 2 on screens of 11 rows or more, so this hint is
  // line H - 1 and the single row of padding makes the full height.
  lines.push_back(
      clip(styled(theme::theme.faint, "←/→ type · ↑/↓ choose · enter run · esc back"), w));
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) body += (i ? "\n" : "") + lines[i];
  return term::Style().padding(1, 2, 0, 2).render(body);
}

// --- The tour -----------------------------------------------------------------------------------

void model::openGuide() {
  guide = std::make_shared<guideState>();
  picker = nullptr;
  // Start time of the title's shimmer. The 700ms here and in updateGuide must match the 0.7
  // seconds in viewGuide.
  guide->opened = now();
  if (animations()) animUntil = guide->opened + 700ms;
}

// Unlike the help menu, pages don't wrap: going forward from the last one closes the guide, and
// going back from the first does nothing.
term::Cmd model::updateGuide(const term::KeyMsg& key) {
  const int pages = static_cast<int>(guidePages().size());
  // Stamping opened again makes the shimmer start over for each page's title.
  auto show = [&](int page) {
    guide->page = page;
    guide->opened = now();
    if (animations()) animUntil = guide->opened + 700ms;
  };
  if (key.is("tab") || key.is("enter") || key.is(" ") || key.is("right")) {
    if (guide->page + 1 >= pages)
      guide = nullptr;
    else
      show(guide->page + 1);
  } else if (key.is("shift+tab") || key.is("left")) {
    if (guide->page > 0) show(guide->page - 1);
  } else if (key.is("esc") || key.is("f2")) {
    guide = nullptr;
  }
  return nullptr;
}

std::string model::viewGuide() const {
  const auto& pages = guidePages();
  const guidePage& page = pages[static_cast<size_t>(guide->page)];
  // The text width stays between 24 and 66 columns: a width of 80 gives 66, a width of 60 gives
  // 52.
  const int I = std::min(std::max(width - 8, 24), 66);
  std::string body;
  if (height >= 24 && I >= 32) body += styled(theme::theme.accent, banner()) + "\n\n";
  const double elapsed = std::chrono::duration<double>(now() - guide->opened).count();
  // The sweep position grows with time to 14 past the title's length, so it runs off the end. For
  // "Welcome to Tavrin", 17 characters, it goes from 0 to 31 and stands at 15.5 after 0.35
  // seconds.
  if (animations() && elapsed < 0.7)
    body += theme::shimmer(page.title, theme::theme.accent, theme::theme.text,
                          static_cast<double>(page.title.size() + 14) * elapsed / 0.7);
  else
    body += theme::fg(theme::theme.accent).bold().render(page.title);
  body += "\n\n";
  for (const guideRow& r : page.rows) {
    if (r.key.empty()) {
      body += r.text.empty() ? "" : styled(theme::theme.muted, term::WordWrap(r.text, I));
      body += "\n";
      continue;
    }
    bool first = true;
    // Wrapped 11 columns short to leave room for the key, which is drawn on the first line only;
    // later lines are indented by the same 11. The wrapped text needs a name of its own because
    // the loop reads string views into it.
    const std::string wrapped = term::WordWrap(r.text, I - 11);
    for (std::string_view line : term::SplitLines(wrapped)) {
      body += first ? styled(theme::theme.accent, padTo(r.key, 11)) : std::string(11, ' ');
      body += styled(theme::theme.text, line) + "\n";
      first = false;
    }
  }
  std::string dots;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i) dots += " ";
    dots += static_cast<int>(i) == guide->page ? styled(theme::theme.accent, theme::glyph("●", "o"))
                                               : styled(theme::theme.faint, theme::glyph("○", "."));
  }
  // The hint has to agree with updateGuide, where enter on the last page closes the guide.
  const bool lastPage = guide->page + 1 == static_cast<int>(pages.size());
  dots += styled(theme::theme.faint, std::string("   ←/→ page · ") +
                                        (lastPage ? "enter start" : "enter next") + " · esc close");
  body += "\n" + clip(dots, I);
  // The box is 6 wider than the text: 2 columns of padding and 1 of border on each side.
  std::string box = term::Style()
                        .border(term::Border::Rounded)
                        .borderForeground(term::Color::hex(theme::theme.accentDim))
                        .padding(1, 2)
                        .width(I + 6)
                        .render(body);
  return center(box);
}

}  // namespace tavrin::app
