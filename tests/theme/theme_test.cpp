#include "theme/theme.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tavrin::theme;

// Restores the process-wide state each test may change.
class Palette : public ::testing::Test {
 protected:
  void SetUp() override {
    theme = darkPalette;
    baseTheme = darkPalette;
    savedLegacy_ = tavrin::platform::legacyConsole;
    term::SetColorProfile(term::Profile::TrueColor);
    for (const char* v : {"COLORFGBG", "TERM", "KITTY_WINDOW_ID", "WT_SESSION", "TERM_PROGRAM"}) {
      unsetenv(v);
    }
  }
  void TearDown() override {
    tavrin::platform::legacyConsole = savedLegacy_;
    theme = darkPalette;
  }
  bool savedLegacy_ = false;
};

TEST_F(Palette, PaletteValues) {
  EXPECT_EQ(darkPalette.accent, "#4dff9f");
  EXPECT_EQ(darkPalette.accentDim, "#1f7a4d");
  EXPECT_EQ(darkPalette.text, "#e8f3ea");
  EXPECT_EQ(darkPalette.muted, "#7e9689");
  EXPECT_EQ(darkPalette.faint, "#4d5d54");
  EXPECT_EQ(darkPalette.red, "#ff6b6b");
  EXPECT_EQ(darkPalette.amber, "#ffc857");
  EXPECT_EQ(lightPalette.accent, "#1f7a4d");
  EXPECT_EQ(lightPalette.accentDim, "#4e9c76");
  EXPECT_EQ(lightPalette.text, "#0c1310");
  EXPECT_EQ(lightPalette.muted, "#4d5d54");
  EXPECT_EQ(lightPalette.faint, "#5f6d65");
  EXPECT_EQ(lightPalette.red, "#c0392b");
  EXPECT_EQ(lightPalette.amber, "#8f5a00");
}

// The WCAG contrast ratio of two colours: relative luminances of the
// linearised sRGB channels, (lighter + 0.05) / (darker + 0.05).
double contrast(std::string_view a, std::string_view b) {
  auto luminance = [](std::string_view hex) {
    const auto rgb = parseHex(hex);
    double l = 0;
    const double weight[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
      const double c = rgb[static_cast<size_t>(i)] / 255;
      l += weight[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return l;
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Text in the light palette reads at WCAG AA (4.5:1) on white; accentDim
// draws no text, only borders, bars and step marks, and reaches the 3:1 of
// such marks. The dim colours stay lighter than the ones they stand beside,
// so faint still reads as less than muted.
TEST_F(Palette, LightPaletteContrastOnWhite) {
  const palette& p = lightPalette;
  const std::pair<const char*, std::string_view> text[] = {
      {"accent", p.accent}, {"text", p.text}, {"muted", p.muted},
      {"faint", p.faint},   {"red", p.red},   {"amber", p.amber},
  };
  for (const auto& [name, hex] : text)
    EXPECT_GE(contrast(hex, "#ffffff"), 4.5) << name << " " << hex;
  EXPECT_GE(contrast(p.accentDim, "#ffffff"), 3.0) << p.accentDim;
  EXPECT_LT(contrast(p.faint, "#ffffff"), contrast(p.muted, "#ffffff"));
  EXPECT_LT(contrast(p.accentDim, "#ffffff"), contrast(p.accent, "#ffffff"));
  // The colours this replaced measured below AA: the test can tell.
  EXPECT_LT(contrast("#9aa8a0", "#ffffff"), 4.5);
  EXPECT_LT(contrast("#a86a00", "#ffffff"), 4.5);
}

TEST_F(Palette, LerpHex) {
  EXPECT_EQ(lerpHex("#000000", "#ffffff", 0.5), "#7f7f7f");
  EXPECT_EQ(lerpHex("#000000", "#ffffff", -1), "#000000");
  EXPECT_EQ(lerpHex("#000000", "#ffffff", 2), "#ffffff");
  EXPECT_EQ(lerpHex("#000000", "#ffffff", 1), "#ffffff");
  EXPECT_EQ(lerpHex("#4dff9f", "#1f7a4d", 0.5), "#36bc76");
  EXPECT_EQ(lerpHex("#ffffff", "#000000", 0.5), "#7f7f7f");  // 127.5 truncated
  EXPECT_EQ(lerpHex("#4dff9f", "#1f7a4d", std::nan("")), "#4dff9f");
  EXPECT_EQ(lerpHex("nonsense", "#ffffff", 0), "#000000");
}

TEST_F(Palette, ParseHex) {
  using A = std::array<double, 3>;
  EXPECT_EQ(parseHex("#4dff9f"), (A{77, 255, 159}));
  EXPECT_EQ(parseHex("4DFF9F"), (A{77, 255, 159}));
  EXPECT_EQ(parseHex("#fff"), (A{0, 15, 255}));  // read as the number 0xfff
  EXPECT_EQ(parseHex("ffffffff"), (A{255, 255, 255}));
  for (const char* black : {"", "#", "zz", "#12345678a", "#-12", "# 123"}) {
    EXPECT_EQ(parseHex(black), (A{0, 0, 0})) << black;
  }
}

TEST_F(Palette, FgIsAForegroundOnlyStyle) {
  EXPECT_EQ(fg("#ff0000"), term::Style().foreground(term::Color::hex("#ff0000")));
  EXPECT_EQ(fg("#ff0000").render("x"), "\x1b[38;2;255;0;0mx\x1b[0m");
  term::SetColorProfile(term::Profile::None);
  EXPECT_EQ(fg("#ff0000").render("x"), "x");
}

TEST_F(Palette, ShimmerBand) {
  auto piece = [](std::string_view ch, std::string hex) { return fg(hex).render(ch); };
  // Phase 1: column 1 gets the highlight exactly, spaces stay plain, columns
  // further away blend by k squared.
  std::string want = piece("a", lerpHex("#000000", "#ffffff", std::pow(1 - 1 / 7.0, 2))) +
                     piece("b", "#ffffff") + " " +
                     piece("c", lerpHex("#000000", "#ffffff", std::pow(1 - 2 / 7.0, 2)));
  EXPECT_EQ(shimmer("ab c", "#000000", "#ffffff", 1), want);
  EXPECT_EQ(lerpHex("#000000", "#ffffff", std::pow(1 - 1 / 7.0, 2)), "#bbbbbb");
  // Characters, not bytes, are columns.
  EXPECT_EQ(shimmer("éx", "#000000", "#ffffff", 1), piece("é", "#bbbbbb") + piece("x", "#ffffff"));
  // Far from the band everything is the base colour; a fractional phase blends.
  EXPECT_EQ(shimmer("ab", "#102030", "#ffffff", -50),
            piece("a", "#102030") + piece("b", "#102030"));
  EXPECT_EQ(shimmer("a", "#000000", "#ffffff", 3.5),
            piece("a", lerpHex("#000000", "#ffffff", 0.25)));
  EXPECT_EQ(shimmer("  ", "#000000", "#ffffff", 0), "  ");
  term::SetColorProfile(term::Profile::None);
  EXPECT_EQ(shimmer("plain text", "#000000", "#ffffff", 3), "plain text");
}

TEST_F(Palette, KittyTerminal) {
  EXPECT_FALSE(isKittyTerminal());
  setenv("TERM", "xterm-kitty", 1);
  EXPECT_TRUE(isKittyTerminal());
  setenv("TERM", "xterm-kitty-direct", 1);
  EXPECT_FALSE(isKittyTerminal());
  setenv("KITTY_WINDOW_ID", "3", 1);
  EXPECT_TRUE(isKittyTerminal());
}

TEST_F(Palette, GlyphsFollowTheLegacyConsole) {
  tavrin::platform::legacyConsole = true;
  EXPECT_EQ(glyph("✓", "+"), "+");
  tavrin::platform::legacyConsole = false;
  EXPECT_EQ(glyph("✓", "+"), "✓");
}

TEST_F(Palette, PrepareColorsOnALightTerminal) {
  setenv("COLORFGBG", "0;15", 1);
  EXPECT_FALSE(DetectTheme());
  PrepareColors("");
  EXPECT_EQ(theme, lightPalette);
  EXPECT_EQ(theme.accent, "#1f7a4d");
  EXPECT_EQ(baseTheme, lightPalette);
  // The kitty palette is never known, so asking for it keeps the base one.
  PrepareColors("KiTTy");
  EXPECT_EQ(theme, lightPalette);
}

TEST_F(Palette, PrepareColorsOnADarkTerminal) {
  setenv("COLORFGBG", "15;0", 1);
  EXPECT_TRUE(DetectTheme());
  PrepareColors("kitty");
  EXPECT_EQ(theme, darkPalette);
  EXPECT_EQ(baseTheme, darkPalette);
}

TEST_F(Palette, ColourReportPatterns) {
  std::string which, r, g, b;
  EXPECT_TRUE(
      RE2::PartialMatch("\x1b]11;rgb:1e1e/2f2f/3a3a\x1b\\", reColorReply(), &which, &r, &g, &b));
  EXPECT_EQ(which, "11");
  EXPECT_EQ(r, "1e1e");
  EXPECT_EQ(b, "3a3a");
  EXPECT_TRUE(RE2::PartialMatch("\x1b]4;12;rgb:f/0/a\x07", reColorReply(), &which, &r, &g, &b));
  EXPECT_EQ(which, "4;12");
  EXPECT_FALSE(RE2::PartialMatch("\x1b]12;rgb:ffff/ffff/ffff", reColorReply()));
  EXPECT_TRUE(RE2::PartialMatch("\x1b[?62;22c", reQueryDone()));
  EXPECT_FALSE(RE2::PartialMatch("\x1b[62c", reQueryDone()));
}

}  // namespace
