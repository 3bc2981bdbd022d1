// Reading what a student typed: normalising words, Unicode signs and
// LaTeX-style commands, then tokens and a recursive-descent parser for
// expressions, equations and chains of working.
#include <cctype>
#include <cstdlib>
#include <utility>

#include "core/ascii.h"
#include "core/utf8.h"
#include "tutor/expr_internal.h"

namespace tavrin::server::maths {

// Text of nothing but blanks returns early as empty, so the second search is sure to find a
// character.
std::string trimmed(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

namespace {

using Op = Node::Op;

// ---------------------------------------------------------------------------
// Normalising what the student typed.

bool isWordChar(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// The search goes on after the inserted text, so a replacement that contains `from` can't loop.
// `from` must not be empty, since an empty match would be found again at the same place.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

// Replaces a whole word or phrase (not inside a longer word), whatever its
// letter case.
void replaceWords(std::string& s, const std::string& from, const std::string& to) {
  // low is a lower-case copy used for searching, and both strings get the same edits so that
  // positions in one stay valid in the other. `from` therefore has to be in lower case. Digits
  // don't count as word characters, so "3times4" becomes "3*4" while "of" inside "profit" is left
  // alone.
  std::string low = Lower(s);
  size_t pos = 0;
  while ((pos = low.find(from, pos)) != std::string::npos) {
    bool startOk = pos == 0 || !isWordChar(s[pos - 1]);
    size_t end = pos + from.size();
    bool endOk = end >= s.size() || !isWordChar(s[end]);
    if (startOk && endOk) {
      s.replace(pos, from.size(), to);
      low.replace(pos, from.size(), to);
      pos += to.size();
    } else {
      pos = end;
    }
  }
}

// True when s starts with the phrase `lead` (any letter case) as whole words.
bool startsWithWords(const std::string& s, const std::string& lead) {
  // `lead` must be in lower case. A lead that ends in a sign, such as ":" or "the value *", needs
  // no word boundary after it; one that ends in a letter does, so "find" does not match "finding".
  if (s.size() < lead.size() || Lower(s.substr(0, lead.size())) != lead) return false;
  return s.size() == lead.size() || !isWordChar(s[lead.size()]) || !isWordChar(lead.back());
}

// "y", "y:" or "y," at the start of s: a letter named by an instruction.
std::optional<char> namedLetter(std::string& s) {
  // A letter followed by another letter is a word or a product, not a name, and s is then left
  // untouched. On success s is cut down to what follows the letter, its colon or comma, and
  // linking words such as "if".
  if (s.empty() || !isWordChar(s[0]) || (s.size() > 1 && isWordChar(s[1]))) return std::nullopt;
  char letter = s[0];
  std::string rest = trimmed(s.substr(1));
  if (!rest.empty() && (rest[0] == ':' || rest[0] == ',')) rest = trimmed(rest.substr(1));
  for (const char* link : {"if", "when", "where", "given", "in"})
    if (startsWithWords(rest, link)) rest = trimmed(rest.substr(std::string(link).size()));
  s = rest;
  return letter;
}

}  // namespace

std::string normaliseSigns(const std::string& text) {
  std::string s = text;
  // The pairs are applied from top to bottom, each over the whole text, so a later pair sees what
  // an earlier one wrote. Every way of writing ± ends up as "#", which the tokenizer accepts only
  // when roots are allowed.
  static const std::pair<const char*, const char*> kSigns[] = {
      {"\xc3\x97", "*"},
      {"\xc3\xb7", "/"},
      {"\xc2\xb7", "*"},
      {"\xe2\x88\x92", "-"},
      {"\xe2\x80\x93", "-"},
      {"\xc2\xb2", "^2"},
      {"\xc2\xb3", "^3"},
      {"\xe2\x8b\x85", "*"},
      {"\xe2\x88\x97", "*"},
      {"\xc2\xb1", " # "},
      {"\xe2\x88\x9a", "\\sqrt "},
      {"\xe2\x88\xb6", ":"},
      {"\xc2\xa0", " "},
      {"\xe2\x80\x89", " "},
      {"\xc2\xa3", ""},
      {"\xe2\x82\xac", ""},
      {"\\left", ""},
      {"\\right", ""},
      {"\\times", "*"},
      {"\\cdot", "*"},
      {"\\div", "/"},
      {"\\pm", " # "},
      {"+/-", " # "},
      {"+-", " # "},
      {"\\%", "%"},
      {"\\dfrac", "\\frac"},
      {"\\tfrac", "\\frac"},
      {"**", "^"},
      {"$", " "},
      {"\\(", " "},
      {"\\)", " "},
      {"\xc2\xbd", "(1/2)"},
      {"\xc2\xbc", "(1/4)"},
      {"\xc2\xbe", "(3/4)"},
      {"\xe2\x85\x93", "(1/3)"},
      {"\xe2\x85\x94", "(2/3)"},
      {"\xe2\x85\x95", "(1/5)"},
      {"\xe2\x85\x96", "(2/5)"},
      {"\xe2\x85\x97", "(3/5)"},
      {"\xe2\x85\x98", "(4/5)"},
      {"\xe2\x85\x99", "(1/6)"},
      {"\xe2\x85\x9a", "(5/6)"},
      {"\xe2\x85\x9b", "(1/8)"},
      {"\xe2\x85\x9c", "(3/8)"},
      {"\xe2\x85\x9d", "(5/8)"},
      {"\xe2\x85\x9e", "(7/8)"},
      {"\xe2\x85\x90", "(1/7)"},
      {"\xe2\x85\x91", "(1/9)"},
      {"\xe2\x85\x92", "(1/10)"},
      {"\xe2\x89\xa4", "<="},
      {"\xe2\x89\xa5", ">="},
      {"\xe2\x89\xa0", "!="},
      {"\xcf\x80", "\\pi "},
  };
  for (auto& [from, to] : kSigns) replaceAll(s, from, to);
  // Superscripts pasted from elsewhere: x⁻¹ is x^(-1), 10¹² is 10^(12).
  static const char* const kSuper[] = {
      "\xe2\x81\xb0", "\xc2\xb9",     "^2",           "^3",           "\xe2\x81\xb4",
      "\xe2\x81\xb5", "\xe2\x81\xb6", "\xe2\x81\xb7", "\xe2\x81\xb8", "\xe2\x81\xb9"};
  // Rebuilds the text with each run of superscripts gathered into one bracketed exponent. When i
  // reaches the end of s, compare() is still valid and simply finds no match, which ends the run.
  std::string raised;
  for (size_t i = 0; i < s.size();) {
    std::string run;
    for (;;) {
      if (s.compare(i, 3, "\xe2\x81\xbb") == 0) {
        run += '-';
        i += 3;
        continue;
      }
      bool digit = false;
      for (int d = 0; d < 10 && !digit; ++d) {
        // Digits 2 and 3 are matched in their "^2" and "^3" form, and only once a run has begun.
        // So 10¹², by now "10¹^2", becomes "10^(12)", while a plain "x^2" has no run open and is
        // copied as it stands.
        std::string_view sup = d == 2 || d == 3 ? "" : kSuper[d];
        std::string_view plain = d == 2 ? "^2" : d == 3 ? "^3" : "";
        if (!sup.empty() && s.compare(i, sup.size(), sup) == 0) {
          run += static_cast<char>('0' + d);
          i += sup.size();
          digit = true;
        } else if (!run.empty() && !plain.empty() && s.compare(i, 2, plain) == 0) {
          run += static_cast<char>('0' + d);  // ² and ³ became ^2 and ^3 above
          i += 2;
          digit = true;
        }
      }
      if (!digit) break;
    }
    if (!run.empty()) {
      raised += "^(" + run + ")";
      continue;
    }
    raised += s[i++];
  }
  s = std::move(raised);
  static const std::pair<const char*, const char*> kWords[] = {
      {"multiplied by", "*"}, {"divided by", "/"}, {"times", "*"},   {"plus", "+"}, {"minus", "-"},
      {"squared", "^2"},      {"cubed", "^3"},     {"percent", "%"}, {"of", "*"},   {"equals", "="},
      {"is equal to", "="}};
  // The words go last and match as whole words only. "20 percent of 50" becomes "20 % * 50", and
  // because "of" is now a sign, the phrases in stripInstructions() are spelled with "*" in its
  // place.
  for (auto& [from, to] : kWords) replaceWords(s, from, to);
  return trimmed(s);
}

namespace {

// ", giving your answer to 2 decimal places", "to 3 s.f.", "leaving your
// answer in surd form": what is asked of the answer, taken off the end.
// Surd and index form and the simplest form are how answers are written
// anyway; rounding and standard form are noted for the answer.
void takeInstructionAfter(std::string& s, Instruction& out) {
  std::string low = Lower(s);
  static const char* const kStarts[] = {", giving your answers",  ", giving your answer",
                                        ", give your answers",    ", give your answer",
                                        ", leaving your answers", ", leaving your answer",
                                        ", leave your answers",   ", leave your answer",
                                        ", writing your answer",  ", in surd form",
                                        ", in index form",        ", in standard form",
                                        ", correct to",           ", to ",
                                        " giving your answer",    " giving your answers",
                                        " correct to ",           " to "};
  // Looks for the earliest start whose tail really asks something of the answer. In "10/3, giving
  // your answer to 2 decimal places" the comma at position 4, the space after it and the later "
  // to " all qualify; position 4 wins, so the whole phrase goes and "10/3" stays.
  size_t at = std::string::npos;
  for (const char* start : kStarts)
    for (size_t k = low.find(start); k != std::string::npos; k = low.find(start, k + 1))
      if (at == std::string::npos || k < at) {
        std::string tail = low.substr(k);
        bool asks =
            tail.find("decimal place") != std::string::npos ||
            tail.find("significant figure") != std::string::npos ||
            tail.find(" d.p") != std::string::npos || tail.find(" s.f") != std::string::npos ||
            tail.find(" dp") != std::string::npos || tail.find(" sf") != std::string::npos ||
            tail.find("surd form") != std::string::npos ||
            tail.find("index form") != std::string::npos ||
            tail.find("standard form") != std::string::npos ||
            tail.find("simplest form") != std::string::npos ||
            tail.find("exact form") != std::string::npos;
        bool rounding =
            tail.find("decimal place") != std::string::npos ||
            tail.find("significant figure") != std::string::npos ||
            tail.find("d.p") != std::string::npos || tail.find("s.f") != std::string::npos ||
            tail.find(" dp") != std::string::npos || tail.find(" sf") != std::string::npos;
        // Starts containing "to " are common in ordinary wording, so they count only when the tail
        // speaks of decimal places or significant figures.
        if (std::string(start).find("to ") != std::string::npos) asks = rounding;
        if (asks) at = k;
      }
  // An instruction at position 0 is left in place, because cutting there would leave no maths.
  if (at == std::string::npos || at == 0) return;
  std::string tail = low.substr(at);
  out.after = trimmed(s.substr(at));
  s = trimmed(s.substr(0, at));
  size_t d = tail.find_first_of("0123456789");
  // The first run of digits in the tail is taken as the count. A missing count, or one above 12,
  // is stored as -2, which stays distinct from the default -1 for "not asked"; for significant
  // figures 0 is refused as well.
  int n = d == std::string::npos ? -1 : std::atoi(tail.c_str() + d);
  if (tail.find("decimal place") != std::string::npos || tail.find("d.p") != std::string::npos ||
      tail.find(" dp") != std::string::npos)
    out.places = n < 0 || n > 12 ? -2 : n;
  if (tail.find("significant figure") != std::string::npos ||
      tail.find("s.f") != std::string::npos || tail.find(" sf") != std::string::npos)
    out.figures = n < 1 || n > 12 ? -2 : n;
  if (tail.find("standard form") != std::string::npos) out.standard = true;
}

}  // namespace

// Expects text that has been through normaliseSigns(). It peels from the outside in: a question
// number, the leads in front, the instruction behind, then closing punctuation. Letter case in the
// remaining maths is kept.
Instruction stripInstructions(const std::string& normalised) {
  Instruction out;
  std::string s = trimmed(normalised);
  // Instructions in front of the maths.
  static const char* const kLead[] = {
      "what is the value of", "find the value of",
      // "of" reads as a times sign by now.
      "what is the value *", "find the value *", "work out the value *", "solve simultaneously",
      "simultaneously", "the pair * simultaneous equations", "the pair * equations", "fully",
      "completely", "what about", "how about", "and", "what is", "what's", "whats", "calculate",
      "work out", "evaluate", "simplify", "solve", "compute", "please", "can you", "how much is",
      "the equation", "the expression", "the simultaneous equations", "simultaneous equations",
      "the equations", "the quadratic equation", "the quadratic", "find", ":"};
  // A question number in front ("1. ", "2) "), as on a worksheet; "1.5"
  // is a decimal.
  size_t digits = s.find_first_not_of("0123456789");
  // For "12. 3 + 4" digits is 2 and the text from position 4 on is kept. The space required after
  // the point protects "1.5", and text made only of digits gives npos, which fails the limit of 3.
  if (digits > 0 && digits <= 3 && digits + 1 < s.size() &&
      (s[digits] == '.' || s[digits] == ')') && s[digits + 1] == ' ')
    s = trimmed(s.substr(digits + 2));
  // Leads that name the letter to find: "solve for y:", "find x if".
  static const char* const kNaming[] = {"solve for", "find", "for"};
  // Leads naming both letters of a pair of equations, before one letter is
  // taken as named.
  static const char* const kBoth[] = {"find x and y if", "find x and y when",
                                      "find the values * x and y if", "find the values * x and y",
                                      "find x and y"};
  // Repeats until no lead matches, so stacked phrases such as "please can you work out" come off
  // one at a time. Leads that name a letter are tried before the plain ones: "solve for y: 2y = 6"
  // records y and leaves "2y = 6", where plain "solve" would leave "for y:" behind.
  for (bool again = true; again;) {
    again = false;
    for (const char* lead : kBoth)
      if (startsWithWords(s, lead)) s = trimmed(s.substr(std::string(lead).size()));
    for (const char* naming : kNaming) {
      if (!startsWithWords(s, naming)) continue;
      std::string rest = trimmed(s.substr(std::string(naming).size()));
      if (auto letter = namedLetter(rest)) {
        out.target = *letter;
        s = rest;
        again = true;
      }
    }
    for (const char* lead : kLead) {
      if (startsWithWords(s, lead)) {
        s = trimmed(s.substr(std::string(lead).size()));
        again = true;
      }
    }
  }
  // Has to run before the punctuation loop, which would otherwise eat the last point of "2 d.p."
  // and change the text kept in out.after.
  takeInstructionAfter(s, out);
  // Trailing punctuation, "= ?" and "for x".
  for (bool again = true; again;) {
    // Each removal can uncover another, hence the loop. "3 + 4 = ?" loses the question mark and
    // space, then the equals sign, and on the next pass the space before it.
    again = false;
    while (!s.empty() &&
           (s.back() == '?' || s.back() == '.' || s.back() == '!' || s.back() == ' ')) {
      s.pop_back();
      again = true;
    }
    // The last six characters must be " for " and one letter, with something in front of them. "2x
    // = 6 for x" keeps its first six characters, and a letter named here replaces one named at the
    // start.
    if (s.size() > 6 && Lower(s.substr(s.size() - 6, 5)) == " for " && isWordChar(s.back())) {
      out.target = s.back();
      s.resize(s.size() - 6);
      again = true;
    }
    // Only a lone equals sign is dropped. In "a = b =" the first one is not at the end, so the
    // text is left for the parser to refuse.
    if (!s.empty() && s.back() == '=' && s.find('=') == s.size() - 1) {
      s.pop_back();
      again = true;
    }
  }
  out.rest = s;
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// Tokens and the parser.

struct Token {
  // Frac and Sqrt tokens keep the command as typed, so that error messages can quote it.
  enum Kind { Num, Var, Sym, Frac, Sqrt, End } kind = End;
  std::string text;  // Num: the numeral; Var: the letter; Sym: the sign
};

bool isDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The list always ends with an End token, and the parser depends on it: it reads the current token
// without checking bounds. `equation` matters only for deciding whether x may be a times sign.
std::vector<Token> tokenize(const std::string& s, bool equation, const ParseOptions& o) {
  std::vector<Token> out;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (isDigit(c) || (c == '.' && i + 1 < s.size() && isDigit(s[i + 1]))) {
      size_t j = i;
      bool dot = false;
      while (j < s.size() && (isDigit(s[j]) || (s[j] == '.' && !dot) || s[j] == ',')) {
        if (s[j] == '.') dot = true;
        // A comma between digit groups ("1,000") is a thousands separator.
        if (s[j] == ',') {
          auto digit = [&](size_t k) { return k < s.size() && isDigit(s[k]); };
          // The comma is taken only before exactly three digits and before any point. In "1,5" the
          // number stops at 1 and the comma is then refused as an unreadable sign.
          if (dot || !(digit(j + 1) && digit(j + 2) && digit(j + 3) && !digit(j + 4))) break;
        }
        ++j;
      }
      // "3 200 000": groups of three digits after single spaces.
      if (j - i <= 3 && (j >= s.size() || s[j] != '.')) {
        // The lookahead returns false past the end of the text. A group followed by "/" is not
        // joined, so "2 125/200" remains a mixed number instead of becoming 2125/200.
        auto digit = [&](size_t k) { return k < s.size() && isDigit(s[k]); };
        size_t k = j;
        while (k + 3 < s.size() + 1 && s[k] == ' ' && digit(k + 1) && digit(k + 2) &&
               digit(k + 3) && !digit(k + 4) &&
               (k + 4 >= s.size() || (s[k + 4] != '/' && s[k + 4] != '.')))
          k += 4;
        if (k > j) {
          std::string digits;
          for (size_t m = i; m < k; ++m)
            if (s[m] != ' ') digits.push_back(s[m]);
          out.push_back({Token::Num, digits});
          i = k;
          continue;
        }
      }
      std::string digits;
      for (size_t k = i; k < j; ++k)
        if (s[k] != ',') digits.push_back(s[k]);
      // "5." becomes "5", so a full stop after a whole number does not mark it as a decimal.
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
      if (cmd == "\\sqrt" && o.roots) {
        out.push_back({Token::Sqrt, cmd});
        i = j;
        continue;
      }
      // This also refuses the \pi that normaliseSigns() writes for π, and \sqrt when roots are not
      // allowed.
      throw MathError("this service can't read the command " + cmd);
    }
    if (isWordChar(c)) {
      size_t j = i;
      while (j < s.size() && isWordChar(s[j])) ++j;
      std::string word = s.substr(i, j - i);
      // Must come before the length check below, which would refuse "sqrt" as a word of four
      // letters.
      if (o.roots && Lower(word) == "sqrt") {
        out.push_back({Token::Sqrt, word});
        i = j;
        continue;
      }
      if (word.size() > 1 && !(o.letters && word.size() <= 3))
        throw MathError(std::string("this service reads numbers, signs and ") +
                        (o.letters ? "letters" : "one unknown letter") + ", not words such as \"" +
                        word + "\"");
      // "3 x 4" without an equation: x used as a times sign.
      if (o.timesX && !equation && (word == "x" || word == "X") && !out.empty() &&
          out.back().kind == Token::Num) {
        // x becomes a times sign only with a number before it and at least one space and a digit
        // after it. In "3x" or "3 x + 1" it stays a letter.
        size_t k = j;
        while (k < s.size() && s[k] == ' ') ++k;
        if (k > j && k < s.size() && isDigit(s[k])) {
          out.push_back({Token::Sym, "*"});
          i = j;
          continue;
        }
      }
      // A short word of letters is their product: "at" is a times t.
      for (char letter : word) out.push_back({Token::Var, std::string(1, letter)});
      i = j;
      continue;
    }
    static const std::string kSyms = "+-*/^()[]{}%=#";
    if (kSyms.find(c) != std::string::npos && (c != '#' || o.roots)) {
      // Square brackets and braces become round ones here, which is why the \frac and \sqrt cases
      // in primary() look for "(" although the student types "{".
      char m = c == '[' || c == '{' ? '(' : (c == ']' || c == '}' ? ')' : c);
      out.push_back({Token::Sym, std::string(1, m)});
      ++i;
      continue;
    }
    if (c == '#') throw MathError("this service can't read the sign \"\xc2\xb1\" in a question");
    // The whole character is quoted, never a part of its UTF-8 bytes.
    utf8::Char ch = utf8::Next(s, i);
    if (!ch.valid) throw MathError("this service can't read a character that isn't valid text");
    throw MathError("this service can't read the sign \"" + s.substr(i, ch.len) + "\"");
  }
  out.push_back({Token::End, ""});
  return out;
}

// A recursive-descent parser with one method per level of binding, loosest first: expression,
// term, unary, power, postfix, primary. Each calls the next tighter level and moves p_ past the
// tokens it uses; a bracket in primary() starts again at expression(). Errors are thrown as
// MathError, and a parser that has thrown is not meant to be used again, since depth_ and
// inExponent_ are not restored.
class Parser {
 public:
  Parser(std::vector<Token> toks, const ParseOptions& o) : t_(std::move(toks)), o_(o) {}

  NodeP expression() {
    // Brackets, \frac parts and bracketed roots all come back through here, so the counter limits
    // how deep that recursion can go.
    if (++depth_ > 200) throw MathError("this question is nested too deeply to read");
    NodeP n = term();
    while (isSym("+") || isSym("-") || isSym("#")) {
      const std::string& sign = t_[p_++].text;
      Op op = sign == "+" ? Op::Add : (sign == "-" ? Op::Sub : Op::PlusMinus);
      // Building onto n makes the signs group from the left: 8 - 3 - 2 is (8 - 3) - 2 = 3.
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
  std::string letters;
  bool decimal = false;

 private:
  NodeP term() {
    NodeP n = unary();
    for (;;) {
      if (isSym("*") || isSym("/")) {
        Op op = t_[p_++].text == "*" ? Op::Mul : Op::Div;
        // After "/", letters and roots that follow directly join the divisor, so x/2x divides by
        // 2x. "1/2x" takes another path: primary() has already read 1/2 as one number, so the
        // result is half of x.
        NodeP right = unary();
        // "6x^5 / 2x^2" divides by the whole term 2x^2.
        while (op == Op::Div && (t_[p_].kind == Token::Var || t_[p_].kind == Token::Sqrt))
          right = make(Op::Mul, right, power());
        n = make(op, n, right);
        continue;
      }
      // Things standing side by side are multiplied. A number may follow only a bracketed part or
      // a single letter. The right side is read with power(), not unary(), so the minus in "x -3"
      // is left for expression() to subtract.
      const Token& t = t_[p_];
      if (isSym("(") || t.kind == Token::Var || t.kind == Token::Frac || t.kind == Token::Sqrt ||
          (t.kind == Token::Num && (n->paren || n->op == Op::Var))) {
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
      // A minus goes into a plain number but not into a power: -3^2 arrives as a Pow and becomes
      // Neg of 3^2, which is -9. For -6/8 the value becomes -3/4 and rawNum -6, while rawDen stays
      // 8, so the literal as written agrees with its value.
      if (inner->op == Op::Num && !inner->paren) {
        auto c = std::make_shared<Node>(*inner);
        c->value = -c->value;
        c->rawNum = -c->rawNum;
        c->rawWhole = -c->rawWhole;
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
  NodeP power() {
    NodeP base = postfix();
    if (isSym("^")) {
      ++p_;
      // x^5/2 is x^5 divided by 2: no fraction is read into an exponent.
      bool outer = inExponent_;
      // The old flag is put back afterwards because exponents can nest. Reading the exponent
      // through unary() allows x^-1 and groups from the right, so 2^3^2 is 2^9. Brackets do not
      // clear the flag: in x^(1/2) the 1/2 becomes a Div node, not a single number.
      inExponent_ = true;
      NodeP e = unary();
      inExponent_ = outer;
      return make(Op::Pow, base, e);
    }
    return base;
  }
  NodeP postfix() {
    NodeP n = primary();
    // Percent binds tighter than powers and products, so "20% * 50" is (20/100) * 50 = 10.
    while (isSym("%")) {
      ++p_;
      n = make(Op::Pct, n);
    }
    return n;
  }
  // "3/4" written as a fraction of two whole numbers, at p_ (after the
  // numerator): true when it stays one number.
  bool fractionFollows() const {
    // A power after the denominator belongs to the denominator alone: 3/4^2 is 3 divided by 16, so
    // it can't be one number. Each test runs only if the one before it held, which keeps the
    // lookahead within the End token.
    return !inExponent_ && isSym("/") && t_[p_ + 1].kind == Token::Num &&
           t_[p_ + 1].text.find('.') == std::string::npos &&
           !(t_[p_ + 2].kind == Token::Sym && t_[p_ + 2].text == "^");
  }
  NodeP primary() {
    const Token& t = t_[p_];
    if (t.kind == Token::Num) {
      ++p_;
      auto n = std::make_shared<Node>();
      n->value = Rational::parseDecimal(t.text);
      n->decimalLiteral = t.text.find('.') != std::string::npos;
      if (n->decimalLiteral) decimal = true;
      if (!n->decimalLiteral && fractionFollows()) {
        Rational den = Rational::parseDecimal(t_[p_ + 1].text);
        // With a zero denominator the "/" is not consumed, and term() builds an ordinary Div from
        // it. Otherwise 6/8 gets the value 3/4 but keeps 6 and 8 as its raw parts.
        if (!den.isZero()) {
          n->rawNum = n->value.num();
          n->rawDen = den.num();
          n->value = n->value / den;
          p_ += 2;
        }
      } else if (!n->decimalLiteral && t_[p_].kind == Token::Num &&
                 t_[p_].text.find('.') == std::string::npos) {
        // A mixed number: "2 1/2" is two and a half.
        Rational top = Rational::parseDecimal(t_[p_].text);
        ++p_;
        // p_ is already past the second number here, so "3 4" with no fraction after it is refused
        // instead of being multiplied.
        if (!fractionFollows()) throw MathError("two numbers stand side by side" + near());
        Rational den = Rational::parseDecimal(t_[p_ + 1].text);
        if (den.isZero() || !(top < den))
          throw MathError("a mixed number such as 2 1/2 needs a proper fraction after the whole");
        n->rawWhole = n->value.num();
        n->rawNum = top.num();
        n->rawDen = den.num();
        // For "2 1/2" the value is 2 + 1/2 = 5/2, with rawWhole 2, rawNum 1 and rawDen 2. The
        // check above refuses "2 3/2", whose top is not smaller than its bottom.
        n->value = n->value + top / den;
        p_ += 2;
      }
      return n;
    }
    if (t.kind == Token::Var) {
      ++p_;
      char v = t.text[0];
      // The comparison is case-sensitive, so x and X count as two unknowns. Without o_.letters the
      // string never holds more than one letter.
      if (letters.find(v) == std::string::npos) {
        if (!o_.letters && !letters.empty())
          throw MathError("this service solves equations with one unknown, and this one has two (" +
                          letters + " and " + std::string(1, v) + ")");
        letters.push_back(v);
      }
      return var(v);
    }
    if (t.kind == Token::Frac) {
      ++p_;
      expectSym("(");
      NodeP a = expression();
      expectSym(")");
      expectSym("(");
      NodeP b = expression();
      expectSym(")");
      // The Div is marked as bracketed so that it acts as one unit: term() then accepts a number
      // straight after it as a factor. The top and bottom are marked only when they are more than
      // a single number or letter.
      return make(Op::Div, withParen(a, a->op != Op::Num && a->op != Op::Var),
                  withParen(b, b->op != Op::Num && b->op != Op::Var), true);
    }
    if (t.kind == Token::Sqrt) {
      // A root without brackets covers just one postfix item, so \sqrt x^2 is the square of \sqrt
      // x.
      ++p_;
      NodeP inner;
      if (isSym("(")) {
        ++p_;
        inner = expression();
        expectSym(")");
      } else if (t_[p_].kind == Token::Num && t_[p_ + 1].kind == Token::Sym &&
                 t_[p_ + 1].text == "/") {
        // "2\sqrt 5/2" is read as students mean it: (2\sqrt 5)/2.
        inner = num(Rational::parseDecimal(t_[p_++].text));
      } else {
        inner = postfix();
      }
      // The bracket mark is cleared because the root node itself already groups what is under it.
      return make(Op::Sqrt, withParen(inner, false));
    }
    if (isSym("(")) {
      ++p_;
      NodeP inner = expression();
      expectSym(")");
      // Brackets around a single number or letter leave no mark, but they still shape the tree:
      // (-3)^2 has the number -3 as its base and gives 9.
      if (inner->op == Op::Num || inner->op == Op::Var) return inner;
      return withParen(inner, true);
    }
    if (atEnd()) throw MathError("the question ends where a number was expected");
    throw MathError("a number was expected" + near());
  }

  std::vector<Token> t_;
  // Only a reference is held, so the options must outlive the parser.
  const ParseOptions& o_;
  size_t p_ = 0;
  int depth_ = 0;
  bool inExponent_ = false;
};

// One side of an equation, or the whole expression.
NodeP parseSide(Parser& p) {
  // An empty side, as in "2x + 1 =", is caught here with its own message before primary() would
  // complain of a missing number.
  if (p.atEnd()) throw MathError("there is no maths to work with");
  return p.expression();
}

}  // namespace

std::vector<NodeP> parseParts(const std::string& normalised, const ParseOptions& o, Parsed* found) {
  if (trimmed(normalised).empty()) throw MathError("there is no maths to work with");
  // One "=" anywhere makes the whole text an equation, and x is then a letter on both sides: "3 x
  // 4 = y" is not read as 3 times 4.
  Parser p(tokenize(normalised, normalised.find('=') != std::string::npos, o), o);
  std::vector<NodeP> parts;
  parts.push_back(parseSide(p));
  while (p.isSym("=")) {
    p.expectSym("=");
    parts.push_back(parseSide(p));
  }
  // expression() stops at the first token it can't use, so a leftover such as the ")" in "2 + 3)"
  // shows up here. `found` is filled only after the whole text has been read.
  if (!p.atEnd()) throw MathError("this can't be read as maths" + p.near());
  if (found) {
    found->letters = p.letters;
    found->decimal = p.decimal;
  }
  return parts;
}

Problem parseProblem(const std::string& text) {
  // Only the remaining maths is used: a letter named in the instructions and any rounding they ask
  // for are dropped here.
  std::string s = stripInstructions(normaliseSigns(text)).rest;
  if (s.empty()) throw MathError("there is no maths to work with");
  // Refusing a second equals sign before parsing means that parts has one or two entries, so left
  // and right cover all of them.
  size_t eq = s.find('=');
  if (eq != std::string::npos && s.find('=', eq + 1) != std::string::npos)
    throw MathError("an equation has one equals sign; this one has more");
  Parsed found;
  std::vector<NodeP> parts = parseParts(s, ParseOptions{}, &found);
  Problem pr;
  // normaliseSigns() has already turned the word "percent" into "%", so this one test covers both
  // ways of writing it.
  pr.percentWords = s.find('%') != std::string::npos;
  pr.left = parts[0];
  if (parts.size() > 1) pr.right = parts[1];
  pr.unknown = found.letters.empty() ? 0 : found.letters[0];
  pr.decimal = found.decimal;
  // A statement such as "3 + 4 = 7" parses well but has no letter, so it ends here. The default
  // options allow one letter at most, which makes letters[0] the unknown.
  if (pr.right && !pr.unknown) throw MathError("there is no unknown to solve for in this equation");
  return pr;
}

}  // namespace tavrin::server::maths
