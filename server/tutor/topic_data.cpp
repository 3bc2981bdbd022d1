// Number topics asked in words: percentage increases and decreases, one
// number as a percentage of another, and ratios (simplifying and sharing).
// The mean, median, mode and range are in topic_statistics.cpp, standard
// form in topic_standard_form.cpp.
#include <algorithm>
#include <cctype>
#include <map>

#include "core/ascii.h"
#include "tutor/expr_internal.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// The decimal flag matters just for whole numbers: a value that isn't whole asks latex for the
// decimal form whatever the flag says. amount differs in that it first tests whether the decimal
// ends.
std::string show(const Rational& v, bool decimal) {
  return v.latex(decimal || !v.isInt());
}

// Decimals when they end, fractions otherwise: money and measures.
std::string amount(const Rational& v) {
  // 1/4 ends as a decimal and takes the first form; 1/3 doesn't and takes the second.
  return v.terminates() ? v.latex(true) : v.latex(false);
}

// The percent sign has to be the outermost operation and stand directly on something isNumber
// accepts, so 25% passes but a sum that merely contains a percentage does not.
bool isPercentNode(const NodeP& n) {
  return n->op == Op::Pct && isNumber(n->a);
}

// --- Percentage change and one number as a percentage of another -----------

class PercentChange final : public Question {
 public:
  // pct is the number written before the percent sign, 20 rather than 0.2, and it carries no
  // direction: readPercentWords rejects negative values, and up alone says which way the change
  // goes.
  PercentChange(Rational base, Rational pct, bool up) : base_(base), pct_(pct), up_(up) {}

  void solve(Solution& s) const override {
    s.topic = "Percentages";
    s.principle =
        "A percentage is a number of hundredths, so p% of an amount is \\frac{p}{100} "
        "of it; an increase adds that part on and a decrease takes it away.";
    // Increasing 50 by 20% gives 20/100 × 50 = 10 for part, 60 for result and 1.2 for factor; a
    // decrease gives 40 and 0.8. The values are Rational, so base times factor agrees exactly with
    // the two-step result.
    Rational part = pct_ / Rational(100) * base_;
    Rational result = up_ ? base_ + part : base_ - part;
    Rational factor = up_ ? Rational(1) + pct_ / Rational(100) : Rational(1) - pct_ / Rational(100);
    std::string p = amount(pct_) + "%", b = amount(base_);
    s.add("Find " + p + " of " + b + ": \\frac{" + amount(pct_) + "}{100} \\times " + b + " = " +
              amount(part) + ".",
          p + " of " + b + " = " + amount(part));
    s.add(std::string(up_ ? "Add it on to increase: " + b + " + "
                          : "Take it away to decrease: " + b + " - ") +
              amount(part) + " = " + amount(result) + ". (In one step: " + b + " \\times " +
              amount(factor) + " = " + amount(result) + ", since " +
              (up_ ? "adding " : "taking away ") + p + " multiplies by " + amount(factor) + ".)",
          b + (up_ ? " + " : " - ") + amount(part) + " = " + amount(result));
    s.answer = amount(result);
  }

  // Works the answer out again from the fields and ignores the Solution, so a change to the
  // formulas in solve has to be repeated here.
  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    ValueCheck c;
    Rational part = pct_ / Rational(100) * base_;
    c.answer = up_ ? base_ + part : base_ - part;
    c.question = std::string(up_ ? "increasing " : "decreasing ") + amount(base_) + " by " +
                 amount(pct_) + "%";
    c.decimal = true;
    Rational factor = up_ ? Rational(1) + pct_ / Rational(100) : Rational(1) - pct_ / Rational(100);
    // Intermediate values that may turn up in correct working. For 50 increased by 20% they are
    // 10, 0.2, 1.2, 50, 20 and 120; for a decrease the third and the last become 0.8 and 80.
    c.expected = {
        part, pct_ / Rational(100), factor, base_, pct_, Rational(100) + (up_ ? pct_ : -pct_)};
    return checkValues(lines, c);
  }

  // Draws a new question in the same direction as this one, with a multiple of 10 as the base so
  // that the arithmetic stays light.
  std::string practice(Rng& rng) const override {
    static const long kPercents[] = {5, 10, 12, 15, 20, 25, 30, 35, 40, 45, 50, 60, 75};
    for (;;) {
      long base = rng.between(2, 40) * 10;
      long pct = kPercents[rng.between(0, std::size(kPercents) - 1)];
      // A draw is repeated only when both numbers match this question; the same base with another
      // percentage counts as new. Many other pairs exist, so the loop ends quickly.
      if (Rational(base) == base_ && Rational(pct) == pct_) continue;
      return std::string(up_ ? "Increase " : "Decrease ") + std::to_string(base) + " by " +
             std::to_string(pct) + "%";
    }
  }

 private:
  Rational base_, pct_;
  bool up_;
};

class PercentOf final : public Question {
 public:
  PercentOf(Rational part, Rational whole) : part_(part), whole_(whole) {}

  void solve(Solution& s) const override {
    s.topic = "Percentages";
    s.principle =
        "A percentage is a fraction out of 100, so write the part as a fraction of the "
        "whole and multiply by 100.";
    // For 18 out of 72, f is 1/4 and pct is 25. Keeping f as an exact fraction avoids rounding
    // before the multiplication by 100.
    Rational f = part_ / whole_;
    Rational pct = f * Rational(100);
    // frac keeps the two numbers as given, while f prints as the worked-out fraction, so 18 out of
    // 72 reads 18/72 = 1/4. If both texts are the same, as for 3 out of 4, the repeated part is
    // left out.
    std::string frac = "\\frac{" + amount(part_) + "}{" + amount(whole_) + "}";
    s.add("Write " + amount(part_) + " as a fraction of " + amount(whole_) + ": " + frac +
              (f.latex(false) != frac ? " = " + f.latex(false) : "") + ".",
          frac + " = " + f.latex(false));
    s.add("Multiply by 100 to turn the fraction into a percentage: " + f.latex(false) +
              " \\times 100 = " + amount(pct) + ", so it is " + amount(pct) + "%.",
          f.latex(false) + " \\times 100 = " + amount(pct));
    s.answer = amount(pct) + "%";
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    ValueCheck c;
    Rational f = part_ / whole_;
    // The answer is held as the number of percent, 25 and not 0.25, which is why the fraction
    // itself has to be listed separately below.
    c.answer = f * Rational(100);
    c.alsoFinal = {f};  // "25%" is worth 0.25
    c.percentUnit = true;
    c.question = amount(part_) + " as a percentage of " + amount(whole_);
    c.decimal = true;
    c.expected = {f, part_, whole_, Rational(100)};
    // Working may end in a plain number or in a number with a percent sign, so both 25 and 25%
    // have an acceptable form.
    c.finished = [](const NodeP& n) { return isNumber(n) || isPercentNode(n); };
    return checkValues(lines, c);
  }

  std::string practice(Rng& rng) const override {
    static const long kWholes[] = {20, 25, 40, 50, 80, 120, 160, 200, 250, 400};
    for (;;) {
      long whole = kWholes[rng.between(0, std::size(kWholes) - 1)];
      long pct = rng.between(1, 19) * 5;
      Rational part = Rational(whole) * Rational(pct) / Rational(100);
      // Draws again when the part isn't whole or the question would repeat. With 25 as the whole,
      // 5% gives 1.25 and is rejected, while 20% gives 5 and is kept.
      if (!part.isInt() || (part == part_ && Rational(whole) == whole_)) continue;
      return "Express " + part.latex() + " as a percentage of " + std::to_string(whole);
    }
  }

 private:
  Rational part_, whole_;
};

// --- Ratio --------------------------------------------------------------------

std::string ratioText(const std::vector<Rational>& parts, bool decimal) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? " : " : "") + show(parts[i], decimal);
  return s;
}

// Splits the text at the colons and reads one number from each piece, keeping their order.
// Questions and learners' lines both come through here, so they obey the same limits.
std::vector<Rational> readRatioParts(const std::string& text, bool& decimal) {
  std::vector<Rational> parts;
  size_t start = 0;
  // The index runs one past the end so that the piece after the last colon is read too: in "12 :
  // 18" the 18 is stored on that extra pass.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':') {
      std::string piece = trimmed(text.substr(start, i - start));
      Rational v = numberIn(piece, &decimal);
      // Zero and negative parts must stop here, because later code divides by the highest common
      // factor or the sum of the parts and compares ratios by cross-multiplying.
      if (!(v > Rational(0))) throw MathError("the parts of a ratio are positive amounts");
      parts.push_back(v);
      start = i + 1;
    }
  }
  // Text without a colon arrives as a single part and is refused by this test.
  if (parts.size() < 2 || parts.size() > 6) throw MathError("a ratio has two to six parts");
  return parts;
}

class SimplifyRatio final : public Question {
 public:
  SimplifyRatio(std::vector<Rational> parts, bool decimal)
      : parts_(std::move(parts)), decimal_(decimal) {}

  // Scales by the lowest common multiple of the denominators, then divides by the highest common
  // factor. 12 : 18 has l = 1 and g = 6, giving 2 : 3; 0.5 : 1.5 has l = 2, becomes 1 : 3 and then
  // has g = 1. Both solve and check take the final form from here.
  std::vector<Rational> simplest() const {
    Int l = 1;
    for (const Rational& p : parts_) l = lcm(l, p.den());
    // Zero is the neutral start for a highest common factor, since gcd(0, n) is n. After scaling
    // by l the denominators are 1, so the numerators are the whole values.
    Int g = 0;
    for (const Rational& p : parts_) g = gcd(g, (p * Rational(l)).num());
    std::vector<Rational> out;
    for (const Rational& p : parts_) out.push_back(p * Rational(l) / Rational(g));
    return out;
  }

  void solve(Solution& s) const override {
    s.topic = "Ratio";
    s.principle =
        "Multiplying or dividing every part of a ratio by the same number keeps the "
        "ratio the same, so divide by the highest common factor.";
    // cur is the ratio as the written steps have left it. It must be replaced after the fractions
    // are cleared, because the common factor below is taken from numerators alone.
    std::vector<Rational> cur = parts_;
    Int l = 1;
    for (const Rational& p : cur) l = lcm(l, p.den());
    if (l > 1) {
      std::vector<Rational> next;
      for (const Rational& p : cur) next.push_back(p * Rational(l));
      s.add("Multiply every part by " + intText(l) + " to make them whole numbers: " +
                ratioText(cur, decimal_) + " = " + ratioText(next, false) + ".",
            ratioText(cur, decimal_) + " = " + ratioText(next, false));
      cur = next;
    }
    Int g = 0;
    for (const Rational& p : cur) g = gcd(g, p.num());
    std::vector<std::string> nums;
    for (const Rational& p : cur) nums.push_back(p.latex());
    // With no common factor left, a division step would change nothing, so the working ends with a
    // statement that the ratio is already simplest.
    if (g == 1) {
      s.add("The parts " + andList(nums) + " have no common factor but 1, so " +
                ratioText(cur, false) + " is in its simplest form.",
            ratioText(cur, false));
    } else {
      std::vector<Rational> next;
      std::string divided;
      for (const Rational& p : cur) {
        next.push_back(p / Rational(g));
        divided += (divided.empty() ? "" : " : ") + p.latex() + " \\div " + intText(g);
      }
      s.add("The highest common factor of " + andList(nums) + " is " + intText(g) + ".",
            "HCF = " + intText(g));
      s.add("Divide every part by " + intText(g) + ": " + divided + " = " + ratioText(next, false) +
                ".",
            ratioText(cur, false) + " = " + ratioText(next, false));
    }
    s.answer = ratioText(simplest(), false);
  }

  // Compares each ratio in the working with the simplest form and stops at the first one that
  // can't be read or doesn't match. The last ratio read then decides whether the working is
  // complete.
  Verdict check(const std::vector<WorkLine>& lines, const Solution& s) const override {
    Verdict v;
    if (lines.empty()) {
      v.verdict = "incomplete";
      v.note = "There is no working to check yet: write each step on its own line.";
      return v;
    }
    std::vector<Rational> want = simplest();
    std::vector<Rational> last;
    for (const WorkLine& l : lines) {
      // Each part of "12 : 18 = 6 : 9 = 2 : 3" must be the same ratio.
      std::string text = l.joined;
      size_t start = 0;
      for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '=') continue;
        std::string piece = trimmed(text.substr(start, i - start));
        start = i + 1;
        // A line may begin with an equals sign to carry on from the one above, so an empty piece
        // is passed over.
        if (piece.empty()) continue;
        bool dec = false;
        std::vector<Rational> got;
        try {
          got = readRatioParts(piece, dec);
        } catch (const MathError& e) {
          v.verdict = "incorrect";
          v.mistake = l.where + " can't be read as a ratio: " + e.what() + ".";
          return v;
        }
        bool same = got.size() == want.size();
        // Cross-multiplying compares ratios without reducing them: 6 : 9 against 2 : 3 gives 9 × 2
        // = 3 × 6. Order matters, as 3 : 2 gives 4 against 9 and fails. The length test comes
        // first and keeps want[k] in range.
        for (size_t k = 0; same && k < got.size(); ++k) same = got[k] * want[0] == want[k] * got[0];
        if (!same) {
          v.verdict = "incorrect";
          v.mistake = l.where + ": " + piece + " is not the same ratio as " +
                      ratioText(parts_, decimal_) + ", which simplifies to " + s.answer + ".";
          return v;
        }
        last = got;
      }
    }
    // Just the last ratio counts, so working that reaches 2 : 3 and then goes on to 4 : 6 is
    // incomplete.
    bool finished = last == want;
    v.verdict = finished ? "correct" : "incomplete";
    v.note = finished ? "Every line keeps the same ratio, and it is in its simplest form."
                      : "Every line keeps the same ratio, but it can be simplified further.";
    return v;
  }

  // Keeps the number of parts and multiplies each new part by one shared k of at least 2, so there
  // is always a common factor to divide out.
  std::string practice(Rng& rng) const override {
    for (;;) {
      long k = rng.between(2, 12);
      std::vector<std::string> parts;
      bool same = true;
      for (size_t i = 0; i < parts_.size(); ++i) {
        long p = rng.between(1, 9) * k;
        same = same && Rational(p) == parts_[i];
        parts.push_back(std::to_string(p));
      }
      // same stays true only if every part equals the original in its place; one different part is
      // enough to accept the draw.
      if (same) continue;
      std::string text = "Simplify the ratio ";
      for (size_t i = 0; i < parts.size(); ++i) text += (i ? " : " : "") + parts[i];
      return text;
    }
  }

 private:
  std::vector<Rational> parts_;
  bool decimal_;
};

class ShareRatio final : public Question {
 public:
  // readRatio passes a positive total and positive parts, so the sum that solve and shares divide
  // by can't be zero.
  ShareRatio(Rational total, std::vector<Rational> parts)
      : total_(total), parts_(std::move(parts)) {}

  // Sharing 40 in the ratio 3 : 5 gives a sum of 8, one part worth 5 and shares of 15 and 25, in
  // the order of the ratio. Exact fractions make the shares add up to the total even when one part
  // isn't whole.
  std::vector<Rational> shares() const {
    Rational sum(0);
    for (const Rational& p : parts_) sum = sum + p;
    std::vector<Rational> out;
    for (const Rational& p : parts_) out.push_back(total_ / sum * p);
    return out;
  }

  void solve(Solution& s) const override {
    s.topic = "Ratio";
    s.principle =
        "A ratio splits an amount into equal parts: find the value of one part, then "
        "multiply it by each number in the ratio.";
    Rational sum(0);
    std::string adding;
    for (const Rational& p : parts_) {
      sum = sum + p;
      adding += (adding.empty() ? "" : " + ") + show(p, false);
    }
    s.add("Add the parts of the ratio: " + adding + " = " + show(sum, false) + " parts.",
          adding + " = " + show(sum, false));
    Rational one = total_ / sum;
    s.add("Find one part: " + amount(total_) + " \\div " + show(sum, false) + " = " + amount(one) +
              ".",
          amount(total_) + " \\div " + show(sum, false) + " = " + amount(one));
    std::vector<std::string> each, values;
    for (const Rational& p : parts_) {
      each.push_back(show(p, false) + " \\times " + amount(one) + " = " + amount(p * one));
      values.push_back(amount(p * one));
    }
    s.add("Multiply each number in the ratio by one part: " + andList(each) +
              ". (Check: they add "
              "up to " +
              amount(total_) + ".)",
          andList(each));
    s.answer = andList(values);
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    ValueCheck c;
    // All the shares together are the final result, unlike the other questions here, which end in
    // one value; answer is set to the last share.
    c.finals = shares();
    Rational sum(0);
    for (const Rational& p : parts_) sum = sum + p;
    c.answer = c.finals.back();
    c.question = "sharing " + amount(total_) + " in the ratio " + ratioText(parts_, false);
    c.decimal = true;
    // The sum of the parts, the value of one part, the total and the ratio numbers may all appear
    // on the way: 8, 5, 40, 3 and 5 for 40 shared as 3 : 5.
    c.expected = {sum, total_ / sum, total_};
    for (const Rational& p : parts_) c.expected.push_back(p);
    return checkValues(lines, c);
  }

  std::string practice(Rng& rng) const override {
    for (;;) {
      std::vector<long> parts;
      long sum = 0;
      for (size_t i = 0; i < parts_.size(); ++i) {
        parts.push_back(rng.between(1, 7));
        sum += parts.back();
      }
      // A total that is a multiple of the sum makes one part a whole number, and so every share as
      // well.
      long total = sum * rng.between(2, 25);
      if (Rational(total) == total_) continue;
      std::string text = "Share " + std::to_string(total) + " in the ratio ";
      for (size_t i = 0; i < parts.size(); ++i) text += (i ? " : " : "") + std::to_string(parts[i]);
      return text;
    }
  }

 private:
  Rational total_;
  std::vector<Rational> parts_;
};

}  // namespace

// Tries three wordings in turn. nullptr means the words don't fit this topic; MathError means they
// do, but the numbers can't be used.
std::unique_ptr<Question> readPercentWords(const Asked& q) {
  for (const char* word : {"increase", "decrease"}) {
    if (!hasWord(q.lower, word)) continue;
    std::string rest = after(q.raw, q.lower, word);
    // The lower-case copy serves to find " by " whatever its capitals; the numbers are then cut
    // from rest at the same positions.
    std::string low = Lower(rest);
    size_t by = low.find(" by ");
    if (by == std::string::npos) return nullptr;
    bool decimal = false;
    Rational base = numberIn(rest.substr(0, by), &decimal);
    std::string pctText = trimmed(rest.substr(by + 4));
    while (!pctText.empty() && (pctText.back() == '.' || pctText.back() == '?')) pctText.pop_back();
    NodeP pctNode = parseOne(normaliseSigns(pctText), false);
    // "by 20%" and "by 20" must both give 20, so a percent sign is taken off by reading the number
    // under it.
    Rational pct = pctNode->op == Op::Pct ? eval(pctNode->a) : eval(pctNode);
    if (pct.negative()) throw MathError("a percentage change is given as a positive amount");
    // Exactly 100% is allowed and leaves zero. Increases have no upper limit.
    if (std::string(word) == "decrease" && pct > Rational(100))
      throw MathError("a decrease of more than 100% would go below zero");
    return std::make_unique<PercentChange>(base, pct, std::string(word) == "increase");
  }
  // "express 18 as a percentage of 72", "what percentage of 72 is 18"
  size_t as = q.lower.find(" as a percentage of ");
  if (as != std::string::npos) {
    std::string part = q.raw.substr(0, as);
    for (const char* lead : {"express", "write", "give"})
      if (hasWord(trimmed(q.lower.substr(0, as)), lead))
        part = after(part, q.lower.substr(0, as), lead);
    // 20 is the length of " as a percentage of " with both outer spaces, so the cut starts at the
    // whole. It must change with the phrase.
    std::string whole = q.raw.substr(as + 20);
    return std::make_unique<PercentOf>(numberIn(part), numberIn(whole));
  }
  size_t what = q.lower.find("what percentage of ");
  if (what != std::string::npos) {
    std::string rest = q.raw.substr(what + 19);
    std::string low = q.lower.substr(what + 19);
    size_t is = low.find(" is ");
    if (is == std::string::npos) return nullptr;
    // This wording names the whole first: in "what percentage of 72 is 18" the 72 comes before "
    // is " and the 18 after it, the reverse of the wording above.
    Rational whole = numberIn(rest.substr(0, is)), part = numberIn(rest.substr(is + 4));
    if (whole.isZero()) throw MathError("division by zero is undefined");
    return std::make_unique<PercentOf>(part, whole);
  }
  return nullptr;
}

// Handles two requests: sharing an amount, which needs both a sharing verb and the word "ratio",
// and simplifying, which needs a colon and no equals sign.
std::unique_ptr<Question> readRatio(const Asked& q) {
  bool share = wordsIn(q, {"share", "divide", "split"}) && hasWord(q.lower, "ratio");
  if (share) {
    std::string word = hasWord(q.lower, "share")    ? "share"
                       : hasWord(q.lower, "divide") ? "divide"
                                                    : "split";
    std::string rest = after(q.raw, q.lower, word);
    std::string low = Lower(rest);
    // npos is the largest size_t, so std::min picks the earliest phrase present and yields npos
    // only if none is. The amount to share is whatever stands before that point.
    size_t cut = std::min(low.find(" in the ratio"), low.find(" between"));
    cut = std::min(cut, low.find(" in ratio"));
    if (cut == std::string::npos) return nullptr;
    Rational total = numberIn(rest.substr(0, cut));
    // Taken from the whole question, not from the cut, so any words between the amount and "ratio"
    // are skipped.
    std::string ratio = after(q.raw, q.lower, "ratio");
    while (!ratio.empty() && (ratio.back() == '.' || ratio.back() == '?')) ratio.pop_back();
    bool decimal = false;
    std::vector<Rational> parts = readRatioParts(normaliseSigns(ratio), decimal);
    if (!(total > Rational(0))) throw MathError("the amount to share must be positive");
    return std::make_unique<ShareRatio>(total, std::move(parts));
  }
  std::string text = q.instruction.rest;
  if (text.find(':') == std::string::npos || text.find('=') != std::string::npos) return nullptr;
  text = without(text, {"in its simplest form", "in simplest form", "in its lowest terms",
                        "the ratio", "ratio", "write"});
  bool decimal = false;
  std::vector<Rational> parts = readRatioParts(text, decimal);
  return std::make_unique<SimplifyRatio>(std::move(parts), decimal);
}
}  // namespace tavrin::server::maths
