// The colour palettes, the active palette and the small colour helpers used
// everywhere something is drawn.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "term/style.h"

namespace re2 {
class RE2;
}

namespace tavrin::theme {

// Seven colours, each "#" and six lower-case hex digits.
struct palette {
  std::string_view accent;     // highlights, the answer, the cursor, selected rows
  std::string_view accentDim;  // passed steps, bar bottoms
  std::string_view text;       // ordinary text; the highlight of shimmer bands
  std::string_view muted;      // secondary text, labels
  std::string_view faint;      // rules, hints, placeholders, fading characters
  std::string_view red;        // errors, mistakes
  std::string_view amber;      // warnings, saved stars, the peak day, the streak

  friend bool operator==(const palette&, const palette&) = default;
};

inline constexpr palette darkPalette{
    "#4dff9f", "#1f7a4d", "#e8f3ea", "#7e9689", "#4d5d54", "#ff6b6b", "#ffc857",
};
// On a light background every colour that draws text reads at 4.5:1 or
// more against white (WCAG AA), and accentDim, which draws only borders,
// bars and step marks, at 3:1 or more.
inline constexpr palette lightPalette{
    "#1f7a4d", "#4e9c76", "#0c1310", "#4d5d54", "#5f6d65", "#c0392b", "#8f5a00",
};

// The active palette: the dark one until PrepareColors chooses.
inline palette theme = darkPalette;
// The built-in palette chosen for this terminal.
inline palette baseTheme = darkPalette;

// The plain form on a legacy console (platform::legacyConsole), the fancy one
// elsewhere.
inline std::string_view glyph(std::string_view fancy, std::string_view plain) {
  return platform::legacyConsole ? plain : fancy;
}

// A fresh style whose only property is the foreground colour.
term::Style fg(std::string_view hex);

// Red, green and blue (0-255) of a colour: a leading '#' is skipped and the
// rest read as a hexadecimal number of at most 32 bits; anything else is
// black.
std::array<double, 3> parseHex(std::string_view hex);

// The colour t (clamped to 0..1) of the way from one colour to another, each
// channel truncated toward zero, written "#rrggbb".
std::string lerpHex(std::string_view from, std::string_view to, double t);

// A band of light 14 columns wide centred on column phase: spaces stay
// unstyled; every other character is drawn alone in
// lerpHex(base, highlight, k*k) with k = max(0, 1 - |column - phase| / 7).
std::string shimmer(std::string_view text, std::string_view base, std::string_view highlight,
                    double phase);

// TERM is "xterm-kitty" or KITTY_WINDOW_ID is set.
bool isKittyTerminal();

// True when the terminal has (or is taken to have) a dark background.
bool DetectTheme();

// Chooses the palette at start: the light one unless the background is dark;
// that becomes the base palette. No kitty palette is ever known (nothing asks
// the terminal for its colours), so the setting's "kitty" changes nothing.
void PrepareColors(std::string_view colors);

// Patterns for a terminal's colour reports: OSC 10/11/4 answers and the
// primary device attributes answer that ends them.
const re2::RE2& reColorReply();
const re2::RE2& reQueryDone();

}  // namespace tavrin::theme
