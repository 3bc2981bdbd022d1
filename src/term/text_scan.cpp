// The scanner of terminal text and the styling state that escapes switch on.
#include "term/text_scan.h"

#include <utf8proc.h>

#include "core/utf8.h"

namespace term {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kLinkClose = "\x1b]8;;\x1b\\";

}  // namespace

namespace detail {

namespace {

bool isControl(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

// Length of a well-formed CSI or OSC sequence at s[i] (s[i] is ESC), or 0.
// CSI: ESC [ parameter bytes, intermediate bytes, one final byte.
// OSC: ESC ] printable bytes (UTF-8 allowed), ended by BEL or ESC \.
size_t escapeLength(std::string_view s, size_t i) {
  size_t n = s.size();
  if (i + 1 >= n) return 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  if (s[i + 1] == '[') {
    size_t j = i + 2;
    while (j < n && b(j) >= 0x30 && b(j) <= 0x3F) ++j;
    while (j < n && b(j) >= 0x20 && b(j) <= 0x2F) ++j;
    if (j < n && b(j) >= 0x40 && b(j) <= 0x7E) return j + 1 - i;
    return 0;
  }
  if (s[i + 1] == ']') {
    for (size_t j = i + 2; j < n; ++j) {
      unsigned char c = b(j);
      if (c == 0x07) return j + 1 - i;
      if (c == 0x1B) return (j + 1 < n && s[j + 1] == '\\') ? j + 2 - i : 0;
      if (c < 0x20 || c == 0x7F) return 0;
      if (c >= 0x80) {
        // Only well-formed UTF-8 without C1 controls inside.
        char32_t cp = 0;
        size_t l = utf8::ValidLength(s, j, &cp);
        if (l == 0 || cp < 0xA0) return 0;
        j += l - 1;
      }
    }
    return 0;
  }
  return 0;
}

int clusterWidth(char32_t first, bool emojiPresentation, int regional) {
  if (regional >= 2) return 2;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(first));
  if (w < 0) w = 0;
  if (w == 1 && emojiPresentation) w = 2;
  return w > 2 ? 2 : w;
}

}  // namespace

bool Scanner::nextSlow(Token& t) {
  size_t n = s_.size();
  auto b = [&](size_t k) { return static_cast<unsigned char>(s_[k]); };
  unsigned char c = b(i_);
  t.pos = i_;
  t.run = false;
  // A printable byte before a non-ASCII one: the cluster code below decides.
  if (c == '\n') {
    t.len = 1;
    t.width = 0;
    t.kind = Kind::Newline;
    ++i_;
    return true;
  }
  if (c == '\r' && i_ + 1 < n && s_[i_ + 1] == '\n') {
    t.len = 2;
    t.width = 0;
    t.kind = Kind::Newline;
    i_ += 2;
    return true;
  }
  if (c == '\t') {
    t.len = 1;
    t.width = 1;
    t.kind = Kind::Tab;
    ++i_;
    return true;
  }
  if (c == 0x1B) {
    size_t len = escapeLength(s_, i_);
    if (len > 0) {
      t.len = len;
      t.width = 0;
      t.kind = Kind::Escape;
      i_ += len;
      return true;
    }
  }
  char32_t cp = 0;
  size_t len = utf8::ValidLength(s_, i_, &cp);
  if (len == 0 || isControl(cp)) {
    // Each ill-formed subpart, a stray ESC or another control shows as U+FFFD.
    t.len = len == 0 ? utf8::Next(s_, i_).len : len;
    t.width = 1;
    t.kind = Kind::Replace;
    i_ += t.len;
    return true;
  }
  // One grapheme cluster.
  char32_t first = cp;
  char32_t prev = cp;
  utf8proc_int32_t state = 0;
  bool emoji = false;
  int regional = (cp >= 0x1F1E6 && cp <= 0x1F1FF) ? 1 : 0;
  size_t j = i_ + len;
  while (j < n) {
    char32_t next = 0;
    size_t l = utf8::ValidLength(s_, j, &next);
    if (l == 0 || isControl(next)) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                         static_cast<utf8proc_int32_t>(next), &state)) {
      break;
    }
    if (next == 0xFE0F) emoji = true;
    if (next >= 0x1F1E6 && next <= 0x1F1FF) ++regional;
    prev = next;
    j += l;
  }
  t.len = j - i_;
  t.width = clusterWidth(first, emoji, regional);
  t.kind = Kind::Cluster;
  if (t.len == 1 && first == ' ') t.kind = Kind::Space;
  if ((t.len == 1 && first == '-') || (t.len == 3 && first == 0x2010)) t.kind = Kind::Hyphen;
  i_ = j;
  return true;
}

void appendToken(std::string& out, std::string_view s, const Token& t) {
  switch (t.kind) {
    case Kind::Replace:
      out += utf8::kReplacementText;
      break;
    case Kind::Tab:
      out += ' ';
      break;
    case Kind::Newline:
      out += '\n';
      break;
    default:
      out.append(s.data() + t.pos, t.len);
  }
}

void StyleState::apply(std::string_view seq) {
  // seq is a whole CSI or OSC sequence.
  if (seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm') {
    std::string_view params = seq.substr(2, seq.size() - 3);
    for (char c : params) {
      if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return;  // not SGR
    }
    bool reset = true;
    for (char c : params) {
      if (c != '0' && c != ';') {
        reset = false;
        break;
      }
    }
    if (reset) {
      sgr.clear();
      return;
    }
    if (params.size() >= 2 && params[0] == '0' && params[1] == ';') {
      sgr.assign(seq);
      return;
    }
    sgr.append(seq);
    return;
  }
  if (seq.size() >= 4 && seq[1] == ']' && seq[2] == '8' && seq[3] == ';') {
    // ESC ] 8 ; params ; URI ST: an empty URI closes the link.
    size_t end = seq.back() == '\a' ? seq.size() - 1 : seq.size() - 2;
    size_t semi = seq.find(';', 4);
    if (semi == std::string_view::npos || semi + 1 >= end) {
      link.clear();
    } else {
      link.assign(seq);
    }
  }
}

void StyleState::close(std::string& out) const {
  if (!sgr.empty()) out += kReset;
  if (!link.empty()) out += kLinkClose;
}

void StyleState::reopen(std::string& out) const {
  out += link;
  out += sgr;
}

}  // namespace detail

}  // namespace term
