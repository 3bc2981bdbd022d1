/*
 * Turns a parsed reply into display rows, then renders those rows up to a given character
 * position. layoutSections sends the section bodies through wrapRows, which produces unstyled text
 * with a styled gutter in front. renderRowsAt adds the role colours at drawing time, so one layout
 * can be drawn again for each step of an animation. Reveal positions count row text alone, the
 * same measure countLetters gives; gutters and blank rows take up no position.
 */
#include "answer/layout.h"

#include <algorithm>
#include <cmath>

#include "answer/latex.h"
#include "core/ascii.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "platform/console.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::answer {

namespace {

// Also the divisor of the fade in renderRowsAt, so the tail's length and its colour steps change
// together.
constexpr int kTail = 14;  // characters of the fading tail

}  // namespace

term::Style style(rowRole role) {
  term::Style s = theme::fg(color(role));
  switch (role) {
    case roleTopic:
    case roleAnswer:
    case roleGood:
    case roleBad:
      return s.bold();
    default:
      return s;
  }
}

std::string_view color(rowRole role) {
  const auto& p = theme::theme;
  switch (role) {
    case roleTopic:
    case roleAnswer:
    case roleGood:
      return p.accent;
    case roleLabel:
      return p.muted;
    case roleNote:
      return p.amber;
    case roleBad:
      return p.red;
    default:
      return p.text;
  }
}

// 100 columns give 96, cut to 88; 80 give 76; 20 give 16, raised to 20, so on a very narrow screen
// the layout is wider than the screen.
int contentWidth(int screenWidth) {
  return std::clamp(screenWidth - 4, 20, 88);
}

std::string_view checkGlyph() {
  return platform::legacyConsole ? "+" : "✓";
}
std::string_view crossGlyph() {
  return platform::legacyConsole ? "x" : "✗";
}

std::vector<row> wrapRows(std::string_view body, int width, rowRole role,
                          std::string_view firstGutter, std::string_view restGutter) {
  // Only the first gutter is measured, so callers must pass a rest gutter of the same width. At
  // least 8 columns remain for text however wide the gutter is.
  int wrapWidth = std::max(width - term::StringWidth(firstGutter), 8);
  std::string wrapped = term::WordWrap(body, wrapWidth);
  std::vector<row> rows;
  std::string_view rest = wrapped;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    size_t end = line.find_last_not_of(' ');
    // A line of nothing but spaces becomes empty here and is dropped below. The first gutter
    // therefore goes to the first row kept, which need not be the first line of the wrapped text.
    line = end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
    if (!line.empty()) {
      row r;
      r.gutter = std::string(rows.empty() ? firstGutter : restGutter);
      utf8::DecodeInto(line, r.text);
      r.role = role;
      rows.push_back(std::move(r));
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return rows;
}

// Case and surrounding white space are ignored in the comparison only; an unknown verdict is
// returned exactly as it came, in the unsure role.
std::pair<std::string, rowRole> verdictText(std::string_view verdict) {
  std::string v = Lower(TrimSpace(verdict));
  if (v == "correct") return {std::string(checkGlyph()) + " Your working is correct", roleGood};
  if (v == "incorrect") {
    return {std::string(crossGlyph()) + " There's a mistake in your working", roleBad};
  }
  if (v == "incomplete") return {"… Your working isn't finished yet", roleNote};
  return {std::string(verdict), roleNote};
}

std::vector<row> layoutSections(const std::vector<Section>& sections, int width) {
  // Widest step number, so that numbers align on the right: with steps 9 and 10 it is 2, "9" is
  // padded to " 9", and continuation rows are indented by 4 spaces. Being the maximum, it also
  // keeps the padding subtraction below from going under zero.
  size_t numWidth = 1;
  for (const auto& s : sections) {
    if (s.Kind == SectionKind::Step) numWidth = std::max(numWidth, s.Num.size());
  }
  const auto& p = theme::theme;
  // The bars are coloured here, during layout, while text is coloured during rendering. After a
  // palette change the rows must be laid out again for their gutters to follow.
  const std::string accentBar = theme::fg(p.accent).render("▌") + " ";
  const std::string redBar = theme::fg(p.red).render("▌") + " ";
  const std::string stepRest(numWidth + 2, ' ');
  const term::Style numStyle = theme::fg(p.muted);

  std::vector<row> rows;
  // Stamps the section index on every row it moves in, replacing the 0 that the heading rows are
  // built with.
  auto add = [&](std::vector<row> more, int index) {
    for (auto& r : more) {
      r.section = index;
      rows.push_back(std::move(r));
    }
  };
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    const int index = static_cast<int>(i);
    // The separator bypasses add and keeps the defaults of row; renderRowsAt knows it by its empty
    // text.
    if (!rows.empty()) rows.push_back(row{});
    if (s.Kind == SectionKind::Ans) {
      add({row{accentBar, U"Answer", roleLabel, 0}}, index);
      add(wrapRows(s.Body, width, roleAnswer, accentBar, accentBar), index);
    } else if (s.Kind == SectionKind::Step) {
      std::string label(numWidth - s.Num.size(), ' ');
      label += s.Num;
      add(wrapRows(s.Body, width, roleBody, numStyle.render(label) + "  ", stepRest), index);
    } else if (s.Kind == SectionKind::Topic) {
      add(wrapRows(s.Body, width, roleTopic, "", ""), index);
    } else if (s.Kind == SectionKind::Mistake) {
      add({row{redBar, U"First mistake", roleBad, 0}}, index);
      add(wrapRows(s.Body, width, roleBody, redBar, redBar), index);
    } else if (s.Kind == SectionKind::Verdict) {
      auto [text, role] = verdictText(s.Body);
      add(wrapRows(text, width, role, "", ""), index);
    } else {
      add(wrapRows(s.Body, width, roleBody, "", ""), index);
    }
  }
  return rows;
}

int countLetters(const std::vector<row>& rows) {
  size_t n = 0;
  for (const auto& r : rows) n += r.text.size();
  return static_cast<int>(n);
}

std::string renderRowsAt(const std::vector<row>& rows, int revealed, bool typing, double sweep) {
  const auto& p = theme::theme;
  // The switch-on sequence of each role's style, made once per call: a run
  // in a role is that sequence, the characters and a reset, exactly what
  // rendering the run in the style writes.
  const term::Profile profile = term::ColorProfile();
  // Relies on roleBad being the last enumerator; a role added after it would be drawn as body
  // text.
  constexpr int kRoles = roleBad + 1;
  std::string on[kRoles];
  for (int role = 0; role < kRoles; ++role) on[role] = style(rowRole(role)).sgr(profile);
  std::string out;
  // revealed must not be negative, since the cast would turn it into an enormous size.
  out.reserve(static_cast<size_t>(revealed) + rows.size() * 48);
  bool first = true;
  int seen = 0, pending = 0;
  std::string run;
  for (const row& r : rows) {
    // Blank rows are held back until a later row with visible text needs them, which is why a
    // partial answer cannot end in blank lines.
    if (r.text.empty()) {
      ++pending;
      continue;
    }
    if (seen >= revealed) break;
    for (; pending > 0; --pending) {
      if (!first) out += '\n';
      first = false;
    }
    if (!first) out += '\n';
    first = false;

    const int length = static_cast<int>(r.text.size());
    const int visible = std::min(length, revealed - seen);
    int solid = visible;
    // With 20 characters left to reveal in a row of 30, 20 are visible, the first 6 solid and 14
    // fading. The tail can reach back over a row's end: with 12 left in a row of 10, all 10 still
    // fade.
    if (typing) solid = std::max(0, std::min(visible, revealed - seen - kTail));
    const rowRole role = r.role >= 0 && r.role < kRoles ? r.role : roleBody;
    out += r.gutter;
    if (solid > 0) {
      if (sweep >= 0 && role == roleAnswer) {
        run.clear();
        utf8::Append(run, std::u32string_view(r.text).substr(0, static_cast<size_t>(solid)));
        out += theme::shimmer(run, p.accent, p.text, sweep);
      } else {
        out += on[role];
        utf8::Append(out, std::u32string_view(r.text).substr(0, static_cast<size_t>(solid)));
        if (!on[role].empty()) out += "\x1b[0m";
      }
    }
    if (solid < visible) {
      const term::Style rs = style(role);
      const std::string_view roleColor = color(role);
      for (int k = solid; k < visible; ++k) {
        // Runs from 1/14 at the newest character up to 1, the full role colour, at the oldest of
        // the tail. Each character has its own colour and so is rendered alone.
        double t = static_cast<double>(revealed - seen - k) / kTail;
        run.clear();
        utf8::Append(run, r.text[static_cast<size_t>(k)]);
        out += rs.foreground(term::Color::hex(theme::lerpHex(p.faint, roleColor, t))).render(run);
      }
    }
    seen += length;
    // True for at most one row, because the next row with text ends the loop. Once revealed
    // exceeds the total the cursor is gone, and 14 past the total the last character is solid.
    if (typing && seen >= revealed) out += theme::fg(p.accent).render("▏");
  }
  return out;
}

}  // namespace tavrin::answer
