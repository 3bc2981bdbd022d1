// The first tutor engine: exact, step-by-step arithmetic and linear
// equations. MathError from the maths layer becomes an honest reply here and
// never leaves this file.
#include <algorithm>
#include <functional>
#include <sstream>
#include <vector>

#include "expr.h"
#include "tutor.h"

namespace tavrin::server {
namespace {

using namespace maths;

// Ends every refusal made by cannot(), so the person learns what can be asked instead.
constexpr const char* kScope =
    "This service works step by step on arithmetic with whole numbers, decimals, fractions, "
    "powers and brackets, on percentages, and on linear equations in one unknown "
    "(such as 3(x + 2) = 2x - 4).";

struct Step {
  std::string full;   // explained: what is done and why
  std::string brief;  // the working alone
};

// A solution as it is worked out: onStep hears of every step the moment it
// is added, so a reply can go out step by step.
struct Solution {
  // Must be set before the first add(): the topic line goes out with the first step.
  std::string topic;
  std::vector<Step> steps;
  std::string answer;
  std::string principle;  // the idea behind every step, for explanations
  // Left empty when nobody follows along; the steps are then just collected.
  std::function<void(const Step&)> onStep;

  void add(Step s) {
    // Stored before the listener is told, so steps.size() is already this step's number, counted
    // from 1.
    steps.push_back(std::move(s));
    if (onStep) onStep(steps.back());
  }
};

// The first match wins, so the order is a ranking: an expression with both a fraction and a power
// is filed under Fractions, and only one with none of the special kinds is judged by its number of
// operations.
std::string topicOf(const Problem& p) {
  if (p.right) return "Linear equations";
  if (p.unknown) return "Simplifying expressions";
  if (hasPercent(p.left)) return "Percentages";
  if (hasFraction(p.left)) return "Fractions";
  if (p.decimal) return "Decimals";
  if (hasPower(p.left)) return "Powers";
  if (countOps(p.left) > 1) return "Order of operations";
  return "Arithmetic";
}

// Takes the bare working out of an explained step: "Add: 2 + 3 = 5" gives "2 + 3 = 5". Text
// without ": " comes back whole.
std::string calcPart(const std::string& why) {
  size_t c = why.find(": ");
  return c == std::string::npos ? why : why.substr(c + 2);
}

// With an unknown, the like terms are collected in a single step. Otherwise the tree is reduced
// one operation at a time until a number is left, each reduction becoming a step. Throws MathError
// for what it can't do, possibly after some steps have been added.
void solveExpression(const Problem& p, Solution& s) {
  s.topic = topicOf(p);
  s.principle =
      "Work in the usual order: brackets first, then powers, then multiplication and division, "
      "then addition and subtraction, each from left to right.";
  if (p.unknown) {
    Linear l = linear(p.left);
    std::string out = renderLinear(l, p.unknown, p.decimal);
    s.add({"Expand any brackets and collect the like terms: the " + std::string(1, p.unknown) +
               " terms together and the numbers together. " + render(p.left, p.decimal) + " = " +
               out,
           render(p.left, p.decimal) + " = " + out});
    s.answer = out;
    s.principle = "Like terms have the same letter part, so their numbers can be added.";
    return;
  }
  NodeP cur = p.left;
  while (auto r = reduce(cur, p.decimal)) {
    // Allows 80 steps; needing one more gives up. Steps already added have reached the listener by
    // then.
    if (s.steps.size() >= 80) throw MathError("this question has too many steps to work through");
    cur = r->after;
    // On the last reduction the result is the number itself, so "Now we have" would only repeat
    // it.
    bool done = cur->op == Node::Op::Num;
    std::string rest = render(cur, p.decimal);
    std::string full = r->why + (done ? "." : ". Now we have " + rest + ".");
    std::string brief = done ? calcPart(r->why) : calcPart(r->why) + ", giving " + rest;
    s.add({full, brief});
  }
  Rational v = cur->value;
  s.answer = v.latex(p.decimal);
  // Adds the decimal form to an exact answer when it ends: 3/4 also shows 0.75, while 1/3 and
  // whole numbers stay as they are. A question written in decimals already has its answer in that
  // form.
  if (!v.isInt() && !(p.decimal && v.terminates()) && v.terminates())
    s.answer += " = " + v.decimalText();
  if (p.percentWords && s.steps.empty()) s.answer = render(p.left, p.decimal);
  if (s.steps.empty())
    s.add({"This is already a single number, so there is nothing to work out: " + s.answer + ".",
           s.answer});
}

std::string eqText(const Linear& l, const Linear& r, char x, bool dec) {
  return renderLinear(l, x, dec) + " = " + renderLinear(r, x, dec);
}

// Keeps both sides as a times the unknown plus b and changes them in a fixed order: clear
// denominators, move the unknown to the left, move the number to the right, divide. For 3(x + 2) =
// 2x - 4: 3x + 6 = 2x - 4, then x + 6 = -4, then x = -10. A stage with nothing to do adds no step,
// so "x = 3" has none at all.
void solveEquation(const Problem& p, Solution& s) {
  s.topic = "Linear equations";
  s.principle =
      "An equation stays true when you do the same thing to both sides, so each step keeps it "
      "balanced while getting the unknown on its own.";
  char x = p.unknown;
  bool dec = p.decimal;
  std::string xs(1, x);
  Linear L = linear(p.left), R = linear(p.right);
  std::string written = render(p.left, dec) + " = " + render(p.right, dec);
  std::string now = eqText(L, R, x, dec);
  auto add = [&](const std::string& why, const std::string& eq) { s.add({why + ": " + eq, eq}); };
  // Compares the written text, so a side that was already collected does not get an empty step.
  if (now != written) add("Expand any brackets and collect like terms on each side", now);
  Int den = 1;
  // The least common multiple of all four denominators makes every number whole at once: x/2 + 1/3
  // = 1 has 2, 3 and 1, so it is multiplied by 6 and becomes 3x + 2 = 6.
  for (const Rational* v : {&L.a, &L.b, &R.a, &R.b}) den = lcm(den, v->den());
  if (den > 1) {
    Rational k = Rational::of(den, 1);
    L = {L.a * k, L.b * k};
    R = {R.a * k, R.b * k};
    add(std::string("Multiply both sides by ") + intText(den) + " to clear the " +
            (dec ? "decimals" : "fractions"),
        eqText(L, R, x, false));
    // The numbers are whole from here on. The final answer still follows p.decimal, so a decimal
    // question gets a decimal answer.
    dec = false;
  }
  if (!R.a.isZero()) {
    Rational c = R.a;
    // The sign goes into "Add" or "Subtract", so the term is written without it, and a factor of 1
    // is left out: "Add x", not "Add 1x".
    std::string term = (c.abs() == Rational(1) ? "" : c.abs().latex(dec)) + xs;
    L.a = L.a - c;
    R.a = Rational(0);
    add(c.negative()
            ? "Add " + term + " to both sides to bring the " + xs + " terms together"
            : "Subtract " + term + " from both sides to bring the " + xs + " terms together",
        eqText(L, R, x, dec));
  }
  // R.a is zero by now, so a zero here means the unknown has gone from both sides and only the
  // numbers decide. Returning also keeps the division below from dividing by zero.
  if (L.a.isZero()) {
    if (L.b == R.b) {
      s.answer = "Every value of " + xs + " is a solution";
      s.add({"The " + xs +
                 " terms cancel and both sides are equal, so the equation "
                 "is true whatever " +
                 xs + " is.",
             "true for every " + xs});
    } else {
      s.answer = "There is no solution";
      s.add({"The " + xs + " terms cancel and leave " + L.b.latex(dec) + " = " + R.b.latex(dec) +
                 ", which is never true, so no value of " + xs + " works.",
             L.b.latex(dec) + " = " + R.b.latex(dec) + ": never true"});
    }
    return;
  }
  if (!L.b.isZero()) {
    Rational c = L.b;
    R.b = R.b - c;
    L.b = Rational(0);
    add(c.negative()
            ? "Add " + c.abs().latex(dec) + " to both sides to leave the " + xs + " term on its own"
            : "Subtract " + c.latex(dec) + " from both sides to leave the " + xs +
                  " term on its own",
        eqText(L, R, x, dec));
  }
  if (!(L.a == Rational(1))) {
    Rational c = L.a;
    // Dividing by -1 and multiplying by -1 give the same result; the wording is simply easier to
    // follow.
    std::string why = c == Rational(-1) ? std::string("Multiply both sides by -1")
                                        : "Divide both sides by " + c.latex(dec);
    R.b = R.b / c;
    L.a = Rational(1);
    add(why, eqText(L, R, x, dec));
  }
  Rational v = R.b;
  s.answer = xs + " = " + v.latex(p.decimal);
  if (!v.isInt() && !p.decimal && v.terminates()) s.answer += " = " + v.decimalText();
  return;
}

void solveProblem(const Problem& p, Solution& s) {
  if (p.right)
    solveEquation(p, s);
  else
    solveExpression(p, s);
}

// Solves without a listener, for callers that need the finished solution before they write
// anything.
Solution solveProblem(const Problem& p) {
  Solution s;
  solveProblem(p, s);
  return s;
}

// Writes a reply as its solution is worked out: the topic line, each step
// the moment it exists (none at the "answer" level), then the answer. What
// was written is kept, so the reply's text is exactly what went out.
class ReplyWriter {
 public:
  // Keeps a reference to the sink and a view of the level, so both must outlive the writer.
  ReplyWriter(const TextSink& out, std::string_view level) : out_(out), level_(level) {}

  // Follows s: call before working it out.
  void follow(Solution& s) {
    // The listener holds this writer and s by address, so neither may be moved or destroyed while
    // steps are still being added.
    s.onStep = [this, &s](const Step& step) {
      // Comes before the level test, so even at the "answer" level the topic goes out as soon as
      // work begins.
      topic(s.topic);
      if (level_ == "answer") return;
      write("[step " + std::to_string(s.steps.size()) + "] " +
            (level_ == "short" ? step.brief : step.full) + "\n");
    };
  }
  void topic(const std::string& t) {
    if (topicDone_) return;
    topicDone_ = true;
    write("[topic] " + t + "\n");
  }
  void finish(const Solution& s) {
    // Needed for a solution without steps, such as "x = 3", where no step has written the topic.
    // Otherwise it does nothing.
    topic(s.topic);
    write("[answer] " + s.answer + "\n");
  }
  void write(const std::string& piece) {
    text_ += piece;
    // The sink may be empty; the text is then only collected.
    if (out_) out_(piece);
  }
  const std::string& text() const { return text_; }

 private:
  const TextSink& out_;
  std::string_view level_;
  bool topicDone_ = false;
  std::string text_;
};

// Gives a finished solution the same layout that ReplyWriter sends piece by piece; the two must be
// changed together.
std::string formatSolution(const Solution& s, std::string_view level) {
  std::ostringstream o;
  o << "[topic] " << s.topic << "\n";
  if (level != "answer") {
    for (size_t i = 0; i < s.steps.size(); ++i)
      o << "[step " << i + 1 << "] " << (level == "short" ? s.steps[i].brief : s.steps[i].full)
        << "\n";
  }
  o << "[answer] " << s.answer << "\n";
  return o.str();
}

// Splits at line ends and semicolons, trims each piece and drops blank ones, so "x + 1 = 2;; x =
// 1" is two lines. The line numbers in a verdict therefore count only lines with something on
// them.
std::vector<std::string> workingLines(std::string_view working) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    size_t b = cur.find_first_not_of(" \t\r");
    if (b != std::string::npos) {
      size_t e = cur.find_last_not_of(" \t\r");
      out.push_back(cur.substr(b, e - b + 1));
    }
    cur.clear();
  };
  for (char c : working) {
    if (c == '\n' || c == ';')
      flush();
    else
      cur.push_back(c);
  }
  // The last line usually has no line end after it.
  flush();
  return out;
}

// What a line of working amounts to: for an equation its solutions, for an
// expression its value.
struct Meaning {
  // v counts only for Value and Root.
  enum { Value, Root, None, All } kind = Value;
  Rational v;
};

// Takes an equation already brought to the form ax + b = 0: 2x - 6 gives the root 6 / 2 = 3. With
// a = 0, it holds always when b is 0 and never otherwise.
Meaning equationMeaning(const Linear& l) {
  if (l.a.isZero()) return {l.b.isZero() ? Meaning::All : Meaning::None, {}};
  return {Meaning::Root, -l.b / l.a};
}

std::string describe(const Meaning& m, char x, bool dec) {
  switch (m.kind) {
    case Meaning::Root:
      return "gives " + std::string(1, x) + " = " + m.v.latex(dec);
    case Meaning::None:
      return "has no solution";
    case Meaning::All:
      return "is true for every " + std::string(1, x);
    default:
      return "is worth " + m.v.latex(dec);
  }
}

bool same(const Meaning& a, const Meaning& b) {
  // Two equations that are both unsolvable, or both always true, are equal whatever v holds.
  return a.kind == b.kind && (a.kind == Meaning::None || a.kind == Meaning::All || a.v == b.v);
}

class MathsTutor final : public Tutor {
 public:
  TutorReply solve(std::string_view prompt, std::string_view level,
                   const TextSink& onText) override {
    // Declared outside the try so that the refusal can still be added to what has been sent.
    ReplyWriter out(onText, level);
    try {
      Problem p = parseProblem(std::string(prompt));
      Solution s;
      out.follow(s);
      solveProblem(p, s);
      out.finish(s);
      return {true, out.text(), s.topic, "maths", ""};
    } catch (const MathError& e) {
      // Steps already sent stay sent: the refusal follows them.
      TutorReply r = cannot(e.what());
      if (!out.text().empty()) out.write("\n");
      out.write(r.text);
      r.text = out.text();
      return r;
    }
  }

  TutorReply check(std::string_view prompt, std::string_view working,
                   const TextSink& onText) override {
    // Nothing is sent until the whole working is judged, since the verdict stands near the top of
    // the reply.
    TutorReply r = checkWorking(prompt, working);
    if (onText) onText(r.text);
    return r;
  }

  // Judges each line against the question itself. Accepted lines all mean the same as the
  // question, so this also shows that each follows from the one before. The first bad line sets
  // the verdict and ends the check. Lines that are all right but stop early give "incomplete".
  TutorReply checkWorking(std::string_view prompt, std::string_view working) {
    Problem p;
    Solution s;
    try {
      p = parseProblem(std::string(prompt));
      s = solveProblem(p);
    } catch (const MathError& e) {
      return cannot(e.what());
    }
    std::vector<std::string> lines = workingLines(working);
    std::string verdict, mistake, note;
    Meaning target;
    // For an equation the right side is subtracted from the left, so 2x + 1 = 7 is judged as 2x -
    // 6 = 0. An expression with an unknown has no single value; its lines are compared by their
    // collected form below.
    if (p.right) {
      Linear l = linear(p.left), r = linear(p.right);
      target = equationMeaning({l.a - r.a, l.b - r.b});
    } else if (p.unknown) {
      target = {Meaning::Value, {}};
    } else {
      target = {Meaning::Value, eval(p.left)};
    }
    std::string prevText =
        render(p.left, p.decimal) + (p.right ? " = " + render(p.right, p.decimal) : "");
    bool finished = false;
    if (lines.empty()) {
      // A verdict that is already set also keeps the loop below from running.
      verdict = "incomplete";
      note = "There is no working to check yet: write each step on its own line.";
    }
    for (size_t i = 0; i < lines.size() && verdict.empty(); ++i) {
      const std::string& line = lines[i];
      std::string where = "Line " + std::to_string(i + 1) + " (" + line + ")";
      std::vector<NodeP> parts;
      try {
        parts = parseChain(line, p.unknown);
      } catch (const MathError& e) {
        verdict = "incorrect";
        mistake = where + " can't be read as maths: " + e.what() + ".";
        break;
      }
      try {
        if (p.right) {
          Meaning m;
          bool lone = parts.size() == 1;
          // For an equation, a bare number on a line is read as the value of the unknown: "5"
          // counts as x = 5.
          if (lone && !hasUnknown(parts[0])) {
            m = {Meaning::Root, eval(parts[0])};  // the value of the unknown alone
          } else if (parts.size() == 2) {
            Linear a = linear(parts[0]), b = linear(parts[1]);
            m = equationMeaning({a.a - b.a, a.b - b.b});
          } else {
            verdict = "incorrect";
            mistake = where + " should be an equation with one equals sign.";
            break;
          }
          if (!same(m, target)) {
            verdict = "incorrect";
            mistake = where + " does not follow from " + prevText + ": it " +
                      describe(m, p.unknown, p.decimal) + ", but the line before " +
                      describe(target, p.unknown, p.decimal) + ".";
            break;
          }
          // lone is tested first because parts[1] does not exist for a single part. The working is
          // finished when the unknown stands alone on one side and the other side is free of it.
          bool isFinal = lone || (parts[0]->op == Node::Op::Var && !hasUnknown(parts[1])) ||
                         (parts[1]->op == Node::Op::Var && !hasUnknown(parts[0]));
          // With no solution, or every value a solution, there is no "x = ..." to reach, so a line
          // with the same meaning is enough.
          if (target.kind != Meaning::Root) isFinal = true;
          // Set anew by every line, so the last one decides.
          finished = isFinal;
        } else if (p.unknown) {
          Linear want = linear(p.left);
          for (const NodeP& part : parts) {
            Linear got = linear(part);
            // Equal only when both the unknown's factor and the plain number agree.
            if (!(got.a == want.a && got.b == want.b)) {
              verdict = "incorrect";
              mistake = where + ": " + render(part, p.decimal) + " is not the same as " + prevText +
                        ", which simplifies to " + renderLinear(want, p.unknown, p.decimal) + ".";
              break;
            }
          }
          finished = countOps(parts.back()) <= 3;
        } else {
          for (const NodeP& part : parts) {
            Rational v = eval(part);
            // Each part of a chain must have the question's value. For 2 + 3 * 4, the line "2 + 12
            // = 14" passes on both parts and is finished, since it ends in a single number; "2 +
            // 12" alone is right but unfinished.
            if (!(v == target.v)) {
              verdict = "incorrect";
              mistake = where + ": " + render(part, p.decimal) + " is worth " + v.latex(p.decimal) +
                        ", but " + prevText + " is worth " + target.v.latex(p.decimal) + ".";
              break;
            }
          }
          finished = parts.back()->op == Node::Op::Num;
        }
      } catch (const MathError& e) {
        // A line that can be read but not worked out counts as a mistake in that line, not as a
        // refusal of the question.
        verdict = "incorrect";
        mistake = where + ": " + e.what() + ".";
        break;
      }
      prevText = line;
    }
    if (verdict.empty()) {
      verdict = finished ? "correct" : "incomplete";
      note = finished ? "Every line follows from the one before, and the answer is right."
                      : "Every line so far follows from the one before, but the working stops "
                        "before the final answer.";
    }
    std::ostringstream o;
    o << "[topic] " << s.topic << "\n[verdict] " << verdict << "\n";
    if (!mistake.empty()) o << "[mistake] " << mistake << "\n";
    if (!note.empty()) o << note << "\n";
    // The full solution is added unless the working was right and complete.
    if (verdict != "correct") {
      for (size_t i = 0; i < s.steps.size(); ++i)
        o << "[step " << i + 1 << "] " << s.steps[i].full << "\n";
    }
    o << "[answer] " << s.answer << "\n";
    return {true, o.str(), s.topic, "maths", ""};
  }

  // Solves the question again to find the step, so the numbers match those of an earlier solution
  // to the same question.
  TutorReply explainStep(std::string_view prompt, int64_t step) override {
    Solution s;
    try {
      s = solveProblem(parseProblem(std::string(prompt)));
    } catch (const MathError& e) {
      return cannot(e.what());
    }
    // Testing for less than 1 first keeps a negative number from turning into a huge size_t.
    if (step < 1 || static_cast<size_t>(step) > s.steps.size()) {
      // Borrows the fields of a refusal and replaces its text, since the question itself can be
      // solved.
      TutorReply r = cannot("");
      r.text = "This solution has " + std::to_string(s.steps.size()) + " step" +
               (s.steps.size() == 1 ? "" : "s") + ", so there is no step " + std::to_string(step) +
               " to explain. Nothing was charged.";
      return r;
    }
    std::ostringstream o;
    o << "[topic] " << s.topic << "\n[step " << step << "] " << s.steps[step - 1].full << "\n"
      << "Why this works: " << s.principle << "\n";
    // Steps count from 1 and the vector from 0, so steps[step] is already the one after.
    if (static_cast<size_t>(step) < s.steps.size()) o << "Next: " << s.steps[step].brief << "\n";
    o << "[answer] " << s.answer << "\n";
    return {true, o.str(), s.topic, "maths", ""};
  }

  TutorReply followup(std::string_view prompt, std::string_view question) override {
    // A follow-up that is itself maths gets solved in full.
    try {
      // Tried first: a question that can't be read or solved as maths throws, and the next reading
      // gets its turn.
      Problem p = parseProblem(std::string(question));
      Solution s = solveProblem(p);
      return {true, formatSolution(s, "long"), s.topic, "maths", ""};
    } catch (const MathError&) {
    }
    // "step 2", "explain step 3": the step in full.
    std::string q(question);
    // tolower is undefined for negative values, which plain char can hold in non-ASCII text.
    std::transform(q.begin(), q.end(), q.begin(), [](unsigned char c) { return std::tolower(c); });
    if (size_t at = q.find("step"); at != std::string::npos) {
      // The digit must start within eight characters of the "s" of "step": "step 2" has it at 5
      // and is taken, while "step number 2" has it at 12 and gets the whole solution instead.
      size_t d = q.find_first_of("0123456789", at);
      if (d != std::string::npos && d < at + 8)
        return explainStep(prompt, std::atoll(q.c_str() + d));
    }
    // Otherwise the whole solution again, every step explained.
    try {
      Solution s = solveProblem(parseProblem(std::string(prompt)));
      std::string text = "Here is the whole solution again, with every step explained. " +
                         s.principle + "\n" + formatSolution(s, "long");
      return {true, text, s.topic, "maths", ""};
    } catch (const MathError& e) {
      return cannot(e.what());
    }
  }

  // Makes a question of the same shape with new numbers, tries up to 80 of them and returns the
  // first with a tidy answer, solved. The numbers come from the seed alone, so the same question
  // and seed give the same result.
  TutorReply practice(std::string_view prompt, uint64_t seed) override {
    Problem p;
    try {
      p = parseProblem(std::string(prompt));
      (void)solveProblem(p);
    } catch (const MathError& e) {
      return cannot(e.what());
    }
    // Unsigned arithmetic wraps around, so no seed can overflow.
    uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
    auto next = [&]() {
      uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      return z ^ (z >> 31);
    };
    std::string best;
    for (int attempt = 0; attempt < 80; ++attempt) {
      // A shallow copy is enough: vary builds new nodes and leaves the original tree alone.
      Problem q = p;
      q.left = vary(p.left, next, false);
      if (p.right) q.right = vary(p.right, next, false);
      std::string text =
          p.right ? "Solve " + render(q.left, p.decimal) + " = " + render(q.right, p.decimal)
                  : (p.unknown ? "Simplify " : "Work out ") + render(q.left, p.decimal);
      try {
        // The text is read back in, so what is judged is the question exactly as the person will
        // see it.
        Problem again = parseProblem(text);
        Solution s = solveProblem(again);
        bool nice = true;
        if (p.right) {
          Linear l = linear(again.left), r = linear(again.right);
          Meaning m = equationMeaning({l.a - r.a, l.b - r.b});
          // The first 41 attempts insist on a whole-number root; later ones take any single root.
          // An equation with no root, or with every value a root, is never used.
          nice = m.kind == Meaning::Root && (m.v.isInt() || attempt > 40);
          if (m.kind != Meaning::Root) continue;
        } else if (!p.unknown) {
          Rational v = eval(again.left);
          // Likewise for a value: a denominator up to 100 at first, then any.
          nice = v.den() <= 100 || attempt > 40;
        }
        if (text == "Solve " + render(p.left, p.decimal) + " = " +
                        render(p.right ? p.right : p.left, p.decimal))
          continue;
        if (!nice) {
          // Keeps the first usable but untidy question in case no tidy one turns up.
          if (best.empty()) best = text;
          continue;
        }
        best = text;
        break;
      } catch (const MathError&) {
        continue;
      }
    }
    if (best.empty())
      return cannot("no similar question with new numbers could be made from this one");
    // best has been read and solved once in the loop, so this sits outside the try. The question
    // goes back in the reply's last field.
    Solution s = solveProblem(parseProblem(best));
    return {true, formatSolution(s, "long"), s.topic, "maths", best};
  }

  TutorReply cannotSolve(std::string_view why) override { return cannot(std::string(why)); }

 private:
  template <class Rng>
  NodeP vary(const NodeP& n, Rng& next, bool exponent) {
    // A node may lack a child, so null is passed through.
    if (!n) return n;
    if (n->op == Node::Op::Num) {
      // A plain number used as a power stays the same, as a changed one could make the result far
      // larger.
      if (exponent) return n;
      auto c = std::make_shared<Node>(*n);
      auto below = [&](const Int& span) -> Int { return Int(next()) % span; };
      // Picks a number of similar size but different from mag: 10 gives 5 to 23 without 10. Zero
      // stays zero. Above a million the upper end drops to one and a half times mag. After eight
      // draws that all hit mag it settles for mag + 1.
      auto pick = [&](const Int& mag) -> Int {
        if (mag == 0) return Int(0);
        Int lo = mag / 2, hi = mag * 2 + 3;
        if (lo < 1) lo = 1;
        if (hi > 1000000) hi = mag + mag / 2;
        for (int k = 0; k < 8; ++k) {
          Int v = lo + below(hi - lo + 1);
          if (v != mag) return v;
        }
        return mag + 1;
      };
      // A number written as a fraction gets a new top and bottom. A proper fraction stays proper:
      // from 3/4 the bottom may become 7, and the top is then 1 to 6. The bottom is at least 2, so
      // there is always a top to choose.
      if (n->rawDen != 0) {
        Int a = abs(n->rawNum);
        Int d = pick(n->rawDen < 2 ? Int(2) : n->rawDen);
        if (d < 2) d = 2;
        Int top = a < n->rawDen ? Int(1 + below(d - 1)) : pick(a);
        c->rawNum = n->rawNum < 0 ? Int(-top) : top;
        c->rawDen = d;
        // The value must be set along with the raw pair, or the fraction shown and the one
        // calculated with would differ.
        c->value = Rational::of(c->rawNum, c->rawDen);
        return c;
      }
      Int scale = n->value.den();  // decimals keep their places
      // Only the top changes: 2.5 is 5/2, the 5 becomes another number from 2 to 13, and 7/2 would
      // give 3.5. The sign is put back afterwards.
      Int v = pick(abs(n->value.num()));
      c->value = Rational::of(n->value.negative() ? Int(-v) : v, scale);
      return c;
    }
    auto c = std::make_shared<Node>(*n);
    c->a = vary(n->a, next, false);
    // Only the right side of a power is marked as an exponent; its base may change.
    c->b = vary(n->b, next, n->op == Node::Op::Pow);
    return c;
  }

  // Builds every refusal. An empty reason leaves out the first sentence.
  static TutorReply cannot(const std::string& why) {
    TutorReply r;
    r.solved = false;
    r.subject = "maths";
    r.topic = "";
    std::string reason = why.empty() ? "" : "This one can't be solved here: " + why + ". ";
    r.text = reason + kScope + " Nothing was charged for this question.";
    return r;
  }
};

}  // namespace

std::unique_ptr<Tutor> NewMathsTutor() {
  // The engine has no fields, so nothing carries over from one question to the next.
  return std::make_unique<MathsTutor>();
}

}  // namespace tavrin::server
