// Progress, streak and weekly goal: the messages their background commands
// send back, and the drawing of the progress card, which needs no model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model.h"
#include "core/error.h"
#include "wire/records.h"

namespace tavrin::app {

// --- Progress, streak and weekly goal (progress.cpp) ----------------------------------------

struct progressMsg {
  std::shared_ptr<wire::Insights> insights;
  std::vector<wire::UsageDay> days;
  std::optional<Error> err;
};
struct goalMsg {
  int64_t goal = 0;
  std::optional<Error> err;
};
// Fresh figures after an answer; a failed fetch sends nothing.
struct insightsMsg {
  std::shared_ptr<wire::Insights> insights;
  bool announce = false;
};

// "▲", or "^" on a legacy console.
std::string_view streakGlyph();

// The progress card at `width` columns, built up as `progress` goes from 0
// to 1: streak, this week against the goal, the activity strip and the
// top topics.
std::string renderProgress(const wire::Insights& in, const std::vector<wire::UsageDay>& days,
                           int width, double progress);
// `width` cells, the `fraction` (limited to 0…1) of them filled and shaded
// from the dim accent to `colour`.
std::string gauge(int width, std::string_view colour, double fraction);
// One cell per day for the last `width` days, oldest first, filling from
// the left as `progress` grows; empty without days.
std::string activityStrip(const std::vector<wire::UsageDay>& days, int width, double progress);

}  // namespace tavrin::app
