/*
 * The commands that report history, progress, balance, daily usage and sessions. Each checks the
 * login first, makes its call under a kCallTime deadline, passes a service error through explain,
 * and writes the result with out. Strings from the service go through clean before they are
 * printed. Ending sessions can also end the stored login, in which case the token is emptied and
 * the settings are saved.
 */
#include <chrono>
#include <cstdint>

#include "answer/credits.h"
#include "cli/cli.h"
#include "core/timefmt.h"

namespace tavrin::cli {

namespace {

// Turns line feeds into spaces so that an excerpt with several lines stays on one row of the list.
std::string oneLine(std::string_view text) {
  std::string s = clean(text);
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  return s;
}

// Right-aligns a count in its column: 7 at width 4 becomes three spaces and "7". A number wider
// than the column is printed whole.
std::string number(int64_t n, size_t width) {
  return PadLeft(std::to_string(n), width);
}

}  // namespace

// For " +7 days" the space and sign are skipped, 7 is read and the rest is ignored. "abc" fails
// for want of a digit, "-5" for its sign and "0" for its range.
Result<int> ParseDays(std::string_view s) {
  auto bad = [] { return fail("days must be a number from 1 to 90"); };
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // The end of the text is tested first, so s[i] is not read past it when only spaces or a sign
  // were given.
  if (i == s.size() || s[i] < '0' || s[i] > '9') return bad();
  // Only the range 1 to 90 matters, so stop counting past it: a huge count
  // is refused, never wrapped around into range.
  int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // The value can't exceed 1000 * 10 + 9 = 10009. For "1000000" it grows to 10000 and then stays
    // there while the remaining digits are stepped over, and the range test refuses it.
    if (value <= 1000) value = value * 10 + (s[i] - '0');
  }
  if (negative || value < 1 || value > 90) return bad();
  return static_cast<int>(value);
}

Result<void> runHistory(const api::Client& client, Args args) {
  if (auto ok = requireLogin(client); !ok) return ok;
  std::string search;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) search += ' ';
    search += args[i];
  }
  auto dl = timeout(kCallTime);
  wire::HistoryQuery q;
  q.Search = search;
  // One page of at most 50 entries is requested, and no further page is fetched.
  q.Limit = 50;
  q.Offset = 0;
  auto page = client.History(dl, q);
  if (!page) return fail(explain(std::move(page.error())));
  std::string text;
  for (const auto& item : page->items) {
    // Cleaned before padding, so the width is measured on the text that is printed.
    text += clean(item.CreatedAt) + "  " + PadRight(clean(item.Topic), 20) + "  " +
            oneLine(item.PromptExcerpt) + "\n";
  }
  out(text);
  return {};
}

Result<void> runProgress(const api::Client& client) {
  if (auto ok = requireLogin(client); !ok) return ok;
  auto dl = timeout(kCallTime);
  auto in = client.Insights(dl);
  if (!in) return fail(explain(std::move(in.error())));
  std::string text = "Streak: " + std::to_string(in->Streak) + " days\n";
  text +=
      "This week: " + std::to_string(in->ThisWeek) + " of " + std::to_string(in->WeeklyGoal) + "\n";
  for (const auto& t : in->Topics) text += number(t.Solves, 4) + "  " + clean(t.Topic) + "\n";
  out(text);
  return {};
}

Result<void> runCredits(const api::Client& client) {
  if (auto ok = requireLogin(client); !ok) return ok;
  auto dl = timeout(kCallTime);
  auto me = client.Me(dl);
  if (!me) return fail(explain(std::move(me.error())));
  out(answer::FormatCredits(me->Credits) + "\n");
  return {};
}

Result<void> runUsage(const api::Client& client, Args args) {
  if (auto ok = requireLogin(client); !ok) return ok;
  int days = 30;
  // Only the first argument is read; without one the report covers 30 days. A bad count returns
  // before any call is made.
  if (!args.empty()) {
    auto n = ParseDays(args.front());
    if (!n) return fail(std::move(n.error()));
    days = *n;
  }
  auto dl = timeout(kCallTime);
  auto usage = client.Usage(dl, days);
  if (!usage) return fail(explain(std::move(usage.error())));
  std::string text;
  for (const auto& d : *usage) {
    text += clean(d.Date) + "  " + PadLeft(answer::FormatCredits(d.Tokens), 8) + " tokens  " +
            number(d.Solves, 3) + " questions  " + number(d.Images, 3) + " images\n";
  }
  out(text);
  return {};
}

Result<void> runSessions(config::Config& cfg, const api::Client& client, Args args) {
  if (auto ok = requireLogin(client); !ok) return ok;
  // The action is settled before the deadline starts, so a mistyped word, or "revoke" without an
  // id, gets the usage line and sends no request.
  enum { List, Revoke, RevokeAll } action;
  if (args.empty()) {
    action = List;
  } else if (args.size() == 2 && args[0] == "revoke") {
    action = Revoke;
  } else if (args.size() == 1 && args[0] == "revoke-all") {
    action = RevokeAll;
  } else {
    return fail("usage: tavrin sessions [revoke <id>|revoke-all]");
  }

  auto dl = timeout(kCallTime);
  switch (action) {
    case List: {
      auto list = client.Sessions(dl);
      if (!list) return fail(explain(std::move(list.error())));
      if (list->empty()) {
        out("No listed sessions. This login is from before sessions were tracked.\n");
        return {};
      }
      // Read once so that the ages in all rows are measured from the same moment.
      const auto now = std::chrono::system_clock::now();
      std::string text;
      for (const auto& s : *list) {
        text += clean(s.ID) + "  " + PadRight(clean(s.Label), 22) + "  used " +
                TimeAgo(s.LastUsedAt, now) + (s.Current ? "  (this session)" : "") + "\n";
      }
      out(text);
      return {};
    }
    case Revoke: {
      const std::string& id = args[1];
      auto current = client.RevokeSession(dl, id);
      if (!current) return fail(explain(std::move(current.error())));
      out("Ended session " + clean(id) + "\n");
      // True when the session just ended is the one this login uses. Ending another device's
      // session leaves the settings untouched.
      if (*current) {
        // The stored login was that session: it is no use any more.
        cfg.Token.clear();
        return config::Save(cfg);
      }
      return {};
    }
    case RevokeAll: {
      auto done = client.RevokeAllSessions(dl);
      if (!done) return fail(explain(std::move(done.error())));
      out("Ended all sessions, including this one\n");
      // Cleared only after the service has confirmed, so a failed call keeps the login. The result
      // of the save becomes the command's own, even though the sessions have already ended by
      // then.
      cfg.Token.clear();
      return config::Save(cfg);
    }
  }
  return {};
}

}  // namespace tavrin::cli
