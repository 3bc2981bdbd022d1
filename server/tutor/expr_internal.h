// Helpers that the engine's expression files share: building nodes, one
// operation on two numbers and printing at a given precedence. Only the
// expr_*.cpp files include this.
#pragma once

#include <string>

#include "tutor/expr.h"

namespace tavrin::server::maths {

NodeP make(Node::Op op, NodeP a, NodeP b = nullptr, bool paren = false);
// The same node, written with or without brackets around it.
NodeP withParen(const NodeP& n, bool paren);

// a op b for the binary operations (Add, Sub, Mul, Div, Pow).
Rational apply(Node::Op op, const Rational& a, const Rational& b);

// A number as the student wrote it: 6/8 stays 6/8, 0.50 keeps its point.
std::string literal(const Node& n, bool decimal);
// n printed where an operand of precedence `need` is expected; rightSide is
// true for the right operand, where a negative number needs brackets.
std::string renderAt(const NodeP& n, bool decimal, int need, bool rightSide);

}  // namespace tavrin::server::maths
