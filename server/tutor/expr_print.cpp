// Printing expressions in the reply's LaTeX-style notation, and working
// them out one operation at a time with the sentence that explains each.
#include <utility>

#include "tutor/expr_internal.h"

namespace tavrin::server::maths {

using Op = Node::Op;

namespace {

// Binding strength, where a higher number binds tighter. renderAt brackets a node whose strength
// is below what its place needs: a sum (1) inside a product (needs 2) gets brackets. Sqrt, numbers
// and letters take the default 6, the highest need any caller passes.
int prec(const NodeP& n) {
  switch (n->op) {
    case Op::Add:
    case Op::Sub:
      return 1;
    case Op::Mul:
    case Op::Div:
      return 2;
    case Op::Neg:
      return 3;
    case Op::Pow:
      return 4;
    case Op::Pct:
      return 5;
    case Op::PlusMinus:
      return 1;
    default:
      return 6;
  }
}

// Tests the raw denominator as well as the value, so a typed 4/2 counts as a fraction though its
// value is whole. An untyped value such as 0.5 counts too.
bool isFractionLiteral(const NodeP& n) {
  return n->op == Op::Num && (n->rawDen != 0 || !n->value.isInt());
}

std::string wrapIf(const std::string& s, bool w) {
  return w ? "(" + s + ")" : s;
}

}  // namespace

// A rawDen of 0 marks a number that wasn't typed as a fraction. In a mixed number the sign comes
// from rawWhole alone; rawNum's own sign is dropped.
std::string literal(const Node& n, bool decimal) {
  if (n.rawDen != 0 && n.rawWhole != 0)
    return intText(n.rawWhole) + "\\frac{" + intText(abs(n.rawNum)) + "}{" + intText(n.rawDen) +
           "}";
  if (n.rawDen != 0) {
    Int a = abs(n.rawNum);
    return std::string(n.rawNum < 0 ? "-" : "") + "\\frac{" + intText(a) + "}{" +
           intText(n.rawDen) + "}";
  }
  return n.value.latex(decimal || n.decimalLiteral);
}

// need is the weakest strength that may stand here without brackets. Right operands of + and - ask
// for 2 and left ones for 1, so a - (b - c) keeps its brackets while (a - b) - c needs none.
std::string renderAt(const NodeP& n, bool decimal, int need, bool rightSide) {
  std::string s;
  bool compound = n->op != Op::Num && n->op != Op::Var;
  switch (n->op) {
    case Op::Num: {
      s = literal(*n, decimal);
      bool neg = n->value.negative();
      // A negative number is bracketed after an operator or in a tight place: 2 + (-3), but -3 + 2
      // at the start. Its paren flag isn't consulted.
      return wrapIf(s, neg && (rightSide || need >= 3));
    }
    case Op::Var:
      return std::string(1, n->letter);
    case Op::Add:
      s = renderAt(n->a, decimal, 1, false) + " + " + renderAt(n->b, decimal, 2, true);
      break;
    case Op::Sub:
      s = renderAt(n->a, decimal, 1, false) + " - " + renderAt(n->b, decimal, 2, true);
      break;
    case Op::Mul: {
      // 3x, ab, 2x^2 and 2(x + 1) are written without the sign.
      bool letterFactor = n->b->op == Op::Var || (n->b->op == Op::Pow && n->b->a->op == Op::Var) ||
                          (n->b->op == Op::Sqrt) || (n->b->paren && hasUnknown(n->b));
      bool letterLeft =
          !n->a->paren && (n->a->op == Op::Var || (n->a->op == Op::Pow && n->a->a->op == Op::Var) ||
                           (n->a->op == Op::Mul && hasUnknown(n->a)) ||
                           (n->a->op == Op::Neg && n->a->a->op == Op::Var));
      // A typed fraction on the left is excluded, so it keeps the times sign.
      bool numberLeft =
          n->a->op == Op::Num && n->a->rawDen == 0 && (!n->a->value.negative() || !rightSide);
      bool bracketLeft = n->a->paren && hasUnknown(n->a) && n->b->paren;
      bool leftPlain = numberLeft || letterLeft || bracketLeft;
      bool bareB = n->b->op == Op::Var || (n->b->op == Op::Pow && !n->b->paren);
      // Both sides must qualify before the sign is dropped. For 2 times 3^2 the base isn't a
      // letter, so the sign stays; joined up it would read as 23^2. A root is joined only straight
      // after a number.
      if (letterFactor && leftPlain && !(n->b->op == Op::Sqrt && n->a->op != Op::Num) &&
          (bareB || n->b->paren || n->b->op == Op::Sqrt))
        s = renderAt(n->a, decimal, 2, false) + renderAt(n->b, decimal, bareB ? 4 : 6, true);
      else
        s = renderAt(n->a, decimal, 2, false) + " \\times " + renderAt(n->b, decimal, 3, true);
      break;
    }
    case Op::Div:
      s = renderAt(n->a, decimal, 2, false) + " \\div " + renderAt(n->b, decimal, 3, true);
      break;
    case Op::Neg:
      // Needing 4 lets a power through bare, as in -x^{2}, but brackets a product or a second
      // minus.
      s = "-" + renderAt(n->a, decimal, 4, true);
      break;
    case Op::Pow: {
      std::string base = renderAt(n->a, decimal, 5, false);
      // renderAt brackets only negative numbers, so a positive fraction needs its own here, or the
      // power would seem to belong to part of it. The front check prevents doubled brackets.
      if (isFractionLiteral(n->a) && base.front() != '(') base = "(" + base + ")";
      s = base + "^{" + renderAt(withParen(n->b, false), decimal, 0, false) + "}";
      break;
    }
    case Op::Pct:
      s = renderAt(n->a, decimal, 6, false) + "%";
      break;
    case Op::Sqrt:
      return "\\sqrt{" + renderAt(n->a, decimal, 0, false) + "}";
    case Op::PlusMinus:
      s = renderAt(n->a, decimal, 1, false) + " \\pm " + renderAt(n->b, decimal, 2, true);
      break;
  }
  // The paren flag wins even where strength alone would need no brackets.
  return wrapIf(s, compound && (n->paren || prec(n) < need));
}

namespace {

// Expects operands already reduced to numbers, since it reads their values directly; b is null for
// the one-operand kinds.
std::string explain(const Node& n, const Rational& result, bool decimal) {
  // Needing 3 brackets a negative left operand too, giving (-3) + 5.
  auto L = [&](const NodeP& x) { return renderAt(withParen(x, false), decimal, 3, false); };
  auto R = [&](const Rational& v) { return v.latex(decimal); };
  std::string a = n.a ? L(n.a) : "",
              b = n.b ? renderAt(withParen(n.b, false), decimal, 3, true) : "";
  std::string out;
  bool fractions = (n.a && !n.a->value.isInt()) || (n.b && !n.b->value.isInt());
  bool dec = decimal && (n.a && (n.a->decimalLiteral || !n.a->value.isInt()));
  switch (n.op) {
    case Op::Add:
    case Op::Sub: {
      const char* verb = n.op == Op::Add ? "Add" : "Subtract";
      const char* sign = n.op == Op::Add ? " + " : " - ";
      if (fractions && !dec) {
        // For 1/2 + 1/3 this is 6, and over() scales the tops to 3/6 and 2/6. Being a multiple of
        // both denominators, it makes d / v.den() exact.
        Int d = lcm(n.a->value.den(), n.b->value.den());
        Rational fa = n.a->value, fb = n.b->value;
        auto over = [&](const Rational& v) {
          Int k = d / v.den();
          Int top = v.num() * k;
          Int at = top < 0 ? -top : top;
          return std::string(top < 0 ? "-" : "") + "\\frac{" + intText(at) + "}{" + intText(d) +
                 "}";
        };
        out = std::string(verb) + " the fractions over the common denominator " + intText(d) +
              ": " + a + sign + b + " = " + over(fa) + sign +
              (fb.negative() ? "(" + over(fb) + ")" : over(fb)) + " = " + R(result);
      } else {
        out = std::string(verb) + ": " + a + sign + b + " = " + R(result);
      }
      break;
    }
    case Op::Mul:
      out = (fractions && !dec ? "Multiply the numerators and the denominators: " : "Multiply: ") +
            a + " \\times " + b + " = " + R(result);
      break;
    case Op::Div:
      // A zero divisor is whole, so it never reaches the reciprocal below.
      if (!n.b->value.isInt() && !dec)
        out = "Dividing by " + b + " is the same as multiplying by its reciprocal " +
              (Rational(1) / n.b->value).latex(false) + ": " + a + " \\div " + b + " = " +
              R(result);
      else
        out = "Divide: " + a + " \\div " + b + " = " + R(result);
      break;
    case Op::Pow: {
      std::string base = a;
      if ((n.a->value.negative() || !n.a->value.isInt()) && base.front() != '(')
        base = "(" + base + ")";
      out = "Work out the power: " + base + "^{" +
            renderAt(withParen(n.b, false), decimal, 0, false) + "}";
      // Only whole powers from 2 to 5 are spelt out, as in 2 \times 2 \times 2 for 2^3; others go
      // straight to the result.
      if (n.b->value.isInt() && n.b->value.num() >= 2 && n.b->value.num() <= 5) {
        std::string prod;
        for (Int k = 0; k < n.b->value.num(); ++k) prod += (k ? " \\times " : "") + base;
        out += " = " + prod;
      }
      out += " = " + R(result);
      break;
    }
    case Op::Neg:
      out = "Take the negative: -" + wrapIf(a, n.a->value.negative()) + " = " + R(result);
      break;
    case Op::Pct:
      out = "A percentage is a number of hundredths: " + a + "% = \\frac{" + a +
            "}{100} = " + result.latex(decimal);
      break;
    default:
      break;
  }
  return out;
}

// Copies the node instead of changing it, so the tree passed in stays intact and the unchanged
// child is shared.
NodeP rebuild(const NodeP& n, NodeP a, NodeP b) {
  auto c = std::make_shared<Node>(*n);
  c->a = std::move(a);
  c->b = std::move(b);
  return c;
}

// Does the first operation found depth first, left before right, and returns the whole subtree
// with that one change. For 2 + 3 \times 4 the sum's left side has nothing to do, so the product
// becomes 12 and the result is 2 + 12.
std::optional<Reduction> reduceAt(const NodeP& n, bool decimal) {
  switch (n->op) {
    case Op::Var:
      return std::nullopt;
    case Op::Num: {
      if (n->rawDen == 0) return std::nullopt;
      if (n->rawWhole != 0)
        return Reduction{
            "Write " + literal(*n, false) + " as an improper fraction: " + n->value.latex(false),
            num(n->value)};
      Rational raw = Rational::of(n->rawNum, n->rawDen);
      // Unchanged by Rational::of means already in lowest terms: 3/4 stops here, while 6/8 goes on
      // with g = 2.
      if (raw.num() == n->rawNum && raw.den() == n->rawDen) return std::nullopt;
      Int g = gcd(n->rawNum, n->rawDen);
      Reduction r{"Simplify " + literal(*n, false) + " by dividing the top and bottom by " +
                      intText(g) + ": " + n->value.latex(false),
                  num(n->value)};
      return r;
    }
    default:
      break;
  }
  if (auto r = reduceAt(n->a, decimal)) {
    r->after = rebuild(n, r->after, n->b);
    return r;
  }
  if (n->b) {
    if (auto r = reduceAt(n->b, decimal)) {
      r->after = rebuild(n, n->a, r->after);
      return r;
    }
  }
  // Neither side has a step left, so an operand that still isn't a number can't be worked out, and
  // this node must wait as well.
  if (n->a->op != Op::Num || (n->b && n->b->op != Op::Num)) return std::nullopt;
  // Neg and Pct are handled before apply because they have no b to read.
  Rational v = n->op == Op::Neg   ? -n->a->value
               : n->op == Op::Pct ? n->a->value / Rational(100)
                                  : apply(n->op, n->a->value, n->b->value);
  std::string why = explain(*n, v, decimal);
  if (n->paren) why = "Work out the brackets first. " + why;
  // A fresh node leaves n's paren flag behind, so the brackets go once their contents are one
  // number.
  auto out = std::make_shared<Node>();
  out->value = v;
  return Reduction{why, out};
}

}  // namespace

std::string render(const NodeP& n, bool decimal) {
  return renderAt(withParen(n, false), decimal, 0, false);
}

// Writes a coefficient of 1 or -1 as the bare letter: a = -1, b = -3 gives -x - 3.
std::string renderLinear(const Linear& l, char unknown, bool decimal) {
  std::string s;
  if (!l.a.isZero()) {
    Rational c = l.a;
    if (c == Rational(1))
      s = std::string(1, unknown);
    else if (c == Rational(-1))
      s = "-" + std::string(1, unknown);
    else
      s = c.latex(decimal) + unknown;
  }
  // The empty test makes a zero expression print its constant, 0, instead of nothing.
  if (!l.b.isZero() || s.empty()) {
    if (s.empty())
      s = l.b.latex(decimal);
    else
      s += (l.b.negative() ? " - " : " + ") + l.b.abs().latex(decimal);
  }
  return s;
}

// One step per call: pass the result's after back in for the next, until nullopt.
std::optional<Reduction> reduce(const NodeP& n, bool decimal) {
  auto r = reduceAt(n, decimal);
  if (r) r->after = withParen(r->after, false);
  return r;
}

}  // namespace tavrin::server::maths
