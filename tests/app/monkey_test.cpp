// Random keys, pastes, resizes and passing time against the app and a
// scripted service: nothing crashes, and the model's invariants hold after
// every message.
#include <gtest/gtest.h>

#include <random>

#include "../cli/harness.h"
#include "harness.h"

namespace tavrin::app::testing {
namespace {

using Scripted = tavrin::testing::Service;

// The ASSERT macros need a function returning void and leave only this one, so the caller has to
// ask for a fatal failure afterwards.
void checkInvariants(const model& m, int step) {
  ASSERT_FALSE(m.difficulties.empty()) << "step " << step;
  ASSERT_FALSE(m.subjects.empty()) << "step " << step;
  ASSERT_FALSE(m.picker && m.compose) << "a picker and a composer at once, step " << step;
  const auto matches = m.paletteMatches();
  ASSERT_GE(m.paletteIndex, 0) << "step " << step;
  // With no matches no index is in range, so only the lower bound above applies; the picker below
  // is treated the same way.
  if (!matches.empty()) {
    ASSERT_LT(m.paletteIndex, static_cast<int>(matches.size())) << "step " << step;
  }
  if (m.picker && !m.picker->items.empty()) {
    ASSERT_GE(m.picker->selected, 0);
    ASSERT_LT(m.picker->selected, static_cast<int>(m.picker->items.size()));
  }
  // A finished answer must be let go, not left in place with its done flag set.
  if (m.typing) {
    ASSERT_FALSE(m.typing->done) << "step " << step;
  }
  // Holds even after a resize to zero rows.
  ASSERT_GE(m.vp.height, 1) << "step " << step;
}

TEST(Monkey, TwentyThousandRandomInputsKeepTheModelWhole) {
  Scripted svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam","credits":500})");
  svc.reply("GET", "/difficulties", 200,
            R"({"difficulties":[{"id":"gcse","label":"GCSE","description":"14 to 16"}]})");
  // The empty list is deliberate input: the model must still have a subject to offer, as
  // checkInvariants() demands.
  svc.reply("GET", "/subjects", 200, R"({"subjects":[]})");
  svc.reply("POST", "/solve", 200,
            R"({"response":"[topic] Sums\n[step 1] Add $2+3$.\n[step 2] So \\(5\\).\n[answer] 5",)"
            R"("creditsUsed":3,"creditsRemaining":497,"solveId":11})");

  // Enter is listed three times, so 3 of the 47 picks submit whatever has gathered in the input.
  // "é" and "語" take several bytes each, and the second is two columns wide.
  const std::vector<std::string_view> keys = {
      "a",         "b",      "z",      "1",      "2",      "+",      "?",      "/",
      "!",         " ",      "é",      "語",     "enter",  "enter",  "enter",  "tab",
      "shift+tab", "esc",    "up",     "down",   "left",   "right",  "home",   "end",
      "backspace", "delete", "pgup",   "pgdown", "ctrl+a", "ctrl+b", "ctrl+e", "ctrl+g",
      "ctrl+l",    "ctrl+n", "ctrl+o", "ctrl+p", "ctrl+r", "ctrl+s", "ctrl+t", "ctrl+u",
      "ctrl+w",    "ctrl+x", "ctrl+c", "f1",     "f2",     "alt+b",  "insert"};
  // Whole commands, which random keys would hardly ever spell, beside a partial one, an unknown
  // one, a long unbroken run, control characters and a line break.
  const std::vector<std::string> pastes = {"/level",
                                           "/subject",
                                           "/difficulty",
                                           "/help",
                                           "/steps off",
                                           "/steps on",
                                           "/animations",
                                           "/rendering simple",
                                           "/clear",
                                           "/version",
                                           "!!",
                                           "/he",
                                           "what is 2+3",
                                           "?why",
                                           std::string(250, 'x'),
                                           "\x1b[31mred\x07",
                                           "/tos",
                                           "/account",
                                           "/nope",
                                           "line\nbreak"};

  // Fixed, so that a failing sequence can be run again.
  const unsigned seed = 20261215;
  std::mt19937 rng(seed);
  // Each new app shares the one scripted service, so the request count at the end covers all
  // restarts.
  auto fresh = [&] {
    auto app = std::make_unique<AppDriver>(svc.address(), signedIn("tok"), 80, 24);
    app->start();
    return app;
  };
  auto app = fresh();
  int restarts = 0;
  for (int step = 0; step < 20000; ++step) {
    // Out of 100: 80 keys, 8 pastes, 5 resizes and 7 jumps in time.
    const int r = static_cast<int>(rng() % 100);
    if (r < 80) {
      app->key(keys[rng() % keys.size()]);
    } else if (r < 88) {
      app->paste(pastes[rng() % pastes.size()]);
    } else if (r < 93) {
      // Widths run from 0 to 199 and heights from 0 to 59, so windows with no room at all are
      // included.
      app->resize(static_cast<int>(rng() % 200), static_cast<int>(rng() % 60));
    } else {
      app->advance(std::chrono::milliseconds(rng() % 1500));
    }
    (void)app->m->view();
    checkInvariants(*app->m, step);
    // Stops at the first broken rule, since later steps would only repeat it.
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "seed " << seed;
      return;
    }
    // Keys such as ctrl+c can end the app; a new one takes over so that the remaining steps still
    // test something.
    if (app->quitted()) {
      ++restarts;
      app = fresh();
    }
  }
  RecordProperty("restarts", restarts);
  std::printf("monkey: %d restarts, %zu requests\n", restarts, svc.seen().size());
}

}  // namespace
}  // namespace tavrin::app::testing
