// The real tavrin binary in tmux against the reference service: the terms
// screen in each of its cases (changed terms at start, terms required by a
// question, newer terms while reading, never accepted terms without a
// summary, declining by quitting) and the account commands (the card, the
// sessions list, ending one login and all of them, logging out, changing
// the password, deleting the account), each checked in the service's own
// database as well as on the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "../server/harness.h"
#include "../term/tmux.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tavrin::Deadline;
using tavrin::server::testing::dl;
using tavrin::server::testing::LiveServer;
using tavrin::testing::shellQuote;
using tavrin::testing::Tmux;

// Has to match the password live.user() gives its accounts, since the tests log in to them with
// it.
constexpr const char* kPassword = "correct horse";

// Gives an empty string when the file can't be opened.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The app in a tmux pane, its settings in a folder of its own and its
// environment passed through a sourced file (no secret in a process
// argument).
class AppRun {
 public:
  // Takes only the address from live. The tests declare live before the AppRun, so the pane is
  // torn down while the service still exists.
  explicit AppRun(LiveServer& live) {
    xdg_ = fs::path(t.dir()) / "xdg";
    // signIn writes into this folder and an ofstream doesn't create missing folders, so it has to
    // exist first.
    fs::create_directories(xdg_ / "tavrin");
    std::ofstream env(t.dir() + "/env.sh");
    env << "export TAVRIN_API=" << shellQuote(live.base()) << "\n"
        << "export XDG_CONFIG_HOME=" << shellQuote(xdg_.string()) << "\n"
        << "export HOME=" << shellQuote(t.dir()) << "\n"
        << "export TERM=xterm-256color\n";
    // The pane starts a plain shell, not the app, so one AppRun can launch the program several
    // times and the shell is there to report each exit status.
    t.tmux({"new-session", "-d", "-s", "t", "-x", "100", "-y", "36", "sh"});
  }
  fs::path configPath() const { return xdg_ / "tavrin" / "config.json"; }
  std::string config() const { return readFile(configPath()); }
  // The JSON is put together without escaping, so token and email must not hold quotes or
  // backslashes. Call it before launch, so that the program finds the login when it starts.
  void signIn(const std::string& token, const std::string& email) {
    std::ofstream(configPath()) << "{\"token\": \"" << token << "\", \"email\": \"" << email
                                << "\", \"seenGuide\": true}";
    // The temporary stream above is closed at the end of its statement, so the file is complete
    // before it is limited to its owner.
    fs::permissions(configPath(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Starts the program; when it ends the shell prints its exit status.
  void launch() {
    // A new number for each run keeps an earlier run's exit line from being taken for this one's.
    // The typed command holds tavrin-exit-1=$?, while the shell prints tavrin-exit-1=0, so the
    // echoed command can't match exitLine() either.
    ++runs_;
    t.literal("clear; . " + shellQuote(t.dir() + "/env.sh") + " && " +
              shellQuote(std::string(TAVRIN_BINARY_DIR) + "/tavrin") + "; echo tavrin-exit-" +
              std::to_string(runs_) + "=$?");
    t.keys({"Enter"});
  }
  // Ends in =0, so waiting for it succeeds only after a clean exit; a run that fails prints
  // another status and the wait runs out.
  std::string exitLine() const { return "tavrin-exit-" + std::to_string(runs_) + "=0"; }
  // Types a line, waits until the input shows it, then presses Enter.
  void enter(const std::string& line, const std::string& shown = "") {
    t.literal(line);
    EXPECT_TRUE(t.waitFor(shown.empty() ? line : shown)) << t.last();
    t.keys({"Enter"});
  }
  // A masked field: typed, seen as dots, then Enter.
  void enterSecret(const std::string& secret) {
    std::string dots;
    // One dot for each byte, which equals one for each character only while the secrets are plain
    // ASCII.
    for (size_t i = 0; i < secret.size(); ++i) dots += "•";
    enter(secret, dots);
  }
  bool waitFor(const std::string& text) { return t.waitFor(text); }
  bool waitGone(const std::string& text) {
    return t.waitUntil([&](const std::string& s) { return s.find(text) == std::string::npos; });
  }
  const std::string& last() const { return t.last(); }

  Tmux t;

 private:
  fs::path xdg_;
  int runs_ = 0;
};

// command -v exits with 0 only when the shell finds tmux, and its output is discarded to keep the
// test log readable.
bool haveTmux() {
  return system("command -v tmux >/dev/null 2>&1") == 0;
}

// --- What the service's database holds ----------------------------------------------------

int64_t count(LiveServer& live, const std::string& sql, int64_t id) {
  auto c = live.svc().pool().get();
  EXPECT_TRUE(c.has_value());
  auto n = (*c)->scalarInt(sql, {id});
  EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().message());
  return n && *n ? **n : -1;
}

// 0 means that no account has this e-mail, and the deletion test relies on that.
int64_t userID(LiveServer& live, const std::string& email) {
  auto users = live.svc().listUsers();
  EXPECT_TRUE(users.has_value());
  for (const auto& u : *users)
    if (u.email == email) return u.id;
  return 0;
}

// An empty result means the account exists but has accepted nothing, so a missing account gets a
// text of its own.
std::string termsAccepted(LiveServer& live, const std::string& email) {
  auto users = live.svc().listUsers();
  EXPECT_TRUE(users.has_value());
  for (const auto& u : *users)
    if (u.email == email) return u.termsAccepted;
  return "(no such user)";
}

// Polls every 50 ms for up to 30 seconds. The limit is checked only between calls, so a slow pred
// can run past it. The steady clock keeps changes to the system time from shortening or stretching
// the wait.
bool eventually(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The balance as the app writes it (whole or with a few decimals).
std::string balanceOf(tavrin::api::Client& c) {
  auto me = c.Me(dl());
  EXPECT_TRUE(me.has_value());
  std::ostringstream out;
  // Default stream formatting drops trailing zeros, so 100 prints as "100" and 98.5 as "98.5". A
  // failed request gives "-1".
  out << (me ? me->Credits : -1);
  return out.str();
}

// The service refuses the token (polled: a logout is sent in the background).
bool refused(LiveServer& live, const std::string& token) {
  // Asks through a client of its own, so only the token itself is tested. Any error other than
  // unauthorized, such as a failed connection, doesn't count as a refusal and is polled again.
  auto c = tavrin::api::New(live.base(), token);
  return eventually([&] {
    auto me = c.Me(dl());
    return !me && tavrin::api::IsUnauthorized(me.error());
  });
}

// --- Terms ---------------------------------------------------------------------------------------

TEST(TermsInTmux, NeverAcceptedWithoutSummaryDeclinedThenNewerTermsWhileReadingThenAccepted) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  ASSERT_TRUE(live.svc().setTerms("2026-03-01", ""));
  // The false leaves the account without an accepted version, so the app shows the wording for a
  // first acceptance and not the one for a change.
  const std::string token = live.user("new@example.com", 20, false).token();
  AppRun app(live);
  app.signIn(token, "new@example.com");

  // Declining: other keys do nothing, ctrl+c twice leaves, nothing is recorded.
  app.launch();
  ASSERT_TRUE(app.waitFor("Please review our Terms")) << app.last();
  EXPECT_NE(app.last().find("To keep using Tavrin, read the Terms of Service and"),
            std::string::npos)
      << app.last();
  EXPECT_EQ(app.last().find("╭"), std::string::npos) << "no summary box\n" << app.last();
  EXPECT_NE(app.last().find("/legal#tos"), std::string::npos) << app.last();
  // A capital Y must not count as consent; a lower case y here would accept the terms and spoil
  // the declining case.
  app.t.literal("Yn");
  app.t.keys({"Space"});
  app.t.keys({"C-c"});
  // The hint shows that the app took the first ctrl+c and is still running, so the second is the
  // one that quits.
  ASSERT_TRUE(app.waitFor("Press ctrl+c again to quit")) << app.last();
  app.t.keys({"C-c"});
  ASSERT_TRUE(app.waitFor(app.exitLine())) << app.last();
  EXPECT_EQ(termsAccepted(live, "new@example.com"), "");

  // Next start: the screen again. The terms change while it is read: the
  // acceptance of the old version is refused and the newer terms show.
  app.launch();
  ASSERT_TRUE(app.waitFor("Please review our Terms")) << app.last();
  // The app still holds 2026-03-01 at this point, so the next Enter sends a version that the
  // service no longer accepts.
  ASSERT_TRUE(live.svc().setTerms("2026-04-15", "Answers are now kept for a year."));
  app.t.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("The terms of service changed again.")) << app.last();
  EXPECT_NE(app.last().find("Answers are now kept for a year."), std::string::npos) << app.last();
  EXPECT_EQ(termsAccepted(live, "new@example.com"), "");

  app.t.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("Thanks for agreeing to the Terms of Service.")) << app.last();
  EXPECT_NE(app.last().find("Ask a question to get a step by step walkthrough."), std::string::npos)
      << app.last();
  EXPECT_NE(app.last().find("◆ 20 tokens"), std::string::npos) << app.last();
  // The version recorded is the one shown last, not the one the app started with.
  EXPECT_EQ(termsAccepted(live, "new@example.com"), "2026-04-15");
  app.t.keys({"C-c"});
  app.t.keys({"C-c"});
  EXPECT_TRUE(app.waitFor(app.exitLine())) << app.last();
}

TEST(TermsInTmux, ChangedTermsAtStartThenTermsRequiredByAQuestion) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  // The order matters: the account is made while 2025-11-01 is current and counts as having
  // accepted it. Only the second setTerms, after that, turns the terms into changed ones.
  ASSERT_TRUE(live.svc().setTerms("2025-11-01", ""));
  const std::string token = live.user("sam@example.com", 50).token();
  // This is a real ESC byte in the service's database. The screen must show what is left without
  // it, the plain text [31m.
  ASSERT_TRUE(live.svc().setTerms("2026-03-01", "We now keep your answers for a year.\x1b[31m"));
  AppRun app(live);
  app.signIn(token, "sam@example.com");

  app.launch();
  ASSERT_TRUE(app.waitFor("We've updated our Terms")) << app.last();
  EXPECT_NE(app.last().find("The Terms of Service changed on 1 March 2026."), std::string::npos)
      << app.last();
  EXPECT_NE(app.last().find("│ We now keep your answers for a year.[31m"), std::string::npos)
      << app.last();
  app.t.literal("y");
  ASSERT_TRUE(app.waitFor("Thanks for agreeing to the Terms of Service.")) << app.last();
  EXPECT_EQ(termsAccepted(live, "sam@example.com"), "2026-03-01");

  // The terms change again while the app is open: the next question is
  // refused and the terms screen takes over; accepting returns to the chat.
  ASSERT_TRUE(live.svc().setTerms("2026-05-20", "Another change."));
  // Waits for the counter rather than the text: 2+3 is three characters, so the input shows 3/200.
  app.enter("2+3", "3/200");
  ASSERT_TRUE(app.waitFor("The Terms of Service changed on 20 May 2026.")) << app.last();
  ASSERT_TRUE(app.waitFor("Another change.")) << app.last();
  app.t.keys({"Enter"});
  // The first acceptance already put a thanks line in the transcript, so that line alone wouldn't
  // prove the second one. The title has to go first, and the database check below settles it.
  ASSERT_TRUE(app.waitGone("We've updated our Terms")) << app.last();
  ASSERT_TRUE(app.waitFor("Thanks for agreeing to the Terms of Service.")) << app.last();
  EXPECT_NE(app.last().find("› 2+3"), std::string::npos) << "the transcript is kept\n"
                                                         << app.last();
  EXPECT_EQ(termsAccepted(live, "sam@example.com"), "2026-05-20");
  app.t.keys({"C-c"});
  app.t.keys({"C-c"});
  EXPECT_TRUE(app.waitFor(app.exitLine())) << app.last();
}

// --- Account -------------------------------------------------------------------------------------

TEST(AccountInTmux, CardSessionsRevokeOneThenRevokeAll) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  auto mine = live.user("sam@example.com", 100);
  tavrin::wire::SolveRequest q;
  q.Prompt = "2+3";
  q.Level = "short";
  // Solved before the app starts, so the card has history to show. The question costs 1.5 tokens,
  // which leaves 98.5 of the 100.
  ASSERT_TRUE(mine.Solve(dl(), q));
  auto phone = tavrin::api::New(live.base(), "");
  ASSERT_TRUE(phone.Login(dl(), "sam@example.com", kPassword));
  auto phoneSessions = phone.Sessions(dl());
  ASSERT_TRUE(phoneSessions);
  std::string phoneID;
  // Current marks the session that made the request, so asking through the phone's own client is
  // what tells its ID from the other login's.
  for (const auto& s : *phoneSessions)
    if (s.Current) phoneID = s.ID;
  ASSERT_FALSE(phoneID.empty());

  AppRun app(live);
  app.signIn(mine.token(), "sam@example.com");
  app.launch();
  ASSERT_TRUE(app.waitFor("◆ 98.5 tokens")) << app.last();

  // The card, by ctrl+a and by /account.
  app.t.keys({"C-a"});
  ASSERT_TRUE(app.waitFor("Tokens    98.5")) << app.last();
  EXPECT_NE(app.last().find("Solved    1 questions, 1.5 tokens"), std::string::npos) << app.last();
  EXPECT_NE(app.last().find("Recent"), std::string::npos) << app.last();
  EXPECT_NE(app.last().find("short   1.5  2+3"), std::string::npos) << app.last();
  // Clears the first card and waits until it is gone, so that what is found next must come from
  // /account.
  app.t.keys({"C-l"});
  ASSERT_TRUE(app.waitGone("Tokens    98.5")) << app.last();
  app.enter("/account");
  ASSERT_TRUE(app.waitFor("Images    0")) << app.last();

  // The sessions list: both logins, this one marked.
  app.t.keys({"C-l"});
  app.enter("/sessions");
  ASSERT_TRUE(app.waitFor("End one with /sessions revoke <id>")) << app.last();
  EXPECT_NE(app.last().find(phoneID + "  Tavrin terminal app  used just now"), std::string::npos)
      << app.last();
  EXPECT_NE(app.last().find("this session"), std::string::npos) << app.last();
  EXPECT_NE(app.last().find("/settings"), std::string::npos) << app.last();

  // Without an ID nothing is ended and only the usage is shown.
  app.enter("/sessions revoke");
  ASSERT_TRUE(app.waitFor("Usage: /sessions, /sessions revoke <id> or /sessions revoke-all."))
      << app.last();

  // Ending the other login.
  app.enter("/sessions revoke " + phoneID);
  ASSERT_TRUE(app.waitFor("Ended session " + phoneID + ".")) << app.last();
  EXPECT_TRUE(refused(live, phone.token()));
  const int64_t id = userID(live, "sam@example.com");
  // There were two sessions, the app's and the phone's; one is left, so the app's own login was
  // not touched.
  EXPECT_EQ(count(live, "SELECT COUNT(*) FROM sessions WHERE user_id = ?", id), 1);

  // Ending all of them signs this computer out too.
  app.enter("/sessions revoke-all");
  ASSERT_TRUE(app.waitFor("Session ended. Please log in again.")) << app.last();
  EXPECT_NE(app.last().find("Password"), std::string::npos) << app.last();
  EXPECT_EQ(count(live, "SELECT COUNT(*) FROM sessions WHERE user_id = ?", id), 0);
  // The token must leave the settings file too, or the next start would try an ended login.
  EXPECT_EQ(app.config().find(mine.token()), std::string::npos) << app.config();
  app.t.keys({"C-c"});
  app.t.keys({"C-c"});
  EXPECT_TRUE(app.waitFor(app.exitLine())) << app.last();
}

TEST(AccountInTmux, PasswordChangeKeepsThisLoginThenLogoutEndsIt) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  auto mine = live.user("sam@example.com", 100);
  auto laptop = tavrin::api::New(live.base(), "");
  // A second login, there to be ended by the password change.
  ASSERT_TRUE(laptop.Login(dl(), "sam@example.com", kPassword));
  const std::string oldToken = mine.token();

  AppRun app(live);
  app.signIn(oldToken, "sam@example.com");
  app.launch();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();

  // A wrong current password is the service's word; a short new one is
  // refused by the form.
  app.enter("/password");
  ASSERT_TRUE(app.waitFor("Change password")) << app.last();
  EXPECT_NE(app.last().find("This logs out your other devices."), std::string::npos) << app.last();
  // The form takes the wrong password and moves on to its second step; the service judges it only
  // when the whole form is sent.
  app.enterSecret("not the one");
  ASSERT_TRUE(app.waitFor("2 of 2")) << app.last();
  // Seven characters, one short of the minimum of eight, so the form refuses it without leaving
  // this step.
  app.enterSecret("short12");
  ASSERT_TRUE(app.waitFor("That needs at least 8 characters.")) << app.last();
  // Empties the field first; otherwise the new text would be added to the refused one.
  app.t.keys({"C-u"});
  app.enterSecret("a new password");
  ASSERT_TRUE(app.waitFor("Your current password is not right.")) << app.last();

  app.enter("/password");
  // Waiting for the first step makes sure the password is typed into the masked field and not into
  // the chat input.
  ASSERT_TRUE(app.waitFor("1 of 2")) << app.last();
  app.enterSecret(kPassword);
  ASSERT_TRUE(app.waitFor("2 of 2")) << app.last();
  app.enterSecret("a new password");
  ASSERT_TRUE(app.waitFor("Password changed. Your other devices have been logged out."))
      << app.last();

  // This login carries on with the renewed token, saved; the others ended.
  EXPECT_TRUE(refused(live, oldToken));
  EXPECT_TRUE(refused(live, laptop.token()));
  const std::string cfg = app.config();
  EXPECT_EQ(cfg.find(oldToken), std::string::npos) << cfg;
  app.t.keys({"C-a"});
  ASSERT_TRUE(app.waitFor("Tokens    100")) << app.last();
  auto fresh = tavrin::api::New(live.base(), "");
  // The old password must fail and the new one work. The successful login also opens one more
  // session, which the counts below include.
  EXPECT_FALSE(fresh.Login(dl(), "sam@example.com", kPassword));
  ASSERT_TRUE(fresh.Login(dl(), "sam@example.com", "a new password"));

  // Logging out: the login screen without a notice, the token gone from the
  // settings and ended on the service.
  const int64_t id = userID(live, "sam@example.com");
  // The two are the app's renewed login and fresh; the laptop's session ended with the password
  // change.
  ASSERT_EQ(count(live, "SELECT COUNT(*) FROM sessions WHERE user_id = ?", id), 2);
  app.enter("/logout");
  ASSERT_TRUE(app.waitFor("enter log in")) << app.last();
  EXPECT_EQ(app.last().find("Session ended"), std::string::npos) << app.last();
  EXPECT_EQ(app.config().find("\"token\": \"t"), std::string::npos) << app.config();
  // Logging out ends only the app's own session, so this other login still works.
  EXPECT_TRUE(fresh.Me(dl()));
  // Polled because the login screen can appear before the logout, sent in the background, has
  // reached the service.
  EXPECT_TRUE(eventually(
      [&] { return count(live, "SELECT COUNT(*) FROM sessions WHERE user_id = ?", id) == 1; }));
  app.t.keys({"C-c"});
  app.t.keys({"C-c"});
  EXPECT_TRUE(app.waitFor(app.exitLine())) << app.last();
}

TEST(AccountInTmux, DeletingTheAccountRemovesItsSessionsAndHistory) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  auto mine = live.user("sam@example.com", 100);
  tavrin::wire::SolveRequest q;
  q.Prompt = "2+3";
  q.Level = "short";
  auto solved = mine.Solve(dl(), q);
  ASSERT_TRUE(solved);
  ASSERT_TRUE(mine.AskFollowup(dl(), solved->SolveID, 1, "why add?"));
  auto other = tavrin::api::New(live.base(), "");
  ASSERT_TRUE(other.Login(dl(), "sam@example.com", kPassword));
  // Kept from before the deletion, because the e-mail no longer leads to an ID afterwards.
  const int64_t id = userID(live, "sam@example.com");
  ASSERT_GT(id, 0);
  // These rows must exist now, or the zero counts after the deletion would prove nothing.
  ASSERT_EQ(count(live, "SELECT COUNT(*) FROM solves WHERE user_id = ?", id), 1);
  ASSERT_EQ(count(live,
                  "SELECT COUNT(*) FROM followups WHERE solve_id IN"
                  " (SELECT id FROM solves WHERE user_id = ?)",
                  id),
            1);
  // A bystander: its account has to survive the deletion of the other one.
  live.user("kept@example.com", 10);

  // Read after the question and the follow-up, so the amount expected on the screen includes
  // whatever they cost.
  const std::string balance = balanceOf(mine);

  AppRun app(live);
  app.signIn(mine.token(), "sam@example.com");
  app.launch();
  ASSERT_TRUE(app.waitFor("◆ " + balance + " tokens")) << app.last();

  app.enter("/delete-account");
  ASSERT_TRUE(app.waitFor("Delete your account")) << app.last();
  EXPECT_NE(
      app.last().find("This can't be undone. Your questions, answers and " + balance + " tokens"),
      std::string::npos)
      << app.last();
  app.enterSecret("not my password");
  ASSERT_TRUE(app.waitFor("That password is not right, so the account was kept.")) << app.last();
  // The same ID shows that the account was kept, not removed and made again.
  EXPECT_EQ(userID(live, "sam@example.com"), id);

  app.enter("/delete-account");
  ASSERT_TRUE(app.waitFor("Enter your password to confirm")) << app.last();
  app.enterSecret(kPassword);
  ASSERT_TRUE(app.waitFor("Your account has been deleted.")) << app.last();
  // The sample address is visible only while the field is empty, so the deleted account's e-mail
  // is not filled in again.
  EXPECT_NE(app.last().find("you@example.com"), std::string::npos) << "the e-mail field is empty\n"
                                                                   << app.last();

  EXPECT_EQ(userID(live, "sam@example.com"), 0);
  EXPECT_EQ(count(live, "SELECT COUNT(*) FROM users WHERE id = ?", id), 0);
  EXPECT_EQ(count(live, "SELECT COUNT(*) FROM sessions WHERE user_id = ?", id), 0);
  EXPECT_EQ(count(live, "SELECT COUNT(*) FROM solves WHERE user_id = ?", id), 0);
  // Looked up by the solve's ID saved earlier. Going through the solves table, as before the
  // deletion, would give 0 even if follow-ups were left behind, because the solves themselves are
  // gone.
  EXPECT_EQ(count(live, "SELECT COUNT(*) FROM followups WHERE solve_id = ?", solved->SolveID), 0);
  // The login made outside the app has to end with the account as well.
  EXPECT_TRUE(refused(live, other.token()));
  EXPECT_NE(userID(live, "kept@example.com"), 0);
  const std::string cfg = app.config();
  EXPECT_EQ(cfg.find("sam@example.com"), std::string::npos) << cfg;
  EXPECT_EQ(cfg.find(mine.token()), std::string::npos) << cfg;
  app.t.keys({"C-c"});
  app.t.keys({"C-c"});
  EXPECT_TRUE(app.waitFor(app.exitLine())) << app.last();
}

}  // namespace
