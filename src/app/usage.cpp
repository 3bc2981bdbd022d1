// The usage card: totals for the last days with the busiest one and a
// ten-row bar chart of tokens per day, built up over 1.2 seconds (numbers
// count up, bars grow from left to right, a band of light passes) unless
// animations are off.
#include "app/usage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "answer/credits.h"
#include "app/model.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// Length of the build-up. pushUsage divides the time passed by it to get a progress from 0 to 1,
// which the drawing functions below take as their only notion of time.
constexpr auto kBuildUp = 1200ms;
constexpr int kMaxWidth = 100;
constexpr std::string_view kUsageHelp = "Usage: /usage [days], from 1 to 90.";

// Padding goes by columns on screen, not bytes: the "·" in a label is two bytes but one column.
// Text already wider than w is returned uncut.
std::string padRight(std::string s, int w) {
  const int pad = w - term::StringWidth(s);
  if (pad > 0) s.append(static_cast<size_t>(pad), ' ');
  return s;
}

std::string padLeft(std::string_view s, int w) {
  const int pad = w - term::StringWidth(s);
  return std::string(static_cast<size_t>(std::max(pad, 0)), ' ') + std::string(s);
}

// A cell filled to `eighths` of its height.
std::string_view eighth(int eighths) {
  static constexpr std::array<std::string_view, 9> fancy = {" ", "▁", "▂", "▃", "▄",
                                                            "▅", "▆", "▇", "█"};
  static constexpr std::array<std::string_view, 9> plain = {" ", "▄", "▄", "▄", "▄",
                                                            "█", "█", "█", "█"};
  // The clamp keeps the index inside both tables. The plain set has only half and full blocks, so
  // 1 to 4 eighths draw as a half and 5 to 8 as a full cell.
  const size_t i = static_cast<size_t>(std::clamp(eighths, 0, 8));
  return theme::glyph(fancy[i], plain[i]);
}

// For example, 12.34 with a unit of 0.1 becomes 123.4, rounds to 123 and gives 12.3.
double roundTo(double v, double unit) {
  return std::round(v / unit) * unit;  // half away from zero
}

}  // namespace

// Fast at first, then slowing down: t = 0.5 already gives 1 - 0.125 = 0.875. The clamp matters to
// usageChart, which passes values below 0 for bars that haven't started and above 1 for finished
// ones.
double easeOut(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return 1 - (1 - t) * (1 - t) * (1 - t);
}

std::string chartDate(std::string_view date) {
  static constexpr std::array<std::string_view, 12> months = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Gives -1 at the first character that isn't a digit. It reads without a bounds check, so it may
  // be called only after the length check below.
  auto digits = [&](size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (date[i] < '0' || date[i] > '9') return -1;
      v = v * 10 + (date[i] - '0');
    }
    return v;
  };
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::string(date);
  const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (y < 0 || m < 0 || d < 0) return std::string(date);
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(m)),
                                        std::chrono::day(unsigned(d))};
  // Rejects dates that don't exist, such as day 30 of February, and keeps the month index below
  // within the table. Whatever can't be read is returned as it came.
  if (!ymd.ok()) return std::string(date);
  return std::string(months[static_cast<size_t>(m - 1)]) + " " + std::to_string(d);
}

std::vector<std::string> usageTotals(int64_t solves, int64_t images, std::string_view busiest,
                                     int width, double tokens, double peak, double progress) {
  const auto& p = theme::theme;
  const double e = easeOut(progress);
  // While counting up, amounts are rounded to tenths so the digits stay calm; the last frame shows
  // the exact value.
  auto amount = [&](double v) {
    return answer::FormatCredits(progress >= 1 ? v : roundTo(e * v, 0.1));
  };
  auto count = [&](int64_t v) { return std::to_string(std::llround(e * static_cast<double>(v))); };
  const std::string busyLabel = "busiest · " + chartDate(busiest);
  const int L = term::StringWidth(busyLabel);
  // The last column is as wide as its label and the other three share the rest. With a label of 15
  // columns, a width of 100 gives (100 - 15) / 3 = 28 each.
  const int col = (width - L) / 3;
  // Too narrow for columns: three plain lines without the busiest day. With a 15-column label this
  // happens up to a width of 59, where 44 / 3 is 14.
  if (col <= 14) {
    return {styled(p.muted, amount(tokens) + " tokens"),
            styled(p.muted, count(solves) + " questions"),
            styled(p.muted, count(images) + " images")};
  }
  struct column {
    std::string value, label;
    std::string_view colour;
  };
  const std::array<column, 4> cols = {{{amount(tokens), "tokens used", p.text},
                                       {count(solves), "questions", p.text},
                                       {count(images), "images", p.text},
                                       {amount(peak), busyLabel, p.amber}}};
  std::string values, labels;
  for (size_t i = 0; i < cols.size(); ++i) {
    const int w = i + 1 == cols.size() ? L : col;
    values += theme::fg(cols[i].colour).bold().render(padRight(cols[i].value, w));
    labels += styled(p.muted, padRight(cols[i].label, w));
  }
  return {values, labels};
}

// Needs a peak above 0, since bar heights are divided by it; renderUsage returns before calling
// this when there was no usage. Each row stands for a tenth of the peak.
std::vector<std::string> usageChart(const std::vector<wire::UsageDay>& all, int width, double peak,
                                    double progress) {
  const auto& p = theme::theme;
  const std::string top = answer::FormatCredits(peak);
  const std::string mid = answer::FormatCredits(roundTo(peak / 2, 0.001));
  const int lw = std::max({term::StringWidth(top), term::StringWidth(mid), 1});
  // The axis takes the label width plus two columns, a space and the line itself.
  const int plot = std::max(width - lw - 2, 1);
  std::vector<wire::UsageDay> days = all;
  // When there are more days than columns, days are dropped from the front of the list, so the end
  // of the period stays visible.
  if (static_cast<int>(days.size()) > plot) days.erase(days.begin(), days.end() - plot);
  const int n = static_cast<int>(days.size());
  if (n == 0) return {};
  int bw = 1, gap = 0;
  // With room for two columns per day, one becomes a gap and the bar takes the rest, up to 5. A
  // plot of 95 and 30 days gives 95 / 30 = 3, so bars of 2 and a drawn width of 60 + 29 = 89. With
  // 90 days, bars are 1 wide and touch.
  if (plot / n >= 2) {
    bw = std::min(plot / n - 1, 5);
    gap = 1;
  }
  const int drawn = n * bw + (n - 1) * gap;
  std::vector<double> h(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double t = days[static_cast<size_t>(i)].Tokens;
    // Bars further right start later: bar i stays at zero until 1.55 * progress passes 0.55 * i /
    // n, so the middle one starts at a progress of about 0.18. At progress 1 the argument is at
    // least 1 for every bar, so all reach full height.
    double v = easeOut(1.55 * progress - 0.55 * i / n) * 10 * t / peak;
    // Once the build-up is over, a day with any use is at least an eighth of a row high: 1 token
    // against a peak of 1000 would be only 0.01 rows.
    if (progress >= 1 && t > 0) v = std::max(v, 0.125);
    h[static_cast<size_t>(i)] = v;
  }
  // The band of light runs from 8 columns left of the plot to 8 right of it. It reaches 6 columns
  // either way, so it enters and leaves unseen.
  const double sweep = (drawn + 16) * progress - 8;
  std::vector<std::string> out;
  // Drawn from the top down. Row r covers heights r to r + 1, so the top of row 9 is the peak and
  // the top of row 4 is half of it, which is why those two carry the labels.
  for (int row = 9; row >= 0; --row) {
    std::string axis;
    if (row == 9)
      axis = padLeft(top, lw) + " ┤";
    else if (row == 4)
      axis = padLeft(mid, lw) + " ┤";
    else
      axis = std::string(static_cast<size_t>(lw + 1), ' ') + "│";
    std::string line = styled(p.faint, axis);
    for (int i = 0; i < n; ++i) {
      if (i > 0 && gap > 0) line += ' ';
      // How far the bar reaches into this row. A height of 6.5 fills rows 0 to 5, gives row 6 a
      // half cell of 4 eighths and leaves the rows above blank.
      const double d = h[static_cast<size_t>(i)] - row;
      std::string_view g = " ";
      if (d >= 1)
        g = eighth(8);
      else if (d > 0)
        g = eighth(std::max(1, static_cast<int>(8 * d)));
      std::string cell;
      for (int k = 0; k < bw; ++k) cell += g;
      if (g == " ") {
        line += cell;
        continue;
      }
      // An exact comparison works because peak is copied from one of these values. Days that tie
      // for the peak all turn amber.
      const bool atPeak = days[static_cast<size_t>(i)].Tokens == peak;
      std::string colour =
          theme::lerpHex(p.accentDim, atPeak ? p.amber : p.accent, (row + 1) / 10.0);
      if (progress < 1) {
        // The bar's middle in plot columns: with bars of 2 and a gap of 1, bar 3 is at 3 * 3 + 1 =
        // 10. The glow falls from 1 there to 0 at a distance of 6.
        const double c = i * (bw + gap) + bw / 2.0;
        const double glow = std::max(0.0, 1 - std::abs(c - sweep) / 6);
        colour = theme::lerpHex(colour, p.text, 0.8 * glow);
      }
      line += styled(colour, cell);
    }
    out.push_back(std::move(line));
  }
  std::string base = padLeft("0", lw) + " └";
  for (int i = 0; i < drawn; ++i) base += "─";
  out.push_back(styled(p.faint, base));
  const std::string first = chartDate(days.front().Date), lastDate = chartDate(days.back().Date);
  const int fw = term::StringWidth(first), lw2 = term::StringWidth(lastDate);
  // The dates are written only if both fit under the bars with a space between them; a single
  // day's bar is too narrow, so it gets none.
  if (drawn >= fw + lw2 + 1) {
    out.push_back(std::string(static_cast<size_t>(lw + 2), ' ') +
                  styled(p.muted, first + std::string(static_cast<size_t>(drawn - fw - lw2), ' ') +
                                      lastDate));
  }
  return out;
}

std::string renderUsage(const std::vector<wire::UsageDay>& days, int width, double progress) {
  const auto& p = theme::theme;
  double tokens = 0, peak = 0;
  int64_t solves = 0, images = 0;
  std::string busiest;
  for (const wire::UsageDay& d : days) {
    tokens += d.Tokens;
    solves += d.Solves;
    images += d.Images;
    // Strictly greater, so the first of several equal days is named as the busiest.
    if (d.Tokens > peak) {
      peak = d.Tokens;
      busiest = d.Date;
    }
  }
  const std::string title = "Last " + std::to_string(days.size()) + " days";
  std::string out =
      progress < 1
          ? theme::shimmer(title, p.accent, p.text,
                           (static_cast<double>(term::StringWidth(title)) + 16) * progress - 8)
          : theme::fg(p.accent).bold().render(title);
  // Nothing to scale the bars by, so it stops here, before the chart would divide by zero.
  if (peak == 0) return out + "\n" + styled(p.muted, "No usage in this period.");
  width = std::min(width, kMaxWidth);
  out += "\n";
  for (const std::string& l : usageTotals(solves, images, busiest, width, tokens, peak, progress))
    out += "\n" + l;
  out += "\n";
  for (const std::string& l : usageChart(days, width, peak, progress)) out += "\n" + l;
  return out;
}

// --- The command ---------------------------------------------------------------------------------

term::Cmd model::runUsage(std::string_view arg) {
  int64_t days = 30;
  if (!arg.empty()) {
    // Read as a "%d" scan would: leading spaces, a sign, digits; the rest ignored.
    size_t i = 0;
    while (i < arg.size() && (arg[i] == ' ' || arg[i] == '\t')) ++i;
    bool negative = false;
    if (i < arg.size() && (arg[i] == '+' || arg[i] == '-')) negative = arg[i++] == '-';
    const size_t digitsAt = i;
    int64_t v = 0;
    // Reading stops once v reaches 1000, so a long run of digits can't overflow and still fails
    // the limit of 90. "7 days" gives 7 and "+5" gives 5, while "-5" and "days" show the help.
    while (i < arg.size() && arg[i] >= '0' && arg[i] <= '9' && v < 1000)
      v = v * 10 + (arg[i++] - '0');
    if (i == digitsAt || negative || v < 1 || v > 90) {
      pushError(kUsageHelp);
      return nullptr;
    }
    days = v;
  }
  return serviceCmd(
      *client, kRequestLimit, usageMsg{},
      [days](const api::Client& c, const Deadline& dl) { return c.Usage(dl, days); },
      [](usageMsg& m, std::vector<wire::UsageDay> d) { m.days = std::move(d); });
}

void model::pushUsage(std::vector<wire::UsageDay> days) {
  auto e = std::make_shared<entry>();
  if (!animations()) {
    // Without animations, the card is drawn at its final state from the start.
    e->draw = [d = std::move(days)](int w) { return renderUsage(d, w, 1); };
    push(std::move(e));
    return;
  }
  const TimePoint start = now();
  // The later end wins, so a longer animation already running isn't cut short.
  animUntil = std::max(animUntil, start + kBuildUp);
  auto clockNow = env.now;
  e->live = [clockNow, start] { return clockNow() < start + kBuildUp; };
  // The function owns its days and its own copy of the clock, so it needs nothing from the model.
  // Progress is capped at 1, so redraws long after the build-up show the finished chart.
  e->draw = [clockNow, start, d = std::move(days)](int w) {
    const double t =
        std::chrono::duration<double>(clockNow() - start) / std::chrono::duration<double>(kBuildUp);
    return renderUsage(d, w, std::min(t, 1.0));
  };
  push(std::move(e));
}

}  // namespace tavrin::app
