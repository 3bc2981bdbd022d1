// Reading what a student typed: normalising words, Unicode signs and
// LaTeX-style commands, then tokens and a recursive-descent parser for
// expressions, equations and chains of working.
#include <cctype>
#include <utility>

#include "expr_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// ---------------------------------------------------------------------------
// Normalising what the student typed.

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement is not scanned again. The sought
  // text must not be empty, or find would match at every position.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

// Letters only: digits do not count, so "times" is still found as a whole word in "3times4". The
// cast is needed because isalpha is undefined for negative char values.
bool isWordChar(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// Replaces a whole word or phrase (not inside a longer word).
void replaceWords(std::string& s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    // Both neighbours must be non-letters or the ends of the text, so "times" inside "sometimes"
    // stays as it is.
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

// Brings typed text to one plain form before tokenising. Lowering the case first lets the tables
// below hold lower-case entries only, and it makes X and x the same unknown. The result can be
// empty, which both callers check for.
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
  // Signs must go before words: a backslash is not a letter, so the word "times" would otherwise
  // match inside "\times" and leave a stray backslash behind.
  for (auto& [from, to] : kSigns) replaceAll(s, from, to);
  static const std::pair<const char*, const char*> kWords[] = {
      {"multiplied by", "*"}, {"divided by", "/"}, {"times", "*"},   {"plus", "+"}, {"minus", "-"},
      {"squared", "^2"},      {"cubed", "^3"},     {"percent", "%"}, {"of", "*"},   {"equals", "="},
      {"is equal to", "="}};
  // "20 percent of 50" becomes "20 % * 50" here, which the parser reads as a percentage multiplied
  // by a number.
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
  // Lead-ins can be stacked, so passes repeat until none matches. "solve for x: 2x + 1 = 7" loses
  // "solve for x", then ":". The longer phrase must stand before "solve" in the table, or "for x"
  // would be split from it. Each match shortens the text, so the loop ends.
  for (bool again = true; again;) {
    again = false;
    for (const char* lead : kLead) {
      std::string l = lead;
      // A lead-in that ends in a letter must not run on into another letter, so "find" is not cut
      // from "finding". One that ends in a colon may be followed by anything.
      if (s.rfind(l, 0) == 0 &&
          (s.size() == l.size() || !isWordChar(s[l.size()]) || !isWordChar(l.back()))) {
        s = trim(s.substr(l.size()));
        again = true;
      }
    }
  }
  // Trailing punctuation, "= ?" and "for x".
  for (bool again = true; again;) {
    // Removing one ending can expose another, hence the repeat: "3 + 4 = ?" loses "?" and the
    // space, then "=", then the last space, leaving "3 + 4".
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
    // Only a lone equals sign is dropped, which turns "3 + 4 =" into an expression. In "a = b ="
    // the last sign stays, and the parsers reject the line.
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
  enum Kind { Num, Var, Sym, Frac, End } kind = End;
  std::string text;  // Num: the numeral; Var: the letter; Sym: the sign
};

// Splits normalised text into tokens, throwing MathError on anything it can't read. The equation
// flag matters only for the letter x, which may stand for a times sign when the flag is false.
std::vector<Token> tokenize(const std::string& s, bool equation) {
  std::vector<Token> out;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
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
          // The comma must come before any decimal point and have exactly three digits after it.
          // "12,345,678" passes; "1,5" stops at the comma, which then fails below as an unreadable
          // sign.
          if (dot || !(digit(j + 1) && digit(j + 2) && digit(j + 3) && !digit(j + 4))) break;
        }
        ++j;
      }
      std::string digits;
      for (size_t k = i; k < j; ++k)
        if (s[k] != ',') digits.push_back(s[k]);
      // "3." is kept as "3". The parser recognises decimals by the point in the token, so this
      // numeral counts as whole.
      if (digits.back() == '.') digits.pop_back();
      out.push_back({Token::Num, digits});
      i = j;
      continue;
    }
    if (c == '\\') {
      size_t j = i + 1;
      while (j < s.size() && isWordChar(s[j])) ++j;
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
      std::string word = s.substr(i, j - i);
      // Letters that touch form one word, so "xy" is refused here and not read as a product. In
      // "3x" the digit ends the numeral first, and x stands alone.
      if (word.size() > 1)
        throw MathError(
            "this service reads numbers, signs and one unknown letter, not words such as \"" +
            word + "\"");
      // "3 x 4" without an equation: x used as a times sign.
      if (!equation && word == "x" && !out.empty() && out.back().kind == Token::Num) {
        // A space and then a digit must follow the x. "3 x 4" gives a times sign, while "3x + 4"
        // keeps x as the unknown.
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
      // All bracket kinds become round ones, so the parser handles \frac{1}{2} and x^{2} with the
      // same bracket rules as typed parentheses.
      char m = c == '[' || c == '{' ? '(' : (c == ']' || c == '}' ? ')' : c);
      out.push_back({Token::Sym, std::string(1, m)});
      ++i;
      continue;
    }
    throw MathError(std::string("this service can't read the sign \"") + c + "\"");
  }
  // The parser relies on this last token: it marks where reading stops and keeps lookahead within
  // the vector.
  out.push_back({Token::End, ""});
  return out;
}

// Recursive descent with one method per binding strength, loosest first: expression, term, unary,
// power, postfix, primary. A bracket in primary leads back to expression. Both sides of an
// equation go through the same object, so the position, the unknown and the decimal flag carry
// over from one to the next.
class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

  NodeP expression() {
    // Each bracket or fraction part re-enters this method, so the count limits how deep such
    // nesting can drive the recursion.
    if (++depth_ > 200) throw MathError("this question is nested too deeply to read");
    NodeP n = term();
    while (isSym("+") || isSym("-")) {
      // Folding into the left operand makes equal-strength signs group from the left: 10 - 4 - 3
      // is (10 - 4) - 3 = 3.
      Op op = t_[p_++].text == "+" ? Op::Add : Op::Sub;
      n = make(op, n, term());
    }
    --depth_;
    return n;
  }
  bool atEnd() const { return t_[p_].kind == Token::End; }
  bool isSym(const char* s) const { return t_[p_].kind == Token::Sym && t_[p_].text == s; }
  void expectSym(const char* s) {
    if (!isSym(s))
      throw MathError(std::string("something is missing: expected \"") + s + "\"" + near());
    ++p_;
  }
  std::string near() const {
    if (atEnd()) return " at the end";
    return " near \"" + t_[p_].text + "\"";
  }
  // Zero means no letter seen yet, and the first one read is adopted. A caller may set it
  // beforehand to insist on a particular letter.
  char unknown = 0;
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
      const Token& t = t_[p_];
      if (isSym("(") || t.kind == Token::Var || t.kind == Token::Frac ||
          (t.kind == Token::Num && (n->paren || n->op == Op::Var))) {
        // Multiplication without a sign, as in 2x or 3(x + 1). Calling power makes 2x^2 mean 2
        // times x^2. A numeral joins in only after a letter or a marked bracket, so "2 3" stops
        // here and the caller reports the leftover token.
        n = make(Op::Mul, n, power());
        continue;
      }
      return n;
    }
  }
  NodeP unary() {
    if (isSym("-")) {
      ++p_;
      NodeP inner = unary();
      if (inner->op == Op::Num && !inner->paren) {
        // Nodes are shared as const, so the sign goes on a copy. The written numerator changes
        // sign with the value: -3/4 keeps rawNum -3 and rawDen 4.
        auto c = std::make_shared<Node>(*inner);
        c->value = -c->value;
        c->rawNum = -c->rawNum;
        return c;
      }
      // Reached when the operand is more than a plain number. -3^2 negates the finished power and
      // so means -9, not 9.
      return make(Op::Neg, inner);
    }
    if (isSym("+")) {
      ++p_;
      return unary();
    }
    return power();
  }
  NodeP power() {
    NodeP base = postfix();
    if (isSym("^")) {
      ++p_;
      // Reading the exponent through unary allows 2^-1 and groups towers from the right: 2^3^2 is
      // 2^9 = 512.
      return make(Op::Pow, base, unary());
    }
    return base;
  }
  NodeP postfix() {
    NodeP n = primary();
    // Percent signs bind before a power is applied, so 50%^2 squares the percentage.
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
        // Looking two tokens ahead stays in range because a numeral is never the last token. A
        // denominator followed by ^ is left to term, so 3/4^2 means 3/16 and not 9/16.
        Rational den = Rational::parseDecimal(t_[p_ + 1].text);
        // A zero denominator is not folded into the number; 3/0 remains a division node, built by
        // term.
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
      // The letter is remembered across the whole parse, so a second one on the other side of the
      // equals sign is caught too.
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
      // Compound parts are marked as bracketed to keep their grouping, as with the x + 1 in
      // \frac{x+1}{2}. Single numbers and letters stay bare.
      return make(Op::Div, withParen(a, a->op != Op::Num && a->op != Op::Var),
                  withParen(b, b->op != Op::Num && b->op != Op::Var), true);
    }
    if (isSym("(")) {
      ++p_;
      NodeP inner = expression();
      expectSym(")");
      // Brackets around a single number or letter are dropped. The half sign, normalised to
      // "(1/2)", therefore ends up as one plain number with rawNum 1 and rawDen 2.
      if (inner->op == Op::Num || inner->op == Op::Var) return inner;
      return withParen(inner, true);
    }
    if (atEnd()) throw MathError("the question ends where a number was expected");
    throw MathError("a number was expected" + near());
  }

  std::vector<Token> t_;
  // Moves past a token only once its kind has been matched, and never past End, so t_[p_] stays
  // valid.
  size_t p_ = 0;
  int depth_ = 0;
};

// One side of an equation, or the whole expression.
NodeP parseSide(Parser& p) {
  // Catches a chain that ends in an equals sign, where nothing follows for the next side.
  if (p.atEnd()) throw MathError("there is no maths to work with");
  return p.expression();
}

}  // namespace

Problem parseProblem(const std::string& text) {
  std::string s = normalise(text);
  if (s.empty()) throw MathError("there is no maths to work with");
  // Whether there is an equals sign must be known before tokenising, since it decides how x
  // between two numbers is read.
  size_t eq = s.find('=');
  bool equation = eq != std::string::npos;
  if (equation && s.find('=', eq + 1) != std::string::npos)
    throw MathError("an equation has one equals sign; this one has more");
  Parser p(tokenize(s, equation));
  Problem pr;
  // Set by a % sign anywhere in the normalised text, whether typed as a sign or as the word
  // "percent".
  pr.percentWords = s.find('%') != std::string::npos;
  pr.left = parseSide(p);
  if (p.isSym("=")) {
    p.expectSym("=");
    pr.right = parseSide(p);
  }
  // Parsing stops at the first token that doesn't fit, such as an unmatched closing bracket, so
  // leftovers have to be rejected here.
  if (!p.atEnd()) throw MathError("this can't be read as maths" + p.near());
  // Copied only after both sides are read, because the letter or a decimal may first appear on the
  // right, as in 7 = 2x + 1.
  pr.unknown = p.unknown;
  pr.decimal = p.decimal;
  // "3 + 4 = 7" is refused as a question, though parseChain accepts it as a line of working.
  if (pr.right && !pr.unknown) throw MathError("there is no unknown to solve for in this equation");
  return pr;
}

// Returns the sides in the order written, with at least one entry: "2x = 6 = 6" gives three, a
// plain expression gives one.
std::vector<NodeP> parseChain(const std::string& text, char unknown) {
  std::string s = normalise(text);
  if (s.empty()) throw MathError("the line is empty");
  // With a known unknown, x is kept as a letter even on a line without an equals sign. Only a line
  // with neither may use x for times.
  Parser p(tokenize(s, unknown != 0 || s.find('=') != std::string::npos));
  // Must be set before parsing starts, so that a different letter in the working throws and is not
  // adopted as the unknown.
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

}  // namespace tavrin::server::maths
