// Helpers for tests that look at styled terminal text.
#pragma once

#include <string>
#include <string_view>

#include "term/color.h"

namespace tavrin::answer::testing {

// The text without its SGR sequences.
inline std::string stripSgr(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && s[j] != 'm') ++j;
      i = j;
      continue;
    }
    out += s[i];
  }
  return out;
}

// True when every escape in s is an SGR sequence (ESC [ digits and ; m) and
// no other control but line feed occurs: the only styling we write.
inline bool onlyOurStyling(std::string_view s, std::string* why = nullptr) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {
      size_t j = i + 1;
      if (j >= s.size() || s[j] != '[') {
        if (why) *why = "escape without CSI at " + std::to_string(i);
        return false;
      }
      ++j;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
      if (j >= s.size() || s[j] != 'm') {
        if (why) *why = "non-SGR sequence at " + std::to_string(i);
        return false;
      }
      i = j;
      continue;
    }
    if ((c < 0x20 && c != '\n') || c == 0x7f) {
      if (why) *why = "control byte at " + std::to_string(i);
      return false;
    }
    // C1 controls are U+0080..U+009F, encoded C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      if (why) *why = "C1 control at " + std::to_string(i);
      return false;
    }
  }
  return true;
}

// Sets the colour profile for one test and restores it after.
class ProfileScope {
 public:
  explicit ProfileScope(term::Profile p) : saved_(term::ColorProfile()) {
    term::SetColorProfile(p);
  }
  ~ProfileScope() { term::SetColorProfile(saved_); }

 private:
  term::Profile saved_;
};

}  // namespace tavrin::answer::testing

#include "theme/theme.h"

namespace tavrin::answer::testing {

// Pretends to run on a legacy console for one test.
class LegacyScope {
 public:
  explicit LegacyScope(bool on) : saved_(platform::legacyConsole) { platform::legacyConsole = on; }
  ~LegacyScope() { platform::legacyConsole = saved_; }

 private:
  bool saved_;
};

}  // namespace tavrin::answer::testing
