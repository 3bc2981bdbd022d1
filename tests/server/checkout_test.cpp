// The test checkout page against the real service and SQLite: a card form
// that refuses bad cards, pays once with a good one and shows a receipt;
// confirmations posted at the same time, replayed or repeated credit the
// account exactly what was paid, as the database records it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace tavrin::server::testing {
namespace {

constexpr std::string_view kGoodCard = "card=4242+4242+4242+4242&expiry=12%2F39&cvc=123";

// The database as the service left it: the account's balance in tokens and
// its payments (count and tokens).
struct Ledger {
  double balance = 0;
  int payments = 0;
  double paid = 0;
};

Ledger ledger(const LiveServer& srv, const std::string& email) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(srv.dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  Ledger l;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT u.credits_milli, (SELECT count(*) FROM payments p WHERE p.user_id = "
                     "u.id), (SELECT coalesce(sum(credits_milli), 0) FROM payments p WHERE "
                     "p.user_id = u.id) FROM users u WHERE u.email = ?",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, email.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
  l.balance = static_cast<double>(sqlite3_column_int64(st, 0)) / 1000;
  l.payments = sqlite3_column_int(st, 1);
  l.paid = static_cast<double>(sqlite3_column_int64(st, 2)) / 1000;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return l;
}

// A browser on the checkout page: its form token, ready to post.
struct Page {
  std::string path, csrf, html;
};

Page open(const LiveServer& srv, const std::string& url) {
  httplib::Client web("127.0.0.1", srv.port());
  Page p;
  p.path = url.substr(url.find("/checkout/"));
  auto r = web.Get(p.path.c_str());
  EXPECT_TRUE(r && r->status == 200);
  if (!r) return p;
  p.html = r->body;
  const std::string sc = r->get_header_value("Set-Cookie");
  if (sc.starts_with("csrf=")) p.csrf = sc.substr(5, 43);
  return p;
}

httplib::Result confirm(const LiveServer& srv, const Page& p, std::string_view card) {
  httplib::Client web("127.0.0.1", srv.port());
  return web.Post((p.path + "/pay").c_str(), httplib::Headers{{"Cookie", "csrf=" + p.csrf}},
                  "csrf=" + p.csrf + "&" + std::string(card), "application/x-www-form-urlencoded");
}

TEST(Checkout, TheCardFormRefusesBadCardsAndPaysOnceWithAReceipt) {
  LiveServer srv;
  api::Client a = srv.user("ana@example.com", 1);
  auto co = a.CreateCheckout(dl(), "starter");
  ASSERT_TRUE(co);
  Page p = open(srv, co->URL);
  ASSERT_EQ(p.csrf.size(), 43u);
  for (const char* field : {"name=\"card\"", "name=\"expiry\"", "name=\"cvc\"", "Pay &pound;4.99"})
    EXPECT_NE(p.html.find(field), std::string::npos) << field;
  // Whoever has the link learns nothing of whose checkout it is.
  EXPECT_EQ(p.html.find("ana@example.com"), std::string::npos);

  const struct {
    std::string_view form, says;
  } refused[] = {
      {"card=4242+4242+4242+4241&expiry=12%2F39&cvc=123", "always pays"},
      {"card=4242-abcd&expiry=12%2F39&cvc=123", "other than digits"},
      {"card=4000+0000+0000+0002&expiry=12%2F39&cvc=123", "declined"},
      {"card=4242424242424242&expiry=01%2F20&cvc=123", "expired"},
      {"card=4242424242424242&expiry=13%2F39&cvc=123", "MM/YY"},
      {"card=4242424242424242&expiry=1239&cvc=123", "MM/YY"},
      {"card=4242424242424242&expiry=12%2F39&cvc=12", "security code"},
      {"expiry=12%2F39&cvc=123", "always pays"},
  };
  for (const auto& r : refused) {
    auto res = confirm(srv, p, r.form);
    ASSERT_TRUE(res) << r.form;
    EXPECT_EQ(res->status, 402) << r.form;
    EXPECT_NE(res->body.find(r.says), std::string::npos) << r.form << "\n" << res->body;
    // The form is shown again, still able to pay.
    EXPECT_NE(res->body.find("name=\"card\""), std::string::npos) << r.form;
  }
  EXPECT_EQ(ledger(srv, "ana@example.com").payments, 0);
  EXPECT_FALSE(a.VerifySession(dl(), co->SessionID)->Paid);

  auto paid = confirm(srv, p, kGoodCard);
  ASSERT_TRUE(paid);
  EXPECT_EQ(paid->status, 303);
  EXPECT_EQ(paid->get_header_value("Location"), p.path);

  // The same address now shows the receipt and no form.
  httplib::Client web("127.0.0.1", srv.port());
  auto receipt = web.Get(p.path.c_str());
  ASSERT_TRUE(receipt);
  EXPECT_NE(receipt->body.find("Receipt"), std::string::npos);
  EXPECT_NE(receipt->body.find("50 tokens were added"), std::string::npos);
  EXPECT_EQ(receipt->body.find("ana@example.com"), std::string::npos);
  EXPECT_NE(receipt->body.find("&pound;4.99"), std::string::npos);
  EXPECT_NE(receipt->body.find("Starter"), std::string::npos);
  EXPECT_EQ(receipt->body.find("name=\"card\""), std::string::npos);

  const Ledger l = ledger(srv, "ana@example.com");
  EXPECT_EQ(l.balance, 51);
  EXPECT_EQ(l.payments, 1);
  EXPECT_EQ(l.paid, 50);
}

TEST(Checkout, ConfirmationsAtOnceAndReplayedCreditExactlyWhatWasPaid) {
  LiveServer srv;
  api::Client a = srv.user("bo@example.com", 0);
  auto one = a.CreateCheckout(dl(), "starter");  // 50 tokens
  auto two = a.CreateCheckout(dl(), "regular");  // 120 tokens
  ASSERT_TRUE(one && two);
  const Page p1 = open(srv, one->URL), p2 = open(srv, two->URL);

  // Eight presses of Pay on the first checkout and four on the second, all
  // released together.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<int> statuses(12, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&, i] {
      ready++;
      while (!go) std::this_thread::yield();
      auto r = confirm(srv, i < 8 ? p1 : p2, kGoodCard);
      statuses[static_cast<size_t>(i)] = r ? r->status : -1;
    });
  }
  while (ready < 12) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 303);

  Ledger l = ledger(srv, "bo@example.com");
  EXPECT_EQ(l.payments, 2);
  EXPECT_EQ(l.paid, 170);
  EXPECT_EQ(l.balance, 170);

  // A replayed confirmation (the same form and cookie, later) and a reload
  // change nothing.
  auto replay = confirm(srv, p1, kGoodCard);
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->status, 303);
  open(srv, one->URL);
  ASSERT_TRUE(srv.svc().payCheckout(two->SessionID));
  l = ledger(srv, "bo@example.com");
  EXPECT_EQ(l.payments, 2);
  EXPECT_EQ(l.paid, 170);
  EXPECT_EQ(l.balance, 170);
  EXPECT_EQ(a.Me(dl())->Credits, 170);
}

}  // namespace
}  // namespace tavrin::server::testing
