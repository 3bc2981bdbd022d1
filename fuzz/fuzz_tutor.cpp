// Feeds arbitrary text to the maths tutor as a question, with the first
// byte choosing what is asked: a solve at each level, a check of working
// (the text after the first line feed), an explained step, a follow-up or a
// practice question. Aborts when an engine call answers differently for the
// same input, or claims a solution with no text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tutor.h"

namespace {

using tavrin::server::TutorReply;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_tutor: %s\n", what);
  std::abort();
}

void same(const TutorReply& a, const TutorReply& b) {
  if (a.solved != b.solved || a.text != b.text || a.topic != b.topic || a.subject != b.subject ||
      a.question != b.question)
    fail("two answers to the same input");
  if (a.solved && a.text.empty()) fail("a solution without text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  static auto tutor = tavrin::server::NewMathsTutor();
  const uint8_t op = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view prompt = text.substr(0, text.find('\n'));
  std::string_view rest =
      text.size() > prompt.size() ? text.substr(prompt.size() + 1) : std::string_view{};
  auto twice = [&](auto&& call) { same(call(), call()); };
  switch (op % 7) {
    case 0:
      twice([&] { return tutor->solve(text, "long"); });
      break;
    case 1:
      twice([&] { return tutor->solve(text, "short"); });
      break;
    case 2:
      twice([&] { return tutor->solve(text, "answer"); });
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
    default:
      twice([&] { return tutor->practice(text, op); });
      break;
  }
  return 0;
}
