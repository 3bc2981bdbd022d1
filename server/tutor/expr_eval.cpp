// Building expression trees and reading their meaning: the value of a
// constant expression, the linear form a·x + b of one with an unknown, and
// what kinds of operation it contains.
#include <utility>

#include "tutor/expr_internal.h"

namespace tavrin::server::maths {

using Op = Node::Op;

// The node can be changed only in here: the returned NodeP points to const, which lets several
// trees share one subtree. One-operand operations leave b null, and the has... and countOps walks
// rely on that to stop.
NodeP make(Op op, NodeP a, NodeP b, bool paren) {
  auto n = std::make_shared<Node>();
  n->op = op;
  n->a = std::move(a);
  n->b = std::move(b);
  n->paren = paren;
  return n;
}

// A node may be shared, so a different flag goes on a shallow copy whose operands are still the
// same nodes. When the flag already matches, the same pointer comes back.
NodeP withParen(const NodeP& n, bool paren) {
  if (n->paren == paren) return n;
  auto c = std::make_shared<Node>(*n);
  c->paren = paren;
  return c;
}

NodeP var(char letter) {
  auto n = std::make_shared<Node>();
  n->op = Op::Var;
  n->letter = letter;
  return n;
}

NodeP num(const Rational& v) {
  auto n = std::make_shared<Node>();
  n->value = v;
  return n;
}

Rational apply(Op op, const Rational& a, const Rational& b) {
  switch (op) {
    case Op::Add:
      return a + b;
    case Op::Sub:
      return a - b;
    case Op::Mul:
      return a * b;
    case Op::Div:
      return a / b;
    case Op::Pow:
      return a.pow(b);
    default:
      // Returns the left operand unchanged. eval() deals with Neg, Pct, Sqrt and PlusMinus itself,
      // so only the five binary operations come here from it.
      return a;
  }
}

Rational eval(const NodeP& n, const std::map<char, Rational>* known) {
  switch (n->op) {
    case Op::Num:
      return n->value;
    case Op::Var: {
      if (known) {
        auto it = known->find(n->letter);
        if (it != known->end()) return it->second;
      }
      throw MathError("the letter " + std::string(1, n->letter) + " has no value here");
    }
    case Op::Neg:
      return -eval(n->a, known);
    case Op::Pct:
      return eval(n->a, known) / Rational(100);
    case Op::Sqrt: {
      Rational v = eval(n->a, known);
      // The root is taken of top and bottom separately, so 9/16 gives 3/4, while 2/9 throws
      // because 2 has no exact root. A negative result from exactRoot is read as "no exact root".
      Int top = exactRoot(v.num()), bottom = exactRoot(v.den());
      if (top < 0 || bottom < 0)
        throw MathError("this square root is not a whole number or fraction");
      return Rational::of(top, bottom);
    }
    case Op::PlusMinus:
      throw MathError("a \\pm sign stands for two values, not one");
    default:
      return apply(n->op, eval(n->a, known), eval(n->b, known));
  }
}

Linear linear(const NodeP& n) {
  switch (n->op) {
    case Op::Num:
      return {Rational(0), n->value};
    case Op::Var:
      return {Rational(1), Rational(0)};
    case Op::Neg: {
      Linear l = linear(n->a);
      return {-l.a, -l.b};
    }
    case Op::Pct: {
      Linear l = linear(n->a);
      return {l.a / Rational(100), l.b / Rational(100)};
    }
    case Op::Add:
    case Op::Sub: {
      Linear a = linear(n->a), b = linear(n->b);
      if (n->op == Op::Add) return {a.a + b.a, a.b + b.b};
      return {a.a - b.a, a.b - b.b};
    }
    case Op::Mul: {
      Linear a = linear(n->a), b = linear(n->b);
      // The test is on the collected coefficients, not on where letters appear: (x - x) * x
      // passes, because its left factor has already come down to 0.
      if (!a.a.isZero() && !b.a.isZero())
        throw MathError(
            "the unknown is multiplied by itself, which makes this more than a linear equation");
      // At most one factor still has the unknown, so no squared term is lost. For 3 * (2x + 1) the
      // pairs are (0, 3) and (2, 1): a = 0*1 + 2*3 = 6 and b = 3*1 = 3.
      return {a.a * b.b + b.a * a.b, a.b * b.b};
    }
    case Op::Div: {
      Linear a = linear(n->a), b = linear(n->b);
      if (!b.a.isZero())
        throw MathError(
            "the unknown is in a denominator, which makes this more than a linear equation");
      return {a.a / b.b, a.b / b.b};
    }
    case Op::Sqrt:
    case Op::PlusMinus:
      // eval() gets no letter values here, so a root over the unknown throws, as does a \pm sign.
      return {Rational(0), eval(n)};
    case Op::Pow: {
      Linear a = linear(n->a), e = linear(n->b);
      if (!e.a.isZero())
        throw MathError("the unknown is in a power, which is beyond a linear equation");
      // A base without the unknown takes the constant power directly. Otherwise only powers 1 and
      // 0 stay linear, and x^0 counts as 1 whatever x is.
      if (a.a.isZero()) return {Rational(0), a.b.pow(e.b)};
      if (e.b == Rational(1)) return a;
      if (e.b.isZero()) return {Rational(0), Rational(1)};
      throw MathError(
          "the unknown is raised to a power, which makes this more than a linear equation");
    }
  }
  return {};
}

bool hasUnknown(const NodeP& n) {
  if (!n) return false;
  return n->op == Op::Var || hasUnknown(n->a) || hasUnknown(n->b);
}
bool hasPower(const NodeP& n) {
  if (!n) return false;
  return n->op == Op::Pow || hasPower(n->a) || hasPower(n->b);
}
bool hasFraction(const NodeP& n) {
  if (!n) return false;
  // A typed 8/4 counts as a fraction although its value is 2, because rawDen is set; 0.5 does not,
  // because it was typed as a decimal.
  if (n->op == Op::Num) return n->rawDen != 0 || (!n->value.isInt() && !n->decimalLiteral);
  return n->op == Op::Div || hasFraction(n->a) || hasFraction(n->b);
}
bool hasPercent(const NodeP& n) {
  if (!n) return false;
  return n->op == Op::Pct || hasPercent(n->a) || hasPercent(n->b);
}
bool hasOp(const NodeP& n, Op op) {
  if (!n) return false;
  return n->op == op || hasOp(n->a, op) || hasOp(n->b, op);
}
// A fraction typed as one number is a single Num node, so 1/2 + 3 counts one operation, not two.
int countOps(const NodeP& n) {
  if (!n || n->op == Op::Num || n->op == Op::Var) return 0;
  return 1 + countOps(n->a) + countOps(n->b);
}

}  // namespace tavrin::server::maths
