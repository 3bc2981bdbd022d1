// Fractional and negative indices (27^{2/3}, 16^{-1/2}) and surds:
// simplifying roots, rationalising a denominator and expanding brackets
// that hold roots. Values are exact sums of rational multiples of square
// roots of square-free whole numbers, which are equal only when they are
// the same sum.
#include <gmp.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "core/ascii.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// Radicands are kept small enough that trial division finds every square
// factor.
const Int kMaxRadicand = Int(100000000);

// Σ c·√d: radicand (1 for the whole part) → coefficient, none zero.
using SurdSum = std::map<Int, Rational>;

// Zero is stored as an empty map, not as a 0 under radicand 1. The rest of the code relies on
// this: two equal values are then equal maps, and empty() is the test for zero.
SurdSum constant(const Rational& v) {
  SurdSum s;
  if (!v.isZero()) s[Int(1)] = v;
  return s;
}

// Rational means zero, or a single term whose radicand is 1. The value 3 + √2 has two terms and √2
// alone has the key 2, so both fail.
bool isRational(const SurdSum& s) {
  return s.empty() || (s.size() == 1 && s.begin()->first == 1);
}

// Roots in s are ignored, so callers test isRational first and use this to read out the whole
// value.
Rational rationalPart(const SurdSum& s) {
  auto it = s.find(Int(1));
  return it == s.end() ? Rational(0) : it->second;
}

// Adds c·√d in place. d must already be square-free, since nothing is simplified here.
void addTerm(SurdSum& s, const Int& d, const Rational& c) {
  // count() comes first because s[d] on a missing key would insert a zero coefficient.
  Rational next = s.count(d) ? s[d] + c : c;
  // A cancelled term is erased, so √2 − √2 becomes the empty map and compares equal to zero.
  if (next.isZero())
    s.erase(d);
  else
    s[d] = next;
}

// n = k²·m with m square-free.
void squareFree(Int n, Int& k, Int& m) {
  // The limit of 10^8 keeps p at 10000 or less in the loop below, so a huge input can't tie up the
  // service.
  if (n > kMaxRadicand) throw MathError("the numbers under the root are too large to work with");
  k = 1;
  // p also runs through composites, which is harmless: by the time p = 4 is tried, no factor of 4
  // is left in n. The bound shrinks as n does. For 72, p = 2 leaves 18 with k = 2, p = 3 leaves 2
  // with k = 6, and the loop ends with m = 2.
  for (unsigned long p = 2; Int(p) * p <= n; ++p) {
    Int pp = Int(p) * p;
    while (mpz_divisible_p(n.get_mpz_t(), pp.get_mpz_t())) {
      n /= pp;
      k *= p;
    }
  }
  m = n;
}

// √r for a rational r ≥ 0: √(p/q) = √(pq)/q.
SurdSum rootOf(const Rational& r) {
  if (r.negative()) throw MathError("a negative number has no real square root");
  // Zero has to leave here, as a zero radicand would break the rule that no stored term is zero.
  if (r.isZero()) return {};
  Int k, m;
  // The size limit in squareFree applies to the product p·q, not to each part. For √(8/9) the
  // product is 72 = 6²·2, so the result is (6/9)√2, which is (2/3)√2.
  squareFree(r.num() * r.den(), k, m);
  SurdSum s;
  s[m] = Rational::of(k, r.den());
  return s;
}

// A sign above zero adds b and any other value subtracts it. Going through addTerm keeps cancelled
// terms out of the result.
SurdSum plus(const SurdSum& a, const SurdSum& b, int sign = 1) {
  SurdSum s = a;
  for (const auto& [d, c] : b) addTerm(s, d, sign > 0 ? c : -c);
  return s;
}

// Multiplies every term by every term, and addTerm gathers equal radicands: (1 + √2)(1 + √2) gives
// 1 + √2 + √2 + 2, stored as 3 + 2√2.
SurdSum times(const SurdSum& a, const SurdSum& b) {
  SurdSum s;
  for (const auto& [d1, c1] : a)
    for (const auto& [d2, c2] : b) {
      // √d1·√d2 = √(d1·d2) = g·√(d1·d2/g²), g = gcd(d1, d2).
      Int g = gcd(d1, d2);
      // With the gcd taken out, the two quotients are square-free and share no factor, so their
      // product is square-free too and needs no trial division. For √6·√10, g = 2 and the result
      // is 2√15.
      addTerm(s, d1 / g * (d2 / g), c1 * c2 * Rational(g));
    }
  // valueOf multiplies repeatedly for powers, so this stops the number of terms from growing at
  // each step.
  if (s.size() > 64) throw MathError("this has too many different roots to work with");
  return s;
}

// The factor that makes the bottom rational: √d for one term, the
// conjugate (the second sign changed) for two.
SurdSum conjugateOf(const SurdSum& bottom) {
  // The coefficient is left out on purpose: for 3√2 the factor is √2, and the bottom becomes 6.
  if (bottom.size() == 1) {
    SurdSum s;
    s[bottom.begin()->first] = Rational(1);
    return s;
  }
  // The cross terms cancel, leaving c1²·d1 − c2²·d2. This is rational, and it can't be zero,
  // because two different square-free radicands are never in the ratio of two squares. So 3 + √2
  // gives 9 − 2 = 7, and √2 + √3 gives 2 − 3 = −1.
  if (bottom.size() == 2) {
    SurdSum s = bottom;
    auto second = std::next(s.begin());
    second->second = -second->second;
    return s;
  }
  throw MathError("dividing by a sum of more than two terms with roots is beyond this service");
}

// Top and bottom are multiplied by the same factor until the bottom is rational, then each
// coefficient is divided by it. For 1/(3 + √2) the factor is 3 − √2, and the result is 3/7 −
// (1/7)√2.
SurdSum over(const SurdSum& top, const SurdSum& bottom) {
  if (bottom.empty()) throw MathError("division by zero is undefined");
  SurdSum t = top, b = bottom;
  if (!isRational(b)) {
    SurdSum conj = conjugateOf(b);
    t = times(t, conj);
    b = times(b, conj);
    if (!isRational(b)) throw MathError("this denominator can't be made rational here");
  }
  Rational d = rationalPart(b);
  SurdSum s;
  // Dividing non-zero coefficients by a non-zero number can't give zero, so the terms can be
  // stored directly without addTerm.
  for (const auto& [r, c] : t) s[r] = c / d;
  return s;
}

// The exact q-th root of a whole number, or -1.
Int wholeRoot(const Int& n, unsigned long q) {
  // -1 can't be confused with a real result, since the root of a number that passes this test is
  // at least 0. Negative numbers are turned away even for odd q, so -8 has no cube root here.
  if (sgn(n) < 0) return -1;
  Int r;
  // mpz_root returns zero when the root was rounded down, so 10 with q = 2 is refused rather than
  // read as 3.
  if (mpz_root(r.get_mpz_t(), n.get_mpz_t(), q) == 0) return -1;
  return r;
}

// base^(p/q) for a rational base > 0 when both parts are perfect q-th
// powers; nullopt otherwise.
std::optional<Rational> exactPower(const Rational& base, const Rational& e) {
  // Keeps both parts of the index within 64, so the root and the power stay small enough to
  // compute. The fits tests come with them because get_ui and get_si below would silently cut off
  // larger numbers.
  if (!e.den().fits_ulong_p() || e.den() > 64 || !e.num().fits_slong_p() || abs(e.num()) > 64)
    return std::nullopt;
  unsigned long q = e.den().get_ui();
  // The two parts are tested separately, which needs a base in lowest terms: 4/9 passes for q = 2,
  // but 8/18 would fail.
  Int top = wholeRoot(base.num(), q), bottom = wholeRoot(base.den(), q);
  if (top < 0 || bottom < 0) return std::nullopt;
  // The root is taken before the power, so the numbers stay small: 27^{2/3} is 3² = 9 and
  // 16^{-1/2} is 4^{-1} = 1/4.
  return Rational::of(top, bottom).pow(Rational(e.num().get_si()));
}

// Works out a parsed expression exactly, from the leaves up. Anything with no exact form as a sum
// of square roots ends in a MathError whose text is shown to the student by checkExact, so the
// wording matters.
SurdSum valueOf(const NodeP& n) {
  switch (n->op) {
    case Op::Num:
      return constant(n->value);
    case Op::Add:
      return plus(valueOf(n->a), valueOf(n->b));
    case Op::Sub:
      return plus(valueOf(n->a), valueOf(n->b), -1);
    case Op::Neg:
      return plus({}, valueOf(n->a), -1);
    case Op::Mul:
      return times(valueOf(n->a), valueOf(n->b));
    case Op::Div:
      return over(valueOf(n->a), valueOf(n->b));
    case Op::Pct:
      return over(valueOf(n->a), constant(Rational(100)));
    case Op::Sqrt: {
      SurdSum inner = valueOf(n->a);
      // The test is on the value, not on how it was written: √(√2·√2) is accepted because the
      // inside is already 2, while √(1 + √2) is refused.
      if (!isRational(inner))
        throw MathError("a root of an expression with roots is beyond this service");
      return rootOf(rationalPart(inner));
    }
    case Op::Pow: {
      SurdSum e = valueOf(n->b), b = valueOf(n->a);
      if (!isRational(e)) throw MathError("a root in an index is beyond this service");
      Rational k = rationalPart(e);
      // Whole powers are repeated products, so they also work for a base with roots. Index 0 skips
      // the loop and gives 1. A negative index divides 1 by the product, so zero to a negative
      // power is refused by over().
      if (k.isInt()) {
        // fitsLong must be asked before toLong. The limit of 64 also bounds the loop below.
        if (!k.fitsLong() || std::labs(k.toLong()) > 64)
          throw MathError("this power is too large to work out with roots");
        SurdSum r = constant(Rational(1));
        for (long i = 0; i < std::labs(k.toLong()); ++i) r = times(r, b);
        return k.negative() ? over(constant(Rational(1)), r) : r;
      }
      if (!isRational(b) || !(rationalPart(b) > Rational(0)))
        throw MathError("a fractional index is worked out here for a positive number only");
      Rational base = rationalPart(b);
      // A perfect power is tried first because it covers every root, not only square roots.
      if (auto v = exactPower(base, k)) return constant(*v);
      // Halves can still be written as surds when the base is no perfect square: 2^{3/2} is
      // √2·√2·√2 = 2√2, and 8^{-1/2} is 1/(2√2) = √2/4. Other denominators, as in 2^{1/3}, fall
      // through to the error.
      if (k.den() == 2 && k.num().fits_slong_p() && abs(k.num()) <= 64) {
        SurdSum root = rootOf(base), r = constant(Rational(1));
        for (long i = 0; i < std::labs(k.num().get_si()); ++i) r = times(r, root);
        return k.negative() ? over(constant(Rational(1)), r) : r;
      }
      throw MathError("this root has no exact value");
    }
    case Op::Var:
      throw MathError("letters are not worked out here");
    case Op::PlusMinus:
      throw MathError("a \xc2\xb1 sign stands for two values, not one");
  }
  throw MathError("this can't be worked out");
}

std::string rootText(const Int& d) {
  return "\\sqrt{" + intText(d) + "}";
}

// c√d as a term of a sum with integer coefficients.
std::string termText(const Int& d, const Int& c, bool leading) {
  // The first term carries its minus sign tight against it, while later terms get a spaced plus or
  // minus that joins them to the sum.
  std::string sign = sgn(c) < 0 ? (leading ? "-" : " - ") : (leading ? "" : " + ");
  Int a = abs(c);
  if (d == 1) return sign + intText(a);
  // A coefficient of 1 is dropped in front of a root, so 1·√2 prints as √2. The whole part
  // returned above, where a 1 must be shown.
  return sign + (a == 1 ? "" : intText(a)) + rootText(d);
}

// Written in one fraction when there are denominators:
// "\frac{3 + \sqrt{2}}{7}", "\frac{\sqrt{2}}{2}", "6\sqrt{2} - 1".
std::string latexOf(const SurdSum& s) {
  if (s.empty()) return "0";
  Int den = 1;
  // One denominator serves the whole sum: 1/2 + (1/3)√2 has den 6 and prints with 3 + 2√2 on top.
  // Multiplying by it makes each coefficient whole, which is why taking num() alone is enough
  // below.
  for (const auto& [d, c] : s) den = lcm(den, c.den());
  std::string top;
  // The whole part first, then the roots in increasing order.
  for (const auto& [d, c] : s) top += termText(d, (c * Rational(den)).num(), top.empty());
  if (den == 1) return top;
  // A single negative term has its minus sign put in front of the fraction. With several terms the
  // signs stay in the top.
  if (s.size() == 1 && s.begin()->second.negative()) {
    return "-\\frac{" +
           termText(s.begin()->first, abs((s.begin()->second * Rational(den)).num()), true) + "}{" +
           intText(den) + "}";
  }
  return "\\frac{" + top + "}{" + intText(den) + "}";
}

// Each root in n whose number has a square factor, simplified, once each.
void simplifyRoots(const NodeP& n, std::vector<std::pair<Int, SurdSum>>& out) {
  if (!n) return;
  // Only a root directly over a whole number is taken. A root over a longer expression falls
  // through, and its inside is searched instead.
  if (n->op == Op::Sqrt && n->a->op == Op::Num && n->a->value.isInt() && !n->a->value.negative()) {
    Int v = n->a->value.num();
    SurdSum r = rootOf(n->a->value);
    // √6 comes back unchanged and is skipped. √12 becomes 2√3 and √9 becomes 3, so both are kept.
    bool plain = r.size() == 1 && r.begin()->first == v && r.begin()->second == Rational(1);
    if (!plain && std::none_of(out.begin(), out.end(), [&](const auto& p) { return p.first == v; }))
      out.emplace_back(v, r);
    return;
  }
  simplifyRoots(n->a, out);
  simplifyRoots(n->b, out);
}

// Looks at how the expression is written, not at its value, so √4 counts as a root.
bool hasRoot(const NodeP& n) {
  if (!n) return false;
  if (n->op == Op::Sqrt) return true;
  // An index that isn't a plain number, such as the 1/3 that rootsRead writes for a cube root,
  // counts as a root as well.
  if (n->op == Op::Pow && n->b->op != Op::Num) return true;
  return hasRoot(n->a) || hasRoot(n->b);
}

// A sum's terms, one by one.
std::vector<SurdSum> termsOf(const SurdSum& s) {
  std::vector<SurdSum> out;
  // Each term becomes a sum of its own so that it can be passed to times() and latexOf(). The map
  // order puts the whole part first.
  for (const auto& [d, c] : s) out.push_back(SurdSum{{d, c}});
  return out;
}

// Roots as students write them, made plain for the parser: "√2/2" is
// \sqrt(2)/2 (the root of 2 alone, not of 2/2), "∛27" and "\sqrt[3]{27}"
// are 27^(1/3).
std::string rootsRead(const std::string& normalised) {
  std::string s;
  // Returns the position just after the number that starts at i, or i itself when there is none,
  // so the callers test e > b. A decimal point counts only after the first character.
  auto digitsAt = [&](size_t i) {
    size_t j = i;
    while (j < normalised.size() && (std::isdigit(static_cast<unsigned char>(normalised[j])) ||
                                     (normalised[j] == '.' && j > i)))
      ++j;
    return j;
  };
  for (size_t i = 0; i < normalised.size();) {
    // The cube root sign takes three bytes in UTF-8, hence the step of 3. If no number follows,
    // the bytes are copied unchanged further down.
    if (normalised.compare(i, 3, "\xe2\x88\x9b") == 0) {
      size_t b = i + 3;
      while (b < normalised.size() && normalised[b] == ' ') ++b;
      size_t e = digitsAt(b);
      if (e > b) {
        s += "(" + normalised.substr(b, e - b) + ")^(1/3)";
        i = e;
        continue;
      }
    }
    if (normalised.compare(i, 8, "\\sqrt[3]") == 0) {
      size_t close = normalised.find('}', i);
      if (i + 8 < normalised.size() && normalised[i + 8] == '{' && close != std::string::npos) {
        // Skips the opening brace at i + 8 and stops before the closing one. The brackets keep a
        // longer inside together under the index.
        s += "(" + normalised.substr(i + 9, close - i - 9) + ")^(1/3)";
        i = close + 1;
        continue;
      }
    }
    for (const char* word : {"\\sqrt", "sqrt"}) {
      size_t n = std::string(word).size();
      if (normalised.compare(i, n, word) != 0) continue;
      size_t b = i + n;
      while (b < normalised.size() && normalised[b] == ' ') ++b;
      size_t e = digitsAt(b);
      if (e > b) {
        // Brackets close the root after the number, so what follows, such as /2, stays outside. A
        // root already followed by a brace or bracket has no digit there and is copied as it is.
        s += "\\sqrt(" + normalised.substr(b, e - b) + ")";
        i = e;
        // A continue would only move on to the next word. The jump leaves both the inner loop and
        // the copying line, since i is already past the number.
        goto next;
      }
    }
    s.push_back(normalised[i++]);
  next:;
  }
  return s;
}

// The working lines of an exact value: each line's parts must agree, a
// line alone must be worth the answer, and the last part must be the
// answer in its final form.
Verdict checkExact(const std::vector<WorkLine>& lines, const SurdSum& answer,
                   const std::string& question, const std::function<bool(const NodeP&)>& final) {
  Verdict v;
  if (lines.empty()) {
    v.verdict = "incomplete";
    v.note = "There is no working to check yet: write each step on its own line.";
    return v;
  }
  SurdSum last;
  NodeP lastPart;
  for (const WorkLine& line : lines) {
    std::string text = line.joined;
    // A first line that starts with "=" continues from the question, so the question is put in
    // front and the first equality is checked too.
    if (&line == &lines.front() && trimmed(text).rfind('=', 0) == 0) text = question + " " + text;
    std::vector<NodeP> parts;
    std::vector<SurdSum> values;
    try {
      ParseOptions o;
      o.roots = true;
      // Parsing and evaluation share one try block, so an unreadable line and one with no exact
      // value are both reported against that line.
      parts = parseParts(rootsRead(normaliseSigns(text)), o);
      for (const NodeP& p : parts) values.push_back(valueOf(p));
    } catch (const MathError& e) {
      v.verdict = "incorrect";
      v.mistake = line.where + " can't be followed: " + e.what() + ".";
      return v;
    }
    // A line with a single part has no equality to test, so it is compared with the answer. Lines
    // with several parts only need to agree within themselves, which lets a student work out a
    // piece such as √4 = 2 on its own line.
    if (parts.size() == 1 && values[0] != answer) {
      v.verdict = "incorrect";
      v.mistake = line.where + ": " + render(parts[0], false) + " is worth " + latexOf(values[0]) +
                  ", but " + question + " is worth " + latexOf(answer) + ".";
      return v;
    }
    // Neighbours are compared, so the message names the first step that breaks, not just the line.
    // Comparing the maps is exact, with no rounding.
    for (size_t k = 1; k < parts.size(); ++k)
      if (values[k] != values[k - 1]) {
        v.verdict = "incorrect";
        v.mistake = line.where + ": " + render(parts[k - 1], false) + " is worth " +
                    latexOf(values[k - 1]) + ", not " + render(parts[k], false) + " (" +
                    latexOf(values[k]) + ").";
        return v;
      }
    last = values.back();
    lastPart = parts.back();
  }
  // Both the value and the form must be right: √12 is worth the same as 2√3 but isn't finished, so
  // it gets "incomplete", not "incorrect".
  bool done = last == answer && final(lastPart);
  v.verdict = done ? "correct" : "incomplete";
  v.note = done ? "Every line follows from the one before, and the answer is right."
                : "Every line so far is right, but the working stops before the final answer.";
  return v;
}

// --- Fractional and negative indices ------------------------------------------

std::string indexText(const Rational& e) {
  if (e.isInt()) return intText(e.num());
  return (e.negative() ? "-" : "") + intText(abs(e.num())) + "/" + intText(e.den());
}

std::string powText(const Rational& base, const Rational& e) {
  // A fraction needs brackets, or the index would seem to belong to its top alone.
  std::string b = base.isInt() ? base.latex() : "\\left(" + base.latex() + "\\right)";
  return b + "^{" + indexText(e) + "}";
}

std::string rootName(const Int& q) {
  if (q == 2) return "square root";
  if (q == 3) return "cube root";
  return intText(q) + "th root";
}

std::string rootOfText(const Int& n, const Int& q) {
  return q == 2 ? "\\sqrt{" + intText(n) + "}" : "\\sqrt[" + intText(q) + "]{" + intText(n) + "}";
}

// A power whose value is rational. readIndicesAndSurds builds it only for a positive base, an
// index that isn't whole, and a power that exactPower can work out. The methods below rely on this
// and don't test it again.
class FractionalIndex final : public Question {
 public:
  FractionalIndex(Rational base, Rational e) : base_(std::move(base)), e_(std::move(e)) {}

  // The order is reciprocal, root, then power, as in (27/8)^{-2/3}: turn it over to (8/27)^{2/3},
  // take the cube root 2/3, and square it to get 4/9.
  void solve(Solution& s) const override {
    s.topic = "Fractional and negative indices";
    s.principle =
        "In a^{m/n}, the bottom of the index, n, takes the nth root and the top, m, raises to "
        "the power m; a negative index means one over the power (the reciprocal).";
    Rational base = base_, e = e_;
    if (e.negative()) {
      Rational flipped = Rational(1) / base;
      s.add(
          "A negative index means the reciprocal: turn the base upside down and make the index "
          "positive. " +
              powText(base, e) + " = " + powText(flipped, -e) + ".",
          powText(base, e) + " = " + powText(flipped, -e));
      base = flipped;
      e = -e;
    }
    Int q = e.den(), p = e.num();
    unsigned long qs = q.get_ui();
    // Neither root can be -1 here. exactPower accepted the same two numbers before the question
    // was built, and turning the base over only swaps them.
    Int top = wholeRoot(base.num(), qs), bottom = wholeRoot(base.den(), qs);
    Rational root = Rational::of(top, bottom);
    std::string rootWork = base.isInt()
                               ? rootOfText(base.num(), q) + " = " + intText(top)
                               : rootOfText(base.num(), q) + " = " + intText(top) + " and " +
                                     rootOfText(base.den(), q) + " = " + intText(bottom);
    s.add("The bottom of the index is " + intText(q) + ", so take the " + rootName(q) + ": " +
              rootWork + (base.isInt() ? "" : ", so the " + rootName(q) + " is " + root.latex()) +
              ".",
          rootWork);
    Rational v = root.pow(Rational(p));
    // With 1 on top, the root is already the answer and a further step would say nothing.
    if (p != 1) {
      std::string r =
          root.isInt() && !root.negative() ? root.latex() : "\\left(" + root.latex() + "\\right)";
      s.add("The top of the index is " + intText(p) + ", so raise to the power " + intText(p) +
                ": " + r + "^{" + intText(p) + "} = " + v.latex() + ".",
            r + "^{" + intText(p) + "} = " + v.latex());
    }
    s.answer = v.latex();
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    Rational v = *exactPower(base_, e_);
    // The finished form is a number or one number over another, so 3² has the right value for
    // 27^{2/3} but still counts as unfinished.
    return checkExact(lines, constant(v), powText(base_, e_), [](const NodeP& n) {
      return isNumber(n) || (n->op == Op::Div && isNumber(n->a) && isNumber(n->b));
    });
  }

  std::string practice(Rng& rng) const override {
    // A new perfect power with the same index.
    long q = e_.den().get_si();
    long oldTop = 0;
    // Finds the root behind the old numerator, so that the loop can avoid it and never set the
    // same base again.
    if (auto r = wholeRoot(base_.num(), static_cast<unsigned long>(q)); r > 0 && r.fits_slong_p())
      oldTop = r.get_si();
    // The larger the root index, the smaller the numbers allowed, which keeps the base modest: at
    // most 12² = 144 for square roots and 6³ = 216 for cube roots.
    long maxRoot = q == 2 ? 12 : (q == 3 ? 6 : 3);
    for (int attempt = 0; attempt < 20; ++attempt) {
      long r = rng.between(2, maxRoot);
      if (r == oldTop) continue;
      Rational base = Rational(r).pow(Rational(q));
      if (!base_.isInt()) {
        long d = rng.between(2, maxRoot);
        // A shared factor would cancel and change the fraction, and d equal to r would make the
        // base 1.
        if (gcd(Int(d), Int(r)) != 1) continue;
        base = base / Rational(d).pow(Rational(q));
      }
      return "Evaluate " + powText(base, e_);
    }
    throw MathError(kNoPractice);
  }

 private:
  Rational base_, e_;
};

// --- Surds ----------------------------------------------------------------------

enum class SurdKind { Simplify, Rationalise, Expand };

// The final form of a surd: roots of square-free whole numbers, none in a
// denominator, no brackets left to multiply out.
bool surdFinal(const NodeP& n) {
  // Judges only the way the answer is written. checkExact has already compared its value. A
  // missing child passes, so leaves and one-sided nodes need no case of their own.
  if (!n) return true;
  switch (n->op) {
    case Op::Sqrt: {
      if (n->a->op != Op::Num || !n->a->value.isInt()) return false;
      // The root must come back unchanged: √6 passes, while √12 and √9 still have a square to take
      // out. rootOf doesn't throw here, as valueOf has already worked out the same node.
      SurdSum r = rootOf(n->a->value);
      return r.size() == 1 && r.begin()->first == n->a->value.num() &&
             r.begin()->second == Rational(1);
    }
    case Op::Div:
      // Only a plain number may stand below the line: √2/2 is finished, 1/√2 is not.
      return !hasRoot(n->b) && surdFinal(n->a) && n->b->op == Op::Num;
    case Op::Mul:
      // Two bracketed factors still have to be multiplied out, but a product such as 2√3 is a
      // finished term.
      if (n->a->paren && n->b->paren) return false;
      return surdFinal(n->a) && surdFinal(n->b);
    case Op::Pow:
      return false;
    default:
      return surdFinal(n->a) && surdFinal(n->b);
  }
}

// A question whose value is a sum of square roots. Its reader has already run valueOf on the
// expression, so the calls here repeat work that is known to succeed.
class Surds final : public Question {
 public:
  Surds(NodeP e, SurdKind kind) : e_(std::move(e)), kind_(kind) {}

  void solve(Solution& s) const override {
    s.topic = "Surds";
    s.principle =
        "\\sqrt{ab} = \\sqrt{a} \\times \\sqrt{b}, so a square factor comes out of a root "
        "(\\sqrt{4 \\times 3} = 2\\sqrt{3}); \\sqrt{a} \\times \\sqrt{a} = a; and only like surds "
        "(the same root) can be added, like like terms in algebra.";
    std::vector<std::pair<Int, SurdSum>> roots;
    // Single roots are simplified first, whatever the kind, because the later steps print values
    // from valueOf, where this has already been done.
    simplifyRoots(e_, roots);
    for (const auto& [n, r] : roots) {
      Int k, m;
      squareFree(n, k, m);
      // squareFree takes out every square, so k² is the largest one: √72 has k = 6 and shows 36 ×
      // 2.
      std::string square = intText(k * k);
      std::string work = m == 1 ? rootText(n) + " = " + intText(k)
                                : rootText(n) + " = \\sqrt{" + square + " \\times " + intText(m) +
                                      "} = " + latexOf(r);
      s.add(m == 1
                ? intText(n) + " is a square number: " + work + "."
                : "Take the largest square factor, " + square + ", out of the root: " + work + ".",
            work);
    }
    SurdSum answer = valueOf(e_);
    if (kind_ == SurdKind::Rationalise) {
      // Repeats the steps of over() one at a time so that each can be shown. For 1/(3 + √2) the
      // new top is 3 − √2 and the new bottom is 7.
      SurdSum top = valueOf(e_->a), bottom = valueOf(e_->b);
      SurdSum conj = conjugateOf(bottom);
      SurdSum newTop = times(top, conj), newBottom = times(bottom, conj);
      std::string c = latexOf(conj);
      bool two = bottom.size() == 2;
      s.add("Multiply the top and the bottom by " + c +
                (two ? ", the bottom with the sign between its terms changed," : "") +
                " so that the bottom has no root" + (two ? " (a difference of two squares)" : "") +
                ".",
            "\\times \\frac{" + c + "}{" + c + "}");
      s.add("The top: (" + latexOf(top) + ")(" + c + ") = " + latexOf(newTop) + ".",
            "(" + latexOf(top) + ")(" + c + ") = " + latexOf(newTop));
      s.add("The bottom: (" + latexOf(bottom) + ")(" + c + ") = " + latexOf(newBottom) + ".",
            "(" + latexOf(bottom) + ")(" + c + ") = " + latexOf(newBottom));
      s.add("Divide and simplify: " + latexOf(answer) + ".", latexOf(answer));
    } else if (kind_ == SurdKind::Expand) {
      // A square has one bracket, which serves as both factors, so (1 + √2)² is shown with all
      // four products.
      NodeP a = e_->op == Op::Pow ? e_->a : e_->a, b = e_->op == Op::Pow ? e_->a : e_->b;
      SurdSum x = valueOf(a), y = valueOf(b);
      std::vector<std::string> products;
      SurdSum sum;
      // The terms come from the worked-out brackets, so their roots are already simplified. (2 +
      // √3)(4 − √3) lists 8, −2√3, 4√3 and −3, which collect to 5 + 2√3.
      for (const SurdSum& t : termsOf(x))
        for (const SurdSum& u : termsOf(y)) {
          SurdSum p = times(t, u);
          // A negative second factor is put in brackets so that a minus sign doesn't follow the
          // multiplication sign directly.
          std::string second = u.begin()->second.negative() ? "(" + latexOf(u) + ")" : latexOf(u);
          products.push_back(latexOf(t) + " \\times " + second + " = " + latexOf(p));
          sum = plus(sum, p);
        }
      std::string list;
      for (size_t i = 0; i < products.size(); ++i) list += (i ? "; " : "") + products[i];
      s.add(
          "Multiply each term of the first bracket by each term of the second, using "
          "\\sqrt{a} \\times \\sqrt{b} = \\sqrt{ab}: " +
              list + ".",
          list);
      s.add("Collect the whole numbers and the like surds: " + latexOf(answer) + ".",
            latexOf(answer));
    } else if (e_->op != Op::Sqrt || roots.empty()) {
      // Left out when the question is one root that the loop above has already simplified, as the
      // answer is then on the page.
      s.add("Collect like surds (the same root) and work out the rest: " + latexOf(answer) + ".",
            latexOf(answer));
    }
    s.answer = latexOf(answer);
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    return checkExact(lines, valueOf(e_), render(e_, false), surdFinal);
  }

  std::string practice(Rng& rng) const override {
    SurdSum old = valueOf(e_);
    for (int attempt = 0; attempt < 20; ++attempt) {
      auto [lead, maths] = candidate(rng);
      ParseOptions o;
      o.roots = true;
      // The new question goes through the same reading steps as a student's and is compared by
      // value, so a different expression with the same answer is also rejected.
      if (valueOf(parseParts(rootsRead(maths), o)[0]) != old) return lead + maths;
    }
    throw MathError(kNoPractice);
  }

 private:
  // The instruction and the maths of a question of the same kind.
  std::pair<std::string, std::string> candidate(Rng& rng) const {
    // All square-free, so √m can't be simplified and k²·m always comes out as k√m.
    static const long kFree[] = {2, 3, 5, 6, 7, 10, 11};
    long m = kFree[rng.between(0, 6)];
    long k = rng.between(2, 9), a = rng.between(1, 9), b = rng.between(2, 7);
    std::string r = "\\sqrt{" + std::to_string(m) + "}";
    switch (kind_) {
      case SurdKind::Rationalise:
        // The new question follows the old one's denominator, so a student who needs practice with
        // a single root isn't given a conjugate.
        if (valueOf(e_->b).size() == 1)
          return {"Rationalise the denominator of ",
                  "\\frac{" + std::to_string(a) + "}{" + r + "}"};
        if (b * b == m) ++b;
        return {"Rationalise the denominator of ",
                "\\frac{" + std::to_string(a) + "}{" + std::to_string(b) + " + " + r + "}"};
      case SurdKind::Expand:
        return {"Expand and simplify ",
                "(" + std::to_string(a) + " + " + r + ")(" + std::to_string(b) + " - " + r + ")"};
      case SurdKind::Simplify:
        // Both roots share m, so they always collect into one: with k = 3, b = 2 and m = 5, √45 +
        // √20 = 3√5 + 2√5 = 5√5.
        if (hasOp(e_, Op::Add) || hasOp(e_, Op::Sub))
          return {"Simplify ", "\\sqrt{" + std::to_string(k * k * m) + "} + \\sqrt{" +
                                   std::to_string(b * b * m) + "}"};
        return {"Simplify ", "\\sqrt{" + std::to_string(k * k * m) + "}"};
    }
    return {};
  }

  NodeP e_;
  SurdKind kind_;
};

// The brackets must hold a sum or difference. A bracketed single term gives nothing to expand.
bool bracketed(const NodeP& n) {
  return n->paren && (n->op == Op::Add || n->op == Op::Sub);
}

}  // namespace

// Returns nullptr when the question isn't of this kind, and throws MathError when it is recognised
// but has no exact answer here, so the student gets the reason.
std::unique_ptr<Question> readIndicesAndSurds(const Asked& q) {
  if (q.instruction.rest.find('=') != std::string::npos) return nullptr;
  // Both flags are read from q before the text is stripped, because the words they look for are
  // removed below.
  bool rationalise = wordsIn(q, {"rationalise", "rationalize"});
  bool expand = wordsIn(q, {"expand", "multiply out"});
  std::string text = without(q.raw, {"find the value of",
                                     "what is the value of",
                                     "work out the value of",
                                     "write",
                                     "giving your answer in surd form",
                                     "leaving your answer in surd form",
                                     "give your answer in surd form",
                                     "in its simplest surd form",
                                     "in simplest surd form",
                                     "in surd form",
                                     "in its simplest form",
                                     "rationalise the denominator of",
                                     "rationalize the denominator of",
                                     "rationalise the denominator",
                                     "rationalize the denominator",
                                     "rationalise",
                                     "rationalize",
                                     "expand and simplify",
                                     "expand",
                                     "multiply out",
                                     "and simplify",
                                     "simplify",
                                     ","});
  text = rootsRead(stripInstructions(normaliseSigns(text)).rest);
  if (text.empty()) return nullptr;
  ParseOptions o;
  o.roots = true;
  o.timesX = true;
  std::vector<NodeP> parts;
  Parsed found;
  try {
    parts = parseParts(text, o, &found);
  } catch (const MathError&) {
    return nullptr;
  }
  // Letters would make valueOf throw, so such a question is declined here instead of being refused
  // with an error.
  if (parts.size() != 1 || !found.letters.empty()) return nullptr;
  NodeP e = parts[0];
  // A single power with a fractional index.
  if (e->op == Op::Pow && !hasOp(e, Op::Sqrt)) {
    Rational base, idx;
    try {
      base = eval(e->a);
      idx = eval(e->b);
    } catch (const MathError&) {
      return nullptr;
    }
    // FractionalIndex keeps only the value of the base, so a base written as a longer expression
    // is declined. Otherwise its working would start from a different question.
    bool plainBase =
        isNumber(e->a) || (e->a->op == Op::Div && isNumber(e->a->a) && isNumber(e->a->b));
    if (idx.isInt() || !plainBase) return nullptr;
    // Comes after the tests on shape, so the error appears only for a question that really is a
    // fractional power.
    if (!(base > Rational(0)))
      throw MathError("a fractional index is worked out here for a positive number only");
    // This check is what allows FractionalIndex::check to use the result of exactPower without
    // testing it.
    if (!exactPower(base, idx))
      throw MathError(base.latex() + " is not a perfect " + rootName(idx.den()) +
                      ", so this power has no exact value");
    return std::make_unique<FractionalIndex>(base, idx);
  }
  if (!hasOp(e, Op::Sqrt)) return nullptr;
  (void)valueOf(e);  // refuses what can't be worked out exactly
  // The kind comes from the shape of the expression, not from the wording. The wording matters
  // only at the end: asked to expand or rationalise something of another shape, the reader
  // declines instead of treating it as a plain simplification.
  SurdKind kind = SurdKind::Simplify;
  if (e->op == Op::Div && hasRoot(e->b))
    kind = SurdKind::Rationalise;
  else if ((e->op == Op::Mul && bracketed(e->a) && bracketed(e->b)) ||
           (e->op == Op::Pow && bracketed(e->a) && isNumber(e->b) && eval(e->b) == Rational(2)))
    kind = SurdKind::Expand;
  else if (rationalise || expand)
    return nullptr;
  return std::make_unique<Surds>(e, kind);
}

}  // namespace tavrin::server::maths
