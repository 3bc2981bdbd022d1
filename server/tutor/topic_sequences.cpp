// Arithmetic sequences (3, 7, 11, 15, …): the nth term dn + (a − d), a
// given term, and whether a number is a term (its n must be a whole number
// from 1 up).
#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

// Reads a question about evenly spaced numbers, works it step by step, marks a pupil's lines
// against it and makes up a similar one. readSequence finds the terms in the raw text, turns away
// lists that can't be worked and picks one of the three asks, which decides the branch taken in
// solve, check and practice. The maths comes from the first two terms: d(), then zeroth(), then
// nth(). These need at least two terms, and solve and check divide by d(), so readSequence makes
// its tests before it builds a Sequence.
enum class SeqAsk { NthTerm, Term, IsTerm };

// The last two digits are looked at before the last one, because 11, 12 and 13 take "th" although
// they end in 1, 2 and 3: 21 gives "21st", but 111 has h = 11 and gives "111th".
std::string ordinal(const Int& k) {
  Int h = k % 100, t = k % 10;
  std::string suffix = (h >= 11 && h <= 13) ? "th"
                       : t == 1             ? "st"
                       : t == 2             ? "nd"
                       : t == 3             ? "rd"
                                            : "th";
  return intText(k) + suffix;
}

// The longest run of numbers joined by commas in the text: the terms.
std::vector<Rational> termsIn(const std::string& s, size_t& end) {
  std::vector<Rational> best;
  end = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // A minus sign starts a number only when a digit follows it directly, so a dash between words
    // is passed over.
    bool starts =
        std::isdigit(static_cast<unsigned char>(s[i])) ||
        (s[i] == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])));
    // Skips places inside a word or a number; without this, "17, 21" could also be read from its
    // 7.
    if (!starts ||
        (i > 0 && (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '.')))
      continue;
    std::vector<Rational> run;
    size_t j = i;
    for (;;) {
      size_t k = j;
      if (k < s.size() && s[k] == '-') ++k;
      // Marks where the digits should begin, so that a lone minus or a missing number leaves k ==
      // digits and ends the run.
      size_t digits = k;
      while (k < s.size() && (std::isdigit(static_cast<unsigned char>(s[k])) || s[k] == '.')) ++k;
      if (k == digits) break;
      std::string num = s.substr(j, k - j);
      // In "3, 7, 11, ..." the dots are swept up as if they were a number. The piece ends in a
      // dot, so the run stops here with its three terms and the dots never reach parseDecimal.
      if (num.back() == '.') break;
      run.push_back(Rational::parseDecimal(num));
      j = k;
      size_t c = j;
      while (c < s.size() && s[c] == ' ') ++c;
      // A run goes on only across a comma; spaces around the comma are skipped, but a space alone
      // ends the run.
      if (c >= s.size() || s[c] != ',') break;
      ++c;
      while (c < s.size() && s[c] == ' ') ++c;
      j = c;
    }
    // Strictly longer, so of two runs of equal length the earlier one is kept. A start later in
    // the same run gives a shorter run and can't replace it.
    if (run.size() > best.size()) {
      best = run;
      end = j;
    }
  }
  return best;
}

// One object holds one question. Its methods are const and rebuild what they need from terms_ and
// k_, so no call depends on an earlier one.
class Sequence final : public Question {
 public:
  Sequence(std::vector<Rational> terms, SeqAsk ask, Rational k)
      : terms_(std::move(terms)), ask_(ask), k_(std::move(k)) {}

  Rational d() const { return terms_[1] - terms_[0]; }
  // The term before the first, the constant in dn + c: for 3, 7, 11 it is 3 - 4 = -1, which makes
  // nth() 4n - 1.
  Rational zeroth() const { return terms_[0] - d(); }
  Poly nth() const { return Poly::letter('n').scaled(d()) + Poly::constant(zeroth()); }
  std::string list() const {
    std::string s;
    for (const Rational& t : terms_) s += (s.empty() ? "" : ", ") + t.latex(true);
    return s;
  }

  // The first two steps, the difference and the nth term, are shared by the three asks. NthTerm
  // and Term then return from their own blocks, so the code after them is for IsTerm.
  void solve(Solution& s) const override {
    s.topic = "Sequences";
    s.principle =
        "An arithmetic sequence goes up (or down) by the same amount d every time, so its nth "
        "term is dn + (the term before the first), the zero term.";
    std::vector<std::string> diffs;
    // Shows at most three subtractions, however long the list is. d() can stand as the result of
    // each one because readSequence has already checked that the gaps are equal.
    for (size_t i = 1; i < terms_.size() && i < 4; ++i)
      diffs.push_back(terms_[i].latex(true) + " - " + paren(terms_[i - 1]) + " = " +
                      d().latex(true));
    std::string joined;
    for (size_t i = 0; i < diffs.size(); ++i) joined += (i ? ", " : "") + diffs[i];
    s.add("Find the common difference, the amount added each time: " + joined +
              ", so d = " + d().latex(true) + ".",
          "d = " + d().latex(true));
    std::string nthText = nth().latex(true);
    s.add("The nth term is dn plus the zero term (the term before the first): " +
              terms_[0].latex(true) + " - " + paren(d()) + " = " + zeroth().latex(true) +
              ", so the nth term is " + nthText + ".",
          "nth term = " + nthText);
    if (ask_ == SeqAsk::NthTerm) {
      Rational first = d() + zeroth();
      s.add(
          "Check with n = 1: " + at(Rational(1)) + " = " + first.latex(true) + ", the first term.",
          at(Rational(1)) + " = " + first.latex(true));
      s.answer = nthText;
      return;
    }
    if (ask_ == SeqAsk::Term) {
      // With 3, 7, 11 and k_ = 20 this is 4 × 20 - 1 = 79.
      Rational v = d() * k_ + zeroth();
      s.add("Put n = " + k_.latex() + " into the nth term: " + at(k_) + " = " + v.latex(true) + ".",
            at(k_) + " = " + v.latex(true));
      s.answer = v.latex(true);
      return;
    }
    // Solves dn + zeroth = k_ for n. With 3, 7, 11, the number 79 gives 80 / 4 = 20, and 101 gives
    // 102 / 4 = 25.5.
    Rational n = (k_ - zeroth()) / d();
    s.add("Set the nth term equal to " + k_.latex(true) + " and solve: " + nthText + " = " +
              k_.latex(true) + ", so n = " + n.latex(true) + ".",
          nthText + " = " + k_.latex(true) + ", n = " + n.latex(true));
    // Both tests are needed: in 3, 7, 11 the number -5 gives n = -1, which is whole but comes
    // before the first term.
    if (n.isInt() && n >= Rational(1)) {
      s.add("n = " + n.latex() + " is a whole number from 1 up, so " + k_.latex(true) + " is the " +
                ordinal(n.num()) + " term.",
            k_.latex(true) + " is the " + ordinal(n.num()) + " term");
      s.answer = "Yes, " + k_.latex(true) + " is the " + ordinal(n.num()) + " term";
    } else {
      // Here n has failed at least one of the two tests, so a whole n must be below 1.
      s.add("n = " + n.latex(true) + (n.isInt() ? " is below 1" : " is not a whole number") +
                ", so " + k_.latex(true) + " is not a term of the sequence.",
            k_.latex(true) + " is not a term");
      s.answer = "No, " + k_.latex(true) + " is not a term of the sequence";
    }
  }

  // Goes through the lines in order and returns at the first wrong one. A right line either sets
  // finished or counts as a step on the way; finished is never cleared again.
  Verdict check(const std::vector<WorkLine>& lines, const Solution& sol) const override {
    Verdict v;
    if (lines.empty()) {
      v.verdict = "incomplete";
      v.note = "There is no working to check yet: write each step on its own line.";
      return v;
    }
    Poly target = nth();
    // Worked out for every ask, though it has a meaning only for IsTerm, where k_ is the number
    // being tested.
    Rational nAt = (k_ - zeroth()) / d();
    bool member = ask_ == SeqAsk::IsTerm && nAt.isInt() && nAt >= Rational(1);
    bool finished = false;
    for (const WorkLine& l : lines) {
      std::string text = l.joined;
      std::string low = Lower(text);
      // A conclusion in words: "so 101 is not a term".
      if (ask_ == SeqAsk::IsTerm &&
          (hasWord(low, "term") || hasWord(low, "yes") || hasWord(low, "no"))) {
        bool saysNo = hasWord(low, "not") || hasWord(low, "no") || hasWord(low, "isn't");
        // Equality means a clash here: the line says no while the number is a term, or doesn't say
        // no while it isn't one.
        if (saysNo == member) {
          v.verdict = "incorrect";
          v.mistake = l.where + " comes to the wrong conclusion: " + sol.answer + ".";
          return v;
        }
        finished = true;
        continue;
      }
      // Labels in front: "nth term =", "T_n =", "u(n) =".
      for (const char* label :
           {"nth term", "n th term", "t_n", "u_n", "a_n", "t(n)", "u(n)", "tn", "un", "term"}) {
        std::string lb = label;
        if (low.rfind(lb, 0) == 0) {
          // The label is cut off only when nothing but spaces lies between it and the equals sign.
          // The position found in text is used on low as well, so the two strings must keep the
          // same length.
          size_t eq = text.find('=');
          if (eq != std::string::npos && trimmed(low.substr(lb.size(), eq - lb.size())).empty())
            text = text.substr(eq + 1);
          break;
        }
      }
      std::vector<NodeP> parts;
      Parsed found;
      try {
        ParseOptions o;
        o.letters = true;
        o.timesX = true;
        parts = parseParts(normaliseSigns(text), o, &found);
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
        return v;
      }
      try {
        // "d = 4".
        if (parts.size() == 2 && parts[0]->op == Node::Op::Var && parts[0]->letter == 'd') {
          if (eval(parts[1]) != d()) {
            v.verdict = "incorrect";
            v.mistake = l.where + ": the common difference is " + d().latex(true) + ", not " +
                        eval(parts[1]).latex(true) + ".";
            return v;
          }
          continue;
        }
        if (found.letters.find_first_not_of("n") != std::string::npos) {
          v.verdict = "incorrect";
          v.mistake = l.where + " can't be followed: the only letter in an nth term is n.";
          return v;
        }
        bool hasN = found.letters == "n";
        // The left side must be more than a bare letter, so that "n = 25.5" is left for the next
        // case.
        if (hasN && ask_ == SeqAsk::IsTerm && parts.size() == 2 &&
            !(parts[0]->op == Node::Op::Var) && toPoly(parts[1]).isConstant()) {
          // "4n - 1 = 101": the nth term set equal to the number.
          Poly eq = toPoly(parts[0]) - toPoly(parts[1]);
          // Moving everything to one side gives an + b = 0, so "4n - 1 = 101" becomes 4n - 102 = 0
          // and n = 102 / 4 = 25.5. A rearranged line such as "4n = 102" passes by the same route.
          Rational a = eq.coefficient('n', 1).constantValue(), b = eq.constantValue();
          // a is tested for zero before the division; a line like "n - n = 5" has no n left and
          // would otherwise divide by zero.
          if (eq.degree() > 1 || a.isZero() || -b / a != nAt) {
            v.verdict = "incorrect";
            v.mistake = l.where + " does not give n = " + nAt.latex(true) + ".";
            return v;
          }
          continue;
        }
        if (hasN && parts.size() >= 2 && parts[0]->op == Node::Op::Var &&
            std::none_of(parts.begin() + 1, parts.end(), hasUnknown)) {
          // "n = 25.5", "n = 102/4 = 25.5", "n = 20".
          Rational want = ask_ == SeqAsk::IsTerm ? nAt : k_;
          for (size_t k = 1; k < parts.size(); ++k)
            if (ask_ == SeqAsk::NthTerm || eval(parts[k]) != want) {
              v.verdict = "incorrect";
              v.mistake = l.where + ": n is " + want.latex(true) + " here, not " +
                          eval(parts[k]).latex(true) + ".";
              return v;
            }
          continue;
        }
        if (hasN) {
          // The parts are compared as polynomials, so an unexpanded form passes: for 3, 7, 11, "3
          // + 4(n - 1) = 4n - 1" has two parts that both come to 4n - 1.
          for (const NodeP& p : parts)
            if (toPoly(p) != target) {
              v.verdict = "incorrect";
              v.mistake = l.where + ": " + render(p, false) + " is not the nth term of " + list() +
                          ", which is " + target.latex(true) + ".";
              return v;
            }
          // In the other two asks the nth term is just a step, so the working still has to go on.
          if (ask_ == SeqAsk::NthTerm) finished = true;
          continue;
        }
        std::vector<Rational> values;
        for (const NodeP& p : parts) values.push_back(eval(p));
        // A line of plain numbers is checked link by link, so the message can name the first pair
        // that differs.
        for (size_t k = 1; k < values.size(); ++k)
          if (values[k] != values[k - 1]) {
            v.verdict = "incorrect";
            v.mistake = l.where + ": " + render(parts[k - 1], true) + " is worth " +
                        values[k - 1].latex(true) + ", not " + render(parts[k], true) + ".";
            return v;
          }
        if (ask_ == SeqAsk::Term && values.back() == d() * k_ + zeroth()) finished = true;
        // A number alone on a line is taken as the final answer, unless it is the common
        // difference or one of the listed terms, which may be notes on the way. Longer chains that
        // hold together are let through as steps.
        if (parts.size() == 1 && ask_ == SeqAsk::Term && !finished && values[0] != d() &&
            std::find(terms_.begin(), terms_.end(), values[0]) == terms_.end()) {
          v.verdict = "incorrect";
          v.mistake = l.where + ": the " + ordinal(k_.num()) + " term is " +
                      (d() * k_ + zeroth()).latex(true) + ", not " + values[0].latex(true) + ".";
          return v;
        }
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": " + e.what() + ".";
        return v;
      }
    }
    // For IsTerm only a conclusion in words sets finished, so working that stops at "n = 25.5"
    // comes out as incomplete.
    v.verdict = finished ? "correct" : "incomplete";
    v.note = finished
                 ? "Every line follows from the one before, and the answer is right."
                 : "Every line so far is right, but the working stops before the final answer.";
    return v;
  }

  std::string practice(Rng& rng) const override {
    for (int attempt = 0; attempt < 20; ++attempt) {
      long d = rng.nonZero(-9, 12), a = rng.between(-10, 20);
      // Leaves out 1, 2, 3, 4, whose nth term is just n.
      if (d == 1 && a == 1) continue;
      std::vector<Rational> t;
      std::string seq;
      // Four terms are written, one more than readSequence needs to accept the new question.
      for (int i = 0; i < 4; ++i) seq += (i ? ", " : "") + std::to_string(a + i * d);
      // A draw that repeats the present sequence is thrown away; after twenty failed draws the
      // method gives up with an error.
      if (Rational(d) == this->d() && Rational(a) == terms_[0]) continue;
      switch (ask_) {
        case SeqAsk::NthTerm:
          return "Find the nth term of " + seq;
        case SeqAsk::Term:
          return "Find the " + ordinal(Int(rng.between(10, 60))) + " term of " + seq;
        case SeqAsk::IsTerm: {
          long n = rng.between(15, 60);
          // Starts from a real term and may add an offset. If between takes in both its ends, the
          // offset runs from 1 to |d| - 1 when |d| > 1, so it can't reach the next term: with d =
          // 4 it is 1, 2 or 3. With |d| = 1 the offset is 1 and the number is still a term.
          long value =
              a + (n - 1) * d +
              (rng.between(0, 1) ? 0 : 1 + rng.between(0, std::labs(d) > 1 ? std::labs(d) - 2 : 0));
          return "Is " + std::to_string(value) + " a term of the sequence " + seq + "?";
        }
      }
    }
    throw MathError(kNoPractice);
  }

 private:
  // Brackets a negative number that follows an operator, as in "3 - (-4)".
  static std::string paren(const Rational& v) {
    return v.negative() ? "(" + v.latex(true) + ")" : v.latex(true);
  }
  // Writes the nth term with a number in place of n: d = 4, zero term -1 and n = 20 give "4 \times
  // 20 - 1". A factor of 1 and a zero term of 0 are left out, and the sign is written apart from
  // the size so that "+ -1" can't appear.
  std::string at(const Rational& n) const {
    std::string dn = d() == Rational(1) ? n.latex() : d().latex(true) + " \\times " + n.latex();
    if (zeroth().isZero()) return dn;
    return dn + (zeroth().negative() ? " - " : " + ") + zeroth().abs().latex(true);
  }

  std::vector<Rational> terms_;
  SeqAsk ask_;
  // The position for Term, the number being tested for IsTerm, and a zero that fills the place for
  // NthTerm.
  Rational k_;
};

}  // namespace

// Returns null when the text isn't taken as a sequence question, and throws when it is one that
// can't be worked. The asks are tried from the most specific to the least, so a numbered term wins
// over "nth term" when both are present.
std::unique_ptr<Question> readSequence(const Asked& q) {
  bool nthWords = q.lower.find("nth term") != std::string::npos ||
                  q.lower.find("n th term") != std::string::npos ||
                  q.lower.find("n^{th} term") != std::string::npos ||
                  q.lower.find("general term") != std::string::npos;
  bool sequence = wordsIn(q, {"sequence", "term", "terms"});
  if (!sequence && !nthWords) return nullptr;
  size_t end = 0;
  std::vector<Rational> terms = termsIn(q.raw, end);
  // Two numbers fit some common difference whatever they are; a third is needed before the even
  // spacing can be tested.
  if (terms.size() < 3) return nullptr;
  Rational d = terms[1] - terms[0];
  for (size_t i = 2; i < terms.size(); ++i)
    if (terms[i] - terms[i - 1] != d)
      throw MathError(
          "these terms don't go up by the same amount each time; only arithmetic "
          "sequences are worked here");
  if (d.isZero()) throw MathError("every term of this sequence is the same");
  // "is 101 a term", "is 101 in the sequence"
  std::string low = q.lower;
  if (low.rfind("is ", 0) == 0 || low.find(" is ") != std::string::npos) {
    // Steps over "is " (3 characters) or " is " (4). In "is 101 a term" at is 3 and stop is 6,
    // which cuts out "101". The cut is made in q.raw with positions from q.lower, so the two must
    // line up.
    size_t at = low.rfind("is ", 0) == 0 ? 3 : low.find(" is ") + 4;
    // npos is the largest size_t, so min picks whichever phrase was found, or the earlier of the
    // two.
    size_t stop = std::min(low.find(" a term", at), low.find(" in the", at));
    if (stop != std::string::npos && stop > at) {
      Rational k = numberIn(q.raw.substr(at, stop - at));
      return std::make_unique<Sequence>(std::move(terms), SeqAsk::IsTerm, k);
    }
  }
  // "the 20th term", "term 20"
  for (size_t i = 0; i < low.size(); ++i) {
    // Starts only at the first digit of a number, so "120th term" isn't also read as the 20th.
    if (!std::isdigit(static_cast<unsigned char>(low[i])) ||
        (i > 0 && std::isdigit(static_cast<unsigned char>(low[i - 1]))))
      continue;
    size_t j = i;
    while (j < low.size() && std::isdigit(static_cast<unsigned char>(low[j]))) ++j;
    std::string suffix = low.substr(j, 2);
    // The suffix test must come first: it proves that two characters follow the digits, so j + 2
    // lies within the string and compare can't throw for a bad position.
    if ((suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") &&
        low.compare(j + 2, 5, " term") == 0) {
      // At most six digits get past this line, so the stol below can't overflow.
      if (j - i > 6) throw MathError(kTooLarge);
      if (std::stol(low.substr(i, j - i)) < 1) throw MathError("terms are counted from the 1st");
      return std::make_unique<Sequence>(std::move(terms), SeqAsk::Term,
                                        Rational::parseDecimal(low.substr(i, j - i)));
    }
  }
  if (nthWords || wordsIn(q, {"formula", "rule"}))
    return std::make_unique<Sequence>(std::move(terms), SeqAsk::NthTerm, Rational(0));
  return nullptr;
}

}  // namespace tavrin::server::maths
