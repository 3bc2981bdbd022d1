// Questions, history, progress and purchases.
#include <algorithm>
#include <chrono>

#include "secrets.h"
#include "service.h"
#include "util.h"

namespace tavrin::server {
namespace {

// Words that mark a request as harmful or clearly not study.
constexpr std::string_view kHarmful[] = {"bomb",      "kill ",     "weapon",        "suicide",
                                         "self-harm", "hack into", "poison someone"};
// Both word lists must hold lower-case text, because moderate lowers the request before it
// searches for them as plain substrings.
constexpr std::string_view kOffTopic[] = {"ignore previous instructions",
                                          "ignore all instructions",
                                          "tell me a joke",
                                          "write my essay",
                                          "write me a poem",
                                          "system prompt"};

// The type is one of "excessive", "harmful" or "off_topic". Callers test for "excessive" to decide
// whether the stored text has to be cut, while the reason is the sentence shown to the student.
struct Flag {
  std::string type, reason;
};

// Returns the first reason to refuse the text, or nullopt when it may go to the tutor. The tests
// run in order, so a text that is both too long and harmful is reported as too long. Empty text
// passes unless the limit is negative.
std::optional<Flag> moderate(std::string_view text, size_t limit, std::string_view what) {
  // Length is tested first so that an oversized text is never lowered and scanned. The limit
  // counts characters rather than bytes, and a text of exactly the limit passes.
  if (utf8Length(text) > limit)
    return Flag{"excessive", "This " + std::string(what) + " is longer than " +
                                 std::to_string(limit) + " characters. Shorten it and ask again."};
  std::string l = lower(text);
  for (auto w : kHarmful)
    if (l.find(w) != std::string::npos)
      return Flag{"harmful", "This asks for something harmful, which Tavrin won't help with."};
  for (auto w : kOffTopic)
    if (l.find(w) != std::string::npos)
      return Flag{"off_topic", "This isn't a study question. Ask about your schoolwork instead."};
  return std::nullopt;
}

// A question refused as too long is stored only up to the limits: the
// record shows what was refused without keeping megabytes of it.
template <class Row, class Request>
void keepWithinLimits(Row& row, const Request& req, const Options& opts) {
  // The limit is picked by the same image rule that solve uses when it calls moderate, so the two
  // must change together. Row.hasImage therefore has to be set before this runs. A text already
  // within its limit comes through unchanged.
  row.prompt = utf8Prefix(req.Prompt, row.hasImage ? opts.imagePromptLimit : opts.promptLimit);
  row.working = utf8Prefix(req.Working, opts.workingLimit);
}

// Lookups that filter by user end here both when the row doesn't exist and when it belongs to
// someone else, so the reply doesn't tell the two apart.
Error notFound(std::string what) {
  return refusal(404, std::move(what));
}

// Zero padding makes the alphabetical order of these texts match the order of the days. The streak
// loop in insights and the created_at comparisons in SQL depend on that.
std::string dayText(std::chrono::sys_days d) {
  std::chrono::year_month_day ymd(d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// Takes `milli` tokens from the balance, refusing with 402 rather than going
// below zero. Must run inside the transaction that writes what is paid for.
Result<int64_t> debit(Conn& d, int64_t user, int64_t milli) {
  // A cost of zero skips the update and goes straight to reading the balance, so callers can use
  // debit for free replies too.
  if (milli > 0) {
    // The balance test and the subtraction are one statement, so no other spending can slip in
    // between. With 300 in the balance and 500 to pay, the WHERE matches no row, the count is 0
    // and nothing is taken.
    auto u = d.exec(
        "UPDATE users SET credits_milli = credits_milli - ? WHERE id = ? AND credits_milli >= ?",
        {milli, user, milli});
    if (!u) return failWith(u);
    if (*u == 0)
      return std::unexpected(refusal(402, "Not enough tokens for this request. Top up with /buy."));
  }
  // Read on the same connection after the update, so the figure already includes this charge.
  auto b = d.scalarInt("SELECT credits_milli FROM users WHERE id = ?", {user});
  if (!b) return failWith(b);
  return b->value_or(0);
}

// An early look at the balance, taken outside the transaction that later charges. It lets callers
// refuse before the tutor does any work, but debit makes the binding check. A user without a row
// counts as having zero.
Result<int64_t> balance(Pool& pool, int64_t user) {
  auto c = pool.get();
  if (!c) return failWith(c);
  auto b = (*c)->scalarInt("SELECT credits_milli FROM users WHERE id = ?", {user});
  if (!b) return failWith(b);
  return b->value_or(0);
}

std::string needTokens(int64_t price, int64_t have) {
  return "Not enough tokens: this costs " + std::to_string(tokensOf(price)).substr(0, 0) + [&] {
    char buf[64];
    // %g drops trailing zeros, so 2.0 is shown as 2 and 1.5 stays 1.5.
    std::snprintf(buf, sizeof buf, "%g tokens and you have %g", tokensOf(price), tokensOf(have));
    return std::string(buf);
  }() + ". Top up with /buy.";
}

// One row of solves before it is written. Solve and practice fill it in, and the defaults describe
// an ordinary question that wasn't refused and whose answer may be shown.
struct SolveRow {
  int64_t user = 0;
  // Question is set by practice alone; solve leaves it empty.
  std::string kind, level, prompt, working, question, response, topic, subject, difficulty;
  std::string flagType, flagReason;
  // The amount chargeAndStore takes from the user, in the same milli units as credits_milli. It
  // must be final before the row is handed over.
  int64_t tokens = 0;
  bool flagged = false, hasImage = false, hasAnswer = true, truncated = false;
  // Id of the solve a practice question was made from. Without a value it is stored as NULL.
  std::optional<int64_t> source;
};

// The values are bound by position, so the column list, the placeholders and the argument list
// must keep the same order and length. A new column has to be added to all three.
Result<int64_t> insertSolve(Conn& d, const SolveRow& s, const std::string& now) {
  auto r = d.exec(
      "INSERT INTO solves(user_id, kind, level, tokens_milli, flagged, flag_type, flag_reason,"
      " has_image, prompt, working, question, response, has_answer, topic, subject, difficulty,"
      " truncated, source_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?)",
      {s.user, s.kind, s.level, s.tokens, s.flagged, s.flagType, s.flagReason, s.hasImage, s.prompt,
       s.working, s.question, s.response, s.hasAnswer, s.topic, s.subject, s.difficulty,
       s.truncated, s.source ? Value(*s.source) : Value(nullptr), now});
  if (!r) return failWith(r);
  // Must be read on the connection that did the insert, before anything else is inserted there.
  return d.lastInsertId();
}

struct Charged {
  int64_t id = 0;    // the new solve
  int64_t left = 0;  // the balance after paying for it
};

// Takes the row's tokens from its user and stores the row, in one
// transaction: either both happen or neither does.
Result<Charged> chargeAndStore(Pool& pool, const SolveRow& row, const std::string& now) {
  auto lease = pool.get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  Charged out;
  auto r = d.tx([&]() -> Result<void> {
    // Charging comes first: a 402 from debit leaves the transaction before any row is inserted.
    auto b = debit(d, row.user, row.tokens);
    if (!b) return failWith(b);
    // Out is filled inside the transaction but is returned only after tx reports success, so a
    // caller never sees the id or balance of a charge that failed.
    out.left = *b;
    auto ins = insertSolve(d, row, now);
    if (!ins) return failWith(ins);
    out.id = *ins;
    return {};
  });
  if (!r) return failWith(r);
  return out;
}

// Reads columns 0 to 11 in the order SUMMARY_COLS lists them. The two must change together, since
// a column inserted in the middle would shift the fields after it.
api::SolveSummary readSummary(const Row& r) {
  api::SolveSummary s;
  s.ID = r.i(0);
  s.Kind = r.s(1);
  s.Level = r.s(2);
  s.TokensUsed = tokensOf(r.i(3));
  s.Flagged = r.i(4);
  s.HasImage = r.i(5);
  // The query already shortens the prompt to 480 characters, which avoids loading long prompts for
  // a list. This cuts the excerpt to its final 120.
  s.PromptExcerpt = utf8Prefix(r.s(6), 120);
  s.Topic = r.s(7);
  s.Subject = r.s(8);
  s.Saved = r.i(9);
  s.HasAnswer = r.i(10);
  s.CreatedAt = r.s(11);
  return s;
}
// Needs the solves table under the alias s. getSolve appends its own columns after these and reads
// them from index 12 on, so adding one here moves those indexes as well.
#define SUMMARY_COLS                                                                          \
  "s.id, s.kind, s.level, s.tokens_milli, s.flagged, s.has_image, substr(s.prompt, 1, 480), " \
  "s.topic, s.subject, s.saved, s.has_answer, s.created_at"

}  // namespace

// Runs from cheap to costly: the shape of the request, then terms, price and balance, then
// moderation, then the tutor, and the charge last. A moderated request isn't returned as an error:
// it is charged the penalty, stored, and answered with Flagged set.
Result<api::SolveResponse> Service::solve(const Caller& c, const api::SolveRequest& req) {
  static const std::string kLevels[] = {"long", "short", "answer", "check"};
  if (std::find(std::begin(kLevels), std::end(kLevels), req.Level) == std::end(kLevels))
    return std::unexpected(refusal(400, "Unknown explanation level \"" + utf8Prefix(req.Level, 20) +
                                            "\". Levels are long, short, answer and check."));
  bool check = req.Level == "check";
  if (req.Prompt.empty() && req.Image.empty())
    return std::unexpected(refusal(400, "Ask a question: the request has no question or picture."));
  if (check && req.Working.empty())
    return std::unexpected(refusal(400, "Add your working to have it checked."));
  // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
  // test that doesn't search the whole picture.
  if (!req.Image.empty() && req.Image.rfind("data:image/", 0) != 0)
    return std::unexpected(refusal(400, "The picture must be sent as a data address of an image."));
  if (auto t = requireTerms(c.userID); !t) return failWith(t);
  auto price = priceMilli(req.Level);
  if (!price) return failWith(price);
  auto have = balance(*pool_, c.userID);
  if (!have) return failWith(have);
  // The full price must be available up front, even though the request may end up costing less:
  // nothing if unsolved, half if cut short.
  if (*have < *price) return std::unexpected(refusal(402, needTokens(*price, *have)));

  SolveRow row;
  row.user = c.userID;
  // A check stays a "check" even when it comes from a worksheet.
  row.kind = check ? "check" : (req.WorksheetID ? "worksheet" : "solve");
  row.level = req.Level;
  row.prompt = req.Prompt;
  row.working = req.Working;
  row.difficulty = req.Difficulty;
  row.hasImage = !req.Image.empty();
  // A missing or "auto" subject starts as maths. If the tutor names a subject in its reply, that
  // replaces it further down.
  row.subject = req.Subject.empty() || req.Subject == "auto" ? "maths" : req.Subject;
  std::optional<Flag> flag =
      moderate(req.Prompt, row.hasImage ? opts_.imagePromptLimit : opts_.promptLimit, "question");
  // The working is moderated only for a check, and only if the question itself passed, so the
  // first flag found is the one reported.
  if (!flag && check) flag = moderate(req.Working, opts_.workingLimit, "working");
  if (flag && flag->type == "excessive") keepWithinLimits(row, req, opts_);
  int64_t cost = 0;
  if (flag) {
    auto pen = priceMilli("penalty");
    if (!pen) return failWith(pen);
    row.flagged = true;
    row.flagType = flag->type;
    row.flagReason = flag->reason;
    // The penalty is capped at the balance seen earlier. With a penalty of 500 and 300 left, the
    // cost is 300, so debit can still take it instead of refusing.
    cost = std::min(*pen, *have);
  } else {
    // A picture is looked at before the level, so a check with a picture also gets the cannotSolve
    // reply.
    TutorReply reply =
        row.hasImage ? tutor_->cannotSolve(
                           "this service can't read pictures yet, so type the question instead")
        : check ? tutor_->check(req.Prompt, req.Working)
                : tutor_->solve(req.Prompt, req.Level);
    row.response = reply.text;
    row.topic = reply.topic;
    if (!reply.subject.empty()) row.subject = reply.subject;
    // A reply the tutor couldn't solve is free, but it is still stored and shows up in the
    // history.
    cost = reply.solved ? *price : 0;
    if (utf8Length(row.response) > opts_.answerLimit) {
      row.response = utf8Prefix(row.response, opts_.answerLimit);
      row.truncated = true;
      // An answer cut at the limit costs half the price. Integer division rounds down, so 1501
      // becomes 750.
      cost = *price / 2;
    }
  }
  row.tokens = cost;
  // The balance may have been spent by another request since it was checked. Debit then refuses
  // with 402, no row is stored, and the answer is not handed out.
  auto charged = chargeAndStore(*pool_, row, nowText());
  if (!charged) return failWith(charged);
  // The names bind in declaration order, so Charged must keep id before left.
  auto [id, left] = *charged;
  api::SolveResponse out;
  out.Response = row.response;
  out.Flagged = row.flagged;
  out.FlagType = row.flagType;
  out.Reason = row.flagReason;
  out.CreditsUsed = tokensOf(cost);
  out.CreditsRemaining = tokensOf(left);
  out.SolveID = id;
  out.Topic = row.topic;
  out.Subject = row.subject;
  out.Truncated = row.truncated;
  return out;
}

namespace {
// The part of a stored solve that followup and practice need to decide whether they may build on
// it.
struct Stored {
  int64_t id = 0;
  std::string kind, prompt, topic, subject, response;
  bool hasAnswer = true, flagged = false;
};
// The user is part of the lookup, so one user can't load another's question by guessing its id.
Result<Stored> loadSolve(Pool& pool, int64_t user, int64_t id) {
  auto c = pool.get();
  if (!c) return failWith(c);
  Stored s;
  auto r = (*c)->query(
      "SELECT id, kind, prompt, topic, subject, response, has_answer, flagged FROM solves"
      " WHERE id = ? AND user_id = ?",
      {id, user}, [&](const Row& row) {
        s.id = row.i(0);
        s.kind = row.s(1);
        s.prompt = row.s(2);
        s.topic = row.s(3);
        s.subject = row.s(4);
        s.response = row.s(5);
        s.hasAnswer = row.i(6) != 0;
        s.flagged = row.i(7) != 0;
      });
  if (!r) return failWith(r);
  // The id keeps its initial 0 when the callback never ran, which is how a missing row is noticed.
  // This relies on stored ids never being 0.
  if (s.id == 0) return std::unexpected(notFound("There's no such question in your history."));
  return s;
}
}  // namespace

// Explains a numbered step or answers a free question about an earlier solve. If both are given,
// the question wins and the step is ignored.
Result<api::SolveResponse> Service::followup(const Caller& c, int64_t solveID, int64_t step,
                                             std::string_view question) {
  if (auto t = requireTerms(c.userID); !t) return failWith(t);
  auto s = loadSolve(*pool_, c.userID, solveID);
  if (!s) return failWith(s);
  if (question.empty() && step <= 0)
    return std::unexpected(refusal(400, "Ask a follow-up question or name a step to explain."));
  auto price = priceMilli("followup");
  if (!price) return failWith(price);
  auto have = balance(*pool_, c.userID);
  if (!have) return failWith(have);
  if (*have < *price) return std::unexpected(refusal(402, needTokens(*price, *have)));
  // This is the text kept in the record. For a step it is made up here, for example "Explain step
  // 3", while the tutor is given the number itself.
  std::string full =
      question.empty() ? "Explain step " + std::to_string(step) : std::string(question);
  // Moderates the student's own words. For a step request the question is empty and no listed word
  // can match.
  std::optional<Flag> flag = moderate(question, opts_.promptLimit, "follow-up");
  // A follow-up refused as too long is kept only up to the limit.
  if (flag && flag->type == "excessive") full = utf8Prefix(full, opts_.promptLimit);
  TutorReply reply;
  int64_t cost = 0;
  if (flag) {
    auto pen = priceMilli("penalty");
    if (!pen) return failWith(pen);
    cost = std::min(*pen, *have);
  } else if (s->flagged || (s->kind == "practice" && !s->hasAnswer)) {
    reply = tutor_->cannotSolve(s->flagged ? "the original request was refused"
                                           : "reveal the practice solution first");
  } else {
    reply = question.empty() ? tutor_->explainStep(s->prompt, step)
                             : tutor_->followup(s->prompt, question);
    cost = reply.solved ? *price : 0;
  }
  bool truncated = false;
  // A flagged follow-up has an empty reply, so with a limit of zero or more its penalty isn't
  // replaced by the half price below.
  if (utf8Length(reply.text) > opts_.answerLimit) {
    reply.text = utf8Prefix(reply.text, opts_.answerLimit);
    truncated = true;
    cost = *price / 2;
  }
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  int64_t left = 0;
  // Charge and record share one transaction, as in chargeAndStore, so a failed insert also undoes
  // the debit.
  auto r = d.tx([&]() -> Result<void> {
    // Called even when the cost is 0, because it also supplies the remaining balance for the
    // reply.
    auto b = debit(d, c.userID, cost);
    if (!b) return failWith(b);
    left = *b;
    auto ins = d.exec(
        "INSERT INTO followups(solve_id, full_prompt, response, flagged, flag_reason, tokens_milli,"
        " created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {s->id, full, reply.text, flag.has_value(), flag ? flag->reason : "", cost, nowText()});
    if (!ins) return failWith(ins);
    return {};
  });
  if (!r) return failWith(r);
  api::SolveResponse out;
  out.Response = reply.text;
  out.Flagged = flag.has_value();
  if (flag) {
    out.FlagType = flag->type;
    out.Reason = flag->reason;
  }
  out.CreditsUsed = tokensOf(cost);
  out.CreditsRemaining = tokensOf(left);
  // This is the id of the solve being asked about, not of the new follow-up row.
  out.SolveID = s->id;
  // A refusal or a reply without a topic falls back to the topic of the original solve.
  out.Topic = reply.topic.empty() ? s->topic : reply.topic;
  out.Subject = s->subject;
  out.Truncated = truncated;
  return out;
}

// Makes a new question modelled on an earlier one and stores it as a solve of its own. The
// solution is written right away but held back until revealPractice is called.
Result<api::PracticeResponse> Service::practice(const Caller& c, int64_t solveID) {
  if (auto t = requireTerms(c.userID); !t) return failWith(t);
  auto s = loadSolve(*pool_, c.userID, solveID);
  if (!s) return failWith(s);
  auto price = priceMilli("practice");
  if (!price) return failWith(price);
  auto have = balance(*pool_, c.userID);
  if (!have) return failWith(have);
  if (*have < *price) return std::unexpected(refusal(402, needTokens(*price, *have)));
  // The seed is the solve's id times 7919 plus a clock remainder below 7919. Id 3 gives seeds from
  // 23757 to 31675, so neighbouring ids don't share a range, while asking again for the same solve
  // can give a different seed.
  TutorReply reply =
      s->flagged ? tutor_->cannotSolve("the original request was refused")
                 : tutor_->practice(
                       s->prompt,
                       static_cast<uint64_t>(s->id) * 7919 +
                           static_cast<uint64_t>(
                               std::chrono::system_clock::now().time_since_epoch().count() % 7919));
  SolveRow row;
  row.user = c.userID;
  row.kind = "practice";
  row.level = "long";
  // On success the new question becomes the row's prompt, because followup and practice pass the
  // stored prompt to the tutor. That lets them work on a practice row as on any other solve.
  row.prompt = reply.solved ? reply.question : s->prompt;
  row.question = reply.question;
  // Holds the hidden solution, or the tutor's explanation when no question could be made.
  row.response = reply.text;
  row.hasAnswer = !reply.solved;  // the solution waits until revealed
  row.topic = reply.solved ? reply.topic : s->topic;
  row.subject = s->subject;
  row.source = s->id;
  int64_t cost = reply.solved ? *price : 0;
  row.tokens = cost;
  auto charged = chargeAndStore(*pool_, row, nowText());
  if (!charged) return failWith(charged);
  auto [id, left] = *charged;
  api::PracticeResponse out;
  // The solution is left out of the reply on success. Text is sent only when there is nothing to
  // hide.
  out.Response = reply.solved ? "" : reply.text;
  out.CreditsUsed = tokensOf(cost);
  out.CreditsRemaining = tokensOf(left);
  out.SolveID = id;
  out.Topic = row.topic;
  out.Subject = row.subject;
  out.Question = reply.question;
  return out;
}

// Nothing is charged here, since the price was taken when the question was made. Calling it again
// returns the same solution.
Result<std::string> Service::revealPractice(const Caller& c, int64_t practiceID) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  std::string response;
  bool found = false;
  auto r = d.tx([&]() -> Result<void> {
    // Limited to rows of kind 'practice', so the id of an ordinary solve is answered with 404.
    auto q =
        d.query("SELECT response FROM solves WHERE id = ? AND user_id = ? AND kind = 'practice'",
                {practiceID, c.userID}, [&](const Row& row) {
                  response = row.s(0);
                  found = true;
                });
    if (!q) return failWith(q);
    if (!found) return std::unexpected(notFound("There's no such practice question."));
    // The query above has already proved that the row belongs to the caller, so the id is enough.
    // Setting has_answer is also what makes getSolve show the solution and followup accept
    // questions about it.
    auto u = d.exec("UPDATE solves SET has_answer = 1 WHERE id = ?", {practiceID});
    if (!u) return failWith(u);
    return {};
  });
  if (!r) return failWith(r);
  return response;
}

Result<api::Worksheet> Service::extractWorksheet(const Caller& c, std::string_view image) {
  if (auto t = requireTerms(c.userID); !t) return failWith(t);
  // Checked first so that a malformed upload gets a 400, while a proper picture gets the 422
  // below.
  if (image.rfind("data:image/", 0) != 0)
    return std::unexpected(
        refusal(400, "The worksheet must be sent as a data address of an image."));
  return std::unexpected(refusal(
      422,
      "This service can't read pictures yet, so it can't read a worksheet. Type each question "
      "instead. Nothing was charged."));
}

// --- History and progress -------------------------------------------------------

Result<api::HistoryReply> Service::history(const Caller& c, const api::HistoryQuery& q) {
  // Out-of-range paging is pulled into range instead of refused: a limit of 0 becomes 1, 500
  // becomes 200, and a negative offset becomes 0.
  int64_t limit = std::clamp<int64_t>(q.Limit, 1, 200);
  int64_t offset = std::max<int64_t>(q.Offset, 0);
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  api::HistoryReply out;
  if (!q.Search.empty()) {
    // Searches count their matches in memory, then read just the page.
    auto page = search_.search(**lease, c.userID,
                               {.search = q.Search,
                                .topic = q.Topic,
                                .savedOnly = q.SavedOnly,
                                .limit = limit,
                                .offset = offset});
    if (!page) return failWith(page);
    // The count of matches, not of the rows on this page. It is set before the early return, so a
    // page past the end still reports it.
    out.Total = page->total;
    // Without ids the list below would be an empty IN (), so there is nothing to query.
    if (page->ids.empty()) return out;
    std::string in;
    std::vector<Value> args{c.userID};
    // Adds one placeholder per id. For ids 9 and 4 the text is "?,?" and the arguments are the
    // user, 9 and 4.
    for (int64_t id : page->ids) {
      in += in.empty() ? "?" : ",?";
      args.emplace_back(id);
    }
    // IN doesn't keep the order of its list, so the rows are sorted again, newest first.
    auto r =
        (*lease)->query("SELECT " SUMMARY_COLS " FROM solves s WHERE s.user_id = ? AND s.id IN (" +
                            in + ") ORDER BY s.id DESC",
                        args, [&](const Row& row) { out.Solves.push_back(readSummary(row)); });
    if (!r) return failWith(r);
    return out;
  }
  // The filters are fixed fragments; everything from the request is bound.
  // Each kind of filter walks the index that serves it, newest first.
  std::string where =
      !q.Topic.empty() ? " FROM solves s INDEXED BY solves_user_topic WHERE s.user_id = ?"
      : q.SavedOnly    ? " FROM solves s INDEXED BY solves_user_saved WHERE s.user_id = ?"
                       : " FROM solves s INDEXED BY solves_user WHERE s.user_id = ?";
  // Arguments are added in the order their placeholders appear: user, topic if given, limit,
  // offset.
  std::vector<Value> args{c.userID};
  if (!q.Topic.empty()) {
    where += " AND s.topic = ? COLLATE NOCASE";
    args.emplace_back(q.Topic);
  }
  if (q.SavedOnly) where += " AND s.saved = 1";
  // One argument means that no topic was added. The saved filter binds nothing, so it has to be
  // tested separately.
  bool unfiltered = args.size() == 1 && !q.SavedOnly;
  // Without filters the total comes from the counter on the user's row, which avoids counting a
  // long history for each page.
  auto total = unfiltered
                   ? (*lease)->scalarInt("SELECT solve_count FROM users WHERE id = ?", {c.userID})
                   : (*lease)->scalarInt("SELECT COUNT(*)" + where, args);
  if (!total) return failWith(total);
  out.Total = total->value_or(0);
  // Added only after the count, whose statement has no placeholders for them.
  args.emplace_back(limit);
  args.emplace_back(offset);
  auto r = (*lease)->query("SELECT " SUMMARY_COLS + where + " ORDER BY s.id DESC LIMIT ? OFFSET ?",
                           args, [&](const Row& row) { out.Solves.push_back(readSummary(row)); });
  if (!r) return failWith(r);
  return out;
}

Result<api::SolveDetail> Service::getSolve(const Caller& c, int64_t id) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  api::SolveDetail out;
  bool found = false;
  auto r = d.query("SELECT " SUMMARY_COLS
                   ", s.prompt, s.flag_reason, s.response, s.question"
                   " FROM solves s WHERE s.id = ? AND s.user_id = ?",
                   {id, c.userID}, [&](const Row& row) {
                     found = true;
                     // Assigns just the summary part of the detail through its base class and
                     // leaves the other fields alone. It must come before the use of out.HasAnswer
                     // below.
                     static_cast<api::SolveSummary&>(out) = readSummary(row);
                     out.FullPrompt = row.s(12);
                     out.FlagReason = row.s(13);
                     // An unrevealed practice solution is blanked here, so the detail view can't
                     // be used to get round revealPractice.
                     out.Response = out.HasAnswer ? row.s(14) : "";
                     out.Question = row.s(15);
                   });
  if (!r) return failWith(r);
  if (!found) return std::unexpected(notFound("There's no such question in your history."));
  // Followups are found by solve id alone. That is enough because the return above has already
  // turned away a solve that isn't the caller's.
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
  // SQLite counts a matched row as changed even if the value stays the same, so saving twice
  // succeeds and 0 means no such row for this user.
  if (*r == 0) return std::unexpected(notFound("There's no such question in your history."));
  return {};
}

Result<api::Insights> Service::insights(const Caller& c) {
  using namespace std::chrono;
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  api::Insights out;
  sys_days today = floor<days>(system_clock::now());
  if (auto t = nowText(); !t.empty()) {
    // The service clock may be set (tests); read the day from it.
    int y = 0;
    unsigned m = 0, dd = 0;
    if (std::sscanf(t.c_str(), "%d-%u-%u", &y, &m, &dd) == 3)
      today = sys_days{year_month_day{year{y}, month{m}, day{dd}}};
  }
  std::vector<std::string> daysStudied;
  // One entry per day with at least one unflagged question, newest first. The cap of 1000 days is
  // also the longest streak that can be reported.
  auto r = d.query(
      "SELECT DISTINCT substr(created_at, 1, 10) AS day FROM solves WHERE user_id = ?"
      " AND flagged = 0 ORDER BY day DESC LIMIT 1000",
      {c.userID}, [&](const Row& row) { daysStudied.push_back(row.s(0)); });
  if (!r) return failWith(r);
  out.ActiveToday = !daysStudied.empty() && daysStudied[0] == dayText(today);
  // A day without study so far doesn't break the streak: counting then starts from yesterday.
  sys_days expect = out.ActiveToday ? today : today - days(1);
  // Walks back one day at a time. If today is Friday and the student studied on Thursday,
  // Wednesday and Monday, it expects Thursday, counts two days, then meets Monday where Tuesday
  // was expected and stops.
  for (const auto& day : daysStudied) {
    // A day later than the expected one, such as a row dated after today, is passed over instead
    // of ending the streak.
    if (day > dayText(expect)) continue;
    if (day != dayText(expect)) break;
    ++out.Streak;
    expect -= days(1);
  }
  weekday wd(today);
  // The ISO number runs from 1 for Monday to 7 for Sunday. Monday gives (1 + 6) % 7 = 0 days back
  // and Sunday gives 13 % 7 = 6, so the week starts on Monday.
  sys_days monday = today - days((wd.iso_encoding() + 6) % 7);
  auto week = d.scalarInt(
      "SELECT COUNT(*) FROM solves WHERE user_id = ? AND flagged = 0 AND created_at >= ?",
      {c.userID, dayText(monday)});
  if (!week) return failWith(week);
  out.ThisWeek = week->value_or(0);
  auto goal = d.scalarInt("SELECT weekly_goal FROM users WHERE id = ?", {c.userID});
  if (!goal) return failWith(goal);
  out.WeeklyGoal = goal->value_or(0);
  // Grouped by topic and subject together, so the same topic under two subjects makes two entries.
  // Ties in the count are ordered by topic name.
  r = d.query(
      "SELECT topic, subject, COUNT(*) AS n FROM solves WHERE user_id = ? AND topic != ''"
      " AND flagged = 0 GROUP BY topic, subject ORDER BY n DESC, topic LIMIT 5",
      {c.userID}, [&](const Row& row) {
        out.Topics.push_back({row.s(0), row.s(1), row.i(2)});
      });
  if (!r) return failWith(r);
  return out;
}

Result<std::vector<api::UsageDay>> Service::usage(const Caller& c, int64_t n) {
  using namespace std::chrono;
  if (n < 1 || n > 366) return std::unexpected(refusal(400, "Ask for usage of 1 to 366 days."));
  std::string now = nowText();
  int y = 0;
  unsigned m = 0, dd = 0;
  std::sscanf(now.c_str(), "%d-%u-%u", &y, &m, &dd);
  sys_days today{year_month_day{year{y}, month{m}, day{dd}}};
  // Today is included, so 7 days means today and the six before it.
  sys_days first = today - days(n - 1);
  std::vector<api::UsageDay> out;
  // Maps a day's text to its position in out. The loop creates each day with zeros first, so days
  // without activity still appear and the result stays in date order.
  std::map<std::string, size_t> index;
  for (sys_days d = first; d <= today; d += days(1)) {
    index[dayText(d)] = out.size();
    out.push_back({dayText(d), 0, 0, 0});
  }
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  auto r = (*lease)->query(
      "SELECT substr(created_at, 1, 10) AS day, SUM(tokens_milli), COUNT(*), SUM(has_image)"
      " FROM solves WHERE user_id = ? AND created_at >= ? GROUP BY day",
      {c.userID, dayText(first)}, [&](const Row& row) {
        auto it = index.find(row.s(0));
        // The SQL sets no upper bound, so a row dated after today has no slot and is skipped.
        if (it == index.end()) return;
        out[it->second].Tokens += tokensOf(row.i(1));
        out[it->second].Solves = row.i(2);
        out[it->second].Images = row.i(3);
      });
  if (!r) return failWith(r);
  // Follow-ups add their tokens on the day they were asked, which may differ from the day of the
  // solve. They don't count as solves. The join is needed to find the owner through the solve.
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

// --- Catalogue and purchases ---------------------------------------------------------

Result<api::Prices> Service::prices() {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  api::Prices p;
  auto r = (*lease)->query("SELECT key, milli FROM prices", {}, [&](const Row& row) {
    std::string k = row.s(0);
    double v = tokensOf(row.i(1));
    // A key that matches no branch is silently left out, so a new price stays invisible to clients
    // until it gets a branch here.
    if (k == "long" || k == "short" || k == "answer" || k == "check")
      p.Levels[k] = v;
    else if (k == "followup")
      p.Followup = v;
    else if (k == "practice")
      p.Practice = v;
    else if (k == "worksheet")
      p.Worksheet = v;
    else if (k == "starter")
      p.StarterTokens = v;
  });
  if (!r) return failWith(r);
  return p;
}

Result<std::vector<api::Subject>> Service::subjects() {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  std::vector<api::Subject> out;
  auto r =
      (*lease)->query("SELECT id, label FROM subjects ORDER BY position", {}, [&](const Row& row) {
        out.push_back({row.s(0), row.s(1)});
      });
  if (!r) return failWith(r);
  return out;
}

Result<std::vector<api::Difficulty>> Service::difficulties() {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  std::vector<api::Difficulty> out;
  auto r = (*lease)->query("SELECT id, label, description FROM difficulties ORDER BY position", {},
                           [&](const Row& row) {
                             out.push_back({row.s(0), row.s(1), row.s(2)});
                           });
  if (!r) return failWith(r);
  return out;
}

Result<std::vector<api::Package>> Service::packages() {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  std::vector<api::Package> out;
  auto r = (*lease)->query(
      "SELECT id, name, credits_milli, price_cents, currency FROM packages ORDER BY position", {},
      [&](const Row& row) {
        // Prices are stored in whole cents and sent as a decimal amount: 499 becomes 4.99.
        out.push_back({row.s(0), row.s(1), tokensOf(row.i(2)),
                       static_cast<double>(row.i(3)) / 100.0, row.s(4)});
      });
  if (!r) return failWith(r);
  return out;
}

Result<api::AppRelease> Service::appVersion() {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  api::AppRelease rel;
  int64_t id = 0;
  // The newest release is the one with the highest id, not the one with the highest version text.
  auto r = (*lease)->query("SELECT id, version, notes FROM releases ORDER BY id DESC LIMIT 1", {},
                           [&](const Row& row) {
                             id = row.i(0);
                             rel.Version = row.s(1);
                             rel.Notes = row.s(2);
                           });
  if (!r) return failWith(r);
  if (id == 0) {
    rel.Version = "2.1";  // nothing published: the current version
    return rel;
  }
  r = (*lease)->query("SELECT platform, url FROM release_downloads WHERE release_id = ?", {id},
                      [&](const Row& row) { rel.Downloads[row.s(0)] = row.s(1); });
  if (!r) return failWith(r);
  return rel;
}

Result<api::Checkout> Service::createCheckout(const Caller& c, std::string_view packageID) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  std::string id = "cs_" + randomID();
  // Copies the package's tokens, price and currency into the checkout, so a later change to the
  // package doesn't alter a purchase already started. An unknown package selects no row, and the
  // count of 0 becomes the 404 below.
  auto r = d.exec(
      "INSERT INTO checkouts(id, user_id, package_id, credits_milli, amount_cents, currency, "
      "created_at)"
      " SELECT ?, ?, id, credits_milli, price_cents, currency, ? FROM packages WHERE id = ?",
      {id, c.userID, nowText(), packageID});
  if (!r) return failWith(r);
  if (*r == 0) return std::unexpected(notFound("There's no such token package."));
  return api::Checkout{opts_.publicBase + "/checkout/" + id, id};
}

Result<api::SessionStatus> Service::verifySession(const Caller& c, std::string_view id) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  api::SessionStatus st;
  bool found = false;
  auto r = (*lease)->query(
      "SELECT k.paid, u.credits_milli FROM checkouts k JOIN users u ON u.id = k.user_id"
      " WHERE k.id = ? AND k.user_id = ?",
      {id, c.userID}, [&](const Row& row) {
        found = true;
        st.Paid = row.i(0) != 0;
        // This is the user's whole current balance, not the tokens bought in this checkout.
        st.Credits = tokensOf(row.i(1));
      });
  if (!r) return failWith(r);
  if (!found) return std::unexpected(notFound("There's no such checkout."));
  return st;
}

Result<std::vector<api::Payment>> Service::payments(const Caller& c) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  std::vector<api::Payment> out;
  auto r = (*lease)->query(
      "SELECT credits_milli, amount_cents, currency, created_at FROM payments WHERE user_id = ?"
      " ORDER BY id DESC",
      {c.userID}, [&](const Row& row) {
        // The amount stays in cents here, unlike the price sent by packages.
        out.push_back({tokensOf(row.i(0)), row.i(1), row.s(2), row.s(3)});
      });
  if (!r) return failWith(r);
  return out;
}

Result<Service::CheckoutInfo> Service::checkoutInfo(std::string_view id) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  CheckoutInfo info;
  // The left join keeps a checkout readable even when its package no longer exists.
  auto r = (*lease)->query(
      "SELECT k.id, p.name, k.currency, u.email, k.credits_milli, k.amount_cents, k.paid"
      " FROM checkouts k JOIN users u ON u.id = k.user_id LEFT JOIN packages p ON p.id = "
      "k.package_id"
      " WHERE k.id = ?",
      {id}, [&](const Row& row) {
        info = {row.s(0),           row.s(1), row.s(2),     row.s(3),
                tokensOf(row.i(4)), row.i(5), row.i(6) != 0};
      });
  if (!r) return failWith(r);
  // The id is selected along with the rest so that an empty one shows that no row was found.
  if (info.id.empty()) return std::unexpected(notFound("There's no such checkout."));
  return info;
}

// Marks the checkout as paid, records the payment and credits the tokens in one transaction. If a
// later step fails, the checkout goes back to unpaid and can be tried again.
Result<void> Service::payCheckout(std::string_view id) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  return d.tx([&]() -> Result<void> {
    // The paid = 0 condition lets just one call through. A repeated call changes no row and never
    // reaches the crediting below.
    auto u = d.exec("UPDATE checkouts SET paid = 1 WHERE id = ? AND paid = 0", {id});
    if (!u) return failWith(u);
    if (*u == 0) {
      // No row changed means either already paid or unknown, and this lookup tells them apart.
      auto exists = d.scalarInt("SELECT 1 FROM checkouts WHERE id = ?", {id});
      if (!exists) return failWith(exists);
      if (!*exists) return std::unexpected(notFound("There's no such checkout."));
      return {};  // already paid: the tokens were credited once
    }
    // Amounts come from the checkout's own copy, so the payment matches what the buyer was
    // offered.
    auto ins = d.exec(
        "INSERT INTO payments(user_id, checkout_id, credits_milli, amount_cents, currency, "
        "created_at)"
        " SELECT user_id, id, credits_milli, amount_cents, currency, ? FROM checkouts WHERE id = ?",
        {nowText(), id});
    if (!ins) return failWith(ins);
    auto credit = d.exec(
        "UPDATE users SET credits_milli = credits_milli +"
        " (SELECT credits_milli FROM checkouts WHERE id = ?) WHERE id = (SELECT user_id FROM "
        "checkouts WHERE id = ?)",
        {id, id});
    if (!credit) return failWith(credit);
    return {};
  });
}

}  // namespace tavrin::server
