// The account commands against a scripted service: the account and
// sessions cards, ending logins, logging out, the password form and
// deleting the account, and where each of them leaves the app.
#include <gtest/gtest.h>

#include "../cli/harness.h"
#include "harness.h"
#include "replies.h"
#include "term/text.h"

namespace tavrin::app::testing {
namespace {

using Scripted = tavrin::testing::Service;
using std::chrono::system_clock;

// Copies each line, so the result outlives the string it was split from. Callers pass temporaries
// such as plain(card(60)), which are gone by the next statement.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  for (std::string_view l : term::SplitLines(s)) out.emplace_back(l);
  return out;
}

// --- The cards -----------------------------------------------------------------------------

TEST(AccountCard, HeadLinesAndRecentSolvesAlignedAndCut) {
  wire::Me me;
  // Only the escape byte goes. The "[2J" after it stays as ordinary text, which shows the name was
  // cleaned and not dropped.
  me.Username = "sam\x1b[2J@example.com";
  // Tokens are shown with at most three decimals, rounded, so 12.3456 becomes 12.346. Whole
  // numbers show none.
  me.Credits = 12.3456;
  me.CreatedAt = "2025-09-14T08:00:00Z";
  // One token, so that the singular "1 token" is covered beside "7 questions".
  me.Stats = {.totalTokens = 1, .totalSolves = 7, .totalImages = 2, .totalFlagged = 1};
  auto card = accountCard(me);
  EXPECT_EQ(lines(plain(card(60))), (std::vector<std::string>{
                                        "sam[2J@example.com",
                                        "Tokens    12.346",
                                        "Joined    2025-09-14",
                                        "Solved    7 questions, 1 token",
                                        "Images    2",
                                        "Flagged   1",
                                    }));

  // The line feed in the first excerpt must become a space, or one solve would take two rows. The
  // second CreatedAt has no time part and still has to give its date.
  me.RecentSolves = {
      {.Level = "short",
       .TokensUsed = 1.5,
       .PromptExcerpt = "solve\nx+1=2",
       .CreatedAt = "2026-03-01 10:00:00"},
      {.Level = "long",
       .TokensUsed = 12,
       .Flagged = 1,
       .PromptExcerpt = "a very long question that cannot fit the card",
       .CreatedAt = "2026-03-02"},
  };
  const auto got = lines(plain(accountCard(me)(40)));
  // Six head lines, an empty one, the "Recent" heading and two rows. The ASSERT guards the
  // indexing below.
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[6], "");
  EXPECT_EQ(got[7], "Recent");
  EXPECT_EQ(got[8], "2026-03-01  short   1.5  solve x+1=2");
  // The date, level and tokens with their gaps take 25 columns, which leaves 15 of the 40:
  // fourteen characters of the question and the ellipsis.
  EXPECT_EQ(got[9], "2026-03-02  long     12  a very long qu…");
  // Measured in columns, not bytes, since the ellipsis is three bytes of UTF-8 but one column
  // wide.
  EXPECT_EQ(term::StringWidth(got[9]), 40);
}

TEST(SessionsCard, LinesCleanedWithTimesTheCurrentOneAndTheSettingsLink) {
  // A fixed clock makes the ages exact. The first login is 59 seconds old and reads "just now",
  // the second is 23 hours old, and "yesterday" cannot be read as a time and gives "unknown". Both
  // ways of writing a timestamp are covered.
  const auto now =
      system_clock::time_point(std::chrono::seconds(1'772'366'400));  // 2026-03-01 12:00
  std::vector<wire::Session> sessions = {
      {.ID = "s1",
       .Label = "Firefox\x1b]0;owned\x07 on Linux",
       .LastUsedAt = "2026-03-01T11:59:01Z",
       .Current = true},
      {.ID = "s2\x1b[2J", .Label = "tavrin-cli", .LastUsedAt = "2026-02-28 13:00:00"},
      {.ID = "s3", .Label = "phone", .LastUsedAt = "yesterday"},
  };
  // The address ends in a stray escape byte, which must be gone from the visible line as well as
  // from the link target.
  auto card = sessionsCard(sessions, "https://tavrin.example/settings\x1b", [now] { return now; });
  const std::string raw = card(100);
  EXPECT_EQ(lines(plain(raw)), (std::vector<std::string>{
                                   "Sessions",
                                   "s1  Firefox]0;owned on Linux  used just now  this session",
                                   "s2[2J  tavrin-cli  used 23h ago",
                                   "s3  phone  used unknown",
                                   "End one with /sessions revoke <id>, or all of them with "
                                   "/sessions revoke-all.",
                                   "https://tavrin.example/settings",
                               }));
  // Checked on the raw card, because plain() takes control sequences out and would hide what is
  // being looked for. The bell from the label must be gone, while the link sequence the card
  // writes itself must be there.
  EXPECT_EQ(raw.find('\x07'), std::string::npos);
  EXPECT_NE(raw.find("\x1b]8;;https://tavrin.example/settings\x1b\\"), std::string::npos);

  const auto empty =
      lines(plain(sessionsCard({}, "https://x.example/settings", [now] { return now; })(100)));
  ASSERT_EQ(empty.size(), 4u);
  EXPECT_EQ(empty[1], "No listed sessions. This login is from before sessions were tracked.");
}

// --- The commands --------------------------------------------------------------------------

class Account : public ::testing::Test {
 protected:
  // The account reply is scripted before start(), which has to end on the chat screen. Its numbers
  // come back in later tests: 4.5 tokens on the account card and the balance of 1 in the deletion
  // hint. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    svc.reply("GET", "/me", 200,
              R"({"username":"sam@example.com","credits":1,"createdAt":"2025-09-14 08:00:00",)"
              R"("stats":{"totalSolves":3,"totalTokens":4.5}})");
    app = std::make_unique<AppDriver>(svc.address(), signedIn("tok-1"));
    app->start();
    ASSERT_EQ(app->m->screen, screenChat);
  }
  void run(std::string_view line) {
    app->type(line);
    app->key("enter");
  }
  // Searches the whole transcript, so text from an earlier command counts too. A test that repeats
  // a command must clear the entries first.
  bool said(std::string_view text) const {
    return app->transcript().find(text) != std::string::npos;
  }
  // Matches the target exactly and returns copies, so the list does not change when more requests
  // arrive.
  std::vector<tavrin::testing::Seen> requests(std::string_view target) {
    std::vector<tavrin::testing::Seen> out;
    for (const auto& s : svc.seen())
      if (s.target == target) out.push_back(s);
    return out;
  }
  // Signed out on this computer: the login screen, nothing left behind.
  void expectSignedOut(std::string_view notice) {
    // The token lives in the client, in the running config and in the saved config. All three must
    // be empty, or a restart or a later request would still use the old login.
    EXPECT_EQ(app->m->screen, screenLogin) << app->transcript();
    EXPECT_EQ(app->m->loginErr, notice);
    EXPECT_TRUE(app->m->entries.empty());
    EXPECT_FALSE(app->m->hasCredits);
    EXPECT_EQ(app->client().token(), "");
    EXPECT_EQ(app->cfg().Token, "");
    // back() on an empty vector is undefined, so this has to be an ASSERT.
    ASSERT_FALSE(app->saved.empty());
    EXPECT_EQ(app->saved.back().Token, "");
  }
  // Declared before the app so that it is destroyed after it: the driver works against this
  // service's address.
  Scripted svc;
  std::unique_ptr<AppDriver> app;
};

TEST_F(Account, AccountAndCtrlAAddTheCard) {
  run("/account");
  EXPECT_TRUE(said("Solved    3 questions, 4.5 tokens")) << app->transcript();
  // The card from /account is already in the transcript, so ctrl+a is judged by the entry count
  // and not by the text.
  const size_t n = app->m->entries.size();
  app->key("ctrl+a");
  EXPECT_EQ(app->m->entries.size(), n + 1);
}

TEST_F(Account, SessionsArgumentsThatAreNotAFormGiveTheUsage) {
  // Near misses of the accepted forms: an id left out, words after revoke-all, a capital letter
  // and an unknown word.
  for (const char* arg : {"revoke", "revoke-all now", "Revoke abc", "list", "revoke-all  x"}) {
    // Without this the usage line from the round before would satisfy the check.
    app->m->entries.clear();
    run(std::string("/sessions ") + arg);
    EXPECT_TRUE(said("Usage: /sessions, /sessions revoke <id> or /sessions revoke-all."))
        << arg << "\n"
        << app->transcript();
  }
  EXPECT_TRUE(requests("/sessions").empty());
}

TEST_F(Account, SessionsListsTheLogins) {
  // The date lies far back and the age grows as time passes, so the check below stops at "used ".
  svc.reply("GET", "/sessions", 200,
            R"({"sessions":[{"id":"abc","label":"tavrin-cli","lastUsedAt":"2020-01-01 00:00:00",)"
            R"("current":true}]})");
  run("/sessions");
  EXPECT_TRUE(said("abc  tavrin-cli  used ")) << app->transcript();
  EXPECT_TRUE(said("this session"));
  EXPECT_TRUE(said("https://tavrin.example/settings"));
}

TEST_F(Account, RevokingAnotherLoginSaysSoAndAFailureIsAnErrorLine) {
  svc.reply("POST", "/sessions/other/revoke", 200, R"({"current":false})");
  // The extra spaces must not end up in the id, or the request would miss the scripted path
  // /sessions/other/revoke.
  run("/sessions revoke   other ");
  EXPECT_TRUE(said("Ended session other.")) << app->transcript();
  EXPECT_EQ(app->m->screen, screenChat);

  // A 404 is an error line and no more: screen and token stay as they were.
  svc.reply("POST", "/sessions/gone/revoke", 404, R"({"error":"That session doesn't exist."})");
  run("/sessions revoke gone");
  EXPECT_TRUE(said("That session doesn't exist.")) << app->transcript();
  EXPECT_EQ(app->m->screen, screenChat);
  EXPECT_EQ(app->cfg().Token, "tok-1");
}

TEST_F(Account, RevokingThisLoginOrAllOfThemSignsOut) {
  // "current" in the reply decides. With true the app signs out, where the false in the test
  // before left it in the chat.
  svc.reply("POST", "/sessions/mine/revoke", 200, R"({"current":true})");
  run("/sessions revoke mine");
  expectSignedOut("Session ended. Please log in again.");
  // The address is kept for the next login. Only deleting the account clears it.
  EXPECT_EQ(app->m->email.value(), "sam@example.com");

  // The first app is signed out by now, so revoke-all needs a second one with its own token
  // against the same service.
  AppDriver again(svc.address(), signedIn("tok-2"));
  again.start();
  // The reply has no "current" field. Ending every login includes this one, so the app signs out
  // anyway.
  svc.reply("POST", "/sessions/revoke-all", 200, "{}");
  again.submit("/sessions revoke-all");
  EXPECT_EQ(again.m->screen, screenLogin);
  EXPECT_EQ(again.m->loginErr, "Session ended. Please log in again.");
  EXPECT_EQ(again.cfg().Token, "");
}

TEST_F(Account, LogoutEndsTheLocalSessionAndTellsTheServiceWithTheOldToken) {
  // The service fails on purpose: signing out on this computer must not depend on its answer.
  svc.reply("POST", "/logout", 500, R"({"error":"down"})");
  run("/logout");
  expectSignedOut("");
  const auto seen = requests("/logout");
  ASSERT_EQ(seen.size(), 1u);
  // The request carries the old token although the client's own token is empty by now, so it has
  // to be kept for the request before it is cleared.
  EXPECT_EQ(seen[0].cookie, "token=tok-1");
  EXPECT_EQ(app->m->loginErr, "");  // the service's failure is not shown

  // Signed out already: nothing to tell the service.
  app->m->screen = screenChat;
  (void)app->m->runLogout("");
  EXPECT_EQ(requests("/logout").size(), 1u);
  EXPECT_EQ(app->m->screen, screenLogin);
}

TEST_F(Account, PasswordFormRefusesAShortPasswordAndKeepsTheRenewedToken) {
  run("/password");
  ASSERT_TRUE(app->m->compose);
  EXPECT_TRUE(app->shows("Change password"));
  EXPECT_TRUE(app->shows("This logs out your other devices."));
  // The first submit fills in the current password and moves the form on to the new one.
  app->submit("old secret");
  EXPECT_TRUE(app->shows("At least 8 characters"));
  // Seven characters, one too few. The form stays open with the text still in it and nothing is
  // sent.
  app->submit("1234567");
  EXPECT_EQ(app->m->compose->problem, "That needs at least 8 characters.");
  EXPECT_TRUE(requests("/account/password").empty());

  // Changing the password brings a new token in Set-Cookie. It has to be in place before the
  // eighth character and enter below send the form.
  svc.reply("POST", "/account/password", 200, "{}", {{"Set-Cookie", "token=tok-new; Path=/"}});
  app->type("8");
  app->key("enter");
  EXPECT_FALSE(app->m->compose);
  const auto seen = requests("/account/password");
  ASSERT_EQ(seen.size(), 1u);
  // The quotes are part of the search, so the whole value must match and not just a piece of it.
  EXPECT_NE(seen[0].body.find("\"old secret\""), std::string::npos) << seen[0].body;
  EXPECT_NE(seen[0].body.find("\"12345678\""), std::string::npos) << seen[0].body;
  EXPECT_TRUE(said("Password changed. Your other devices have been logged out."));
  // The new token must reach the client, the config and the saved copy. If one kept tok-1, the
  // login would be lost on the next request or the next start.
  EXPECT_EQ(app->client().token(), "tok-new");
  EXPECT_EQ(app->cfg().Token, "tok-new");
  EXPECT_EQ(app->saved.back().Token, "tok-new");
  EXPECT_EQ(app->m->screen, screenChat);
}

TEST_F(Account, AWrongCurrentPasswordIsTheServicesMessage) {
  // A 403 is about the password typed, not about the login, so the app stays signed in. A 401
  // would lead to the login screen.
  svc.reply("POST", "/account/password", 403, R"({"error":"Your current password is not right."})");
  run("/password");
  app->submit("wrong one");
  app->submit("new password");
  EXPECT_TRUE(said("Your current password is not right.")) << app->transcript();
  EXPECT_EQ(app->cfg().Token, "tok-1");
  EXPECT_EQ(app->m->screen, screenChat);
}

TEST_F(Account, DeletionHintNamesTheBalanceOnceKnown) {
  run("/delete-account");
  ASSERT_TRUE(app->m->compose);
  EXPECT_TRUE(app->m->compose->danger);
  EXPECT_EQ(app->m->compose->hint,
            "This can't be undone. Your questions, answers and 1 token will be gone.");
  // Closes the form first, since the next command would otherwise be typed into it.
  app->key("esc");
  app->m->hasCredits = false;
  run("/delete-account");
  EXPECT_EQ(app->m->compose->hint,
            "This can't be undone. Your questions, answers and your tokens will be gone.");
}

TEST_F(Account, DeletingTheAccountForgetsTheAddressAndSignsOut) {
  // Two answers for the same path, used in order: the first submit is refused, the second goes
  // through.
  replies(
      svc, "POST", "/account/delete",
      {{403, R"({"error":"That password is not right, so the account was kept."})"}, {200, "{}"}});
  run("/delete-account");
  app->submit("not it");
  EXPECT_TRUE(said("That password is not right, so the account was kept."));
  EXPECT_EQ(app->m->screen, screenChat);
  // A refused deletion leaves the stored address alone.
  EXPECT_EQ(app->cfg().Email, "sam@example.com");

  run("/delete-account");
  app->submit("correct horse");
  expectSignedOut("Your account has been deleted.");
  // Unlike the other ways of signing out, this one forgets the address too, in the config, in the
  // saved copy and in the login form, which then starts at the empty address field.
  EXPECT_EQ(app->cfg().Email, "");
  EXPECT_EQ(app->saved.back().Email, "");
  EXPECT_EQ(app->m->email.value(), "");
  EXPECT_TRUE(app->m->email.focused());
}

TEST_F(Account, AnExpiredSessionDuringAnAccountCommandGoesToLogin) {
  svc.reply("GET", "/sessions", 401, R"({"error":"Your session has ended."})");
  run("/sessions");
  EXPECT_EQ(app->m->screen, screenLogin);
  // The app shows its own wording here and not the service's text from the 401.
  EXPECT_EQ(app->m->loginErr, "Your session has expired. Please log in again.");
}

}  // namespace
}  // namespace tavrin::app::testing
