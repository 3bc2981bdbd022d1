// Printing a whole answer on the command line: typed out in colour on a
// terminal, or as plain lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::answer {

// When each of `count` characters is due, counted from the start of
// printing: slow at both ends, about three seconds for the middle.
std::vector<std::chrono::nanoseconds> typeSchedule(int count);

// Prints a reply to a terminal `terminalWidth` columns wide, typed out
// character by character in colour. Blocks for the whole typing time; every
// piece is written and flushed at once.
void PrintAnswer(std::FILE* out, std::string_view reply, int terminalWidth);

// The same with a chosen wait: `waitUntil(d)` returns once the time `d`
// after the start has come (PrintAnswer sleeps).
void PrintAnswerWith(std::FILE* out, std::string_view reply, int terminalWidth,
                     const std::function<void(std::chrono::nanoseconds)>& waitUntil);

// The reply as plain lines, one per section with a prefix by kind ("2. ",
// "Answer: ", "Verdict: ", "First mistake: "); no styling, no wrapping.
std::string PlainAnswer(std::string_view reply);

}  // namespace tavrin::answer
