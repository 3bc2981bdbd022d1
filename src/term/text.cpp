#include "term/text.h"

#include <utf8proc.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "core/utf8.h"
#include "term/text_scan.h"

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

using detail::Kind;
using detail::Scanner;
using detail::StyleState;
using detail::Token;

namespace {

// The widest line's columns; clean, when given, says whether the text shows
// exactly as it is written (nothing to replace). Counting stops once a line
// is wider than limit.
int measure(std::string_view s, bool* clean, int limit = INT_MAX) {
  int best = 0;
  int cur = 0;
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Runs of plain ASCII are counted without the scanner.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      size_t j = i;
      while (j < n) {
        unsigned char d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d >= 0x7F) break;
        ++j;
      }
      // A non-ASCII byte may combine with the last ASCII character.
      if (j < n && static_cast<unsigned char>(s[j]) >= 0x80 && j > i) --j;
      cur += static_cast<int>(j - i);
      if (cur > limit) return cur;
      if (j > i) {
        i = j;
        continue;
      }
    }
    if (c == '\n') {
      if (cur > best) best = cur;
      cur = 0;
      ++i;
      continue;
    }
    Scanner sc(s, i);
    Token t;
    sc.next(t);
    if (t.kind == Kind::Newline) {
      if (cur > best) best = cur;
      cur = 0;
    } else {
      cur += t.width;
      if (cur > limit) return cur;
    }
    if (clean && (t.kind == Kind::Replace || t.kind == Kind::Tab ||
                  (t.len != 1 && t.kind == Kind::Newline))) {
      *clean = false;
    }
    i = sc.pos();
  }
  return cur > best ? cur : best;
}

// The text shows as written and needs no cut at this width.
bool fitsAsIs(std::string_view s, int width) {
  bool clean = true;
  return measure(s, &clean, width) <= width && clean;
}

}  // namespace

int stringWidth(std::string_view s) {
  return measure(s, nullptr);
}

std::string truncate(std::string_view s, int width, std::string_view tail) {
  std::string out;
  if (width <= 0) return out;
  if (fitsAsIs(s, width)) return std::string(s);
  out.reserve(s.size() + tail.size() + 8);
  int tailWidth = stringWidth(tail);
  if (tailWidth > width) {
    tail = {};
    tailWidth = 0;
  }
  const int room = width - tailWidth;  // columns for text when a cut happens

  Scanner sc(s);
  Token t;
  StyleState live;   // styling as written so far
  StyleState atCut;  // styling at the last place a cut may happen
  size_t cutAt = 0;  // length of out at that place
  bool pastRoom = false;
  bool cutting = false;  // this line was cut; skip to its end
  int w = 0;
  auto addCluster = [&](const Token& c) {
    if (w + c.width > room && !pastRoom) {
      pastRoom = true;
      cutAt = out.size();
      atCut = live;
    }
    if (w + c.width > width) {
      // Cut: back to the last place that leaves room for the tail.
      out.resize(cutAt);
      out += tail;
      atCut.close(out);
      cutting = true;
      return;
    }
    w += c.width;
    detail::appendToken(out, s, c);
    if (!pastRoom) cutAt = out.size();
  };
  while (sc.next(t)) {
    if (t.kind == Kind::Newline) {
      if (cutting) {
        // The skipped rest of the line may have changed the styling.
        out += '\n';
        live.reopen(out);
      } else {
        out += '\n';
      }
      cutting = false;
      pastRoom = false;
      w = 0;
      cutAt = out.size();
      continue;
    }
    if (t.kind == Kind::Escape) {
      std::string_view seq = s.substr(t.pos, t.len);
      live.apply(seq);
      if (cutting) continue;
      out.append(seq);
      if (!pastRoom) {
        cutAt = out.size();
      }
      continue;
    }
    if (cutting) continue;
    if (t.run && w + t.width > room) {
      // The run crosses the room for the tail: take it a byte at a time.
      for (int k = 0; k < t.width && !cutting; ++k) {
        Token one{t.pos + static_cast<size_t>(k), 1, 1, Kind::Cluster, false};
        addCluster(one);
      }
      continue;
    }
    addCluster(t);
  }
  return out;
}

namespace {

// Greedy word wrapper writing straight into its output. The pending word and
// the spaces before it are contiguous ranges of the source, so they are
// copied in one piece unless they hold escapes or replaced bytes.
class Wrapper {
 public:
  Wrapper(std::string_view s, int width) : s_(s), width_(width) {
    out_.reserve(s.size() + s.size() / 8 + 16);
  }

  std::string run() {
    Scanner sc(s_, 0, true);
    Token t;
    while (sc.next(t)) {
      switch (t.kind) {
        case Kind::Newline:
          commitWord();
          commitTrailingSpaces();
          lineBreak();
          break;
        case Kind::Space:
        case Kind::Tab:
          commitWord();
          if (spaces_.empty()) spaces_.start = t.pos;
          spaces_.end = t.pos + t.len;
          spaces_.width += t.width;
          if (t.kind == Kind::Tab) spaces_.plain = false;
          break;
        case Kind::Escape:
          extendWord(t);
          word_.plain = false;
          break;
        case Kind::Hyphen:
          addCluster(t);
          commitWord();
          break;
        case Kind::Replace:
          word_.plain = false;
          addCluster(t);
          break;
        default:
          addCluster(t);
      }
    }
    commitWord();
    commitTrailingSpaces();
    return std::move(out_);
  }

 private:
  struct Range {
    size_t start = 0;
    size_t end = 0;
    int width = 0;
    bool plain = true;  // copied as it is: no escapes, no replacements
    bool empty() const { return end == start; }
    void clear() { *this = Range(); }
  };

  void emit(const Token& t) {
    if (t.kind == Kind::Escape) {
      std::string_view seq = s_.substr(t.pos, t.len);
      style_.apply(seq);
      out_.append(seq);
      return;
    }
    detail::appendToken(out_, s_, t);
    lineWidth_ += t.width;
  }

  void emitRange(const Range& r) {
    if (r.plain) {
      out_.append(s_.data() + r.start, r.end - r.start);
      lineWidth_ += r.width;
      return;
    }
    Scanner sc(s_, r.start, true);
    Token t;
    while (sc.pos() < r.end && sc.next(t)) emit(t);
  }

  void lineBreak() {
    style_.close(out_);
    out_ += '\n';
    style_.reopen(out_);
    lineWidth_ = 0;
    spaces_.clear();
  }

  void extendWord(const Token& t) {
    if (word_.empty()) word_.start = t.pos;
    word_.end = t.pos + t.len;
  }

  void addCluster(const Token& t) {
    extendWord(t);
    word_.width += t.width;
    if (lineWidth_ + spaces_.width + word_.width <= width_) return;
    if (lineWidth_ > 0) lineBreak();
    if (spaces_.width + word_.width <= width_) return;
    // Leading spaces of a paragraph stay while they fit.
    if (!spaces_.empty()) {
      if (spaces_.width < width_) emitRange(spaces_);
      spaces_.clear();
    }
    cutWord();
  }

  // The word does not fit on a line of its own: write full-width pieces and
  // keep the rest as the word.
  void cutWord() {
    Scanner sc(s_, word_.start, true);
    Token t;
    int pending = word_.width;
    bool have = false;
    while (lineWidth_ + pending > width_) {
      if (!have) {
        if (sc.pos() >= word_.end || !sc.next(t)) break;
        have = true;
      }
      if (t.kind != Kind::Escape && lineWidth_ + t.width > width_) {
        if (t.run && lineWidth_ < width_) {
          // Fill the line with the head of the run; the rest stays.
          int fit = width_ - lineWidth_;
          emit(t.head(fit));
          pending -= fit;
          t = t.tail(fit);
          lineBreak();
          continue;
        }
        if (lineWidth_ > 0) {
          lineBreak();
          continue;
        }
      }
      emit(t);
      pending -= t.width;
      have = false;
    }
    word_.start = have ? t.pos : sc.pos();
    if (word_.start >= word_.end) word_.start = word_.end;
    word_.width = pending;
    if (lineWidth_ + word_.width > width_ && lineWidth_ > 0) lineBreak();
  }

  void commitWord() {
    if (word_.empty()) return;
    if (lineWidth_ + spaces_.width + word_.width > width_) {
      // Only possible for a zero-width word after spaces that do not fit.
      spaces_.clear();
    }
    if (!spaces_.empty()) emitRange(spaces_);
    spaces_.clear();
    emitRange(word_);
    word_.clear();
  }

  void commitTrailingSpaces() {
    if (!spaces_.empty() && lineWidth_ + spaces_.width <= width_) emitRange(spaces_);
    spaces_.clear();
  }

  std::string_view s_;
  int width_;
  std::string out_;
  StyleState style_;
  Range word_;
  Range spaces_;
  int lineWidth_ = 0;
};

constexpr int kUnlimited = 1 << 30;

}  // namespace

std::string wordWrap(std::string_view s, int width) {
  // Nothing to break, and no styling to carry over line feeds.
  if (width > 0 && fitsAsIs(s, width) &&
      (s.find('\n') == std::string_view::npos || s.find('\x1b') == std::string_view::npos)) {
    return std::string(s);
  }
  return Wrapper(s, width > 0 ? width : kUnlimited).run();
}

std::string hardWrap(std::string_view s, int width) {
  if (width > 0 && fitsAsIs(s, width) &&
      (s.find('\n') == std::string_view::npos || s.find('\x1b') == std::string_view::npos)) {
    return std::string(s);
  }
  if (width <= 0) width = kUnlimited;
  std::string out;
  out.reserve(s.size() + s.size() / 8 + 16);
  Scanner sc(s, 0, true);
  Token t;
  StyleState style;
  int w = 0;
  auto lineBreak = [&] {
    style.close(out);
    out += '\n';
    style.reopen(out);
    w = 0;
  };
  while (sc.next(t)) {
    switch (t.kind) {
      case Kind::Escape: {
        std::string_view seq = s.substr(t.pos, t.len);
        style.apply(seq);
        out.append(seq);
        break;
      }
      case Kind::Newline:
        lineBreak();
        break;
      default:
        while (t.run && w + t.width > width) {
          int fit = width - w;
          if (fit > 0) {
            detail::appendToken(out, s, t.head(fit));
            t = t.tail(fit);
          }
          lineBreak();
        }
        if (w + t.width > width && w > 0) lineBreak();
        detail::appendToken(out, s, t);
        w += t.width;
    }
  }
  return out;
}

}  // namespace term
