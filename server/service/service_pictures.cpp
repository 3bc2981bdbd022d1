// Questions on pictures: reading a photo, answering what was read, and
// worksheets of several questions.
#include <cstdint>
#include <string>
#include <utility>

#include "service/questions.h"
#include "service/service.h"
#include "service/util.h"

namespace tavrin::server {
namespace {

// Rewrites a tutor's reply line by line, as it streams, so that its first
// step shows what was read: "[step 1] I read: …" goes in right after the
// topic line (or before the first marked line when there is no topic),
// and every later step moves down by one.
class ReadingFirst {
 public:
  // The caller's sink is kept by reference, so it must outlive this object; the step text is owned
  // here.
  ReadingFirst(const TextSink& out, std::string step) : out_(out), step_(std::move(step)) {}

  // Pieces can break anywhere, even inside a marker, so nothing is passed on until its newline
  // arrives. "[st" followed by "ep 1] Add\n" reaches line() once, as "[step 1] Add\n".
  void operator()(std::string_view piece) {
    buf_ += piece;
    for (size_t nl; (nl = buf_.find('\n')) != std::string::npos;) {
      line(buf_.substr(0, nl + 1));
      buf_.erase(0, nl + 1);
    }
  }
  // Call once after the last piece: it sends a final line that had no newline, and adds the
  // reading if no marked line ever triggered it. Until then text() may lack both.
  void finish() {
    if (!buf_.empty()) line(std::exchange(buf_, {}));
    if (!inserted_) insert();
  }
  const std::string& text() const { return text_; }

 private:
  void line(std::string l) {
    // Before the first marked line after the topic: a step, the answer, a
    // verdict.
    if (!inserted_ && l.starts_with("[") && !l.starts_with("[topic]")) insert();
    // Index 6 is the first character after "[step ". For "[step 2] Divide", n is 2 and the line
    // becomes "[step 3] Divide", with substr(close) keeping the bracket and the rest. A marker
    // without a positive number is left as it is.
    if (l.starts_with("[step ")) {
      size_t close = l.find(']');
      int n = 0;
      for (size_t i = 6; i < close && i < l.size() && l[i] >= '0' && l[i] <= '9'; ++i)
        n = n * 10 + (l[i] - '0');
      if (close != std::string::npos && n > 0)
        l = "[step " + std::to_string(n + 1) + l.substr(close);
    }
    emit(l);
    if (!inserted_ && l.starts_with("[topic]")) insert();
  }
  // Goes straight to emit() rather than through line(), which would renumber this step 1 to step
  // 2.
  void insert() {
    inserted_ = true;
    emit("[step 1] " + step_ + "\n");
  }
  // The kept text and the stream get the same strings, so text() matches what was sent. With an
  // empty sink the text is only collected.
  void emit(const std::string& s) {
    text_ += s;
    if (out_) out_(s);
  }

  const TextSink& out_;
  std::string step_;
  std::string buf_, text_;
  bool inserted_ = false;
};

// The quoted reading, for sentences to the student.
std::string quoted(std::string_view text) {
  return "\u201c" + std::string(text) + "\u201d";
}

}  // namespace

// A picture without text is a success with an empty PictureText, leaving each caller to word its
// own reply. An error that carries no PictureProblem is passed on unchanged.
Result<PictureText> Service::readPicture(std::string_view dataURL) {
  auto t = reader_->read(dataURL);
  if (t) return t;
  const PictureProblem* p = t.error().find<PictureProblem>();
  if (!p) return failWith(t);
  constexpr std::string_view kFree = " Nothing was charged.";
  switch (*p) {
    case PictureProblem::NoText:
      return PictureText{};
    case PictureProblem::Busy:
      return std::unexpected(refusal(
          503, "The service is reading too many pictures right now. Try again in a minute." +
                   std::string(kFree)));
    case PictureProblem::TooSlow:
      return std::unexpected(refusal(
          422, "This picture took too long to read. Try a closer, sharper photo of the question." +
                   std::string(kFree)));
    case PictureProblem::TooLarge:
      return std::unexpected(refusal(413, "This picture can't be read: " + t.error().message() +
                                              ". Send a smaller photo." + std::string(kFree)));
    case PictureProblem::NotAPicture:
      break;
  }
  return std::unexpected(refusal(
      422, "This picture can't be read: " + t.error().message() + "." + std::string(kFree)));
}

// The user is part of the query, so someone else's worksheet gives the same "not found" as a
// missing one. The index is the zero-based position stored by extractWorksheet, not the printed
// number: on a sheet that starts at question 5, index 0 finds number 5.
Result<SheetQuestion> Service::sheetQuestion(int64_t userID, int64_t id, int64_t index) {
  auto c = pool_->get();
  if (!c) return failWith(c);
  SheetQuestion q;
  bool found = false;
  auto r = (*c)->query(
      "SELECT q.number, q.text, q.clear FROM worksheet_questions q JOIN worksheets w"
      " ON w.id = q.worksheet_id WHERE w.id = ? AND w.user_id = ? AND q.idx = ?",
      {id, userID, index}, [&](const Row& row) {
        q.number = static_cast<int>(row.i(0));
        q.text = row.s(1);
        q.clear = row.i(2) != 0;
        found = true;
      });
  if (!r) return failWith(r);
  if (!found) return std::unexpected(notFound("There's no such question on your worksheets."));
  return q;
}

// Sets solvedQuestion only when an answer is returned; otherwise solve() stores the text that was
// read as the prompt.
TutorReply Service::answerReading(const PhotoReading& reading, std::string_view prompt,
                                  const wire::SolveRequest& req, const TextSink& onText,
                                  std::string& solvedQuestion) {
  auto honest = [&](std::string why) {
    TutorReply r;
    r.text = reading.shown.empty()
                 ? why
                 : "I read from your picture: " + quoted(reading.shown) + ". " + why;
    // A tutor's refusal passed in as the reason may already say this, and it shouldn't be said
    // twice.
    if (r.text.find("Nothing was charged") == std::string::npos)
      r.text += " Nothing was charged for this question.";
    if (onText) onText(r.text);
    return r;
  };
  if (!reading.usable) return honest(reading.why);
  // The typed note goes with the reading when the two make one question
  // ("Solve" and "2x + 1 = 7"); a note that doesn't ("this one please") is
  // left out rather than spoiling the question.
  bool check = req.Level == "check";
  // In a check the typed prompt is the question and the picture holds the working; otherwise the
  // picture holds the question.
  std::string question = check ? std::string(prompt) : reading.question;
  std::string working = req.Working;
  // Typed working comes before the picture's, the same order in which solve() stores it.
  if (check) working += (working.empty() ? "" : "\n") + reading.question;
  if (!check && !prompt.empty()) {
    std::string both = std::string(prompt) + " " + reading.question;
    if (tutor_->solve(both, "answer").solved) question = both;
  }
  std::string step = (check ? "I read your working: " : "I read: ") + reading.shown;
  if (!reading.notes.empty()) {
    step += ".";
    for (const auto& n : reading.notes) step += " " + n;
    if (!check) step += " So the question is " + question;
  } else if (!check && question != reading.shown) {
    step += ". With your note, the question is " + question;
  }
  // Worked out once quietly first: an answer that fails half way must not
  // have streamed its first steps under the reading.
  auto work = [&](const TextSink& sink) {
    return check ? tutor_->check(question, working, sink)
                 : tutor_->solve(question, req.Level, sink);
  };
  if (TutorReply trial = work({}); !trial.solved) return honest(trial.text);
  ReadingFirst rewrite(onText, step);
  // The lambda refers to rewrite, so the lines collect in the one object that finish() and text()
  // use below.
  TutorReply reply = work([&](std::string_view piece) { rewrite(piece); });
  rewrite.finish();
  // The renumbered text replaces the tutor's own, so that solve() finds what it already streamed
  // at the start of it and sends nothing twice.
  reply.text = rewrite.text();
  solvedQuestion = question;
  return reply;
}

Result<wire::Worksheet> Service::extractWorksheet(const Caller& c, std::string_view image) {
  if (auto t = requireTerms(c.userID); !t) return failWith(t);
  if (image.rfind("data:image/", 0) != 0)
    return std::unexpected(
        refusal(400, "The worksheet must be sent as a data address of an image."));
  // Quoted before the picture is read, so a user who can't afford a worksheet is refused without
  // that work.
  auto q = quote(c.userID, "worksheet");
  if (!q) return failWith(q);
  auto text = readPicture(image);
  if (!text) return failWith(text);
  std::vector<SheetQuestion> questions = SplitWorksheet(text->lines);
  if (questions.empty())
    return std::unexpected(refusal(
        422,
        "I couldn't find any numbered questions in this picture (such as \"1.\" or \"Q2\"). "
        "Try a closer, straighter photo of the sheet. Nothing was charged."));
  wire::Worksheet out;
  std::string all;
  for (const auto& sq : questions) all += sq.text + "\n";
  // The questions are moderated as one text, so a single refused question flags the whole sheet.
  // SIZE_MAX means length never does.
  std::optional<Flag> flag = moderate(all, SIZE_MAX, "worksheet");
  int64_t cost = q->price;
  if (flag) {
    // Capped at the quoted balance: a penalty of 500 against a balance of 300 costs 300.
    auto pen = penalty(q->balance);
    if (!pen) return failWith(pen);
    cost = *pen;
  }
  // Taken only now, so no connection is held here while the picture is being read.
  auto lease = pool_->get();
  if (!lease) return failWith(lease);
  Conn& d = **lease;
  int64_t left = 0, id = 0;
  auto r = d.tx([&]() -> Result<void> {
    // The balance may have dropped since the quote; debit() checks it again and refuses with 402
    // if it no longer covers the cost.
    auto b = debit(d, c.userID, cost);
    if (!b) return failWith(b);
    left = *b;
    // Returning success here keeps the penalty while storing no worksheet.
    if (flag) return {};
    auto ins = d.exec("INSERT INTO worksheets(user_id, tokens_milli, created_at) VALUES (?, ?, ?)",
                      {c.userID, cost, nowText()});
    if (!ins) return failWith(ins);
    // Read before the questions are inserted, since those inserts would change the last id.
    id = d.lastInsertId();
    for (size_t i = 0; i < questions.size(); ++i) {
      auto qi = d.exec(
          "INSERT INTO worksheet_questions(worksheet_id, idx, number, text, clear)"
          " VALUES (?, ?, ?, ?, ?)",
          {id, static_cast<int64_t>(i), static_cast<int64_t>(questions[i].number),
           questions[i].text, questions[i].clear});
      if (!qi) return failWith(qi);
    }
    return {};
  });
  if (!r) return failWith(r);
  out.CreditsUsed = tokensOf(cost);
  out.CreditsRemaining = tokensOf(left);
  out.Subject = "maths";
  if (flag) {
    out.Flagged = true;
    out.FlagType = flag->type;
    out.Reason = flag->reason;
    return out;
  }
  out.WorksheetID = id;
  // The texts are moved out, so this must follow the inserts that store them. Their order matches
  // idx, so a position in this list is the index sheetQuestion() looks up.
  for (auto& sq : questions) out.Questions.push_back(std::move(sq.text));
  return out;
}

}  // namespace tavrin::server
