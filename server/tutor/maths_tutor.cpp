// The maths tutor: reads a question as one of the kinds it takes on, works
// it out step by step (each step written the moment it exists), checks
// working, explains steps, answers follow-ups and makes practice
// questions. MathError from the maths layer becomes an honest reply here
// and never leaves this file.
#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "core/ascii.h"
#include "tutor/tutor.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server {
namespace {

using namespace maths;

constexpr const char* kScope =
    "This service works step by step on arithmetic with whole numbers, decimals, fractions, "
    "powers and brackets; percentages (of an amount, increases and decreases, one number as a "
    "percentage of another); linear and quadratic equations and pairs of simultaneous linear "
    "equations; expanding, factorising and simplifying, the laws of indices and standard form; "
    "ratio; rearranging formulae; the mean, median, mode and range of a list; and "
    "differentiating polynomials.";

// Writes a reply as its solution is worked out: the topic line, each step
// the moment it exists (none at the "answer" level), then the answer. What
// was written is kept, so the reply's text is exactly what went out.
class ReplyWriter {
 public:
  ReplyWriter(const TextSink& out, std::string_view level) : out_(out), level_(level) {}

  // Follows s: call before working it out.
  void follow(Solution& s) {
    s.onStep = [this, &s](const Step& step) {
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
    topic(s.topic);
    write("[answer] " + s.answer + "\n");
  }
  void write(const std::string& line) {
    std::string piece = resolvable(line);
    text_ += piece;
    if (out_) out_(piece);
  }
  const std::string& text() const { return text_; }

 private:
  const TextSink& out_;
  std::string_view level_;
  bool topicDone_ = false;
  std::string text_;
};

std::string formatSolution(const Solution& s, std::string_view level) {
  std::ostringstream o;
  o << "[topic] " << s.topic << "\n";
  if (level != "answer") {
    for (size_t i = 0; i < s.steps.size(); ++i)
      o << "[step " << i + 1 << "] " << (level == "short" ? s.steps[i].brief : s.steps[i].full)
        << "\n";
  }
  o << "[answer] " << s.answer << "\n";
  return resolvable(o.str());
}

Solution solved(const Question& q) {
  Solution s;
  q.solve(s);
  return s;
}

// Whether a braced power or subscript sits inside another braced group
// ("6^{1^{1}}"), which the client's math conversion can't show.
bool scriptInScript(const std::string& s) {
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '{') ++depth;
    if (s[i] == '}' && depth > 0) --depth;
    if ((s[i] == '^' || s[i] == '_') && i + 1 < s.size() && s[i + 1] == '{' && depth > 0)
      return true;
  }
  return false;
}

// The number of the first step whose words hold a word of the question
// ("divide" in "Divide both sides by 2"), or 0.
size_t stepAbout(const Solution& s, const std::string& asked) {
  static const std::string kCommon[] = {"why",  "does", "did",   "you",  "we",   "the",  "this",
                                        "that", "step", "there", "here", "what", "then", "and"};
  std::vector<std::string> words;
  std::string cur;
  for (char c : asked + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      cur += c;
      continue;
    }
    if (cur.size() >= 4 &&
        std::find(std::begin(kCommon), std::end(kCommon), cur) == std::end(kCommon))
      words.push_back(cur.substr(0, 5));  // "divide" and "dividing" share "divid"
    cur.clear();
  }
  for (size_t i = 0; i < s.steps.size(); ++i) {
    std::string step = Lower(s.steps[i].full);
    for (const std::string& w : words)
      if (step.find(w) != std::string::npos) return i + 1;
  }
  return 0;
}

TutorReply cannot(const std::string& why) {
  TutorReply r;
  r.solved = false;
  r.subject = "maths";
  std::string reason = why.empty() ? "" : "This one can't be solved here: " + why + ". ";
  r.text = resolvable(reason + kScope + " Nothing was charged for this question.");
  return r;
}

class MathsTutor final : public Tutor {
 public:
  using Tutor::check;
  using Tutor::solve;

  TutorReply solve(std::string_view prompt, std::string_view level,
                   const TextSink& onText) override {
    ReplyWriter out(onText, level);
    try {
      auto q = readQuestion(std::string(prompt));
      Solution s;
      out.follow(s);
      q->solve(s);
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
    TutorReply r = checkWorking(prompt, working);
    if (onText) onText(r.text);
    return r;
  }

  TutorReply explainStep(std::string_view prompt, int64_t step) override {
    Solution s;
    try {
      s = solved(*readQuestion(std::string(prompt)));
    } catch (const MathError& e) {
      return cannot(e.what());
    }
    if (step < 1 || static_cast<size_t>(step) > s.steps.size()) {
      TutorReply r = cannot("");
      r.text = "This solution has " + std::to_string(s.steps.size()) + " step" +
               (s.steps.size() == 1 ? "" : "s") + ", so there is no step " + std::to_string(step) +
               " to explain. Nothing was charged.";
      return r;
    }
    std::ostringstream o;
    o << "[topic] " << s.topic << "\n[step " << step << "] " << s.steps[step - 1].full << "\n"
      << "Why this works: " << s.principle << "\n";
    if (static_cast<size_t>(step) < s.steps.size()) o << "Next: " << s.steps[step].brief << "\n";
    o << "[answer] " << s.answer << "\n";
    return {true, resolvable(o.str()), s.topic, "maths", ""};
  }

  TutorReply followup(std::string_view prompt, std::string_view question) override {
    // "check my answer: x = 4": a verdict on it.
    std::string asked = Lower(question);
    if (size_t at = asked.find("check my answer"); at != std::string::npos) {
      std::string answer = trimmed(std::string(question.substr(at + 15)));
      if (!answer.empty() && (answer[0] == ':' || answer[0] == ','))
        answer = trimmed(answer.substr(1));
      if (Lower(answer).starts_with("is ")) answer = trimmed(answer.substr(3));
      if (!answer.empty()) return checkWorking(prompt, answer);
    }
    // A follow-up that is itself maths gets solved in full.
    try {
      Solution s = solved(*readQuestion(std::string(question)));
      return {true, formatSolution(s, "long"), s.topic, "maths", ""};
    } catch (const MathError&) {
    }
    // "step 2", "explain step 3": the step in full.
    std::string q = Lower(question);
    if (size_t at = q.find("step"); at != std::string::npos) {
      size_t d = q.find_first_of("0123456789", at);
      if (d != std::string::npos && d < at + 8) {
        long long n = 0;
        for (size_t i = d;
             i < q.size() && i < d + 6 && std::isdigit(static_cast<unsigned char>(q[i])); ++i)
          n = n * 10 + (q[i] - '0');
        return explainStep(prompt, n);
      }
    }
    // Otherwise it says so plainly, with the steps it can explain (charged
    // as a follow-up, not as a solution).
    try {
      Solution s = solved(*readQuestion(std::string(prompt)));
      // "why do we divide?": the first step that does it, with its reason.
      if (asked.starts_with("why"))
        if (size_t n = stepAbout(s, asked)) return explainStep(prompt, static_cast<int64_t>(n));
      std::string text = resolvable(
          "I can't tell what this follow-up asks, so I can only explain the steps again: ask "
          "about one by its number (\"explain step 2\"), ask \"check my answer: ...\", or "
          "ask a new question.\n" +
          formatSolution(s, "short"));
      return {true, text, s.topic, "maths", ""};
    } catch (const MathError& e) {
      return cannot(e.what());
    }
  }

  TutorReply practice(std::string_view prompt, uint64_t seed) override {
    try {
      auto q = readQuestion(std::string(prompt));
      (void)solved(*q);
      Rng rng(seed);
      std::string question = q->practice(rng);
      if (scriptInScript(question))
        return cannot("A practice question for a power of a power isn't offered.");
      // The practice question is read back like any other, so its solution
      // is exactly what solving it gives.
      Solution s = solved(*readQuestion(question));
      return {true, formatSolution(s, "long"), s.topic, "maths", question};
    } catch (const MathError& e) {
      return cannot(e.what());
    }
  }

  TutorReply cannotSolve(std::string_view why) override { return cannot(std::string(why)); }

 private:
  static TutorReply checkWorking(std::string_view prompt, std::string_view working) {
    std::unique_ptr<Question> q;
    Solution s;
    try {
      q = readQuestion(std::string(prompt));
      s = solved(*q);
    } catch (const MathError& e) {
      return cannot(e.what());
    }
    Verdict v;
    try {
      v = q->check(workingLines(working), s);
    } catch (const MathError& e) {
      v.verdict = "incorrect";
      v.mistake = std::string("the working can't be followed: ") + e.what() + ".";
    }
    std::ostringstream o;
    // The verdict's section holds its word alone (text after a marker is
    // that marker's body), so the note on the working opens the reply.
    if (!v.note.empty()) o << v.note << "\n";
    o << "[topic] " << s.topic << "\n[verdict] " << v.verdict << "\n";
    if (!v.mistake.empty()) o << "[mistake] " << v.mistake << "\n";
    if (v.verdict != "correct") {
      for (size_t i = 0; i < s.steps.size(); ++i)
        o << "[step " << i + 1 << "] " << s.steps[i].full << "\n";
    }
    o << "[answer] " << s.answer << "\n";
    return {true, resolvable(o.str()), s.topic, "maths", ""};
  }
};

}  // namespace

namespace maths {

std::unique_ptr<Question> readQuestion(const std::string& text) {
  Asked q;
  q.raw = trimmed(text);
  q.lower = Lower(q.raw);
  q.text = normaliseSigns(q.raw);
  q.instruction = stripInstructions(q.text);
  if (q.instruction.rest.empty()) throw MathError("there is no maths to work with");
  // The kinds that announce themselves by their words come first; plain
  // maths falls through to equations, algebra and arithmetic.
  using Reader = std::unique_ptr<Question> (*)(const Asked&);
  // Kinds with signs or words no other kind reads (≤, √, "nth term").
  static constexpr Reader kMarked[] = {readSequence, readProbability,     readMoney,     readCircle,
                                       readNumber,   readIndicesAndSurds, readInequality};
  for (Reader read : kMarked)
    if (auto question = read(q)) return question;
  static constexpr Reader kReaders[] = {readDerivative,   readStatistics,   readStandardForm,
                                        readRatio,        readPercentWords, readRearrange,
                                        readSimultaneous, readExpand,       readFactorise,
                                        readQuadratic,    readSimplify,     readArithmetic};
  for (Reader read : kReaders)
    if (auto question = read(q)) return obeying(std::move(question), q.instruction);
  throw MathError("this can't be read as maths");
}

bool readsAsQuestion(const std::string& text) {
  try {
    (void)readQuestion(text);
    return true;
  } catch (const MathError&) {
    return false;
  }
}

}  // namespace maths

std::unique_ptr<Tutor> NewMathsTutor() {
  return std::make_unique<MathsTutor>();
}

}  // namespace tavrin::server
