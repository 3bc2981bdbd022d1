// Checking a student's working, line by line, and the helpers the kinds of
// question share: lists, exact roots with surds, and small node tools.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

std::string lowerOf(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isLetter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// Square-free part: n = k²·m with m as small as trial division finds.
void squareFree(Int n, Int& k, Int& m) {
  k = 1;
  m = 1;
  for (unsigned long p = 2; p <= 10000; ++p) {
    Int pp = Int(p) * p;
    if (pp > n) break;
    while (mpz_divisible_p(n.get_mpz_t(), pp.get_mpz_t())) {
      n /= pp;
      k *= p;
    }
  }
  Int r = exactRoot(n);
  if (r > 1) {
    k *= r;
    n = 1;
  }
  m = n;
}

Surd surdAdd(const Surd& x, const Surd& y, int sign) {
  Rational yb = sign > 0 ? y.b : -y.b;
  if (!x.b.isZero() && !y.b.isZero() && x.d != y.d)
    throw MathError("this mixes different square roots");
  Surd r{x.a + (sign > 0 ? y.a : -y.a), x.b + yb, x.b.isZero() ? y.d : x.d};
  if (r.b.isZero()) r.d = 1;
  return r;
}

Surd surdMul(const Surd& x, const Surd& y) {
  if (!x.b.isZero() && !y.b.isZero() && x.d != y.d)
    throw MathError("this mixes different square roots");
  Int d = x.b.isZero() ? y.d : x.d;
  Surd r{x.a * y.a + x.b * y.b * Rational(d), x.a * y.b + x.b * y.a, d};
  if (r.b.isZero()) r.d = 1;
  return r;
}

Surd surdDiv(const Surd& x, const Surd& y) {
  // Multiply top and bottom by the conjugate.
  Surd conj{y.a, -y.b, y.d};
  Rational bottom = y.a * y.a - y.b * y.b * Rational(y.d);
  if (bottom.isZero()) throw MathError("division by zero is undefined");
  Surd top = surdMul(x, conj);
  Surd r{top.a / bottom, top.b / bottom, top.d};
  if (r.b.isZero()) r.d = 1;
  return r;
}

void addUnique(std::vector<Surd>& out, const Surd& v) {
  if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
}

}  // namespace

void Solution::add(std::string full, std::string brief) {
  if (steps.size() >= 80) throw MathError("this question has too many steps to work through");
  steps.push_back({std::move(full), std::move(brief)});
  if (onStep) onStep(steps.back());
}

uint64_t Rng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

long Rng::between(long lo, long hi) {
  return lo + static_cast<long>(next() % static_cast<uint64_t>(hi - lo + 1));
}

long Rng::nonZero(long lo, long hi) {
  for (;;) {
    long v = between(lo, hi);
    if (v != 0) return v;
  }
}

std::string trimmed(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool hasWord(const std::string& lower, const std::string& word) {
  for (size_t pos = lower.find(word); pos != std::string::npos; pos = lower.find(word, pos + 1)) {
    bool startOk = pos == 0 || !isLetter(lower[pos - 1]);
    size_t end = pos + word.size();
    bool endOk = end >= lower.size() || !isLetter(lower[end]);
    if (startOk && endOk) return true;
  }
  return false;
}

std::string after(const std::string& text, const std::string& lower, const std::string& word) {
  for (size_t pos = lower.find(word); pos != std::string::npos; pos = lower.find(word, pos + 1)) {
    bool startOk = pos == 0 || !isLetter(lower[pos - 1]);
    size_t end = pos + word.size();
    bool endOk = end >= lower.size() || !isLetter(lower[end]);
    if (startOk && endOk) return trimmed(text.substr(end));
  }
  return {};
}

std::string mathsAfter(const Asked& q, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (hasWord(q.lower, w))
      return stripInstructions(normaliseSigns(after(q.raw, q.lower, w))).rest;
  return {};
}

bool wordsIn(const Asked& q, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (hasWord(q.lower, w)) return true;
  return false;
}

NodeP parseOne(const std::string& text, bool letters, Parsed* found) {
  ParseOptions o;
  o.letters = letters;
  o.timesX = !letters;
  std::vector<NodeP> parts = parseParts(text, o, found);
  if (parts.size() != 1) throw MathError("an expression was expected here, not an equation");
  return parts[0];
}

std::vector<std::string> splitList(const std::string& text, bool andOr) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  std::string low = lowerOf(text);
  auto flush = [&] {
    std::string t = trimmed(cur);
    if (!t.empty()) out.push_back(t);
    cur.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (depth == 0 && (c == ',' || c == ';')) {
      // "1,000": a comma between digit groups stays in the number.
      auto digitAt = [&](size_t k) {
        return k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]));
      };
      bool thousands = c == ',' && i > 0 && digitAt(i - 1) && digitAt(i + 1) && digitAt(i + 2) &&
                       digitAt(i + 3) && !digitAt(i + 4);
      if (!thousands) {
        flush();
        continue;
      }
    }
    if (andOr && depth == 0 && (i == 0 || !isLetter(text[i - 1]))) {
      bool matched = false;
      for (const char* w : {"and", "or"}) {
        size_t n = std::string(w).size();
        if (low.compare(i, n, w) == 0 && (i + n >= text.size() || !isLetter(text[i + n]))) {
          flush();
          i += n - 1;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    cur.push_back(c);
  }
  flush();
  return out;
}

std::string withDecimal(const Rational& v, bool decimal) {
  std::string s = v.latex(decimal);
  if (!v.isInt() && !(decimal && v.terminates()) && v.terminates() && v.den() <= 1000000)
    s += " = " + v.decimalText();
  return s;
}

bool isNumber(const NodeP& n) {
  if (n->op == Op::Num) return true;
  return n->op == Op::Neg && n->a->op == Op::Num;
}

NodeP substitute(const NodeP& n, const std::map<char, Rational>& known) {
  if (!n) return n;
  if (n->op == Op::Var) {
    auto it = known.find(n->letter);
    if (it == known.end()) return n;
    auto c = std::make_shared<Node>();
    c->value = it->second;
    c->paren = true;
    return c;
  }
  if (!n->a) return n;
  auto c = std::make_shared<Node>(*n);
  c->a = substitute(n->a, known);
  c->b = substitute(n->b, known);
  return c;
}

// --- Working lines -------------------------------------------------------------

std::vector<WorkLine> workingLines(std::string_view working) {
  std::vector<WorkLine> out;
  std::string cur;
  auto flush = [&] {
    std::string t = trimmed(cur);
    cur.clear();
    if (t.empty()) return;
    WorkLine l;
    l.text = t;
    l.joined = t;
    if (t[0] == '=' && !out.empty()) {
      // Continues the line before from its last part.
      const std::string& prev = out.back().joined;
      size_t eq = prev.rfind('=');
      std::string last = trimmed(eq == std::string::npos ? prev : prev.substr(eq + 1));
      // A line before with several answers ("x = 2 or x = 3") has no single last part.
      l.joined = last + " " + t;
    }
    l.where = "Line " + std::to_string(out.size() + 1) + " (" + t + ")";
    out.push_back(std::move(l));
  };
  for (char c : working) {
    if (c == '\n' || c == ';')
      flush();
    else
      cur.push_back(c);
  }
  flush();
  return out;
}

// --- Surds and roots -----------------------------------------------------------

std::string Surd::latex() const {
  if (b.isZero()) return a.latex(false);
  // One fraction: (p ± q√d)/r.
  Int r = lcm(a.den(), b.den());
  Rational p = a * Rational(r), q = b * Rational(r);
  std::string root = "\\sqrt{" + intText(d) + "}";
  std::string qs = q.abs() == Rational(1) ? root : intText(abs(q.num())) + root;
  std::string top;
  if (p.isZero())
    top = (q.negative() ? "-" : "") + qs;
  else
    top = p.latex(false) + (q.negative() ? " - " : " + ") + qs;
  if (r == 1) return top;
  return "\\frac{" + top + "}{" + intText(r) + "}";
}

double Surd::approx() const {
  return a.toDouble() + b.toDouble() * std::sqrt(d.get_d());
}

Surd sqrtOf(const Rational& r) {
  if (r.negative()) throw MathError("a negative number has no real square root");
  // √(p/q) = √(p·q)/q.
  Int pq = r.num() * r.den();
  Int k, m;
  squareFree(pq, k, m);
  Rational coef = Rational::of(k, r.den());
  if (m == 1) return Surd{coef, Rational(0), 1};
  return Surd{Rational(0), coef, m};
}

std::vector<Surd> surdValues(const NodeP& n, const std::map<char, Rational>& known) {
  auto both = [&](const NodeP& x, const NodeP& y, auto&& f) {
    std::vector<Surd> out;
    for (const Surd& u : surdValues(x, known))
      for (const Surd& v : surdValues(y, known)) addUnique(out, f(u, v));
    if (out.size() > 8) throw MathError("this line has too many values to compare");
    return out;
  };
  switch (n->op) {
    case Op::Num:
      return {Surd{n->value, Rational(0), 1}};
    case Op::Var: {
      auto it = known.find(n->letter);
      if (it == known.end())
        throw MathError("the letter " + std::string(1, n->letter) + " has no value here");
      return {Surd{it->second, Rational(0), 1}};
    }
    case Op::Add:
      return both(n->a, n->b, [](const Surd& u, const Surd& v) { return surdAdd(u, v, 1); });
    case Op::Sub:
      return both(n->a, n->b, [](const Surd& u, const Surd& v) { return surdAdd(u, v, -1); });
    case Op::PlusMinus: {
      std::vector<Surd> out;
      for (const Surd& u : surdValues(n->a, known))
        for (const Surd& v : surdValues(n->b, known)) {
          addUnique(out, surdAdd(u, v, 1));
          addUnique(out, surdAdd(u, v, -1));
        }
      return out;
    }
    case Op::Mul:
      return both(n->a, n->b, surdMul);
    case Op::Div:
      return both(n->a, n->b, surdDiv);
    case Op::Neg: {
      std::vector<Surd> out;
      for (const Surd& u : surdValues(n->a, known)) addUnique(out, Surd{-u.a, -u.b, u.d});
      return out;
    }
    case Op::Pct: {
      std::vector<Surd> out;
      for (const Surd& u : surdValues(n->a, known))
        addUnique(out, surdMul(u, Surd{Rational::of(1, 100), Rational(0), 1}));
      return out;
    }
    case Op::Sqrt: {
      std::vector<Surd> out;
      for (const Surd& u : surdValues(n->a, known)) {
        if (!u.b.isZero()) throw MathError("a square root of a square root is beyond this service");
        addUnique(out, sqrtOf(u.a));
      }
      return out;
    }
    case Op::Pow: {
      std::vector<Surd> exps = surdValues(n->b, known);
      if (exps.size() != 1 || !exps[0].b.isZero() || !exps[0].a.isInt() || !exps[0].a.fitsLong() ||
          exps[0].a.toLong() < 0 || exps[0].a.toLong() > 16)
        throw MathError("this power can't be worked out here");
      long e = exps[0].a.toLong();
      std::vector<Surd> out;
      for (const Surd& u : surdValues(n->a, known)) {
        Surd r{Rational(1), Rational(0), 1};
        for (long k = 0; k < e; ++k) r = surdMul(r, u);
        addUnique(out, r);
      }
      return out;
    }
  }
  return {};
}

Roots rootsOf(const Poly& p, char x) {
  Roots r;
  if (!p.letters().empty() && p.letters() != std::string(1, x))
    throw MathError("it has a letter the question doesn't");
  if (p.lowestDegreeIn(x) < 0) throw MathError("it has the unknown in a denominator");
  int deg = p.degreeIn(x);
  if (p.isZero()) {
    r.all = true;
    return r;
  }
  Rational a = p.coefficient(x, 2).constantValue(), b = p.coefficient(x, 1).constantValue(),
           c = p.coefficient(x, 0).constantValue();
  if (deg == 0) return r;
  if (deg == 1) {
    r.values.push_back({-c / b, Rational(0), 1});
    return r;
  }
  if (deg > 2) {
    // x^k·q(x) with q of degree at most 2.
    int low = 0;
    while (p.coefficient(x, low).isZero()) ++low;
    if (deg - low > 2) throw MathError("it goes beyond a quadratic equation");
    Poly q;
    for (int k = low; k <= deg; ++k) q = q + p.coefficient(x, k) * Poly::letter(x).pow(k - low);
    r = rootsOf(q, x);
    addUnique(r.values, Surd{Rational(0), Rational(0), 1});
    return r;
  }
  Rational disc = b * b - Rational(4) * a * c;
  if (disc.negative()) return r;
  Surd s = sqrtOf(disc);
  Rational twoA = Rational(2) * a;
  addUnique(r.values, Surd{(-b + s.a) / twoA, s.b / twoA, s.d});
  addUnique(r.values, Surd{(-b - s.a) / twoA, -s.b / twoA, s.d});
  for (Surd& v : r.values)
    if (v.b.isZero()) v.d = 1;
  return r;
}

bool sameRoots(const Roots& a, const Roots& b) {
  if (a.all || b.all) return a.all == b.all;
  if (a.values.size() != b.values.size()) return false;
  for (const Surd& v : a.values)
    if (std::find(b.values.begin(), b.values.end(), v) == b.values.end()) return false;
  return true;
}

std::string describeRoots(const Roots& r, char x) {
  std::string xs(1, x);
  if (r.all) return "is true for every " + xs;
  if (r.values.empty()) return "has no solution";
  std::string s = "gives ";
  for (size_t i = 0; i < r.values.size(); ++i)
    s += (i ? " or " : "") + xs + " = " + r.values[i].latex();
  return s;
}

// --- The three kinds of check --------------------------------------------------

namespace {

// True when n has a letter without a value in `known`.
bool hasLetterOtherThan(const NodeP& n, const std::map<char, Rational>& known) {
  if (!n) return false;
  if (n->op == Op::Var) return !known.count(n->letter);
  return hasLetterOtherThan(n->a, known) || hasLetterOtherThan(n->b, known);
}

std::vector<NodeP> readLine(const WorkLine& l, bool letters, Verdict& v) {
  try {
    ParseOptions o;
    o.letters = letters;
    o.timesX = !letters;
    o.roots = true;
    return parseParts(normaliseSigns(l.joined), o);
  } catch (const MathError& e) {
    v.verdict = "incorrect";
    v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
    return {};
  }
}

bool contains(const std::vector<Rational>& vs, const Rational& v) {
  return std::find(vs.begin(), vs.end(), v) != vs.end();
}

Verdict finishedVerdict(bool finished) {
  Verdict v;
  v.verdict = finished ? "correct" : "incomplete";
  v.note = finished ? "Every line follows from the one before, and the answer is right."
                    : "Every line so far follows from the one before, but the working stops "
                      "before the final answer.";
  return v;
}

Verdict noWorking() {
  Verdict v;
  v.verdict = "incomplete";
  v.note = "There is no working to check yet: write each step on its own line.";
  return v;
}

}  // namespace

Verdict checkValues(const std::vector<WorkLine>& lines, const ValueCheck& c) {
  if (lines.empty()) return noWorking();
  Verdict v;
  struct Seen {
    const WorkLine* line;
    Rational value;
    NodeP last;
    std::vector<NodeP> parts;
  };
  std::vector<Seen> seen;
  for (const WorkLine& line : lines) {
    WorkLine l = line;
    if (&line == &lines.front() && trimmed(l.joined).rfind('=', 0) == 0)
      l.joined = c.question + " " + l.joined;  // continues the question itself
    std::vector<NodeP> parts = readLine(l, false, v);
    if (parts.empty()) return v;
    std::vector<Rational> values;
    try {
      for (const NodeP& p : parts) values.push_back(eval(p));
      // "\frac{1}{4} \times 100 = 25%": a percent sign after the answer
      // names its unit.
      if (c.percentUnit)
        for (size_t k = 1; k < parts.size(); ++k)
          if (parts[k]->op == Op::Pct && values[k] != values[k - 1] &&
              eval(parts[k]->a) == values[k - 1])
            values[k] = values[k - 1];
    } catch (const MathError& e) {
      v.verdict = "incorrect";
      v.mistake = l.where + ": " + e.what() + ".";
      return v;
    }
    if (parts.size() == 1) {
      bool right = values[0] == c.answer || contains(c.alsoFinal, values[0]) ||
                   contains(c.finals, values[0]);
      if (!right) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": " + render(parts[0], c.decimal) + " is worth " +
                    values[0].latex(c.decimal) + ", but " + c.question + " is worth " +
                    c.answer.latex(c.decimal) + ".";
        return v;
      }
    }
    for (size_t k = 1; k < parts.size(); ++k) {
      if (values[k] != values[k - 1]) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": " + render(parts[k - 1], c.decimal) + " is worth " +
                    values[k - 1].latex(c.decimal) + ", not " + render(parts[k], c.decimal) +
                    (isNumber(parts[k]) ? "" : " (" + values[k].latex(c.decimal) + ")") + ".";
        return v;
      }
    }
    seen.push_back({&line, values.back(), parts.back(), parts});
  }
  const Seen& last = seen.back();
  // Finished when some part of the line is in the answer's final form
  // ("6 + 4 = 10 = 5 \times 2" has written 10).
  auto isFinal = [&](const Seen& s) {
    for (const NodeP& part : s.parts)
      if (c.finished ? c.finished(part) : isNumber(part)) return true;
    return false;
  };
  if (!c.finals.empty()) {
    // Several answers (the shares of a ratio): each must be reached.
    bool all = true;
    for (const Rational& f : c.finals) {
      bool found = false;
      for (const Seen& s : seen) found = found || (s.value == f && isFinal(s));
      all = all && found;
    }
    if (all) return finishedVerdict(true);
  } else if (last.value == c.answer || contains(c.alsoFinal, last.value)) {
    return finishedVerdict(isFinal(last));
  }
  // Every line is true, yet the working ends away from the answer: name
  // the first line that leaves the method.
  const Seen* off = nullptr;
  for (const Seen& s : seen) {
    bool onTheWay = s.value == c.answer || contains(c.alsoFinal, s.value) ||
                    contains(c.expected, s.value) || contains(c.finals, s.value);
    if (!onTheWay && (!c.expected.empty() || !c.finals.empty() || s.value == last.value)) {
      off = &s;
      break;
    }
  }
  if (!off) return finishedVerdict(false);
  v.verdict = "incorrect";
  std::string answer = c.finals.empty() ? c.answer.latex(c.decimal) : "";
  if (!c.finals.empty())
    for (size_t i = 0; i < c.finals.size(); ++i)
      answer += (i ? " and " : "") + c.finals[i].latex(c.decimal);
  v.mistake = off->line->where + " leads to " + off->value.latex(c.decimal) +
              ", which is not a step towards the answer to " + c.question + " (" + answer + ").";
  return v;
}

Verdict checkIdentity(const std::vector<WorkLine>& lines, const IdentityCheck& c) {
  if (lines.empty()) return noWorking();
  Verdict v;
  std::string prev = c.question;
  NodeP lastPart;
  for (const WorkLine& l : lines) {
    WorkLine read = l;
    if (&l == &lines.front() && trimmed(read.joined).rfind('=', 0) == 0)
      read.joined = c.question + " " + read.joined;  // continues the question itself
    if (c.prepare && !c.prepare(read.joined)) continue;
    std::vector<NodeP> parts = readLine(read, true, v);
    if (parts.empty()) return v;
    for (const NodeP& part : parts) {
      Poly got;
      try {
        got = toPoly(part);
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": " + e.what() + ".";
        return v;
      }
      if (got != c.target) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": " + render(part, false) + " is not the same as " + prev +
                    (prev == c.targetText ? "" : ", which comes to " + c.targetText) + ".";
        return v;
      }
    }
    prev = l.text;
    lastPart = parts.back();
  }
  if (!lastPart) return noWorking();
  return finishedVerdict(c.finished ? c.finished(lastPart) : true);
}

Verdict checkEquation(const std::vector<WorkLine>& lines, const EquationCheck& c) {
  if (lines.empty()) return noWorking();
  Verdict v;
  std::string prev = c.question;
  std::map<char, Rational> known;
  bool finished = false;
  for (const WorkLine& l : lines) {
    std::vector<std::string> alternatives = splitList(l.joined, true);
    if (alternatives.empty()) continue;
    // Definitions of other letters: "a = 1, b = 5, c = 6".
    bool definitions = true;
    std::vector<std::pair<char, NodeP>> defs;
    for (const std::string& alt : alternatives) {
      std::string t = trimmed(normaliseSigns(alt));
      if (t.size() >= 2 && std::isalpha(static_cast<unsigned char>(t[0])) && t[0] != c.unknown &&
          trimmed(t.substr(1)).rfind('=', 0) == 0) {
        try {
          ParseOptions o;
          o.letters = true;
          o.roots = true;
          std::vector<NodeP> parts = parseParts(trimmed(t.substr(1)).substr(1), o);
          // "D = b^2 - 4ac = 5": every part is the letter's value.
          for (const NodeP& part : parts) defs.emplace_back(t[0], part);
        } catch (const MathError&) {
          definitions = false;
        }
      } else {
        definitions = false;
      }
    }
    if (definitions) {
      std::map<char, Rational> first;
      for (const auto& [letter, value] : defs) {
        try {
          Rational r = eval(value, &known);
          if (auto seen = first.find(letter); seen != first.end()) {
            if (seen->second != r) {
              v.verdict = "incorrect";
              v.mistake = l.where + ": " + render(value, false) + " is worth " + r.latex() +
                          ", not " + seen->second.latex() + ".";
              return v;
            }
            continue;
          }
          first[letter] = r;
          if (c.definition)
            if (auto wrong = c.definition(letter, r)) {
              v.verdict = "incorrect";
              v.mistake = l.where + ": " + *wrong;
              return v;
            }
          known[letter] = r;
        } catch (const MathError& e) {
          v.verdict = "incorrect";
          v.mistake = l.where + ": " + e.what() + ".";
          return v;
        }
      }
      continue;
    }
    // A calculation with known letters only ("b^2 - 4ac = 9 - 4 = 5") must
    // simply be true.
    if (alternatives.size() == 1) {
      WorkLine whole = l;
      std::vector<NodeP> parts = readLine(whole, true, v);
      if (parts.empty()) return v;
      bool numeric = parts.size() > 1;
      for (const NodeP& part : parts) numeric = numeric && !hasLetterOtherThan(part, known);
      if (numeric) {
        try {
          Rational first = eval(parts[0], &known);
          for (size_t k = 1; k < parts.size(); ++k) {
            Rational next = eval(parts[k], &known);
            if (next != first) {
              v.verdict = "incorrect";
              v.mistake = l.where + ": " + render(parts[k - 1], false) + " is worth " +
                          first.latex() + ", not " + next.latex() + ".";
              return v;
            }
          }
        } catch (const MathError& e) {
          v.verdict = "incorrect";
          v.mistake = l.where + ": " + e.what() + ".";
          return v;
        }
        continue;
      }
    }
    Roots got;
    bool allSolved = true;
    for (const std::string& alt : alternatives) {
      WorkLine part = l;
      part.joined = alt;
      std::vector<NodeP> parts = readLine(part, true, v);
      if (parts.empty()) return v;
      try {
        Roots r;
        if (parts.size() == 1) {
          // A value of the unknown alone: "x = 2 or -3".
          for (const Surd& s : surdValues(substitute(parts[0], known), known))
            addUnique(r.values, s);
        } else {
          for (size_t k = 0; k + 1 < parts.size(); ++k) {
            NodeP a = substitute(parts[k], known), b = substitute(parts[k + 1], known);
            Roots here;
            bool aAlone = a->op == Op::Var && a->letter == c.unknown;
            bool bAlone = b->op == Op::Var && b->letter == c.unknown;
            if ((aAlone && !hasUnknown(b)) || (bAlone && !hasUnknown(a))) {
              for (const Surd& s : surdValues(aAlone ? b : a, known)) addUnique(here.values, s);
            } else {
              if (!aAlone && !bAlone) allSolved = false;
              here = rootsOf(toPoly(a) - toPoly(b), c.unknown);
            }
            if (k == 0) {
              r = here;
            } else if (!sameRoots(here, r)) {
              v.verdict = "incorrect";
              v.mistake = l.where + ": its parts don't agree: one " + describeRoots(r, c.unknown) +
                          ", the next " + describeRoots(here, c.unknown) + ".";
              return v;
            }
          }
          if (parts.size() > 2) allSolved = false;
        }
        if (r.all) got.all = true;
        for (const Surd& s : r.values) addUnique(got.values, s);
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": " + e.what() + ".";
        return v;
      }
    }
    if (!sameRoots(got, c.target)) {
      v.verdict = "incorrect";
      v.mistake = l.where + " does not follow from " + prev + ": it " +
                  describeRoots(got, c.unknown) + ", but the line before " +
                  describeRoots(c.target, c.unknown) + ".";
      return v;
    }
    finished = allSolved || c.target.all || c.target.values.empty();
    prev = l.text;
  }
  return finishedVerdict(finished);
}

}  // namespace tavrin::server::maths
