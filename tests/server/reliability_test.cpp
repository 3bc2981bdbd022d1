// The service as its own process under load: a bounded run of concurrent
// streamed answers and history searches, and a SIGKILL in the middle of a
// run of answers and payments, after which nothing committed is lost and
// every balance adds up.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "api/client.h"
#include "harness.h"
#include "process.h"
#include "wire/release_statement.h"

namespace tavrin::server {
namespace {

using testing::dl;
using testing::runServerCommand;
using testing::ServerProcess;

// The tests run the service as a child process on a data directory that Fixture fills through the
// operator command, and talk to it over HTTP. In the load and kill tests, threads share the
// clients and collect results, and are joined before anything is checked. Each balance is then
// compared with expectedBalance, which recomputes it from history and payments starting at kStart.
// That only works while kStart equals the --tokens value Fixture passes. The remaining tests check
// exit codes and messages of single commands, some of them run beside a live service.
constexpr double kStart = 10000;

// Owns a data directory holding the given number of accounts, or none for 0. Declare it before any
// ServerProcess: locals are destroyed in reverse order, so the service is stopped before its files
// are removed.
struct Fixture {
  std::string dir = testing::freshDir("data");
  std::vector<std::string> emails;
  Fixture(int users) {
    std::filesystem::create_directories(dir);
    for (int i = 0; i < users; ++i) {
      emails.push_back("load" + std::to_string(i) + "@example.com");
      // The password goes in on standard input with a newline; the logins below use the same text
      // without it. A constructor can't use ASSERT, so a failed command is recorded and the loop
      // goes on.
      EXPECT_EQ(runServerCommand({"user", "add", emails.back(), "--tokens", "10000", "--data", dir},
                                 "load password\n"),
                0);
    }
  }
  ~Fixture() { std::filesystem::remove_all(std::filesystem::path(dir).parent_path()); }
};

// Tokens in minus tokens spent, from the account's own records.
double expectedBalance(const api::Client& c) {
  double spent = 0;
  // The step must equal the Limit, or records would be skipped or counted twice. With 450 solves
  // the offsets 0, 200 and 400 return items and 600 returns an empty page, which ends the loop. A
  // failed request ends it too, after recording a test failure.
  for (int64_t off = 0;; off += 200) {
    auto page = c.History(dl(), wire::HistoryQuery{.Limit = 200, .Offset = off});
    EXPECT_TRUE(page);
    if (!page || page->items.empty()) break;
    for (const auto& s : page->items) spent += s.TokensUsed;
  }
  double paid = 0;
  auto payments = c.Payments(dl());
  EXPECT_TRUE(payments);
  if (payments)
    for (const auto& p : *payments) paid += p.CreditsGranted;
  return kStart + paid - spent;
}

// Pays a checkout as a browser would: fetches the page, keeps its csrf cookie, and posts the form
// with the same value in both cookie and body. Returns the status of the post, or -1 if the URL
// has another shape, the page or cookie is missing, or the post gets no response.
int payInBrowser(const std::string& url) {
  std::smatch m;
  // The match results hold iterators into u, so u must stay alive and unchanged while m[1] and
  // m[2] are in use.
  std::string u = url;
  if (!std::regex_match(u, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/checkout/\w+))"))) return -1;
  httplib::Client web("127.0.0.1", std::stoi(m[1]));
  auto page = web.Get(m[2].str().c_str());
  if (!page || page->status != 200) return -1;
  std::string sc = page->get_header_value("Set-Cookie");
  if (sc.rfind("csrf=", 0) != 0) return -1;
  // Skips the five characters of "csrf=" and takes the next 43 as the token, leaving out any
  // cookie attributes after it. A token of another length would need this number changed.
  std::string csrf = sc.substr(5, 43);
  auto r = web.Post((m[2].str() + "/pay").c_str(), httplib::Headers{{"Cookie", "csrf=" + csrf}},
                    "csrf=" + csrf + "&card=4242+4242+4242+4242&expiry=12%2F39&cvc=123",
                    "application/x-www-form-urlencoded");
  return r ? r->status : -1;
}

TEST(ServerReliability, ConcurrentStreamsAndSearchesAllAnswered) {
  Fixture fx(5);
  ServerProcess srv(fx.dir, 2);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. A
  // process that ends before printing leaves the line empty and stops the test here.
  ASSERT_EQ(srv.firstLine().rfind("Tavrin service on http://127.0.0.1:", 0), 0u) << srv.firstLine();
  std::vector<api::Client> clients;
  for (const auto& e : fx.emails) {
    clients.push_back(api::New(srv.base(), ""));
    ASSERT_TRUE(clients.back().Login(dl(), e, "load password"));
  }
  std::atomic<int> streamed{0}, searched{0}, failed{0};
  std::vector<std::thread> threads;
  const char* prompts[] = {"2 + 3 * (4 - 1)", "3(x + 2) = 2x - 4", "3/4 + 1/2", "15% of 80",
                           "x/2 + x/3 = 5"};
  // The same index picks client and prompt, so each of the five accounts gets 10 of the 50 solves,
  // which totalSolves checks below. Client 0 gets i = 0, 5, 10 and so on to 45, alternating
  // between short and long.
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      wire::SolveRequest q{.Prompt = prompts[i % 5], .Level = i % 2 ? "long" : "short"};
      std::string joined;
      auto r = clients[i % 5].SolveStream(
          dl(), [&](std::string_view p) { joined += p; }, q);
      // The pieces passed to the callback, joined in order, must be exactly the final response; a
      // lost, repeated or reordered piece counts as a failure.
      if (r && joined == r->Response && !r->Response.empty())
        ++streamed;
      else
        ++failed;
    });
  }
  for (int t = 0; t < 10; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) {
        // Each thread moves to the next account on every search, so accounts are searched while
        // their own answers may still be streaming. A search without matches still counts as
        // searched; only an error is a failure.
        auto h = clients[(t + k) % 5].History(
            dl(), wire::HistoryQuery{.Search = k % 2 ? "x + 2" : "of", .Limit = 10});
        if (h)
          ++searched;
        else
          ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(streamed, 50);
  EXPECT_EQ(searched, 200);
  EXPECT_EQ(failed, 0);
  for (auto& c : clients) {
    auto me = c.Me(dl());
    ASSERT_TRUE(me);
    EXPECT_DOUBLE_EQ(me->Credits, expectedBalance(c));
    EXPECT_EQ(me->Stats.totalSolves, 10);
  }
  EXPECT_EQ(srv.stop(), 0);  // SIGTERM stops it cleanly
}

TEST(ServerReliability, SigkillLosesNoCommittedSolveOrPayment) {
  Fixture fx(4);
  std::vector<api::Client> clients;
  std::mutex mu;
  std::vector<std::pair<int, int64_t>> solved;       // client, solve id
  std::vector<std::pair<int, std::string>> paidFor;  // client, checkout id
  {
    ServerProcess srv(fx.dir, 0);
    for (const auto& e : fx.emails) {
      clients.push_back(api::New(srv.base(), ""));
      ASSERT_TRUE(clients.back().Login(dl(), e, "load password"));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Threads i and i + 4 share an account, so its balance is changed from two sides at once.
    // Thread 0 pays on k = 0, 5, 10 and so on, and solves in between, so account 0 mixes payments
    // with charges.
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        int who = i % 4;
        for (int k = 0; !stop; ++k) {
          if (i == 0 && k % 5 == 0) {
            auto co = clients[who].CreateCheckout(dl(), "starter");
            if (co && payInBrowser(co->URL) == 303) {
              std::lock_guard lk(mu);
              paidFor.emplace_back(who, co->SessionID);
            }
            continue;
          }
          wire::SolveRequest q{.Prompt = std::to_string(k) + " + " + std::to_string(i) + " * 3",
                               .Level = "short"};
          auto r = clients[who].Solve(dl(), q);
          // An id is noted only once the client holds a successful reply. The service may have
          // committed more than these lists show, but never less if it keeps its promise.
          if (r) {
            std::lock_guard lk(mu);
            solved.emplace_back(who, r->SolveID);
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The kill comes before the stop flag so that it lands while the threads are still sending
    // requests. Setting the flag first would let them finish and leave little to interrupt.
    srv.killHard();
    stop = true;
    for (auto& t : threads) t.join();
  }
  // Without these minimums the loops below could pass by having nothing to check.
  ASSERT_GT(solved.size(), 20u);
  ASSERT_GT(paidFor.size(), 0u);

  ServerProcess again(fx.dir, 0);
  // The restarted service asks for port 0 again and may get a different port, so each client needs
  // the new address along with its old token.
  for (auto& c : clients) c = api::New(again.base(), c.token());  // sessions survive
  for (const auto& [who, id] : solved) {
    auto d = clients[who].GetSolve(dl(), id);
    ASSERT_TRUE(d) << "solve " << id << " was answered but is gone";
    EXPECT_FALSE(d->Response.empty());
  }
  for (const auto& [who, id] : paidFor) {
    auto st = clients[who].VerifySession(dl(), id);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->Paid) << id;
  }
  for (size_t who = 0; who < clients.size(); ++who) {
    auto me = clients[who].Me(dl());
    ASSERT_TRUE(me);
    // This also covers work whose reply was cut off by the kill: a charge stored without its
    // solve, or a payment without its credit, would make the two sums differ.
    EXPECT_DOUBLE_EQ(me->Credits, expectedBalance(clients[who]));
    size_t mine = 0;
    for (const auto& p : paidFor) mine += p.first == static_cast<int>(who);
    // At least, not exactly: a payment may have been committed just before the kill without its
    // reply reaching the client.
    EXPECT_GE(clients[who].Payments(dl())->size(), mine);
  }
}

TEST(ServerReliability, OperatorCommands) {
  Fixture fx(0);
  EXPECT_EQ(runServerCommand({"user", "add", "op@example.com", "--tokens", "7", "--data", fx.dir},
                             "op password\n"),
            0);
  EXPECT_NE(runServerCommand({"user", "add", "op@example.com", "--data", fx.dir}, "op password\n"),
            0);
  EXPECT_NE(runServerCommand({"user", "add", "short@example.com", "--data", fx.dir}, "short\n"), 0);
  EXPECT_EQ(runServerCommand({"user", "add", "pend@example.com", "--terms-pending", "--unverified",
                              "--data", fx.dir},
                             "pend password\n"),
            0);
  std::string list;
  EXPECT_EQ(runServerCommand({"user", "list", "--data", fx.dir}, "", &list), 0);
  EXPECT_NE(list.find("op@example.com\t7 tokens\tverified\tterms 2026-01-01"), std::string::npos)
      << list;
  // No --tokens was given for this account, so the 10 is the default grant; the dash stands for
  // terms not yet accepted.
  EXPECT_NE(list.find("pend@example.com\t10 tokens\tunverified\tterms -"), std::string::npos)
      << list;
  EXPECT_EQ(list.find("password"), std::string::npos);
  // Must follow the listing above, which expects the earlier terms. Since op accepted those, this
  // change is what makes NeedsAcceptance true at the end.
  EXPECT_EQ(runServerCommand(
                {"terms", "set", "2026-06-01", "--summary", "New rules.", "--data", fx.dir}, ""),
            0);
  EXPECT_EQ(runServerCommand({"release", "publish", "2.2", "--notes", "Quicker.", "--download",
                              "windows=https://dl.example/tavrin.exe", "--data", fx.dir},
                             ""),
            0);
  // While the service runs, on the same database.
  ServerProcess srv(fx.dir, 0);
  EXPECT_EQ(runServerCommand({"release", "keygen", "--data", fx.dir}, ""), 0);
  const std::string exe = fx.dir + "/tavrin.exe", elf = fx.dir + "/tavrin";
  std::ofstream(exe) << "MZ";
  std::ofstream(elf) << "ELF";
  // The first file names its platform, while the second is a bare path that is expected to appear
  // under "linux" below.
  EXPECT_EQ(runServerCommand({"release", "publish", "2.3", "--file", "windows=" + exe, "--file",
                              elf, "--data", fx.dir},
                             ""),
            0);
  api::Client c = api::New(srv.base(), "");
  auto release = c.AppVersion(dl());
  ASSERT_TRUE(release);
  EXPECT_EQ(release->Version, "2.3");
  EXPECT_EQ(release->Downloads, (std::map<std::string, std::string>{
                                    {"linux", srv.base() + "/releases/2.3/linux"},
                                    {"windows", srv.base() + "/releases/2.3/windows"}}));
  auto served = httplib::Client(srv.base()).Get("/releases/2.3/windows");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, "MZ");
  // With the signed statement of what it is.
  auto statement = httplib::Client(srv.base()).Get("/releases/2.3/windows.statement");
  ASSERT_TRUE(statement);
  auto said = wire::ParseStatement(statement->body);
  ASSERT_TRUE(said) << statement->body;
  EXPECT_EQ(said->Statement.Version, "2.3");
  EXPECT_EQ(said->Statement.Platform, "windows");
  EXPECT_EQ(said->Statement.Size, 2);
  ASSERT_TRUE(c.Login(dl(), "op@example.com", "op password"));
  auto me = c.Me(dl());
  EXPECT_EQ(me->Terms.Current, "2026-06-01");
  EXPECT_TRUE(me->Terms.NeedsAcceptance);
  EXPECT_EQ(me->Credits, 7);
}

// Operator mistakes end at once with a clear message: nothing half-done,
// no database made for a mistyped command, no raw database error.
TEST(ServerReliability, OperatorMistakesAreRefusedClearly) {
  Fixture fx(0);
  std::string err;
  for (const char* listen :
       {"127.0.0.1:8787x", "127.0.0.1:0x", "127.0.0.1:70000", "127.0.0.1:-1", "127.0.0.1:"}) {
    // The time limit matters: if a bad port were accepted, the service would keep running until
    // killed, and the -1 returned then is not the expected 2.
    EXPECT_EQ(runServerCommand({"serve", "--listen", listen, "--data", fx.dir}, "", nullptr, &err,
                               std::chrono::seconds(10)),
              2)
        << listen;
    EXPECT_NE(err.find("--listen needs a port from 0 to 65535"), std::string::npos) << err;
  }
  // Covers too large, negative, not a number, infinite and trailing letters. NaN compares false
  // with everything, so a test for "below 0 or above the maximum" would let it through.
  for (const char* tokens : {"1e16", "-1", "nan", "inf", "12abc"}) {
    EXPECT_EQ(
        runServerCommand({"user", "add", "big@example.com", "--tokens", tokens, "--data", fx.dir},
                         "big password\n", nullptr, &err),
        2)
        << tokens;
    EXPECT_NE(err.find("--tokens needs a number from 0 to 1000000000"), std::string::npos) << err;
  }
  std::string fresh = fx.dir + "/fresh";
  EXPECT_EQ(
      runServerCommand({"user", "remove", "a@example.com", "--data", fresh}, "", nullptr, &err), 2);
  EXPECT_NE(err.find("unknown command"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(fresh));

  // An address with control characters is refused at sign-up; one already
  // stored is shown cleaned, never raw on the operator's terminal.
  EXPECT_NE(runServerCommand({"user", "add", "ctl\x1b[2J@example.com", "--data", fx.dir},
                             "ctl password\n"),
            0);
  {
    // Writes to the database directly, since the sign-up command refuses such an address. The
    // block releases the lease and the pool before the list command runs.
    auto pool = Pool::open(fx.dir + "/tavrin.db");
    ASSERT_TRUE(pool);
    auto c = (*pool)->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE(
        (*c)->exec("INSERT INTO users(email, password_hash, tos_accepted, created_at)"
                   " VALUES (?, 'h', ?, 'now')",
                   {"old\x1b]0;pwned\x07\xc2\x9b@example.com", "v\r1"}));
  }
  std::string list;
  EXPECT_EQ(runServerCommand({"user", "list", "--data", fx.dir}, "", &list), 0);
  // Escape becomes the first question mark and bell the second. The bytes C2 9B are a single
  // control character in UTF-8, so they give just one more. The carriage return in the terms is
  // replaced in the same way.
  EXPECT_NE(list.find("old?]0;pwned??@example.com\t0 tokens\tverified\tterms v?1"),
            std::string::npos)
      << list;
  EXPECT_EQ(list.find('\x1b'), std::string::npos);
  EXPECT_EQ(list.find("ctl"), std::string::npos);
}

// A second service on a port in use is refused it, rather than taking
// turns with the first (where a client signed in on one would be told by
// the other that its session had ended); the first goes on answering.
TEST(ServerReliability, APortInUseIsRefused) {
  Fixture fx(0);
  ServerProcess first(fx.dir, 0);
  ASSERT_FALSE(first.base().empty()) << first.firstLine();
  std::string out, err;
  // The second service gets its own data directory, so the port is all the two compete for. If it
  // did start, it would be killed at the limit and return -1, which is why the code must be above
  // 0 and not merely nonzero.
  int code = runServerCommand({"serve", "--listen", "127.0.0.1:" + std::to_string(first.port()),
                               "--data", fx.dir + "-second"},
                              "", &out, &err, std::chrono::seconds(10));
  std::filesystem::remove_all(fx.dir + "-second");
  EXPECT_GT(code, 0) << out << err;
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("can't listen on 127.0.0.1:" + std::to_string(first.port()) +
                     ": address already in use"),
            std::string::npos)
      << err;
  httplib::Client c("127.0.0.1", first.port());
  auto r = c.Get("/app-version");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace tavrin::server
