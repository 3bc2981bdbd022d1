// Circles: the area (πr²) and the circumference (2πr = πd) from a radius or
// a diameter, exactly in terms of π, and rounded only when the question
// asks for decimal places.
#include <gmp.h>

#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

// π to 40 places: rounding a multiple of π to a few places from it is
// exact for any value the tutor takes on.
Rational piValue() {
  // Parsed from text and not from a double, so all the places survive as an exact fraction.
  return Rational::parseDecimal("3.1415926535897932384626433832795028841971");
}

// A multiple of 1 is written as a bare \pi, and 6.25 gives 6.25\pi.
std::string piText(const Rational& k) {
  if (k == Rational(1)) return "\\pi";
  return k.latex(true) + "\\pi";
}

// Stores the measurement as given and derives the radius and the multiple k from it. solve, check
// and practice share these, and k is what a student's line is compared with.
class Circle final : public Question {
 public:
  Circle(bool area, bool diameter, Rational given, int places)
      : area_(area), diameter_(diameter), given_(std::move(given)), places_(places) {}

  Rational r() const { return diameter_ ? given_ / Rational(2) : given_; }
  // A diameter of 10 gives r = 5, so k is 25 for the area and 10 for the circumference. Both are
  // exact, with no rounding until a decimal is asked for.
  Rational k() const { return area_ ? r() * r() : Rational(2) * r(); }  // the answer is kπ

  void solve(Solution& s) const override {
    s.topic = "Circles";
    s.principle =
        "The area of a circle is \\pi r^2 and its circumference is 2\\pi r, which is \\pi d; "
        "the radius is half the diameter.";
    // Only an area needs the radius worked out first; a circumference from a diameter goes
    // straight through \pi d.
    if (diameter_ && area_)
      s.add("The radius is half the diameter: r = " + given_.latex(true) +
                " \\div 2 = " + r().latex(true) + ".",
            "r = " + r().latex(true));
    if (area_)
      s.add("Area = \\pi r^2 = \\pi \\times " + r().latex(true) + "^2 = " + piText(k()) + ".",
            "\\pi \\times " + r().latex(true) + "^2 = " + piText(k()));
    else if (diameter_)
      s.add(
          "Circumference = \\pi d = \\pi \\times " + given_.latex(true) + " = " + piText(k()) + ".",
          "\\pi \\times " + given_.latex(true) + " = " + piText(k()));
    else
      s.add("Circumference = 2\\pi r = 2 \\times \\pi \\times " + r().latex(true) + " = " +
                piText(k()) + ".",
            "2 \\times \\pi \\times " + r().latex(true) + " = " + piText(k()));
    // A negative places_ means the answer stays in terms of \pi. With radius 3 and one place, the
    // area 9\pi is rounded to 28.3.
    if (places_ >= 0) {
      Rational v = (k() * piValue()).rounded(places_);
      s.add("Multiply by \\pi = 3.14159\\ldots and round to " + std::to_string(places_) +
                " decimal place" + (places_ == 1 ? "" : "s") + ": " + piText(k()) + " = " +
                v.latex(true) + ".",
            piText(k()) + " = " + v.latex(true));
      s.answer = v.latex(true);
      return;
    }
    s.answer = piText(k());
  }

  // Goes through the lines in order and returns at the first wrong one, naming where it is.
  // finished is only ever switched on, so correct lines after the answer don't undo it.
  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    Verdict v;
    if (lines.empty()) {
      v.verdict = "incomplete";
      v.note = "There is no working to check yet: write each step on its own line.";
      return v;
    }
    bool finished = false;
    for (const WorkLine& l : lines) {
      // π is read as the letter q, so a line is a multiple of it.
      std::string text = l.joined;
      // "\\pi" has to be tried before "pi", or its backslash would be left behind. The spaces
      // around q keep it apart from its neighbours, and since q contains none of the patterns the
      // loop ends.
      for (const char* pi : {"\xcf\x80", "\\pi", "pi"})
        for (size_t at = text.find(pi); at != std::string::npos; at = text.find(pi))
          text.replace(at, std::string(pi).size(), " q ");
      // The approximately-equal sign is three bytes in UTF-8. As an equals sign it splits a line
      // into parts like any other.
      for (size_t at = text.find("\xe2\x89\x88"); at != std::string::npos;
           at = text.find("\xe2\x89\x88"))
        text.replace(at, 3, "=");
      std::string low = Lower(text);
      for (const char* label : {"area", "circumference", "c", "a", "r", "d"}) {
        std::string lb = label;
        size_t eq = text.find('=');
        // A label is recognised only when it is all there is before the first equals sign, so
        // "Area = 9\pi" is reduced to its right-hand side.
        if (eq != std::string::npos && trimmed(low.substr(0, eq)) == lb) {
          if (lb == "r" || lb == "d") {
            text.clear();  // the radius or diameter: checked below
            try {
              // Reads the number from the line as written, since text has just been emptied. A
              // right radius or diameter passes but doesn't count as reaching the answer.
              Rational got = numberIn(l.joined.substr(l.joined.find('=') + 1));
              Rational want = lb == "r" ? r() : r() * Rational(2);
              if (got != want) {
                v.verdict = "incorrect";
                v.mistake = l.where + ": " + lb + " is " + want.latex(true) + ", not " +
                            got.latex(true) + ".";
                return v;
              }
            } catch (const MathError& e) {
              v.verdict = "incorrect";
              v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
              return v;
            }
          } else {
            text = text.substr(eq + 1);
          }
          break;
        }
      }
      if (text.empty()) continue;
      std::vector<NodeP> parts;
      try {
        ParseOptions o;
        o.letters = true;
        parts = parseParts(normaliseSigns(text), o);
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
        return v;
      }
      // The exact answer as a polynomial in q, so 9\pi is 9q and different ways of writing it
      // compare equal.
      Poly target = Poly::letter('q').scaled(k());
      for (const NodeP& part : parts) {
        Poly got;
        try {
          // Puts the known radius and diameter in place of their letters, so with r = 3 the
          // formula \pi r^2 becomes 9q and matches the target.
          got = toPoly(substitute(part, {{'r', r()}, {'d', r() * Rational(2)}}));
        } catch (const MathError& e) {
          v.verdict = "incorrect";
          v.mistake = l.where + ": " + e.what() + ".";
          return v;
        }
        if (got == target) continue;
        // A decimal rounded from kπ.
        if (got.isConstant() && part->op == Node::Op::Num && part->decimalLiteral) {
          Rational value = got.constantValue();
          int written = 0;
          // Counts the places by multiplying by ten until the value is whole: 28.27 takes two.
          // Rounding k\pi to that many places must then give the same number. The limit of 12
          // bounds the loop.
          for (Rational t = value; !t.isInt() && written < 12; t = t * Rational(10)) ++written;
          if ((k() * piValue()).rounded(written) == value) {
            // When the question fixes a number of places, a correct rounding to some other number
            // is accepted as a step but doesn't finish the work.
            if (places_ < 0 || written == places_) finished = true;
            continue;
          }
        }
        v.verdict = "incorrect";
        std::string shown = render(part, true);
        // Turns q back into \pi, so the message shows the student's own notation.
        for (size_t at = shown.find('q'); at != std::string::npos; at = shown.find('q'))
          shown.replace(at, 1, "\\pi ");
        v.mistake = l.where + ": " + trimmed(shown) + " is not " + piText(k()) + ".";
        return v;
      }
      // For an exact answer the last part must equal the target and hold no letter besides q. With
      // r = 3, \pi r^2 is right but unfinished, while 9\pi finishes.
      if (places_ < 0 && !parts.empty() &&
          toPoly(substitute(parts.back(), {{'r', r()}, {'d', r() * Rational(2)}})) == target &&
          !hasUnknown(substitute(parts.back(), {{'q', Rational(1)}})))
        finished = true;
    }
    v.verdict = finished ? "correct" : "incomplete";
    v.note = finished ? "Every line is right, and the answer is reached."
                      : "Every line so far is right, but the working stops before the answer.";
    return v;
  }

  // Asks for the same quantity from the same kind of measurement, with a whole number from 2 to 20
  // that differs from the one given.
  std::string practice(Rng& rng) const override {
    for (int attempt = 0; attempt < 20; ++attempt) {
      long n = rng.between(2, 20);
      if (Rational(n) == given_) continue;
      std::string text = std::string("Find the ") + (area_ ? "area" : "circumference") +
                         " of a circle with " + (diameter_ ? "diameter " : "radius ") +
                         std::to_string(n) + " cm";
      if (places_ >= 0)
        text += ", to " + std::to_string(places_) + " decimal place" + (places_ == 1 ? "" : "s");
      else
        text += ", in terms of \\pi";
      return text;
    }
    throw MathError(kNoPractice);
  }

 private:
  bool area_, diameter_;
  Rational given_;
  int places_;
};

}  // namespace

// Returns nullptr when the wording doesn't fit a circle question, and throws when it does fit but
// asks for something not handled here.
std::unique_ptr<Question> readCircle(const Asked& q) {
  if (!hasWord(q.lower, "circle")) return nullptr;
  bool area = hasWord(q.lower, "area");
  bool around = hasWord(q.lower, "circumference") || hasWord(q.lower, "perimeter");
  bool radius = hasWord(q.lower, "radius"), diameter = hasWord(q.lower, "diameter");
  // Equality rejects both cases at once: neither word present, or both, which would leave it
  // unclear what is asked or given.
  if (area == around || radius == diameter) return nullptr;
  std::string rest = after(q.raw, q.lower, radius ? "radius" : "diameter");
  size_t d = rest.find_first_of("0123456789");
  if (d == std::string::npos) return nullptr;
  size_t e = d;
  while (e < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[e])) || rest[e] == '.'))
    ++e;
  // The scan also takes in full stops, so "radius 5." yields "5." and the stop that ends the
  // sentence is then removed.
  std::string digits = rest.substr(d, e - d);
  while (!digits.empty() && digits.back() == '.') digits.pop_back();
  std::string between = Lower(rest.substr(0, d));
  // Letters between the keyword and the number are allowed only if "of" or "is" appears among
  // them, as in "radius of 5". Otherwise the number may belong to something else.
  for (char c : between)
    if (std::isalpha(static_cast<unsigned char>(c)) && between.find("of") == std::string::npos &&
        between.find("is") == std::string::npos)
      return nullptr;
  Rational given = Rational::parseDecimal(digits);
  if (!(given > Rational(0))) throw MathError("a circle's radius is more than 0");
  int places = -1;
  for (const char* w : {" decimal place", " d.p", " dp"}) {
    size_t at = q.lower.find(w);
    // Reads the one digit just before the phrase, so "2 decimal places" gives 2. Testing at > 0
    // first keeps the index from running off the front.
    if (at != std::string::npos && at > 0 &&
        std::isdigit(static_cast<unsigned char>(q.lower[at - 1])))
      places = q.lower[at - 1] - '0';
  }
  // Refusing here stops such a question from being answered in terms of \pi as if no rounding had
  // been requested.
  if (q.lower.find("significant") != std::string::npos ||
      q.lower.find("nearest") != std::string::npos)
    throw MathError("a circle's value is rounded here to a number of decimal places");
  return std::make_unique<Circle>(area, diameter, given, places);
}

}  // namespace tavrin::server::maths
