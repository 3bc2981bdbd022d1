// The service's reply format: free text and bracketed markers ([topic],
// [step 2], [answer], [verdict], [mistake]) that introduce the parts of a
// worked solution.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::answer {

// What a part of a reply is. The parser gives the first six; the app adds
// Warn for its own notices.
enum class SectionKind : unsigned char { Text, Topic, Verdict, Mistake, Ans, Step, Warn };

// The kind as the reply format spells it: "text", "topic", "verdict",
// "mistake", "ans", "step" (and "warn").
std::string_view KindName(SectionKind kind);

// One part of a reply.
struct Section {
  SectionKind Kind = SectionKind::Text;
  // The step number as written (digits only, leading zeros kept); empty for
  // every kind but Step.
  std::string Num;
  // Cleaned, math-prettified and trimmed; never empty.
  std::string Body;

  bool operator==(const Section&) const = default;
};

// Splits a reply into its sections, in reply order. Never fails: text
// outside any marker is Text, and a blank reply gives no sections.
std::vector<Section> ParseReply(std::string_view reply);

}  // namespace tavrin::answer
