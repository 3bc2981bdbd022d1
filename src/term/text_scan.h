// Internal: splits terminal text into grapheme clusters, escape sequences and
// line feeds, and follows the styling that escape sequences switch on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace term::detail {

// Length of the valid UTF-8 sequence at s[i], or 0; the code point goes to cp.
size_t utf8Length(std::string_view s, size_t i, char32_t* cp);

enum class Kind : unsigned char {
  Cluster,  // a grapheme cluster, written as it is
  Space,    // ' '
  Hyphen,   // '-' or U+2010: a line may break after it
  Tab,      // written as one space
  Escape,   // a well-formed CSI or OSC sequence: no columns
  Newline,  // "\n" or "\r\n", written as "\n"
  Replace,  // an invalid byte or a stray control: written as U+FFFD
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
  bool next(Token& t);
  size_t pos() const { return i_; }

 private:
  std::string_view s_;
  size_t i_;
  bool runs_;
};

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
