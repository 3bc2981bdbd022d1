// The status bar, the balance in the chat header, the level, difficulty
// and subject selectors, and the working line shown while an answer is
// awaited.
#include <cmath>
#include <cstdio>

#include "answer/credits.h"
#include "answer/sanitize.h"
#include "app/model.h"
#include "core/ascii.h"
#include "core/constants.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "platform/console.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

namespace {

// Builds the text of the status bar, the balance and the working line from the model's current
// state. The selectors look up the configured IDs in their tables, and the same indexes supply the
// labels and costs shown and the step to the next choice; level and difficulty changes are saved
// at once. setCredits stores the balance that creditsText shows and colours. viewStatus assembles
// a left and a right part and leaves it to spread to fit them to the width.
constexpr std::string_view kSpinner[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr std::string_view kLegacySpinner[] = {"|", "/", "-", "\\"};

}  // namespace

std::string spread(std::string_view left, std::string_view right, int w) {
  // With w = 20 and parts 8 and 5 columns wide, the gap is 7. When not even one space is left
  // over, the parts are joined and cut to w, ending in "…".
  const int gap = w - term::StringWidth(left) - term::StringWidth(right);
  if (gap > 0)
    return std::string(left) + std::string(static_cast<size_t>(gap), ' ') + std::string(right);
  return term::Truncate(std::string(left) + " " + std::string(right), std::max(w, 0), "…");
}

// --- Selectors ------------------------------------------------------------------------------

int model::levelIndex() const {
  for (size_t i = 0; i < Levels.size(); ++i)
    if (Levels[i].ID == cfg->Level) return static_cast<int>(i);
  // An unknown ID counts as the first level, so the result can index Levels without a check as
  // long as the table isn't empty.
  return 0;
}

void model::setLevel(std::string_view id) {
  cfg->Level = std::string(id);
  save();
}

void model::cycleLevel() {
  setLevel(Levels[static_cast<size_t>(levelIndex() + 1) % Levels.size()].ID);
}

int model::difficultyIndex() const {
  for (size_t i = 0; i < difficulties.size(); ++i)
    if (difficulties[i].ID == cfg->Difficulty) return static_cast<int>(i);
  return 0;
}

void model::setDifficulty(std::string_view id) {
  cfg->Difficulty = std::string(id);
  save();
}

void model::cycleDifficulty() {
  setDifficulty(difficulties[static_cast<size_t>(difficultyIndex() + 1) % difficulties.size()].ID);
}

std::string model::subjectLabel() const {
  for (const wire::Subject& s : subjects)
    if (s.ID == cfg->Subject) return s.Label;
  return "Auto-detect";
}

void model::cycleWork() {
  // Steps through the values 0, 1 and 2 and back to 0. A further kind of work would not be reached
  // without raising the 3.
  work = static_cast<workType>((static_cast<int>(work) + 1) % 3);
}

// --- The balance --------------------------------------------------------------------------

void model::setMe(const wire::Me& me) {
  username = me.Username;
  setCredits(me.Credits);
}

void model::setCredits(double v) {
  // The first balance is shown at once. Later ones leave shownCredits behind, and creditsText
  // shows that with one decimal until the two are exactly equal.
  if (!hasCredits) shownCredits = v;
  hasCredits = true;
  credits = v;
}

std::string model::creditsText() const {
  if (!hasCredits) return styled(theme::theme.muted, "◆ — tokens");
  std::string_view colour = theme::theme.accent;
  // The later test wins: 8 tokens are amber at a cost of 5 but red at a cost of 12, and 12 tokens
  // are red at a cost of 15. The real balance decides the colour, not shownCredits.
  if (credits < 10) colour = theme::theme.amber;
  if (credits < Levels[static_cast<size_t>(levelIndex())].Cost) colour = theme::theme.red;
  std::string number;
  if (shownCredits != credits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", shownCredits);
    number = buf;
  } else {
    number = answer::FormatCredits(credits);
  }
  return theme::fg(colour).bold().render("◆ " + number) + styled(theme::theme.muted, " tokens");
}

// --- The status bar -------------------------------------------------------------------------

std::string model::viewStatus() const {
  const int w = width - 2;
  if (quitArmed()) return spread(styled(theme::theme.amber, "Press ctrl+c again to quit"), "", w);

  const std::string sep = styled(theme::theme.faint, " · ");
  std::string left = theme::fg(theme::theme.accent).bold().render(workLabel(work));
  if (work == workCheck) {
    auto it = prices.Levels.find("check");
    double price = it == prices.Levels.end() ? 0 : it->second;
    left += sep + styled(theme::theme.muted, answer::FormatCredits(price) + "t");
  } else {
    const Level& l = Levels[static_cast<size_t>(levelIndex())];
    left += sep + styled(theme::theme.text, l.Label) + " " +
            styled(theme::theme.muted, answer::FormatCredits(l.Cost) + "t");
  }
  left +=
      sep + styled(theme::theme.text,
                   answer::sanitize(difficulties[static_cast<size_t>(difficultyIndex())].Label));
  if (!cfg->Subject.empty() && cfg->Subject != "auto")
    left += sep + styled(theme::theme.text, answer::sanitize(subjectLabel()));
  if (snipping)
    left += sep + styled(theme::theme.amber, "selecting a region…");
  else if (!imageData.empty() || !imageName.empty())
    left += sep + styled(theme::theme.amber, "image: " + clip(answer::sanitize(imageName), 24));

  const std::string text = input.value();
  // Trimmed and limited as in submit, so the counter turns red at the length at which an ordinary
  // question is refused.
  const std::string_view t = TrimAsciiSpace(text);
  std::string right;
  if (!t.empty() && !t.starts_with("/")) {
    const int limit = imageData.empty() ? kQuestionLimit : kPictureQuestionLimit;
    const int count = static_cast<int>(utf8::Count(t));
    right = styled(count > limit ? theme::theme.red : theme::theme.muted,
                   std::to_string(count) + "/" + std::to_string(limit));
  } else {
    std::string_view hint;
    if (typing && typing->waiting())
      hint = "enter next · ctrl+e explain · esc show all";
    else if (typing)
      hint = "esc skip";
    else if (last)
      hint = "? follow-up · ctrl+e explain · ctrl+p practice · ctrl+s save · F1 keys";
    else
      hint = "shift+tab work · tab level · ctrl+r history · F1 keys";
    right = styled(theme::theme.faint, hint);
  }
  // The 1 keeps a space between the parts, without which spread would cut the line. When they
  // don't fit, an empty input falls back to the short hint, and if that is too long as well the
  // right side is dropped.
  const auto fits = [&] { return w >= term::StringWidth(left) + term::StringWidth(right) + 1; };
  if (!fits() && text.empty()) right = styled(theme::theme.faint, "F1 keys");
  if (!fits()) right.clear();
  return spread(left, right, w);
}

std::string model::workingLine() const {
  std::string glyph;
  if (platform::legacyConsole)
    glyph = kLegacySpinner[static_cast<size_t>(frame / 5) % std::size(kLegacySpinner)];
  else
    glyph = kSpinner[static_cast<size_t>(frame / 5) % std::size(kSpinner)];
  const auto waited = now() - solveStart;
  std::string phrase =
      waited < std::chrono::seconds(6) ? "Working it out…" : "Thinking it through…";
  // A worksheet question under way replaces the phrase: with 2 of 5 done it reads "Question 3 of
  // 5…".
  if (sheet && sheet->inFlight)
    phrase =
        "Question " + std::to_string(sheet->done + 1) + " of " + std::to_string(sheet->total) + "…";
  // A plain screen keeps still: no spinner, no sweep, no running clock.
  if (plain) return phrase;
  // The light runs from 8 before the phrase to 8 past its end in 120 frames. size() counts bytes,
  // so "…" adds 3 in UTF-8: "Working it out…" has 17, and frame 60 gives 0.5 * 33 - 8 = 8.5.
  const double centre =
      static_cast<double>(frame % 120) / 120.0 * static_cast<double>(phrase.size() + 16) - 8;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  return styled(theme::theme.accent, glyph) + " " +
         theme::shimmer(phrase, theme::theme.muted, theme::theme.text, centre) + "  " +
         styled(theme::theme.faint, std::to_string(secs) + "s");
}

}  // namespace tavrin::app
