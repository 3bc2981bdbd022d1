// Money and change: the percentage change from one amount to another, the
// original amount before a percentage change (reverse percentages), and
// compound interest and depreciation over whole years. Values are exact;
// they are rounded only when the question asks (to the nearest penny, to
// 2 decimal places).
#include <gmp.h>

#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// The kind of question decides what the fields of Money stand for: Change compares two amounts,
// Reverse divides by the multiplier, Compound raises it to a number of years.
enum class MoneyAsk { Change, Reverse, Compound };

// Both positions index the text that was searched: at is the first digit and end is one past the
// last, so readMoney can look at what follows a number to tell a rate from a number of years or an
// amount.
struct NumberAt {
  Rational value;
  size_t at, end;
};

// Every number in the text, with where it stands ("£1,200", "3.5").
std::vector<NumberAt> numbersIn(const std::string& s) {
  std::vector<NumberAt> out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) continue;
    // A digit joined to a letter before it, as in "x2", makes the whole text count as having no
    // numbers, not just this one; the counts that readMoney checks then fail.
    if (i > 0 && std::isalpha(static_cast<unsigned char>(s[i - 1]))) return {};
    size_t j = i;
    std::string digits;
    // A point or comma belongs to the number only when a digit follows it. "1,200" is read as
    // 1200, while the full stop in "costs 50." ends the number at 50.
    while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) ||
                            ((s[j] == '.' || s[j] == ',') && j + 1 < s.size() &&
                             std::isdigit(static_cast<unsigned char>(s[j + 1]))))) {
      if (s[j] != ',') digits.push_back(s[j]);
      ++j;
    }
    // The limit counts the characters kept, so a decimal point uses one of the 15 but commas
    // don't.
    if (digits.size() > 15) throw MathError(kTooLarge);
    out.push_back({Rational::parseDecimal(digits), i, j});
    i = j;
  }
  return out;
}

// Decimal places asked for: 2 for "nearest penny" or "2 decimal places",
// 0 for "nearest pound"; -1 when none.
int placesAsked(const std::string& lower) {
  // The named units are tried before a written count of places, so "nearest penny" decides even if
  // the text also mentions decimal places.
  if (lower.find("nearest penny") != std::string::npos ||
      lower.find("nearest cent") != std::string::npos)
    return 2;
  if (lower.find("nearest pound") != std::string::npos ||
      lower.find("nearest dollar") != std::string::npos ||
      lower.find("nearest whole number") != std::string::npos)
    return 0;
  // Only the first place where each spelling occurs is looked at, and the character right before
  // it must be a digit: "2 decimal places" gives 2, while "two decimal places" falls through to
  // -1.
  for (const char* w : {" decimal place", " d.p", " dp"}) {
    size_t at = lower.find(w);
    if (at != std::string::npos && at > 0 &&
        std::isdigit(static_cast<unsigned char>(lower[at - 1])))
      return lower[at - 1] - '0';
  }
  return -1;
}

// The places a decimal is written with ("562.75" → 2).
int placesWritten(const NodeP& n) {
  if (n->op == Op::Neg) return placesWritten(n->a);
  // A number that isn't written as a decimal has 0 places; anything that isn't a plain number,
  // such as a product or a percentage, gives -1, which check takes as "can't be a rounding".
  if (n->op != Op::Num || !n->decimalLiteral) return n->op == Op::Num ? 0 : -1;
  Rational v = n->value;
  int p = 0;
  // Places are counted from the value, not the text: 562.75 becomes 5627.5, then 56275, so 2,
  // while 562.50 counts as 1. The bound of 20 stops the loop for a value that doesn't become
  // whole.
  while (!v.isInt() && p < 20) {
    v = v * Rational(10);
    ++p;
  }
  return p;
}

std::string pct(const Rational& v) {
  return v.latex(true) + "%";
}

// One question about money. exact() is the single source of the answer: final() rounds it, solve
// explains it, check compares the working with it, and practice uses it to make sure that a new
// question has a different answer.
class Money final : public Question {
 public:
  Money(MoneyAsk ask, Rational amount, Rational rate, Rational other, bool up, bool interestOnly,
        int places)
      : ask_(ask),
        amount_(std::move(amount)),
        rate_(std::move(rate)),
        other_(std::move(other)),
        up_(up),
        interestOnly_(interestOnly),
        places_(places) {}

  // A rise of 5% gives 1.05 and a fall of 20% gives 0.8. Change questions carry a rate of 0, so
  // for them this is just 1.
  Rational multiplier() const {
    return up_ ? Rational(1) + rate_ / Rational(100) : Rational(1) - rate_ / Rational(100);
  }

  Rational exact() const {
    switch (ask_) {
      case MoneyAsk::Change:
        // From 40 to 50 this is 10 / 40 × 100 = 25; a fall comes out negative, and solve turns the
        // sign into a word. The division needs a starting amount other than zero, which readMoney
        // makes sure of.
        return (other_ - amount_) / amount_ * Rational(100);
      case MoneyAsk::Reverse:
        // The multiplier must not be zero here, so readMoney refuses a decrease of 100% or more
        // before it builds a Reverse question.
        return amount_ / multiplier();
      // 200 at 5% for 2 years is 200 × 1.05^2 = 220.5; when only the interest is wanted, the
      // starting 200 comes off and 20.5 is left.
      case MoneyAsk::Compound: {
        Rational v = amount_ * multiplier().pow(other_);
        return interestOnly_ ? v - amount_ : v;
      }
    }
    return Rational(0);
  }
  // A negative places_ means that no rounding was asked for, so the exact value is the final one.
  Rational final() const { return places_ >= 0 ? exact().rounded(places_) : exact(); }

  std::string shown(const Rational& v) const { return v.latex(true); }

  void solve(Solution& s) const override {
    s.topic = "Percentage change and interest";
    s.principle =
        "A percentage change multiplies by one number, the multiplier: a rise of r% by "
        "1 + r/100, a fall by 1 - r/100; undoing a change divides by it, and repeating it "
        "each year raises it to the power of the number of years.";
    std::string m = multiplier().latex(true);
    switch (ask_) {
      case MoneyAsk::Change: {
        Rational diff = other_ - amount_;
        s.add("Find the change: " + shown(other_) + " - " + shown(amount_) + " = " + shown(diff) +
                  ".",
              shown(other_) + " - " + shown(amount_) + " = " + shown(diff));
        s.add("Divide the change by the original amount and multiply by 100: \\frac{" +
                  shown(diff) + "}{" + shown(amount_) +
                  "} \\times 100 = " + withDecimal(exact(), true) + ".",
              "\\frac{" + shown(diff) + "}{" + shown(amount_) +
                  "} \\times 100 = " + withDecimal(exact(), true));
        break;
      }
      case MoneyAsk::Reverse:
        s.add(std::string(up_ ? "An increase" : "A decrease") + " of " + pct(rate_) +
                  " multiplies the original amount by " + m + ".",
              "multiplier = " + m);
        s.add("Undo it by dividing: " + shown(amount_) + " \\div " + m + " = " +
                  withDecimal(exact(), true) + ".",
              shown(amount_) + " \\div " + m + " = " + withDecimal(exact(), true));
        break;
      case MoneyAsk::Compound: {
        // This is the full value after the years, even when exact() is only the interest. The
        // working shows it first, and the interest step below then subtracts the starting amount
        // from it.
        Rational v = amount_ * multiplier().pow(other_);
        s.add(std::string(up_ ? "Each year adds " : "Each year takes off ") + pct(rate_) +
                  ", so the amount is multiplied by " + m + " every year.",
              "multiplier = " + m);
        s.add("After " + other_.latex() + " years: " + shown(amount_) + " \\times " + m + "^{" +
                  other_.latex() + "} = " + shown(v) + ".",
              shown(amount_) + " \\times " + m + "^{" + other_.latex() + "} = " + shown(v));
        if (interestOnly_)
          s.add("The interest is the growth: " + shown(v) + " - " + shown(amount_) + " = " +
                    shown(exact()) + ".",
                shown(v) + " - " + shown(amount_) + " = " + shown(exact()));
        break;
      }
    }
    // The rounding step is left out when rounding changes nothing, for example when 220.5 is asked
    // to the nearest penny.
    if (places_ >= 0 && final() != exact())
      s.add("Round as asked, to " + std::to_string(places_) + " decimal place" +
                (places_ == 1 ? "" : "s") + ": " + final().latex(true) + ".",
            final().latex(true));
    std::string value = places_ >= 0 ? final().latex(true) : withDecimal(exact(), true);
    // The sign goes into the word and the number is shown without it: -20 becomes "20% decrease".
    // A value that rounds to zero is reported as no change.
    if (ask_ == MoneyAsk::Change) {
      Rational v = final();
      s.answer = v.isZero() ? "0% (no change)"
                            : (places_ >= 0 ? v.abs().latex(true) : withDecimal(v.abs(), true)) +
                                  "% " + (v.negative() ? "decrease" : "increase");
      return;
    }
    s.answer = value;
  }

  // Each line is split into its equal parts and must hold by itself; then its last part is
  // compared with the answer. The first line that can't be read or is false ends the check with a
  // mistake. Without one, the verdict depends on whether the answer was reached.
  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    Verdict v;
    if (lines.empty()) {
      v.verdict = "incomplete";
      v.note = "There is no working to check yet: write each step on its own line.";
      return v;
    }
    Rational want = exact();
    Rational lastSeen;
    bool finished = false;
    for (const WorkLine& l : lines) {
      std::string text = l.joined;
      // The sign replaced here takes three bytes, and an equals sign goes in its place, so that
      // both sides are compared below like the sides of any other equation, with rounding allowed.
      for (size_t at = text.find("\xe2\x89\x88"); at != std::string::npos;
           at = text.find("\xe2\x89\x88"))
        text.replace(at, 3, "=");
      std::vector<NodeP> parts;
      std::vector<Rational> values;
      try {
        parts = parseParts(normaliseSigns(text), ParseOptions{});
        for (const NodeP& p : parts) values.push_back(eval(p));
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
        return v;
      }
      for (size_t k = 1; k < parts.size(); ++k) {
        // "= 25%" names the unit of 25; "= 562.75" may round the value before.
        if (parts[k]->op == Op::Pct && eval(parts[k]->a) == values[k - 1])
          values[k] = values[k - 1];
        // Rounding is accepted from left to right only: "562.754 = 562.75" passes because the left
        // side rounded to the 2 places written gives the right side, but "562.75 = 562.754" is a
        // mistake.
        int written = placesWritten(parts[k]);
        bool rounding = written >= 0 && values[k - 1].rounded(written) == values[k];
        if (values[k] != values[k - 1] && !rounding) {
          v.verdict = "incorrect";
          v.mistake = l.where + ": " + render(parts[k - 1], true) + " is worth " +
                      withDecimal(values[k - 1], true) + ", not " + render(parts[k], true) + ".";
          return v;
        }
      }
      NodeP last = parts.back();
      // The answer to a Change question is kept as 25, not as a quarter, so a line ending in "25%"
      // has to be compared by the number in front of the sign.
      Rational lastValue = last->op == Op::Pct ? eval(last->a) : values.back();
      lastSeen = lastValue;
      int written = placesWritten(last);
      // When the question asks for no rounding, a rounded answer still counts if it has at least
      // two places: for 33.333… the value 33.33 is right and 33.3 is not.
      bool right =
          lastValue == want || lastValue == final() ||
          (written >= 0 && places_ < 0 && want.rounded(written) == lastValue && written >= 2);
      // When rounding was asked for, stopping at the unrounded value isn't enough; the line must
      // end on the rounded one. Once set, the flag stays set for the lines that follow.
      if (right && (places_ < 0 || lastValue == final())) finished = true;
    }
    if (!finished) {
      // The working ends on a value the method never passes through.
      std::vector<Rational> onTheWay = {want, final(), multiplier(), rate_ / Rational(100)};
      if (ask_ == MoneyAsk::Change)
        onTheWay.insert(onTheWay.end(), {other_ - amount_, (other_ - amount_) / amount_});
      // For 200 at 5% over 2 years these are 1.1025 and 220.5. The second differs from the answer
      // when only the interest is asked for.
      if (ask_ == MoneyAsk::Compound) {
        onTheWay.push_back(multiplier().pow(other_));
        onTheWay.push_back(amount_ * multiplier().pow(other_));
      }
      // Only the value on the last line is tested against these steps; earlier lines had only to
      // be true in themselves. Ending on a known step is incomplete, ending anywhere else is
      // incorrect.
      if (std::find(onTheWay.begin(), onTheWay.end(), lastSeen) == onTheWay.end()) {
        v.verdict = "incorrect";
        v.mistake = lines.back().where + " leads to " + withDecimal(lastSeen, true) +
                    ", which is not a step towards the answer.";
        return v;
      }
    }
    v.verdict = finished ? "correct" : "incomplete";
    v.note = finished ? "Every line is right, and the answer is reached."
                      : "Every line so far is right, but the working stops before the answer.";
    return v;
  }

  // Builds a question of the same kind and direction with new numbers, then reads its text back
  // through readQuestion. It is used only if it comes back as a Money question whose exact answer
  // differs from this one.
  std::string practice(Rng& rng) const override {
    std::string round = places_ == 2 ? ", to the nearest penny" : "";
    for (int attempt = 0; attempt < 20; ++attempt) {
      long r = rng.between(1, 9) * 5, a = rng.between(2, 40) * 50, y = rng.between(2, 6);
      std::string text;
      switch (ask_) {
        case MoneyAsk::Change: {
          // The change is a number of twentieths of a, in steps of 5%. The division is between
          // whole numbers, so the new amount is whole too: 150 with one twentieth added gives 157.
          long b = a + (up_ ? 1 : -1) * a * rng.between(1, 9) / 20;
          text =
              "Find the percentage change from " + std::to_string(a) + " to " + std::to_string(b);
          break;
        }
        // The price shown is worked forwards from a whole original: 200 with a 15% increase is
        // shown as 230, so undoing the change leads back to 200.
        case MoneyAsk::Reverse:
          text =
              std::string("After a ") + std::to_string(r) + "% " + (up_ ? "increase" : "decrease") +
              " a price is " +
              Rational(Rational(a) * (up_ ? Rational(100 + r) : Rational(100 - r)) / Rational(100))
                  .latex(true) +
              ". What was the original price?";
          break;
        case MoneyAsk::Compound:
          // Since r is a multiple of 5, r % 10 + 1 gives a rate of 1% or 6%, and r % 20 + 5 gives
          // 5%, 10%, 15% or 20% for the car.
          text = up_ ? std::to_string(a) + " is invested at " + std::to_string(r % 10 + 1) +
                           "% compound interest per year. Find its value after " +
                           std::to_string(y) + " years" + round
                     : "A car worth " + std::to_string(a * 10) + " depreciates by " +
                           std::to_string(r % 20 + 5) + "% per year. Find its value after " +
                           std::to_string(y) + " years" + round;
          break;
      }
      if (readsAsQuestion(text)) {
        auto again = readQuestion(text);
        // The cast gives null both when nothing was read and when the text was taken for another
        // kind of question, so one test covers both.
        auto* m = dynamic_cast<const Money*>(again.get());
        if (m && m->exact() != exact()) return text;
      }
    }
    throw MathError(kNoPractice);
  }

 private:
  MoneyAsk ask_;
  Rational amount_;  // the starting amount; the amount after the change for Reverse
  Rational rate_;    // the percentage
  Rational other_;   // the new amount (Change) or the years (Compound)
  bool up_;
  // True only for a Compound question that asks for the growth alone.
  bool interestOnly_;
  // Decimal places to round to, or -1 to keep the answer exact.
  int places_;
};

// Words are matched anywhere in the text, even inside longer ones, which is how the stem
// "depreciat" finds both "depreciates" and "depreciation".
bool anyOf(const std::string& lower, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

// A null result means that the text isn't taken as a money question; a MathError means that it is
// one but can't be worked out here. Compound is tried first, then reverse, then change, so a text
// with words of several kinds goes to the earliest.
std::unique_ptr<Question> readMoney(const Asked& q) {
  const std::string& low = q.lower;
  int places = placesAsked(low);
  bool compound = anyOf(low, {"compound", "depreciat"});
  bool reverse = anyOf(low, {"original", "before the", "before it", "what was"});
  bool change = anyOf(
      low, {"percentage change", "percentage increase", "percentage decrease", "percentage profit",
            "percentage loss", "percent change", "percentage rise", "percentage fall"});
  if (!compound && !reverse && !change) return nullptr;
  std::vector<NumberAt> nums = numbersIn(low);
  // Take off the places asked for: "to 2 decimal places".
  nums.erase(std::remove_if(nums.begin(), nums.end(),
                            [&](const NumberAt& n) {
                              // Without this, the 2 in "to 2 decimal places" would be counted as
                              // an amount and the checks on the number of amounts below would
                              // fail. The text right after each number decides.
                              std::string rest = low.substr(n.end, 16);
                              return rest.rfind(" decimal place", 0) == 0 ||
                                     rest.rfind(" d.p", 0) == 0 || rest.rfind(" dp", 0) == 0 ||
                                     rest.rfind(" significant", 0) == 0;
                            }),
             nums.end());
  auto isPercent = [&](const NumberAt& n) {
    std::string rest = low.substr(n.end, 8);
    return rest.rfind("%", 0) == 0 || rest.rfind(" %", 0) == 0 || rest.rfind(" percent", 0) == 0;
  };
  auto isYears = [&](const NumberAt& n) {
    std::string rest = low.substr(n.end, 7);
    return rest.rfind(" year", 0) == 0 || rest.rfind(" yr", 0) == 0;
  };
  if (low.find(" significant") != std::string::npos)
    throw MathError("rounding to significant figures is not done here");
  if (compound) {
    std::vector<Rational> rates, years, amounts;
    // placeholder
    for (const NumberAt& n : nums)
      (isPercent(n) ? rates : isYears(n) ? years : amounts).push_back(n.value);
    if (rates.size() != 1 || years.size() != 1 || amounts.size() != 1)
      throw MathError("compound interest needs one amount, one rate and one number of years");
    if (!years[0].isInt() || years[0] > Rational(100) || years[0] < Rational(1))
      throw MathError("the years are counted here in whole years, up to 100");
    bool down = anyOf(low, {"depreciat"});
    // A fall of exactly 100% is allowed and leaves zero; more than that would make the multiplier
    // negative.
    if (down && rates[0] > Rational(100)) throw MathError("a value can't fall by more than 100%");
    bool interest = hasWord(low, "interest") &&
                    anyOf(low, {"how much interest", "the interest earned", "total interest",
                                "find the interest", "interest is earned", "interest will"});
    return std::make_unique<Money>(MoneyAsk::Compound, amounts[0], rates[0], years[0], !down,
                                   interest, places);
  }
  if (reverse) {
    bool up = anyOf(low, {"increase", "rise", "rose", "raised", "more", "added", "vat", "profit",
                          "grew", "gone up", "went up"});
    bool down = anyOf(low, {"decrease", "reduc", "discount", "off", "sale", "fall", "fell", "less",
                            "loss", "lost", "cut", "gone down", "went down"});
    // Equal flags mean that the text names no direction or names both, so the question is left
    // alone rather than guessed at.
    if (up == down) return nullptr;
    std::vector<Rational> rates, amounts;
    for (const NumberAt& n : nums) (isPercent(n) ? rates : amounts).push_back(n.value);
    if (rates.size() != 1 || amounts.size() != 1) return nullptr;
    if (!up && rates[0] >= Rational(100))
      throw MathError("a decrease of 100% or more leaves nothing to undo");
    return std::make_unique<Money>(MoneyAsk::Reverse, amounts[0], rates[0], Rational(0), up, false,
                                   places);
  }
  // "from 40 to 50".
  size_t from = low.find("from ");
  if (from == std::string::npos || nums.size() != 2 || isPercent(nums[0]) || isPercent(nums[1]))
    throw MathError(
        "a percentage change is worked out here from one amount to another (from 40 to 50)");
  // The first number has to stand after "from", and the first " to " after it has to come before
  // the second number, so the order of the amounts is known.
  if (nums[0].at < from || low.find(" to ", from) == std::string::npos ||
      low.find(" to ", from) > nums[1].at)
    throw MathError(
        "a percentage change is worked out here from one amount to another (from 40 to 50)");
  if (nums[0].value.isZero()) throw MathError("a change from zero has no percentage");
  // The rate of 0 and the true flag are only fillers here: the direction of a Change comes from
  // the sign of the difference between the amounts.
  return std::make_unique<Money>(MoneyAsk::Change, nums[0].value, Rational(0), nums[1].value, true,
                                 false, places);
}

}  // namespace tavrin::server::maths
