// Algebra with letters: simplifying (collecting like terms and the laws of
// indices), expanding brackets, factorising (common factors, the
// difference of two squares, quadratic trinomials). Rearranging a formula
// is in topic_rearrange.cpp.
#include <algorithm>
#include <set>

#include "tutor/expr_internal.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// --- Building nodes from polynomials -------------------------------------------

NodeP power(char x, int k) {
  NodeP v = var(x);
  if (k == 1) return v;
  return make(Op::Pow, v, num(Rational(k)));
}

// c·m as a node that prints as a term: 6x^{5}y, -ab.
NodeP termNode(const Rational& c, const Monomial& m) {
  // A pure number has no letters to attach to, so 1 and -1 must be returned here; further down
  // those two coefficients are not written as numbers.
  if (m.isOne()) return num(c);
  NodeP out;
  if (c != Rational(1) && c != Rational(-1)) out = num(c);
  for (const auto& [x, k] : m.powers) {
    NodeP f = power(x, k);
    // With coefficient -1 the minus goes on the first letter alone, so -ab is built as (-a) times
    // b. After that, out is set and the other letters join as plain factors.
    if (!out && c == Rational(-1)) f = make(Op::Neg, f);
    out = out ? make(Op::Mul, out, f) : f;
  }
  return out;
}

// Builds a left-leaning chain of additions and subtractions in written order. A negative term
// after the first becomes a subtraction of its positive form, so the result reads x - 3 rather
// than x + -3. The zero polynomial becomes the number 0.
NodeP polyNode(const Poly& p) {
  NodeP out;
  for (const auto& [m, c] : p.ordered()) {
    if (!out) {
      out = termNode(c, m);
    } else if (c.negative()) {
      out = make(Op::Sub, out, termNode(-c, m));
    } else {
      out = make(Op::Add, out, termNode(c, m));
    }
  }
  return out ? out : num(Rational(0));
}

// A term as a student writes it: a number, letters and powers of letters
// side by side, each letter once (3x, 2x^{2}y, -a).
bool plainTerm(const NodeP& n, std::set<char>& seen, bool numberAllowed) {
  switch (n->op) {
    case Op::Num:
      return numberAllowed && !n->paren;
    case Op::Var:
      // insert reports false for a letter already met, so x · x is not a plain term and is left
      // for reduceOnce to multiply out.
      return seen.insert(n->letter).second;
    case Op::Pow:
      return n->a->op == Op::Var && n->b->op == Op::Num && n->b->value.isInt() &&
             seen.insert(n->a->letter).second;
    case Op::Mul:
      // A number may stand only at the far left: the right factor is read with numberAllowed
      // false, so 3x passes while x · 3 does not.
      return !n->paren && plainTerm(n->a, seen, numberAllowed) && plainTerm(n->b, seen, false);
    case Op::Neg:
      return !n->paren && plainTerm(n->a, seen, numberAllowed);
    default:
      return false;
  }
}
// Starts with an empty set of letters and ignores brackets round the whole term; brackets further
// in still count.
bool plainTerm(const NodeP& n) {
  std::set<char> seen;
  return plainTerm(withParen(n, false), seen, true);
}

bool isSum(const NodeP& n) {
  return n->op == Op::Add || n->op == Op::Sub;
}

// Counts the terms as written. A bracketed sum counts as one, so x + 2(x + 1) has two terms, which
// is how unexpanded brackets show up in collected.
int additiveTerms(const NodeP& n) {
  if (isSum(n) && !n->paren) return additiveTerms(n->a) + additiveTerms(n->b);
  return 1;
}

// In its simplest form: like terms collected, no brackets left to expand.
bool collected(const NodeP& n) {
  Poly p = toPoly(n);
  // Compares the number of terms written with the number left after collecting: x + x has 2
  // against 1, and 2(x + 3) has 1 against 2, so neither is finished. The max makes a plain 0 count
  // as one term, since the zero polynomial has none.
  return additiveTerms(n) == static_cast<int>(std::max<size_t>(1, p.terms().size())) &&
         !hasOp(n, Op::Div);
}

// --- Simplifying and expanding, one operation at a time -----------------------

enum class Aim { Simplify, Expand };

// Flattens a sum into out from left to right. The right side of a subtraction is stored as a
// negated term, so x - 3 gives x and -3 and the list can be read as a plain sum. The results come
// back through out; the returned string is empty.
std::string termsList(const NodeP& n, std::vector<NodeP>& out) {
  if (n->op == Op::Add && !n->paren) {
    termsList(n->a, out);
    termsList(n->b, out);
  } else if (n->op == Op::Sub && !n->paren) {
    termsList(n->a, out);
    out.push_back(make(Op::Neg, withParen(n->b, false)));
  } else {
    out.push_back(withParen(n, false));
  }
  return {};
}

// "x \times x + x \times 3 + 2 \times x + 2 \times 3": every term of one
// bracket times every term of the other.
std::string pairProducts(const NodeP& a, const NodeP& b) {
  std::vector<NodeP> ta, tb;
  termsList(a, ta);
  termsList(b, tb);
  std::string s;
  for (const NodeP& x : ta)
    for (const NodeP& y : tb) {
      std::string one = renderAt(x, false, 2, false) + " \\times " + renderAt(y, false, 3, true);
      s += s.empty() ? one : " + " + one;
    }
  return s;
}

// One question type for both simplifying and expanding; aim_ changes the principle shown and the
// wording of practice questions, while the working is the same. The answer comes from toPoly on
// the whole expression, and the reduction steps exist to explain how to get there.
class Algebra final : public Question {
 public:
  Algebra(NodeP e, Aim aim, std::string topic) : e_(std::move(e)), aim_(aim), topic_(topic) {}

  void solve(Solution& s) const override {
    s.topic = topic_;
    s.principle = aim_ == Aim::Expand
                      ? "Every term inside a bracket is multiplied by what stands outside it, "
                        "then like terms (the same letters to the same powers) are added."
                      : "Like terms have the same letters to the same powers, so their numbers "
                        "can be added; when terms multiply, add the indices of each letter, when "
                        "they divide, subtract them, and a power of a power multiplies them.";
    // Computed first and from the untouched expression, so the answer does not depend on how far
    // the step loop below gets.
    Poly target = toPoly(e_);
    NodeP cur = withParen(e_, false);
    std::set<const Node*> done;
    // Each turn performs one operation, adds one step to s and goes on with the rewritten tree.
    // The loop ends when reduceOnce finds nothing to do, or after 60 steps.
    for (int guard = 0; guard < 60; ++guard) {
      NodeP next = reduceOnce(cur, done, s);
      if (!next) break;
      cur = withParen(next, false);
    }
    // Collect like terms.
    NodeP final = polyNode(target);
    std::string before = render(cur, false), after = render(final, false);
    if (before != after) {
      // Separates real collecting from mere reordering: x + 2x has two terms against one in the
      // target, while 3 + x has two in both and is only rewritten as x + 3.
      bool combine = additiveTerms(cur) != static_cast<int>(target.terms().size());
      s.add(std::string(combine ? "Collect like terms" : "Write the terms in order") + ": " +
                before + " = " + after + ".",
            before + " = " + after);
    }
    s.answer = after;
    // With no operation done and no change in the order of terms, the reply still needs one step.
    if (s.steps.empty()) s.add("This is already as simple as it can be: " + after + ".", after);
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution& s) const override {
    IdentityCheck c;
    c.target = toPoly(e_);
    c.question = render(e_, false);
    c.targetText = s.answer;
    c.finished = [](const NodeP& n) {
      // collected converts the student's line with toPoly, which throws on input that is no
      // polynomial. Such a line counts as unfinished instead of ending the check.
      try {
        return collected(n);
      } catch (const MathError&) {
        return false;
      }
    };
    return checkIdentity(lines, c);
  }

  std::string practice(Rng& rng) const override {
    // New numbers in the same places, powers kept.
    for (int attempt = 0; attempt < 40; ++attempt) {
      NodeP n = vary(e_, rng, false);
      std::string text =
          std::string(aim_ == Aim::Expand ? "Expand " : "Simplify ") + render(n, false);
      // The random numbers can come out the same as the original ones, and that draw is thrown
      // away. After 40 draws without a usable text the method throws kNoPractice.
      if (render(n, false) == render(e_, false)) continue;
      if (readsAsQuestion(text)) return text;
    }
    throw MathError(kNoPractice);
  }

 private:
  // Copies the tree with new whole numbers in place of the old ones, leaving letters, operations
  // and fractions as they are. The exponent flag is set for the right side of a power, so the 2 in
  // x^{2} is kept.
  static NodeP vary(const NodeP& n, Rng& rng, bool exponent) {
    if (!n) return n;
    if (n->op == Op::Num) {
      if (exponent || !n->value.isInt()) return n;
      // Exact at any size: numbers up to 1000 become small ones, larger
      // ones keep their size.
      Int mag = abs(n->value.num()), w;
      if (mag <= 1000) {
        // The range grows with the old number: 3 is replaced by something from 1 to 9, and from 14
        // upwards the top stays at 30. A 0 is treated as 2, so it turns into a number from 1 to 7.
        long small = std::max<long>(2, mag.get_si());
        w = rng.between(1, std::min<long>(small * 2 + 3, 30));
      } else {
        Int lo = mag / 2;
        // For 2000 the start is 1000 and the remainder is at most 2000, so the new number is at
        // most 3000.
        w = lo + Int(rng.next()) % (mag + 1);
      }
      return num(Rational(n->value.negative() ? Int(-w) : w));
    }
    // Works on a copy of the node, because e_ is shared and must keep the original question for
    // solve and check.
    auto c = std::make_shared<Node>(*n);
    c->a = vary(n->a, rng, false);
    c->b = vary(n->b, rng, n->op == Op::Pow);
    return c;
  }

  // Does the first operation that can be done, innermost first; null when
  // nothing is left but collecting terms.
  NodeP reduceOnce(const NodeP& n, std::set<const Node*>& done, Solution& s) const {
    if (n->op == Op::Num || n->op == Op::Var || done.count(n.get())) return nullptr;
    // Children come before the node itself, left before right, and the first change found ends the
    // search. The parent is rebuilt round the new child, whose brackets are kept only while it is
    // still a sum: a bracket that shrinks to a single term loses them.
    if (n->a)
      if (NodeP a = reduceOnce(n->a, done, s))
        return rebuilt(n, withParen(a, n->a->paren && isSum(a)), n->b);
    if (n->b)
      if (NodeP b = reduceOnce(n->b, done, s))
        return rebuilt(n, n->a, withParen(b, n->b->paren && isSum(b)));
    // Sums are left alone here because solve collects like terms in one final step, and a plain
    // term has no operation left to explain.
    if (isSum(n) || plainTerm(n)) return nullptr;
    if (n->op == Op::Pow && n->a->op == Op::Var) return nullptr;
    // The node is worked out as a whole by going through Poly, so (x + 2)(x + 3) becomes x^{2} +
    // 5x + 6 in one step, already collected. The rest of the method only chooses the words for it.
    Poly value = toPoly(n);
    NodeP result = polyNode(value);
    // Remembers a one-term or zero result by its node address, so that a later pass meeting this
    // same node skips it.
    if (value.isMonomial() || value.isZero()) done.insert(result.get());
    std::string before = render(n, false), after = render(result, false);
    std::string why;
    auto sumIn = [](const NodeP& x) { return isSum(withParen(x, false)); };
    // This test must come before the next one, whose condition also holds when both factors are
    // sums.
    if (n->op == Op::Mul && sumIn(n->a) && sumIn(n->b)) {
      why = "Multiply each term in the first bracket by each term in the second: " + before +
            " = " + pairProducts(withParen(n->a, false), withParen(n->b, false)) + " = " + after;
    } else if (n->op == Op::Mul && (sumIn(n->a) || sumIn(n->b))) {
      NodeP outside = sumIn(n->a) ? n->b : n->a;
      why = "Multiply each term inside the bracket by " + render(outside, false) + ": " + before +
            " = " + after;
    } else if (n->op == Op::Pow && sumIn(n->a)) {
      std::string bracket = "(" + render(withParen(n->a, false), false) + ")";
      std::string twice;
      long k = n->b->value.fitsLong() ? n->b->value.toLong() : 0;
      for (long i = 0; i < k && i < 4; ++i) twice += bracket;
      why = "Write the power as brackets multiplied together and multiply them out: " + before +
            " = " + twice + " = " + after;
    } else if (n->op == Op::Neg) {
      why = "Take the negative of each term: " + before + " = " + after;
    } else if (n->op == Op::Mul) {
      why = "Multiply the numbers and add the indices of each letter: " + before + " = " + after;
    } else if (n->op == Op::Div) {
      why = "Divide the numbers and subtract the indices of each letter: " + before + " = " + after;
    } else if (n->op == Op::Pow && n->b->op == Op::Num && n->b->value.isZero()) {
      // Has to stand before the general power case, whose wording about multiplying indices does
      // not suit an exponent of 0.
      why = "Anything but zero to the power 0 is 1: " + before + " = " + after;
    } else if (n->op == Op::Pow) {
      why = "Raise each part to the power: the number is raised and each index is multiplied by " +
            render(n->b, false) + ": " + before + " = " + after;
    } else {
      // Reached by operations without wording of their own, such as percentages and roots.
      why = "Work this part out: " + before + " = " + after;
    }
    s.add(why + ".", before + " = " + after);
    return result;
  }

  // Makes a new node with the same operation and flags but other children. The old node is left
  // untouched, since other trees may still point to it.
  static NodeP rebuilt(const NodeP& n, NodeP a, NodeP b) {
    auto c = std::make_shared<Node>(*n);
    c->a = std::move(a);
    c->b = std::move(b);
    return c;
  }

  NodeP e_;
  Aim aim_;
  std::string topic_;
};

// --- Factorising -------------------------------------------------------------

std::string bracket(const Poly& p) {
  return p.isMonomial() ? p.latex() : "(" + p.latex() + ")";
}

// Two rationals whose product is `prod` and sum is `sum`, whole numbers.
std::optional<std::pair<Int, Int>> pairFor(const Int& prod, const Int& sum) {
  // With p + q = sum and p·q = prod, p and q are the roots of t² - sum·t + prod.
  Int disc = sum * sum - 4 * prod;
  // A negative discriminant means no real pair exists, and one that is no perfect square means the
  // pair is not whole. For prod 6 and sum 5 it is 25 - 24 = 1, so r = 1 and the pair is 4/2 = 2
  // and 6/2 = 3.
  if (disc < 0) return std::nullopt;
  Int r = exactRoot(disc);
  if (r < 0) return std::nullopt;
  Int p2 = sum - r, q2 = sum + r;
  // p2 and q2 differ by 2r, so they are both even or both odd and testing one is enough.
  if (!mpz_even_p(p2.get_mpz_t())) return std::nullopt;
  return std::make_pair(Int(p2 / 2), Int(q2 / 2));
}

}  // namespace

// Factorises p as a difference of two squares or as a quadratic in one letter with whole
// coefficients. It adds the steps to s and returns the product as text, or an empty string when
// neither pattern fits. When factors is not null it receives the two factors, in the order they
// are written. No common factor is looked for here, so a caller that wants one taken out, as
// Factorise::solve does, must do it beforehand.
std::string factorPrimitive(const Poly& p, Solution& s, std::vector<Poly>* factors) {
  std::string letters = p.letters();
  // Difference of two squares: A² - B².
  if (p.terms().size() == 2) {
    auto terms = p.ordered();
    // The exact square root of one term, or nothing: 9/4·x^{2} gives 3/2·x, while 2x^{2} and x^{3}
    // have none. Numerator and denominator can be tested separately because the fraction is in
    // lowest terms.
    auto rootOf = [](const Rational& c, const Monomial& m) -> std::optional<Poly> {
      if (c.negative()) return std::nullopt;
      Int rn = exactRoot(c.num()), rd = exactRoot(c.den());
      if (rn < 0 || rd < 0) return std::nullopt;
      Monomial half;
      for (const auto& [x, k] : m.powers) {
        if (k % 2 != 0 || k < 0) return std::nullopt;
        half.powers.emplace_back(x, k / 2);
      }
      return Poly::term(Rational::of(rn, rd), half);
    };
    const auto& [m1, c1] = terms[0];
    const auto& [m2, c2] = terms[1];
    if (c1.negative() != c2.negative()) {
      auto A = rootOf(c1.abs(), m1), B = rootOf(c2.abs(), m2);
      if (A && B) {
        // A must be the root of the positive term. In 9 - x^{2} the ordered terms start with
        // -x^{2}, so the roots arrive as x and 3 and are exchanged to give A = 3 and B = x.
        if (c1.negative()) std::swap(A, B);
        std::string answer = "(" + (*A - *B).latex() + ")(" + (*A + *B).latex() + ")";
        if (factors) *factors = {*A - *B, *A + *B};
        s.add("This is a difference of two squares, a^{2} - b^{2} = (a - b)(a + b): " + p.latex() +
                  " = " + bracket(*A) + "^{2} - " + bracket(*B) + "^{2} = " + answer + ".",
              p.latex() + " = " + answer);
        return answer;
      }
    }
  }
  // A quadratic trinomial in one letter.
  if (letters.size() != 1 || p.degree() != 2 || p.lowestDegreeIn(letters[0]) < 0) return {};
  char x = letters[0];
  Rational a = p.coefficient(x, 2).constantValue(), b = p.coefficient(x, 1).constantValue(),
           c = p.coefficient(x, 0).constantValue();
  // pairFor works on whole numbers, hence the tests. With c = 0 the letter x is a common factor,
  // which is not this pattern.
  if (!a.isInt() || !b.isInt() || !c.isInt() || c.isZero()) return {};
  // Looks for m and n with m · n = a · c and m + n = b. With a = 1 these are directly the numbers
  // in the brackets: x^{2} + 5x + 6 gives 2 and 3, so (x + 2)(x + 3).
  auto pq = pairFor(a.num() * c.num(), b.num());
  if (!pq) return {};
  auto [m, n] = *pq;
  std::string xs(1, x);
  Poly X = Poly::letter(x);
  if (a == Rational(1)) {
    Poly f1 = X + Poly::constant(Rational(m)), f2 = X + Poly::constant(Rational(n));
    std::string answer = "(" + f1.latex() + ")(" + f2.latex() + ")";
    if (factors) *factors = {f1, f2};
    s.add("Find two numbers that multiply to " + c.latex() + " and add to " + b.latex() + ": " +
              intText(m) + " and " + intText(n) + ".",
          intText(m) + " \\times " + intText(n) + " = " + c.latex() + ", " + intText(m) + " + " +
              intText(n) + " = " + b.latex());
    s.add("Use them in the brackets: " + p.latex() + " = " + answer + ".",
          p.latex() + " = " + answer);
    return answer;
  }
  // a ≠ 1: split the middle term, then factorise in pairs.
  Int ac = a.num() * c.num();
  s.add("Multiply the first and last numbers, " + a.latex() + " \\times " + c.latex() + " = " +
            intText(ac) + ", and find two numbers that multiply to " + intText(ac) +
            " and add to " + b.latex() + ": " + intText(m) + " and " + intText(n) + ".",
        intText(m) + " \\times " + intText(n) + " = " + intText(ac) + ", " + intText(m) + " + " +
            intText(n) + " = " + b.latex());
  Poly split1 = Poly::term(a, Monomial{{{x, 2}}}),
       split2 = Poly::term(Rational(m), Monomial{{{x, 1}}}),
       split3 = Poly::term(Rational(n), Monomial{{{x, 1}}}), split4 = Poly::constant(c);
  std::string splitText = split1.latex() +
                          termLatex(Rational(m), Monomial{{{x, 1}}}, false, false) +
                          termLatex(Rational(n), Monomial{{{x, 1}}}, false, false) +
                          termLatex(c, Monomial{}, false, false);
  s.add("Split the middle term into those two: " + p.latex() + " = " + splitText + ".",
        p.latex() + " = " + splitText);
  // Common factor of each pair.
  Poly first = split1 + split2, second = split3 + split4;
  // Takes out the largest number and the lowest power of x shared by a pair, with the sign chosen
  // so that the bracket left over starts with a positive term.
  auto pairFactor = [&](const Poly& q) {
    Rational g = contentOf(q);
    if (q.ordered().front().second.negative()) g = -g;
    Monomial common;
    // A start value above any degree that can occur, so the first term sets the minimum.
    // lowestDegreeIn would not do here, as it never returns more than 0.
    int low = 1 << 20;
    for (const auto& [mm, cc] : q.terms()) low = std::min(low, mm.degreeIn(x));
    if (low > 0) common.powers.emplace_back(x, low);
    return Poly::term(g, common);
  };
  Poly g1 = pairFactor(first), g2 = pairFactor(second);
  // Since m · n = a · c, the expressions ax + m and nx + c are multiples of each other. Once
  // number, power of x and leading sign are taken out, both pairs leave the same bracket.
  Poly in1 = first.dividedBy(g1), in2 = second.dividedBy(g2);
  if (in1 != in2) {
    g2 = -g2;
    in2 = second.dividedBy(g2);
  }
  // The sign of g2 is written as the joining operator and its size after it. A size of 1 is left
  // out, so 2x^{2} + 3x + 1 shows x(2x + 1) + (2x + 1).
  std::string pairs = g1.latex() + "(" + in1.latex() + ")" +
                      (g2.ordered().front().second.negative() ? " - " : " + ") +
                      (g2.ordered().front().second.abs() == Rational(1) && g2.isConstant()
                           ? ""
                           : termLatex(g2.ordered().front().second.abs(),
                                       g2.ordered().front().first, false, true)) +
                      "(" + in2.latex() + ")";
  std::string answer = "(" + in1.latex() + ")(" + (g1 + g2).latex() + ")";
  if (factors) *factors = {in1, g1 + g2};
  s.add("Factorise each pair; both leave the same bracket: " + pairs + ".", pairs);
  s.add("Take out the common bracket: " + pairs + " = " + answer + ".", answer);
  return answer;
}

namespace {

// Factorises in two stages: the common factor first, then factorPrimitive on what is left. The
// expression e_ is kept for showing the question as it was asked, and the work is done on its
// polynomial p_, so like terms are already collected before any factor is sought.
class Factorise final : public Question {
 public:
  explicit Factorise(NodeP e) : e_(std::move(e)), p_(toPoly(e_)) {}

  void solve(Solution& s) const override {
    s.topic = "Factorising";
    s.principle =
        "Factorising undoes expanding: look first for a factor every term shares, then for a "
        "difference of two squares, then for two brackets whose product gives the quadratic.";
    std::string written = render(e_, false);
    Poly p = p_;
    // Covers the zero polynomial as well as a single term. The code below takes the first ordered
    // term, so it needs at least one to exist.
    if (p.terms().size() < 2) {
      s.add("A single term has no brackets to take out: " + p.latex() + ".", p.latex());
      s.answer = p.latex();
      return;
    }
    // 1. The common factor.
    Rational g = contentOf(p);
    // Takes the minus outside so that the bracket starts with a positive term: -2x - 4 becomes
    // -2(x + 2).
    if (p.ordered().front().second.negative()) g = -g;
    Monomial common;
    std::string letters = p.letters();
    for (char x : letters) {
      int low = 1 << 20;
      // A term without x counts as power 0, so a letter is taken out only when every term has it.
      // In 6x^{2}y + 4xy^{2} both minima are 1 and the content is 2, giving 2xy(3x + 2y).
      for (const auto& [m, c] : p.terms()) low = std::min(low, m.degreeIn(x));
      if (low > 0) common.powers.emplace_back(x, low);
    }
    Poly factor = Poly::term(g, common);
    std::string outside;
    Poly rest = p;
    // A factor of exactly 1 adds no step and leaves outside empty, which is how the code below
    // knows that nothing was taken out.
    if (!(g == Rational(1) && common.isOne())) {
      rest = p.dividedBy(factor);
      outside = termLatex(g, common, false, true);
      if (outside == "-") outside = "-1";
      s.add("Every term shares the factor " + outside + ", so take it outside a bracket: " +
                p.latex() + " = " + outside + bracket(rest) + ".",
            p.latex() + " = " + outside + bracket(rest));
    }
    // 2. What is left.
    std::string inside = factorPrimitive(rest, s, nullptr);
    if (inside.empty()) {
      // No common factor and no pattern: the expression is given back with a note. If a common
      // factor was found, the bracket that is left over completes the answer instead.
      if (outside.empty()) {
        s.add("The terms share no factor, and " + p.latex() +
                  " is neither a difference of two squares nor a quadratic with whole-number "
                  "factors, so it does not factorise.",
              p.latex() + " does not factorise");
        s.answer = p.latex() + " (it does not factorise)";
        return;
      }
      inside = bracket(rest);
    }
    s.answer = (outside == "1" ? "" : outside) + inside;
    (void)written;
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution& s) const override {
    IdentityCheck c;
    c.target = p_;
    c.question = render(e_, false);
    c.targetText = p_.latex();
    c.finished = [](const NodeP& n) {
      // Looks at the outermost operation, under at most one leading minus. 2(x + 3) and (x +
      // 1)^{2} count as factorised, while 2x + 6 is still a sum and does not.
      NodeP m = n->op == Op::Neg ? n->a : n;
      return m->op == Op::Mul || m->op == Op::Pow;
    };
    (void)s;
    return checkIdentity(lines, c);
  }

  std::string practice(Rng& rng) const override {
    // The same shape from new factors.
    std::string letters = p_.letters();
    // New questions use one letter, the alphabetically first in the original, even when the
    // original has several.
    char x = letters.empty() ? 'x' : letters[0];
    Poly X = Poly::letter(x);
    for (int attempt = 0; attempt < 40; ++attempt) {
      Poly q;
      int deg = p_.degreeIn(x);
      // Two terms of degree 2 in x with no term in x itself. These get a new (ax)^{2} - b^{2}: a =
      // 2 and b = 3 give 4x^{2} - 9.
      bool squares = p_.terms().size() == 2 && deg == 2 && p_.coefficient(x, 1).isZero();
      if (deg == 2 && squares) {
        long a = rng.between(1, 3), b = rng.between(1, 9);
        q = X.scaled(Rational(a)) * X.scaled(Rational(a)) - Poly::constant(Rational(b * b));
      } else if (deg == 2) {
        // Keeps the kind of quadratic: a leading 1 stays 1, anything else becomes 2 or 3.
        // Multiplying out (ax - r1)(x - r2) with whole roots that are not zero ensures the new
        // question can be factorised.
        long a = p_.coefficient(x, 2).constantValue() == Rational(1) ? 1 : rng.between(2, 3);
        long r1 = rng.nonZero(-9, 9), r2 = rng.nonZero(-9, 9);
        q = (X.scaled(Rational(a)) - Poly::constant(Rational(r1))) *
            (X - Poly::constant(Rational(r2)));
      } else {
        long k = rng.between(2, 9), b = rng.nonZero(-9, 9);
        q = (X.scaled(Rational(rng.between(1, 5))) + Poly::constant(Rational(b)))
                .scaled(Rational(k));
      }
      std::string text = "Factorise " + q.latex();
      // Rejects a repeat of the original, and a question that has a common number to take out
      // where the original had none, or the other way round.
      if (q == p_ || (contentOf(q) == Rational(1)) != (contentOf(p_) == Rational(1))) continue;
      if (readsAsQuestion(text)) return text;
    }
    throw MathError(kNoPractice);
  }

 private:
  // Must stay declared before p_. Members are initialised in declaration order, and p_ is built
  // from e_ once the constructor's argument has been moved into it.
  NodeP e_;
  Poly p_;
};

}  // namespace

std::unique_ptr<Question> readExpand(const Asked& q) {
  if (!wordsIn(q, {"expand", "multiply out"})) return nullptr;
  std::string text = mathsAfter(q, {"expand and simplify", "multiply out", "expand"});
  // The toPoly call that follows is made for its exceptions: an expression that is no polynomial
  // is refused while the question is being read, not later in solve.
  NodeP e = parseOne(text, true);
  (void)toPoly(e);
  return std::make_unique<Algebra>(e, Aim::Expand, "Expanding brackets");
}

std::unique_ptr<Question> readFactorise(const Asked& q) {
  if (!wordsIn(q, {"factorise", "factorize", "factor"})) return nullptr;
  std::string text =
      mathsAfter(q, {"factorise fully", "factorize fully", "factorise", "factorize", "factor"});
  NodeP e = parseOne(text, true);
  Poly p = toPoly(e);
  // Refusing negative powers here lets solve take the lowest power of each letter as a common
  // factor without ever meeting one below 0.
  for (const auto& [m, c] : p.terms())
    for (const auto& [x, k] : m.powers)
      if (k < 0) throw MathError("negative powers are beyond what this service factorises");
  return std::make_unique<Factorise>(e);
}

std::unique_ptr<Question> readSimplify(const Asked& q) {
  const std::string& text = q.instruction.rest;
  // Text with an equals sign is an equation or a formula, so it is declined with null, as are the
  // other cases here that are not expressions with letters.
  if (text.find('=') != std::string::npos) return nullptr;
  Parsed found;
  NodeP e;
  try {
    e = parseOne(text, true, &found);
  } catch (const MathError&) {
    return nullptr;  // the arithmetic reader explains
  }
  if (found.letters.empty()) return nullptr;
  // A short word alone ("why") is no expression to simplify.
  if (text.find_first_of("0123456789+-*/^()") == std::string::npos) return nullptr;
  // Outside the try block on purpose of effect: text that fails to parse is declined quietly, but
  // an expression with letters that toPoly cannot handle lets its MathError out to the caller.
  Poly p = toPoly(e);
  bool indices = hasPower(e) || hasOp(e, Op::Div);
  // Catches indices that are not written as such: x · x has no power in it, yet its degree in x is
  // 2, so its topic is Indices, while 2x + 3x stays under simplifying.
  for (char x : found.letters) indices = indices || p.degreeIn(x) > 1 || p.lowestDegreeIn(x) < 0;
  return std::make_unique<Algebra>(e, Aim::Simplify,
                                   indices ? "Indices" : "Simplifying expressions");
}

}  // namespace tavrin::server::maths
