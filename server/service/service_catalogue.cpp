// The catalogue (prices, subjects, difficulties, token packages, the
// current release) and purchases: checkouts, their payment and the
// payment history.
#include "service/secrets.h"
#include "service/service.h"
#include "service/util.h"

namespace tavrin::server {

// Reads the catalogue tables and carries a purchase from checkout to credited tokens. Each
// operation takes a connection from the pool and passes a database failure on through failWith. A
// purchase starts in createCheckout, which copies a package's terms into a checkout row;
// payCheckout later marks that row paid, records a payment and raises the balance in one
// transaction. verifySession and checkoutInfo report the state of the same row, and payments lists
// what was recorded. Token amounts are stored in thousandths and leave here through tokensOf.
Result<wire::Prices> Service::prices() {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  wire::Prices p;
  auto r = (*lease)->query("SELECT key, milli FROM prices", {}, [&](const Row& row) {
    std::string k = row.s(0);
    double v = tokensOf(row.i(1));
    // The key decides which field a row fills. A key not named here is skipped, and a key with no
    // row leaves its field as wire::Prices initialised it. A stored 1500 comes out as 1.5 tokens.
    if (k == "long" || k == "short" || k == "answer" || k == "check")
      p.Levels[k] = v;
    else if (k == "followup")
      p.Followup = v;
    else if (k == "practice")
      p.Practice = v;
    else if (k == "worksheet")
      p.Worksheet = v;
    else if (k == "starter")
      p.StarterTokens = v;
  });
  if (!r) return failWith(r);
  return p;
}

Result<std::vector<wire::Subject>> Service::subjects() {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  std::vector<wire::Subject> out;
  auto r =
      (*lease)->query("SELECT id, label FROM subjects ORDER BY position", {}, [&](const Row& row) {
        out.push_back({row.s(0), row.s(1)});
      });
  if (!r) return failWith(r);
  return out;
}

Result<std::vector<wire::Difficulty>> Service::difficulties() {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  std::vector<wire::Difficulty> out;
  auto r = (*lease)->query("SELECT id, label, description FROM difficulties ORDER BY position", {},
                           [&](const Row& row) {
                             out.push_back({row.s(0), row.s(1), row.s(2)});
                           });
  if (!r) return failWith(r);
  return out;
}

Result<std::vector<wire::Package>> Service::packages() {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  std::vector<wire::Package> out;
  auto r = (*lease)->query(
      "SELECT id, name, credits_milli, price_cents, currency FROM packages ORDER BY position", {},
      [&](const Row& row) {
        // Tokens are stored in thousandths but money in cents, hence the two divisors: 5000 and
        // 499 become 5 tokens and a price of 4.99.
        out.push_back({row.s(0), row.s(1), tokensOf(row.i(2)),
                       static_cast<double>(row.i(3)) / 100.0, row.s(4)});
      });
  if (!r) return failWith(r);
  return out;
}

Result<wire::AppRelease> Service::appVersion() {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  wire::AppRelease rel;
  int64_t id = 0;
  // The highest id counts as the newest release; version texts are not compared.
  auto r = (*lease)->query("SELECT id, version, notes FROM releases ORDER BY id DESC LIMIT 1", {},
                           [&](const Row& row) {
                             id = row.i(0);
                             rel.Version = row.s(1);
                             rel.Notes = row.s(2);
                           });
  if (!r) return failWith(r);
  // id is still 0 when the query gave no row, so there are no downloads to look up.
  if (id == 0) {
    rel.Version = "2.1";  // nothing published: the current version
    return rel;
  }
  // Files the service hosts itself are stored by path, and offered at the
  // address the service is reached at.
  r = (*lease)->query("SELECT platform, url FROM release_downloads WHERE release_id = ?", {id},
                      [&](const Row& row) {
                        std::string url = row.s(1);
                        // Only a stored path gets publicBase in front; an address that doesn't
                        // begin with a slash passes unchanged. The prefix is added on reading, so
                        // a changed publicBase applies to releases already stored.
                        if (url.starts_with("/")) url = opts_.publicBase + url;
                        rel.Downloads[row.s(0)] = std::move(url);
                      });
  if (!r) return failWith(r);
  return rel;
}

// Opens a purchase without touching the balance. The terms are copied from the package in the
// INSERT itself, so a later change to the package's price or tokens leaves this checkout as it was
// offered.
Result<wire::Checkout> Service::createCheckout(const Caller& c, std::string_view packageID) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  std::string id = "cs_" + randomID();
  auto r = d.exec(
      "INSERT INTO checkouts(id, user_id, package_id, credits_milli, amount_cents, currency, "
      "created_at)"
      " SELECT ?, ?, id, credits_milli, price_cents, currency, ? FROM packages WHERE id = ?",
      {id, c.userID, nowText(), packageID});
  if (!r) return failWith(r);
  // The SELECT yields no row for a package id that isn't in the table, so nothing was inserted and
  // the new id is dropped.
  if (*r == 0) return std::unexpected(notFound("There's no such token package."));
  return wire::Checkout{opts_.publicBase + "/checkout/" + id, id};
}

// Tells a buyer whether a checkout is paid. The caller's id is part of the WHERE clause, so
// someone else's checkout gets the same 404 as one that doesn't exist.
Result<wire::SessionStatus> Service::verifySession(const Caller& c, std::string_view id) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  wire::SessionStatus st;
  bool found = false;
  auto r = (*lease)->query(
      "SELECT k.paid, u.credits_milli FROM checkouts k JOIN users u ON u.id = k.user_id"
      " WHERE k.id = ? AND k.user_id = ?",
      {id, c.userID}, [&](const Row& row) {
        found = true;
        st.Paid = row.i(0) != 0;
        // This is the user's whole current balance, not the tokens this checkout buys.
        st.Credits = tokensOf(row.i(1));
      });
  if (!r) return failWith(r);
  if (!found) return std::unexpected(notFound("There's no such checkout."));
  return st;
}

Result<std::vector<wire::Payment>> Service::payments(const Caller& c) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  std::vector<wire::Payment> out;
  auto r = (*lease)->query(
      "SELECT credits_milli, amount_cents, currency, created_at FROM payments WHERE user_id = ?"
      " ORDER BY id DESC",
      {c.userID}, [&](const Row& row) {
        // The amount stays in whole cents here, unlike the price in packages.
        out.push_back({tokensOf(row.i(0)), row.i(1), row.s(2), row.s(3)});
      });
  if (!r) return failWith(r);
  return out;
}

Result<Service::CheckoutInfo> Service::checkoutInfo(std::string_view id) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  CheckoutInfo info;
  // The LEFT JOINs keep the checkout visible when its package is gone or no payment exists yet.
  // The join on users is an inner one, so a checkout whose user no longer exists is reported as
  // not found.
  auto r = (*lease)->query(
      "SELECT k.id, p.name, k.currency, k.credits_milli, k.amount_cents, k.paid,"
      " y.id, y.created_at"
      " FROM checkouts k JOIN users u ON u.id = k.user_id LEFT JOIN packages p ON p.id = "
      "k.package_id LEFT JOIN payments y ON y.checkout_id = k.id"
      " WHERE k.id = ?",
      {id}, [&](const Row& row) {
        info = {row.s(0), row.s(1),      row.s(2), tokensOf(row.i(3)),
                row.i(4), row.i(5) != 0, row.i(6), row.s(7)};
      });
  if (!r) return failWith(r);
  // The row callback copies the checkout's id, so an empty id means that no row matched.
  if (info.id.empty()) return std::unexpected(notFound("There's no such checkout."));
  return info;
}

// Can be called repeatedly for one checkout: only the call that turns paid from 0 to 1 goes on to
// record and credit. With a balance of 2000 and a checkout of 5000 thousandths, the first call
// leaves 7000 and a second one returns success with 7000 unchanged.
Result<void> Service::payCheckout(std::string_view id) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  return d.tx([&]() -> Result<void> {
    auto u = d.exec("UPDATE checkouts SET paid = 1 WHERE id = ? AND paid = 0", {id});
    if (!u) return failWith(u);
    // No changed row means either an already paid checkout or an id that doesn't exist, and only
    // the latter is refused, so the two are told apart here.
    if (*u == 0) {
      auto exists = d.scalarInt("SELECT 1 FROM checkouts WHERE id = ?", {id});
      if (!exists) return failWith(exists);
      if (!*exists) return std::unexpected(notFound("There's no such checkout."));
      return {};  // already paid: the tokens were credited once
    }
    // The payment takes its amounts from the checkout row, not from the package, so the receipt
    // matches what was offered when the checkout was made.
    auto ins = d.exec(
        "INSERT INTO payments(user_id, checkout_id, credits_milli, amount_cents, currency, "
        "created_at)"
        " SELECT user_id, id, credits_milli, amount_cents, currency, ? FROM checkouts WHERE id = ?",
        {nowText(), id});
    if (!ins) return failWith(ins);
    // Both subqueries use the checkout id, so the tokens go to the user who opened the checkout.
    // The sum is done in SQL on the stored balance, with no earlier read that could be out of
    // date.
    auto credit = d.exec(
        "UPDATE users SET credits_milli = credits_milli +"
        " (SELECT credits_milli FROM checkouts WHERE id = ?) WHERE id = (SELECT user_id FROM "
        "checkouts WHERE id = ?)",
        {id, id});
    if (!credit) return failWith(credit);
    return {};
  });
}

}  // namespace tavrin::server
