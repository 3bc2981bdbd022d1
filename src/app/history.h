// The history browser: its state, the messages its background commands
// send back, and the drawing helpers that do not need the model.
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

}  // namespace tavrin::app
