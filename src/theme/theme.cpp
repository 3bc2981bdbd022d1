/*
 * Reads hex colours, blends them, paints the moving highlight and chooses the palette at start.
 * Blending runs from parseHex through lerp, which lerpHex and shimmer share, so both round alike.
 * PrepareColors writes the shared theme and baseTheme, so it has to run before drawing code reads
 * them.
 */
#include "theme/theme.h"

#include <re2/re2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/ascii.h"
#include "core/utf8.h"
#include "term/background.h"
#include "term/color.h"
#include "term/text.h"

namespace tavrin::theme {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one look the same to callers.
  return v ? std::string_view(v) : std::string_view();
}

uint32_t hexValue(std::string_view hex) {
  if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
  if (hex.empty()) return 0;
  uint64_t v = 0;
  for (char c : hex) {
    const int d = HexDigit(c);
    if (d < 0) return 0;
    v = v * 16 + static_cast<uint64_t>(d);
    // Checked after each digit, so the 64-bit value cannot wrap however long the input is.
    if (v > 0xFFFFFFFFu) return 0;
  }
  return static_cast<uint32_t>(v);
}

struct Channels {
  int r, g, b;
};

Channels lerp(const std::array<double, 3>& a, const std::array<double, 3>& b, double t) {
  // NaN fails both range comparisons, and converting it to int would be undefined, so it is caught
  // by name.
  if (std::isnan(t) || t < 0) t = 0;
  if (t > 1) t = 1;
  auto ch = [&](int i) { return static_cast<int>(a[i] + (b[i] - a[i]) * t); };
  return {ch(0), ch(1), ch(2)};
}

}  // namespace

term::Style fg(std::string_view hex) {
  return term::Style().foreground(term::Color::hex(hex));
}

std::array<double, 3> parseHex(std::string_view hex) {
  // Short forms are not expanded: "#fff" is the number 0x000fff, which gives 0, 15 and 255. With
  // eight digits the top two are ignored.
  uint32_t v = hexValue(hex);
  return {static_cast<double>((v >> 16) & 0xFF), static_cast<double>((v >> 8) & 0xFF),
          static_cast<double>(v & 0xFF)};
}

std::string lerpHex(std::string_view from, std::string_view to, double t) {
  Channels c = lerp(parseHex(from), parseHex(to), t);
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r & 0xFF, c.g & 0xFF, c.b & 0xFF);
  return buf;
}

std::string shimmer(std::string_view text, std::string_view base, std::string_view highlight,
                    double phase) {
  // Owns the repaired text that the view is pointed at, so it must live as long as the loop.
  std::string valid;
  if (!utf8::IsValid(text)) {
    valid = utf8::Valid(text);
    text = valid;
  }
  const term::Profile profile = term::ColorProfile();
  const auto from = parseHex(base);
  const auto to = parseHex(highlight);
  std::string out;
  out.reserve(text.size() * 24);
  size_t i = 0;
  int column = 0;
  while (i < text.size()) {
    const size_t len = static_cast<unsigned char>(text[i]) < 0x80 ? 1 : utf8::Next(text, i).len;
    std::string_view ch = text.substr(i, len);
    i += len;
    if (ch == " ") {
      out += ' ';
    } else {
      // With phase 10, column 10 gives k 1, column 13 about 0.57 (0.33 once squared) and column 17
      // gives 0. Columns count code points, not display width.
      double k = std::max(0.0, 1.0 - std::abs(column - phase) / 7.0);
      Channels c = lerp(from, to, k * k);
      if (profile == term::Profile::None) {
        out += ch;
      } else {
        // The same as fg(lerpHex(...)).render(ch), without the detours.
        out += "\x1b[";
        term::Color::rgb(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                         static_cast<uint8_t>(c.b))
            .appendSgr(out, profile);
        out += 'm';
        out += ch;
        out += "\x1b[0m";
      }
    }
    ++column;
  }
  return out;
}

bool isKittyTerminal() {
  return env("TERM") == "xterm-kitty" || !env("KITTY_WINDOW_ID").empty();
}

bool DetectTheme() {
  return term::HasDarkBackground();
}

void PrepareColors(std::string_view) {
  if (!DetectTheme()) theme = lightPalette;
  // Copied after the choice, so that both palettes agree.
  baseTheme = theme;
}

const re2::RE2& reColorReply() {
  // Compiled once, on first use. The first group tells which colour is reported, such as "11" or
  // "4;12", and the other three hold its channels of one to four hex digits.
  static const re2::RE2 re(
      "\x1b\\](10|11|4;[0-9]+);rgb:([0-9a-fA-F]{1,4})/([0-9a-fA-F]{1,4})/([0-9a-fA-F]{1,4})");
  return re;
}

const re2::RE2& reQueryDone() {
  static const re2::RE2 re("\x1b\\[\\?[0-9;]*c");
  return re;
}

}  // namespace tavrin::theme
