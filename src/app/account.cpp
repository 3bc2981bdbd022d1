// The account from the chat screen: the account card, the list of logins
// and ending them, logging out, changing the password and deleting the
// account, and the local sign-out several of these end in.
#include <algorithm>

#include "answer/credits.h"
#include "answer/sanitize.h"
#include "app/history.h"
#include "app/model.h"
#include "core/strings.h"
#include "core/timefmt.h"
#include "term/style.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// Cards pad their labels to this many columns, so values start in one column: "Tokens" gets four
// spaces after it, "Flagged" three.
constexpr int kLabelWidth = 10;
constexpr std::string_view kSessionsUsage =
    "Usage: /sessions, /sessions revoke <id> or /sessions revoke-all.";

// Service text on one line: cleaned, with line feeds as spaces.
std::string oneLine(std::string_view s) {
  std::string out = answer::sanitize(s);
  // Card rows are clipped to the width as single lines, so a line feed left in service text would
  // break one row into two.
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// Pads by terminal columns, not bytes, so accented or wide characters still line up. Text already
// as wide as the column comes back whole, never cut.
std::string padRight(std::string s, int columns) {
  const int w = term::StringWidth(s);
  if (w < columns) s.append(static_cast<size_t>(columns - w), ' ');
  return s;
}

// The counterpart of padRight for numbers: the spaces go in front, so "12" in four columns becomes
// two spaces and "12".
std::string padLeft(std::string s, int columns) {
  const int w = term::StringWidth(s);
  if (w < columns) s.insert(0, static_cast<size_t>(columns - w), ' ');
  return s;
}

}  // namespace

// --- Cards ---------------------------------------------------------------------------------

std::function<std::string(int)> accountCard(const wire::Me& me) {
  // The record is captured by copy because the card is drawn again whenever needed, long after the
  // caller's record may be gone. Only the width changes between draws.
  return [me](int w) {
    std::string out = clip(theme::fg(theme::theme.accent).bold().render(oneLine(me.Username)), w);
    auto row = [&](std::string_view label, const std::string& value, bool strong) {
      std::string l(label);
      // Counting bytes is enough here because the labels are plain ASCII literals. The minimum of
      // one keeps a space before the value even if a label reaches the full width.
      l.append(static_cast<size_t>(std::max(1, kLabelWidth - static_cast<int>(l.size()))), ' ');
      const std::string v = strong ? theme::fg(theme::theme.accent).bold().render(value)
                                   : styled(theme::theme.text, value);
      out += "\n" + clip(styled(theme::theme.muted, l) + v, w);
    };
    row("Tokens", answer::FormatCredits(me.Credits), true);
    row("Joined", oneLine(shortDate(me.CreatedAt)), false);
    row("Solved",
        std::to_string(me.Stats.totalSolves) + " questions, " +
            answer::CreditCount(me.Stats.totalTokens),
        false);
    row("Images", std::to_string(me.Stats.totalImages), false);
    row("Flagged", std::to_string(me.Stats.totalFlagged), false);
    // Without recent questions the card ends here, so no "Recent" heading stands over nothing.
    if (me.RecentSolves.empty()) return out;
    out += "\n\n" + styled(theme::theme.muted, "Recent");
    for (const wire::Solve& s : me.RecentSolves) {
      // The level is filled to six columns and the cost is right-aligned in four, so the excerpts
      // start in one column unless a value is wider than its space.
      const std::string head = oneLine(shortDate(s.CreatedAt)) + "  " +
                               padRight(oneLine(s.Level), 6) + " " +
                               padLeft(answer::FormatCredits(s.TokensUsed), 4) + "  ";
      const std::string excerpt = styled(s.Flagged != 0 ? theme::theme.amber : theme::theme.text,
                                         historyTitle(s.PromptExcerpt));
      out += "\n" + clip(styled(theme::theme.faint, head) + excerpt, w);
    }
    return out;
  };
}

// Takes the clock as a function instead of a fixed time: it is read on each draw, so the "used"
// ages move on when the card is redrawn. The list and the cleaned address are owned by the
// returned function.
std::function<std::string(int)> sessionsCard(
    std::vector<wire::Session> sessions, std::string settingsURL,
    std::function<std::chrono::system_clock::time_point()> wallNow) {
  return [sessions = std::move(sessions), url = cleanAddress(settingsURL),
          wallNow = std::move(wallNow)](int w) {
    const auto now = wallNow();
    std::string out = theme::fg(theme::theme.accent).bold().render("Sessions");
    for (const wire::Session& s : sessions) {
      std::string line = styled(theme::theme.text, oneLine(s.ID) + "  " + oneLine(s.Label)) +
                         styled(theme::theme.muted, "  used " + TimeAgo(s.LastUsedAt, now));
      if (s.Current) line += styled(theme::theme.accent, "  this session");
      // Wrapped instead of clipped, because the user has to read the id to type it after /sessions
      // revoke.
      out += "\n" + term::WordWrap(line, w);
    }
    if (sessions.empty())
      out += "\n" + styled(theme::theme.muted,
                           term::WordWrap("No listed sessions. This login is from before sessions "
                                          "were tracked.",
                                          w));
    out += "\n" + styled(theme::theme.muted,
                         term::WordWrap("End one with /sessions revoke <id>, or all of them with "
                                        "/sessions revoke-all.",
                                        w));
    auto link = theme::fg(theme::theme.accent).underline();
    // A long address is cut into pieces of the card's width, and each piece is made a link to the
    // whole address, so any of them opens the full page. The lower bound of one keeps the wrap
    // width positive.
    const std::string pieces = term::HardWrap(url, std::max(w, 1));
    for (std::string_view piece : term::SplitLines(pieces))
      out += "\n" + hyperlink(url, link.render(piece));
    return out;
  };
}

// --- Logins --------------------------------------------------------------------------------

term::Cmd model::runSessions(std::string_view arg) {
  // Splits at the first space: "revoke abc" gives the action "revoke" and the rest "abc". Without
  // a space, find returns npos, and substr then takes the whole argument as the action.
  const size_t space = arg.find(' ');
  const std::string_view action = arg.substr(0, space);
  const std::string rest =
      space == std::string_view::npos ? "" : std::string(TrimSpace(arg.substr(space + 1)));
  if (arg.empty()) {
    return serviceCmd(
        *client, kRequestLimit, sessionsMsg{},
        [](const api::Client& c, const Deadline& dl) { return c.Sessions(dl); },
        [](sessionsMsg& m, std::vector<wire::Session> s) { m.sessions = std::move(s); });
  }
  // A bare "revoke" has no id to send, so it falls through to the usage line at the end.
  if (action == "revoke" && !rest.empty()) {
    // The id goes into the message as well as the request, since the reply only tells whether this
    // login was the one ended and onSessionRevoked names the id in its notice.
    return serviceCmd(
        *client, kRequestLimit, sessionRevokedMsg{.id = rest},
        [id = rest](const api::Client& c, const Deadline& dl) { return c.RevokeSession(dl, id); },
        [](sessionRevokedMsg& m, bool current) { m.current = current; });
  }
  // Accepted only with nothing after it: "revoke-all abc" contains a space and gets the usage
  // line, so a mistyped command does not end every login.
  if (action == "revoke-all" && space == std::string_view::npos) {
    // Ending all logins includes this one, so current is set beforehand. The reply carries nothing
    // to fill in, and onSessionRevoked then signs out locally.
    return serviceCmd(
        *client, kRequestLimit, sessionRevokedMsg{.current = true},
        [](const api::Client& c, const Deadline& dl) { return c.RevokeAllSessions(dl); });
  }
  pushError(kSessionsUsage);
  return nullptr;
}

term::Cmd model::onSessions(const sessionsMsg& m) {
  if (m.err) return apiFailed(*m.err);
  auto e = std::make_shared<entry>();
  e->draw = sessionsCard(m.sessions, env.website + "/settings",
                         [] { return std::chrono::system_clock::now(); });
  push(std::move(e));
  return nullptr;
}

term::Cmd model::onSessionRevoked(const sessionRevokedMsg& m) {
  if (m.err) return apiFailed(*m.err);
  // The service has ended the login this app is using, so its token is dropped here too instead of
  // just reporting the id.
  if (m.current) return endLocalSession("Session ended. Please log in again.");
  pushInfo("Ended session " + m.id + ".");
  return nullptr;
}

// --- Signing out ---------------------------------------------------------------------------

term::Cmd model::endLocalSession(std::string notice) {
  // The local sign-out shared by logging out, ending this login and deleting the account. It
  // clears what belongs to the account from the screen and the model, then the token, and finally
  // shows the login screen with the notice. It sends no logout request; runLogout does that
  // itself.
  finishTyping();
  entries.clear();
  last = nullptr;
  practice = nullptr;
  closeOverlays();
  sheet = nullptr;
  (void)keepSheet();
  pendingSheet = false;
  heldQuestion.reset();
  insights = nullptr;
  // The balance counts as unknown until it is set again, so the next user is not shown the
  // previous one's tokens.
  hasCredits = false;
  // The token is held twice, in the client and in the settings. Both copies must be cleared before
  // save, or the old login would be written back to the settings and return at the next start.
  client->setToken("");
  cfg->Token.clear();
  save();
  return toLogin(std::move(notice));
}

term::Cmd model::runLogout(std::string_view) {
  // Copied first, because endLocalSession blanks the client's token and the logout request still
  // needs it.
  const std::string token = client->token();
  term::Cmd c = endLocalSession("");
  if (token.empty()) return c;
  // The service ends this login too, with the token it was made with; what
  // it answers changes nothing here.
  api::Client old = api::New(client->base(), token);
  // The user reaches the login screen without waiting for the network. The command owns a separate
  // client with the old token, so a new login made meanwhile is not affected.
  return term::Batch(std::move(c), [old]() -> term::Msg {
    ScopedDeadline dl(kRequestLimit);
    (void)old.Logout(dl);
    return {};
  });
}

// --- Password and deletion -----------------------------------------------------------------

term::Cmd model::runPassword(std::string_view) {
  auto f = std::make_shared<composer>();
  f->title = "Change password";
  f->hint = "This logs out your other devices.";
  // The order matters: submit receives the values by position, the current password as v[0] and
  // the new one as v[1].
  f->fields = {
      {.label = "Current password", .masked = true},
      {.label = "New password",
       .placeholder = "At least 8 characters",
       .minLen = 8,
       .masked = true},
  };
  f->submit = [](model& m, const std::vector<std::string>& v) -> term::Cmd {
    return serviceCmd(*m.client, kRequestLimit, passwordMsg{},
                      [current = v[0], next = v[1]](const api::Client& c, const Deadline& dl) {
                        return c.ChangePassword(dl, current, next);
                      });
  };
  return openCompose(std::move(f));
}

term::Cmd model::onPassword(const passwordMsg& m) {
  if (m.err) return studyFailed(*m.err);
  // The service may have issued a new token with the change.
  cfg->Token = client->token();
  save();
  pushInfo("Password changed. Your other devices have been logged out.");
  return nullptr;
}

term::Cmd model::runDeleteAccount(std::string_view) {
  auto f = std::make_shared<composer>();
  f->title = "Delete your account";
  f->danger = true;
  // Names the exact balance when it is known and says "your tokens" otherwise, so the warning
  // never quotes a stale or zero amount.
  f->hint = "This can't be undone. Your questions, answers and " +
            (hasCredits ? answer::CreditCount(credits) : std::string("your tokens")) +
            " will be gone.";
  f->fields = {{.label = "Enter your password to confirm", .masked = true}};
  f->submit = [](model& m, const std::vector<std::string>& v) -> term::Cmd {
    return serviceCmd(*m.client, kRequestLimit, accountGoneMsg{},
                      [password = v[0]](const api::Client& c, const Deadline& dl) {
                        return c.DeleteAccount(dl, password);
                      });
  };
  return openCompose(std::move(f));
}

term::Cmd model::onAccountGone(const accountGoneMsg& m) {
  if (m.err) return studyFailed(*m.err);
  // endLocalSession leaves the email alone, as a plain logout does, so it is cleared here. This
  // has to come first, because the settings are saved inside that call.
  cfg->Email.clear();
  email.reset();
  return endLocalSession("Your account has been deleted.");
}

// Turns a lack of tokens into advice to use /buy and passes every other error on to apiFailed.
term::Cmd model::studyFailed(const Error& err) {
  if (api::IsInsufficientCredits(err)) {
    pushError("Not enough tokens for that. Use /buy to top up.");
    return nullptr;
  }
  return apiFailed(err);
}

}  // namespace tavrin::app
