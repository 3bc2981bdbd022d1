// The terms screen against a scripted service: what it shows for never
// accepted and changed terms, its width, the accept keys, one request at a
// time, and every way an acceptance can end.
#include <gtest/gtest.h>

#include <sstream>

#include "../cli/harness.h"
#include "core/strings.h"
#include "harness.h"
#include "replies.h"
#include "term/text.h"

namespace tavrin::app::testing {
namespace {

using Scripted = tavrin::testing::Service;

// Splices tos in as it stands, without quoting or escaping, so it must be a complete JSON value.
std::string meNeedingTerms(std::string_view tos) {
  return R"({"username":"sam","credits":5,"tos":)" + std::string(tos) + "}";
}

constexpr std::string_view kChanged =
    R"({"current":"2026-03-01","accepted":"2025-11-01","summary":"We now keep answers for a year.)"
    R"(\u001b[2J\u009b","needsAcceptance":true})";

class Terms : public ::testing::Test {
 protected:
  // The /me reply is scripted before start, because it is what puts the app on the terms screen.
  // ASSERT_EQ returns from the function it stands in, which is why this helper returns void.
  void open(std::string_view tos, int width = 100) {
    svc.reply("GET", "/me", 200, meNeedingTerms(tos));
    app = std::make_unique<AppDriver>(svc.address(), signedIn("tok"), width, 40);
    app->start();
    ASSERT_EQ(app->m->screen, screenTerms);
  }
  // The widest line of the summary box (its top border).
  int boxWidth() const {
    std::istringstream in(app->screen());
    for (std::string line; std::getline(in, line);) {
      // Measured from the corner in terminal columns, not bytes: a box-drawing character takes
      // three bytes in UTF-8. The -1 below means that no line holds a corner, so no box was drawn.
      const size_t at = line.find("╭");
      if (at != std::string::npos) return term::StringWidth(TrimSpace(line.substr(at)));
    }
    return -1;
  }
  // Keeps the order of svc.seen(), so index 0 is the first try and index 1 the second.
  std::vector<tavrin::testing::Seen> accepts() {
    std::vector<tavrin::testing::Seen> out;
    for (const auto& s : svc.seen())
      if (s.target == "/tos/accept") out.push_back(s);
    return out;
  }
  // Declared before app so that it is destroyed after it: the app is built with this service's
  // address.
  Scripted svc;
  std::unique_ptr<AppDriver> app;
};

TEST_F(Terms, NeverAcceptedTermsWithoutASummaryShowNoBox) {
  // The summary is not empty on the wire: it holds spaces and a BEL. Once it is cleaned and
  // trimmed nothing is left, and that must count as no summary.
  open(R"({"current":"2026-03-01","accepted":"","summary":"  \u0007 ","needsAcceptance":true})");
  const std::string s = app->screen();
  EXPECT_NE(s.find("Please review our Terms"), std::string::npos) << s;
  EXPECT_NE(s.find("To keep using Tavrin, read the Terms of Service"), std::string::npos) << s;
  EXPECT_EQ(s.find("changed on"), std::string::npos) << s;
  EXPECT_EQ(boxWidth(), -1) << s;
  EXPECT_NE(s.find("Read them at https://tavrin.example/legal#tos"), std::string::npos) << s;
  EXPECT_NE(s.find("enter I agree · ctrl+t open the terms"), std::string::npos) << s;
  EXPECT_NE(s.find("ctrl+c twice quit"), std::string::npos) << s;
}

TEST_F(Terms, ChangedTermsShowTheDateAndTheCleanedSummaryInABox) {
  open(kChanged);
  const std::string raw = app->m->view();
  const std::string s = app->screen();
  EXPECT_NE(s.find("We've updated our Terms"), std::string::npos) << s;
  EXPECT_NE(s.find("The Terms of Service changed on 1 March 2026."), std::string::npos) << s;
  // Only the ESC byte is dropped. The rest of the sequence, [2J, stays as harmless visible text.
  EXPECT_NE(s.find("│ We now keep answers for a year.[2J"), std::string::npos) << s;
  EXPECT_EQ(raw.find("\x1b[2J"), std::string::npos);
  // U+009B is the one-character form of ESC [, encoded in UTF-8 as C2 9B, so it has to go as well.
  EXPECT_EQ(raw.find("\xc2\x9b"), std::string::npos);
}

TEST_F(Terms, TheContentWidthFollowsTheWindowWithinItsBounds) {
  // The content is the window less 4 columns, held between 20 and 56: 30 gives 26, 200 is cut to
  // 56, 12 would give 8 and is raised to 20, and 60 gives exactly 56.
  for (auto [window, content] : {std::pair{30, 26}, {200, 56}, {12, 20}, {60, 56}}) {
    open(kChanged, window);
    EXPECT_EQ(boxWidth(), content) << "window " << window << "\n" << app->screen();
  }
}

TEST_F(Terms, OnlyEnterAndLowerCaseYAcceptAndOnlyOnceAtATime) {
  open(kChanged);
  svc.reply("POST", "/tos/accept", 200,
            R"({"tos":{"current":"2026-03-01","accepted":"2026-03-01","needsAcceptance":false}})");
  // The service would answer an acceptance with success, so a key wrongly taken as consent would
  // show up in accepts().
  for (const char* k : {"Y", "n", "space", "esc", "a"}) app->key(k);
  EXPECT_TRUE(accepts().empty());
  EXPECT_FALSE(app->m->termsBusy);

  // Holding the runner keeps the first request pending, so the busy state can be seen and further
  // keys pressed during it. One held command after three presses shows that the later two started
  // nothing.
  app->runner().hold();
  app->key("enter");
  EXPECT_TRUE(app->m->termsBusy);
  EXPECT_TRUE(app->shows("Saving…"));
  app->key("enter");
  app->key("y");
  EXPECT_EQ(app->runner().held(), 1u);
  app->runner().release();

  ASSERT_EQ(accepts().size(), 1u);
  EXPECT_EQ(accepts()[0].body, R"({"version":"2026-03-01"})");
  EXPECT_EQ(app->m->screen, screenChat);
  EXPECT_FALSE(app->m->terms);
  const std::string t = app->transcript();
  const size_t welcome = t.find("Ask a question to get a step by step walkthrough.");
  const size_t thanks = t.find("Thanks for agreeing to the Terms of Service.");
  ASSERT_NE(welcome, std::string::npos) << t;
  ASSERT_NE(thanks, std::string::npos) << t;
  EXPECT_LT(welcome, thanks);
}

TEST_F(Terms, LowerCaseYAcceptsToo) {
  open(kChanged);
  svc.reply("POST", "/tos/accept", 200,
            R"({"tos":{"current":"2026-03-01","accepted":"2026-03-01","needsAcceptance":false}})");
  app->key("y");
  EXPECT_EQ(accepts().size(), 1u);
  EXPECT_EQ(app->m->screen, screenChat);
}

TEST_F(Terms, NewerTermsOnAcceptShowTheNewerStatusWithTheServicesMessage) {
  open(kChanged);
  // The replies are used in turn: the 409 carries both an error and the newer terms, and the 200
  // answers the second try.
  replies(svc, "POST", "/tos/accept",
          {{409, R"({"error":"The terms changed again.\u001b[31m Read them.","tos":{"current":)"
                 R"("2026-04-15","accepted":"2025-11-01","summary":"Second change.",)"
                 R"("needsAcceptance":true}})"},
           {200, R"({"tos":{"current":"2026-04-15","accepted":"2026-04-15",)"
                 R"("needsAcceptance":false}})"}});
  app->key("enter");
  EXPECT_EQ(app->m->screen, screenTerms);
  ASSERT_TRUE(app->m->terms);
  EXPECT_EQ(app->m->terms->Current, "2026-04-15");
  EXPECT_EQ(app->m->termsErr, "The terms changed again.[31m Read them.");
  const std::string s = app->screen();
  EXPECT_NE(s.find("changed on 15 April 2026"), std::string::npos) << s;
  EXPECT_NE(s.find("Second change."), std::string::npos) << s;
  EXPECT_NE(s.find("The terms changed again."), std::string::npos) << s;

  // The next try sends the newer version.
  app->key("enter");
  ASSERT_EQ(accepts().size(), 2u);
  EXPECT_EQ(accepts()[1].body, R"({"version":"2026-04-15"})");
  EXPECT_EQ(app->m->screen, screenChat);
}

TEST_F(Terms, AFailedAcceptanceStaysWithTheErrorAndAnExpiredSessionGoesToLogin) {
  open(kChanged);
  // The 500 must leave the terms in place so that the user can try again; the 401 on that second
  // try ends the login.
  replies(
      svc, "POST", "/tos/accept",
      {{500, R"({"error":"Something broke."})"}, {401, R"({"error":"Your session has ended."})"}});
  app->key("enter");
  EXPECT_EQ(app->m->screen, screenTerms);
  EXPECT_TRUE(app->shows("Something broke."));
  EXPECT_EQ(app->m->terms->Current, "2026-03-01");

  app->key("enter");
  EXPECT_EQ(app->m->screen, screenLogin);
  // The app's own wording is shown here, not the service's "Your session has ended."
  EXPECT_EQ(app->m->loginErr, "Your session has expired. Please log in again.");
  EXPECT_EQ(app->cfg().Token, "");
}

TEST_F(Terms, CtrlTOpensTheTermsOrSaysWhereToReadThem) {
  open(kChanged);
  app->key("ctrl+t");
  ASSERT_EQ(app->opened.size(), 1u);
  EXPECT_EQ(app->opened[0], "https://tavrin.example/legal#tos");
  EXPECT_EQ(app->m->termsErr, "");

  // The failed acceptance leaves an error on the screen first, so the exact comparison below also
  // shows that the new message replaces it.
  svc.reply("POST", "/tos/accept", 500, R"({"error":"Something broke."})");
  app->key("enter");
  app->failOpen = true;
  app->key("ctrl+t");
  EXPECT_EQ(app->m->termsErr, "Open https://tavrin.example/legal#tos to read them.");
  EXPECT_TRUE(app->shows("Open https://tavrin.example/legal#tos to read them."));
}

TEST_F(Terms, CtrlCOnceShowsTheQuitHintAndTwiceQuits) {
  open(kChanged);
  app->key("ctrl+c");
  EXPECT_TRUE(app->shows("Press ctrl+c again to quit"));
  EXPECT_EQ(app->m->screen, screenTerms);
  app->key("ctrl+c");
  EXPECT_TRUE(app->quitted());
  EXPECT_TRUE(accepts().empty());
}

}  // namespace
}  // namespace tavrin::app::testing
