// Questions: solving and checking, follow-ups and practice questions
// (pictures and worksheets are in service_pictures.cpp). Each answer is paid for in the transaction
// that stores it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "core/ascii.h"
#include "service/questions.h"
#include "service/service.h"
#include "service/util.h"

namespace tavrin::server {
namespace {

// Words that mark a request as harmful or clearly not study.
constexpr std::string_view kHarmful[] = {"bomb",      "kill ",     "weapon",        "suicide",
                                         "self-harm", "hack into", "poison someone"};
constexpr std::string_view kOffTopic[] = {"ignore previous instructions",
                                          "ignore all instructions",
                                          "tell me a joke",
                                          "write my essay",
                                          "write me a poem",
                                          "system prompt"};

}  // namespace

std::optional<Flag> moderate(std::string_view text, size_t limit, std::string_view what) {
  if (utf8::Count(text) > limit)
    return Flag{"excessive", "This " + std::string(what) + " is longer than " +
                                 std::to_string(limit) + " characters. Shorten it and ask again."};
  std::string l = Lower(text);
  for (auto w : kHarmful)
    if (l.find(w) != std::string::npos)
      return Flag{"harmful", "This asks for something harmful, which Tavrin won't help with."};
  for (auto w : kOffTopic)
    if (l.find(w) != std::string::npos)
      return Flag{"off_topic", "This isn't a study question. Ask about your schoolwork instead."};
  return std::nullopt;
}

// Takes `milli` tokens from the balance, refusing with 402 rather than going
// below zero. Must run inside the transaction that writes what is paid for.
Result<int64_t> debit(Conn& d, int64_t user, int64_t milli) {
  if (milli > 0) {
    auto u = d.exec(
        "UPDATE users SET credits_milli = credits_milli - ? WHERE id = ? AND credits_milli >= ?",
        {milli, user, milli});
    if (!u) return failWith(u);
    if (*u == 0)
      return std::unexpected(refusal(402, "Not enough tokens for this request. Top up with /buy."));
  }
  auto b = d.scalarInt("SELECT credits_milli FROM users WHERE id = ?", {user});
  if (!b) return failWith(b);
  return b->value_or(0);
}

Result<int64_t> balance(Pool& pool, int64_t user) {
  auto c = pool.get();
  if (!c) return failWith(c);
  auto b = (*c)->scalarInt("SELECT credits_milli FROM users WHERE id = ?", {user});
  if (!b) return failWith(b);
  return b->value_or(0);
}

namespace {

std::string needTokens(int64_t price, int64_t have) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "Not enough tokens: this costs %g tokens and you have %g.",
                tokensOf(price), tokensOf(have));
  return std::string(buf) + " Top up with /buy.";
}

// Cuts an answer to `limit` characters; true when it was longer.
bool cutToLimit(std::string& text, size_t limit) {
  if (utf8::Count(text) <= limit) return false;
  text = utf8Prefix(text, limit);
  return true;
}

// Passes an answer on piece by piece as it is worked out, up to `limit`
// characters, and keeps what it passed on: the stored answer is exactly
// the text the client was sent.
class AnswerText {
 public:
  AnswerText(const TextSink& out, size_t limit) : out_(out), limit_(limit) {}

  void operator()(std::string_view piece) {
    if (truncated_ || piece.empty()) return;
    size_t n = utf8::Count(piece);
    std::string kept;
    if (n > limit_ - chars_) {
      kept = utf8Prefix(piece, limit_ - chars_);
      piece = kept;
      n = limit_ - chars_;
      truncated_ = true;
    }
    chars_ += n;
    text_ += piece;
    if (out_ && !piece.empty()) out_(piece);
  }
  // Ends with the reply's whole text: what the tutor wrote at once, rather
  // than piece by piece, goes out now.
  void finish(const std::string& whole) {
    if (whole.size() > text_.size() && whole.compare(0, text_.size(), text_) == 0)
      (*this)(std::string_view(whole).substr(text_.size()));
  }
  bool truncated() const { return truncated_; }
  std::string take() { return std::move(text_); }

 private:
  const TextSink& out_;
  size_t limit_;
  size_t chars_ = 0;
  bool truncated_ = false;
  std::string text_;
};

struct SolveRow {
  int64_t user = 0;
  std::string kind, level, prompt, working, question, response, topic, subject, difficulty;
  std::string flagType, flagReason;
  int64_t tokens = 0;
  bool flagged = false, hasImage = false, hasAnswer = true, truncated = false;
  std::optional<int64_t> source;
};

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
    auto b = debit(d, row.user, row.tokens);
    if (!b) return failWith(b);
    out.left = *b;
    auto ins = insertSolve(d, row, now);
    if (!ins) return failWith(ins);
    out.id = *ins;
    return {};
  });
  if (!r) return failWith(r);
  return out;
}

// --- The steps of a solve ------------------------------------------------------

// Refuses a request that can't be a question: an unknown level, nothing to
// solve, a check without working, a picture in the wrong form.
Result<void> validateQuestion(const wire::SolveRequest& req) {
  static const std::string kLevels[] = {"long", "short", "answer", "check"};
  if (std::find(std::begin(kLevels), std::end(kLevels), req.Level) == std::end(kLevels))
    return std::unexpected(refusal(400, "Unknown explanation level \"" + utf8Prefix(req.Level, 20) +
                                            "\". Levels are long, short, answer and check."));
  if (req.Prompt.empty() && req.Image.empty() && req.WorksheetID == 0)
    return std::unexpected(refusal(400, "Ask a question: the request has no question or picture."));
  if (req.WorksheetID != 0 && !req.Image.empty())
    return std::unexpected(
        refusal(400, "A worksheet question is the one stored with the sheet: send no picture."));
  if (req.Level == "check" && req.Working.empty() && req.Image.empty())
    return std::unexpected(refusal(400, "Add your working to have it checked."));
  if (!req.Image.empty() && req.Image.rfind("data:image/", 0) != 0)
    return std::unexpected(refusal(400, "The picture must be sent as a data address of an image."));
  return {};
}

// The record that stores a question, before it is answered or refused.
SolveRow questionRow(const Caller& c, const wire::SolveRequest& req) {
  SolveRow row;
  row.user = c.userID;
  row.kind = req.Level == "check" ? "check" : (req.WorksheetID ? "worksheet" : "solve");
  row.level = req.Level;
  row.prompt = req.Prompt;
  row.working = req.Working;
  row.difficulty = req.Difficulty;
  row.hasImage = !req.Image.empty();
  row.subject = req.Subject.empty() || req.Subject == "auto" ? "maths" : req.Subject;
  return row;
}

// Why a question is refused unanswered, if it is: too long, harmful or not
// study. Checked working is held to the same rules.
std::optional<Flag> moderateQuestion(const wire::SolveRequest& req, const Options& opts) {
  bool picture = !req.Image.empty();
  std::optional<Flag> flag =
      moderate(req.Prompt, picture ? opts.imagePromptLimit : opts.promptLimit, "question");
  if (!flag && req.Level == "check") flag = moderate(req.Working, opts.workingLimit, "working");
  return flag;
}

// A question refused as too long is stored only up to the limits: the
// record shows what was refused without keeping megabytes of it.
void keepWithinLimits(SolveRow& row, const wire::SolveRequest& req, const Options& opts) {
  row.prompt = utf8Prefix(req.Prompt, row.hasImage ? opts.imagePromptLimit : opts.promptLimit);
  row.working = utf8Prefix(req.Working, opts.workingLimit);
}

wire::SolveResponse solveResponse(const SolveRow& row, const Charged& charged) {
  wire::SolveResponse out;
  out.Response = row.response;
  out.Flagged = row.flagged;
  out.FlagType = row.flagType;
  out.Reason = row.flagReason;
  out.CreditsUsed = tokensOf(row.tokens);
  out.CreditsRemaining = tokensOf(charged.left);
  out.SolveID = charged.id;
  out.Topic = row.topic;
  out.Subject = row.subject;
  out.Truncated = row.truncated;
  return out;
}

struct Stored {
  int64_t id = 0;
  std::string kind, prompt, topic, subject, response;
  bool hasAnswer = true, flagged = false;
  bool readFirst = false;  // its first step shows text read from a picture
};

Result<Stored> loadSolve(Pool& pool, int64_t user, int64_t id) {
  auto c = pool.get();
  if (!c) return failWith(c);
  Stored s;
  auto r = (*c)->query(
      "SELECT id, kind, prompt, topic, subject, response, has_answer, flagged, has_image FROM"
      " solves WHERE id = ? AND user_id = ?",
      {id, user}, [&](const Row& row) {
        s.id = row.i(0);
        s.kind = row.s(1);
        s.prompt = row.s(2);
        s.topic = row.s(3);
        s.subject = row.s(4);
        s.response = row.s(5);
        s.hasAnswer = row.i(6) != 0;
        s.flagged = row.i(7) != 0;
        s.readFirst = (row.i(8) != 0 || s.kind == "worksheet") && s.response.starts_with("[");
      });
  if (!r) return failWith(r);
  if (s.id == 0) return std::unexpected(notFound("There's no such question in your history."));
  return s;
}

}  // namespace

Result<Service::Quote> Service::quote(int64_t userID, std::string_view key) {
  auto price = priceMilli(key);
  if (!price) return failWith(price);
  auto have = balance(*pool_, userID);
  if (!have) return failWith(have);
  if (*have < *price) return std::unexpected(refusal(402, needTokens(*price, *have)));
  return Quote{*price, *have};
}

Result<int64_t> Service::penalty(int64_t balance) {
  auto pen = priceMilli("penalty");
  if (!pen) return failWith(pen);
  return std::min(*pen, balance);
}

TutorReply Service::answerQuestion(const wire::SolveRequest& req, const TextSink& onText) {
  if (req.Level == "check") return tutor_->check(req.Prompt, req.Working, onText);
  return tutor_->solve(req.Prompt, req.Level, onText);
}

Result<Service::Quote> Service::admitQuestion(const Caller& c, const wire::SolveRequest& req) {
  if (auto v = validateQuestion(req); !v) return failWith(v);
  if (auto t = requireTerms(c.userID); !t) return failWith(t);
  return quote(c.userID, req.Level);
}

Result<void> Service::checkQuestion(const Caller& c, const wire::SolveRequest& req) {
  auto q = admitQuestion(c, req);
  if (!q) return failWith(q);
  return {};
}

Result<wire::SolveResponse> Service::solve(const Caller& c, const wire::SolveRequest& req,
                                           const TextSink& onText) {
  auto q = admitQuestion(c, req);
  if (!q) return failWith(q);
  SolveRow row = questionRow(c, req);
  std::optional<Flag> flag = moderateQuestion(req, opts_);
  // What a picture or a worksheet question says, read before anything is
  // charged: a picture that can't be read is refused at no cost.
  std::optional<PhotoReading> reading;
  if (!flag && !req.Image.empty()) {
    auto t = readPicture(req.Image);
    if (!t) return failWith(t);
    // A check's picture is the student's working; any other is the question.
    reading = req.Level == "check" ? InterpretWorking(t->lines) : InterpretReading(t->lines);
  } else if (!flag && req.WorksheetID != 0) {
    auto sq = sheetQuestion(c.userID, req.WorksheetID, req.QuestionIndex);
    if (!sq) return failWith(sq);
    reading = InterpretReading({{sq->text, sq->clear ? 100.0f : 0.0f}});
  }
  // Text on a picture is held to the same rules as typed text, but its
  // length is the picture's business.
  if (!flag && reading) flag = moderate(reading->shown, SIZE_MAX, "question");
  if (flag) {
    auto pen = penalty(q->balance);
    if (!pen) return failWith(pen);
    row.flagged = true;
    row.flagType = flag->type;
    row.flagReason = flag->reason;
    if (flag->type == "excessive") keepWithinLimits(row, req, opts_);
    if (reading) row.prompt = utf8Prefix(reading->shown, opts_.promptLimit);
    row.tokens = *pen;
  } else {
    AnswerText text(onText, opts_.answerLimit);
    TextSink sink = [&](std::string_view piece) { text(piece); };
    std::string solvedQuestion;
    TutorReply reply = reading ? answerReading(*reading, req.Prompt, req, sink, solvedQuestion)
                               : answerQuestion(req, sink);
    text.finish(reply.text);
    row.response = text.take();
    row.topic = reply.topic;
    if (!reply.subject.empty()) row.subject = reply.subject;
    row.tokens = reply.solved ? q->price : 0;
    row.truncated = text.truncated();
    if (row.truncated) row.tokens = q->price / 2;
    // A question from a picture is stored as the question that was
    // solved, so follow-ups and practice work from it; the reading itself
    // is the answer's first step.
    if (reading && req.Level == "check") {
      if (reading->usable)
        row.working =
            utf8Prefix(req.Working + (req.Working.empty() ? "" : "\n") + reading->question,
                       opts_.workingLimit);
    } else if (reading) {
      std::string asked = !solvedQuestion.empty() ? solvedQuestion : reading->shown;
      if (!asked.empty()) row.prompt = utf8Prefix(asked, opts_.promptLimit);
    }
  }
  auto charged = chargeAndStore(*pool_, row, nowText());
  if (!charged) return failWith(charged);
  return solveResponse(row, *charged);
}

Result<wire::SolveResponse> Service::followup(const Caller& c, int64_t solveID, int64_t step,
                                              std::string_view question) {
  if (auto t = requireTerms(c.userID); !t) return failWith(t);
  auto s = loadSolve(*pool_, c.userID, solveID);
  if (!s) return failWith(s);
  if (question.empty() && step <= 0)
    return std::unexpected(refusal(400, "Ask a follow-up question or name a step to explain."));
  auto q = quote(c.userID, "followup");
  if (!q) return failWith(q);
  std::string full =
      question.empty() ? "Explain step " + std::to_string(step) : std::string(question);
  std::optional<Flag> flag = moderate(question, opts_.promptLimit, "follow-up");
  // A follow-up refused as too long is kept only up to the limit.
  if (flag && flag->type == "excessive") full = utf8Prefix(full, opts_.promptLimit);
  TutorReply reply;
  int64_t cost = 0;
  if (flag) {
    auto pen = penalty(q->balance);
    if (!pen) return failWith(pen);
    cost = *pen;
  } else if (s->flagged || (s->kind == "practice" && !s->hasAnswer)) {
    reply = tutor_->cannotSolve(s->flagged ? "the original request was refused"
                                           : "reveal the practice solution first");
  } else {
    if (question.empty() && s->readFirst && step == 1) {
      // The first step of an answer to a picture is the reading itself.
      reply.text =
          "Step 1 shows the text read from your picture, which the rest of the answer works "
          "from. If it was read wrongly, ask again with the question typed. Nothing was charged "
          "for this question.";
    } else {
      int64_t tutorStep = question.empty() && s->readFirst ? step - 1 : step;
      reply = question.empty() ? tutor_->explainStep(s->prompt, tutorStep)
                               : tutor_->followup(s->prompt, question);
    }
    cost = reply.solved ? q->price : 0;
  }
  bool truncated = cutToLimit(reply.text, opts_.answerLimit);
  if (truncated) cost = q->price / 2;
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  int64_t left = 0;
  auto r = d.tx([&]() -> Result<void> {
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
  wire::SolveResponse out;
  out.Response = reply.text;
  out.Flagged = flag.has_value();
  if (flag) {
    out.FlagType = flag->type;
    out.Reason = flag->reason;
  }
  out.CreditsUsed = tokensOf(cost);
  out.CreditsRemaining = tokensOf(left);
  out.SolveID = s->id;
  out.Topic = reply.topic.empty() ? s->topic : reply.topic;
  out.Subject = s->subject;
  out.Truncated = truncated;
  return out;
}

Result<wire::PracticeResponse> Service::practice(const Caller& c, int64_t solveID) {
  if (auto t = requireTerms(c.userID); !t) return failWith(t);
  auto s = loadSolve(*pool_, c.userID, solveID);
  if (!s) return failWith(s);
  auto q = quote(c.userID, "practice");
  if (!q) return failWith(q);
  // New numbers each time: the seed mixes the question with the clock.
  uint64_t seed =
      static_cast<uint64_t>(s->id) * 7919 +
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count() % 7919);
  // Without a similar question there is nothing to try: say so, store
  // nothing and charge nothing, rather than open an empty practice.
  if (s->flagged)
    return std::unexpected(refusal(
        422, "A practice question can't be made from a refused request. Nothing was charged."));
  TutorReply reply = tutor_->practice(s->prompt, seed);
  if (!reply.solved || reply.question.empty())
    return std::unexpected(
        refusal(422, "There's no practice version of that question here. Nothing was charged."));
  SolveRow row;
  row.user = c.userID;
  row.kind = "practice";
  row.level = "long";
  row.prompt = reply.question;
  row.question = reply.question;
  row.response = reply.text;
  row.hasAnswer = false;  // the solution waits until revealed
  row.topic = reply.topic;
  row.subject = s->subject;
  row.source = s->id;
  row.tokens = q->price;
  auto charged = chargeAndStore(*pool_, row, nowText());
  if (!charged) return failWith(charged);
  wire::PracticeResponse out;
  out.CreditsUsed = tokensOf(row.tokens);
  out.CreditsRemaining = tokensOf(charged->left);
  out.SolveID = charged->id;
  out.Topic = row.topic;
  out.Subject = row.subject;
  out.Question = reply.question;
  return out;
}

Result<std::string> Service::revealPractice(const Caller& c, int64_t practiceID) {
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  std::string response;
  bool found = false;
  auto r = d.tx([&]() -> Result<void> {
    auto q =
        d.query("SELECT response FROM solves WHERE id = ? AND user_id = ? AND kind = 'practice'",
                {practiceID, c.userID}, [&](const Row& row) {
                  response = row.s(0);
                  found = true;
                });
    if (!q) return failWith(q);
    if (!found) return std::unexpected(notFound("There's no such practice question."));
    auto u = d.exec("UPDATE solves SET has_answer = 1 WHERE id = ?", {practiceID});
    if (!u) return failWith(u);
    return {};
  });
  if (!r) return failWith(r);
  return response;
}

}  // namespace tavrin::server
