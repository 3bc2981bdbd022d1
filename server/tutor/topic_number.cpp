// Number: products of prime factors in index form, the highest common
// factor and lowest common multiple from them, and recurring decimals
// written as fractions.
#include <gmp.h>

#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// Whole numbers are factorised by trial division up to a million, so every
// number up to 10^12 is factorised completely.
const Int kMaxWhole = Int("1000000000000");

// Gives each prime with its power, smallest prime first; addDivisions and indexForm rely on that
// order.
std::vector<std::pair<Int, int>> primeFactors(Int n) {
  if (n < 2) throw MathError("only whole numbers from 2 up have prime factors");
  if (n > kMaxWhole) throw MathError("this number is too large to factorise step by step");
  std::vector<std::pair<Int, int>> out;
  // Only primes can divide here, because smaller factors are already taken out. The bound shrinks
  // along with n: 360 loses 2 three times and 3 twice, which leaves 5, and the loop stops since 4
  // × 4 is more than 5.
  for (unsigned long p = 2; Int(p) * p <= n; ++p) {
    int k = 0;
    while (mpz_divisible_ui_p(n.get_mpz_t(), p)) {
      n /= p;
      ++k;
    }
    if (k) out.emplace_back(Int(p), k);
  }
  // What is left has no divisor up to its square root, so it is a single prime, like the 5 left
  // from 360.
  if (n > 1) out.emplace_back(n, 1);
  return out;
}

// A power of 1 isn't written, so 2 three times and 5 once give 2^{3} \times 5. An empty list is
// the empty product, 1.
std::string indexForm(const std::vector<std::pair<Int, int>>& fs) {
  std::string s;
  for (const auto& [p, k] : fs)
    s +=
        (s.empty() ? "" : " \\times ") + intText(p) + (k > 1 ? "^{" + std::to_string(k) + "}" : "");
  return s.empty() ? "1" : s;
}

// A product of prime powers (2^3 × 3^2 × 5): the index form.
bool primePowers(const NodeP& n) {
  // A product passes only if both of its sides do, down to the single factors: 2^2 × 3^2 is
  // accepted but 4 × 9 is not, as 4 isn't prime.
  if (n->op == Op::Mul) return primePowers(n->a) && primePowers(n->b);
  NodeP base = n->op == Op::Pow ? n->a : n;
  if (n->op == Op::Pow && !(isNumber(n->b) && eval(n->b).isInt() && eval(n->b) > Rational(0)))
    return false;
  if (base->op != Op::Num || !base->value.isInt() || base->value < Rational(2)) return false;
  // GMP returns 0 only for a number that is certainly composite, so any other result is taken as
  // prime.
  return mpz_probab_prime_p(base->value.num().get_mpz_t(), 30) != 0;
}

// A label in front of a line ("HCF =", "LCM:"), taken off.
std::string unlabelled(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (std::isalpha(static_cast<unsigned char>(line[i])) || line[i] == ' '))
    ++i;
  // "HCF = 6" becomes " 6", while "2^3 = 8" starts with a digit and is kept whole. The label has
  // to go because the parts of a line are compared as numbers.
  if (i > 1 && i < line.size() && (line[i] == '=' || line[i] == ':')) return line.substr(i + 1);
  return line;
}

// Lines of numbers: each line's parts agree; the answer must be reached
// in its final form.
struct Labelled {
  std::string label;  // "hcf": a line labelled so must give this value
  Rational value;
};

// Used by both PrimeFactors and CommonFactors. The value and the form are judged apart: a part
// reaches an answer when it equals it and final accepts the way it is written.
Verdict checkNumbers(const std::vector<WorkLine>& lines, const std::vector<Labelled>& answers,
                     const std::function<bool(const NodeP&)>& final) {
  Verdict v;
  if (lines.empty()) {
    v.verdict = "incomplete";
    v.note = "There is no working to check yet: write each step on its own line.";
    return v;
  }
  // One flag for each answer, so a question that asks for both the HCF and the LCM is finished
  // only when both have appeared, in either order.
  std::vector<bool> reached(answers.size(), false);
  for (const WorkLine& l : lines) {
    std::vector<NodeP> parts;
    std::vector<Rational> values;
    try {
      ParseOptions o;
      parts = parseParts(normaliseSigns(unlabelled(l.joined)), o);
      for (const NodeP& p : parts) values.push_back(eval(p));
    } catch (const MathError& e) {
      v.verdict = "incorrect";
      v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
      return v;
    }
    for (size_t k = 1; k < parts.size(); ++k)
      if (values[k] != values[k - 1]) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": " + render(parts[k - 1], false) + " is worth " +
                    values[k - 1].latex() + ", not " + render(parts[k], false) + " (" +
                    values[k].latex() + ").";
        return v;
      }
    std::string low = Lower(trimmed(l.joined));
    for (size_t i = 0; i < answers.size(); ++i) {
      const std::string& label = answers[i].label;
      // A line can agree with itself and still give the wrong result, so "HCF = 4" is compared
      // with the real HCF. An empty label, as PrimeFactors uses, skips this test.
      if (!label.empty() && low.rfind(label, 0) == 0 && values.back() != answers[i].value) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": the " + (label == "hcf" ? "HCF" : "LCM") + " is " +
                    answers[i].value.latex() + ", not " + values.back().latex() + ".";
        return v;
      }
      // All parts are looked at, not just the last, so "2^3 × 3 = 24" reaches the factorisation of
      // 24 through its left side.
      for (const NodeP& p : parts)
        if (eval(p) == answers[i].value && final(p)) reached[i] = true;
    }
  }
  bool done = std::all_of(reached.begin(), reached.end(), [](bool b) { return b; });
  v.verdict = done ? "correct" : "incomplete";
  v.note = done ? "Every line is right, and the answer is reached."
                : "Every line so far is right, but the working stops before the final answer.";
  return v;
}

// --- Prime factors --------------------------------------------------------------

void addDivisions(Solution& s, const Int& n) {
  // Carries the quotient from one step to the next: for 12 the chain is 12 ÷ 2 = 6, 6 ÷ 2 = 3, 3 ÷
  // 3 = 1.
  Int m = n;
  std::string chain;
  for (const auto& [p, k] : primeFactors(n))
    for (int i = 0; i < k; ++i) {
      Int next = m / p;
      chain +=
          (chain.empty() ? "" : ", ") + intText(m) + " \\div " + intText(p) + " = " + intText(next);
      m = next;
    }
  s.add(
      "Divide by the smallest prime that goes in, again and again, until 1 is left: " + chain + ".",
      chain);
}

// The number has to lie in the range that primeFactors accepts, since solve factorises it again;
// readNumber tests this before it builds the question.
class PrimeFactors final : public Question {
 public:
  explicit PrimeFactors(Int n) : n_(std::move(n)) {}

  void solve(Solution& s) const override {
    s.topic = "Prime factors";
    s.principle =
        "Every whole number from 2 up is a product of primes in exactly one way; dividing by the "
        "smallest prime that goes in, again and again, finds them.";
    auto fs = primeFactors(n_);
    if (fs.size() == 1 && fs[0].second == 1) {
      s.add(intText(n_) + " has no factor but 1 and itself: it is prime.",
            intText(n_) + " is prime");
      s.answer = intText(n_);
      return;
    }
    addDivisions(s, n_);
    std::string plain;
    for (const auto& [p, k] : fs)
      for (int i = 0; i < k; ++i) plain += (plain.empty() ? "" : " \\times ") + intText(p);
    s.add("Write the primes as a product, repeated primes as powers: " + intText(n_) + " = " +
              plain + " = " + indexForm(fs) + ".",
          intText(n_) + " = " + indexForm(fs));
    s.answer = indexForm(fs);
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    return checkNumbers(lines, {{"", Rational(n_)}}, primePowers);
  }

  std::string practice(Rng& rng) const override {
    static const long kPrimes[] = {2, 3, 5, 7, 11};
    for (int attempt = 0; attempt < 20; ++attempt) {
      long v = 1;
      int count = static_cast<int>(rng.between(3, 6));
      // The first two factors are drawn from 2 and 3 only and the rest from the whole table, which
      // keeps small primes in the product. Results of 10 or less are drawn again.
      for (int i = 0; i < count; ++i) v *= kPrimes[rng.between(0, i < 2 ? 1 : 4)];
      if (Int(v) != n_ && v > 10)
        return "Write " + std::to_string(v) + " as a product of its prime factors in index form";
    }
    throw MathError(kNoPractice);
  }

 private:
  Int n_;
};

// --- HCF and LCM ----------------------------------------------------------------

class CommonFactors final : public Question {
 public:
  // At least one number is needed, as the HCF and LCM both start from ns_[0]; readNumber passes
  // between two and six, each 2 or more.
  CommonFactors(std::vector<Int> ns, bool hcf, bool lcm)
      : ns_(std::move(ns)), hcf_(hcf), lcm_(lcm) {}

  Int hcfValue() const {
    Int g = ns_[0];
    for (const Int& n : ns_) g = gcd(g, n);
    return g;
  }
  // The multiple is built up one number at a time: 4, 6 and 10 give 4, then 12, then 60.
  Int lcmValue() const {
    Int l = ns_[0];
    for (const Int& n : ns_) l = lcm(l, n);
    return l;
  }

  void solve(Solution& s) const override {
    s.topic = "HCF and LCM";
    s.principle =
        "Write each number as a product of primes: the HCF takes each prime they share at its "
        "lowest power, the LCM takes every prime at its highest power.";
    std::vector<std::map<Int, int>> each;
    std::vector<std::string> forms;
    std::map<Int, std::pair<int, int>> powers;  // prime → (lowest, highest)
    for (const Int& n : ns_) {
      auto fs = primeFactors(n);
      forms.push_back(intText(n) + " = " + indexForm(fs));
      each.emplace_back(fs.begin(), fs.end());
      // Enters every prime of every number first, so that the next loop also meets primes that
      // some of the numbers lack.
      for (const auto& [p, k] : fs) powers[p] = {0, 0};
    }
    for (auto& [p, lh] : powers) {
      // The lowest power has to start from a real one: starting from 0, the minimum would stay 0
      // and no prime would look shared. For 12 and 18, both 2 and 3 get (1, 2), so the HCF is 2 ×
      // 3 = 6 and the LCM is 2^2 × 3^2 = 36.
      lh.first = each[0].count(p) ? each[0][p] : 0;
      for (auto& m : each) {
        int k = m.count(p) ? m[p] : 0;
        lh.first = std::min(lh.first, k);
        lh.second = std::max(lh.second, k);
      }
    }
    s.add("Write each number as a product of prime factors: " + andList(forms) + ".",
          andList(forms));
    std::vector<std::pair<Int, int>> common, every;
    for (const auto& [p, lh] : powers) {
      if (lh.first > 0) common.emplace_back(p, lh.first);
      every.emplace_back(p, lh.second);
    }
    std::string hcfText = intText(hcfValue()), lcmText = intText(lcmValue());
    if (hcf_)
      s.add(common.empty() ? "No prime is shared, so the HCF is 1."
                           : "The HCF takes each shared prime at its lowest power: " +
                                 indexForm(common) + " = " + hcfText + ".",
            "HCF = " + (common.empty() ? std::string("1") : indexForm(common) + " = " + hcfText));
    if (lcm_)
      s.add("The LCM takes every prime at its highest power: " + indexForm(every) + " = " +
                lcmText + ".",
            "LCM = " + indexForm(every) + " = " + lcmText);
    s.answer = hcf_ && lcm_ ? "HCF = " + hcfText + ", LCM = " + lcmText : hcf_ ? hcfText : lcmText;
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    std::vector<Labelled> answers;
    if (hcf_) answers.push_back({"hcf", Rational(hcfValue())});
    if (lcm_) answers.push_back({"lcm", Rational(lcmValue())});
    return checkNumbers(lines, answers, [](const NodeP& n) { return isNumber(n); });
  }

  std::string practice(Rng& rng) const override {
    for (int attempt = 0; attempt < 20; ++attempt) {
      long common = rng.between(2, 12);
      std::vector<std::string> nums;
      bool same = true;
      for (size_t i = 0; i < ns_.size(); ++i) {
        // Each number is a multiple of the same common factor, so the HCF of the new question is
        // at least 2.
        long v = common * rng.between(2, 9);
        nums.push_back(std::to_string(v));
        same = same && Int(v) == ns_[i];
      }
      if (same) continue;
      std::string what = hcf_ && lcm_ ? "the HCF and LCM"
                         : hcf_       ? "the highest common factor"
                                      : "the lowest common multiple";
      return "Find " + what + " of " + andList(nums);
    }
    throw MathError(kNoPractice);
  }

 private:
  std::vector<Int> ns_;
  bool hcf_, lcm_;
};

// A fraction in its lowest terms or a whole number, as written: 3/11,
// \frac{3}{11}, 4; not 27/99 or 0.5.
bool lowestTerms(const NodeP& n) {
  if (n->op == Op::Neg) return lowestTerms(n->a);
  // A fraction literal needs a numerator and denominator with no shared factor, so 3/11 passes and
  // 27/99, which shares 9, does not. Without a denominator, only a whole number not written as a
  // decimal passes.
  if (n->op == Op::Num)
    return n->rawDen != 0 ? gcd(n->rawNum, n->rawDen) == 1 && n->rawWhole == 0
                          : !n->decimalLiteral && n->value.isInt();
  if (n->op == Op::Div && n->a->op == Op::Num && n->b->op == Op::Num && n->a->value.isInt() &&
      n->b->value.isInt() && n->a->rawDen == 0 && n->b->rawDen == 0 && !n->a->decimalLiteral &&
      !n->b->decimalLiteral)
    return gcd(n->a->value.num(), n->b->value.num()) == 1;
  return false;
}

// --- Recurring decimals ---------------------------------------------------------

struct Recurring {
  std::string whole, fixed, period;  // 0.1(6): "0", "1", "6"
  // For 0.1(6) this is (1 + 6/9) / 10 = 1/6. The period must not be empty: tenB would be 1 and the
  // division would be by zero.
  Rational value() const {
    Rational w = Rational::parseDecimal(whole);
    Rational f = fixed.empty() ? Rational(0) : Rational::parseDecimal(fixed);
    Rational p = Rational::parseDecimal(period);
    Rational tenA = Rational(10).pow(Rational(static_cast<long>(fixed.size())));
    Rational tenB = Rational(10).pow(Rational(static_cast<long>(period.size())));
    return w + (f + p / (tenB - Rational(1))) / tenA;
  }
  // Written out with the period three times: 0.272727…
  std::string written(int times = 3) const {
    std::string s = whole + "." + fixed;
    for (int i = 0; i < times; ++i) s += period;
    return s + "\\ldots";
  }
};

// Digits from a piece of text: "0.(27)", "0.1(6)", "0.272727...", "0.3 recurring",
// "0.\dot{2}\dot{7}". Empty period when the text is none of them.
Recurring readRecurring(std::string t, bool recurringWord) {
  Recurring r;
  t = trimmed(t);
  size_t dot = t.find('.');
  if (dot == std::string::npos || dot == 0) return r;
  r.whole = t.substr(0, dot);
  if (!std::all_of(r.whole.begin(), r.whole.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return Recurring{};
  std::string rest = t.substr(dot + 1);
  // 0.1(6)
  if (size_t open = rest.find('('); open != std::string::npos && rest.back() == ')') {
    r.fixed = rest.substr(0, open);
    r.period = rest.substr(open + 1, rest.size() - open - 2);
  } else if (rest.find("\\dot") != std::string::npos) {
    // Dots over the first and last digits of the period.
    std::string digits;
    std::vector<size_t> dotted;
    for (size_t i = 0; i < rest.size();) {
      // A dotted digit takes seven characters, of which only the digit is kept, along with its
      // position among the digits.
      if (rest.compare(i, 5, "\\dot{") == 0 && i + 6 < rest.size() && rest[i + 6] == '}') {
        dotted.push_back(digits.size());
        digits.push_back(rest[i + 5]);
        i += 7;
      } else {
        digits.push_back(rest[i++]);
      }
    }
    if (dotted.empty() || dotted.size() > 2) return Recurring{};
    size_t first = dotted.front(), last = dotted.back();
    // The period has to run to the end, so no digit may follow the last dotted one. With a single
    // dot, first and last are the same and the period is one digit.
    if (last + 1 != digits.size()) return Recurring{};
    r.fixed = digits.substr(0, first);
    r.period = digits.substr(first, last - first + 1);
  } else {
    bool dots = false;
    for (const char* e : {"...", "\xe2\x80\xa6", "\\ldots", "\\dots"}) {
      size_t at = rest.find(e);
      if (at != std::string::npos && at + std::string(e).size() == rest.size()) {
        rest = rest.substr(0, at);
        dots = true;
      }
    }
    // The word "recurring" settles the period only for a single digit, as in 0.3; with more digits
    // it wouldn't be clear where the period starts.
    if (!dots && recurringWord && rest.size() == 1) {
      r.period = rest;
    } else if (dots) {
      // The shortest period seen at least twice at the end, then the
      // shortest part before it.
      bool found = false;
      // Shorter periods are tried first, each from the earliest start. For 1666, period 1 fails
      // from the first digit but holds from the second, which gives fixed "1" and period "6".
      for (size_t per = 1; per * 2 <= rest.size() && !found; ++per)
        for (size_t pre = 0; pre + per * 2 <= rest.size() && !found; ++pre) {
          bool ok = true;
          for (size_t i = pre + per; i < rest.size(); ++i) ok = ok && rest[i] == rest[i - per];
          if (ok) {
            r.fixed = rest.substr(0, pre);
            r.period = rest.substr(pre, per);
            found = true;
          }
        }
    }
  }
  auto digitsOnly = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  // The branches above copy text without looking at it, so anything but digits is refused here,
  // and the lengths are held to 12 to limit the powers of ten.
  if (r.period.empty() || !digitsOnly(r.period) || !digitsOnly(r.fixed) || r.period.size() > 12 ||
      r.fixed.size() > 12)
    return Recurring{};
  return r;
}

class RecurringDecimal final : public Question {
 public:
  explicit RecurringDecimal(Recurring r) : r_(std::move(r)) {}

  void solve(Solution& s) const override {
    s.topic = "Recurring decimals";
    s.principle =
        "Multiply the decimal by powers of ten so that two copies have the same recurring digits "
        "after the point; subtracting them makes the recurring part vanish.";
    Rational x = r_.value();
    long a = static_cast<long>(r_.fixed.size()), b = static_cast<long>(r_.period.size());
    // For 0.1(6), big is 100 and small is 10: 100x = 16.666… minus 10x = 1.666… leaves 90x = 15,
    // so x = 1/6.
    Int big = Int(1), small = Int(1);
    for (long i = 0; i < a + b; ++i) big *= 10;
    for (long i = 0; i < a; ++i) small *= 10;
    s.add("Call the number x: x = " + r_.written() + ".", "x = " + r_.written());
    Recurring shifted = shift(a + b);
    std::string bigLine = intText(big) + "x = " + shifted.written();
    std::string smallLine;
    if (a > 0) smallLine = intText(small) + "x = " + shift(a).written();
    s.add("The recurring block has " + std::to_string(b) + " digit" + (b == 1 ? "" : "s") +
              ", so multiply by " + intText(big) + " to move one whole block past the point" +
              (a > 0 ? ", and by " + intText(small) + " to move the digits before the block" : "") +
              ": " + bigLine + (a > 0 ? "; " + smallLine : "") + ".",
          bigLine + (a > 0 ? "; " + smallLine : ""));
    Int diff = big - small;
    Rational top = x * Rational(diff);
    std::string lower = a > 0 ? intText(small) + "x" : "x";
    s.add("Subtract " + lower + " from " + intText(big) +
              "x: the recurring parts cancel, leaving " + intText(diff) + "x = " + top.latex(true) +
              ".",
          intText(diff) + "x = " + top.latex(true));
    std::string raw = top.isInt() ? "\\frac{" + intText(top.num()) + "}{" + intText(diff) + "}"
                                  : "\\frac{" + top.latex(true) + "}{" + intText(diff) + "}";
    s.add("Divide by " + intText(diff) + " and simplify: x = " + raw + " = " + x.latex() + ".",
          "x = " + raw + " = " + x.latex());
    s.answer = x.latex();
  }

  // Lines come in three kinds: a recurring decimal on the right, an equation with a letter, or
  // numbers alone. Each is tested against the exact value of the decimal, or for equality between
  // its parts.
  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    Verdict v;
    Rational x = r_.value();
    bool finished = false;
    for (const WorkLine& l : lines) {
      std::string text = normaliseSigns(l.joined);
      // "100x = 27.2727...": the digits written must be those of 100x.
      size_t eq = text.find('=');
      std::string right = eq == std::string::npos ? "" : trimmed(text.substr(eq + 1));
      Recurring written = readRecurring(right, false);
      try {
        if (!written.period.empty() || right.find("...") != std::string::npos ||
            right.find("\\ldots") != std::string::npos) {
          NodeP left = parseOne(text.substr(0, eq), false);
          // The left side is read as a multiple of x plus a constant, so "100x = 27.2727..." is
          // checked by comparing 100 × 3/11 with the value of the digits written.
          Linear k = linear(left);
          Rational want = k.a * x + k.b;
          // Digits with no clear period stand as -1, which no positive multiple of x can equal, so
          // the line is reported as wrong.
          Rational got = written.period.empty() ? Rational(-1) : written.value();
          if (got != want) {
            v.verdict = "incorrect";
            v.mistake = l.where + ": " + render(left, false) + " is " + want.latex() +
                        ", which is not what is written.";
            return v;
          }
          continue;
        }
        std::vector<NodeP> parts = parseParts(text, ParseOptions{});
        Parsed found;
        (void)parseParts(text, ParseOptions{}, &found);
        if (!found.letters.empty()) {
          // "99x = 27", "x = 27/99 = 3/11": every part in x must hold for the value.
          std::map<char, Rational> at{{found.letters[0], x}};
          // The letter takes the value of the decimal, whatever letter was used, and the other
          // parts must then equal the first: in "99x = 27", 99 × 3/11 is 27.
          Rational first = eval(parts[0], &at);
          for (size_t k = 1; k < parts.size(); ++k)
            if (eval(parts[k], &at) != first) {
              v.verdict = "incorrect";
              v.mistake = l.where + " is not true for x = " + x.latex() + ".";
              return v;
            }
          NodeP last = parts.back();
          finished =
              parts[0]->op == Op::Var && !hasUnknown(last) && eval(last) == x && lowestTerms(last);
          continue;
        }
        for (size_t k = 1; k < parts.size(); ++k)
          if (eval(parts[k]) != eval(parts[k - 1])) {
            v.verdict = "incorrect";
            v.mistake = l.where + ": " + render(parts[k - 1], false) + " is worth " +
                        eval(parts[k - 1]).latex() + ", not " + render(parts[k], false) + ".";
            return v;
          }
        // A lone number has no neighbour to be compared with, so it must be the value itself.
        if (parts.size() == 1 && eval(parts[0]) != x) {
          v.verdict = "incorrect";
          v.mistake = l.where + ": " + render(parts[0], false) + " is worth " +
                      eval(parts[0]).latex() + ", but the decimal is " + x.latex() + ".";
          return v;
        }
        NodeP last = parts.back();
        if (eval(last) == x && lowestTerms(last)) finished = true;
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
        return v;
      }
    }
    if (lines.empty()) {
      v.verdict = "incomplete";
      v.note = "There is no working to check yet: write each step on its own line.";
      return v;
    }
    v.verdict = finished ? "correct" : "incomplete";
    v.note = finished ? "Every line is right, and the fraction is in its simplest form."
                      : "Every line so far is right, but the working stops before the answer in "
                        "its simplest form.";
    return v;
  }

  std::string practice(Rng& rng) const override {
    for (int attempt = 0; attempt < 20; ++attempt) {
      Recurring r;
      r.whole = "0";
      for (size_t i = 0; i < r_.fixed.size(); ++i)
        r.fixed += static_cast<char>('0' + rng.between(0, 9));
      // Digits from 1 to 8 keep the period from being all nines, which readNumber refuses, or all
      // zeros.
      for (size_t i = 0; i < r_.period.size(); ++i)
        r.period += static_cast<char>('0' + rng.between(1, 8));
      if (r.period == r_.period && r.fixed == r_.fixed) continue;
      // A period that is one digit repeated is a shorter period.
      if (r.period.size() > 1 && r.period.find_first_not_of(r.period[0]) == std::string::npos)
        continue;
      // If the last fixed digit equals the last digit of the period, the fixed part can be
      // shortened: 0.6(16) is the same number as 0.(61).
      if (!r.fixed.empty() && r.fixed.back() == r.period.back()) continue;
      return "Write " + r.whole + "." + r.fixed + "(" + r.period + ") as a fraction";
    }
    throw MathError(kNoPractice);
  }

 private:
  // The decimal times 10^k, written with its recurring digits.
  Recurring shift(long k) const {
    Recurring r = r_;
    std::string digits = r.fixed;
    while (static_cast<long>(digits.size()) < k) digits += r.period;
    std::string moved = digits.substr(0, static_cast<size_t>(k));
    std::string after = digits.substr(static_cast<size_t>(k));
    std::string whole = r.whole == "0" ? moved : r.whole + moved;
    // Leading zeros go, but one character is kept when all of them are zeros, so the whole part
    // still reads "0".
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    if (whole.empty()) whole = "0";
    r.whole = whole;
    // What follows is the rest of the digits, then the period rotated.
    if (static_cast<long>(r_.fixed.size()) >= k) {
      r.fixed = r_.fixed.substr(static_cast<size_t>(k));
    } else {
      // Moving the point into the period turns it round: 0.(27) moved by one place is 2.(72).
      long into = (k - static_cast<long>(r_.fixed.size())) % static_cast<long>(r_.period.size());
      r.fixed = "";
      r.period = r_.period.substr(static_cast<size_t>(into)) +
                 r_.period.substr(0, static_cast<size_t>(into));
    }
    (void)after;
    return r;
  }

  Recurring r_;
};

// The numbers after the first of the words: "of 12 and 18", "of 12, 18 and 30".
std::vector<Int> wholeNumbersAfter(const Asked& q, std::initializer_list<const char*> words) {
  std::vector<Int> out;
  for (const char* w : words) {
    // The words are tried in order, and the first with text after it supplies the whole list;
    // later words are not tried.
    std::string rest = after(q.raw, q.lower, w);
    if (rest.empty()) continue;
    for (std::string item : splitList(rest, true)) {
      while (!item.empty() && (item.back() == '?' || item.back() == '.')) item.pop_back();
      Rational v = numberIn(item);
      if (!v.isInt() || v < Rational(1))
        throw MathError("HCF and LCM are found for whole numbers from 1 up");
      if (v.num() > kMaxWhole)
        throw MathError("these numbers are too large to factorise step by step");
      out.push_back(v.num());
    }
    return out;
  }
  return out;
}

}  // namespace

std::unique_ptr<Question> readNumber(const Asked& q) {
  bool hcf = wordsIn(q, {"hcf", "highest common factor", "greatest common factor",
                         "greatest common divisor", "gcd"});
  bool lcm = wordsIn(q, {"lcm", "lowest common multiple", "least common multiple"});
  if (hcf || lcm) {
    std::vector<Int> ns = wholeNumbersAfter(q, {"of", "for"});
    if (ns.size() < 2) throw MathError("HCF and LCM need two or more whole numbers");
    if (ns.size() > 6) throw MathError("HCF and LCM are found here for up to six numbers");
    // A 1 gets through wholeNumbersAfter but has no prime factors, so solve would fail on it.
    for (const Int& n : ns)
      if (n < 2) throw MathError("HCF and LCM are found here for whole numbers from 2 up");
    return std::make_unique<CommonFactors>(std::move(ns), hcf, lcm);
  }
  if (wordsIn(q, {"prime factors", "prime factor", "prime factorisation", "prime factorization",
                  "prime decomposition", "product of primes"})) {
    std::string text = q.raw;
    size_t d = text.find_first_of("0123456789");
    if (d == std::string::npos) return nullptr;
    size_t e = text.find_first_not_of("0123456789,", d);
    Rational v = numberIn(text.substr(d, e == std::string::npos ? std::string::npos : e - d));
    if (!v.isInt()) return nullptr;
    (void)primeFactors(v.num());
    // The factorisation just before this is run for its errors only, so a number out of range is
    // refused while the question is being read.
    return std::make_unique<PrimeFactors>(v.num());
  }
  bool recurringWord = wordsIn(q, {"recurring", "repeating"});
  bool fraction = wordsIn(q, {"fraction"});
  if (!recurringWord && !fraction) return nullptr;
  // The decimal: the piece holding a point.
  std::string text = q.raw;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    bool digitAfter = std::isdigit(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '(' ||
                      text[i + 1] == '\\';
    // A point counts only between a digit and the start of decimals, so the full stop at the end
    // of a sentence is passed over.
    if (text[i] != '.' || !digitAfter || i == 0 ||
        !std::isdigit(static_cast<unsigned char>(text[i - 1])))
      continue;
    size_t b = i;
    while (b > 0 && std::isdigit(static_cast<unsigned char>(text[b - 1]))) --b;
    size_t e = i + 1;
    while (e < text.size() && text[e] != ' ' && text[e] != ',' && text[e] != '?') ++e;
    Recurring r = readRecurring(text.substr(b, e - b), recurringWord);
    if (r.period.empty()) {
      // With "recurring" in the text an unclear period is an error the asker can mend; with only
      // "fraction", a decimal such as 0.5 isn't a question for this class.
      if (recurringWord)
        throw MathError("it isn't clear which digits recur: write it as 0.1(6) or 0.1666...");
      return nullptr;
    }
    if (r.period.find_first_not_of('9') == std::string::npos)
      throw MathError("a decimal whose nines recur for ever is a terminating decimal");
    return std::make_unique<RecurringDecimal>(r);
  }
  return nullptr;
}

}  // namespace tavrin::server::maths
