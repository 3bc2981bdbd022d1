// Hand-written scanners: each pass looks for its trigger byte with memchr and
// matches its pattern by hand, so text without math costs almost nothing.
#include "answer/latex.h"

#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/utf8.h"
#include "platform/console.h"

namespace tavrin::answer {

namespace {

enum Mode : int { kLatex, kSimple, kBoth };
std::atomic<int> gMode{kBoth};

// ASCII white space as regular expressions mean it: space, \t, \n, \f, \r.
inline bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
inline bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
inline bool isLetter(unsigned char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool isWord(unsigned char c) {
  return isDigit(c) || isLetter(c) || c == '_';
}
inline unsigned char at(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
    // Operators and relations
    {"\\times", "×"},
    {"\\cdot", "·"},
    {"\\div", "÷"},
    {"\\pm", "±"},
    {"\\mp", "∓"},
    {"\\leq", "≤"},
    {"\\le", "≤"},
    {"\\geq", "≥"},
    {"\\ge", "≥"},
    {"\\neq", "≠"},
    {"\\ne", "≠"},
    {"\\approx", "≈"},
    {"\\equiv", "≡"},
    {"\\sim", "~"},
    {"\\infty", "∞"},
    {"\\degree", "°"},
    {"\\circ", "°"},
    // Arrows and logic
    {"\\to", "→"},
    {"\\rightarrow", "→"},
    {"\\Rightarrow", "⇒"},
    {"\\implies", "⇒"},
    {"\\iff", "⇔"},
    {"\\leftarrow", "←"},
    {"\\therefore", "∴"},
    {"\\because", "∵"},
    // Sets and geometry
    {"\\in", "∈"},
    {"\\notin", "∉"},
    {"\\subset", "⊂"},
    {"\\cup", "∪"},
    {"\\cap", "∩"},
    {"\\emptyset", "∅"},
    {"\\forall", "∀"},
    {"\\exists", "∃"},
    {"\\perp", "⊥"},
    {"\\parallel", "∥"},
    {"\\angle", "∠"},
    {"\\triangle", "△"},
    // Calculus
    {"\\sum", "Σ"},
    {"\\prod", "Π"},
    {"\\int", "∫"},
    {"\\partial", "∂"},
    {"\\nabla", "∇"},
    {"\\sqrt", "√"},
    // Greek, small
    {"\\alpha", "α"},
    {"\\beta", "β"},
    {"\\gamma", "γ"},
    {"\\delta", "δ"},
    {"\\epsilon", "ε"},
    {"\\varepsilon", "ε"},
    {"\\zeta", "ζ"},
    {"\\eta", "η"},
    {"\\theta", "θ"},
    {"\\lambda", "λ"},
    {"\\mu", "μ"},
    {"\\nu", "ν"},
    {"\\xi", "ξ"},
    {"\\pi", "π"},
    {"\\rho", "ρ"},
    {"\\sigma", "σ"},
    {"\\tau", "τ"},
    {"\\phi", "φ"},
    {"\\varphi", "φ"},
    {"\\chi", "χ"},
    {"\\psi", "ψ"},
    {"\\omega", "ω"},
    // Greek, capital
    {"\\Gamma", "Γ"},
    {"\\Delta", "Δ"},
    {"\\Theta", "Θ"},
    {"\\Lambda", "Λ"},
    {"\\Pi", "Π"},
    {"\\Sigma", "Σ"},
    {"\\Phi", "Φ"},
    {"\\Omega", "Ω"},
    // Functions
    {"\\sin", "sin"},
    {"\\cos", "cos"},
    {"\\tan", "tan"},
    {"\\log", "log"},
    {"\\ln", "ln"},
    {"\\lim", "lim"},
    // Layout
    {"\\left", ""},
    {"\\right", ""},
    {"\\displaystyle", ""},
    {"\\quad", " "},
    {"\\qquad", " "},
    {"\\ldots", "…"},
    {"\\dots", "…"},
};

// Symbol lookup by command (backslash included), sorted once.
const std::string_view* findSymbol(std::string_view cmd) {
  static const std::vector<std::pair<std::string_view, std::string_view>> sorted = [] {
    std::vector<std::pair<std::string_view, std::string_view>> v(std::begin(kSymbols),
                                                                 std::end(kSymbols));
    std::sort(v.begin(), v.end());
    return v;
  }();
  auto it = std::lower_bound(sorted.begin(), sorted.end(), cmd,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  return it != sorted.end() && it->first == cmd ? &it->second : nullptr;
}

runeMap makeMap(std::string_view from, std::initializer_list<std::string_view> to) {
  runeMap m{};
  size_t i = 0;
  for (std::string_view t : to) m[static_cast<unsigned char>(from[i++])] = t;
  return m;
}

// Shared scaffolding of a replace-all pass. `match(s, i, out)` is called at
// each occurrence i of `trigger` at or after the end of the previous match;
// it returns the end of its match, having written the replacement to its
// third argument, or 0 for no match. Returns
// whether anything matched; s is replaced only then.
template <class Match>
bool replaceAll(std::string& s, char trigger, Match match) {
  // Scratch buffers kept per thread: a pass allocates nothing once they
  // have grown to the size of the texts at hand.
  thread_local std::string out, repl;
  const char* base = s.data();
  const size_t n = s.size();
  size_t last = 0, i = 0;
  bool any = false;
  while (i < n) {
    const void* p = std::memchr(base + i, trigger, n - i);
    if (p == nullptr) break;
    i = static_cast<size_t>(static_cast<const char*>(p) - base);
    repl.clear();
    size_t end = match(std::string_view(s), i, repl);
    if (end == 0) {
      ++i;
      continue;
    }
    if (!any) {
      out.clear();
      out.reserve(n + 16);
    }
    any = true;
    out.append(base + last, i - last);
    out += repl;
    last = i = end;
  }
  if (!any) return false;
  out.append(base + last, n - last);
  s.swap(out);
  return true;
}

// Whether any backslash in s starts a command that the nesting passes
// resolve (a wrapper, a fraction or a root): when none does, no pass can
// change the text.
bool hasNestingCommand(std::string_view s) {
  for (size_t i = s.find('\\'); i != std::string_view::npos; i = s.find('\\', i + 1)) {
    size_t j = i + 1;
    while (j < s.size() && isLetter(static_cast<unsigned char>(s[j]))) ++j;
    std::string_view name = s.substr(i + 1, j - i - 1);
    static constexpr std::string_view kNames[] = {
        "frac",   "dfrac",  "tfrac", "sqrt",         "text",   "mathrm",
        "mathbf", "mathit", "boxed", "operatorname", "textbf", "displaystyle"};
    if (std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames)) return true;
  }
  return false;
}

// The ASCII letters after a backslash at i.
std::string_view commandName(std::string_view s, size_t i) {
  size_t j = i + 1;
  while (j < s.size() && isLetter(static_cast<unsigned char>(s[j]))) ++j;
  return s.substr(i + 1, j - i - 1);
}

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// A brace group without inner braces starting at i ("{...}"): returns the
// position after the closing brace, or 0; *inner gets the content.
size_t braceGroup(std::string_view s, size_t i, std::string_view* inner) {
  if (at(s, i) != '{') return 0;
  for (size_t j = i + 1; j < s.size(); ++j) {
    char c = s[j];
    if (c == '}') {
      *inner = s.substr(i + 1, j - i - 1);
      return j + 1;
    }
    if (c == '{') return 0;
  }
  return 0;
}

bool isWholeFraction(std::string_view num, std::string_view den) {
  auto digits = [](std::string_view d) {
    return !d.empty() && d.size() <= 4 &&
           std::all_of(d.begin(), d.end(), [](char c) { return isDigit(c); });
  };
  return digits(num) && digits(den);
}

// \text{..}, \mathrm{..} and the other one-argument wrappers keep their argument.
bool wrapperPass(std::string& s) {
  return replaceAll(s, '\\', [](std::string_view t, size_t i, std::string& out) -> size_t {
    std::string_view name = commandName(t, i);
    static constexpr std::string_view kNames[] = {
        "text", "mathrm", "mathbf", "mathit", "boxed", "operatorname", "textbf", "displaystyle"};
    if (std::find(std::begin(kNames), std::end(kNames), name) == std::end(kNames)) return 0;
    std::string_view arg;
    size_t end = braceGroup(t, skipSpace(t, i + 1 + name.size()), &arg);
    if (end == 0) return 0;
    out += arg;
    return end;
  });
}

// \frac, \dfrac, \tfrac with two plain arguments.
bool fracPass(std::string& s) {
  return replaceAll(s, '\\', [](std::string_view t, size_t i, std::string& out) -> size_t {
    std::string_view name = commandName(t, i);
    if (name != "frac" && name != "dfrac" && name != "tfrac") return 0;
    std::string_view num, den;
    size_t mid = braceGroup(t, skipSpace(t, i + 1 + name.size()), &num);
    if (mid == 0) return 0;
    size_t end = braceGroup(t, skipSpace(t, mid), &den);
    if (end == 0) return 0;
    if (isWholeFraction(num, den)) {
      std::string joined;
      joined.reserve(num.size() + den.size() + 1);
      joined.append(num).append("/").append(den);
      out += fractionText(joined);
    } else {
      out += paren(num);
      out += '/';
      out += paren(den);
    }
    return end;
  });
}

// \sqrt[index]{radicand}.
bool sqrtIndexPass(std::string& s) {
  return replaceAll(s, '\\', [](std::string_view t, size_t i, std::string& out) -> size_t {
    if (commandName(t, i) != "sqrt") return 0;
    size_t open = skipSpace(t, i + 5);
    if (at(t, open) != '[') return 0;
    size_t close = t.find(']', open + 1);
    if (close == std::string_view::npos) return 0;
    std::string_view index = t.substr(open + 1, close - open - 1), radicand;
    size_t end = braceGroup(t, skipSpace(t, close + 1), &radicand);
    if (end == 0) return 0;
    auto [sup, ok] = mapScript(index, superscripts());
    if (ok) {
      out += sup;
      out += "√";
      out += paren(radicand);
    } else {
      out.append("(").append(radicand).append(")^(1/").append(index).append(")");
    }
    return end;
  });
}

// \sqrt{radicand}.
bool sqrtPass(std::string& s) {
  return replaceAll(s, '\\', [](std::string_view t, size_t i, std::string& out) -> size_t {
    if (commandName(t, i) != "sqrt") return 0;
    std::string_view radicand;
    size_t end = braceGroup(t, skipSpace(t, i + 5), &radicand);
    if (end == 0) return 0;
    out += "√";
    out += paren(radicand);
    return end;
  });
}

// Every \command found in the symbol table becomes its symbol.
void commandPass(std::string& s) {
  replaceAll(s, '\\', [](std::string_view t, size_t i, std::string& out) -> size_t {
    std::string_view name = commandName(t, i);
    if (name.empty()) return 0;
    const std::string_view* sym = findSymbol(t.substr(i, name.size() + 1));
    if (sym == nullptr) return 0;
    out += *sym;
    return i + 1 + name.size();
  });
}

// ^{...}: superscript when every character has one, otherwise ^(...).
void supBracePass(std::string& s) {
  replaceAll(s, '^', [](std::string_view t, size_t i, std::string& out) -> size_t {
    std::string_view arg;
    size_t end = braceGroup(t, i + 1, &arg);
    if (end == 0) return 0;
    auto [sup, ok] = mapScript(arg, superscripts());
    if (ok) {
      out += sup;
    } else {
      out.append("^(").append(arg).append(")");
    }
    return end;
  });
}

// ^2, ^-1, ^n: superscript when it has one. An exponent followed by a
// decimal point and a digit (x^1.5) stays as written: "x¹.5" would read as
// a different number.
void supBarePass(std::string& s) {
  replaceAll(s, '^', [](std::string_view t, size_t i, std::string& out) -> size_t {
    size_t j = i + 1;
    if (isDigit(at(t, j)) || (at(t, j) == '-' && isDigit(at(t, j + 1)))) {
      ++j;
      while (isDigit(at(t, j))) ++j;
    } else if (isLetter(at(t, j))) {
      ++j;
    } else {
      return 0;
    }
    if (at(t, j) == '.' && isDigit(at(t, j + 1))) {
      out.append(t.substr(i, j - i));
      return j;
    }
    auto [sup, ok] = mapScript(t.substr(i + 1, j - i - 1), superscripts());
    out += ok ? std::string_view(sup) : t.substr(i, j - i);
    return j;
  });
}

// _{...}: subscript when every character has one, otherwise _... without braces.
void subBracePass(std::string& s) {
  replaceAll(s, '_', [](std::string_view t, size_t i, std::string& out) -> size_t {
    std::string_view arg;
    size_t end = braceGroup(t, i + 1, &arg);
    if (end == 0) return 0;
    auto [sub, ok] = mapScript(arg, subscripts());
    if (ok) {
      out += sub;
    } else {
      out += '_';
      out += arg;
    }
    return end;
  });
}

// x_1 and )_2: one subscript digit after a letter or a closing parenthesis.
void subBarePass(std::string& s) {
  // The match starts one byte before the underscore, so it is written by hand.
  const size_t n = s.size();
  size_t last = 0, i = 0;
  std::string out;
  bool any = false;
  while (i < n) {
    const void* p = std::memchr(s.data() + i, '_', n - i);
    if (p == nullptr) break;
    i = static_cast<size_t>(static_cast<const char*>(p) - s.data());
    unsigned char before = i > last ? static_cast<unsigned char>(s[i - 1]) : 0;
    if ((isLetter(before) || before == ')') && isDigit(at(s, i + 1))) {
      if (!any) out.reserve(n + 16);
      any = true;
      out.append(s, last, i - last);
      out += subscripts()[static_cast<unsigned char>(s[i + 1])];
      last = i = i + 2;
      continue;
    }
    ++i;
  }
  if (!any) return;
  out.append(s, last, n - last);
  s.swap(out);
}

// The one scan of literal two-character escapes. Escaped dollars are noted
// by their position in the result instead of being written as a stand-in
// character, so no character of the reply can be mistaken for one.
std::string literalPass(std::string_view t, std::vector<size_t>& escapedDollars) {
  std::string out;
  out.reserve(t.size());
  size_t last = 0;
  const size_t n = t.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    char c = t[i];
    if (c != '\\' && c != '$') continue;
    char d = t[i + 1];
    std::string_view repl;
    if (c == '$') {
      if (d != '$') continue;
    } else {
      switch (d) {
        case '(':
        case ')':
        case '[':
        case ']':
        case '!':
          break;
        case '\\':
          repl = "\n";
          break;
        case ',':
        case ';':
        case ':':
          repl = " ";
          break;
        case '%':
          repl = "%";
          break;
        case '$':
          repl = "$";
          break;
        case '{':
          repl = "{";
          break;
        case '}':
          repl = "}";
          break;
        default:
          continue;
      }
    }
    out.append(t.substr(last, i - last));
    if (c == '\\' && d == '$') escapedDollars.push_back(out.size());
    out += repl;
    last = i + 2;
    ++i;
  }
  out.append(t.substr(last));
  return out;
}

// $...$ on one line, not starting or ending with white space, loses its
// dollar signs. Escaped dollars are ordinary characters here.
void dollarPass(std::string& s, const std::vector<size_t>& escaped) {
  auto real = [&](size_t pos) {
    return s[pos] == '$' && !std::binary_search(escaped.begin(), escaped.end(), pos);
  };
  const size_t n = s.size();
  std::string out;
  bool any = false;
  size_t last = 0, i = 0;
  while (i < n) {
    const void* p = std::memchr(s.data() + i, '$', n - i);
    if (p == nullptr) break;
    i = static_cast<size_t>(static_cast<const char*>(p) - s.data());
    if (!real(i)) {
      ++i;
      continue;
    }
    unsigned char first = at(s, i + 1);
    if (i + 1 >= n || isSpace(first) || (first == '$' && real(i + 1))) {
      ++i;
      continue;
    }
    // The closing sign is the first real dollar after the first character,
    // with no line feed before it.
    size_t j = i + 2;
    while (j < n && s[j] != '\n' && !(s[j] == '$' && real(j))) ++j;
    if (j >= n || s[j] == '\n' ||
        (j - 1 > i + 1 && isSpace(static_cast<unsigned char>(s[j - 1])))) {
      ++i;
      continue;
    }
    if (!any) out.reserve(n);
    any = true;
    out.append(s, last, i - last);
    out.append(s, i + 1, j - i - 1);
    last = i = j + 1;
  }
  if (!any) return;
  out.append(s, last, n - last);
  s.swap(out);
}

void removeBackticks(std::string& s) {
  if (s.find('`') == std::string::npos) return;
  std::erase(s, '`');
}

// **bold** and __bold__ keep their words; the marks vanish. The words may
// not span lines.
void boldPass(std::string& s) {
  const size_t n = s.size();
  std::string out;
  bool any = false;
  size_t last = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    char c = s[i];
    if ((c != '*' && c != '_') || s[i + 1] != c) continue;
    size_t a = i + 2;
    if (a >= n || s[a] == '\n') continue;
    size_t nl = s.find('\n', a);
    std::string_view line = std::string_view(s).substr(0, nl == std::string::npos ? n : nl);
    char close[2] = {c, c};
    size_t k = line.find(std::string_view(close, 2), a + 1);
    if (k == std::string_view::npos) continue;
    if (!any) out.reserve(n);
    any = true;
    out.append(s, last, i - last);
    out.append(s, a, k - a);
    last = k + 2;
    i = last - 1;
  }
  if (!any) return;
  out.append(s, last, n - last);
  s.swap(out);
}

// One to six '#' at a line start and the white space after them.
void headingPass(std::string& s) {
  replaceAll(s, '#', [](std::string_view t, size_t i, std::string&) -> size_t {
    if (i > 0 && t[i - 1] != '\n') return 0;
    size_t j = i;
    while (j < t.size() && t[j] == '#' && j - i < 6) ++j;
    if (!isSpace(at(t, j))) return 0;
    return skipSpace(t, j);
  });
}

// One code point decoded forwards from s[i] (U+FFFD for an ill-formed
// subpart).
char32_t decodeAt(std::string_view s, size_t i, size_t* len) {
  const utf8::Char ch = utf8::Next(s, i);
  *len = ch.len;
  return ch.cp;
}

// The last code point of s.
char32_t lastRune(std::string_view s) {
  size_t i = s.size() - 1;
  size_t stop = s.size() >= 4 ? s.size() - 4 : 0;
  while (i > stop && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  size_t len = 0;
  char32_t r = decodeAt(s, i, &len);
  return i + len == s.size() ? r : 0xFFFD;
}

bool letterOrNumber(char32_t r) {
  if (r < 0x80)
    return isDigit(static_cast<unsigned char>(r)) || isLetter(static_cast<unsigned char>(r));
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool isNumber(char32_t r) {
  if (r < 0x80) return isDigit(static_cast<unsigned char>(r));
  auto c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

struct VulgarEntry {
  std::string_view text, glyph;
};
constexpr VulgarEntry kVulgar[] = {
    {"1/2", "½"}, {"1/3", "⅓"}, {"2/3", "⅔"}, {"1/4", "¼"}, {"3/4", "¾"},
    {"1/5", "⅕"}, {"2/5", "⅖"}, {"3/5", "⅗"}, {"4/5", "⅘"}, {"1/6", "⅙"},
    {"5/6", "⅚"}, {"1/8", "⅛"}, {"3/8", "⅜"}, {"5/8", "⅝"}, {"7/8", "⅞"},
};

}  // namespace

void SetRendering(std::string_view mode) {
  gMode.store(mode == "latex" ? kLatex : mode == "simple" ? kSimple : kBoth);
}

std::string renderMode() {
  switch (gMode.load()) {
    case kLatex:
      return "latex";
    case kSimple:
      return "simple";
    default:
      return "both";
  }
}

const runeMap& superscripts() {
  static const runeMap m = makeMap(
      "0123456789+-=()ni",
      {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹", "⁺", "⁻", "⁼", "⁽", "⁾", "ⁿ", "ⁱ"});
  return m;
}

const runeMap& subscripts() {
  static const runeMap m = makeMap("0123456789+-=()", {"₀", "₁", "₂", "₃", "₄", "₅", "₆", "₇", "₈",
                                                       "₉", "₊", "₋", "₌", "₍", "₎"});
  return m;
}

std::pair<std::string, bool> mapScript(std::string_view text, const runeMap& map) {
  if (text.empty()) return {std::string(), false};
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || map[b].empty()) return {std::string(), false};
    out += map[b];
  }
  return {std::move(out), true};
}

std::string paren(std::string_view text) {
  bool simple = text.find_first_of(" +-*/") == std::string_view::npos &&
                text.find("×") == std::string_view::npos &&
                text.find("÷") == std::string_view::npos;
  if (simple) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  out.append("(").append(text).append(")");
  return out;
}

std::span<const std::pair<std::string_view, std::string_view>> latexSymbols() {
  return kSymbols;
}

std::string fractionText(std::string_view fraction) {
  size_t slash = fraction.find('/');
  if (slash == std::string_view::npos) return std::string(fraction);
  std::string_view num = fraction.substr(0, slash), den = fraction.substr(slash + 1);
  if (den.find_first_not_of('0') == std::string_view::npos) return std::string(fraction);
  std::string_view glyph;
  for (const auto& v : kVulgar) {
    if (v.text == fraction) glyph = v.glyph;
  }
  if (platform::legacyConsole) {
    if (glyph == "½" || glyph == "¼" || glyph == "¾") return std::string(glyph);
    return std::string(fraction);
  }
  if (!glyph.empty()) return std::string(glyph);
  auto [sup, okNum] = mapScript(num, superscripts());
  auto [sub, okDen] = mapScript(den, subscripts());
  if (!okNum || !okDen) return std::string(fraction);
  return sup + "⁄" + sub;
}

bool fractionStandsAlone(std::string_view before, std::string_view after) {
  if (!before.empty()) {
    char32_t r = lastRune(before);
    if (letterOrNumber(r) || r == '/' || r == '.' || r == ',' || r == ':' || r == '_' ||
        r == '\\' || r == U'√') {
      return false;
    }
  }
  if (!after.empty()) {
    size_t len = 0;
    char32_t r = decodeAt(after, 0, &len);
    if (letterOrNumber(r) || r == '/' || r == '_' || r == '\\') return false;
    if ((r == '.' || r == ',') && len < after.size()) {
      size_t len2 = 0;
      if (isNumber(decodeAt(after, len, &len2))) return false;
    }
  }
  return true;
}

std::string prettyFractions(std::string_view text) {
  std::string out;
  size_t last = 0;     // end of the text copied so far
  size_t matched = 0;  // end of the previous match: matches never overlap
  const size_t n = text.size();
  for (size_t p = text.find('/'); p != std::string_view::npos; p = text.find('/', p + 1)) {
    // Numerator: 1-4 digits that start at a word boundary.
    size_t s0 = p;
    while (s0 > matched && p - s0 < 5 && isDigit(static_cast<unsigned char>(text[s0 - 1]))) --s0;
    if (s0 == p || p - s0 > 4) continue;
    if (s0 > 0 && isWord(static_cast<unsigned char>(text[s0 - 1]))) continue;
    // Denominator: 1-4 digits that end at a word boundary.
    size_t e = p + 1;
    while (e < n && e - p <= 5 && isDigit(static_cast<unsigned char>(text[e]))) ++e;
    if (e == p + 1 || e - p - 1 > 4) continue;
    if (e < n && isWord(static_cast<unsigned char>(text[e]))) continue;
    matched = e;
    if (!fractionStandsAlone(text.substr(0, s0), text.substr(e))) continue;
    if (out.empty()) out.reserve(n);
    out.append(text.substr(last, s0 - last));
    out += fractionText(text.substr(s0, e - s0));
    last = e;
  }
  if (last == 0) return std::string(text);
  out.append(text.substr(last));
  return out;
}

std::string latexMath(std::string_view text) {
  std::string s;
  if (text.find('\\') == std::string_view::npos && text.find('$') == std::string_view::npos) {
    s.assign(text);
  } else {
    std::vector<size_t> escapedDollars;
    s = literalPass(text, escapedDollars);
    if (s.find('$') != std::string::npos) dollarPass(s, escapedDollars);
  }
  if (s.find('\\') != std::string::npos) {
    // Each pass resolves the innermost level of nesting; deeper nesting than
    // eight levels keeps its remaining LaTeX.
    for (int pass = 0; pass < 8 && hasNestingCommand(s); ++pass) {
      bool changed = wrapperPass(s);
      changed |= fracPass(s);
      changed |= sqrtIndexPass(s);
      changed |= sqrtPass(s);
      if (!changed) break;
    }
    commandPass(s);
  }
  if (s.find('^') != std::string::npos) {
    supBracePass(s);
    supBarePass(s);
  }
  if (s.find('_') != std::string::npos) {
    subBracePass(s);
    subBarePass(s);
  }
  return s;
}

std::string plainMath(std::string_view text) {
  std::string s(text);
  removeBackticks(s);
  boldPass(s);
  headingPass(s);
  int mode = gMode.load(std::memory_order_relaxed);
  if (mode != kSimple) s = latexMath(s);
  if (mode != kLatex && s.find('/') != std::string::npos) s = prettyFractions(s);
  return s;
}

}  // namespace tavrin::answer
