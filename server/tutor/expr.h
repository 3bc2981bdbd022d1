// Maths expressions and equations as the tutor engine reads them: parsing
// from what a student types (plain text, Unicode signs or LaTeX-style
// commands), printing in the reply's LaTeX-style notation, step-by-step
// reduction and linear forms in one unknown.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tutor/rational.h"

namespace tavrin::server::maths {

struct Node;
using NodeP = std::shared_ptr<const Node>;

struct Node {
  // Sqrt and PlusMinus are read only in working (ParseOptions::roots).
  enum class Op { Num, Var, Add, Sub, Mul, Div, Pow, Neg, Pct, Sqrt, PlusMinus };
  Op op = Op::Num;
  Rational value;               // Num
  Int rawNum = 0, rawDen = 0;   // Num written as a fraction (6/8), as written; rawDen 0 otherwise
  Int rawWhole = 0;             // the whole part of a mixed number (2 in 2 1/2), else 0
  bool decimalLiteral = false;  // Num written with a decimal point
  char letter = 0;              // Var
  bool paren = false;           // written inside brackets
  NodeP a, b;                   // operands (a only for Neg, Pct and Sqrt)
};

struct ParseOptions {
  // Several letters may stand for several quantities, and a short word of
  // letters is their product ("at" is a times t). Otherwise one letter,
  // the unknown, and words are refused.
  bool letters = false;
  // Square roots and ± are read (they appear in working, not questions).
  bool roots = false;
  // "3 x 4" reads x as a times sign when there is no equation.
  bool timesX = true;
};

// What parsing found besides the tree.
struct Parsed {
  std::string letters;   // every letter met, once each, in order
  bool decimal = false;  // a number was written with a decimal point
};

// Signs made plain and number words read as signs: "×" becomes "*",
// "squared" becomes "^2", "\left(" becomes "(". Letter case is kept.
std::string normaliseSigns(const std::string& text);

// The text without leading and trailing spaces, tabs and line ends.
std::string trimmed(std::string s);

// The instruction in front of the maths, taken off: "what is", "work out",
// "solve for y:", "find x if". target is the letter named ("y"), or 0.
// An instruction after the maths (", giving your answer to 2 decimal
// places") is taken off too: the answer is then rounded or written as asked.
struct Instruction {
  std::string rest;
  char target = 0;
  std::string after;      // the instruction after the maths, as typed, or empty
  int places = -1;        // "to 2 decimal places"
  int figures = -1;       // "to 3 significant figures"
  bool standard = false;  // "give your answer in standard form"
};
Instruction stripInstructions(const std::string& normalised);

// Reads an expression, or an equation or a chain a = b = c: every part.
// Throws MathError when the text can't be read (the message says why).
std::vector<NodeP> parseParts(const std::string& normalised, const ParseOptions& o,
                              Parsed* found = nullptr);

// What a student's text was read as.
struct Problem {
  NodeP left;                 // the expression, or the left side of an equation
  NodeP right;                // the right side of an equation; null for an expression
  char unknown = 0;           // the letter of the unknown, 0 when none
  bool decimal = false;       // the question used decimals: answers are shown in decimals
  bool percentWords = false;  // "N% of M" and similar
};

// Reads a question of arithmetic or a linear equation in one unknown.
// Throws MathError when the text is not maths this engine reads.
Problem parseProblem(const std::string& text);

// Printing in the reply notation ("2 + 3 \times 4", "\frac{1}{2}x").
std::string render(const NodeP& n, bool decimal);

// Evaluates a constant expression; letters take their values from `known`.
Rational eval(const NodeP& n, const std::map<char, Rational>* known = nullptr);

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
bool hasOp(const NodeP& n, Node::Op op);
int countOps(const NodeP& n);

NodeP num(const Rational& v);
NodeP var(char letter);

}  // namespace tavrin::server::maths
