// Linear inequalities in one unknown: single (2x + 3 < 11) and double
// (-3 < 2x + 1 ≤ 7), solved like equations but with the sign reversed when
// both sides are multiplied or divided by a negative number, and the
// integers that satisfy them listed when asked.
#include <gmp.h>

#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

// The four signs, each as one character: < > and L for ≤, G for ≥.
bool strictSign(char c) {
  return c == '<' || c == '>';
}
// True when the left side is the smaller one, so for x on the left the number on the right is an
// upper bound; rangeOf uses this to pick the end, and readInequality uses it to compare
// directions.
bool lessSign(char c) {
  return c == '<' || c == 'L';
}
// Turns the direction round but keeps strictness: < pairs with >, and L with G. The default case
// serves G.
char reversed(char c) {
  switch (c) {
    case '<':
      return '>';
    case '>':
      return '<';
    case 'L':
      return 'G';
    default:
      return 'L';
  }
}
// LaTeX for a sign, with a space on both sides so that callers can join it straight between two
// rendered parts.
std::string signText(char c) {
  switch (c) {
    case '<':
      return " < ";
    case '>':
      return " > ";
    case 'L':
      return " \\leq ";
    default:
      return " \\geq ";
  }
}

// The signs as students write them, each made \x01 and one character
// naming it; the text between them stays as it was.
std::string markSigns(std::string s) {
  // Order matters, because the first match wins: a longer spelling must stand before any spelling
  // that begins it. With \le ahead of \leq, the text "\leq 7" would leave a stray q in the next
  // part. The letters L and G are also not hex digits, so they end the \x01 escape instead of
  // becoming part of it.
  static const std::pair<const char*, const char*> kSigns[] = {{"\xe2\x89\xa4", "\x01L"},
                                                               {"\xe2\x89\xa5", "\x01G"},
                                                               {"\xe2\xa9\xbd", "\x01L"},
                                                               {"\xe2\xa9\xbe", "\x01G"},
                                                               {"\\leqslant", "\x01L"},
                                                               {"\\geqslant", "\x01G"},
                                                               {"\\leq", "\x01L"},
                                                               {"\\geq", "\x01G"},
                                                               {"\\le", "\x01L"},
                                                               {"\\ge", "\x01G"},
                                                               {"\\lt", "\x01<"},
                                                               {"\\gt", "\x01>"},
                                                               {"<=", "\x01L"},
                                                               {">=", "\x01G"},
                                                               {"=<", "\x01L"},
                                                               {"=>", "\x01G"},
                                                               {"<", "\x01<"},
                                                               {">", "\x01>"}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    for (const auto& [from, to] : kSigns) {
      size_t n = std::string(from).size();
      // Near the end of s, compare looks at the shorter remainder, which then differs from the
      // spelling, so no length check is needed.
      if (s.compare(i, n, from) == 0) {
        out += to;
        i += n;
        matched = true;
        break;
      }
    }
    if (!matched) out.push_back(s[i++]);
  }
  return out;
}

// Splits marked text into its parts and the signs between them.
bool splitChain(const std::string& marked, std::vector<std::string>& parts,
                std::vector<char>& signs) {
  // On return there is one more part than there are signs, and a part may be empty, as the first
  // one is in "< 3". Text without a sign gives one part and false, which check() uses to tell an
  // inequality from a list or a calculation.
  parts.clear();
  signs.clear();
  std::string cur;
  for (size_t i = 0; i < marked.size(); ++i) {
    // A \x01 at the very end has no character to name its sign, so it stays as ordinary text.
    if (marked[i] == '\x01' && i + 1 < marked.size()) {
      parts.push_back(trimmed(cur));
      cur.clear();
      signs.push_back(marked[++i]);
    } else {
      cur.push_back(marked[i]);
    }
  }
  parts.push_back(trimmed(cur));
  return !signs.empty();
}

// One end of an interval. The value and strictness count only when has is true; strict means that
// the end value itself is left out.
struct Bound {
  bool has = false;
  Rational v;
  bool strict = false;
};

// The values of the unknown that satisfy an inequality: an interval.
struct Range {
  // When set, the bounds carry no meaning. A default Range is not empty and has no bounds, so it
  // stands for every value and changes nothing when intersected.
  bool empty = false;
  Bound lo, hi;

  bool operator==(const Range& o) const {
    auto same = [](const Bound& a, const Bound& b) {
      return a.has == b.has && (!a.has || (a.v == b.v && a.strict == b.strict));
    };
    // Two empty ranges are equal whatever their bounds hold, so this must come before the ends are
    // compared.
    if (empty || o.empty) return empty == o.empty;
    return same(lo, o.lo) && same(hi, o.hi);
  }
};

// Keeps the tighter bound at each end. On a tie the strict one wins, since x > 2 together with x ≥
// 2 means x > 2. Crossed ends give the empty range, and so do equal ends unless both are included:
// x ≥ 2 with x ≤ 2 leaves just 2.
Range intersect(Range a, const Range& b) {
  if (a.empty || b.empty) return Range{true, {}, {}};
  if (b.lo.has && (!a.lo.has || b.lo.v > a.lo.v || (b.lo.v == a.lo.v && b.lo.strict))) a.lo = b.lo;
  if (b.hi.has && (!a.hi.has || b.hi.v < a.hi.v || (b.hi.v == a.hi.v && b.hi.strict))) a.hi = b.hi;
  if (a.lo.has && a.hi.has &&
      (a.lo.v > a.hi.v || (a.lo.v == a.hi.v && (a.lo.strict || a.hi.strict))))
    return Range{true, {}, {}};
  return a;
}

// The values with a·x sign c.
Range rangeOf(const Rational& a, char sign, const Rational& c) {
  Range r;
  // Must be handled before the division by a below.
  if (a.isZero()) {
    // 0 sign c: every value or none.
    bool holds = sign == '<'   ? Rational(0) < c
                 : sign == '>' ? Rational(0) > c
                 : sign == 'L' ? Rational(0) <= c
                               : Rational(0) >= c;
    r.empty = !holds;
    return r;
  }
  // Dividing by a negative a turns the sign round. For -2x < 6 the sign becomes >, the bound is 6
  // / -2 = -3, and the result is the strict lower end of x > -3.
  if (a.negative()) sign = reversed(sign);
  Bound b{true, c / a, strictSign(sign)};
  (lessSign(sign) ? r.hi : r.lo) = b;
  return r;
}

// Moves the unknown to the left and the numbers to the right for each neighbouring pair, then
// intersects the results. For -3 < 2x + 1 ≤ 7 the pairs are -2x < 4, so x > -2, and 2x ≤ 6, so x ≤
// 3. There must be one more side than signs.
Range chainRange(const std::vector<Linear>& sides, const std::vector<char>& signs) {
  Range r;
  for (size_t i = 0; i < signs.size(); ++i)
    r = intersect(r, rangeOf(sides[i].a - sides[i + 1].a, signs[i], sides[i + 1].b - sides[i].b));
  return r;
}

// Writes a range in one standard form however the inequality was written: the lower end comes
// first when there are two, and the unknown comes first when there is one.
std::string rangeText(const Range& r, char x, bool decimal) {
  std::string xs(1, x);
  if (r.empty) return "No value of " + xs + " satisfies the inequality";
  if (!r.lo.has && !r.hi.has) return "Every value of " + xs + " satisfies the inequality";
  if (r.lo.has && r.hi.has)
    return r.lo.v.latex(decimal) + signText(r.lo.strict ? '<' : 'L') + xs +
           signText(r.hi.strict ? '<' : 'L') + r.hi.v.latex(decimal);
  if (r.lo.has) return xs + signText(r.lo.strict ? '>' : 'G') + r.lo.v.latex(decimal);
  return xs + signText(r.hi.strict ? '<' : 'L') + r.hi.v.latex(decimal);
}

Int floorOf(const Rational& v) {
  Int q;
  // Rounds towards minus infinity, as integersIn needs below zero: -7/2 gives -4, where plain
  // truncation would give -3.
  mpz_fdiv_q(q.get_mpz_t(), v.num().get_mpz_t(), v.den().get_mpz_t());
  return q;
}

// The whole numbers in a bounded range; throws when there are too many.
std::vector<Int> integersIn(const Range& r) {
  if (r.empty) return {};
  if (!r.lo.has || !r.hi.has)
    throw MathError(
        "infinitely many whole numbers satisfy this inequality, so they can't be listed");
  // The floor plus one is the first whole number strictly above the lower end: 5/2 gives 3, and -2
  // gives -1. The next line takes the end itself when it is whole and included.
  Int first = floorOf(r.lo.v) + 1;
  if (!r.lo.strict && r.lo.v.isInt()) first = r.lo.v.num();
  // The floor is already right for a fractional or included end; a whole end that is excluded
  // steps down by one. With -2 < x ≤ 3 the list runs from -1 to 3.
  Int last = floorOf(r.hi.v);
  if (r.hi.strict && r.hi.v.isInt()) last -= 1;
  // A difference of 60 still passes, so the longest list has 61 numbers. If last is below first,
  // the loop adds nothing and the list is empty.
  if (last - first > 60) throw MathError("too many whole numbers satisfy this inequality to list");
  std::vector<Int> out;
  for (Int k = first; k <= last; ++k) out.push_back(k);
  return out;
}

std::string listText(const std::vector<Int>& ks) {
  std::string s;
  for (size_t i = 0; i < ks.size(); ++i) s += (i ? ", " : "") + intText(ks[i]);
  return s;
}

// An inequality as read: sides[i] and sides[i + 1] stand on either side of signs[i]. decimal
// becomes true if one of the parts was parsed as decimal, and it sets how numbers are shown.
struct Chain {
  std::vector<Linear> sides;
  std::vector<char> signs;
  char x = 'x';
  bool decimal = false;
};

// Reads "2x + 3 < 11" or "-3 < 2x + 1 ≤ 7"; x is the unknown expected (0
// for any). Throws MathError when a part can't be read.
Chain readChain(const std::string& text, char x) {
  std::vector<std::string> parts;
  Chain c;
  if (!splitChain(markSigns(text), parts, c.signs))
    throw MathError("an inequality sign was expected");
  if (c.signs.size() > 2) throw MathError("an inequality has at most two signs here");
  c.x = x;
  for (const std::string& part : parts) {
    Parsed found;
    NodeP n = parseOne(normaliseSigns(part), false, &found);
    c.decimal = c.decimal || found.decimal;
    for (char l : found.letters) {
      // The first letter found settles the unknown when none was expected; from then on a
      // different letter is refused, as in x < y.
      if (c.x && l != c.x) throw MathError("this service solves inequalities with one unknown");
      c.x = l;
    }
    c.sides.push_back(linear(n));
  }
  // Numbers alone, such as 3 < 5, leave the unknown unset; a letter is still needed for rendering.
  if (!c.x) c.x = x ? x : 'x';
  return c;
}

class Inequality final : public Question {
 public:
  // extra is a further limit on the unknown that is not part of the written inequality; a default
  // Range adds no limit.
  Inequality(Chain c, bool list, Range extra)
      : c_(std::move(c)), list_(list), extra_(std::move(extra)) {}

  // The full solution set, worked out from the original sides rather than from the steps in
  // solve(). solve(), check() and practice() share it.
  Range range() const { return intersect(chainRange(c_.sides, c_.signs), extra_); }

  void solve(Solution& s) const override {
    s.topic = "Inequalities";
    s.principle =
        "Solve an inequality like an equation, doing the same to every part; multiplying or "
        "dividing by a negative number reverses the inequality sign.";
    bool dec = c_.decimal;
    char x = c_.x;
    auto text = [&](const std::vector<Linear>& sides, const std::vector<char>& signs) {
      std::string t = renderLinear(sides[0], x, dec);
      for (size_t i = 0; i < signs.size(); ++i)
        t += signText(signs[i]) + renderLinear(sides[i + 1], x, dec);
      return t;
    };
    std::vector<Linear> sides = c_.sides;
    std::vector<char> signs = c_.signs;
    if (signs.size() == 1) {
      Linear l = sides[0], r = sides[1];
      // Any unknown on the right is moved left, even when the left has none: 3 < 2x + 1 becomes
      // -2x + 3 < 1, then -2x < -2, and the division gives x > 1.
      if (!r.a.isZero()) {
        Linear term{r.a, Rational(0)};
        std::string what = renderLinear(Linear{r.a.abs(), Rational(0)}, x, dec);
        l = Linear{l.a - r.a, l.b};
        r = Linear{Rational(0), r.b};
        sides = {l, r};
        s.add(std::string(term.a.negative() ? "Add " : "Subtract ") + what +
                  (term.a.negative() ? " to" : " from") + " both sides, so the " +
                  std::string(1, x) + " terms are on the left: " + text(sides, signs) + ".",
              text(sides, signs));
      }
      // Skipped once the unknown has cancelled, so that the two numbers are left as they are for
      // the true or false step below.
      if (!l.b.isZero() && !l.a.isZero()) {
        std::string what = l.b.abs().latex(dec);
        bool add = l.b.negative();
        r = Linear{Rational(0), r.b - l.b};
        l = Linear{l.a, Rational(0)};
        sides = {l, r};
        s.add(std::string(add ? "Add " : "Subtract ") + what + (add ? " to" : " from") +
                  " both sides: " + text(sides, signs) + ".",
              text(sides, signs));
      }
      if (l.a.isZero()) {
        // With no unknown left, the range is either empty or unlimited, so the empty flag alone
        // settles it: 2x + 1 < 2x + 5 comes down to 1 < 5, which holds for every x.
        Range all = chainRange(sides, signs);
        s.add("There is no " + std::string(1, x) + " left: " + text(sides, signs) + " is " +
                  (all.empty ? "never" : "always") + " true.",
              text(sides, signs) + (all.empty ? ": never true" : ": always true"));
      } else if (l.a != Rational(1)) {
        divide(s, sides, signs, l.a, text, false);
      }
    } else {
      // The middle part holds the unknown and the outer parts are plain numbers, so each step
      // changes the three together.
      Linear m = sides[1];
      if (!sides[0].a.isZero() || !sides[2].a.isZero() || m.a.isZero())
        throw MathError(
            "a double inequality is solved here when the unknown is in the middle only");
      if (!m.b.isZero()) {
        bool add = m.b.negative();
        std::string what = m.b.abs().latex(dec);
        sides = {Linear{Rational(0), sides[0].b - m.b}, Linear{m.a, Rational(0)},
                 Linear{Rational(0), sides[2].b - m.b}};
        s.add(std::string(add ? "Add " : "Subtract ") + what + (add ? " to" : " from") +
                  " all three parts: " + text(sides, signs) + ".",
              text(sides, signs));
      }
      // With a negative coefficient the chain ends up written downwards: 1 < -x ≤ 3 becomes -1 > x
      // ≥ -3. The answer from rangeText still reads -3 ≤ x < -1.
      if (sides[1].a != Rational(1)) divide(s, sides, signs, sides[1].a, text, true);
    }
    Range r = range();
    // Covers questions such as x < 4 that need no working, so that the solution still has a step.
    if (s.steps.empty())
      s.add("The unknown is already on its own: " + rangeText(r, x, dec) + ".",
            rangeText(r, x, dec));
    if (extra_.lo.has || extra_.hi.has) {
      s.add("Only " + std::string(extra_.lo.has ? "positive" : "negative") +
                " values are asked for: " + rangeText(r, x, dec) + ".",
            rangeText(r, x, dec));
    }
    if (list_) {
      std::vector<Int> ks = integersIn(r);
      std::string found = ks.empty() ? "none" : listText(ks);
      s.add("List the whole numbers in " + rangeText(r, x, dec) +
                ", keeping an end only where the sign includes it (\\leq or \\geq): " + found + ".",
            found);
      s.answer = ks.empty() ? "No whole number satisfies the inequality" : listText(ks);
      return;
    }
    s.answer = rangeText(r, x, dec);
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution& sol) const override {
    Verdict v;
    if (lines.empty()) {
      v.verdict = "incomplete";
      v.note = "There is no working to check yet: write each step on its own line.";
      return v;
    }
    // Correct steps keep the same solution set, so each inequality line is compared with this one
    // range instead of with its neighbour. prev serves just the wording of the message and starts
    // as the question itself.
    Range target = range();
    std::string prev = question();
    bool finished = false;
    for (const WorkLine& l : lines) {
      std::vector<std::string> parts;
      std::vector<char> signs;
      std::string line = normaliseSigns(l.joined);
      if (splitChain(markSigns(line), parts, signs)) {
        Chain got;
        try {
          got = readChain(line, c_.x);
        } catch (const MathError& e) {
          v.verdict = "incorrect";
          v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
          return v;
        }
        // The extra limit is applied to the student's line as well; without it, a correct line
        // that leaves the limit unsaid would differ from the target.
        Range r = intersect(chainRange(got.sides, got.signs), extra_);
        if (!(r == target)) {
          v.verdict = "incorrect";
          v.mistake = l.where + " does not follow from " + prev + ": it gives " +
                      rangeText(r, c_.x, c_.decimal) + ", but the line before gives " +
                      rangeText(target, c_.x, c_.decimal) + ".";
          return v;
        }
        // Set afresh by each inequality line, so a later unsolved form undoes an earlier finish.
        // When a list is wanted, an inequality can't finish the work.
        finished = !list_ && solvedForm(got);
        prev = l.text;
        continue;
      }
      // A list of whole numbers, or a calculation on the side.
      std::string listPart = line;
      // Drops a leading "x =" so that "x = 1, 2, 3" is read as a list. An equals sign that is
      // still there marks a side calculation.
      if (size_t eq = listPart.find('=');
          eq != std::string::npos && trimmed(listPart.substr(0, eq)) == std::string(1, c_.x))
        listPart = listPart.substr(eq + 1);
      std::vector<Rational> values;
      bool isList = listPart.find('=') == std::string::npos;
      try {
        if (isList)
          for (const std::string& item : splitList(listPart, true))
            values.push_back(numberIn(item));
        else {
          std::vector<NodeP> sides = parseParts(line, ParseOptions{});
          // Checks each neighbouring pair, so 2 + 3 = 5 = 6 fails at the second equals sign.
          for (size_t k = 1; k < sides.size(); ++k)
            if (eval(sides[k]) != eval(sides[k - 1])) {
              v.verdict = "incorrect";
              v.mistake = l.where + ": " + render(sides[k - 1], c_.decimal) + " is worth " +
                          eval(sides[k - 1]).latex(c_.decimal) + ", not " +
                          render(sides[k], c_.decimal) + ".";
              return v;
            }
          // Goes on to the next line of working and leaves finished as it was, since a side
          // calculation neither completes nor undoes the answer.
          continue;
        }
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
        return v;
      }
      if (!list_) {
        v.verdict = "incorrect";
        v.mistake =
            l.where + " gives single values, but the answer is a range: " + sol.answer + ".";
        return v;
      }
      std::vector<Int> want = integersIn(target);
      std::vector<Int> got;
      // The 0 merely fills the place of a value that isn't whole; allWhole rejects such a list
      // whatever the comparison says.
      for (const Rational& r : values) got.push_back(r.isInt() ? r.num() : Int(0));
      bool allWhole =
          std::all_of(values.begin(), values.end(), [](const Rational& r) { return r.isInt(); });
      // The vectors are compared in order, so the numbers must be ascending, without repeats or
      // gaps, as integersIn gives them.
      if (!allWhole || got != want) {
        v.verdict = "incorrect";
        v.mistake = l.where + " does not list the whole numbers in " +
                    rangeText(target, c_.x, c_.decimal) + ".";
        return v;
      }
      finished = true;
    }
    v.verdict = finished ? "correct" : "incomplete";
    v.note = finished ? "Every line follows from the one before, and the answer is right."
                      : "Every line so far follows from the one before, but the working stops "
                        "before the final answer.";
    return v;
  }

  std::string practice(Rng& rng) const override {
    std::string x(1, c_.x);
    Range old = range();
    for (int attempt = 0; attempt < 40; ++attempt) {
      long a = rng.nonZero(-6, 9), b = rng.between(-9, 9);
      std::string q;
      if (c_.signs.size() == 1) {
        // The unknown's coefficient keeps its sign, so a reversal stays.
        if ((c_.sides[0].a - c_.sides[1].a).negative() != (a < 0)) a = -a;
        long k = rng.between(-5, 12);
        // With a = -3, b = 2 and k = 4 the right side is -10, and -3x + 2 < -10 solves to x > 4.
        long c = a * k + b;  // a whole-number boundary
        q = "Solve " + renderLinear(Linear{Rational(a), Rational(b)}, c_.x, false) +
            signText(c_.signs[0]) + std::to_string(c);
      } else {
        if (a < 0) a = -a;
        // The ends are chosen first and the outer numbers follow from them: a = 2, b = 1, lo = -2
        // and hi = 3 give -3 and 7, as in -3 < 2x + 1 < 7.
        long lo = rng.between(-6, 2), hi = lo + rng.between(2, 6);
        q = std::string(list_ ? "List the integers that satisfy " : "Solve ") +
            std::to_string(a * lo + b) + signText(c_.signs[0]) +
            renderLinear(Linear{Rational(a), Rational(b)}, c_.x, false) + signText(c_.signs[1]) +
            std::to_string(a * hi + b);
      }
      // The draft is read back as a question would be. One that can't be read, or whose range
      // equals this question's, uses up an attempt and another is drawn.
      try {
        Chain again = readChain(q.substr(q.find_first_of("-0123456789" + x)), c_.x);
        if (!(chainRange(again.sides, again.signs) == old)) return q;
      } catch (const MathError&) {
      }
    }
    throw MathError(kNoPractice);
  }

 private:
  template <typename Text>
  void divide(Solution& s, std::vector<Linear>& sides, std::vector<char>& signs, Rational a,
              const Text& text, bool three) const {
    std::vector<Linear> next;
    for (const Linear& side : sides) next.push_back(Linear{side.a / a, side.b / a});
    std::vector<char> nextSigns = signs;
    if (a.negative())
      for (char& c : nextSigns) c = reversed(c);
    std::string by = a.latex(c_.decimal);
    std::string what = three ? "all three parts" : "both sides";
    sides = next;
    signs = nextSigns;
    s.add("Divide " + what + " by " + by +
              (a.negative() ? "; dividing by a negative number reverses the inequality sign" : "") +
              ": " + text(sides, signs) + ".",
          "\\div " + by + (a.negative() ? " (sign reversed)" : "") + ": " + text(sides, signs));
  }

  // x < 4, 4 > x, -2 < x \leq 3: the unknown alone between numbers.
  bool solvedForm(const Chain& c) const {
    // With three sides, the middle must be the bare unknown and the outer two must be numbers.
    // With two, either may be the unknown, but its coefficient must be exactly 1, so 2x < 8 and -x
    // > 3 are not finished.
    for (size_t i = 0; i < c.sides.size(); ++i) {
      bool middle = c.sides.size() == 3 ? i == 1 : false;
      const Linear& s = c.sides[i];
      bool alone = s.a == Rational(1) && s.b.isZero();
      bool number = s.a.isZero();
      if (c.sides.size() == 3 ? (middle ? !alone : !number) : !(alone || number)) return false;
    }
    // Two sides must be one of each kind, which rules out 3 < 5 and x < x.
    return c.sides.size() == 3 || (c.sides[0].a.isZero() != c.sides[1].a.isZero());
  }

  std::string question() const {
    std::string t = renderLinear(c_.sides[0], c_.x, c_.decimal);
    for (size_t i = 0; i < c_.signs.size(); ++i)
      t += signText(c_.signs[i]) + renderLinear(c_.sides[i + 1], c_.x, c_.decimal);
    return t;
  }

  Chain c_;
  bool list_;
  Range extra_;
};

}  // namespace

std::unique_ptr<Question> readInequality(const Asked& q) {
  // Used just to see whether there is a sign; null tells the caller that this is not an
  // inequality. readChain marks the text again for itself.
  std::string marked = markSigns(q.text);
  if (marked.find('\x01') == std::string::npos) return nullptr;
  bool list = wordsIn(q, {"integer", "integers", "whole number", "whole numbers", "integer values",
                          "whole-number"});
  // The maths follows the last lead-in word before the first sign.
  std::string text = q.text;
  std::string low = Lower(text);
  // Starts at the length of the text, so a spelling that isn't found (npos) can't win the minimum.
  // Positions in low are later used to cut text, so the two must have equal lengths.
  size_t firstSign = low.size();
  for (const char* sign :
       {"<", ">", "\xe2\x89\xa4", "\xe2\x89\xa5", "\xe2\xa9\xbd", "\xe2\xa9\xbe", "\\l", "\\g"})
    firstSign = std::min(firstSign, low.find(sign));
  size_t start = 0;
  for (const char* lead : {"satisfy", "satisfies", "such that", "for which", "where", "solve",
                           "inequality", "inequalities", "if", "when", ":"}) {
    std::string w = lead;
    for (size_t at = low.find(w); at != std::string::npos && at < firstSign;
         at = low.find(w, at + 1)) {
      size_t end = at + w.size();
      // Letters on either side mean the match is part of a longer word, like the "if" in
      // "specific".
      bool whole = (at == 0 || !std::isalpha(static_cast<unsigned char>(low[at - 1]))) &&
                   (end >= low.size() || !std::isalpha(static_cast<unsigned char>(low[end])));
      // The furthest end wins, whatever the order of the lead-in words: in "Solve the inequality
      // 2x + 3 < 11", "solve" ends at 5 and "inequality" at 20, so the maths is taken from 20.
      if (whole && end <= firstSign) start = std::max(start, end);
    }
  }
  text = text.substr(start);
  text = stripInstructions(text).rest;
  Range extra;
  // Zero is neither positive nor negative, hence the strict bound. The limit can also make a list
  // finite: x < 5 with positive integers gives 1, 2, 3, 4.
  if (list && wordsIn(q, {"positive"})) extra.lo = Bound{true, Rational(0), true};
  if (list && wordsIn(q, {"negative"})) extra.hi = Bound{true, Rational(0), true};
  Chain c = readChain(text, q.instruction.target);
  if (c.sides.size() == 3 &&
      (!c.sides[0].a.isZero() || !c.sides[2].a.isZero() || c.sides[1].a.isZero()))
    throw MathError("a double inequality is solved here when the unknown is in the middle only");
  // Strictness may differ between the signs, but direction may not: -3 < x ≤ 7 passes and 1 < x >
  // 3 is refused.
  if (c.sides.size() == 3 && lessSign(c.signs[0]) != lessSign(c.signs[1]))
    throw MathError("the two signs of a double inequality must point the same way");
  // Looks at the sides as written, so 2x < 2x + 1 is accepted although its unknown cancels later.
  bool hasUnknownSide =
      std::any_of(c.sides.begin(), c.sides.end(), [](const Linear& l) { return !l.a.isZero(); });
  if (!hasUnknownSide) throw MathError("there is no unknown in this inequality");
  auto ineq = std::make_unique<Inequality>(std::move(c), list, extra);
  // Too long a list is refused here as well. solve() and check() list the same range, so they
  // don't meet either error for a question built here. c has been moved from, so the range is
  // taken from the new object.
  if (list) (void)integersIn(ineq->range());  // refuses an endless list at once
  return ineq;
}

}  // namespace tavrin::server::maths
