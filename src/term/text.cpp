// Display width and wrapping of styled terminal text.
#include "term/text.h"

#include <climits>

#include "term/text_scan.h"

namespace term {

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

}  // namespace

bool detail::fitsAsIs(std::string_view s, int width) {
  bool clean = true;
  return measure(s, &clean, width) <= width && clean;
}

using detail::fitsAsIs;

int StringWidth(std::string_view s) {
  return measure(s, nullptr);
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
          // A minus sign alone stays with the term after it ("x² - 5x"):
          // the space joins the word.
          if (loneMinus() && wordFollows(t)) {
            addCluster(t);
            break;
          }
          [[fallthrough]];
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
          // A line may break after a hyphen inside a word, never after a
          // minus sign that begins a number or a term ("-7", "-x").
          if (word_.width > t.width) commitWord();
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

  // The pending word is a minus sign alone: "-" or "−".
  bool loneMinus() const {
    if (word_.width != 1) return false;
    Scanner sc(s_, word_.start);
    Token t;
    while (sc.pos() < word_.end && sc.next(t)) {
      if (t.kind == Kind::Escape) continue;
      const std::string_view c = s_.substr(t.pos, t.len);
      return c == "-" || c == "\u2212";
    }
    return false;
  }

  // Something other than white space comes straight after this token.
  bool wordFollows(const Token& t) const {
    const size_t after = t.pos + t.len;
    if (after >= s_.size()) return false;
    const char c = s_[after];
    return c != ' ' && c != '\t' && c != '\n' && c != '\r';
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

std::string WordWrap(std::string_view s, int width) {
  // Nothing to break, and no styling to carry over line feeds.
  if (width > 0 && fitsAsIs(s, width) &&
      (s.find('\n') == std::string_view::npos || s.find('\x1b') == std::string_view::npos)) {
    return std::string(s);
  }
  return Wrapper(s, width > 0 ? width : kUnlimited).run();
}

std::string HardWrap(std::string_view s, int width) {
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

std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line =
        s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

}  // namespace term
