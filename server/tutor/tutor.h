// The tutor engine interface: turns a question into a worked reply in the
// reply format ([topic], [step N], [answer], [verdict], [mistake]) with
// LaTeX-style maths. Engines are deterministic for the same input, so the
// service can re-derive a stored solution when asked about one of its steps,
// and keep no state between calls, so the service calls them from many
// threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavrin::server {

struct TutorReply {
  // False for an honest "this service can't solve that" reply, which is
  // charged nothing.
  bool solved = false;
  std::string text;      // the reply
  std::string topic;     // topic for history and progress
  std::string subject;   // subject identifier ("maths")
  std::string question;  // practice: the question to show
};

// Receives a reply's text piece by piece, each as soon as the engine has
// worked it out (the topic, then every step, then the answer); the pieces
// joined are the reply's whole text.
using TextSink = std::function<void(std::string_view)>;

class Tutor {
 public:
  virtual ~Tutor() = default;
  // level is "long", "short" or "answer".
  virtual TutorReply solve(std::string_view prompt, std::string_view level,
                           const TextSink& onText) = 0;
  TutorReply solve(std::string_view prompt, std::string_view level) {
    return solve(prompt, level, {});
  }
  // Checks the student's working for a question line by line.
  virtual TutorReply check(std::string_view prompt, std::string_view working,
                           const TextSink& onText) = 0;
  TutorReply check(std::string_view prompt, std::string_view working) {
    return check(prompt, working, {});
  }
  // Explains step `step` of the solution of prompt in full.
  virtual TutorReply explainStep(std::string_view prompt, int64_t step) = 0;
  // Answers a free follow-up question about the solution of prompt.
  virtual TutorReply followup(std::string_view prompt, std::string_view question) = 0;
  // A similar question with new numbers: question holds it, text its full
  // solution. seed picks the numbers.
  virtual TutorReply practice(std::string_view prompt, uint64_t seed) = 0;
  // The honest reply for a question the engine does not take on at all
  // (a picture, another subject), with the reason.
  virtual TutorReply cannotSolve(std::string_view why) = 0;
};

// School maths with exact results: arithmetic, percentages, linear,
// quadratic and simultaneous equations, expanding, factorising, indices,
// standard form, ratio, rearranging formulae, averages and differentiation.
std::unique_ptr<Tutor> NewMathsTutor();

}  // namespace tavrin::server
