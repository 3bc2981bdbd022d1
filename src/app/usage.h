// The usage chart: the message its command sends back and its drawing,
// which needs no model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "wire/records.h"

namespace tavrin::app {

// --- The usage chart -------------------------------------------------------------------------

struct usageMsg {
  std::vector<wire::UsageDay> days;
  std::optional<Error> err;
};

double easeOut(double t);
std::string chartDate(std::string_view date);
std::string renderUsage(const std::vector<wire::UsageDay>& days, int width, double progress);
std::vector<std::string> usageTotals(int64_t solves, int64_t images, std::string_view busiest,
                                     int width, double tokens, double peak, double progress);
std::vector<std::string> usageChart(const std::vector<wire::UsageDay>& days, int width, double peak,
                                    double progress);

}  // namespace tavrin::app
