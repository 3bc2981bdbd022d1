// Internal to the text functions (text.cpp: width and wrapping,
// text_truncate.cpp, text_scan.cpp: the scanner): splits terminal text into
// grapheme clusters, escape sequences and line feeds, and follows the styling
// that escape sequences switch on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace term::detail {

enum class Kind : unsigned char {
  Cluster,  // a grapheme cluster, written as it is
  Space,    // ' '
  Hyphen,   // '-' or U+2010: a line may break after it
  Tab,      // written as one space
  Escape,   // a well-formed CSI or OSC sequence: no columns
  Newline,  // "\n" or "\r\n", written as "\n"
  Replace,  // ill-formed UTF-8 or a stray control: written as U+FFFD
};

struct Token {
  size_t pos = 0;
  size_t len = 0;
  int width = 0;
  Kind kind = Kind::Cluster;
  // A run of printable ASCII (no space or hyphen), one column a byte: it may
  // be split anywhere.
  bool run = false;

  Token head(int columns) const { return {pos, size_t(columns), columns, kind, run}; }
  Token tail(int columns) const {
    return {pos + size_t(columns), len - size_t(columns), width - columns, kind, run};
  }
};

class Scanner {
 public:
  // With runs set, printable ASCII comes as runs rather than one token a byte.
  explicit Scanner(std::string_view s, size_t pos = 0, bool runs = false)
      : s_(s), i_(pos), runs_(runs) {}
  bool next(Token& t) {
    const size_t n = s_.size();
    if (i_ >= n) return false;
    auto b = [&](size_t k) { return static_cast<unsigned char>(s_[k]); };
    const unsigned char c = b(i_);
    t.pos = i_;
    t.run = false;
    if (runs_ && c > 0x20 && c < 0x7F && c != '-') {
      size_t j = i_ + 1;
      while (j < n) {
        unsigned char d = b(j);
        if (d <= 0x20 || d >= 0x7F || d == '-') break;
        ++j;
      }
      // The last byte before a non-ASCII one may start a cluster.
      if (j < n && b(j) >= 0x80) --j;
      if (j - i_ >= 2) {
        t.len = j - i_;
        t.width = static_cast<int>(t.len);
        t.kind = Kind::Cluster;
        t.run = true;
        i_ = j;
        return true;
      }
    }
    // A printable byte not followed by a non-ASCII byte (which could be a
    // combining mark) is a cluster of its own.
    if (c >= 0x20 && c < 0x7F && (i_ + 1 >= n || b(i_ + 1) < 0x80)) {
      t.len = 1;
      t.width = 1;
      t.kind = c == ' ' ? Kind::Space : c == '-' ? Kind::Hyphen : Kind::Cluster;
      ++i_;
      return true;
    }
    return nextSlow(t);
  }
  size_t pos() const { return i_; }

 private:
  bool nextSlow(Token& t);

  std::string_view s_;
  size_t i_;
  bool runs_;
};

// The text shows as written (nothing to replace) and needs no cut at this
// width.
bool fitsAsIs(std::string_view s, int width);

// Writes the token as it shows (replacements applied).
void appendToken(std::string& out, std::string_view s, const Token& t);

// The SGR styling and the OSC 8 hyperlink in effect after a run of escapes.
struct StyleState {
  std::string sgr;   // SGR sequences since the last reset
  std::string link;  // the open hyperlink's sequence, or empty

  void apply(std::string_view seq);
  // Ends the styling before a line break ...
  void close(std::string& out) const;
  // ... and starts it again after it.
  void reopen(std::string& out) const;
};

}  // namespace term::detail
