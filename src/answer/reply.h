// The service's reply format: free text and bracketed markers ([topic],
// [step 2], [answer], [verdict], [mistake]) that introduce the parts of a
// worked solution.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::answer {

// One part of a reply.
struct Section {
  // "text", "topic", "verdict", "mistake", "ans" or "step"; the app adds
  // "warn" for its own notices.
  std::string Kind;
  // The step number as written (digits only, leading zeros kept); empty for
  // every kind but "step".
  std::string Num;
  // Cleaned, math-prettified and trimmed; never empty.
  std::string Body;

  bool operator==(const Section&) const = default;
};

// Splits a reply into its sections, in reply order. Never fails: text
// outside any marker is "text", and a blank reply gives no sections.
std::vector<Section> ParseReply(std::string_view reply);

}  // namespace tavrin::answer
