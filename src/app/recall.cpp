// Recalling earlier questions into the input: alt+up (or ctrl+up) steps
// back through the questions sent since the app started, alt+down (or
// ctrl+down) forward again, down to what was being typed before.
#include <algorithm>
#include <cstddef>

#include "app/model.h"

namespace tavrin::app {

void model::remember(std::string_view question) {
  recallAt = -1;
  recallDraft.clear();
  if (question.empty() || (!recalled.empty() && recalled.back() == question)) return;
  recalled.emplace_back(question);
  if (recalled.size() > kRecallSize)
    recalled.erase(recalled.begin(),
                   recalled.begin() + static_cast<std::ptrdiff_t>(recalled.size() - kRecallSize));
}

void model::recall(int step) {
  const int n = static_cast<int>(recalled.size());
  if (n == 0) return;
  int at = recallAt < 0 ? n : recallAt;
  at = std::clamp(at + step, 0, n);
  if (at == (recallAt < 0 ? n : recallAt)) return;
  if (recallAt < 0) recallDraft = input.value();
  recallAt = at == n ? -1 : at;
  input.setValue(recallAt < 0 ? recallDraft : recalled[static_cast<size_t>(recallAt)]);
  input.cursorEnd();
  paletteIndex = 0;
}

}  // namespace tavrin::app
