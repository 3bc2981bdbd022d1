/*
 * Checks colour handling from the terminal's environment down to the bytes of an escape sequence.
 * The first two tests settle which profile is chosen, once from plain arguments and once through
 * the process environment. The rest follow a colour on its way out: hex text becomes an RGB value,
 * the RGB value falls to a palette entry, and the profile decides which SGR form is appended.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/color.h"

namespace {

using term::Color;
using term::Profile;

TEST(ColorProfile, FromEnvironment) {
  struct Case {
    const char* term;
    const char* colorterm;
    bool noColor;
    Profile want;
  };
  // The order of precedence shows in the last rows: noColor beats everything, and a dumb terminal
  // gets no colour even with COLORTERM set. A COLORTERM value such as "yes" is not taken as true
  // colour, so TERM decides.
  const std::vector<Case> cases = {
      {"xterm-256color", "truecolor", false, Profile::TrueColor},
      {"xterm", "24bit", false, Profile::TrueColor},
      {"xterm-256color", "", false, Profile::Ansi256},
      {"screen-256color", "yes", false, Profile::Ansi256},
      {"xterm", "", false, Profile::Ansi16},
      {"linux", "", false, Profile::Ansi16},
      {"", "", false, Profile::Ansi16},
      {"dumb", "truecolor", false, Profile::None},
      {"xterm-256color", "truecolor", true, Profile::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(term::ProfileFromEnv(c.term, c.colorterm, c.noColor), c.want)
        << c.term << " / " << c.colorterm << " / " << c.noColor;
  }
}

TEST(ColorProfile, ReadsTheProcessEnvironment) {
  // The steps share one process environment and build on each other, so their order matters.
  setenv("TERM", "xterm-256color", 1);
  setenv("COLORTERM", "truecolor", 1);
  unsetenv("NO_COLOR");
  EXPECT_EQ(term::DetectProfile(), Profile::TrueColor);
  setenv("NO_COLOR", "", 1);  // empty counts as unset
  EXPECT_EQ(term::DetectProfile(), Profile::TrueColor);
  setenv("NO_COLOR", "1", 1);
  EXPECT_EQ(term::DetectProfile(), Profile::None);
  unsetenv("NO_COLOR");
  unsetenv("COLORTERM");
  // With COLORTERM gone, only the "256color" in TERM is left to go by.
  EXPECT_EQ(term::DetectProfile(), Profile::Ansi256);
  setenv("TERM", "dumb", 1);
  EXPECT_EQ(term::DetectProfile(), Profile::None);
}

TEST(StyleColor, ParsesHex) {
  term::RGB v;
  ASSERT_TRUE(term::ParseHexColor("#4dff9f", &v));
  EXPECT_EQ(v, (term::RGB{0x4d, 0xff, 0x9f}));
  ASSERT_TRUE(term::ParseHexColor("1F7A4D", &v));
  EXPECT_EQ(v, (term::RGB{0x1f, 0x7a, 0x4d}));
  // The short form doubles each digit: f, 8, 0 become ff, 88, 00.
  ASSERT_TRUE(term::ParseHexColor("#f80", &v));
  EXPECT_EQ(v, (term::RGB{0xff, 0x88, 0x00}));
  for (const char* bad : {"", "#", "#12345", "#1234567", "#gg0000", "red"}) {
    EXPECT_FALSE(term::ParseHexColor(bad, &v)) << bad;
    EXPECT_TRUE(Color::hex(bad).none()) << bad;
  }
}

TEST(StyleColor, NearestPaletteEntries) {
  struct Case {
    const char* hex;
    int want256;
    int want16;
  };
  // The 256-colour answers stay at 16 or above. For #5f87af the cube steps are 1, 2 and 3, so the
  // entry is 16 + 36 + 12 + 3 = 67.
  const std::vector<Case> cases = {
      {"#000000", 16, 0},
      {"#ffffff", 231, 15},
      {"#ff0000", 196, 9},
      {"#808080", 244, 8},
      {"#5f87af", 67, 12},
      {"#00cd00", 40, 2},
      {"#e5e5e5", 254, 7},
      {"#0a0a0a", 232, 0},
      // Palette colours keep their hue in 16 colours.
      {"#4dff9f", 85, 2},
      {"#1f7a4d", 29, 2},
      {"#ff6b6b", 203, 9},
      {"#ffc857", 221, 3},
      {"#4d5d54", 240, 8},
      {"#c0392b", 160, 1},
  };
  for (const auto& c : cases) {
    term::RGB v;
    ASSERT_TRUE(term::ParseHexColor(c.hex, &v));
    EXPECT_EQ(term::NearestAnsi256(v), c.want256) << c.hex;
    EXPECT_EQ(term::NearestAnsi16(v), c.want16) << c.hex;
    // Asked again, the cached answer is the same.
    EXPECT_EQ(term::NearestAnsi256(v), c.want256) << c.hex;
  }
  // Every colour of the cube and grey ramp maps to itself.
  for (int i = 16; i < 256; ++i) EXPECT_EQ(term::NearestAnsi256(term::AnsiRgb(i)), i) << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(term::NearestAnsi16(term::AnsiRgb(i)), i) << i;
}

TEST(StyleColor, SgrParametersByProfile) {
  auto sgr = [](Color c, Profile p, bool bg = false) {
    std::string s;
    c.appendSgr(s, p, bg);
    return s;
  };
  Color accent = Color::hex("#4dff9f");
  EXPECT_EQ(sgr(accent, Profile::TrueColor), "38;2;77;255;159");
  EXPECT_EQ(sgr(accent, Profile::TrueColor, true), "48;2;77;255;159");
  EXPECT_EQ(sgr(accent, Profile::Ansi256),
            "38;5;" + std::to_string(term::NearestAnsi256({0x4d, 0xff, 0x9f})));
  EXPECT_EQ(sgr(Color::hex("#ff0000"), Profile::Ansi256), "38;5;196");
  // Pure red is entry 9, a bright one, written as 90 + (9 - 8) = 91. The darker #cd0000 is entry
  // 1, hence 31, or 41 as a background.
  EXPECT_EQ(sgr(Color::hex("#ff0000"), Profile::Ansi16), "91");
  EXPECT_EQ(sgr(Color::hex("#cd0000"), Profile::Ansi16), "31");
  EXPECT_EQ(sgr(Color::hex("#cd0000"), Profile::Ansi16, true), "41");
  EXPECT_EQ(sgr(accent, Profile::None), "");
  EXPECT_EQ(sgr(Color(), Profile::TrueColor), "");
  // A palette colour stays an index even in true colour, and an index below 16 takes the short
  // form: 3 gives 33.
  EXPECT_EQ(sgr(Color::ansi(208), Profile::TrueColor), "38;5;208");
  EXPECT_EQ(sgr(Color::ansi(3), Profile::Ansi256), "33");
  EXPECT_EQ(sgr(Color::ansi(196), Profile::Ansi16), "91");
  EXPECT_TRUE(Color::ansi(256).none());
}

}  // namespace
