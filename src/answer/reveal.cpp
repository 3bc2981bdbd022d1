/*
 * Keeps an answer's text, its parsed sections and its laid-out rows in step while the answer is
 * typed out. New text goes through parse and layout into rows; each frame advance() moves
 * `revealed` towards limit(), which stops at the released step in stepwise mode, and draw()
 * renders that many characters. When advance() returns true the answer is complete but not yet
 * marked so: finish() sets `done` and the time from which the landing sweep runs, and finished()
 * then renders the rows with the footer. Character counts refer to the current rows, so a relayout
 * has to adjust `revealed`.
 */
#include "answer/reveal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "answer/credits.h"
#include "answer/latex.h"
#include "answer/sanitize.h"
#include "core/strings.h"
#include "core/timefmt.h"
#include "core/utf8.h"
#include "platform/console.h"
#include "term/text.h"
#include "theme/theme.h"
#include "wire/records.h"

namespace tavrin::answer {

namespace {

double seconds(Duration d) {
  return std::chrono::duration<double>(d).count();
}

size_t count(std::string_view s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string_view::npos;
       at = s.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

// Cuts `s` at the last `open` when no `close` follows it.
void cutUnclosed(std::string_view& s, std::string_view open, std::string_view close) {
  size_t at = s.rfind(open);
  if (at == std::string_view::npos) return;
  if (s.find(close, at + open.size()) == std::string_view::npos) s = s.substr(0, at);
}

}  // namespace

answerState newAnswer(TimePoint now, bool stepwise, Duration thought) {
  answerState a;
  a.start = now;
  a.stepwise = stepwise;
  // The first step is released from the beginning; `lastFrame` stays zero, by which advance()
  // knows the first frame.
  a.shown = 1;
  a.thought = thought;
  return a;
}

answerState storedAnswer(const wire::SolveDetail& d, TimePoint now,
                         std::chrono::system_clock::time_point wallNow, int width) {
  answerState a = newAnswer(now, false);
  // settle comes before finish, because finish takes the number of revealed characters from the
  // rows that settle lays out.
  a.settle(d.Response, "From " + TimeAgo(d.CreatedAt, wallNow) + " · " + CreditCount(d.TokensUsed),
           width);
  a.finish(now);
  a.identify(d.ID, d.Kind);
  a.markSaved(d.Saved != 0);
  return a;
}

std::string settledPrefix(std::string_view raw) {
  std::string_view s = raw;
  // A '[' with no ']' after it may be the start of a marker whose rest has not arrived.
  size_t bracket = s.rfind('[');
  if (bracket != std::string_view::npos && s.find(']', bracket) == std::string_view::npos) {
    s = s.substr(0, bracket);
  }
  cutUnclosed(s, "\\(", "\\)");
  // Needed besides the bracket test above: in "\[ a[1] + " the last '[' is closed, yet the math
  // span is still open.
  cutUnclosed(s, "\\[", "\\]");
  // Escaped dollars are in both counts and cancel out: "cost \$5 and $x" has 2 - 1 = 1, which is
  // odd, so the text is cut before "$x".
  if ((count(s, "$") - count(s, "\\$")) % 2 == 1) s = s.substr(0, s.rfind('$'));
  // The last word may still grow, so "Let x = 1" yields "Let x = ", and text without a space or
  // newline yields nothing.
  size_t end = s.find_last_of(" \n");
  if (end == std::string_view::npos) return {};
  return std::string(s.substr(0, end + 1));
}

void answerState::stream(std::string_view text, int width) {
  streaming = true;
  // Only the new piece is copied: text extends what came before.
  if (text.size() >= raw.size())
    raw.append(text.substr(raw.size()));
  else
    raw.assign(text);
  // Parsing and laying out cost the whole text. Short replies are parsed
  // with every piece; a long one once it has grown by an eighth since, so
  // that all its parses add up to a few times its size however small its
  // pieces are.
  constexpr size_t kParsedEveryPiece = 8 << 10;
  // With 16384 bytes parsed, the next parse comes at 18432. The test against parsedSize keeps the
  // unsigned subtraction from wrapping after a shorter text has replaced `raw`.
  if (raw.size() > kParsedEveryPiece && raw.size() >= parsedSize &&
      raw.size() - parsedSize < parsedSize / 8)
    return;
  parse(width);
}

void answerState::settle(std::string_view reply, std::string_view footerText, int width,
                         bool landingSweep) {
  // Cleared before setText, since parse() would otherwise take only the settled prefix of the
  // final reply.
  streaming = false;
  footer.assign(footerText);
  sweep = landingSweep;
  setText(reply, width);
}

void answerState::flag(const wire::SolveResponse& result, int width) {
  streaming = false;
  stepwise = false;
  sweep = false;
  revealed = 0;
  Section warn;
  warn.Kind = SectionKind::Warn;
  // Any flag type other than "excessive" gets the second wording.
  warn.Body = result.FlagType == "excessive" ? "This was flagged as an excessively large request."
                                             : "This was flagged as off-topic or harmful.";
  Section reason;
  reason.Kind = SectionKind::Text;
  // These sections do not pass through ParseReply, so the service's reason is cleaned, converted
  // and trimmed here.
  reason.Body = std::string(TrimSpace(plainMath(
      sanitize(result.Reason.empty() ? std::string_view("Request rejected.") : result.Reason))));
  raw = result.Response;
  parsedSize = raw.size();
  sections = {warn, reason};
  footer = "Penalty: " + CreditCount(result.CreditsUsed) + " · " +
           FormatCredits(result.CreditsRemaining) + " left";
  layout(width);
}

void answerState::identify(int64_t id, std::string_view solveKind) {
  solveID = id;
  kind.assign(solveKind);
}

void answerState::markSaved(bool on) {
  saved = on;
}

void answerState::skip() {
  skipped = true;
}

void answerState::finish(TimePoint now) {
  // A second call must not move doneAt, or the landing sweep would start again.
  if (done) return;
  done = true;
  skipped = true;
  // Counted from the rows as they are now, so text has to be laid out before this call.
  revealed = countLetters(rows);
  doneAt = now;
}

void answerState::forgetLayout() {
  // Differs from any real width, so the next relayout does not return early. Until then
  // footerLine() also leaves out its fill and truncation.
  rowsW = 0;
}

void answerState::setText(std::string_view text, int width) {
  raw.assign(text);
  parse(width);
}

void answerState::parse(int width) {
  parsedSize = raw.size();
  // The temporary string from settledPrefix lives until the end of the full expression, long
  // enough for ParseReply, whose sections keep their own copies.
  sections = ParseReply(streaming ? std::string_view(settledPrefix(raw)) : std::string_view(raw));
  layout(width);
}

void answerState::layout(int width) {
  // One counter for all answers, so two layouts never share a number, even those of different
  // answers; 0 is left for an answer not yet laid out.
  static std::atomic<uint64_t> layouts{0};
  laidOut = ++layouts;
  rowsW = width;
  rows.clear();
  std::vector<Section> rest;
  rest.reserve(sections.size());
  // Warnings are laid out on their own, so that layoutSections numbers only the remaining
  // sections; limit() counts in the same way.
  for (const Section& s : sections) {
    if (s.Kind != SectionKind::Warn) {
      rest.push_back(s);
      continue;
    }
    for (row& r : wrapRows(s.Body, width, roleNote, "", "")) rows.push_back(std::move(r));
    rows.push_back(row{});
  }
  for (row& r : layoutSections(rest, width)) rows.push_back(std::move(r));
}

void answerState::relayout(int width) {
  if (width == rowsW) return;
  const int before = countLetters(rows);
  layout(width);
  const int after = countLetters(rows);
  // Wrapping can change the number of characters, so the share is kept: 50 of 200 becomes 52.5 of
  // 210. The test for `before` avoids dividing by zero.
  if (!done && before > 0) revealed = revealed * after / before;
  if (done) revealed = after;
}

int answerState::stepCount() const {
  return static_cast<int>(std::count_if(sections.begin(), sections.end(), [](const Section& s) {
    return s.Kind == SectionKind::Step;
  }));
}

int answerState::limit() const {
  const int total = countLetters(rows);
  if (!stepwise || skipped || shown < 1) return total;
  // The shown-th step among the sections that layoutSections numbered
  // (warnings stand outside that numbering).
  int index = -1, steps = 0, k = 0;
  // For Topic, Step, Step, Ans with shown = 2 the index is 2, so the rows of sections 0 to 2 may
  // be shown and the answer is held back.
  for (const Section& s : sections) {
    if (s.Kind == SectionKind::Warn) continue;
    if (s.Kind == SectionKind::Step && ++steps == shown) {
      index = k;
      break;
    }
    ++k;
  }
  // Once `shown` passes the last step nothing is held back, which is how the part after the steps
  // gets released.
  if (index < 0) return total;
  int n = 0;
  for (const row& r : rows) {
    if (r.section <= index) n += static_cast<int>(r.text.size());
  }
  return n;
}

bool answerState::waiting() const {
  const int lim = limit();
  // Both halves matter: something must still be hidden, and the typing must have caught up with
  // the limit.
  return lim < countLetters(rows) && revealed >= lim;
}

bool answerState::advance(TimePoint now) {
  double dt = seconds(now - lastFrame);
  // The first frame, or one after a pause of more than 0.1 s, counts as a sixtieth of a second, so
  // the text does not jump ahead.
  if (lastFrame == TimePoint{} || dt > 0.1) dt = 1.0 / 60;
  lastFrame = now;
  const double target = limit();
  // Also brings `revealed` back when the limit has become smaller than what was shown.
  if (skipped || target <= revealed) {
    revealed = target;
  } else {
    // Characters per second: 100 hidden give 400, 5 give the minimum of 45 and 1000 the maximum of
    // 1400. The ramp starts at a quarter of that and reaches full speed after about 0.34 s.
    double speed = std::clamp(4 * (target - revealed), 45.0, 1400.0);
    double ramp = std::min(0.25 + seconds(now - start) / 0.45, 1.0);
    revealed = std::min(target, revealed + dt * speed * ramp);
  }
  // While streaming, reaching the end of the rows only means that the typing has caught up with
  // the text so far.
  if (streaming) return false;
  return revealed >= countLetters(rows);
}

void answerState::next() {
  if (waiting()) {
    ++shown;
  } else {
    // Away from a gate this only completes the typing of what is released; it takes another call
    // to open the gate reached that way.
    revealed = limit();
  }
}

std::string answerState::thoughtLine() const {
  if (thought <= Duration::zero()) return {};
  // shortDuration cuts to whole seconds, so a thought of 400 ms would otherwise read "0s".
  Duration d = std::max<Duration>(thought, std::chrono::seconds(1));
  return theme::fg(theme::theme.faint).render("Thought for " + shortDuration(d)) + "\n\n";
}

std::string answerState::draw() const {
  // Rounded down, so a character appears only once it is fully due.
  const int visible = static_cast<int>(std::floor(revealed));
  if (waiting()) {
    return thoughtLine() + renderRowsAt(rows, visible, false, -1) + "\n\n" + gateLine();
  }
  return thoughtLine() + renderRowsAt(rows, visible, !done, -1);
}

bool answerState::landing(TimePoint now) const {
  return sweep && doneAt != TimePoint{} && now - doneAt < std::chrono::milliseconds(800);
}

int answerState::answerWidth() const {
  int widest = 0;
  for (const row& r : rows) {
    if (r.role == roleAnswer) widest = std::max(widest, term::StringWidth(utf8::Encode(r.text)));
  }
  return widest;
}

std::string answerState::finished(TimePoint now) const {
  double at = -1;
  // The position runs from 0 to 14 columns past the widest answer row within 0.8 s: at width 26 it
  // stands at 20 after 0.4 s. Without a sweep it stays at -1, as in draw().
  if (landing(now)) at = seconds(now - doneAt) / 0.8 * (answerWidth() + 14);
  return thoughtLine() + renderRowsAt(rows, countLetters(rows), false, at) + "\n\n" + footerLine();
}

RailGlyphSet railGlyphs() {
  if (platform::legacyConsole) return {"o", "O", ".", "-"};
  return {"●", "◉", "○", "─"};
}

std::string_view starGlyph() {
  return platform::legacyConsole ? "*" : "★";
}

std::string answerState::stepRail() const {
  const auto& p = theme::theme;
  const RailGlyphSet g = railGlyphs();
  std::string out;
  const int steps = stepCount();
  for (int i = 1; i <= steps; ++i) {
    // A connector belongs to the step on its right and brightens once that step is released.
    if (i > 1) out += theme::fg(shown >= i ? p.accentDim : p.faint).render(g.connector);
    if (i < shown) {
      out += theme::fg(p.accentDim).render(g.passed);
    } else if (i == shown) {
      out += theme::fg(p.accent).render(g.current);
    } else {
      out += theme::fg(p.faint).render(g.hidden);
    }
  }
  return out;
}

std::string answerState::gateLine() const {
  const auto& p = theme::theme;
  return stepRail() + "  " + theme::fg(p.muted).render("enter ") +
         theme::fg(p.text).render(shown < stepCount() ? "next step" : "show the answer") +
         theme::fg(p.faint).render("  ·  esc show everything");
}

std::string answerState::footerLine() const {
  const auto& p = theme::theme;
  std::string recap = footer;
  if (const int steps = stepCount(); steps > 0) {
    recap = std::to_string(steps) + (steps == 1 ? " step" : " steps") + " · " + footer;
  }
  std::string line = theme::fg(p.faint).render("── ");
  if (saved) {
    line += theme::fg(p.amber).render(std::string(starGlyph()) + " saved");
    line += theme::fg(p.faint).render(" · ");
  }
  line += theme::fg(p.muted).render(recap);
  line += ' ';
  if (rowsW < 1) return line;
  // Measured in display columns, not bytes: the line holds styling, and the fill character takes
  // three bytes but one column.
  const int w = term::StringWidth(line);
  if (w < rowsW) {
    std::string fill;
    for (int i = w; i < rowsW; ++i) fill += "─";
    line += theme::fg(p.faint).render(fill);
  } else if (w > rowsW) {
    line = term::Truncate(line, rowsW, "…");
  }
  return line;
}

std::string answerFooter(const wire::SolveResponse& result) {
  std::string out =
      CreditCount(result.CreditsUsed) + " · " + FormatCredits(result.CreditsRemaining) + " left";
  // The subject comes from the service too, so it is cleaned first, and left out if nothing
  // remains.
  if (std::string subject = sanitize(result.Subject); !subject.empty()) {
    out = subject + " · " + out;
  }
  if (result.Truncated) out += " · cut off at the length limit, so half price";
  return out;
}

std::string shortDuration(Duration d) {
  // Fractions are cut off and negative times count as 0. Minutes do not turn into hours: 3600 s
  // reads "60m 00s".
  const auto secs =
      std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count(), 0);
  char buf[48];
  if (secs < 60) {
    std::snprintf(buf, sizeof buf, "%llds", static_cast<long long>(secs));
  } else {
    std::snprintf(buf, sizeof buf, "%lldm %02llds", static_cast<long long>(secs / 60),
                  static_cast<long long>(secs % 60));
  }
  return buf;
}

std::string burst(int width, std::string_view colour, double progress) {
  if (width <= 0) return {};
  static constexpr std::string_view kFull[] = {"✦", "✧", "+", "·"};
  static constexpr std::string_view kPlain[] = {"*", "+", "."};
  const bool plain = platform::legacyConsole;
  const std::string_view* glyphs = plain ? kPlain : kFull;
  const int g = plain ? 3 : 4;
  std::vector<std::string_view> cells(static_cast<size_t>(width), " ");
  const double p = std::clamp(progress, 0.0, 1.0);
  // Eases out: the sparks are 87.5% of the way at half the progress, then slow down.
  const double e = 1 - (1 - p) * (1 - p) * (1 - p);
  const double half = width / 2.0;
  for (int i = 0; i < 14; ++i) {
    const double s = i % 2 == 0 ? -1 : 1;
    // The fractional parts of multiples of the golden ratio spread the distances evenly without
    // randomness, so the same progress always draws the same line.
    double f = i * 0.618034;
    f -= std::floor(f);
    // With width 40, progress 0.5 and i = 1, f is 0.618 and the position about 31.9, so the spark
    // lands in column 31. Even sparks go left, odd ones right.
    const double pos = s * (0.25 + 0.75 * f) * e * half * 0.95 + half;
    const auto col = static_cast<long long>(std::trunc(pos));
    if (col < 0 || col >= width) continue;
    double pick = std::trunc((i % 2) + g * progress);
    // Odd sparks are one glyph ahead of even ones; the clamp keeps them on the last glyph once
    // they get there.
    int idx = static_cast<int>(std::clamp(pick, 0.0, static_cast<double>(g - 1)));
    cells[static_cast<size_t>(col)] = glyphs[idx];
  }
  std::string line;
  for (auto c : cells) line += c;
  return theme::fg(theme::lerpHex(colour, theme::theme.faint, progress)).render(line);
}

}  // namespace tavrin::answer
