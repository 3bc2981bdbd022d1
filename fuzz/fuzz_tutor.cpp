// Feeds arbitrary text to the maths tutor as a question, with the first
// byte choosing what is asked: a solve at each level (also through a sink,
// whose pieces must join to the reply), a check of working (the text after
// the first line feed), an explained step, a follow-up or a practice
// question. The second byte picks a form of question to put in front of
// the text, so every kind the tutor reads (percentages in words, ratios,
// averages, standard form, expanding, factorising, rearranging,
// simultaneous and quadratic equations, differentiation) is reached.
// Aborts when an engine call answers differently for the same input, takes
// longer than the engine's bounds allow, claims a solution with no text, or
// leaves LaTeX that the client's math conversion can't resolve.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "answer/latex.h"
#include "tutor/tutor.h"

namespace {

using tavrin::server::TutorReply;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_tutor: %s\n", what);
  std::abort();
}

// The student reads a reply through the client's math conversion: no
// command and no brace may be left over.
void plain(const std::string& text) {
  std::string shown = tavrin::answer::plainMath(text);
  if (shown.find('\\') != std::string::npos || shown.find_first_of("{}") != std::string::npos)
    fail("LaTeX left in a reply as the student reads it");
}

void same(const TutorReply& a, const TutorReply& b) {
  if (a.solved != b.solved || a.text != b.text || a.topic != b.topic || a.subject != b.subject ||
      a.question != b.question)
    fail("two answers to the same input");
  if (a.solved && a.text.empty()) fail("a solution without text");
  plain(a.text);
  plain(a.question);
}

// Forms of question in students' words; the fuzzed text completes them.
constexpr const char* kForms[] = {
    "",
    "Increase 50 by ",
    "decrease ",
    "express 18 as a percentage of ",
    "what percentage of 72 is ",
    "What is 15% of ",
    "simplify 12:18:",
    "Share 60 in the ratio ",
    "find the mean, median, mode and range of ",
    "median of ",
    "Write ",
    "write 3.2 × 10^",
    "(3 × 10^4) × (5 × 10^",
    "Expand ",
    "expand (x + 2)(",
    "Factorise ",
    "factorise x^2 + ",
    "simplify x^3 × ",
    "Make t the subject of ",
    "rearrange v = u + at for ",
    "Solve the simultaneous equations 2x + y = 7 and ",
    "solve x^2 + ",
    "Solve for y: ",
    "differentiate ",
    "Find dy/dx when y = ",
    "2 1/2 + ",
};
// And endings, so "in standard form" and the like meet the text too.
constexpr const char* kEndings[] = {
    "",  " in standard form",      " = 0",   "?",
    ".", " as an ordinary number", " for x", " to make x the subject"};

// The engine refuses work beyond its bounds at once; a reply that takes
// this long has found a way round them (generous for sanitizer builds).
constexpr auto kLimit = std::chrono::seconds(5);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  static auto tutor = tavrin::server::NewMathsTutor();
  const uint8_t op = data[0];
  const uint8_t form = data[1];
  std::string text = kForms[form % std::size(kForms)];
  text.append(reinterpret_cast<const char*>(data + 2), size - 2);
  text += kEndings[(form / std::size(kForms)) % std::size(kEndings)];
  std::string_view all(text);
  std::string_view prompt = all.substr(0, all.find('\n'));
  std::string_view rest =
      all.size() > prompt.size() ? all.substr(prompt.size() + 1) : std::string_view{};
  auto twice = [&](auto&& call) {
    auto start = std::chrono::steady_clock::now();
    TutorReply first = call();
    if (std::chrono::steady_clock::now() - start > kLimit) fail("a reply took too long");
    same(first, call());
  };
  switch (op % 8) {
    case 0:
      twice([&] { return tutor->solve(all, "long"); });
      break;
    case 1:
      twice([&] { return tutor->solve(all, "short"); });
      break;
    case 2:
      twice([&] { return tutor->solve(all, "answer"); });
      break;
    case 3:
      twice([&] { return tutor->check(prompt, rest); });
      break;
    case 4:
      twice([&] { return tutor->explainStep(prompt, static_cast<int64_t>(op) - 100); });
      break;
    case 5:
      twice([&] { return tutor->followup(prompt, rest); });
      break;
    case 6: {
      // Streamed: the pieces join to the reply, and it is the reply the
      // plain call gives.
      std::string joined;
      TutorReply r = tutor->solve(all, "long", [&](std::string_view p) { joined += p; });
      if (joined != r.text) fail("the streamed pieces differ from the reply");
      same(r, tutor->solve(all, "long"));
      break;
    }
    default:
      twice([&] { return tutor->practice(all, op); });
      break;
  }
  return 0;
}
