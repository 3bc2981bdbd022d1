/*
 * Tests measuring, cutting and wrapping of terminal text that may hold escapes, wide characters,
 * combining marks and broken bytes. The tables give exact results for term::StringWidth, Truncate,
 * WordWrap and HardWrap. The last test instead feeds random mixtures to the three that produce
 * text and checks rules that must hold for any input, using the two small scanners above it. Those
 * scanners parse escapes on their own, so they do not lean on the code under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "term/text.h"

namespace {

struct WidthCase {
  const char* name;
  std::string text;
  int width;
};

TEST(TextWidth, CountsColumnsByGraphemeCluster) {
  // Complete escapes take no columns, but a broken one counts as a replacement character plus the
  // rest as text: an unterminated "\x1b[31" is 1 + 3 = 4. Text with line feeds has the width of
  // its widest line. Literals such as "a\xff" "b" are split because a hex escape would otherwise
  // swallow the b as another digit.
  const std::vector<WidthCase> cases = {
      {"empty", "", 0},
      {"ascii", "hello", 5},
      {"east asian wide", "中文字", 6},
      {"fullwidth latin", "\uFF21\uFF22", 4},
      {"halfwidth katakana", "\uFF76", 1},
      {"combining acute", "e\u0301te\u0301", 3},
      {"combining marks only after letters", "a\u0300\u0301\u0302", 1},
      {"hangul jamo cluster", "\u1100\u1161", 2},
      {"emoji", "\U0001F600", 2},
      {"emoji zwj family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},
      {"emoji zwj then text", "\U0001F469\u200D\U0001F4BB!", 3},
      {"heart with emoji selector", "\u2764\uFE0F", 2},
      {"skin tone modifier", "\U0001F44D\U0001F3FD", 2},
      {"flag", "\U0001F1FA\U0001F1F8", 2},
      {"lone joiner", "\u200D", 0},
      {"sgr", "\x1b[1;31mred\x1b[0m", 3},
      {"csi with intermediates", "\x1b[?25lab", 2},
      {"osc 8 hyperlink with ST", "\x1b]8;;https://e.x/a\x1b\\link\x1b]8;;\x1b\\", 4},
      {"osc with BEL", "\x1b]0;title\x07x", 1},
      {"invalid byte",
       "a\xff"
       "b",
       3},
      {"truncated sequence", "\xe4\xb8", 1},  // one maximal subpart
      {"overlong", "\xc0\xaf", 2},
      {"stray escape", "\x1b(B", 3},
      {"unterminated csi", "\x1b[31", 4},
      {"unterminated osc", "\x1b]8;;x", 6},
      {"widest line", "ab\ncdef\n\xe4\xb8\xad", 4},
      {"crlf", "abc\r\nd", 3},
      {"ascii before combining", "abc\u0301d", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(term::StringWidth(c.text), c.width) << c.name;
  }
}

// Shared by the truncating and both wrapping tests; `want` is the full output, with any escapes
// the function adds.
struct CutCase {
  const char* name;
  std::string text;
  int width;
  std::string want;
};

TEST(TextTruncate, CutsToWidthWithTail) {
  // The tail takes its room from the width: at 5 columns, "hello world" keeps 4 letters and the
  // ellipsis. A cluster that does not fit whole is left out, so the result may be narrower than
  // asked: "中文字" at 4 has 3 columns before the tail, room for one wide character only. A reset or
  // link end is added only when something is open at the cut.
  const std::vector<CutCase> cases = {
      {"fits", "hello", 5, "hello"},
      {"cut", "hello world", 5, "hell…"},
      {"one over", "hello!", 5, "hell…"},
      {"zero width", "abc", 0, ""},
      {"wide characters are not split", "中文字", 4, "中…"},
      {"wide character at the tail", "a中文", 3, "a…"},
      {"cluster kept whole", "ab\U0001F468\u200D\U0001F469\u200D\U0001F467cd", 4, "ab…"},
      {"combining mark stays with its letter", "e\u0301e\u0301e\u0301", 2, "e\u0301…"},
      {"styling reset at the cut", "\x1b[31mhello world\x1b[0m", 5, "\x1b[31mhell…\x1b[0m"},
      {"no reset when styling was closed", "\x1b[31mab\x1b[0mcdef", 4, "\x1b[31mab\x1b[0mc…"},
      {"link closed at the cut", "\x1b]8;;https://e.x\x1b\\link text\x1b]8;;\x1b\\", 5,
       "\x1b]8;;https://e.x\x1b\\link…\x1b]8;;\x1b\\"},
      {"escapes after the fit are dropped", "abcd\x1b[1mef", 4, "abc…"},
      {"invalid bytes show as replacement",
       "a\xff"
       "b",
       10, "a\uFFFDb"},
      {"stray escape shows as replacement", "\x1b(Bxyz", 10, "\uFFFD(Bxyz"},
      {"each line on its own", "abcdef\nxy", 4, "abc…\nxy"},
      {"styling resumes on the next line", "\x1b[1mabcdef\nxy", 4, "\x1b[1mabc…\x1b[0m\n\x1b[1mxy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(term::Truncate(c.text, c.width), c.want) << c.name;
  }
  // An empty tail leaves the whole width to the text.
  EXPECT_EQ(term::Truncate("hello", 3, ""), "hel");
  EXPECT_EQ(term::Truncate("hello", 4, "..."), "h...");
  EXPECT_EQ(term::Truncate("hello", 2, "..."), "he");  // tail wider than the room
}

TEST(TextWordWrap, BreaksAtSpacesHyphensAndWidth) {
  // Spaces at a break are dropped, while those before the text's own line feed stay. A break may
  // follow a hyphen inside a word, but a leading sign moves with its number: "x² -" would fit in 5
  // columns, yet the minus goes down to join "5x". Open styles and links are closed before a line
  // feed and opened again after it, so each line can be shown alone. Styling still open at the end
  // of the text gets no reset.
  const std::vector<CutCase> cases = {
      {"fits", "short text", 20, "short text"},
      {"spaces", "the quick brown fox", 10, "the quick\nbrown fox"},
      {"break spaces dropped", "a    b", 3, "a\nb"},
      {"own line feeds kept", "a b\n\nc", 10, "a b\n\nc"},
      {"spaces before own line feed kept", "ab  \ncd", 10, "ab  \ncd"},
      {"leading indent kept", "  ab cd", 5, "  ab\ncd"},
      {"after a hyphen", "well-known fact", 6, "well-\nknown\nfact"},
      {"a sign stays with its number", "add to -7: -4 and -3.", 12, "add to -7:\n-4 and -3."},
      {"a sign stays with its term", "so -x is", 4, "so\n-x\nis"},
      {"a lone minus stays with the term after it", "x² - 5x + 6", 5, "x²\n- 5x\n+ 6"},
      {"a lone minus sign", "x² − 5x + 6", 5, "x²\n− 5x\n+ 6"},
      {"a styled sign", "a \x1b[1m-7\x1b[0m", 3, "a\n\x1b[1m-7\x1b[0m"},
      {"a lone minus before a line feed", "a -\nb", 10, "a -\nb"},
      {"a sign too narrow for its number", "-12345", 3, "-12\n345"},
      {"long word cut", "abcdefghij", 4, "abcd\nefgh\nij"},
      {"long word after a short one", "ab cdefghijkl", 5, "ab\ncdefg\nhijkl"},
      {"wide characters", "中文中文中文", 5, "中文\n中文\n中文"},
      {"emoji sequence kept whole", "ab \U0001F468\u200D\U0001F469\u200D\U0001F467 cd", 3,
       "ab\n\U0001F468\u200D\U0001F469\u200D\U0001F467\ncd"},
      {"combining marks take no room", "cafe\u0301 cafe\u0301", 4, "cafe\u0301\ncafe\u0301"},
      {"styling carried across the break", "\x1b[31mred words here\x1b[0m", 9,
       "\x1b[31mred words\x1b[0m\n\x1b[31mhere\x1b[0m"},
      {"styling carried across own line feeds", "\x1b[1mab\ncd\x1b[0m", 10,
       "\x1b[1mab\x1b[0m\n\x1b[1mcd\x1b[0m"},
      {"nested styling carried in order", "\x1b[1m\x1b[4mone two\x1b[0m", 3,
       "\x1b[1m\x1b[4mone\x1b[0m\n\x1b[1m\x1b[4mtwo\x1b[0m"},
      {"reset before the break ends carrying", "\x1b[1mbold\x1b[0m plain text", 6,
       "\x1b[1mbold\x1b[0m\nplain\ntext"},
      {"hyperlink carried", "\x1b]8;;https://a.b\x1b\\click here please\x1b]8;;\x1b\\", 10,
       "\x1b]8;;https://a.b\x1b\\click here\x1b]8;;\x1b\\\n\x1b]8;;https://a.b\x1b\\please"
       "\x1b]8;;\x1b\\"},
      {"styled long word cut", "\x1b[32mabcdef\x1b[0m", 3,
       "\x1b[32mabc\x1b[0m\n\x1b[32mdef\x1b[0m"},
      {"escape between words is not split", "ab \x1b[38;2;1;2;3mcd", 3, "ab\n\x1b[38;2;1;2;3mcd"},
      {"invalid bytes", "a\xff b", 10, "a\uFFFD b"},
      {"stray escape",
       "a\x1b"
       "b",
       10, "a\uFFFDb"},
      {"tab becomes a space", "a\tb", 10, "a b"},
      {"no width means no wrapping", "a b c", 0, "a b c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(term::WordWrap(c.text, c.width), c.want) << c.name;
  }
}

TEST(TextHardWrap, BreaksAtExactWidth) {
  // No break is sought here: a space fills a column like a letter, so "ab " is a full line of 3. A
  // wide character still cannot be split; in "a中b" at width 2 only one column is left after the a,
  // so it moves down.
  const std::vector<CutCase> cases = {
      {"plain", "abcdefg", 3, "abc\ndef\ng"},
      {"spaces are ordinary", "ab cd ef", 3, "ab \ncd \nef"},
      {"own line feeds", "ab\ncdef", 3, "ab\ncde\nf"},
      {"wide character moves down", "a中b", 2, "a\n中\nb"},
      {"styling carried", "\x1b[4mabcdef\x1b[0m", 3, "\x1b[4mabc\x1b[0m\n\x1b[4mdef\x1b[0m"},
      {"url", "https://example.com/a", 7, "https:/\n/exampl\ne.com/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(term::HardWrap(c.text, c.width), c.want) << c.name;
  }
}

// Ill-formed UTF-8 shows as one U+FFFD (one column) per maximal subpart, the
// rule of core/utf8.h: a truncated sequence is one, bytes that start no
// sequence are one each.
TEST(TextIllFormedUtf8, EachMaximalSubpartShowsAsOneReplacement) {
  // In "\xed\xa0\x80" the second byte may not follow the first, so no two bytes form a subpart and
  // three replacements appear. The same holds for the four bytes of "\xf4\x90\x80\x80", which
  // would lie above U+10FFFF.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ok", "ok"},
      {"\xff", "\uFFFD"},
      {"a\xe4\xb8"
       "b",
       "a\uFFFDb"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\U0001F600\u00e9\u4e2d", "\U0001F600\u00e9\u4e2d"},
  };
  for (const auto& [in, want] : cases) {
    // At 80 columns nothing is cut, so the only change left to see is the replacement.
    EXPECT_EQ(term::Truncate(in, 80), want);
    // Measuring the raw bytes must agree with measuring what is shown for them, or layouts would
    // be off by the difference.
    EXPECT_EQ(term::StringWidth(in), term::StringWidth(want));
  }
}

// Every escape in the text starts a well-formed CSI or OSC sequence.
bool onlyWellFormedEscapes(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') continue;
    if (i + 1 >= s.size()) return false;
    if (s[i + 1] == '[') {
      // Parameter and intermediate bytes, 0x20 to 0x3F, run up to one final byte from 0x40 to
      // 0x7E. A line feed or non-ASCII byte in between fails the range check.
      size_t j = i + 2;
      while (j < s.size() && s[j] >= 0x20 && s[j] <= 0x3F) ++j;
      if (j >= s.size() || s[j] < 0x40 || s[j] > 0x7E) return false;
      // Stops on the final byte; the loop's own step moves past it.
      i = j;
    } else if (s[i + 1] == ']') {
      // An OSC string ends with BEL or with ESC and a backslash. An ESC followed by anything else
      // means the string was broken off.
      size_t j = i + 2;
      while (j < s.size() && s[j] != '\x07' && s[j] != '\x1b') ++j;
      if (j >= s.size()) return false;
      if (s[j] == '\x1b' && (j + 1 >= s.size() || s[j + 1] != '\\')) return false;
      i = s[j] == '\x1b' ? j + 1 : j;
    } else {
      return false;
    }
  }
  return true;
}

// The text without escape sequences, spaces and line feeds.
std::string visible(const std::string& s) {
  // Works byte by byte, so multi-byte characters are copied unchanged. In the OSC branch the look
  // at s[i - 1] cannot run at index 0, because the scan starts on the ESC, which is not a
  // backslash.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
    } else if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == ']') {
      while (i < s.size() && s[i] != '\x07' && !(s[i] == '\\' && s[i - 1] == '\x1b')) ++i;
    } else if (s[i] != ' ' && s[i] != '\n') {
      out += s[i];
    }
  }
  return out;
}

TEST(TextFunctions, HostileBytesGiveSafeOutput) {
  // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  // Whole sequences are mixed with bare beginnings of them, so that neighbours combine by chance:
  // "\x1b[" followed by "a" makes a complete CSI, while "\x1b]" may swallow the pieces after it.
  const std::vector<std::string> pieces = {
      "a",
      "word ",
      "-",
      " ",
      "\n",
      "中",
      "e\u0301",
      "\U0001F468\u200D\U0001F469",
      "\x1b[31m",
      "\x1b[0m",
      "\x1b]8;;u\x1b\\",
      "\x1b",
      "\x1b[",
      "\x1b]",
      "\xff",
      "\xe4",
      "\xc2\x9b",
      "\r",
      "\t",
      "\x07",
      "\x1b\\",
      "longwordwithoutbreaks",
  };
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    // 0 to 29 pieces, so empty text is covered too; the width below runs from 1 to 12.
    int n = static_cast<int>(rng() % 30);
    for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
    int width = static_cast<int>(rng() % 12) + 1;
    for (const std::string& out :
         {term::WordWrap(s, width), term::HardWrap(s, width), term::Truncate(s, width)}) {
      ASSERT_TRUE(utf8::IsValid(out)) << s;
      ASSERT_TRUE(onlyWellFormedEscapes(out)) << s;
      ASSERT_EQ(out.find('\r'), std::string::npos);
      // BEL may appear only as the end of an OSC string, so output with a BEL must hold an OSC
      // start as well.
      ASSERT_EQ(out.find('\x07') == std::string::npos || out.find("\x1b]") != std::string::npos,
                true);
      size_t start = 0;
      // The comparison includes out.size() so that an empty last line is visited; start then
      // becomes size + 1 and the loop ends. The limit is at least 2 because at width 1 a wide
      // character has no narrower form.
      while (start <= out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        // A lone cluster wider than the width is the only allowed overflow.
        ASSERT_LE(term::StringWidth(line), std::max(width, 2)) << s << " -> " << out;
        start = end + 1;
      }
    }
    // Wrapping loses no visible text other than the spaces it breaks at.
    std::string cleaned = visible(term::Truncate(s, 1 << 20));
    // The reference is Truncate at a width far beyond any text here: it makes the same
    // replacements but cuts nothing. Spaces, line feeds and escapes are ignored on both sides,
    // since wrapping may drop, add or repeat them.
    ASSERT_EQ(visible(term::WordWrap(s, width)), cleaned) << s;
    ASSERT_EQ(visible(term::HardWrap(s, width)), cleaned) << s;
  }
}

}  // namespace
