// Differentiating polynomials (whole powers, negative ones included) term
// by term with the power rule.
#include <cctype>

#include "core/ascii.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// Works on one term at a time: 3x^2 has k = 2 and gives 6x, and x^{-1} gives -x^{-2}. Terms
// without x drop out, and other letters ride along as constants.
Poly derivative(const Poly& p, char x) {
  Poly out;
  for (const auto& [m, c] : p.terms()) {
    int k = m.degreeIn(x);
    if (k == 0) continue;
    Monomial less = m.without(x);
    // A power of 1 leaves no factor of x at all instead of an x^0 entry, so 5x gives the plain
    // constant 5.
    if (k - 1 != 0) less = less * Monomial{{{x, k - 1}}};
    out = out + Poly::term(c * Rational(k), less);
  }
  return out;
}

// Takes a label such as "dy/dx =" or "f'(x) =" off the front of a line.
std::string unlabelled(const std::string& line, char y) {
  // Labels are matched on the lower-case copy but cut from the original line, which works because
  // both have the same length.
  std::string low = Lower(line);
  std::string ys(1, ToLower(y));
  for (const std::string& label : std::initializer_list<std::string>{
           "\\frac{d" + ys + "}{dx}", "d" + ys + "/dx", ys + "'", "f'(x)", "f '(x)",
           std::string("dy/dx"), std::string("\\frac{dy}{dx}")}) {
    if (low.rfind(label, 0) == 0) {
      std::string rest = line.substr(label.size());
      size_t b = rest.find_first_not_of(" ");
      // The label counts only when an equals sign follows it, after spaces at most. Otherwise the
      // search goes on, and a line with no match is returned unchanged.
      if (b != std::string::npos && rest[b] == '=') return rest.substr(b + 1);
    }
  }
  return line;
}

class Derivative final : public Question {
 public:
  Derivative(NodeP e, char x, std::string name) : e_(std::move(e)), x_(x), name_(std::move(name)) {}

  // An unnamed expression has no left-hand side. Callers test for the empty string so that they
  // don't print a stray " = ".
  std::string lhs() const {
    if (name_ == "f") return "f'(" + std::string(1, x_) + ")";
    if (!name_.empty()) return "\\frac{d" + name_ + "}{d" + std::string(1, x_) + "}";
    return "";
  }

  void solve(Solution& s) const override {
    s.topic = "Differentiation";
    s.principle = "To differentiate a" + std::string(1, x_) +
                  "^{n}, multiply by the power and take one off it: it becomes an" +
                  std::string(1, x_) + "^{n - 1}; a constant on its own becomes 0.";
    Poly p = toPoly(e_);
    std::string written = render(e_, false);
    if (written != p.latex())
      s.add("Multiply out and simplify first, so every term is a number times a power of " +
                std::string(1, x_) + ": " + written + " = " + p.latex() + ".",
            written + " = " + p.latex());
    // The steps follow the polynomial's display order, while the final line differentiates the
    // whole polynomial again instead of adding up the pieces.
    for (const auto& [m, c] : p.ordered()) {
      int k = m.degreeIn(x_);
      std::string term = termLatex(c, m, false, true);
      if (k == 0) {
        s.add("The constant " + term + " doesn't change as " + std::string(1, x_) +
                  " changes, so its derivative is 0.",
              term + " \\to 0");
        continue;
      }
      Poly d = derivative(Poly::term(c, m), x_);
      // For 3x^2 the step reads 3 \times 2x^{1} = 6x: the unsimplified product shows where the 6
      // comes from.
      std::string power = std::to_string(k), less = std::to_string(k - 1);
      s.add("Differentiate " + term + ": multiply by the power, " + power +
                ", and take 1 off the power: " + c.latex() + " \\times " + power +
                std::string(1, x_) + "^{" + less + "} = " + d.latex() + ".",
            term + " \\to " + d.latex());
    }
    Poly d = derivative(p, x_);
    std::string l = lhs();
    s.add("Put the terms together: " + (l.empty() ? "" : l + " = ") + d.latex() + ".",
          (l.empty() ? "" : l + " = ") + d.latex());
    s.answer = (l.empty() ? "" : l + " = ") + d.latex();
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    IdentityCheck c;
    Poly p = toPoly(e_);
    c.target = derivative(p, x_);
    c.question = "the derivative of " + p.latex();
    c.targetText = c.target.latex();
    char y = name_.empty() ? 'y' : name_[0];
    // Returning false drops a line from the check; otherwise the line is edited in place to leave
    // only the expression. y is captured by value, so the callback doesn't depend on this local.
    c.prepare = [y](std::string& line) {
      std::string low = Lower(line);
      // The function written out again is no step of the working.
      std::string ys(1, ToLower(y));
      if (low.rfind(ys + " =", 0) == 0 || low.rfind(ys + "=", 0) == 0 || low.rfind("f(x)", 0) == 0)
        return false;
      line = unlabelled(line, y);
      return true;
    };
    // Puts no demand on the form of the answer, so an unsimplified derivative can count as
    // finished.
    c.finished = [](const NodeP&) { return true; };
    return checkIdentity(lines, c);
  }

  // Keeps the powers and the sign of each term and draws a new size from 1 to 9, so -4x^2 + 3
  // might become -7x^2 + 5. A draw equal to the question is thrown away.
  std::string practice(Rng& rng) const override {
    Poly p = toPoly(e_);
    for (int attempt = 0; attempt < 20; ++attempt) {
      Poly q;
      for (const auto& [m, c] : p.terms()) {
        long k = rng.nonZero(-9, 9);
        q = q + Poly::term(Rational(c.negative() ? -std::labs(k) : std::labs(k)), m);
      }
      if (q == p || q.isZero()) continue;
      std::string text = name_ == "f" ? "Differentiate f(" + std::string(1, x_) + ") = " + q.latex()
                         : name_.empty() ? "Differentiate " + q.latex()
                                         : "Find \\frac{d" + name_ + "}{d" + std::string(1, x_) +
                                               "} when " + name_ + " = " + q.latex();
      return text;
    }
    throw MathError(kNoPractice);
  }

 private:
  NodeP e_;
  char x_;
  std::string name_;  // "y", "f" or empty
};

}  // namespace

std::unique_ptr<Question> readDerivative(const Asked& q) {
  bool asked = wordsIn(q, {"differentiate", "derivative", "gradient function"}) ||
               q.lower.find("d/dx") != std::string::npos ||
               q.lower.find("dy/dx") != std::string::npos ||
               q.lower.find("\\frac{dy}{dx}") != std::string::npos ||
               q.lower.find("f'(x)") != std::string::npos;
  if (!asked) return nullptr;
  std::string name;
  std::string text;
  // The last equals sign is used because the function follows it, as in "find dy/dx when y =
  // 3x^2". Its position is also applied to the lower-case text, so the two strings must line up.
  size_t eq = q.raw.rfind('=');
  std::string low = q.lower;
  if (eq != std::string::npos) {
    // "find dy/dx when y = ...", "differentiate f(x) = ..."
    std::string before = trimmed(low.substr(0, eq));
    // The name is f when the text before the sign ends in "f(x)". Failing that, it is a final
    // letter standing alone, such as the y of "when y", taken from the raw text to keep its case.
    if (before.size() >= 4 && before.compare(before.size() - 4, 4, "f(x)") == 0)
      name = "f";
    else if (!before.empty() && std::isalpha(static_cast<unsigned char>(before.back())) &&
             (before.size() == 1 ||
              !std::isalpha(static_cast<unsigned char>(before[before.size() - 2]))))
      name = std::string(1, trimmed(q.raw.substr(0, eq)).back());
    text = q.raw.substr(eq + 1);
  } else {
    // With no equals sign, the expression is what follows the first of these phrases found, tried
    // in this order. If none occurs, text stays empty.
    for (const char* w : {"differentiate", "derivative of", "d/dx"}) {
      size_t at = low.find(w);
      if (at != std::string::npos) {
        text = q.raw.substr(at + std::string(w).size());
        break;
      }
    }
  }
  std::string tail = Lower(text);
  for (const char* wrt : {"with respect to", "wrt"}) {
    size_t at = tail.find(wrt);
    if (at != std::string::npos) {
      // Cuts "x^2 with respect to x" down to "x^2 ". Left in, the trailing words would reach the
      // parser. tail is cut at the same place so that later positions still fit text.
      text = text.substr(0, at);
      tail = tail.substr(0, at);
    }
  }
  text = stripInstructions(normaliseSigns(text)).rest;
  Parsed found;
  NodeP e = parseOne(text, true, &found);
  if (found.letters.size() > 1)
    throw MathError("this service differentiates polynomials in one letter");
  // A constant has no letter of its own, so x stands in and the derivative of 7 can be worked out
  // as 0.
  char x = found.letters.empty() ? 'x' : found.letters[0];
  (void)toPoly(e);
  // e has just been through toPoly, so anything that isn't a polynomial is refused while the
  // question is being read and not later in solve or check.
  return std::make_unique<Derivative>(e, x, name);
}

}  // namespace tavrin::server::maths
