// The reference service on loopback, through the client library:
// non-streamed answers per second, and history search latency (median and
// 99th percentile) for an account with 100,000 stored answers.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <random>
#include <thread>

#include "api/client.h"
#include "http/http.h"
#include "service/service.h"
#include "wire/codec.h"

namespace {

using namespace tavrin;
using namespace tavrin::server;

// A running service for one benchmark group: a temporary directory with its database, the HTTP
// server over it and the thread serving requests. The thread keeps a pointer to this object, which
// can be neither copied nor moved because of its unique_ptr members and its own destructor.
struct Live {
  std::string dir;
  std::unique_ptr<Service> svc;
  std::unique_ptr<HttpServer> http;
  std::thread thread;
  std::string base;
  explicit Live(const std::string& tag) {
    char tmpl[] = "/tmp/tavrin-server-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    svc = std::move(*Service::open(dir + "/" + tag + ".db", Options{}, NewMathsTutor()));
    HttpOptions o;
    // With no delay between streamed pieces, the streaming benchmark times the work and the
    // transport instead of deliberate pacing.
    o.streamDelay = std::chrono::milliseconds(0);
    http = std::make_unique<HttpServer>(*svc, o);
    // Port 0 lets the system choose a free port, so two Live servers can run in one process. The
    // chosen port goes into base, which clients and the raw HTTP benchmarks read back.
    int port = *http->bind("127.0.0.1", 0);
    base = "http://127.0.0.1:" + std::to_string(port);
    svc->options().publicBase = base;
    // Started last, once the port is bound and publicBase is set, so that no request is served
    // with half-filled options.
    thread = std::thread([this] { http->run(); });
  }
  ~Live() {
    // The order matters: stop() lets run() return so that join() can finish, the server goes
    // before the service it refers to, and the directory is removed once the service has been
    // destroyed.
    http->stop();
    thread.join();
    http.reset();
    svc.reset();
    std::filesystem::remove_all(dir);
  }
  api::Client user(const std::string& email, double tokens) {
    (void)svc->addUser(email, "bench password", tokens, true, true);
    api::Client c = api::New(base, "");
    (void)c.Login(Deadline::in(std::chrono::seconds(20)), email, "bench password");
    return c;
  }
};

// Built on the first call and shared by the HTTP solve and streaming benchmarks until the process
// exits. They use one database, so each picks its own email prefix: "b", "m" or "stream".
Live& solveServer() {
  static Live live("solve");
  return live;
}

// One simple question per iteration, each thread with its own account.
void BM_SimpleSolveOverHttp(benchmark::State& state) {
  static std::vector<api::Client> clients;
  static std::once_flag once;
  // The library enters this function once per thread and again while it settles the iteration
  // count, so call_once keeps account creation to a single time. Eight accounts match the largest
  // thread count registered below.
  std::call_once(once, [] {
    for (int i = 0; i < 8; ++i)
      clients.push_back(solveServer().user("b" + std::to_string(i) + "@example.com", 1e9));
  });
  api::Client& c = clients[static_cast<size_t>(state.thread_index()) % clients.size()];
  wire::SolveRequest q{.Prompt = "12 + 7 * 3", .Level = "answer"};
  // Local to each thread. The library adds up counters and item counts across threads, so the
  // report shows totals for the whole run.
  int64_t failed = 0;
  for (auto _ : state) {
    auto r = c.Solve(Deadline::in(std::chrono::seconds(20)), q);
    if (!r) ++failed;
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}
// The solving happens on the server's threads, so the CPU time of the client threads would miss
// most of it. Wall-clock time gives the true rate.
BENCHMARK(BM_SimpleSolveOverHttp)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// The engine alone, for comparison.
void BM_EngineSolve(benchmark::State& state) {
  auto t = NewMathsTutor();
  for (auto _ : state) benchmark::DoNotOptimize(t->solve("3(x + 2) = 2x - 4", "long"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineSolve);

// A mix of the tutor's topics, in students' words, fully explained.
const char* const kTopicMix[] = {
    "Increase 50 by 20%",
    "express 18 as a percentage of 72",
    "Solve x^2 + 5x + 6 = 0",
    "Solve x^2 + 3x + 1 = 0",
    "Solve the simultaneous equations 3x + 2y = 16 and 2x + 3y = 14",
    "Expand (x + 2)(x + 3)",
    "factorise 2x^2 + 7x + 3",
    "simplify (2x^3)^2 * x^4",
    "Make t the subject of v = u + at",
    "Share 60 in the ratio 2:3",
    "mean, median, mode and range of 4, 8, 8, 2, 9",
    "Write 45000 in standard form",
    "differentiate 3x^4 - 2x^3 + x - 7",
    "Solve 3(x + 2) = 2x - 4",
    "2 1/2 + 3/4 * (5 - 1/3)",
};

void BM_EngineTopicMix(benchmark::State& state) {
  auto t = NewMathsTutor();
  // Walks the 15 prompts in turn and wraps round, so iteration 15 asks prompt 0 again and the
  // reported time is an average over the mix.
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(t->solve(kTopicMix[i++ % std::size(kTopicMix)], "long"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineTopicMix);

// The mix over HTTP, stored and charged, each thread with its own account.
void BM_TopicMixSolveOverHttp(benchmark::State& state) {
  static std::vector<api::Client> clients;
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 8; ++i)
      clients.push_back(solveServer().user("m" + std::to_string(i) + "@example.com", 1e9));
  });
  api::Client& c = clients[static_cast<size_t>(state.thread_index()) % clients.size()];
  // Each thread starts at a different prompt, so they don't all ask the same question in step:
  // thread 3 begins with "Solve x^2 + 3x + 1 = 0".
  size_t i = static_cast<size_t>(state.thread_index());
  // A failed call and a reply that used no credits are counted apart. The second arrives as a
  // success, so without its own counter it would pass for a solved question.
  int64_t failed = 0, refused = 0;
  for (auto _ : state) {
    wire::SolveRequest q{.Prompt = kTopicMix[i++ % std::size(kTopicMix)], .Level = "long"};
    auto r = c.Solve(Deadline::in(std::chrono::seconds(20)), q);
    if (!r)
      ++failed;
    else if (r->CreditsUsed == 0)
      ++refused;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_TopicMixSolveOverHttp)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// How soon the first step of a long answer reaches a streaming client on
// loopback, unpaced, against the time to the whole answer.
void BM_FirstStreamedStep(benchmark::State& state) {
  static api::Client c = solveServer().user("stream@example.com", 1e9);
  std::string sum = "1/2";
  // Builds 1/2 + 1/3 + ... + 1/26, a sum of 25 fractions, so the worked answer has many steps to
  // stream.
  for (int k = 3; k <= 26; ++k) sum += " + 1/" + std::to_string(k);
  wire::SolveRequest q{.Prompt = sum, .Level = "long"};
  std::vector<double> first, whole;
  int64_t failed = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // Stays negative until the first step is seen. A reply that ends without the marker is
    // therefore counted as failed, even if the call succeeded.
    double firstMs = -1;
    std::string seen;
    auto r = c.SolveStream(
        Deadline::in(std::chrono::seconds(20)),
        [&](std::string_view piece) {
          seen += piece;
          // Searches all the text so far and not just the new piece, because the marker may be
          // split between two pieces. Once the time is set the search is skipped.
          if (firstMs < 0 && seen.find("[step 1]") != std::string::npos)
            firstMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        },
        q);
    // Recorded for failed runs too, unlike the first-step time, so read the whole-answer median
    // together with the failed counter.
    whole.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (!r || firstMs < 0)
      ++failed;
    else
      first.push_back(firstMs);
  }
  // Takes its own copy to sort, so the caller's samples keep their order. The index is p times the
  // count, capped at the last element: with 300 samples, 0.99 picks index 297. No samples give 0.
  auto pct = [](std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
  };
  state.counters["first_step_p50_ms"] = pct(first, 0.5);
  state.counters["first_step_p99_ms"] = pct(first, 0.99);
  state.counters["whole_p50_ms"] = pct(whole, 0.5);
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_FirstStreamedStep)->Iterations(300)->UseRealTime();

// An account with 100,000 answers spread over ten topics.
struct History {
  // Members are initialised in this order: the server must be up before the client can sign in,
  // and both come before the constructor body. The account is the first in a fresh database, and
  // the inserts and hand-made Callers below count on its id being 1.
  Live live{"history"};
  api::Client client = live.user("many@example.com", 10);
  History() {
    auto lease = live.svc->pool().get();
    Conn& d = **lease;
    // A fixed seed gives the same questions on every run, so match counts and timings can be
    // compared between runs.
    std::mt19937 rng(7);
    const char* topics[] = {"Linear equations", "Fractions",
                            "Percentages",      "Powers",
                            "Decimals",         "Order of operations",
                            "Arithmetic",       "Simplifying expressions",
                            "Ratios",           "Area"};
    (void)d.tx([&]() -> Result<void> {
      // All rows go into one transaction, which avoids a commit for each of the 100,000 inserts.
      // Writing to the table directly also skips solving and charging.
      for (int i = 0; i < 100000; ++i) {
        // a runs from 2 to 98, b from 0 to 499 and c from 0 to 8999. A given b turns up in about 1
        // of 500 rows, so "x + 123 =" finds roughly 50 of the 25,000 equations.
        int a = static_cast<int>(rng() % 97) + 2, b = static_cast<int>(rng() % 500),
            c = static_cast<int>(rng() % 9000);
        std::string prompt;
        switch (i % 4) {
          case 0:
            prompt = "Solve " + std::to_string(a) + "x + " + std::to_string(b) + " = " +
                     std::to_string(c);
            break;
          case 1:
            // b + 1 keeps the denominator between 1 and 500, never zero.
            prompt =
                std::to_string(a) + "/" + std::to_string(b + 1) + " + 1/" + std::to_string(a + 1);
            break;
          case 2:
            // A quarter of the rows have this shape, so a search for "% of" matches 25,000 of
            // them: the common case against the rare one above.
            prompt = std::to_string(b) + "% of " + std::to_string(c);
            break;
          default:
            prompt = "Work out " + std::to_string(c) + " * (" + std::to_string(a) + " - " +
                     std::to_string(b) + ")";
        }
        // The topic follows i % 10, whatever the prompt says: row 11 is a "Work out" question
        // filed under Fractions. Each topic gets 10,000 rows, and every 50th row is saved, 2,000
        // in all.
        auto r = d.exec(
            "INSERT INTO solves(user_id, kind, level, tokens_milli, prompt, response, topic, "
            "subject, saved, created_at)"
            " VALUES (1, 'solve', 'long', 3000, ?, '[answer] 1', ?, 'maths', ?, '2026-01-01 "
            "10:00:00')",
            {prompt, topics[i % 10], i % 50 == 0});
        if (!r) return std::unexpected(r.error());
      }
      return {};
    });
  }
};

// Filled on first use, which each benchmark triggers before its timed loop. The data is shared, so
// rows added by one benchmark stay for those that run later.
History& history() {
  static History h;
  return h;
}

// Latency of one history request as the service answers it on loopback
// (a plain keep-alive HTTP client), or through the client library.
void searchLatency(benchmark::State& state, wire::HistoryQuery q, bool viaClientLibrary = false) {
  History& h = history();
  std::string base = h.live.base;
  // The port is whatever follows the last colon of the base address.
  httplib::Client raw("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
  raw.set_keep_alive(true);
  raw.set_url_encode(false);  // the query is encoded already
  httplib::Headers hd{{"Cookie", "token=" + h.client.token()}};
  std::string path = "/solves?" + api::HistoryQueryString(q);
  std::vector<double> ms;
  int64_t failed = 0, total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // Starts as a failure, so a missing reply or a status other than 200 is counted as failed
    // without a branch of its own.
    Result<wire::HistoryReply> r = fail("no reply");
    if (viaClientLibrary) {
      auto page = h.client.History(Deadline::in(std::chrono::seconds(20)), q);
      if (page) r = wire::HistoryReply{page->items, page->total};
    } else if (auto res = raw.Get(path.c_str(), hd); res && res->status == 200) {
      // Decoding is inside the timed part, so this path, like the client library's, covers the
      // request up to a usable reply.
      r = wire::DecodeAs<wire::HistoryReply>(res->body);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    if (!r)
      ++failed;
    else
      total = r->total;
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) {
    return ms.empty() ? 0
                      : ms[std::min(ms.size() - 1,
                                    static_cast<size_t>(p * static_cast<double>(ms.size())))];
  };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  // The total from the last good reply, which shows whether the query matched as many rows as
  // expected.
  state.counters["matches"] = static_cast<double>(total);
  state.counters["failed"] = static_cast<double>(failed);
}

// The same query in the service alone, without HTTP.
void BM_HistoryLatestPageInService(benchmark::State& state) {
  History& h = history();
  // A Caller made by hand skips authentication, which has its own benchmark below. Id 1 owns the
  // generated rows.
  Caller c{1, "", "many@example.com"};
  for (auto _ : state) benchmark::DoNotOptimize(h.live.svc->history(c, {.Limit = 20}));
}
BENCHMARK(BM_HistoryLatestPageInService);
void BM_HistoryRareInService(benchmark::State& state) {
  History& h = history();
  Caller c{1, "", "many@example.com"};
  for (auto _ : state)
    benchmark::DoNotOptimize(h.live.svc->history(c, {.Search = "x + 123 =", .Limit = 20}));
}
BENCHMARK(BM_HistoryRareInService);
// A search right after the account's answers changed reads the account's
// questions into memory again: the cost of the first search after a solve.
void BM_HistorySearchAfterAChangeInService(benchmark::State& state) {
  History& h = history();
  Caller c{1, "", "many@example.com"};
  int64_t flip = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The inner block gives the connection back to the pool before the search is timed. Row 1
      // starts out saved and flip starts at 0, so each update really changes the flag.
      auto lease = h.live.svc->pool().get();
      (void)(*lease)->exec("UPDATE solves SET saved = ? WHERE id = 1", {flip++ % 2});
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(h.live.svc->history(c, {.Search = "% of", .Limit = 20}));
  }
}
BENCHMARK(BM_HistorySearchAfterAChangeInService)->Unit(benchmark::kMillisecond)->UseRealTime();
// After a new answer only the new question is read.
void BM_HistorySearchAfterANewAnswerInService(benchmark::State& state) {
  History& h = history();
  Caller c{1, "", "many@example.com"};
  (void)h.live.svc->history(c, {.Search = "% of", .Limit = 20});
  // The search before the loop has already loaded the account's questions, so the first timed
  // search doesn't pay for reading them all.
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The new prompt matches the search, so the number of matches grows by one per iteration.
      // These rows remain and raise the counts in the history benchmarks that follow.
      auto lease = h.live.svc->pool().get();
      (void)(*lease)->exec(
          "INSERT INTO solves(user_id, kind, level, prompt, topic, created_at)"
          " VALUES (1, 'solve', 'long', '12% of 50', 'Percentages', '2026-01-02 10:00:00')");
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(h.live.svc->history(c, {.Search = "% of", .Limit = 20}));
  }
}
BENCHMARK(BM_HistorySearchAfterANewAnswerInService)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_AuthenticateInService(benchmark::State& state) {
  History& h = history();
  std::string token = h.client.token();
  for (auto _ : state) benchmark::DoNotOptimize(h.live.svc->authenticate(token));
}
BENCHMARK(BM_AuthenticateInService);

// The same request from a plain HTTP client, to tell client from server cost.
void BM_HistoryLatestPageRawHttp(benchmark::State& state) {
  History& h = history();
  std::string base = h.live.base;
  httplib::Client raw("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
  raw.set_keep_alive(true);
  httplib::Headers hd{{"Cookie", "token=" + h.client.token()}};
  // The reply body is not decoded here, and the path is fixed, so the time is the server's work
  // plus plain HTTP.
  for (auto _ : state) benchmark::DoNotOptimize(raw.Get("/solves?limit=20&offset=0", hd));
}
BENCHMARK(BM_HistoryLatestPageRawHttp)->UseRealTime();

void BM_HistoryLatestPage(benchmark::State& s) {
  searchLatency(s, {.Limit = 20});
}
void BM_HistoryLatestPageViaClientLibrary(benchmark::State& s) {
  searchLatency(s, {.Limit = 20}, true);
}
BENCHMARK(BM_HistoryLatestPageViaClientLibrary)->Iterations(300)->UseRealTime();
void BM_HistorySearchRare(benchmark::State& s) {
  searchLatency(s, {.Search = "x + 123 =", .Limit = 20});
}
void BM_HistorySearchCommon(benchmark::State& s) {
  searchLatency(s, {.Search = "% of", .Limit = 20});
}
void BM_HistorySearchShort(benchmark::State& s) {
  searchLatency(s, {.Search = "7", .Limit = 20});
}
void BM_HistoryTopicPage5(benchmark::State& s) {
  // An offset of 100 skips five full pages of 20.
  searchLatency(s, {.Topic = "Fractions", .Limit = 20, .Offset = 100});
}
void BM_HistorySavedOnly(benchmark::State& s) {
  searchLatency(s, {.SavedOnly = true, .Limit = 20});
}
// Fixed iteration counts set the sample size behind the percentiles: with 500 samples p99 is the
// fifth slowest, with 200 the second slowest.
BENCHMARK(BM_HistoryLatestPage)->Iterations(500)->UseRealTime();
BENCHMARK(BM_HistorySearchRare)->Iterations(500)->UseRealTime();
BENCHMARK(BM_HistorySearchCommon)->Iterations(200)->UseRealTime();
BENCHMARK(BM_HistorySearchShort)->Iterations(200)->UseRealTime();
BENCHMARK(BM_HistoryTopicPage5)->Iterations(500)->UseRealTime();
BENCHMARK(BM_HistorySavedOnly)->Iterations(500)->UseRealTime();

}  // namespace

// Servers and history data are created inside the benchmarks that use them, so a filtered run of
// the engine benchmarks alone starts neither.
BENCHMARK_MAIN();
