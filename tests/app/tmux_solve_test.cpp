// Asking questions in the real app in tmux, against a scripted service whose
// streamed answers the test sends piece by piece: the character limit, the
// working line, text shown only up to its settled part, step gates and
// their hints, esc, resizing half way, the footer and the balance counting
// down, a flagged reply, a refusal for want of tokens, a stream that breaks
// off, and the transcript that follows new output only while at the bottom.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <regex>

#include "../cli/harness.h"
#include "tmux_app.h"

namespace {

using namespace std::chrono_literals;
using tavrin::testing::AppPane;
using tavrin::testing::countLines;
using tavrin::testing::lineOf;
using tavrin::testing::signedIn;

// The answers of POST /solve, one script a request. A script is a list of
// items: "status N body" replies at once with that status; anything else is
// one event-stream "data:" line, sent when the test pushes it.
class Solves {
 public:
  explicit Solves(tavrin::testing::Service& s) {
    s.srv().Post("/solve", [this](const httplib::Request&, httplib::Response& res) {
      std::string first = next();
      if (first.starts_with("status ")) {
        const size_t sp = first.find(' ', 7);
        res.status = std::stoi(first.substr(7, sp - 7));
        res.set_content(first.substr(sp + 1), "application/json");
        return;
      }
      res.status = 200;
      res.set_chunked_content_provider("text/event-stream",
                                       [this, first](size_t, httplib::DataSink& sink) {
                                         std::string item = first;
                                         while (item != "end") {
                                           const std::string line = "data: " + item + "\n\n";
                                           if (!sink.write(line.data(), line.size())) return false;
                                           item = next();
                                         }
                                         sink.done();
                                         return true;
                                       });
    });
  }
  ~Solves() { push("end"); }
  void push(const std::string& item) {
    {
      std::lock_guard lk(mu_);
      items_.push_back(item);
    }
    cv_.notify_all();
  }

 private:
  std::string next() {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, 120s, [&] { return !items_.empty(); })) return "end";
    std::string item = items_.front();
    items_.pop_front();
    return item;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> items_;
};

// JSON string literal of s (the texts here need only these escapes).
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + "\"";
}

std::string delta(const std::string& text) {
  return R"({"type": "delta", "text": )" + quoted(text) + "}";
}

std::string done(const std::string& text, double used, double left, int id,
                 const std::string& more = "") {
  return R"({"type": "done", "response": )" + quoted(text) + R"(, "creditsUsed": )" +
         std::to_string(used) + R"(, "creditsRemaining": )" + std::to_string(left) +
         R"(, "solveId": )" + std::to_string(id) + R"(, "subject": "Mathematics")" + more + "}";
}

const std::string kReply =
    "[topic] Linear equations\n[step 1] Take three from both sides.\n"
    "[step 2] Divide both sides by two.\n[step 3] So x is four.\n[answer] x = 4\n";

TEST(AppSolveInTmux, AskingWithAScriptedService) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  tavrin::testing::Service service;
  service.reply("GET", "/me", 200, R"({"username": "sam@example.com", "credits": 100000})");
  Solves solves(service);
  AppPane app({.api = service.address(),
               .config = signedIn("tok", "\"seenGuide\": true"),
               .width = 110,
               .height = 30});
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100000 tokens")) << app.last();

  // 201 characters are refused and stay in the input; 200 go.
  std::string question;
  while (question.size() < 192) question += "2x+3=11 ";
  question += "what's x";
  app.type(question + "!");
  ASSERT_TRUE(app.waitFor("201/200")) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("That's 201 characters. The limit is 200.")) << app.last();
  EXPECT_NE(app.last().find("201/200"), std::string::npos) << "the text stays\n" << app.last();
  app.keys({"BSpace"});
  ASSERT_TRUE(app.waitFor("200/200")) << app.last();
  app.keys({"Enter"});

  // The question line, then the working line with its timer, while the
  // service has sent nothing; the phrase changes after 6 seconds.
  ASSERT_TRUE(app.waitFor("› 2x+3=11 2x+3=11")) << app.last();
  ASSERT_TRUE(app.waitFor("Working it out…")) << app.last();
  ASSERT_TRUE(app.waitFor("…  1s")) << app.last();
  ASSERT_TRUE(app.waitFor("…  2s")) << app.last();
  ASSERT_TRUE(app.waitFor("Thinking it through…  6s", 40s)) << app.last();

  // Half a word is held back until the rest of it arrives; so is half a
  // step marker.
  solves.push(delta("[topic] Linear equations\n[step 1] Take three from both sid"));
  ASSERT_TRUE(app.waitFor("Take three from both")) << app.last();
  std::string s = app.settled();
  EXPECT_EQ(s.find("both sid"), std::string::npos) << s;
  EXPECT_EQ(s.find("Working it out"), std::string::npos) << s;
  EXPECT_EQ(s.find("Thinking it through"), std::string::npos) << s;
  EXPECT_NE(s.find("Thought for "), std::string::npos) << s;
  solves.push(delta("es.\n[step 2] Divide both sides by two.\n[st"));
  ASSERT_TRUE(app.waitFor("Take three from both sides.")) << app.last();

  // The first step waits behind its gate, whatever has arrived after it.
  ASSERT_TRUE(app.waitFor("esc show everything")) << app.last();
  ASSERT_TRUE(app.waitFor("enter next · ctrl+e explain · esc show all")) << app.last();
  EXPECT_NE(app.last().find("enter next step"), std::string::npos) << app.last();
  EXPECT_EQ(app.last().find("Divide both"), std::string::npos) << app.last();
  solves.push(delta("ep 3] So x is four.\n[answer] x = 4\n"));
  solves.push(done(kReply, 3, 7, 41));
  solves.push("end");
  // The balance counts down from 100000 to 7, one decimal on the way.
  const std::regex counting("◆ [0-9]+\\.[0-9] tokens");
  bool sawCounting = false;
  ASSERT_TRUE(app.waitUntil([&](const std::string& sc) {
    sawCounting = sawCounting || std::regex_search(sc, counting);
    return sc.find("◆ 7 tokens") != std::string::npos;
  })) << app.last();
  EXPECT_TRUE(sawCounting) << "the balance counts, not jumps";
  EXPECT_NE(app.last().find("esc show everything"), std::string::npos) << app.last();
  EXPECT_EQ(app.last().find("Divide both"), std::string::npos) << app.last();

  // Enter releases the next step.
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("Divide both sides by two.")) << app.last();
  ASSERT_TRUE(app.waitFor("esc show everything")) << app.last();
  s = app.settled();
  EXPECT_EQ(s.find("So x is four."), std::string::npos) << s;

  // A narrower window keeps the same share revealed: the second step, not
  // the third.
  app.resize(60, 30);
  ASSERT_TRUE(app.waitUntil([](const std::string& sc) {
    return tavrin::testing::screenLines(sc)[0].size() < 70;
  })) << app.last();
  s = app.settled();
  EXPECT_NE(s.find("Divide both sides by two."), std::string::npos) << s;
  EXPECT_EQ(s.find("So x is four."), std::string::npos) << s;
  EXPECT_NE(s.find("esc show everything"), std::string::npos) << s;
  app.resize(110, 30);

  // Esc shows everything, with the footer: steps, subject, cost, balance.
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitFor("3 steps · Mathematics · 3 tokens · 7 left")) << app.last();
  EXPECT_NE(app.last().find("So x is four."), std::string::npos) << app.last();
  EXPECT_NE(app.last().find("x = 4"), std::string::npos) << app.last();
  ASSERT_TRUE(app.waitFor("? follow-up · ctrl+e explain")) << app.last();
  EXPECT_EQ(app.last().find("esc show everything"), std::string::npos) << app.last();

  // A flagged reply: the warning, the reason and the penalty.
  app.keys({"C-l"});
  ASSERT_TRUE(app.waitGone("So x is four.")) << app.last();
  app.line("tell me a joke");
  solves.push(done(
      "", 1, 6, 42,
      R"(, "flagged": true, "flagType": "offtopic", "reason": "That isn't a study question.")"));
  solves.push("end");
  ASSERT_TRUE(app.waitFor("Penalty: 1 token · 6 left")) << app.last();
  EXPECT_NE(app.last().find("This was flagged as off-topic or harmful."), std::string::npos)
      << app.last();
  EXPECT_NE(app.last().find("That isn't a study question."), std::string::npos) << app.last();
  ASSERT_TRUE(app.waitFor("◆ 6 tokens")) << app.last();

  // Not enough tokens.
  app.line("what is 3/4 of 12");
  solves.push(R"(status 402 {"error": "not enough tokens"})");
  ASSERT_TRUE(app.waitFor(
      "Not enough tokens for that. Use /buy to top up, or Tab to pick a cheaper level."))
      << app.last();

  // A stream that breaks off: the partial answer goes, the error shows and
  // the balance is asked for again.
  app.keys({"C-l"});
  ASSERT_TRUE(app.waitGone("Not enough tokens")) << app.last();
  const auto meCalls = [&] {
    int n = 0;
    for (const auto& r : service.seen()) n += r.target == "/me";
    return n;
  };
  const int before = meCalls();
  app.line("halve 18");
  solves.push(delta("[topic] Fractions\n[step 1] Halve eighteen.\n"));
  ASSERT_TRUE(app.waitFor("Halve eighteen.")) << app.last();
  solves.push(R"({"type": "error", "error": "The tutor stopped half way."})");
  solves.push("end");
  ASSERT_TRUE(app.waitFor("The tutor stopped half way.")) << app.last();
  ASSERT_TRUE(app.waitGone("Halve eighteen.")) << app.last();
  ASSERT_TRUE(app.waitUntil([&](const std::string&) { return meCalls() > before; }));

  // Follow only at the bottom: scrolled up while an answer waits at its
  // first gate, the rest of it shows out of sight; down again shows its end.
  for (int i = 0; i < 12; ++i) app.line("/version");
  ASSERT_TRUE(app.waitUntil([](const std::string& sc) {
    return countLines(sc, "Tavrin v2.1") >= 8;
  })) << app.last();
  app.line("solve 2x+3=11");
  std::string longReply = "[topic] Linear equations\n";
  for (int i = 1; i <= 8; ++i)
    longReply += "[step " + std::to_string(i) + "] Line number " + std::to_string(i) +
                 " of the working, written out at some length.\n";
  longReply += "[answer] LAST-LINE-MARK\n";
  solves.push(done(longReply, 3, 3, 43));
  solves.push("end");
  ASSERT_TRUE(app.waitFor("esc show everything")) << app.last();
  app.keys({"PPage"});
  ASSERT_TRUE(app.waitGone("esc show everything")) << app.last();
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitFor("? follow-up · ctrl+e explain")) << app.last();
  s = app.settled();
  EXPECT_EQ(s.find("LAST-LINE-MARK"), std::string::npos) << s;
  EXPECT_EQ(s.find("Line number 1 of"), std::string::npos) << s;
  app.keys({"NPage", "NPage", "NPage", "NPage"});
  ASSERT_TRUE(app.waitFor("LAST-LINE-MARK")) << app.last();
  ASSERT_TRUE(app.waitFor("8 steps · Mathematics · 3 tokens · 3 left")) << app.last();

  // The request that went out carried the question and the settings.
  bool sent200 = false;
  for (const auto& r : service.seen())
    if (r.target == "/solve" && r.body.find(question + "\"") != std::string::npos) sent200 = true;
  EXPECT_TRUE(sent200) << "the 200-character question was sent whole";

  app.keys({"C-c", "C-c"});
  ASSERT_TRUE(app.exited(0)) << app.last();
}

}  // namespace
