// Progress: the animated card with the streak, this week against the
// weekly goal, a 30-day activity strip and the top topics; setting the
// weekly goal; and the quiet refresh after every answer that celebrates a
// goal reached or a longer streak.
#include "app/progress.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "answer/sanitize.h"
#include "app/usage.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// Length of the card's animation. pushProgress uses it for the end time, the live test and the
// progress fraction, which must agree for the last frame to be the finished card.
constexpr auto kBuildUp = 1100ms;
constexpr int kMaxWidth = 100;
constexpr int kUsageDays = 30;
constexpr size_t kShownTopics = 6;
constexpr std::string_view kGoalHelp = "Usage: /goal <questions>, from 1 to 100.";

// Nearest whole number, halves away from zero.
int64_t nearest(double v) {
  return std::llround(v);
}

std::string topicRows(const std::vector<wire::TopicCount>& all, int width, double progress) {
  const auto& p = theme::theme;
  const size_t n = std::min(all.size(), kShownTopics);
  std::vector<std::string> labels;
  int widest = 0;
  // Starts at 1 so that the division below is sound when the topics have no solves.
  int64_t peak = 1;
  for (size_t i = 0; i < n; ++i) {
    labels.push_back(answer::sanitize(all[i].Topic));
    widest = std::max(widest, term::StringWidth(labels.back()));
    peak = std::max(peak, all[i].Solves);
  }
  // Labels get a third of the width, at least 8 columns, but no more than the widest needs. With
  // width 40 and a widest label of 20, L is 13 and B is 20.
  const int L = std::min(std::max(width / 3, 8), widest);
  const int B = std::min(std::max(width - L - 7, 6), 36);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // Each row starts a little after the one above. The first is full at progress 0.67, the sixth
    // at about 0.93, so the whole list is complete before the animation ends.
    const double u = easeOut(std::clamp(1.5 * progress - 0.08 * static_cast<double>(i), 0.0, 1.0));
    // Bars are scaled to the busiest topic: 30 solves against a peak of 40, with B 36, end at 27
    // cells.
    const int64_t cells =
        nearest(static_cast<double>(all[i].Solves) * u / static_cast<double>(peak) * B);
    std::string label = term::Truncate(labels[i], L);
    // Truncate may leave fewer than L columns, so the padding is measured on the shortened label.
    label.append(static_cast<size_t>(std::max(L - term::StringWidth(label), 0)), ' ');
    std::string bar;
    for (int64_t c = 1; c <= cells; ++c)
      bar += styled(theme::lerpHex(p.accentDim, p.accent, static_cast<double>(c) / B), "━");
    if (i > 0) out += "\n";
    out +=
        styled(p.text, label) + "  " + bar + " " + styled(p.muted, std::to_string(all[i].Solves));
  }
  return out;
}

// The argument as a whole number, or nothing when it is not one.
std::optional<int64_t> wholeNumber(std::string_view s) {
  int64_t v = 0;
  // from_chars takes no leading space or plus sign and reports overflow as an error. Comparing end
  // with the end of the text rejects leftovers, as in "12a" or "1.5".
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string_view streakGlyph() {
  return theme::glyph("▲", "^");
}

std::string gauge(int width, std::string_view colour, double fraction) {
  const auto& p = theme::theme;
  // Keeps the bar within its width when the week's count passes the goal.
  const double f = std::clamp(fraction, 0.0, 1.0);
  // A width of 44 and a fraction of 0.25 fill 11 cells.
  const int64_t filled = nearest(f * width);
  std::string out;
  for (int64_t k = 1; k <= filled; ++k)
    out += styled(theme::lerpHex(p.accentDim, colour, static_cast<double>(k) / width), "█");
  std::string rest;
  for (int64_t k = filled; k < width; ++k) rest += "░";
  if (!rest.empty()) out += styled(p.faint, rest);
  return out;
}

std::string activityStrip(const std::vector<wire::UsageDay>& days, int width, double progress) {
  const auto& p = theme::theme;
  // Shows as many days as fit, taken from the end of the list: 30 days in 20 columns leaves out
  // the first 10. A negative width counts as 0.
  const size_t k = std::min(days.size(), static_cast<size_t>(std::max(width, 0)));
  if (k == 0) return "";
  const auto first = days.end() - static_cast<std::ptrdiff_t>(k);
  double peak = 0;
  for (auto it = first; it != days.end(); ++it) peak = std::max(peak, it->Tokens);
  std::string out;
  for (size_t i = 0; i < k; ++i) {
    const wire::UsageDay& d = *(first + static_cast<std::ptrdiff_t>(i));
    // Reveals the strip from left to right. Of 30 days, the one at index 15 appears at progress
    // 0.38 and the last at about 0.74. Hidden days are drawn as spaces, so the strip keeps its
    // length.
    if (1.3 * progress < static_cast<double>(i) / static_cast<double>(k))
      out += ' ';
    else if (d.Tokens <= 0)
      out += styled(p.faint, "·");
    else if (i + 1 == k)
      out += styled(p.amber, "█");
    else
      out += styled(theme::lerpHex(p.accentDim, p.accent, d.Tokens / peak), "█");
  }
  return out;
}

std::string renderProgress(const wire::Insights& in, const std::vector<wire::UsageDay>& days,
                           int width, double progress) {
  const auto& p = theme::theme;
  // The eased value drives the counters and the gauge. The strip and topic rows get the plain
  // progress, as they have their own timing.
  const double e = easeOut(progress);
  const int w = std::min(width, kMaxWidth);
  std::string out = theme::fg(p.accent).bold().render("Your progress") + "\n\n";

  std::string note = "Ask a question today to keep it going.";
  if (in.Streak < 1)
    note = "Ask a question to start one.";
  else if (in.ActiveToday)
    note = "You've studied today.";
  // The number counts up, so a streak of 7 shows 4 when e is 0.5. The word beside it follows the
  // final streak and doesn't change on the way.
  out += theme::fg(p.amber).bold().render(std::string(streakGlyph()) + " " +
                                          std::to_string(nearest(in.Streak * e)) + " " +
                                          (in.Streak == 1 ? "day" : "days")) +
         styled(p.muted, "  " + note) + "\n\n";

  // At least 1, since the goal is the divisor below.
  const int64_t goal = std::max<int64_t>(in.WeeklyGoal, 1);
  // Leaves 22 columns for the count beside the bar: w 80 gives 44, w 60 gives 38, w 30 gives the
  // minimum of 16.
  const int gw = std::max(16, std::min(w - 22, 44));
  // Uses the real count, not the animated one, so the bar has its final colour from the first
  // frame.
  const bool reached = in.ThisWeek >= goal;
  out += styled(p.muted, "This week") + "\n" +
         gauge(gw, reached ? p.amber : p.accent,
               static_cast<double>(in.ThisWeek) / static_cast<double>(goal) * e) +
         "  " + theme::fg(p.text).bold().render(std::to_string(nearest(in.ThisWeek * e))) +
         styled(p.muted, " of " + std::to_string(goal)) + "\n\n";

  // With no days to show, the heading is left out along with the strip.
  if (std::string strip = activityStrip(days, w, progress); !strip.empty()) {
    out += styled(p.muted, "Last " + std::to_string(days.size()) + " days") + "\n" + strip + "\n\n";
  }

  if (in.Topics.empty())
    return out + styled(p.muted, "Your topics will show up here as you ask questions.");
  return out + styled(p.muted, "Top topics") + "\n" + topicRows(in.Topics, w, progress) + "\n\n" +
         styled(p.faint, "See one with /history <topic>.");
}

// --- The commands ---------------------------------------------------------------------------

term::Cmd model::runProgress(std::string_view) {
  // The command holds its own copy of the client, so it doesn't reach into the model when it runs.
  return [c = *client]() -> term::Msg {
    // One deadline covers both requests, so a slow first one leaves less time for the second.
    ScopedDeadline dl(kRequestLimit);
    progressMsg m;
    auto in = c.Insights(dl);
    // When this fails, usage isn't requested and the message carries the error alone.
    if (!in) {
      m.err = in.error();
      return m;
    }
    m.insights = std::make_shared<wire::Insights>(std::move(*in));
    if (auto d = c.Usage(dl, kUsageDays))
      m.days = std::move(*d);
    else
      m.err = d.error();
    return m;
  };
}

term::Cmd model::runGoal(std::string_view arg) {
  const std::optional<int64_t> goal = wholeNumber(arg);
  // Covers text that is not a number as well as values outside 1 to 100; no request is sent for
  // either.
  if (!goal || *goal < 1 || *goal > 100) {
    pushError(kGoalHelp);
    return nullptr;
  }
  // The goal travels in the message itself, so handleProgress can apply it once the service has
  // accepted it.
  return serviceCmd(
      *client, kRequestLimit, goalMsg{.goal = *goal},
      [g = *goal](const api::Client& c, const Deadline& dl) { return c.SetGoal(dl, g); });
}

term::Cmd model::insightsCmd(bool announce) const {
  return [c = *client, announce]() -> term::Msg {
    ScopedDeadline dl(kRequestLimit);
    auto in = c.Insights(dl);
    // A failed refresh returns an empty message and so shows no error, as the user didn't ask for
    // it.
    if (!in) return term::Msg();
    return insightsMsg{std::make_shared<wire::Insights>(std::move(*in)), announce};
  };
}

void model::pushProgress(const wire::Insights& in, std::vector<wire::UsageDay> days) {
  auto e = std::make_shared<entry>();
  if (!animations()) {
    e->draw = [in, d = std::move(days)](int w) { return renderProgress(in, d, w, 1); };
  } else {
    const TimePoint start = now();
    // The max keeps a longer animation already running from being cut short.
    animUntil = std::max(animUntil, start + kBuildUp);
    // The callbacks copy the clock function instead of capturing the model.
    auto clockNow = env.now;
    e->live = [clockNow, start] { return clockNow() < start + kBuildUp; };
    e->draw = [clockNow, start, in, d = std::move(days)](int w) {
      // Elapsed time as a fraction: 550 ms gives 0.5. The min below holds it at 1, so later
      // redraws show the finished card.
      const double t = std::chrono::duration<double>(clockNow() - start) /
                       std::chrono::duration<double>(kBuildUp);
      return renderProgress(in, d, w, std::min(t, 1.0));
    };
  }
  push(std::move(e));
  vp.gotoBottom();
}

std::optional<term::Cmd> model::handleProgress(const term::Msg& msg) {
  if (const auto* m = msg.getIf<progressMsg>()) {
    // Half a card is no card: a failed usage call shows nothing either.
    if (m->err) return studyFailed(*m->err);
    if (!m->insights) return term::Cmd{};
    // Also becomes the baseline for the comparison after the next answer.
    insights = m->insights;
    pushProgress(*m->insights, m->days);
    return term::Cmd{};
  }
  if (const auto* m = msg.getIf<goalMsg>()) {
    if (m->err) return studyFailed(*m->err);
    if (insights) {
      // Changes a copy and swaps it in, because the current object may be shared with other
      // holders of the pointer.
      auto changed = std::make_shared<wire::Insights>(*insights);
      changed->WeeklyGoal = m->goal;
      insights = std::move(changed);
    }
    pushInfo("Your weekly goal is now " + std::to_string(m->goal) + " questions.");
    return term::Cmd{};
  }
  if (const auto* m = msg.getIf<insightsMsg>()) {
    if (!m->insights) return term::Cmd{};
    // Keeps the old figures for the comparison before they are replaced. The new ones are stored
    // even when nothing is announced.
    const std::shared_ptr<wire::Insights> before = insights;
    insights = m->insights;
    // Without earlier figures there is nothing to compare, so the first refresh celebrates
    // nothing.
    if (!m->announce || !before || !animations()) return term::Cmd{};
    const wire::Insights& b = *before;
    const wire::Insights& n = *insights;
    // Fires on crossing the goal, such as 19 to 20 of 20; going on to 21 doesn't repeat it. The
    // goal comes before the streak, so one refresh shows one burst at most, and a streak of 1 gets
    // none.
    if (b.ThisWeek < b.WeeklyGoal && n.ThisWeek >= n.WeeklyGoal) {
      pushBurst(theme::theme.amber, "Weekly goal reached: " + std::to_string(n.ThisWeek) + " of " +
                                        std::to_string(n.WeeklyGoal));
    } else if (n.Streak > b.Streak && n.Streak > 1) {
      pushBurst(theme::theme.amber,
                std::string(streakGlyph()) + " " + std::to_string(n.Streak) + " day streak");
    }
    return term::Cmd{};
  }
  return std::nullopt;
}

}  // namespace tavrin::app
