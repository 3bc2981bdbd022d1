// Practice questions: the messages their background commands send back and
// the question's card, which needs no model.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "wire/records.h"

namespace tavrin::app {

// --- Practice questions (practice.cpp) ------------------------------------------------------

struct practiceMsg {
  std::shared_ptr<wire::PracticeResponse> resp;
  std::optional<Error> err;
};
// The practice solution's reply text.
struct revealMsg {
  std::string text;
  std::optional<Error> err;
};

// The practice question's card: the boxed question and the cost line.
std::string practiceCard(std::string_view question, double cost, int width);

}  // namespace tavrin::app
