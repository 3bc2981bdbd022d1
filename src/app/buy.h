// Buying tokens and purchases: the messages their background commands
// send back and the drawing helpers that do not need the model.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model.h"
#include "core/error.h"
#include "wire/records.h"

namespace tavrin::app {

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

}  // namespace tavrin::app
