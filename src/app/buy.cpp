// Buying tokens: the package picker, opening the checkout page in the
// browser, and asking the service every few seconds whether it was paid;
// and the card of past purchases.
#include "app/buy.h"

#include <cstdio>

#include "answer/credits.h"
#include "answer/sanitize.h"
#include "app/usage.h"
#include "core/ascii.h"
#include "core/timefmt.h"
#include "theme/theme.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// Matches the code in any letter case. An empty result means there is no symbol for it, which
// formatPrice takes as the sign to write the code after the amount.
std::string_view currencySymbol(std::string_view code) {
  const std::string c = Lower(code);
  if (c == "gbp") return "£";
  if (c == "usd") return "$";
  if (c == "eur") return "€";
  return "";
}

std::string twoDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

std::string formatPrice(const wire::Package& p) {
  const std::string_view sym = currencySymbol(p.Currency);
  if (!sym.empty()) return std::string(sym) + twoDecimals(p.Price);
  // The code is service text bound for the terminal, so it is cleaned first. Only a to z are
  // raised, which leaves the bytes of any other UTF-8 character intact.
  std::string code = answer::sanitize(p.Currency);
  for (char& ch : code) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  return twoDecimals(p.Price) + " " + code;
}

// Compares price divided by tokens: 5.00 for 100 is 0.05 and 8.00 for 200 is 0.04, so the second
// wins. The strict comparison keeps the earlier of two equals.
std::optional<size_t> bestValue(const std::vector<wire::Package>& packages) {
  std::optional<size_t> best;
  double bestRatio = 0;
  for (size_t i = 0; i < packages.size(); ++i) {
    // Skipping these also keeps the division below from dividing by zero.
    if (packages[i].Credits <= 0) continue;
    const double ratio = packages[i].Price / packages[i].Credits;
    // The test for an empty best is needed because bestRatio starts at 0, which no positive ratio
    // could beat.
    if (!best || ratio < bestRatio) {
      best = i;
      bestRatio = ratio;
    }
  }
  return best;
}

std::function<std::string(int)> purchasesCard(std::vector<wire::Payment> payments) {
  return [pays = std::move(payments)](int) {
    const auto& p = theme::theme;
    std::string out = theme::fg(p.accent).bold().render("Purchases");
    if (pays.empty()) return out + "\n" + styled(p.muted, "Nothing yet. Top up with /buy.");
    for (const wire::Payment& pay : pays) {
      char tokens[64];
      // Fills the token count to 14 characters so the amounts line up; a longer count is kept
      // whole.
      std::snprintf(tokens, sizeof tokens, "%-14s",
                    answer::CreditCount(pay.CreditsGranted).c_str());
      // The amount is stored in hundredths and converted to double before dividing, so 499 shows
      // as 4.99 and not 4.00.
      out += "\n" + styled(p.faint, answer::sanitize(shortDate(pay.CreatedAt))) + "  " +
             styled(p.text, tokens) +
             styled(p.muted, std::string(currencySymbol(pay.Currency)) +
                                 twoDecimals(static_cast<double>(pay.AmountCents) / 100.0));
    }
    return out;
  };
}

// --- Buying
// ---------------------------------------------------------------------------------------

term::Cmd model::runBuy(std::string_view) {
  // Only fetches the packages; the picker opens when the reply reaches handleTokens.
  return serviceCmd(
      *client, kRequestLimit, packagesMsg{},
      [](const api::Client& c, const Deadline& dl) { return c.Packages(dl); },
      [](packagesMsg& m, std::vector<wire::Package> p) { m.packages = std::move(p); });
}

void model::openBuyPicker(const std::vector<wire::Package>& packages) {
  if (packages.empty()) {
    pushInfo("No token packages are on sale right now. Try again later.");
    return;
  }
  // With a single package there is nothing to compare, so it gets no "best value" mark.
  const std::optional<size_t> best = packages.size() > 1 ? bestValue(packages) : std::nullopt;
  // The first level's cost is the measure of a full walkthrough: 100 tokens at a cost of 3 are
  // "about 33". With no levels loaded it is 0, and the check below avoids dividing by it.
  const double full = Levels.empty() ? 0 : Levels.front().Cost;
  auto p = std::make_shared<app::picker>();
  p->title = "Buy tokens";
  for (size_t i = 0; i < packages.size(); ++i) {
    const wire::Package& pkg = packages[i];
    const long long walkthroughs =
        full > 0 ? static_cast<long long>(pkg.Credits / full) : 0;  // fraction dropped
    std::string detail = answer::CreditCount(pkg.Credits) + " · about " +
                         std::to_string(walkthroughs) + " full walkthroughs";
    if (best && *best == i) detail += " · best value";
    // The id is copied into the action, because the choice is made later, when the package list
    // may no longer exist.
    p->items.push_back(
        {formatPrice(pkg), detail, [id = pkg.ID](model& m) { return m.startCheckout(id); }});
  }
  openPicker(std::move(p));
}

term::Cmd model::startCheckout(std::string packageID) {
  return serviceCmd(
      *client, kRequestLimit, checkoutMsg{},
      [id = std::move(packageID)](const api::Client& c, const Deadline& dl) {
        return c.CreateCheckout(dl, id);
      },
      [](checkoutMsg& m, wire::Checkout checkout) { m.checkout = std::move(checkout); });
}

term::Cmd model::onCheckout(const wire::Checkout& checkout) {
  // The address goes to the browser and the terminal without control
  // characters: an escape sequence in it could open or end a link early.
  const std::string url = cleanAddress(checkout.URL);
  if (env.openURL(url))
    pushInfoLink("Opening checkout. Your tokens appear here once you've paid", url);
  else
    pushInfoLink("Open this link to pay", url);
  // Polling starts whether or not the browser opened, since the user can also pay through the
  // link. The deadline is fixed once here and handed along unchanged, so repeated polls do not
  // extend it.
  return pollCheckout(checkout.SessionID, now() + kPollDeadline);
}

// One round of the loop: wait, then checkoutDueMsg asks the service, and an unpaid answer returns
// as checkoutPollMsg, which leads back here. The session id and deadline travel in the messages,
// so the model keeps no polling state. Past the deadline the loop ends without a notice. The check
// comes before the wait, so a last request can still start about four seconds late.
term::Cmd model::pollCheckout(std::string sessionID, TimePoint deadline) {
  if (now() > deadline) return nullptr;
  return term::Tick(kPollInterval, [id = std::move(sessionID), deadline](auto) {
    return term::Msg(checkoutDueMsg{id, deadline});
  });
}

term::Cmd model::runPurchases(std::string_view) {
  return serviceCmd(
      *client, kRequestLimit, purchasesMsg{},
      [](const api::Client& c, const Deadline& dl) { return c.Payments(dl); },
      [](purchasesMsg& m, std::vector<wire::Payment> p) { m.payments = std::move(p); });
}

// An empty optional means the message is not one of these and others may handle it; an empty
// command means it was handled and nothing follows.
std::optional<term::Cmd> model::handleTokens(const term::Msg& msg) {
  if (const auto* m = msg.getIf<packagesMsg>()) {
    if (m->err) return apiFailed(*m->err);
    openBuyPicker(m->packages);
    return term::Cmd{};
  }
  if (const auto* m = msg.getIf<checkoutMsg>()) {
    if (m->err) return apiFailed(*m->err);
    return onCheckout(m->checkout);
  }
  if (const auto* m = msg.getIf<checkoutPollMsg>()) return pollCheckout(m->sessionID, m->deadline);
  if (const auto* m = msg.getIf<checkoutDueMsg>()) {
    // Any failure is quiet: the next poll follows.
    return [c = *client, id = m->sessionID, deadline = m->deadline]() -> term::Msg {
      ScopedDeadline dl(kRequestLimit);
      auto r = c.VerifySession(dl, id);
      // Only a successful reply that says paid ends the loop; an error and an unpaid session both
      // go on to the next poll.
      if (r && r->Paid) return checkoutPaidMsg{*r};
      return checkoutPollMsg{id, deadline};
    };
  }
  if (const auto* m = msg.getIf<checkoutPaidMsg>()) {
    // The balance is the one the service reports, not a sum worked out here, so it replaces
    // whatever was shown before.
    setCredits(m->status.Credits);
    pushInfo("Payment received. You now have " + answer::CreditCount(m->status.Credits) + ".");
    return term::Cmd{};
  }
  if (const auto* m = msg.getIf<purchasesMsg>()) {
    if (m->err) return apiFailed(*m->err);
    auto e = std::make_shared<entry>();
    e->draw = purchasesCard(m->payments);
    push(std::move(e));
    // Scrolls down so that the new card is in view even if the user had scrolled up.
    vp.gotoBottom();
    return term::Cmd{};
  }
  if (const auto* m = msg.getIf<usageMsg>()) {
    if (m->err) return apiFailed(*m->err);
    pushUsage(m->days);
    return term::Cmd{};
  }
  return std::nullopt;
}

}  // namespace tavrin::app
