/*
 * Reads a typed sum or one-unknown equation into a tree of shared nodes, then prints, evaluates or
 * reduces that tree. Text is normalised, split into tokens and parsed by recursive descent, and
 * input that can't be read throws MathError with words meant for the student. The tree can then be
 * reduced one explained step at a time, or collapsed into the coefficients of a linear form. Trees
 * share subtrees with the trees made from them, so a node is copied, not altered, once it is part
 * of a tree. Brackets are a flag on a node, which the printer combines with operator strength to
 * decide where to write them.
 */
#include "expr.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// Neg and Pct take one operand and leave b null, so code that walks a tree must test b before
// using it.
NodeP make(Op op, NodeP a, NodeP b = nullptr, bool paren = false) {
  auto n = std::make_shared<Node>();
  n->op = op;
  n->a = std::move(a);
  n->b = std::move(b);
  n->paren = paren;
  return n;
}

// Gives the node itself when the flag already fits, otherwise a shallow copy that shares the
// operands. Setting the flag in place would change how other trees holding the same node are
// printed.
NodeP withParen(const NodeP& n, bool paren) {
  if (n->paren == paren) return n;
  auto c = std::make_shared<Node>(*n);
  c->paren = paren;
  return c;
}

// ---------------------------------------------------------------------------
// Normalising what the student typed.

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement is not scanned again for the same
  // pattern.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

// Counts letters alone, so digits end a word: in "5times3" the word "times" still stands by
// itself. The cast matters because isalpha is undefined for negative char values, which UTF-8
// bytes can be.
bool isWordChar(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// Replaces a whole word or phrase (not inside a longer word).
void replaceWords(std::string& s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    // Both neighbours must be non-letters or the edge of the text; this keeps the "of" in "often"
    // from turning into a times sign.
    bool startOk = pos == 0 || !isWordChar(s[pos - 1]);
    size_t end = pos + from.size();
    bool endOk = end >= s.size() || !isWordChar(s[end]);
    if (startOk && endOk) {
      s.replace(pos, from.size(), to);
      pos += to.size();
    } else {
      pos = end;
    }
  }
}

std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Works in a fixed order: lower case, signs, words, then the lead-in and the ending. Later tables
// are written in lower case and rely on the first step. Spelling variants end up as the few signs
// tokenize() accepts, so "15 percent of 80" leaves here as "15 % * 80".
std::string normalise(const std::string& text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  static const std::pair<const char*, const char*> kSigns[] = {{"\xc3\x97", "*"},
                                                               {"\xc3\xb7", "/"},
                                                               {"\xc2\xb7", "*"},
                                                               {"\xe2\x88\x92", "-"},
                                                               {"\xe2\x80\x93", "-"},
                                                               {"\xc2\xb2", "^2"},
                                                               {"\xc2\xb3", "^3"},
                                                               {"\xe2\x8b\x85", "*"},
                                                               {"\\left", ""},
                                                               {"\\right", ""},
                                                               {"\\times", "*"},
                                                               {"\\cdot", "*"},
                                                               {"\\div", "/"},
                                                               {"\\%", "%"},
                                                               {"\\dfrac", "\\frac"},
                                                               {"\\tfrac", "\\frac"},
                                                               {"$", " "},
                                                               {"\\(", " "},
                                                               {"\\)", " "},
                                                               {"\xc2\xbd", "(1/2)"},
                                                               {"\xc2\xbc", "(1/4)"},
                                                               {"\xc2\xbe", "(3/4)"}};
  for (auto& [from, to] : kSigns) replaceAll(s, from, to);
  static const std::pair<const char*, const char*> kWords[] = {
      {"multiplied by", "*"}, {"divided by", "/"}, {"times", "*"},   {"plus", "+"}, {"minus", "-"},
      {"squared", "^2"},      {"cubed", "^3"},     {"percent", "%"}, {"of", "*"},   {"equals", "="},
      {"is equal to", "="}};
  for (auto& [from, to] : kWords) replaceWords(s, from, to);
  s = trim(s);
  // Instructions in front of the maths.
  static const char* const kLead[] = {"what is the value of",
                                      "find the value of",
                                      "what about",
                                      "how about",
                                      "and",
                                      "what is",
                                      "what's",
                                      "whats",
                                      "calculate",
                                      "work out",
                                      "evaluate",
                                      "simplify",
                                      "solve for x",
                                      "solve",
                                      "find",
                                      "compute",
                                      "please",
                                      "can you",
                                      "how much is",
                                      "the equation",
                                      "the expression",
                                      "x:",
                                      "for x:",
                                      ":"};
  // Repeats until a whole pass removes nothing, since lead-ins stack up: "please can you work out
  // 3 + 4" loses three. Longer phrases stand before their own beginnings in the list, or "solve"
  // would go first and leave "for x" behind. "solve for x: 2x = 4" loses "solve for x", then the
  // ":".
  for (bool again = true; again;) {
    again = false;
    for (const char* lead : kLead) {
      std::string l = lead;
      // A lead must end at a word boundary, so "find" is not cut from a longer word. A lead that
      // itself ends in a sign, such as "x:", may be followed directly by a letter.
      if (s.rfind(l, 0) == 0 &&
          (s.size() == l.size() || !isWordChar(s[l.size()]) || !isWordChar(l.back()))) {
        s = trim(s.substr(l.size()));
        again = true;
      }
    }
  }
  // Trailing punctuation, "= ?" and "for x".
  for (bool again = true; again;) {
    // Endings can uncover one another, hence the loop: "3 + 4 = ?" loses "?" and the space, then
    // "=", and the next pass takes the space that was before it.
    again = false;
    while (!s.empty() &&
           (s.back() == '?' || s.back() == '.' || s.back() == '!' || s.back() == ' ')) {
      s.pop_back();
      again = true;
    }
    for (const char* tail : {" for x", " for y", " for n", " for a"}) {
      std::string t = tail;
      if (s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0) {
        s.resize(s.size() - t.size());
        again = true;
      }
    }
    // Drops a closing equals sign when it is the sole one in the text. With an earlier "=" it
    // stays, and the parser then reports the empty side.
    if (!s.empty() && s.back() == '=' && s.find('=') == s.size() - 1) {
      s.pop_back();
      again = true;
    }
  }
  return s;
}

// ---------------------------------------------------------------------------
// Tokens and the parser.

struct Token {
  // Frac marks a \frac command, whose two parts follow as bracketed expressions. End closes each
  // token list, which lets the parser look at its current token without a bounds check.
  enum Kind { Num, Var, Sym, Frac, End } kind = End;
  std::string text;  // Num: the numeral; Var: the letter; Sym: the sign
};

// Turns normalised text into tokens ending with End, or throws on a word, command or sign it
// doesn't know. The equation flag settles what a lone x may mean: in an equation it is the letter,
// elsewhere it can be a times sign.
std::vector<Token> tokenize(const std::string& s, bool equation) {
  std::vector<Token> out;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    // A numeral may begin with its point, as in ".5", but a point without a digit after it is not
    // taken as a number.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      bool dot = false;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) ||
                              (s[j] == '.' && !dot) || s[j] == ',')) {
        if (s[j] == '.') dot = true;
        // A comma between digit groups ("1,000") is a thousands separator.
        if (s[j] == ',') {
          auto digit = [&](size_t k) {
            return k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]));
          };
          // The comma must come before any point and have exactly three digits after it. "1,000"
          // reads as 1000; "1,00" and "1,0000" stop at the comma, which is then refused as an
          // unknown sign.
          if (dot || !(digit(j + 1) && digit(j + 2) && digit(j + 3) && !digit(j + 4))) break;
        }
        ++j;
      }
      std::string digits;
      for (size_t k = i; k < j; ++k)
        if (s[k] != ',') digits.push_back(s[k]);
      // A numeral can end a phrase, as in "5. + 2", so a bare final point is dropped.
      if (digits.back() == '.') digits.pop_back();
      out.push_back({Token::Num, digits});
      i = j;
      continue;
    }
    if (c == '\\') {
      size_t j = i + 1;
      while (j < s.size() && isWordChar(s[j])) ++j;
      // normalise() has already turned \times, \cdot, \div and the other \frac spellings into
      // plain forms, so \frac is the one command accepted here.
      std::string cmd = s.substr(i, j - i);
      if (cmd == "\\frac") {
        out.push_back({Token::Frac, cmd});
        i = j;
        continue;
      }
      throw MathError("this service can't read the command " + cmd);
    }
    if (isWordChar(c)) {
      size_t j = i;
      while (j < s.size() && isWordChar(s[j])) ++j;
      // Letters written together count as a word, so "xy" is refused and not read as x times y.
      std::string word = s.substr(i, j - i);
      if (word.size() > 1)
        throw MathError(
            "this service reads numbers, signs and one unknown letter, not words such as \"" +
            word + "\"");
      // "3 x 4" without an equation: x used as a times sign.
      if (!equation && word == "x" && !out.empty() && out.back().kind == Token::Num) {
        // For x to mean times, a number must come before it, and a space and then a digit after
        // it: "3 x 4" is 12. "3 x + 4" keeps the letter.
        size_t k = j;
        while (k < s.size() && s[k] == ' ') ++k;
        if (k > j && k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
          out.push_back({Token::Sym, "*"});
          i = j;
          continue;
        }
      }
      out.push_back({Token::Var, word});
      i = j;
      continue;
    }
    static const std::string kSyms = "+-*/^()[]{}%=";
    if (kSyms.find(c) != std::string::npos) {
      // All bracket shapes become round ones, so \frac{1}{2} needs no special braces in the
      // parser. The shapes therefore need not match: "[2 + 3)" is accepted.
      char m = c == '[' || c == '{' ? '(' : (c == ']' || c == '}' ? ')' : c);
      out.push_back({Token::Sym, std::string(1, m)});
      ++i;
      continue;
    }
    throw MathError(std::string("this service can't read the sign \"") + c + "\"");
  }
  out.push_back({Token::End, ""});
  return out;
}

// Recursive descent over the tokens, one method per level from weakest to strongest: expression (+
// -), term (* / and implied products), unary signs, power, postfix %, primary. Each method starts
// at p_ and leaves it on the first token it did not use. Stopping early is not an error here, so
// the caller has to check atEnd() after the last side.
class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

  NodeP expression() {
    // Each bracket and each part of a \frac comes through here again, so this limits how deeply
    // they nest; the 201st open level throws.
    if (++depth_ > 200) throw MathError("this question is nested too deeply to read");
    NodeP n = term();
    while (isSym("+") || isSym("-")) {
      // The tree grows to the left, so 10 - 4 - 3 is (10 - 4) - 3 = 3.
      Op op = t_[p_++].text == "+" ? Op::Add : Op::Sub;
      n = make(op, n, term());
    }
    --depth_;
    return n;
  }
  bool atEnd() const { return t_[p_].kind == Token::End; }
  bool isSym(const char* s) const { return t_[p_].kind == Token::Sym && t_[p_].text == s; }
  // Checks and consumes in one go; on a mismatch the message names the expected sign and the place
  // reached.
  void expectSym(const char* s) {
    if (!isSym(s))
      throw MathError(std::string("something is missing: expected \"") + s + "\"" + near());
    ++p_;
  }
  std::string near() const {
    if (atEnd()) return " at the end";
    return " near \"" + t_[p_].text + "\"";
  }
  // Zero until a letter is read; after that any other letter throws. A caller may set it
  // beforehand to insist on a given letter.
  char unknown = 0;
  // Becomes true at the first numeral with a point and stays true, so one decimal marks the whole
  // problem.
  bool decimal = false;

 private:
  NodeP term() {
    NodeP n = unary();
    for (;;) {
      if (isSym("*") || isSym("/")) {
        Op op = t_[p_++].text == "*" ? Op::Mul : Op::Div;
        n = make(op, n, unary());
        continue;
      }
      // Implied products: a bracket, letter or \frac directly after a factor multiplies it, as in
      // 3x or 2(x + 1). A number does so just after a bracketed factor or a letter, so "3 4" is
      // left over and refused by the caller. These products rank with * and / and go left to
      // right: 6/2(1 + 2) is 3 × 3 = 9.
      const Token& t = t_[p_];
      if (isSym("(") || t.kind == Token::Var || t.kind == Token::Frac ||
          (t.kind == Token::Num && (n->paren || n->op == Op::Var))) {
        n = make(Op::Mul, n, power());
        continue;
      }
      return n;
    }
  }
  NodeP unary() {
    // The sign goes into a plain number, so -3 is one node and -6/8 keeps its written form with
    // rawNum -6. A power is read before the sign applies: -3^2 becomes Neg of 3^2, which is -9.
    if (isSym("-")) {
      ++p_;
      NodeP inner = unary();
      if (inner->op == Op::Num && !inner->paren) {
        auto c = std::make_shared<Node>(*inner);
        c->value = -c->value;
        c->rawNum = -c->rawNum;
        return c;
      }
      return make(Op::Neg, inner);
    }
    if (isSym("+")) {
      ++p_;
      return unary();
    }
    return power();
  }
  // The exponent is read by unary(), which allows 2^-3 and groups towards the right: 2^3^2 is
  // 2^(3^2) = 2^9 = 512.
  NodeP power() {
    NodeP base = postfix();
    if (isSym("^")) {
      ++p_;
      return make(Op::Pow, base, unary());
    }
    return base;
  }
  // A percent sign binds tighter than a power, so 50%^2 is the square of one half.
  NodeP postfix() {
    NodeP n = primary();
    while (isSym("%")) {
      ++p_;
      n = make(Op::Pct, n);
    }
    return n;
  }
  NodeP primary() {
    const Token& t = t_[p_];
    if (t.kind == Token::Num) {
      ++p_;
      auto n = std::make_shared<Node>();
      n->value = Rational::parseDecimal(t.text);
      n->decimalLiteral = t.text.find('.') != std::string::npos;
      if (n->decimalLiteral) decimal = true;
      // "3/4" written as a fraction of two whole numbers stays one number.
      if (!n->decimalLiteral && isSym("/") && t_[p_ + 1].kind == Token::Num &&
          t_[p_ + 1].text.find('.') == std::string::npos &&
          !(t_[p_ + 2].kind == Token::Sym && t_[p_ + 2].text == "^")) {
        // Keeps both forms of a written fraction: 6/8 gets rawNum 6 and rawDen 8 for printing, and
        // the value 3/4 for arithmetic, so reduceAt() can show the cancelling as a step. A zero
        // denominator is not folded and is left to term() as a division. A "^" after the
        // denominator prevents folding too, because 3/4^2 means 3/(4^2).
        Rational den = Rational::parseDecimal(t_[p_ + 1].text);
        if (!den.isZero()) {
          n->rawNum = n->value.num();
          n->rawDen = den.num();
          n->value = n->value / den;
          p_ += 2;
        }
      }
      return n;
    }
    if (t.kind == Token::Var) {
      ++p_;
      char v = t.text[0];
      // One letter is shared by both sides of an equation, since the same parser reads both.
      if (unknown != 0 && unknown != v)
        throw MathError("this service solves equations with one unknown, and this one has two (" +
                        std::string(1, unknown) + " and " + std::string(1, v) + ")");
      unknown = v;
      auto n = std::make_shared<Node>();
      n->op = Op::Var;
      n->letter = v;
      return n;
    }
    if (t.kind == Token::Frac) {
      ++p_;
      expectSym("(");
      NodeP a = expression();
      expectSym(")");
      expectSym("(");
      NodeP b = expression();
      expectSym(")");
      // The quotient carries the bracket flag, so it stays one unit inside a larger expression: 2
      // / \frac{1}{2} prints as 2 \div (1 \div 2). Compound parts get brackets as well, because
      // the fraction bar that grouped them is gone.
      return make(Op::Div, withParen(a, a->op != Op::Num && a->op != Op::Var),
                  withParen(b, b->op != Op::Num && b->op != Op::Var), true);
    }
    if (isSym("(")) {
      ++p_;
      NodeP inner = expression();
      expectSym(")");
      // Brackets round a single number or letter are dropped. Nothing is lost for (-3)^2: the tree
      // holds the number -3 as base, and renderAt() puts the brackets back.
      if (inner->op == Op::Num || inner->op == Op::Var) return inner;
      return withParen(inner, true);
    }
    if (atEnd()) throw MathError("the question ends where a number was expected");
    throw MathError("a number was expected" + near());
  }

  std::vector<Token> t_;
  size_t p_ = 0;
  int depth_ = 0;
};

NodeP parseSide(Parser& p) {
  if (p.atEnd()) throw MathError("there is no maths to work with");
  NodeP n = p.expression();
  return n;
}

// ---------------------------------------------------------------------------
// Printing.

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
    default:
      return 6;
  }
}

std::string literal(const Node& n, bool decimal) {
  // A nonzero rawDen means the number was typed as a fraction, so it prints as typed, \frac{6}{8},
  // until a step simplifies it. The minus sign goes in front of the fraction.
  if (n.rawDen != 0) {
    Int a = n.rawNum < 0 ? -n.rawNum : n.rawNum;
    return std::string(n.rawNum < 0 ? "-" : "") + "\\frac{" + intText(a) + "}{" +
           intText(n.rawDen) + "}";
  }
  return n.value.latex(decimal || n.decimalLiteral);
}

// Takes in decimals such as 0.5, since the test is for a value that isn't whole.
bool isFractionLiteral(const NodeP& n) {
  return n->op == Op::Num && (n->rawDen != 0 || !n->value.isInt());
}

std::string renderAt(const NodeP& n, bool decimal, int need, bool rightSide);

std::string wrapIf(const std::string& s, bool w) {
  return w ? "(" + s + ")" : s;
}

std::string child(const NodeP& n, bool decimal, int need, bool rightSide) {
  return renderAt(n, decimal, need, rightSide);
}

// Prints a node as LaTeX for a place that needs strength "need"; a weaker operator gets brackets
// even if its flag is unset. The right side of - needs 2 and that of \div needs 3, so 5 - (2 - 1)
// keeps its meaning. The student's own brackets stay even where they could be left out.
std::string renderAt(const NodeP& n, bool decimal, int need, bool rightSide) {
  std::string s;
  bool compound = n->op != Op::Num && n->op != Op::Var;
  switch (n->op) {
    case Op::Num: {
      s = literal(*n, decimal);
      bool neg = n->value.negative();
      // A negative number is bracketed after an operator or where something binds tightly to it: 5
      // + (-3), but -3 + 5 at the start.
      return wrapIf(s, neg && (rightSide || need >= 3));
    }
    case Op::Var:
      return std::string(1, n->letter);
    case Op::Add:
      s = child(n->a, decimal, 1, false) + " + " + child(n->b, decimal, 2, true);
      break;
    case Op::Sub:
      s = child(n->a, decimal, 1, false) + " - " + child(n->b, decimal, 2, true);
      break;
    case Op::Mul: {
      // 3x and 2(x + 1) are written without the sign.
      bool coef = n->a->op == Op::Num && !n->a->value.negative() && n->a->rawDen == 0 &&
                  (n->b->op == Op::Var || (n->b->paren && hasUnknown(n->b)));
      // A bracket without the unknown keeps the sign, so 2(3 + 4) prints as 2 \times (3 + 4).
      // Negative and fraction coefficients keep it as well.
      if (coef)
        s = literal(*n->a, decimal) + child(n->b, decimal, 6, true);
      else
        s = child(n->a, decimal, 2, false) + " \\times " + child(n->b, decimal, 3, true);
      break;
    }
    case Op::Div:
      s = child(n->a, decimal, 2, false) + " \\div " + child(n->b, decimal, 3, true);
      break;
    case Op::Neg:
      s = "-" + child(n->a, decimal, 4, true);
      break;
    case Op::Pow: {
      // A need of 5 puts brackets round a power used as a base, so (2^3)^2 doesn't print like
      // 2^(3^2). The check on the first character below avoids a second pair round a negative
      // fraction.
      std::string base = child(n->a, decimal, 5, false);
      if (isFractionLiteral(n->a) && base.front() != '(') base = "(" + base + ")";
      // The braces already group the exponent, so its own outer brackets are taken off.
      s = base + "^{" + renderAt(withParen(n->b, false), decimal, 0, false) + "}";
      break;
    }
    case Op::Pct:
      s = child(n->a, decimal, 6, false) + "%";
      break;
  }
  return wrapIf(s, compound && (n->paren || prec(n) < need));
}

// ---------------------------------------------------------------------------
// Reduction.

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
      return a;
  }
}

// Words one finished step. The operands must already be Num nodes, because their values are read
// directly, and result is the value the caller worked out.
std::string explain(const Node& n, const Rational& result, bool decimal) {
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
        // For 1/4 + 1/6 the common denominator is 12; over() scales by 12/4 = 3 and 12/6 = 2,
        // which gives 3/12 + 2/12 = 5/12.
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
      // Zero counts as whole, so a reciprocal is not formed for it.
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
      // Small whole powers are written out, such as 2^3 = 2 × 2 × 2 = 8; beyond 5 the product
      // would get long.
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

// Copies the parent with new operands and keeps its operator and bracket flag. reduceAt() calls it
// at each level on the way back up, so the tree before the step stays intact for the caller.
NodeP rebuild(const NodeP& n, NodeP a, NodeP b) {
  auto c = std::make_shared<Node>(*n);
  c->a = std::move(a);
  c->b = std::move(b);
  // Brackets around a single number are no longer needed.
  return c;
}

// Finds the next single step, searching the left operand, then the right, then the node itself, so
// the innermost work comes first. 2 + 3 × 4 gives 3 × 4 = 12 on the first call and 2 + 12 = 14 on
// the next. The result holds the whole tree after the step; nullopt means nothing can be worked
// out any further.
std::optional<Reduction> reduceAt(const NodeP& n, bool decimal) {
  switch (n->op) {
    case Op::Var:
      return std::nullopt;
    case Op::Num: {
      if (n->rawDen == 0) return std::nullopt;
      Rational raw = Rational::of(n->rawNum, n->rawDen);
      // Already in lowest terms, so there is nothing to show. 6/8 differs from its reduced 3/4 and
      // goes on to be divided by 2.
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
  // An operand that still isn't a number here contains the unknown, so this operation can't be
  // carried out: x + (2 + 3) stops at x + 5.
  if (n->a->op != Op::Num || (n->b && n->b->op != Op::Num)) return std::nullopt;
  Rational v = n->op == Op::Neg   ? -n->a->value
               : n->op == Op::Pct ? n->a->value / Rational(100)
                                  : apply(n->op, n->a->value, n->b->value);
  std::string why = explain(*n, v, decimal);
  if (n->paren) why = "Work out the brackets first. " + why;
  // A fresh node has no bracket flag, so the brackets vanish once their content is a single
  // number.
  auto out = std::make_shared<Node>();
  out->value = v;
  return Reduction{why, out};
}

}  // namespace

NodeP num(const Rational& v) {
  auto n = std::make_shared<Node>();
  n->value = v;
  return n;
}

// Parses a whole question. Without an equals sign, right stays null and the problem is a sum to
// work out; with one, both sides are filled and an unknown is required, so "2 + 3 = 5" is refused.
Problem parseProblem(const std::string& text) {
  std::string s = normalise(text);
  if (s.empty()) throw MathError("there is no maths to work with");
  size_t eq = s.find('=');
  // This has to be known before tokenising, because it decides whether x can be a times sign.
  bool equation = eq != std::string::npos;
  if (equation && s.find('=', eq + 1) != std::string::npos)
    throw MathError("an equation has one equals sign; this one has more");
  Parser p(tokenize(s, equation));
  Problem pr;
  // Looks at the normalised text, where the word "percent" has already become the sign.
  pr.percentWords = s.find('%') != std::string::npos;
  pr.left = parseSide(p);
  if (p.isSym("=")) {
    p.expectSym("=");
    pr.right = parseSide(p);
  }
  // The parser stops at the first token it can't use, such as a stray ")", so leftovers must be
  // refused here or they would be silently ignored.
  if (!p.atEnd()) throw MathError("this can't be read as maths" + p.near());
  pr.unknown = p.unknown;
  pr.decimal = p.decimal;
  if (pr.right && !pr.unknown) throw MathError("there is no unknown to solve for in this equation");
  return pr;
}

// Reads a line with any number of equals signs and returns the parts in order, so "2 + 3 = 5 = 5"
// gives three trees.
std::vector<NodeP> parseChain(const std::string& text, char unknown) {
  std::string s = normalise(text);
  if (s.empty()) throw MathError("the line is empty");
  Parser p(tokenize(s, unknown != 0 || s.find('=') != std::string::npos));
  // Setting the letter first makes a line that uses a different one throw. With 0 the first letter
  // met is taken.
  p.unknown = unknown;
  std::vector<NodeP> parts;
  parts.push_back(parseSide(p));
  while (p.isSym("=")) {
    p.expectSym("=");
    parts.push_back(parseSide(p));
  }
  if (!p.atEnd()) throw MathError("this can't be read as maths" + p.near());
  return parts;
}

std::string render(const NodeP& n, bool decimal) {
  return renderAt(withParen(n, false), decimal, 0, false);
}

// Works out the exact value. The tree must be free of the unknown, even where it would cancel: x -
// x throws here, while linear() accepts it.
Rational eval(const NodeP& n) {
  switch (n->op) {
    case Op::Num:
      return n->value;
    case Op::Var:
      throw MathError("the unknown has no value here");
    case Op::Neg:
      return -eval(n->a);
    case Op::Pct:
      return eval(n->a) / Rational(100);
    default:
      return apply(n->op, eval(n->a), eval(n->b));
  }
}

std::optional<Reduction> reduce(const NodeP& n, bool decimal) {
  auto r = reduceAt(n, decimal);
  // A bracket flag on the outermost node groups nothing, so the tree passed on for the next step
  // goes without it.
  if (r) r->after = withParen(r->after, false);
  return r;
}

// Collapses a tree into a·x + b, combining the operands' pairs from the leaves up. For 3(x + 2) -
// x the product of {0, 3} and {1, 2} is {3, 6}, and taking away {1, 0} leaves {2, 6}, that is 2x +
// 6. Anything that stays beyond this form throws.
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
      // Tests the collapsed coefficients, not the presence of a letter, so (x - x + 2)x is
      // accepted as 2x. Past this check one coefficient is zero, which is why the formula below
      // has no squared term.
      if (!a.a.isZero() && !b.a.isZero())
        throw MathError(
            "the unknown is multiplied by itself, which makes this more than a linear equation");
      return {a.a * b.b + b.a * a.b, a.b * b.b};
    }
    case Op::Div: {
      Linear a = linear(n->a), b = linear(n->b);
      if (!b.a.isZero())
        throw MathError(
            "the unknown is in a denominator, which makes this more than a linear equation");
      return {a.a / b.b, a.b / b.b};
    }
    case Op::Pow: {
      Linear a = linear(n->a), e = linear(n->b);
      if (!e.a.isZero())
        throw MathError("the unknown is in a power, which is beyond a linear equation");
      // A constant base can take whatever constant power Rational accepts. With the unknown in the
      // base, just the powers 1 and 0 stay linear, and the latter gives the constant 1.
      if (a.a.isZero()) return {Rational(0), a.b.pow(e.b)};
      if (e.b == Rational(1)) return a;
      if (e.b.isZero()) return {Rational(0), Rational(1)};
      throw MathError(
          "the unknown is raised to a power, which makes this more than a linear equation");
    }
  }
  return {};
}

// Writes the form as a student would: {2, -3} is "2x - 3" and {-1, 5} is "-x + 5", with no
// coefficient of 1.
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
  // A zero constant is left out unless nothing has been written yet, so {0, 0} prints "0" and not
  // an empty string.
  if (!l.b.isZero() || s.empty()) {
    if (s.empty())
      s = l.b.latex(decimal);
    else
      s += (l.b.negative() ? " - " : " + ") + l.b.abs().latex(decimal);
  }
  return s;
}

bool hasUnknown(const NodeP& n) {
  // Null counts as no, which lets the walk pass over the missing right operand of Neg and Pct and
  // accept an absent side of a problem.
  if (!n) return false;
  return n->op == Op::Var || hasUnknown(n->a) || hasUnknown(n->b);
}
bool hasPower(const NodeP& n) {
  if (!n) return false;
  return n->op == Op::Pow || hasPower(n->a) || hasPower(n->b);
}
bool hasFraction(const NodeP& n) {
  if (!n) return false;
  // A decimal as typed doesn't count, but a computed value that isn't whole does, as does any
  // written fraction, even 6/2.
  if (n->op == Op::Num) return n->rawDen != 0 || (!n->value.isInt() && !n->decimalLiteral);
  return n->op == Op::Div || hasFraction(n->a) || hasFraction(n->b);
}
bool hasPercent(const NodeP& n) {
  if (!n) return false;
  return n->op == Op::Pct || hasPercent(n->a) || hasPercent(n->b);
}
// Counts the operations to carry out, signs and percentages included: 2 + 3 × 4 has two. A
// fraction read as one number, such as 3/4, adds none.
int countOps(const NodeP& n) {
  if (!n || n->op == Op::Num || n->op == Op::Var) return 0;
  return 1 + countOps(n->a) + countOps(n->b);
}

}  // namespace tavrin::server::maths
