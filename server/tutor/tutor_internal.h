// The maths tutor's inner parts, shared by its files: a solution built step
// by step, the kinds of question it reads, and the ways it checks working.
// Only the engine's own .cpp files include this.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tutor/expr.h"
#include "tutor/poly.h"

namespace tavrin::server::maths {

struct Step {
  std::string full;   // explained: what is done and why
  std::string brief;  // the working alone
};

// A solution as it is worked out: onStep hears of every step the moment it
// is added, so a reply can go out step by step.
struct Solution {
  std::string topic;
  std::vector<Step> steps;
  std::string answer;
  std::string principle;  // the idea behind every step, for explanations
  std::function<void(const Step&)> onStep;

  void add(std::string full, std::string brief);
};

// The judgement on a student's working.
struct Verdict {
  std::string verdict;  // "correct", "incorrect" or "incomplete"
  std::string mistake;  // the first mistake, when incorrect
  std::string note;     // a sentence for the student
};

// One line of working. A line that starts with "=" continues the one
// before: its text is read with the last part of that line in front.
struct WorkLine {
  std::string text;    // as the student wrote it
  std::string joined;  // what is read
  std::string where;   // "Line 2 (x = 4)", for messages
};
std::vector<WorkLine> workingLines(std::string_view working);

// Numbers for practice questions, from a seed.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL) {}
  uint64_t next();
  long between(long lo, long hi);  // lo..hi inclusive
  long nonZero(long lo, long hi);  // lo..hi without 0

 private:
  uint64_t state_;
};

// A question the engine has read and takes on.
class Question {
 public:
  virtual ~Question() = default;
  // Works the solution out, adding each step the moment it is found. The
  // topic is known before the first step.
  virtual void solve(Solution& s) const = 0;
  // Judges the student's working against the solution s.
  virtual Verdict check(const std::vector<WorkLine>& lines, const Solution& s) const = 0;
  // A question of the same kind with new numbers, worded as a student
  // would type it. May throw MathError when it can't make one.
  virtual std::string practice(Rng& rng) const = 0;
};

// Reads a question of any kind the engine takes on; throws MathError with
// the reason when it is none of them.
std::unique_ptr<Question> readQuestion(const std::string& text);
// True when readQuestion takes the text on: a practice question made with
// new numbers is offered only then.
bool readsAsQuestion(const std::string& text);
// Why a question gets no practice question.
inline constexpr const char* kNoPractice =
    "no similar question with new numbers could be made from this one";

// --- The kinds of question, each in its own file ----------------------------
// Each reader gets the question normalised (normaliseSigns) with its
// instruction, and returns null when the question is not of its kind.

struct Asked {
  std::string raw;          // as typed, trimmed
  std::string lower;        // the same in lower case, for finding words
  std::string text;         // normalised (normaliseSigns), instruction words still in front
  Instruction instruction;  // the maths after the instruction words
};

std::unique_ptr<Question> readArithmetic(const Asked& q);    // arithmetic, linear equations
std::unique_ptr<Question> readPercentWords(const Asked& q);  // increase, decrease, express
std::unique_ptr<Question> readQuadratic(const Asked& q);
std::unique_ptr<Question> readSimultaneous(const Asked& q);
std::unique_ptr<Question> readExpand(const Asked& q);
std::unique_ptr<Question> readFactorise(const Asked& q);
std::unique_ptr<Question> readSimplify(const Asked& q);  // letters, indices
std::unique_ptr<Question> readRearrange(const Asked& q);
std::unique_ptr<Question> readStandardForm(const Asked& q);
std::unique_ptr<Question> readRatio(const Asked& q);
std::unique_ptr<Question> readStatistics(const Asked& q);
std::unique_ptr<Question> readDerivative(const Asked& q);
std::unique_ptr<Question> readIndicesAndSurds(const Asked& q);  // fractional indices, surds
std::unique_ptr<Question> readInequality(const Asked& q);
std::unique_ptr<Question> readSequence(const Asked& q);  // arithmetic sequences
std::unique_ptr<Question> readNumber(const Asked& q);  // HCF, LCM, primes, recurring decimals
std::unique_ptr<Question> readProbability(const Asked& q);
std::unique_ptr<Question> readMoney(const Asked& q);  // percentage change, reverse, compound
std::unique_ptr<Question> readCircle(const Asked& q);  // area and circumference

// --- Shared helpers ------------------------------------------------------------

// True when `lower` holds `word` as a whole word.
bool hasWord(const std::string& lower, const std::string& word);
// The text after the first occurrence of `word` (whole word), trimmed.
std::string after(const std::string& text, const std::string& lower, const std::string& word);
// The maths after the first of `words` found in the question, normalised
// and without instruction words; empty when none is found.
std::string mathsAfter(const Asked& q, std::initializer_list<const char*> words);
bool wordsIn(const Asked& q, std::initializer_list<const char*> words);
// Parses an expression in the given letters mode; throws MathError.
NodeP parseOne(const std::string& text, bool letters, Parsed* found = nullptr);
// Splits at top-level commas and the words "and" / "or" (not inside
// brackets, not a thousands comma).
std::vector<std::string> splitList(const std::string& text, bool andOr);

// A number from a piece of the question ("£50", "20%", "2.5"); decimal,
// when given, is set when the number is written as a decimal. Throws
// MathError.
Rational numberIn(const std::string& text, bool* decimal = nullptr);
// "a, b and c".
std::string andList(const std::vector<std::string>& items);
// The text without any of the phrases (any letter case), trimmed.
std::string without(std::string text, std::initializer_list<const char*> phrases);

// Rational values in the reply's notation with a decimal form added when
// it is short: "\frac{5}{4} = 1.25".
std::string withDecimal(const Rational& v, bool decimal);

// Numbers a + b√d: the exact roots of quadratics.
struct Surd {
  Rational a, b;
  Int d = 1;  // square-free, above 1 when b is not zero

  bool operator==(const Surd& o) const { return a == o.a && b == o.b && (b.isZero() || d == o.d); }
  std::string latex() const;
  double approx() const;
};
// Adds v to out unless it is there already.
void addUnique(std::vector<Surd>& out, const Surd& v);
// √r for r ≥ 0, simplified; throws MathError for a negative r.
Surd sqrtOf(const Rational& r);
// Every value of an expression that may hold ± and square roots.
std::vector<Surd> surdValues(const NodeP& n, const std::map<char, Rational>& known);
// The real solutions of p = 0, p a polynomial in x of degree at most 2.
struct Roots {
  bool all = false;  // every x (p is zero)
  std::vector<Surd> values;
};
Roots rootsOf(const Poly& p, char x);
bool sameRoots(const Roots& a, const Roots& b);
std::string describeRoots(const Roots& r, char x);

// Checks working whose lines each work out a value (arithmetic,
// percentages, standard form): a line alone must be worth the answer; a
// line a = b = c must be true; the last value must be the answer. When all
// are true but the answer is wrong, the first line whose value is not one
// of `expected` (the values the method passes through) is named.
struct ValueCheck {
  Rational answer;
  std::string question;  // as shown in messages
  bool decimal = false;
  std::vector<Rational> alsoFinal;             // other ways to write the answer (25 for 25%)
  std::vector<Rational> expected;              // values on the way
  std::function<bool(const NodeP&)> finished;  // the last part is in its final form
  std::vector<Rational> finals;                // several answers, all needed (shares)
  bool percentUnit = false;                    // "= 25%" may name the unit of 25
};
Verdict checkValues(const std::vector<WorkLine>& lines, const ValueCheck& c);

// Checks working whose lines are expressions that must stay the same
// polynomial (expanding, factorising, simplifying, differentiating).
struct IdentityCheck {
  Poly target;
  std::string question;
  std::string targetText;  // the target written out, for messages
  std::function<bool(const NodeP&)> finished;
  // Rewrites a line before it is read (a label such as "dy/dx =" taken off);
  // returns false when the line is a restatement to skip.
  std::function<bool(std::string&)> prepare;
};
Verdict checkIdentity(const std::vector<WorkLine>& lines, const IdentityCheck& c);

// Checks working for an equation in one unknown: every line must have the
// same solutions as the question. Lines that give another letter a value
// ("a = 2, b = 5") are definitions, checked by `definition` when set.
struct EquationCheck {
  char unknown = 'x';
  Roots target;
  std::string question;
  std::function<std::optional<std::string>(char, const Rational&)> definition;
};
Verdict checkEquation(const std::vector<WorkLine>& lines, const EquationCheck& c);

// Factorises a polynomial whose terms share no factor, adding the steps:
// a difference of two squares or a quadratic trinomial in one letter.
// Returns the factorised form, empty when it doesn't factorise; factors,
// when given, receives the brackets.
std::string factorPrimitive(const Poly& p, Solution& s, std::vector<Poly>* factors);

// The question with the instruction after its maths obeyed: the answer
// rounded or written in standard form as asked, in a step of its own.
std::unique_ptr<Question> obeying(std::unique_ptr<Question> q, const Instruction& asked);
// 45000 as 4.5 \times 10^{4}; v must end as a decimal and not be 0.
std::string standardText(const Rational& v);

// The reply text in a form the client's math conversion resolves
// completely: fractions and roots hold no braced power, braces that
// belong to no command become brackets, unknown commands lose their
// backslash. Every reply goes through it.
std::string resolvable(const std::string& text);

// Node helpers.
bool isNumber(const NodeP& n);  // a number, possibly negative, as a literal
NodeP substitute(const NodeP& n, const std::map<char, Rational>& known);

}  // namespace tavrin::server::maths
