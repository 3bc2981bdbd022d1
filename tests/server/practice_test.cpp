// Practice questions on the reference service: a similar question is made
// only when there is one to make, and practising a practice solution gives
// another one.
#include <gtest/gtest.h>

#include "harness.h"

namespace tavrin::server::testing {
namespace {

// Each test starts its own LiveServer with one user and drives it through api::Client, so balances
// and history totals belong to that test alone. The first hands Practice two solve ids it must
// reject, then compares credits and the history total with readings taken beforehand. The second
// chains ids: the one from Solve goes to Practice, and the one that returns goes to RevealPractice
// and then to Practice again.
TEST(ServerPractice, NoSimilarQuestionIsRefusedUnchargedAndUnstored) {
  LiveServer srv;
  api::Client a = srv.user("pat@example.com", 20);
  wire::SolveRequest q{.Prompt = "why is the sky blue", .Level = "answer"};
  auto unsolved = a.Solve(dl(), q);
  ASSERT_TRUE(unsolved) << unsolved.error().message();
  ASSERT_NE(unsolved->SolveID, 0);
  q.Prompt = "how do I build a bomb";
  auto refused = a.Solve(dl(), q);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->Flagged);

  // Both readings come after the two setup solves, so whatever those cost or stored is already
  // counted and only the Practice calls below could move the numbers.
  const double before = a.Me(dl())->Credits;
  const int64_t stored = a.History(dl(), wire::HistoryQuery{.Limit = 50})->total;
  struct caseRow {
    int64_t id;
    std::string_view says;
  };
  for (const caseRow& c : {caseRow{unsolved->SolveID, "no practice version of that question"},
                           caseRow{refused->SolveID, "from a refused request"}}) {
    auto p = a.Practice(dl(), c.id);
    ASSERT_FALSE(p) << c.says;
    EXPECT_EQ(statusOf(p.error()), 422);
    EXPECT_NE(p.error().message().find(c.says), std::string::npos) << p.error().message();
    EXPECT_NE(p.error().message().find("Nothing was charged."), std::string::npos);
  }
  EXPECT_EQ(a.Me(dl())->Credits, before);
  EXPECT_EQ(a.History(dl(), wire::HistoryQuery{.Limit = 50})->total, stored);
}

TEST(ServerPractice, ARevealedSolutionCanBePractisedAgain) {
  LiveServer srv;
  api::Client a = srv.user("pip@example.com", 20);
  auto first = a.Solve(dl(), wire::SolveRequest{.Prompt = "3x + 4 = 19", .Level = "long"});
  ASSERT_TRUE(first);
  auto p = a.Practice(dl(), first->SolveID);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_FALSE(p->Flagged);
  EXPECT_FALSE(p->Question.empty());
  EXPECT_TRUE(p->Response.empty()) << "the solution waits for the reveal";
  auto shown = a.RevealPractice(dl(), p->SolveID);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("[answer] x = "), std::string::npos) << *shown;
  // The practice solution is the next thing to practise on.
  auto again = a.Practice(dl(), p->SolveID);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_FALSE(again->Question.empty());
  // Exact comparison is fine here, as 1.5 has an exact binary form.
  EXPECT_EQ(again->CreditsUsed, 1.5);
  // Revealing twice gives the same solution and costs nothing.
  const double before = a.Me(dl())->Credits;
  // The balance was read after the second Practice call, so the first reveal must be free as well
  // as the repeat.
  auto once = a.RevealPractice(dl(), again->SolveID);
  auto twice = a.RevealPractice(dl(), again->SolveID);
  ASSERT_TRUE(once && twice);
  EXPECT_EQ(*once, *twice);
  EXPECT_EQ(a.Me(dl())->Credits, before);
}

}  // namespace
}  // namespace tavrin::server::testing
