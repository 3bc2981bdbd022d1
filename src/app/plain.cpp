// The plain screen, for screen readers and slow links: no typing effect,
// no spinners or sweeps, no box drawing, no colour (as under NO_COLOR), and
// every answer written once as whole lines when it is complete. Chosen with
// TAVRIN_PLAIN=1 or /plain on (kept in the settings).
#include <cstdlib>

#include "app/model.h"
#include "core/ascii.h"
#include "platform/console.h"
#include "term/color.h"

namespace tavrin::app {

bool plainFromEnv() {
  const char* v = std::getenv("TAVRIN_PLAIN");
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

void model::setPlain(bool on) {
  if (on == plain) return;
  plain = on;
  if (on) {
    plainSavedLegacy = platform::legacyConsole;
    plainSavedProfile = static_cast<int>(term::ColorProfile());
    // The plain glyphs of a legacy console: ticks, stars, steps, fractions.
    platform::legacyConsole = true;
    term::SetColorProfile(term::Profile::None);
  } else {
    platform::legacyConsole = plainSavedLegacy;
    term::SetColorProfile(static_cast<term::Profile>(plainSavedProfile));
  }
  // Every drawing made so far has the old look.
  recolor();
}

term::Cmd model::runPlain(std::string_view arg) {
  const std::string a = Lower(arg);
  if (a == "on" || a == "off") {
    cfg->Plain = a == "on";
    save();
    setPlain(cfg->Plain);
    pushInfo(plain ? "Plain screen is on: answers come whole, with no colour or animation."
                   : "Plain screen is off.");
  } else if (a.empty()) {
    pushInfo(plain ? "Plain screen is on. Turn it off with /plain off."
                   : "Plain screen is off. Turn it on with /plain on, or start with "
                     "TAVRIN_PLAIN=1.");
  } else {
    pushError("Usage: /plain on or /plain off.");
  }
  return nullptr;
}

void model::settlePlain() {
  if (!plain) return;
  if (typing && !typing->streaming) {
    typing->skip();
    finishTyping();
  }
  shownCredits = credits;
}

// Box-drawing characters (U+2500 to U+257F) as ASCII: lines as "-" and "|",
// corners and joints as "+"; block elements as "|" (half blocks) or "#".
std::string asciiBoxes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // U+2500..U+257F is E2 94 80 .. E2 95 BF.
    if (static_cast<unsigned char>(s[i]) == 0xE2 && i + 2 < s.size() &&
        (static_cast<unsigned char>(s[i + 1]) == 0x94 ||
         static_cast<unsigned char>(s[i + 1]) == 0x95)) {
      const int cp = 0x2500 + (static_cast<unsigned char>(s[i + 1]) - 0x94) * 64 +
                     (static_cast<unsigned char>(s[i + 2]) & 0x3F);
      char c = '+';
      if (cp == 0x2500 || cp == 0x2501 || cp == 0x2504 || cp == 0x2505 || cp == 0x2508 ||
          cp == 0x2509 || cp == 0x254C || cp == 0x254D || cp == 0x2550)
        c = '-';
      else if (cp == 0x2502 || cp == 0x2503 || cp == 0x2506 || cp == 0x2507 || cp == 0x250A ||
               cp == 0x250B || cp == 0x254E || cp == 0x254F || cp == 0x2551)
        c = '|';
      out += c;
      i += 2;
      continue;
    }
    // Block elements (U+2580 to U+259F, E2 96 80 .. E2 96 9F): the answer's
    // left bars as "|", the rest (the banner's letters) as "#".
    if (static_cast<unsigned char>(s[i]) == 0xE2 && i + 2 < s.size() &&
        static_cast<unsigned char>(s[i + 1]) == 0x96 &&
        static_cast<unsigned char>(s[i + 2]) <= 0x9F) {
      const auto low = static_cast<unsigned char>(s[i + 2]);
      out += low == 0x8C || low == 0x90 ? '|' : '#';
      i += 2;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace tavrin::app
