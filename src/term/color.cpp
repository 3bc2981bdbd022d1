/*
 * Turns colours into SGR parameters that suit what the terminal can show. The profile is detected
 * from the environment on first use and kept in an atomic that can be overridden. When a colour is
 * beyond the profile, it is converted to Lab and compared with palette entries by CIEDE2000
 * difference. The palette's Lab values are computed once, and answers go into two lock-free
 * caches, one per palette size, so repeated colours skip the search.
 */
#include "term/color.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/ascii.h"

namespace term {

// The order of the tests sets precedence: NO_COLOR beats everything, and COLORTERM "truecolor"
// wins over a TERM of "xterm-256color".
Profile ProfileFromEnv(std::string_view term, std::string_view colorterm, bool noColor) {
  if (noColor || term == "dumb") return Profile::None;
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::TrueColor;
  if (term.find("256color") != std::string_view::npos) return Profile::Ansi256;
  return Profile::Ansi16;
}

Profile DetectProfile() {
  auto env = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    return v ? std::string_view(v) : std::string_view();
  };
  return ProfileFromEnv(env("TERM"), env("COLORTERM"), !env("NO_COLOR").empty());
}

namespace {

// Lies outside the Profile values, so it can't be mistaken for a detected one.
constexpr int kUnset = -1;
std::atomic<int> gProfile{kUnset};

}  // namespace

Profile ColorProfile() {
  int p = gProfile.load(std::memory_order_relaxed);
  if (p == kUnset) {
    p = static_cast<int>(DetectProfile());
    int expected = kUnset;
    // If another thread stored a profile meanwhile, the exchange fails and puts that value in
    // expected. It is returned instead, so a profile set explicitly is not overwritten by
    // detection.
    if (!gProfile.compare_exchange_strong(expected, p)) p = expected;
  }
  return static_cast<Profile>(p);
}

void SetColorProfile(Profile p) {
  gProfile.store(static_cast<int>(p));
}

// On failure *out is left untouched, because it is written only after every digit has been
// checked.
bool ParseHexColor(std::string_view s, RGB* out) {
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  int d[6];
  // Checked before the loop, which keeps the writes to d within its six elements.
  if (s.size() != 6 && s.size() != 3) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    d[i] = tavrin::HexDigit(s[i]);
    if (d[i] < 0) return false;
  }
  if (s.size() == 6) {
    *out = {static_cast<uint8_t>(d[0] * 16 + d[1]), static_cast<uint8_t>(d[2] * 16 + d[3]),
            static_cast<uint8_t>(d[4] * 16 + d[5])};
  } else {
    *out = {static_cast<uint8_t>(d[0] * 17), static_cast<uint8_t>(d[1] * 17),
            static_cast<uint8_t>(d[2] * 17)};
  }
  return true;
}

Color Color::rgb(uint8_t r, uint8_t g, uint8_t b) {
  Color c;
  c.kind_ = Kind::Rgb;
  c.rgb_ = {r, g, b};
  return c;
}

Color Color::ansi(int index) {
  Color c;
  if (index < 0 || index > 255) return c;
  c.kind_ = Kind::Index;
  c.index_ = static_cast<uint8_t>(index);
  // The RGB value is kept alongside the index so that a 16-colour profile can still match a higher
  // palette entry by its colour.
  c.rgb_ = AnsiRgb(index);
  return c;
}

Color Color::hex(std::string_view s) {
  RGB v;
  if (!ParseHexColor(s, &v)) return Color();
  return rgb(v);
}

RGB Color::value() const {
  return rgb_;
}

namespace {

void appendInt(std::string& out, int v) {
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

// Writes parameters only, without the escape prefix or the final "m". An RGB colour is sent as is
// in true colour; otherwise an index is settled first, then written in long or short form.
void Color::appendSgr(std::string& out, Profile p, bool background) const {
  if (kind_ == Kind::None || p == Profile::None) return;
  if (p == Profile::TrueColor && kind_ == Kind::Rgb) {
    out += background ? "48;2;" : "38;2;";
    appendInt(out, rgb_.r);
    out += ';';
    appendInt(out, rgb_.g);
    out += ';';
    appendInt(out, rgb_.b);
    return;
  }
  int idx = kind_ == Kind::Index ? index_ : -1;
  if (p == Profile::TrueColor || p == Profile::Ansi256) {
    // Only RGB colours under Ansi256 get here, and the search returns 16 or more, so the short
    // form below is reached only by colours given as a basic index.
    if (idx < 0) idx = NearestAnsi256(rgb_);
    if (idx < 16) {
      // Basic colours keep their short form.
    } else {
      out += background ? "48;5;" : "38;5;";
      appendInt(out, idx);
      return;
    }
  } else if (idx < 0 || idx >= 16) {
    idx = NearestAnsi16(rgb_);
  }
  int base = background ? 40 : 30;
  // Indexes 8 to 15 use the bright range: index 10 as foreground is 30 + 60 + 2 = 92, and as
  // background 102.
  appendInt(out, idx < 8 ? base + idx : base + 60 + (idx - 8));
}

namespace {

constexpr std::array<RGB, 16> kBasic = {{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

// The steps are uneven, 95 and then 40 each, so a nearest level can't be found by simple division.
constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

}  // namespace

RGB AnsiRgb(int index) {
  if (index < 0 || index > 255) return {};
  if (index < 16) return kBasic[static_cast<size_t>(index)];
  if (index < 232) {
    // The index less 16 is a three-digit base-6 number, red first: 208 gives 192, digits 5, 2, 0,
    // hence 255, 135, 0.
    int i = index - 16;
    return {kCubeLevels[i / 36], kCubeLevels[(i / 6) % 6], kCubeLevels[i % 6]};
  }
  // The grey ramp runs from 8 at index 232 to 238 at 255 in steps of 10.
  auto v = static_cast<uint8_t>(8 + 10 * (index - 232));
  return {v, v, v};
}

namespace {

struct Lab {
  double l, a, b;
};

// Undoes the sRGB transfer curve, since the XYZ matrix needs linear light; the lowest values use
// the curve's straight segment.
double linear(uint8_t v) {
  double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Lab toLab(RGB c) {
  double r = linear(c.r), g = linear(c.g), b = linear(c.b);
  // sRGB to XYZ, D65 white, normalised by the white point.
  double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b);
  double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  // A straight line replaces the cube root near zero, where the root's slope would grow without
  // bound.
  auto f = [](double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
  };
  double fx = f(x), fy = f(y), fz = f(z);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

constexpr double kPi = 3.14159265358979323846;
double rad(double deg) {
  return deg * kPi / 180.0;
}

// CIEDE2000 colour difference; kL above 1 makes lightness count for less.
double deltaE2000(const Lab& p, const Lab& q, double kL) {
  const double c1 = std::hypot(p.a, p.b), c2 = std::hypot(q.a, q.b);
  const double cBar7 = std::pow((c1 + c2) / 2.0, 7.0);
  const double g = 0.5 * (1.0 - std::sqrt(cBar7 / (cBar7 + 6103515625.0)));  // 25^7
  // Stretches the a axis by up to half for weakly coloured pairs, so differences near grey count
  // for more; for strong chroma g approaches 0.
  const double a1 = (1.0 + g) * p.a, a2 = (1.0 + g) * q.a;
  const double c1p = std::hypot(a1, p.b), c2p = std::hypot(a2, q.b);
  auto hue = [](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    // atan2 gives -180 to 180; the hue averaging below expects 0 to 360.
    double h = std::atan2(b, a) * 180.0 / kPi;
    return h < 0 ? h + 360.0 : h;
  };
  const double h1 = hue(p.b, a1), h2 = hue(q.b, a2);
  const double dL = q.l - p.l;
  const double dC = c2p - c1p;
  double dh = 0;
  if (c1p * c2p != 0) {
    dh = h2 - h1;
    // Takes the shorter way round the hue circle: from 350 to 10 the difference is -340, which
    // becomes 20.
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dH = 2.0 * std::sqrt(c1p * c2p) * std::sin(rad(dh / 2.0));
  const double lBar = (p.l + q.l) / 2.0;
  const double cBarP = (c1p + c2p) / 2.0;
  // If either colour is grey its hue is 0, so the sum is simply the other's hue and must not be
  // halved.
  double hBar = h1 + h2;
  if (c1p * c2p != 0) {
    if (std::abs(h1 - h2) <= 180) {
      hBar = (h1 + h2) / 2.0;
    } else if (h1 + h2 < 360) {
      hBar = (h1 + h2 + 360) / 2.0;
    } else {
      // Averages across the wrap: 350 and 10 give (360 - 360) / 2 = 0 rather than 180, the
      // opposite hue.
      hBar = (h1 + h2 - 360) / 2.0;
    }
  }
  const double t = 1 - 0.17 * std::cos(rad(hBar - 30)) + 0.24 * std::cos(rad(2 * hBar)) +
                   0.32 * std::cos(rad(3 * hBar + 6)) - 0.20 * std::cos(rad(4 * hBar - 63));
  const double dTheta = 30 * std::exp(-std::pow((hBar - 275) / 25, 2));
  const double cBarP7 = std::pow(cBarP, 7.0);
  const double rc = 2 * std::sqrt(cBarP7 / (cBarP7 + 6103515625.0));
  const double sl =
      1 + 0.015 * (lBar - 50) * (lBar - 50) / std::sqrt(20 + (lBar - 50) * (lBar - 50));
  const double sc = 1 + 0.045 * cBarP;
  const double sh = 1 + 0.015 * cBarP * t;
  // Couples chroma and hue differences, mainly for blues: dTheta peaks at a mean hue of 275 and
  // fades quickly either side.
  const double rt = -std::sin(rad(2 * dTheta)) * rc;
  const double l = dL / (kL * sl), c = dC / sc, h = dH / sh;
  return std::sqrt(l * l + c * c + h * h + rt * c * h);
}

struct Table {
  std::array<Lab, 256> lab;
  Table() {
    for (int i = 0; i < 256; ++i) lab[static_cast<size_t>(i)] = toLab(AnsiRgb(i));
  }
};

// A function-local static is built on first use and its initialisation is thread-safe; afterwards
// it is only read.
const Table& table() {
  static const Table t;
  return t;
}

// Searches from up to but not including to, which must hold at least one entry. The strict
// comparison gives ties to the lower index.
int nearest(RGB c, int from, int to, double kL) {
  const Table& t = table();
  Lab q = toLab(c);
  int best = from;
  double bestD = deltaE2000(q, t.lab[static_cast<size_t>(from)], kL);
  for (int i = from + 1; i < to; ++i) {
    double d = deltaE2000(q, t.lab[static_cast<size_t>(i)], kL);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

// A small lock-free direct-mapped cache: each slot holds a valid bit, the
// 24-bit colour and the 8-bit answer.
class Cache {
 public:
  // The answer is stored without any mark of which function produced it, so one cache must be used
  // with a single compute.
  template <typename F>
  int get(RGB c, F compute) {
    uint32_t key = (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
    // The 32-bit product wraps, and its top 12 bits pick one of 4096 slots. Colours that share a
    // slot replace each other, which costs a recomputation but not a wrong answer.
    size_t slot = (key * 2654435761u) >> (32 - kBits);
    uint64_t v = slots_[slot].load(std::memory_order_relaxed);
    // Bit 24 marks a filled slot; without it black, whose key is 0, would match an empty one.
    if ((v >> 32) == (key | 0x1000000u)) return static_cast<int>(v & 0xFF);
    int r = compute(c);
    // Key and answer share one atomic word, so a reader can't pair one colour with another's
    // answer and relaxed order is enough. Threads racing on the same colour store the same value.
    slots_[slot].store((uint64_t(key | 0x1000000u) << 32) | uint32_t(r), std::memory_order_relaxed);
    return r;
  }

 private:
  static constexpr int kBits = 12;
  std::array<std::atomic<uint64_t>, size_t(1) << kBits> slots_{};
};

Cache cache256;
Cache cache16;

}  // namespace

namespace {

// Index of the cube level nearest to a channel value.
int cubeLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
  }
  return best;
}

// Only the cube entries within two levels of the colour in each channel and
// the greys near its brightness can be nearest (checked against a search of
// the whole palette), so only those are compared.
int nearest256(RGB c) {
  const Table& t = table();
  const Lab q = toLab(c);
  int best = -1;
  double bestD = 0;
  auto consider = [&](int i) {
    double d = deltaE2000(q, t.lab[static_cast<size_t>(i)], 1.0);
    if (best < 0 || d < bestD) {
      bestD = d;
      best = i;
    }
  };
  const int r = cubeLevel(c.r), g = cubeLevel(c.g), b = cubeLevel(c.b);
  for (int ri = std::max(r - 2, 0); ri <= std::min(r + 2, 5); ++ri) {
    for (int gi = std::max(g - 2, 0); gi <= std::min(g + 2, 5); ++gi) {
      for (int bi = std::max(b - 2, 0); bi <= std::min(b + 2, 5); ++bi) {
        // At most five levels a channel are tried, so 125 cube entries plus 7 greys instead of all
        // 240.
        consider(16 + 36 * ri + 6 * gi + bi);
      }
    }
  }
  // The ramp starts at 8 in steps of 10, and adding 5 rounds to the nearest: a mean of 128 gives
  // 125 / 10 = 12, whose grey is exactly 128. Clamping handles means outside the ramp.
  const int grey = std::clamp(((c.r + c.g + c.b) / 3 - 8 + 5) / 10, 0, 23);
  for (int k = std::max(grey - 3, 0); k <= std::min(grey + 3, 23); ++k) consider(232 + k);
  return best;
}

}  // namespace

int NearestAnsi256(RGB c) {
  return cache256.get(c, nearest256);
}

int NearestAnsi16(RGB c) {
  // The basic colours differ from terminal to terminal and cannot match
  // lightness closely, so hue and chroma count for more.
  return cache16.get(c, [](RGB v) { return nearest(v, 0, 16, 2.0); });
}

}  // namespace term
