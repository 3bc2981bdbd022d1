// The LaTeX passes of the prettifier, the character maps they share with the
// fractions, and plainMath, which runs every pass the render mode allows.
#include "answer/latex.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "answer/passes.h"

namespace tavrin::answer {

using detail::at;
using detail::isDigit;
using detail::isLetter;
using detail::isSpace;
using detail::replaceAll;
using detail::skipSpace;

namespace {

enum Mode : int { kLatex, kSimple, kBoth };
std::atomic<int> gMode{kBoth};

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
  detail::stripMarkdown(s);
  int mode = gMode.load(std::memory_order_relaxed);
  if (mode != kSimple) s = latexMath(s);
  if (mode != kLatex && s.find('/') != std::string::npos) s = prettyFractions(s);
  return s;
}

}  // namespace tavrin::answer
