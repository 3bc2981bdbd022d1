// The history browser of the full-screen app, 120 × 36, against the
// reference service on loopback holding 100,000 stored answers for the
// account:
//   - BM_BrowserFrame: one key through the model's update step and the
//     view of the whole screen, with 1,000 items loaded (moving the
//     selection, or typing into the search and deleting again);
//   - BM_BrowserSearch: from a typed search's request leaving (the debounce
//     over) to the new list drawn: the service's answer on loopback, the
//     update step with it and the view.
// The model is driven directly; the commands its keys return (timers for
// the debounce and the preview) are not run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../tests/app/harness.h"
#include "app/history.h"
#include "harness.h"
#include "seed.h"

namespace {

using namespace std::chrono_literals;
using tavrin::app::testing::AppDriver;
using tavrin::app::testing::signedIn;
using tavrin::server::testing::LiveServer;
using tavrin::server::testing::Numbered;
using tavrin::server::testing::Store;

constexpr int kWidth = 120;
constexpr int kHeight = 36;
constexpr int kStored = 100000;
constexpr size_t kLoaded = 1000;

// One service with the long history and one app with its browser open and
// 1,000 items loaded, shared by the benchmarks.
struct Fixture {
  LiveServer live;
  std::unique_ptr<AppDriver> app;
  Fixture() {
    const std::string token = live.user("many@example.com", 100).token();
    Store(live.svc(), "many@example.com", Numbered(kStored));
    app = std::make_unique<AppDriver>(live.base(), signedIn(token, "many@example.com"), kWidth,
                                      kHeight);
    app->start();
    app->key("ctrl+r");
    for (int i = 0; i < 400 && browser().items.size() < kLoaded; ++i) app->key("pgdown");
    // Rest in the middle, with the previews around it fetched.
    browser().selected = 500;
    for (int i = 495; i <= 505; ++i) {
      const int64_t id = browser().items[static_cast<size_t>(i)].ID;
      if (auto d = app->client().GetSolve(tavrin::Deadline::in(20s), id))
        browser().details[id] = *d;
    }
  }
  // The first search reads the account's questions into the service's
  // index; the searches measured below find it ready.
  void warmUp() {
    if (coldSearchMs > 0) return;
    const auto start = std::chrono::steady_clock::now();
    tavrin::api::Client c = app->client();
    tavrin::wire::HistoryQuery q;
    q.Search = "warm";
    q.Limit = 40;
    (void)c.History(tavrin::Deadline::in(20s), q);
    coldSearchMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  tavrin::app::historyBrowser& browser() { return *app->m->browser; }
  double coldSearchMs = 0;  // the first search of the account (the service reads its index)
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool ready(benchmark::State& state, Fixture& f) {
  if (f.app->m->browser && f.browser().items.size() >= kLoaded && f.browser().total == kStored)
    return true;
  state.SkipWithError("the browser did not load 1,000 of 100,000 items");
  return false;
}

void key(tavrin::app::model& m, std::string_view name) {
  benchmark::DoNotOptimize(m.update(term::testing::KeyPress(name)));
}

void BM_BrowserFrameMove(benchmark::State& state) {
  Fixture& f = fixture();
  if (!ready(state, f)) return;
  tavrin::app::model& m = *f.app->m;
  size_t frames = 0;
  for (auto _ : state) {
    key(m, (frames++ & 1) ? "up" : "down");
    benchmark::DoNotOptimize(m.view());
  }
  state.counters["loaded"] = static_cast<double>(f.browser().items.size());
}
BENCHMARK(BM_BrowserFrameMove)->Unit(benchmark::kMicrosecond);

void BM_BrowserFrameType(benchmark::State& state) {
  Fixture& f = fixture();
  if (!ready(state, f)) return;
  tavrin::app::model& m = *f.app->m;
  size_t frames = 0;
  for (auto _ : state) {
    key(m, (frames++ & 1) ? "backspace" : "q");
    benchmark::DoNotOptimize(m.view());
  }
}
BENCHMARK(BM_BrowserFrameType)->Unit(benchmark::kMicrosecond);

// Searches alternate between a word most questions have, a topic and a
// number that few have; each timed from the request to the drawn list.
void BM_BrowserSearch(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.app->m->browser) {
    state.SkipWithError("the browser is not open");
    return;
  }
  f.warmUp();
  tavrin::app::model& m = *f.app->m;
  const std::vector<std::string> queries = {"question 12", "fractions", "99 * 5", "work out"};
  std::vector<double> ms;
  size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.browser().query.setValue(queries[n++ % queries.size()]);
    const int64_t seq = ++f.browser().seq;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    term::Cmd request = m.update(tavrin::app::historySearchMsg{seq});
    term::Msg answer = request();
    benchmark::DoNotOptimize(m.update(answer));
    benchmark::DoNotOptimize(m.view());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) {
    return ms[static_cast<size_t>(p * static_cast<double>(ms.size() - 1))];
  };
  state.counters["p50_ms"] = pct(0.5);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["max_ms"] = ms.back();
  state.counters["cold_first_search_ms"] = f.coldSearchMs;
}
BENCHMARK(BM_BrowserSearch)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
