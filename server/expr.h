// Maths expressions and equations as the tutor engine reads them: parsing
// from what a student types (plain text, Unicode signs or LaTeX-style
// commands), printing in the reply's LaTeX-style notation, step-by-step
// reduction and linear forms in one unknown.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rational.h"

namespace tavrin::server::maths {

struct Node;
using NodeP = std::shared_ptr<const Node>;

struct Node {
  enum class Op { Num, Var, Add, Sub, Mul, Div, Pow, Neg, Pct };
  Op op = Op::Num;
  Rational value;               // Num
  Int rawNum = 0, rawDen = 0;   // Num written as a fraction (6/8), as written; rawDen 0 otherwise
  bool decimalLiteral = false;  // Num written with a decimal point
  char letter = 0;              // Var
  bool paren = false;           // written inside brackets
  NodeP a, b;                   // operands (a only for Neg and Pct)
};

// What a student's text was read as.
struct Problem {
  NodeP left;                 // the expression, or the left side of an equation
  NodeP right;                // the right side of an equation; null for an expression
  char unknown = 0;           // the letter of the unknown, 0 when none
  bool decimal = false;       // the question used decimals: answers are shown in decimals
  bool percentWords = false;  // "N% of M" and similar
};

// Reads a question. Throws MathError when the text is not maths this engine
// reads (the message says why).
Problem parseProblem(const std::string& text);
// Reads one line of working: an expression, an equation or a chain a = b = c.
std::vector<NodeP> parseChain(const std::string& text, char unknown);

// Printing in the reply notation ("2 + 3 \times 4", "\frac{1}{2}x").
std::string render(const NodeP& n, bool decimal);

// Evaluates a constant expression.
Rational eval(const NodeP& n);

// One step of working out an expression: the operation done and the
// expression after it.
struct Reduction {
  std::string why;  // "Work out the brackets first: 4 - 1 = 3"
  NodeP after;
};
// Finds and does the next operation in the usual order; nullopt when the
// expression is already a number.
std::optional<Reduction> reduce(const NodeP& n, bool decimal);

// a·x + b.
struct Linear {
  Rational a, b;
};
// Throws MathError when the expression is not linear in the unknown.
Linear linear(const NodeP& n);
std::string renderLinear(const Linear& l, char unknown, bool decimal);

bool hasUnknown(const NodeP& n);
bool hasPower(const NodeP& n);
bool hasFraction(const NodeP& n);  // a division or a non-whole literal
bool hasPercent(const NodeP& n);
int countOps(const NodeP& n);

NodeP num(const Rational& v);

}  // namespace tavrin::server::maths
