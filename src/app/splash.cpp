// The opening splash: the banner with a loading line, a band of light
// sweeping across them, bubbles rising in the bottom-right corner, and the
// fade out when the app moves on.
#include <algorithm>
#include <cmath>

#include "app/model.h"
#include "term/style.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

namespace {

// Draws each splash frame from the clock, the frame counter and the screen size, with no bubble
// positions kept between frames. viewSplash colours the banner and the loading line, asks bubbleAt
// for the bubbles of the moment and lets composeSplash merge both into one screen of text.
// splashFade drives the way out: as it goes from 0 to 1, the text sinks to the faint colour and
// the bubbles vanish.
constexpr std::string_view kBanner =
    "  ______                 _       \n"
    " /_  __/___ __   _______(_)___   \n"
    "  / / / __ `/ | / / ___/ / __ \\  \n"
    " /_/  \\__,_/|___/_/  /_/_/ /_/   ";

struct bubble {
  int col = 0, row = 0;
  std::string_view glyph;
  double alpha = 0;
};

double frac(double x) {
  return x - std::floor(x);
}

std::string_view bubbleGlyph(double life) {
  if (life < 0.25) return theme::glyph("·", ".");
  if (life < 0.55) return theme::glyph("∘", "o");
  if (life < 0.9) return theme::glyph("○", "O");
  return theme::glyph("°", "'");
}

// Bubble number i at t seconds on a W x H screen, when visible.
std::optional<bubble> bubbleAt(int i, int W, int H, double t) {
  // The bubbles keep to a box in the corner, 36 by 16 cells on a 120 by 40 screen. Very small
  // screens get none.
  const int boxW = std::min(W / 3, 36);
  const int boxH = std::min(2 * H / 3, 16);
  if (boxW <= 5 || boxH <= 3) return std::nullopt;
  // Multiples of i spread the bubbles' place, speed and phase without random numbers, so a bubble
  // keeps its course from frame to frame.
  const double x = frac(0.618034 * i);
  const double s = frac(0.27 + 0.381966 * i);
  const double o = frac(0.13 + 0.754878 * i);
  // l is the share of the bubble's life that has passed, in a cycle of 3 to 6.5 seconds. alpha
  // below rises over the first 15% and falls over the last 30%, so l = 0.85 gives 0.5.
  const double l = frac(t / (3 + 3.5 * s) + o);
  int col = W - 2 - static_cast<int>((boxW - 3) * x * x + 1.5 * std::sin(t * (s + 0.9) + i));
  col = std::clamp(col, W - boxW, W - 2);
  const int row = H - 1 - static_cast<int>((0.45 * s + 0.55) * (boxH - 1) * l);
  const double alpha = std::clamp(std::min(l / 0.15, (1 - l) / 0.3), 0.0, 1.0);
  if (alpha <= 0.03) return std::nullopt;
  return bubble{col, row, bubbleGlyph(l), alpha};
}

std::string composeSplash(const std::vector<std::string>& lines, int L, int W, int H,
                          std::vector<bubble> bubbles) {
  // Rows are built from left to right, so the bubbles must come in column order. One that falls
  // under the text or on a cell already used is skipped.
  std::sort(bubbles.begin(), bubbles.end(),
            [](const bubble& a, const bubble& b) { return a.col < b.col; });
  const int top = std::max(0, (H - static_cast<int>(lines.size())) / 2);
  const int left = std::max(0, (W - L) / 2);
  std::string out;
  for (int r = 0; r < H; ++r) {
    std::string row;
    int end = 0;
    if (r >= top && r < top + static_cast<int>(lines.size())) {
      row = std::string(static_cast<size_t>(left), ' ') + lines[static_cast<size_t>(r - top)];
      end = left + L;
    }
    for (const bubble& b : bubbles) {
      if (b.row != r || b.col < end || b.col >= W) continue;
      row += std::string(static_cast<size_t>(b.col - end), ' ');
      row +=
          theme::fg(theme::lerpHex(theme::theme.faint, theme::theme.accent, b.alpha)).render(b.glyph);
      end = b.col + 1;
    }
    if (r) out += '\n';
    out += term::Truncate(row, W, "");
  }
  return out;
}

}  // namespace

std::string_view banner() {
  return kBanner;
}

double model::splashFade(TimePoint t) const {
  // An unset splashExit means the fade hasn't begun. Once set, the fade takes 0.35 seconds: 0.175
  // seconds in, the value is 0.5.
  if (splashExit == TimePoint{}) return 0;
  return std::min(1.0, std::chrono::duration<double>(t - splashExit).count() / 0.35);
}

std::string model::viewSplash() const {
  const std::vector<std::string_view> bannerLines = term::SplitLines(kBanner);
  int L = 0;
  for (auto l : bannerLines) L = std::max(L, term::StringWidth(l));
  const std::string loading =
      "      (  Loading...  )" + std::string(static_cast<size_t>(std::max(0, L - 22)), ' ');
  if (!animations()) {
    return center(theme::fg(theme::theme.accent).render(kBanner) + "\n" +
                  theme::fg(theme::theme.muted).render(loading));
  }
  const TimePoint t = now();
  const double e = std::chrono::duration<double>(t - started).count();
  const double f = splashFade(t);
  // The light starts 8 columns left of the text and wraps after L + 24 columns. With L = 33, frame
  // 100 gives 67, wrapped to 10. Each lower banner row trails by 2 more columns, which slants the
  // band.
  double q = 0.75 * static_cast<double>(frame) - 8;
  while (q > L + 24) q -= L + 24;
  const std::string base = theme::lerpHex(
      theme::lerpHex(theme::theme.faint, theme::theme.accent, 2 * e), theme::theme.faint, f);
  const std::string highlight = theme::lerpHex(theme::theme.text, theme::theme.faint, f);
  const std::string loadingBase = theme::lerpHex(theme::theme.muted, theme::theme.faint, f);
  std::vector<std::string> lines;
  for (size_t i = 0; i < bannerLines.size(); ++i)
    lines.push_back(
        theme::shimmer(bannerLines[i], base, highlight, q - 2.0 * static_cast<double>(i)));
  lines.push_back(theme::shimmer(loading, loadingBase, highlight, q - 8));
  std::vector<bubble> bubbles;
  for (int i = 0; i < 16; ++i) {
    if (auto b = bubbleAt(i, width, height, e)) {
      b->alpha *= (1 - f) * std::min(1.0, e / 0.6);
      bubbles.push_back(*b);
    }
  }
  return composeSplash(lines, L, width, height, std::move(bubbles));
}

}  // namespace tavrin::app
