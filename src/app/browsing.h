// The history browser, the usage chart and buying tokens: their state,
// the messages their background commands send back, and the drawing
// helpers that do not need the model.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model.h"
#include "core/error.h"
#include "term/textinput.h"
#include "wire/records.h"

namespace tavrin::app {

// --- The history browser --------------------------------------------------------------------

inline constexpr int kHistoryPage = 40;

struct historyBrowser {
  term::TextInput query;
  std::vector<wire::SolveSummary> items;  // the loaded part, in service order
  int64_t total = 0;                      // matching questions, as the service counts them
  int selected = 0;
  bool savedOnly = false;
  bool loading = false;
  int64_t seq = 0;  // generation of the query; older answers are dropped
  std::map<int64_t, wire::SolveDetail> details;
  std::string problem;  // the last error, shown in place of the key help
  // Wall time when the browser opened and the app's clock then: "5m ago"
  // is measured from the app's clock, so the view needs no clock of its own.
  std::chrono::system_clock::time_point wallOpened{};
  TimePoint opened{};
  // The preview last drawn: (id, width, height) and its text.
  mutable int64_t previewID = 0;
  mutable int previewW = 0, previewH = 0;
  mutable std::string previewText;
};

struct historyListMsg {
  int64_t seq = 0;
  int64_t offset = 0;
  std::vector<wire::SolveSummary> items;
  int64_t total = 0;
  std::optional<Error> err;
};
struct historySearchMsg {
  int64_t seq = 0;
};
struct historyPeekMsg {
  int64_t id = 0;
};
struct historyDetailMsg {
  int64_t id = 0;
  bool open = false;
  std::shared_ptr<wire::SolveDetail> detail;
  std::optional<Error> err;
};
struct historySavedMsg {
  int64_t id = 0;
  bool saved = false;
  std::optional<Error> err;
};

// The first line of a history item: the excerpt cleaned, its math made
// plain, trimmed, on one line; "Image question" when empty.
std::string historyTitle(std::string_view excerpt);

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

// --- Buying tokens and purchases ------------------------------------------------------------

inline constexpr std::chrono::seconds kPollInterval{4};
inline constexpr std::chrono::minutes kPollDeadline{15};

struct packagesMsg {
  std::vector<wire::Package> packages;
  std::optional<Error> err;
};
struct checkoutMsg {
  wire::Checkout checkout;
  std::optional<Error> err;
};
struct checkoutPollMsg {
  std::string sessionID;
  TimePoint deadline{};
};
// The poll interval has passed: time to ask the service.
struct checkoutDueMsg {
  std::string sessionID;
  TimePoint deadline{};
};
struct checkoutPaidMsg {
  wire::SessionStatus status;
};
struct purchasesMsg {
  std::vector<wire::Payment> payments;
  std::optional<Error> err;
};

// "£4.99", or "4.99 CHF" for a currency without a symbol.
std::string formatPrice(const wire::Package& p);
// The index of the package with the lowest price per token (the first of
// equals), among those with tokens; nullopt when none has any.
std::optional<size_t> bestValue(const std::vector<wire::Package>& packages);
std::function<std::string(int)> purchasesCard(std::vector<wire::Payment> payments);

// The practice question's card: the boxed question and the cost line.
std::string practiceCard(std::string_view question, double cost, int width);

}  // namespace tavrin::app
