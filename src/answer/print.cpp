/*
 * Writes a whole reply to a stream, either typed out character by character or as plain labelled
 * text. For typing, the reply is parsed and laid out into rows, typeSchedule gives each character
 * a due time, and PrintAnswerWith waits for that time before writing it. The waiting is passed in
 * as a function, so the pace can be driven by something other than the real clock.
 */
#include "answer/print.h"

#include <algorithm>
#include <thread>

#include "answer/layout.h"
#include "answer/reply.h"
#include "core/utf8.h"

namespace tavrin::answer {

// Returns offsets from the start, not pauses. Pauses shrink from 34 ms to a cruising value and
// grow again towards the end: 100 characters ramp over 35 and cruise at 6 ms, 1000 ramp over 70
// and cruise at 3 ms.
std::vector<std::chrono::nanoseconds> typeSchedule(int count) {
  using std::chrono::nanoseconds;
  std::vector<nanoseconds> due;
  if (count <= 0) return due;
  const int64_t n = count;
  const double ramp = static_cast<double>(std::clamp<int64_t>(n * 35 / 100, 3, 70));
  const int64_t edge = 34'000'000;
  const int64_t cruise = std::clamp<int64_t>(3'000'000'000 / n, 1'500'000, 6'000'000);
  due.reserve(static_cast<size_t>(n));
  due.push_back(nanoseconds(0));
  for (int64_t i = 0; i + 1 < n; ++i) {
    double t = std::min(static_cast<double>(std::min(i, n - 1 - i)) / ramp, 1.0);
    double s = t * t * (3 - 2 * t);
    auto delay =
        static_cast<int64_t>(static_cast<double>(edge) + s * static_cast<double>(cruise - edge));
    due.push_back(due.back() + nanoseconds(delay));
  }
  return due;
}

void PrintAnswerWith(std::FILE* out, std::string_view reply, int terminalWidth,
                     const std::function<void(std::chrono::nanoseconds)>& waitUntil) {
  const std::vector<row> rows = layoutSections(ParseReply(reply), contentWidth(terminalWidth));
  const std::vector<std::chrono::nanoseconds> due = typeSchedule(countLetters(rows));
  auto write = [&](std::string_view piece) {
    std::fwrite(piece.data(), 1, piece.size(), out);
    std::fflush(out);
  };
  size_t next = 0;
  std::string piece;
  for (const row& r : rows) {
    if (!r.text.empty()) write(r.gutter);
    const term::Style rs = style(r.role);
    for (char32_t ch : r.text) {
      // The schedule was sized by countLetters over these same rows, so next stays within it.
      waitUntil(due[next++]);
      piece.clear();
      utf8::Append(piece, ch);
      write(rs.render(piece));
    }
    write("\n");
  }
}

void PrintAnswer(std::FILE* out, std::string_view reply, int terminalWidth) {
  const auto start = std::chrono::steady_clock::now();
  // Sleeping until a fixed point keeps slow writes from adding up: a character already due is
  // written at once.
  PrintAnswerWith(out, reply, terminalWidth, [start](std::chrono::nanoseconds at) {
    std::this_thread::sleep_until(start + at);
  });
}

std::string PlainAnswer(std::string_view reply) {
  std::string out;
  for (const Section& s : ParseReply(reply)) {
    if (s.Kind == SectionKind::Step) {
      out += s.Num;
      out += ". ";
    } else if (s.Kind == SectionKind::Mistake) {
      out += "First mistake: ";
    } else if (s.Kind == SectionKind::Verdict) {
      out += "Verdict: ";
    } else if (s.Kind == SectionKind::Ans) {
      out += "Answer: ";
    }
    out += s.Body;
    out += '\n';
  }
  return out;
}

}  // namespace tavrin::answer
