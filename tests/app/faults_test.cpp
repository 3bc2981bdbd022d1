// The app off the happy path, through its update step against a scripted
// service: resizing keeps the view where the student left it, a refused
// question comes back to the input, a service out of reach is said once in
// plain words.
#include <gtest/gtest.h>

#include <regex>

#include "../cli/harness.h"
#include "harness.h"
#include "replies.h"

namespace tavrin::app::testing {
namespace {

using Scripted = tavrin::testing::Service;

const std::string kLongReply =
    R"({"response":"[topic] Sums\n[step 1] First line of the working, long enough to wrap on a narrow window.\n)"
    R"([step 2] Second line of the working.\n[step 3] Third line.\n[answer] 5","creditsUsed":3,)"
    R"("creditsRemaining":47,"solveId":11})";

class Faults : public ::testing::Test {
 protected:
  void open(int w = 120, int h = 36) {
    svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
    svc.reply("GET", "/insights", 200, R"({"streak":3})");
    app = std::make_unique<AppDriver>(svc.address(), signedIn("tok"), w, h);
    app->start();
    ASSERT_EQ(app->m->screen, screenChat);
  }
  void run(std::string_view line) {
    app->type(line);
    app->key("enter");
  }
  // Entries that wrap at 60 columns but not at 120, each with its number.
  void fill(int n) {
    for (int i = 10; i < 10 + n; ++i)
      run("/zz" + std::to_string(i) + std::string(50, 'a'));
  }
  // The number of the first "/zzNN" entry in view, or -1.
  int firstInView() const {
    static const std::regex re("/zz([0-9]+)");
    std::smatch m;
    const std::string shown = plain(app->m->vp.view());
    return std::regex_search(shown, m, re) ? std::stoi(m[1]) : -1;
  }
  Scripted svc;
  std::unique_ptr<AppDriver> app;
};

// --- Resizing -----------------------------------------------------------------------------------

TEST_F(Faults, AViewAtTheBottomStaysThereThroughEveryResize) {
  svc.reply("POST", "/solve", 200, kLongReply);
  open();
  fill(20);
  run("2+3");
  app->settle();
  ASSERT_TRUE(app->m->typing && app->m->typing->waiting());
  for (auto [w, h] : {std::pair{80, 24}, {60, 20}, {120, 36}, {60, 12}, {61, 12}}) {
    app->resize(w, h);
    EXPECT_TRUE(app->m->vp.atBottom()) << w << "x" << h;
    EXPECT_NE(plain(app->m->vp.view()).find("First line"), std::string::npos) << w << "x" << h;
  }
  // The next step shows where the student is looking.
  app->key("enter");
  app->settle();
  EXPECT_NE(plain(app->m->vp.view()).find("Second line"), std::string::npos);
}

TEST_F(Faults, AViewScrolledUpKeepsItsFirstEntryThroughEveryResize) {
  open();
  fill(30);
  app->keys({"pgup", "pgup"});
  ASSERT_FALSE(app->m->vp.atBottom());
  const int first = firstInView();
  ASSERT_GT(first, 10);
  for (auto [w, h] : {std::pair{80, 24}, {60, 20}, {120, 36}, {60, 12}}) {
    app->resize(w, h);
    EXPECT_EQ(firstInView(), first) << w << "x" << h;
    EXPECT_FALSE(app->m->vp.atBottom()) << w << "x" << h;
  }
}

}  // namespace
}  // namespace tavrin::app::testing
