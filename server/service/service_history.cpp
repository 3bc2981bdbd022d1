// History and progress: the pages of past questions and their search,
// one stored answer with its follow-ups, saving, the streak and weekly goal,
// and the daily usage.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "service/service.h"
#include "service/util.h"

namespace tavrin::server {
namespace {

// Serves a user's past questions and the figures drawn from them. history returns one page and a
// total, either through the search index or by a direct query; both ways build their rows with
// SUMMARY_COLS and readSummary, which getSolve extends for a single question. insights and usage
// work by calendar day: they take today from the service clock and match dayText against the first
// ten characters of created_at. The queries are tied to the caller's userID, so another user's
// question looks like a missing one.
std::string dayText(std::chrono::sys_days d) {
  std::chrono::year_month_day ymd(d);
  char buf[16];
  // The zero padding gives each date the same width, so comparing two of these texts as strings
  // also compares the days. The streak loop and the created_at conditions rely on that.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// Reads columns by position, 0 to 11, in the order SUMMARY_COLS lists them. A column added,
// removed or moved there must be changed here too, and getSolve's own positions after them shift
// as well.
wire::SolveSummary readSummary(const Row& r) {
  wire::SolveSummary s;
  s.ID = r.i(0);
  s.Kind = r.s(1);
  s.Level = r.s(2);
  s.TokensUsed = tokensOf(r.i(3));
  s.Flagged = r.i(4);
  s.HasImage = r.i(5);
  // SUMMARY_COLS already cuts the prompt to 480 characters in SQL, so a long prompt isn't carried
  // over whole just to be shortened here.
  s.PromptExcerpt = utf8Prefix(r.s(6), 120);
  s.Topic = r.s(7);
  s.Subject = r.s(8);
  s.Saved = r.i(9);
  s.HasAnswer = r.i(10);
  s.CreatedAt = r.s(11);
  return s;
}
// A string literal, so it joins with the literals next to it at compile time. The query using it
// must name the solves table s.
#define SUMMARY_COLS                                                                          \
  "s.id, s.kind, s.level, s.tokens_milli, s.flagged, s.has_image, substr(s.prompt, 1, 480), " \
  "s.topic, s.subject, s.saved, s.has_answer, s.created_at"

}  // namespace

Result<wire::HistoryReply> Service::history(const Caller& c, const wire::HistoryQuery& q) {
  // Out-of-range paging is corrected, not refused: a limit of 0 becomes 1, 500 becomes 200, and a
  // negative offset becomes 0.
  int64_t limit = std::clamp<int64_t>(q.Limit, 1, 200);
  int64_t offset = std::max<int64_t>(q.Offset, 0);
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  wire::HistoryReply out;
  if (!q.Search.empty()) {
    // Searches count their matches in memory, then read just the page.
    auto page = search_.search(**lease, c.userID,
                               {.search = q.Search,
                                .topic = q.Topic,
                                .savedOnly = q.SavedOnly,
                                .limit = limit,
                                .offset = offset});
    if (!page) return failWith(page);
    out.total = page->total;
    // A page past the last match still reports the total. Returning here also avoids building an
    // empty IN list.
    if (page->ids.empty()) return out;
    std::string in;
    std::vector<Value> args{c.userID};
    // Builds one placeholder for each id, so three ids give "?,?,?". The user id is already first
    // in args, matching the order of the placeholders in the query.
    for (int64_t id : page->ids) {
      in += in.empty() ? "?" : ",?";
      args.emplace_back(id);
    }
    // An IN list sets no order, so the rows are sorted again, newest first.
    auto r =
        (*lease)->query("SELECT " SUMMARY_COLS " FROM solves s WHERE s.user_id = ? AND s.id IN (" +
                            in + ") ORDER BY s.id DESC",
                        args, [&](const Row& row) { out.solves.push_back(readSummary(row)); });
    if (!r) return failWith(r);
    return out;
  }
  // The filters are fixed fragments; everything from the request is bound.
  // Each kind of filter walks the index that serves it, newest first.
  std::string where =
      !q.Topic.empty() ? " FROM solves s INDEXED BY solves_user_topic WHERE s.user_id = ?"
      : q.SavedOnly    ? " FROM solves s INDEXED BY solves_user_saved WHERE s.user_id = ?"
                       : " FROM solves s INDEXED BY solves_user WHERE s.user_id = ?";
  std::vector<Value> args{c.userID};
  // The index named above must suit the conditions added here: SQLite refuses a statement whose
  // INDEXED BY index is missing or can't be used.
  if (!q.Topic.empty()) {
    where += " AND s.topic = ? COLLATE NOCASE";
    args.emplace_back(q.Topic);
  }
  if (q.SavedOnly) where += " AND s.saved = 1";
  // A topic adds a second argument, but savedOnly adds only fixed text, so it has to be tested
  // separately.
  bool unfiltered = args.size() == 1 && !q.SavedOnly;
  // Without a filter the total comes from the count kept on the user's row, which saves counting a
  // long history for each page.
  auto total = unfiltered
                   ? (*lease)->scalarInt("SELECT solve_count FROM users WHERE id = ?", {c.userID})
                   : (*lease)->scalarInt("SELECT COUNT(*)" + where, args);
  if (!total) return failWith(total);
  out.total = total->value_or(0);
  // Added only after the count has run, because that statement has no placeholders for them.
  args.emplace_back(limit);
  args.emplace_back(offset);
  auto r = (*lease)->query("SELECT " SUMMARY_COLS + where + " ORDER BY s.id DESC LIMIT ? OFFSET ?",
                           args, [&](const Row& row) { out.solves.push_back(readSummary(row)); });
  if (!r) return failWith(r);
  return out;
}

Result<wire::SolveDetail> Service::getSolve(const Caller& c, int64_t id) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  wire::SolveDetail out;
  bool found = false;
  auto r = d.query("SELECT " SUMMARY_COLS
                   ", s.prompt, s.flag_reason, s.response, s.question"
                   " FROM solves s WHERE s.id = ? AND s.user_id = ?",
                   {id, c.userID}, [&](const Row& row) {
                     found = true;
                     // Fills only the summary part of the result. The extra columns follow the
                     // twelve of SUMMARY_COLS and so start at 12.
                     static_cast<wire::SolveSummary&>(out) = readSummary(row);
                     out.FullPrompt = row.s(12);
                     out.FlagReason = row.s(13);
                     // Depends on HasAnswer, which readSummary has just set: without an answer the
                     // stored response is held back and the text is empty.
                     out.Response = out.HasAnswer ? row.s(14) : "";
                     out.Question = row.s(15);
                   });
  if (!r) return failWith(r);
  if (!found) return std::unexpected(notFound("There's no such question in your history."));
  // This query checks only solve_id. It must stay after the found test, which has shown that the
  // question belongs to the caller.
  r = d.query(
      "SELECT full_prompt, response, flagged, flag_reason, tokens_milli FROM followups"
      " WHERE solve_id = ? ORDER BY id",
      {id}, [&](const Row& row) {
        out.Followups.push_back({row.s(0), row.s(1), row.i(2), row.s(3), tokensOf(row.i(4))});
      });
  if (!r) return failWith(r);
  return out;
}

Result<void> Service::saveSolve(const Caller& c, int64_t id, bool saved) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  auto r = (*lease)->exec("UPDATE solves SET saved = ? WHERE id = ? AND user_id = ?",
                          {saved, id, c.userID});
  if (!r) return failWith(r);
  // SQLite counts a matched row as changed even when the value stays the same, so saving a saved
  // question again succeeds; zero means no such question for this caller.
  if (*r == 0) return std::unexpected(notFound("There's no such question in your history."));
  return {};
}

Result<wire::Insights> Service::insights(const Caller& c) {
  using namespace std::chrono;
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  wire::Insights out;
  sys_days today = floor<days>(system_clock::now());
  if (auto t = nowText(); !t.empty()) {
    // The service clock may be set (tests); read the day from it.
    int y = 0;
    unsigned m = 0, dd = 0;
    if (std::sscanf(t.c_str(), "%d-%u-%u", &y, &m, &dd) == 3)
      today = sys_days{year_month_day{year{y}, month{m}, day{dd}}};
  }
  std::vector<std::string> daysStudied;
  // One entry per day with an answered question, newest first. The limit also caps the streak at
  // 1000 days.
  auto r = d.query(
      "SELECT DISTINCT substr(created_at, 1, 10) AS day FROM solves WHERE user_id = ?"
      " AND " ANSWERED_SOLVES " ORDER BY day DESC LIMIT 1000",
      {c.userID}, [&](const Row& row) { daysStudied.push_back(row.s(0)); });
  if (!r) return failWith(r);
  out.ActiveToday = !daysStudied.empty() && daysStudied[0] == dayText(today);
  // A day without a question yet doesn't break the streak: counting then starts from yesterday. If
  // today is Friday and the days studied are Thursday, Wednesday and Monday, the streak is 2,
  // because Monday turns up where Tuesday was expected.
  sys_days expect = out.ActiveToday ? today : today - days(1);
  for (const auto& day : daysStudied) {
    if (day > dayText(expect)) continue;
    if (day != dayText(expect)) break;
    ++out.Streak;
    expect -= days(1);
  }
  weekday wd(today);
  // iso_encoding runs from 1 for Monday to 7 for Sunday, so this steps back 0 days on Monday, 2 on
  // Wednesday (9 % 7) and 6 on Sunday (13 % 7).
  sys_days monday = today - days((wd.iso_encoding() + 6) % 7);
  // A full timestamp sorts after the bare date it begins with, so all of Monday is counted.
  auto week = d.scalarInt("SELECT COUNT(*) FROM solves WHERE user_id = ? AND " ANSWERED_SOLVES
                          " AND created_at >= ?",
                          {c.userID, dayText(monday)});
  if (!week) return failWith(week);
  out.ThisWeek = week->value_or(0);
  auto goal = d.scalarInt("SELECT weekly_goal FROM users WHERE id = ?", {c.userID});
  if (!goal) return failWith(goal);
  out.WeeklyGoal = goal->value_or(0);
  // Groups by topic and subject together, so a topic filed under two subjects takes two of the
  // five places. Equal counts are ordered by topic.
  r = d.query(
      "SELECT topic, subject, COUNT(*) AS n FROM solves WHERE user_id = ? AND " ANSWERED_SOLVES
      " GROUP BY topic, subject ORDER BY n DESC, topic LIMIT 5",
      {c.userID}, [&](const Row& row) {
        out.Topics.push_back({row.s(0), row.s(1), row.i(2)});
      });
  if (!r) return failWith(r);
  return out;
}

Result<std::vector<wire::UsageDay>> Service::usage(const Caller& c, int64_t n) {
  using namespace std::chrono;
  if (n < 1 || n > 366) return std::unexpected(refusal(400, "Ask for usage of 1 to 366 days."));
  std::string now = nowText();
  int y = 0;
  unsigned m = 0, dd = 0;
  std::sscanf(now.c_str(), "%d-%u-%u", &y, &m, &dd);
  sys_days today{year_month_day{year{y}, month{m}, day{dd}}};
  // The range includes today, so 7 days means today and the six before it.
  sys_days first = today - days(n - 1);
  std::vector<wire::UsageDay> out;
  std::map<std::string, size_t> index;
  // Each day gets a zero entry first, oldest to newest, so days without activity still appear.
  // index finds a day's place in out when the query rows arrive.
  for (sys_days d = first; d <= today; d += days(1)) {
    index[dayText(d)] = out.size();
    out.push_back({dayText(d), 0, 0, 0});
  }
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  // Counts every stored question, not just the answered ones that insights looks at.
  auto r = (*lease)->query(
      "SELECT substr(created_at, 1, 10) AS day, SUM(tokens_milli), COUNT(*), SUM(has_image)"
      " FROM solves WHERE user_id = ? AND created_at >= ? GROUP BY day",
      {c.userID, dayText(first)}, [&](const Row& row) {
        auto it = index.find(row.s(0));
        // The query has no upper bound, so a row dated after today has no entry and is left out.
        if (it == index.end()) return;
        out[it->second].Tokens += tokensOf(row.i(1));
        out[it->second].Solves = row.i(2);
        out[it->second].Images = row.i(3);
      });
  if (!r) return failWith(r);
  // Follow-ups add their tokens to the day they were asked, which may be later than the day of
  // their question. They don't raise the number of solves.
  r = (*lease)->query(
      "SELECT substr(f.created_at, 1, 10) AS day, SUM(f.tokens_milli) FROM followups f"
      " JOIN solves s ON s.id = f.solve_id WHERE s.user_id = ? AND f.created_at >= ? GROUP BY day",
      {c.userID, dayText(first)}, [&](const Row& row) {
        auto it = index.find(row.s(0));
        if (it != index.end()) out[it->second].Tokens += tokensOf(row.i(1));
      });
  if (!r) return failWith(r);
  return out;
}

}  // namespace tavrin::server
