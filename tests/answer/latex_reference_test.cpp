// The hand-written scanners of the prettifier and the parser against a plain
// regular-expression rendering of the same rules, on realistic replies and on
// many random strings built from the tokens that matter.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "answer/latex.h"
#include "answer/reply.h"
#include "answer/sanitize.h"
#include "core/strings.h"
#include "render_util.h"

namespace tavrin::answer {
namespace {

using Groups = std::vector<std::string_view>;

// Every leftmost, non-overlapping match replaced by f(groups, start, end).
std::string replaceAllFunc(const RE2& re, std::string_view text,
                           const std::function<std::string(const Groups&, size_t, size_t)>& f) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> m(static_cast<size_t>(n));
  Groups g(static_cast<size_t>(n));
  std::string out;
  size_t pos = 0, last = 0;
  const re2::StringPiece whole(text.data(), text.size());
  // Match gets the whole text with a start offset, not a cut-off tail, so ^ and \b still see the
  // byte before pos.
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, m.data(), n)) {
    for (size_t k = 0; k < m.size(); ++k) g[k] = std::string_view(m[k].data(), m[k].size());
    size_t s = static_cast<size_t>(g[0].data() - text.data()), e = s + g[0].size();
    out.append(text.substr(last, s - last));
    out += f(g, s, e);
    last = e;
    // An empty match would be found again at the same place forever, so the search steps one byte
    // on. last stays at e, and the skipped byte is copied with the next stretch.
    pos = e > s ? e : e + 1;
  }
  out.append(text.substr(last));
  return out;
}

const RE2 reBold(R"(\*\*(.+?)\*\*|__(.+?)__)");
const RE2 reHeading(R"((?m)^#{1,6}\s+)");
// The content may neither start nor end with white space, so "costs $5 and $10" keeps both
// dollars: the text between them ends in a space.
const RE2 reDollar(R"(\$([^\s$](?:[^$\n]*[^\s$])?)\$)");
const RE2 reWrapper(
    R"(\\(?:text|mathrm|mathbf|mathit|boxed|operatorname|textbf|displaystyle)\s*\{([^{}]*)\})");
// The groups admit no braces inside, so only an innermost fraction matches; outer ones wait for a
// later pass of refLatex.
const RE2 reFrac(R"(\\[dt]?frac\s*\{([^{}]*)\}\s*\{([^{}]*)\})");
const RE2 reSqrtN(R"(\\sqrt\s*\[([^\]]*)\]\s*\{([^{}]*)\})");
const RE2 reSqrt(R"(\\sqrt\s*\{([^{}]*)\})");
const RE2 reCommand(R"(\\[a-zA-Z]+)");
const RE2 reSupBrace(R"(\^\{([^{}]*)\})");
const RE2 reSupBare(R"(\^(-?[0-9]+|[a-zA-Z]))");
const RE2 reSubBrace(R"(_\{([^{}]*)\})");
const RE2 reSubBare(R"(([a-zA-Z)])_([0-9]))");
// The word edges refuse part of a longer number: "12345/6" has five digits before the slash and no
// edge after the first, so it does not match.
const RE2 reFraction(R"(\b[0-9]{1,4}/[0-9]{1,4}\b)");
const RE2 reWholeFraction(R"(^[0-9]{1,4}/[0-9]{1,4}$)");

// A stand-in for an escaped dollar that the generated inputs never hold.
constexpr std::string_view kPlaceholder = "\x01";

std::string replaceString(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  size_t last = 0;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, last)) {
    out.append(s, last, at - last);
    out += to;
    last = at + from.size();
  }
  out.append(s, last);
  return out;
}

std::string refLatex(std::string_view text) {
  // 1. Literal pairs, first match in list order at each position.
  static const std::pair<std::string_view, std::string_view> kPairs[] = {
      {"\\(", ""},    {"\\)", ""},           {"\\[", ""},  {"\\]", ""},  {"$$", ""},
      {"\\\\", "\n"}, {"\\,", " "},          {"\\;", " "}, {"\\:", " "}, {"\\!", ""},
      {"\\%", "%"},   {"\\$", kPlaceholder}, {"\\{", "{"}, {"\\}", "}"},
  };
  std::string s;
  // One walk from left to right, so replaced text is not read again: two backslashes and a "("
  // give a newline and a plain "(", not an opening of math.
  for (size_t i = 0; i < text.size();) {
    bool hit = false;
    for (auto [from, to] : kPairs) {
      if (text.substr(i, from.size()) == from) {
        s += to;
        i += from.size();
        hit = true;
        break;
      }
    }
    if (!hit) s += text[i++];
  }
  s = replaceAllFunc(reDollar, s,
                     [](const Groups& g, size_t, size_t) { return std::string(g[1]); });
  // The placeholder kept escaped dollars out of the pairing above. In "$\$5$" the outer two pair
  // up and vanish, and the escaped one returns here, giving "$5".
  s = replaceString(s, kPlaceholder, "$");
  // Each pass resolves innermost groups and later passes those around them: \frac{\sqrt{3}}{2}
  // becomes \frac{√3}{2}, then √3/2. Eight passes are the limit, so deeper nesting can keep its
  // outer commands.
  for (int pass = 0; pass < 8; ++pass) {
    std::string before = s;
    s = replaceAllFunc(reWrapper, s,
                       [](const Groups& g, size_t, size_t) { return std::string(g[1]); });
    // Two plain numbers of one to four digits go to fractionText, so 1 over 2 gives ½. Other parts
    // are joined with a slash, each through paren, so x+1 over 2 gives (x+1)/2.
    s = replaceAllFunc(reFrac, s, [](const Groups& g, size_t, size_t) {
      std::string joined = std::string(g[1]) + "/" + std::string(g[2]);
      if (RE2::FullMatch(joined, reWholeFraction)) return fractionText(joined);
      return paren(g[1]) + "/" + paren(g[2]);
    });
    s = replaceAllFunc(reSqrtN, s, [](const Groups& g, size_t, size_t) {
      auto [sup, ok] = mapScript(g[1], superscripts());
      if (ok) return sup + "√" + paren(g[2]);
      return "(" + std::string(g[2]) + ")^(1/" + std::string(g[1]) + ")";
    });
    s = replaceAllFunc(reSqrt, s,
                       [](const Groups& g, size_t, size_t) { return "√" + paren(g[1]); });
    if (s == before) break;
  }
  // Runs after the passes because the table also turns \sqrt into a bare root sign, which would
  // hide the command from the patterns above. Names match whole: \lefta is not \left and stays.
  s = replaceAllFunc(reCommand, s, [](const Groups& g, size_t, size_t) {
    for (auto [cmd, sym] : latexSymbols()) {
      if (cmd == g[0]) return std::string(sym);
    }
    return std::string(g[0]);
  });
  s = replaceAllFunc(reSupBrace, s, [](const Groups& g, size_t, size_t) {
    auto [sup, ok] = mapScript(g[1], superscripts());
    return ok ? sup : "^(" + std::string(g[1]) + ")";
  });
  std::string t = s;
  // e is an offset into t, the text being scanned, which lets the callback look past its match.
  // For "x^1.5" it finds ".5" after "^1" and keeps the caret; "x^2." has no digit after the point
  // and becomes "x².".
  s = replaceAllFunc(reSupBare, t, [&](const Groups& g, size_t, size_t e) {
    // Mended: an exponent followed by a decimal point and a digit stays.
    if (e + 1 < t.size() && t[e] == '.' && t[e + 1] >= '0' && t[e + 1] <= '9') {
      return std::string(g[0]);
    }
    auto [sup, ok] = mapScript(g[1], superscripts());
    return ok ? sup : std::string(g[0]);
  });
  // Falling back to a bare underscore lets the next step act on the result: a_{1n} has no full
  // subscript, becomes a_1n and then a₁n.
  s = replaceAllFunc(reSubBrace, s, [](const Groups& g, size_t, size_t) {
    auto [sub, ok] = mapScript(g[1], subscripts());
    return ok ? sub : "_" + std::string(g[1]);
  });
  // Takes one digit, so x_12 becomes x₁2. The pattern admits nothing but digits here, which is why
  // the success flag is not looked at.
  s = replaceAllFunc(reSubBare, s, [](const Groups& g, size_t, size_t) {
    return std::string(g[1]) + mapScript(g[2], subscripts()).first;
  });
  return s;
}

std::string refFractions(std::string_view text) {
  return replaceAllFunc(reFraction, text, [&](const Groups& g, size_t s, size_t e) {
    if (fractionStandsAlone(text.substr(0, s), text.substr(e))) return fractionText(g[0]);
    return std::string(g[0]);
  });
}

std::string refPlainMath(std::string_view text, std::string_view mode) {
  std::string s(text);
  std::erase(s, '`');
  s = replaceAllFunc(reBold, s, [](const Groups& g, size_t, size_t) {
    // The alternative that did not take part has null data, which tells "__b__" from "**b**".
    return std::string(g[1].data() != nullptr ? g[1] : g[2]);
  });
  s = replaceAllFunc(reHeading, s, [](const Groups&, size_t, size_t) { return std::string(); });
  // LaTeX goes first, so a slash it writes is judged along with the typed ones: the 3/2 in √3/2
  // reaches refFractions with the root sign before it.
  if (mode != "simple") s = refLatex(s);
  if (mode != "latex") s = refFractions(s);
  return s;
}

// plainMath reads the mode set here, while the reference takes it as an argument; both must come
// from the same GetParam.
class Reference : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { SetRendering(GetParam()); }
  void TearDown() override { SetRendering(""); }
};

TEST_P(Reference, RandomTokenStringsMatch) {
  static const std::vector<std::string> tokens = {
      "\\frac",  "\\dfrac", "\\tfrac", "\\sqrt", "\\text", "\\textbf", "\\mathrm", "\\boxed",
      "\\alpha", "\\le",    "\\leq",   "\\left", "\\foo",  "\\",       "\\\\",     "\\$",
      "\\(",     "\\)",     "\\[",     "\\]",    "\\,",    "\\{",      "\\}",      "{",
      "}",       "[",       "]",       "^",      "_",      "$",        "$$",       "1",
      "2",       "3",       "4",       "0",      "12",     "345",      "12345",    "/",
      "x",       "a",       "n",       "i",      "Z",      " ",        "  ",       "\n",
      "\t",      "**",      "__",      "*",      "#",      "## ",      "`",        "-",
      "+",       ".",       ",",       ":",      "(",      ")",        "é",        "√",
      "＄",      "½",       "٣",       "e",
  };
  // The fixed seed repeats the same inputs on a given standard library. The loop ends early at ten
  // mismatches.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<size_t> pick(0, tokens.size() - 1), len(1, 24);
  int mismatches = 0;
  for (int n = 0; n < 20000 && mismatches < 10; ++n) {
    std::string in;
    for (size_t k = len(rng); k > 0; --k) in += tokens[pick(rng)];
    std::string want = refPlainMath(in, GetParam()), got = plainMath(in);
    if (got != want) {
      ++mismatches;
      ADD_FAILURE() << "input " << ::testing::PrintToString(in) << "\n got  "
                    << ::testing::PrintToString(got) << "\n want "
                    << ::testing::PrintToString(want);
    }
  }
}

TEST_P(Reference, RealisticRepliesMatch) {
  // Replies written the way the service writes them, cleaned first.
  const std::string replies[] = {
      "[topic] Quadratic equations\n[step 1] Use the formula \\(x = \\frac{-b \\pm \\sqrt{b^2 - "
      "4ac}}{2a}\\) with $a = 3$, $b = 7$, $c = -5$.\n[answer] **Two roots**: $x_1$ and $x_2$, "
      "with $x_1 \\cdot x_2 = -\\frac{5}{3}$",
      "[step 2] Integrate: $\\int_0^{4} 3x^{2}\\,dx = \\left[\\frac{3x^3}{3}\\right]_0^{4}$. As "
      "$n \\to \\infty$, $\\sum_{k=1}^{n} \\frac{1}{k^2} \\to \\frac{\\pi^2}{6}$.",
      "Write both with the common denominator 12: 1/4 = 3/12 and 2/3 = 8/12, so \\frac{3 + 8}{12}",
  };
  for (const auto& r : replies) {
    std::string clean = sanitize(r);
    EXPECT_EQ(plainMath(clean), refPlainMath(clean, GetParam())) << r;
  }
}

// The reply parser against the marker pattern, read as a regular expression.
std::vector<Section> refParse(std::string_view reply) {
  // A step needs its number, and a name must be followed by its closing bracket: "[step2]"
  // matches, "[step]" and "[answers]" do not.
  static const RE2 reTag(R"((?i)\[\s*(topic|verdict|mistake|ans(?:wer)?|step\s*(\d+))\s*\])");
  const std::string clean = sanitize(reply);
  struct M {
    size_t s, e;
    std::string tag, digits;
  };
  std::vector<M> ms;
  // Used only to walk the matches: the rewritten text is dropped, and the offsets into clean are
  // kept.
  replaceAllFunc(reTag, clean, [&](const Groups& g, size_t s, size_t e) {
    ms.push_back({s, e, std::string(g[1]), std::string(g[2])});
    return std::string();
  });
  // Each body is converted on its own, so a dollar or ** in one section cannot pair with one in
  // the next.
  auto body = [&](size_t a, size_t b) {
    return std::string(tavrin::TrimSpace(plainMath(std::string_view(clean).substr(a, b - a))));
  };
  std::vector<Section> out;
  std::string lead = body(0, ms.empty() ? clean.size() : ms[0].s);
  if (!lead.empty()) out.push_back({SectionKind::Text, "", lead});
  for (size_t k = 0; k < ms.size(); ++k) {
    std::string b = body(ms[k].e, k + 1 < ms.size() ? ms[k + 1].s : clean.size());
    // A tag with nothing after it leaves no section: "[topic][ans] words" gives just an Ans
    // section.
    if (b.empty()) continue;
    std::string tag = ms[k].tag;
    for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tag == "topic") {
      out.push_back({SectionKind::Topic, "", b});
    } else if (tag == "verdict") {
      out.push_back({SectionKind::Verdict, "", b});
    } else if (tag == "mistake") {
      out.push_back({SectionKind::Mistake, "", b});
    } else if (tag.starts_with("ans")) {
      out.push_back({SectionKind::Ans, "", b});
    } else {
      out.push_back({SectionKind::Step, ms[k].digits, b});
    }
  }
  return out;
}

// refParse itself calls the real sanitize and plainMath, so this compares the splitting into
// sections, not the math. Brackets and names also come as separate tokens, so both broken and
// assembled tags can occur.
TEST(ReferenceParse, RandomRepliesMatch) {
  static const std::vector<std::string> tokens = {
      "[",       "]",   "[topic]", "[Topic",   "[step",    "step", "STEP",  "ans",  "Answer",
      "answers", "wer", "verdict", "mistake",  "Mistake]", "[ ",   " ]",    "\n",   "\n",
      " ",       "\t",  "\r\n",    "3",        "01",       "x",    "words", "\x1b", "\\frac{1}{2}",
      "$",       "é",   "[ans]",   "[step 2]",
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, tokens.size() - 1), len(1, 20);
  int mismatches = 0;
  for (int n = 0; n < 20000 && mismatches < 10; ++n) {
    std::string in;
    for (size_t k = len(rng); k > 0; --k) in += tokens[pick(rng)];
    if (ParseReply(in) != refParse(in)) {
      ++mismatches;
      ADD_FAILURE() << "input " << ::testing::PrintToString(in);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Reference, ::testing::Values("both", "latex", "simple"));

}  // namespace
}  // namespace tavrin::answer
