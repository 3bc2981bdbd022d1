// Terminal colours: what the terminal can show (the colour profile) and
// mapping a colour to the nearest one it can show, as SGR parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace term {

enum class Profile {
  None,       // no colours and no styling at all
  Ansi16,     // the 16 basic colours
  Ansi256,    // the xterm 256-colour palette
  TrueColor,  // 24-bit colour
};

// The profile the environment names: none when NO_COLOR is set (not empty)
// or TERM is "dumb"; true colour when COLORTERM is "truecolor" or "24bit";
// 256 colours when TERM names 256color; 16 otherwise.
Profile ProfileFromEnv(std::string_view term, std::string_view colorterm, bool noColor);
// The same, read from this process's environment.
Profile DetectProfile();

// The profile styles render with: DetectProfile() until set otherwise.
Profile ColorProfile();
void SetColorProfile(Profile p);

struct RGB {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const RGB&, const RGB&) = default;
};

// A colour given as 24-bit RGB or as an index of the 256-colour palette, or
// no colour at all.
class Color {
 public:
  Color() = default;
  static Color rgb(uint8_t r, uint8_t g, uint8_t b);
  static Color rgb(RGB c) { return rgb(c.r, c.g, c.b); }
  static Color ansi(int index);  // 0..255; anything else is no colour
  // "#rrggbb" or "#rgb" (the '#' may be left out); anything else is no colour.
  static Color hex(std::string_view s);

  bool none() const { return kind_ == Kind::None; }
  bool isIndex() const { return kind_ == Kind::Index; }
  int index() const { return index_; }
  RGB value() const;  // the colour's RGB value (palette colours by the xterm values)

  // Appends the SGR parameters that select this colour as the foreground
  // (or background) in the profile, such as "38;2;77;255;159" or "92".
  // Appends nothing for no colour or profile None.
  void appendSgr(std::string& out, Profile p, bool background = false) const;

  friend bool operator==(const Color&, const Color&) = default;

 private:
  enum class Kind : uint8_t { None, Rgb, Index };
  Kind kind_ = Kind::None;
  uint8_t index_ = 0;
  RGB rgb_;
};

// The RGB value of an entry of the xterm 256-colour palette.
RGB AnsiRgb(int index);
// The nearest entry of the 256-colour cube and grey ramp (16..255) and the
// nearest of the 16 basic colours (0..15, xterm's values), by the CIEDE2000
// difference (lightness weighted by one half for the basic colours). Results
// are cached.
int NearestAnsi256(RGB c);
int NearestAnsi16(RGB c);

// Parses "#rrggbb" or "#rgb" (the '#' optional); false when it is neither.
bool ParseHexColor(std::string_view s, RGB* out);

}  // namespace term
