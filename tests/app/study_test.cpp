// The study actions on an answer, driven through the app's update step
// against a scripted service: checking working (the form, its limits and
// the picture variant), explaining a step (by number and from the picker,
// also while the answer is still revealed), follow-ups, saving, and the
// "Nice work." burst of a correct check.
#include <gtest/gtest.h>

#include <algorithm>

#include "../cli/harness.h"
#include "answer/reveal.h"
#include "harness.h"
#include "replies.h"

namespace tavrin::app::testing {
namespace {

using Scripted = tavrin::testing::Service;

// Refusal text shared by the tests below: /explain, /ask and /save must all answer with this exact
// line when no answer is held.
const std::string kNoAnswer = "Ask a question first, or reopen one with /history.";

// An answer of three steps, the solve the actions act on.
const std::string kSolve =
    R"({"response":"[topic] Linear equations\n[step 1] Take 5 from both sides.\n)"
    R"([step 2] Divide both sides by 3.\n[step 3] So x is 5.\n[answer] x = 5",)"
    R"("creditsUsed":3,"creditsRemaining":47,"solveId":11})";

// Googletest builds a new fixture for each test, so handlers, transcript and balance don't carry
// over. A test registers its own replies, calls open(), usually solved(), then drives the app with
// run() or keys and reads the outcome through said(), sent() and the model.
class Study : public ::testing::Test {
 protected:
  // The app on the scripted service. A route answers with the handler
  // given first, so a test sets its own replies before opening and these
  // fill in the rest.
  void open(config::Config cfg = signedIn("tok")) {
    // The balances follow on from here: 50 at sign-in, 47 after a solve costing 3, 46 after a
    // follow-up costing 1.
    svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
    svc.reply("POST", "/solve", 200, kSolve);
    svc.reply("POST", "/solves/11/followup", 200,
              R"({"response":"We take 5 away to leave 3x alone.","creditsUsed":1,)"
              R"("creditsRemaining":46,"solveId":11})");
    svc.reply("POST", "/solves/11/save", 200, "{}");
    app = std::make_unique<AppDriver>(svc.address(), std::move(cfg));
    app->start();
    ASSERT_EQ(app->m->screen, screenChat);
  }
  // A solved question whose answer has been shown whole.
  void solved() {
    // submit() starts the reveal and esc skips to its end. That leaves typing empty while last
    // still holds the answer, which is the state the actions start from.
    app->submit("3x+5=20");
    app->key("esc");
    ASSERT_TRUE(app->m->last);
    ASSERT_EQ(app->m->last->solveID, 11);
    ASSERT_FALSE(app->m->typing);
  }
  void run(std::string_view line) {
    app->paste(line);
    app->key("enter");
  }
  // Matches text wherever it stands in the transcript, so a test expecting the same message twice
  // clears m->entries or counts entries in between. Otherwise the earlier line would satisfy the
  // later check.
  bool said(std::string_view text) const { return app->says(text); }
  // Copies out the requests for one exact target in the order the service lists them, so calls[0]
  // is the earliest. The method isn't compared.
  std::vector<tavrin::testing::Seen> sent(std::string_view target) {
    std::vector<tavrin::testing::Seen> out;
    for (const auto& s : svc.seen())
      if (s.target == target) out.push_back(s);
    return out;
  }
  // Declared before app on purpose: members are destroyed in reverse order, so the driver goes
  // away while the service it talks to still exists.
  Scripted svc;
  std::unique_ptr<AppDriver> app;
};

// --- The command table -------------------------------------------------------------------------

TEST_F(Study, TheStudyCommandsSitInTableOrderWithTheirForms) {
  const auto& t = commands();
  // Gives the position of a command in the table; a name that isn't found gives t.size().
  auto at = [&](std::string_view name) {
    return std::find_if(t.begin(), t.end(), [&](const command& c) { return c.name == name; }) -
           t.begin();
  };
  // /check must come first, while the chain of EXPECT_LT fixes just the relative order of the
  // rest, so new commands may be added between them.
  EXPECT_EQ(at("/check"), 0);
  EXPECT_LT(at("/check"), at("/explain"));
  EXPECT_LT(at("/explain"), at("/ask"));
  EXPECT_LT(at("/ask"), at("/history"));
  EXPECT_LT(at("/history"), at("/save"));
  EXPECT_LT(at("/save"), at("/account"));
  EXPECT_EQ(findCommand("/explain")->usage(), "/explain [step]");
  EXPECT_EQ(findCommand("/ask")->usage(), "/ask <question>");
  EXPECT_EQ(findCommand("/save")->description, "Save the last answer for revision, or unsave it");
  EXPECT_EQ(findCommand("/check")->description, "Find the first mistake in your working");
}

// --- Without an answer -------------------------------------------------------------------------

TEST_F(Study, EveryActionOnAnAnswerNeedsOne) {
  open();
  for (std::string_view line : {"/explain", "/explain 2", "/ask why", "/save"}) {
    // The refusal is the same text for each line, so the count shows that this line added its own
    // entry, and exactly one.
    const size_t before = app->m->entries.size();
    run(line);
    ASSERT_EQ(app->m->entries.size(), before + 1) << line;
    EXPECT_TRUE(said(kNoAnswer)) << line;
  }
  // The shortcuts run with an empty input here; with text in it, ctrl+s belongs to the input
  // instead, as the saving test shows.
  for (std::string_view k : {"ctrl+e", "ctrl+s"}) {
    const size_t before = app->m->entries.size();
    app->key(k);
    EXPECT_EQ(app->m->entries.size(), before + 1) << k;
  }
  EXPECT_FALSE(app->m->picker);
  EXPECT_TRUE(sent("/solves/11/followup").empty());
  EXPECT_TRUE(sent("/solves/11/save").empty());

  // /clear forgets the answer: the actions have nothing to act on again.
  solved();
  run("/clear");
  run("/explain 1");
  EXPECT_TRUE(said(kNoAnswer));
  EXPECT_FALSE(app->m->solving);
}

// --- Explaining a step ------------------------------------------------------------------------

TEST_F(Study, AStepNumberOutsideTheAnswerIsRefused) {
  open();
  solved();
  // With three steps, 0 and 4 sit just outside the range. "2.5" and "1x" begin with a valid
  // number, so the whole argument has to parse, and 99999999999 doesn't fit in 32 bits, so it must
  // be refused rather than wrapped into range.
  for (std::string_view arg : {"0", "4", "two", "-1", "2.5", "1x", "99999999999"}) {
    run("/explain " + std::string(arg));
    EXPECT_TRUE(said("Choose a step from 1 to 3.")) << arg;
    // Without this, the refusal of the previous argument would still be there to match.
    app->m->entries.clear();
  }
  // The range is checked before a request goes out, so a bad number costs nothing and leaves the
  // app idle.
  EXPECT_TRUE(sent("/solves/11/followup").empty());
  EXPECT_FALSE(app->m->solving);
}

TEST_F(Study, ExplainingAStepByNumberAsksForItAndShowsTheReplyWithItsCost) {
  open();
  solved();
  run("/explain 2");
  const auto calls = sent("/solves/11/followup");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, R"({"step":2})");
  // The reply has already arrived at this point, so solving is off; what remains is the reveal,
  // which settle() plays out.
  EXPECT_FALSE(app->m->solving);
  app->settle();
  const std::string t = app->transcript();
  EXPECT_NE(t.find("› Explain step 2"), std::string::npos) << t;
  EXPECT_NE(t.find("We take 5 away to leave 3x alone."), std::string::npos) << t;
  // The footer is built from the reply: creditsUsed 1 gives the singular "1 token" and
  // creditsRemaining 46 gives "46 left".
  EXPECT_NE(t.find("1 token · 46 left"), std::string::npos) << t;
  EXPECT_EQ(app->m->credits, 46);
  // The explanation is not an answer of its own: the actions still act on
  // the solve it was about.
  EXPECT_EQ(app->m->last->solveID, 11);
  // Three steps are still counted although the explanation has none. If the reply replaced last,
  // /explain 3 below would be refused as out of range.
  EXPECT_EQ(app->m->last->stepCount(), 3);
  run("/explain 3");
  EXPECT_EQ(sent("/solves/11/followup").size(), 2u);
  run("/save");
  EXPECT_EQ(sent("/solves/11/save").size(), 1u);
}

TEST_F(Study, ThePickerOffersTheStepsWithTheirTextOnOneCutLine) {
  // Seventy characters is longer than a picker row's detail may be, which forces the cut checked
  // below.
  const std::string longStep(70, 'a');
  // Inside the raw strings \n is a JSON escape, so the line break appears when the reply is
  // parsed. Step 1 therefore has two lines, which the picker must join with a space.
  svc.reply(
      "POST", "/solve", 200,
      R"({"response":"[topic] T\n[step 1] First line\nsecond line\n[step 2] )" + longStep +
          R"(\n[step 3] Done.\n[answer] 1","creditsUsed":3,"creditsRemaining":47,"solveId":11})");
  open();
  // Set after open() and directly on the model, so the title's "1 token" comes from the price
  // table and not from the cost in a reply.
  app->m->prices.Followup = 1;
  solved();
  app->key("ctrl+e");
  ASSERT_TRUE(app->m->picker);
  // A reference into the open picker. It isn't read again once enter has closed the picker.
  const picker& p = *app->m->picker;
  EXPECT_EQ(p.title, "Explain which step? 1 token");
  ASSERT_EQ(p.items.size(), 3u);
  // The cursor starts on the last step offered: index 2 of three rows, which is step 3.
  EXPECT_EQ(p.selected, 2);
  EXPECT_EQ(p.items[0].label, "Step 1");
  EXPECT_EQ(p.items[0].detail, "First line second line");
  // The 70 characters become 59 plus the ellipsis, 60 in total.
  EXPECT_EQ(p.items[1].detail, std::string(59, 'a') + "…");
  EXPECT_TRUE(app->shows("Explain which step? 1 token"));

  // Choosing a row asks for that step.
  app->key("up");
  // Up moved the cursor from index 2 to index 1, and rows count from 0 while steps count from 1,
  // so the request asks for step 2.
  app->key("enter");
  EXPECT_FALSE(app->m->picker);
  const auto calls = sent("/solves/11/followup");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, R"({"step":2})");
}

TEST_F(Study, WhileTheAnswerIsRevealedThePickerOffersOnlyTheStepsReached) {
  svc.reply("POST", "/solve", 200,
            R"({"response":"[topic] T\n[step 1] One.\n[step 2] Two.\n[step 3] Three.\n)"
            R"([step 4] Four.\n[step 5] Five.\n[answer] 5","creditsUsed":3,)"
            R"("creditsRemaining":47,"solveId":11})");
  open();
  app->submit("count to five");
  // A stepwise reveal pauses after a step until enter is pressed. settle() runs up to that pause,
  // so one enter and a second settle() leave two of the five steps shown.
  app->settle();
  app->key("enter");  // the second step
  app->settle();
  ASSERT_TRUE(app->m->typing);
  // An answer becomes last as soon as its reveal starts, which is why the actions can already work
  // on it while it is typing.
  ASSERT_EQ(app->m->typing, app->m->last);
  ASSERT_EQ(app->m->typing->shown, 2);
  app->key("ctrl+e");
  ASSERT_TRUE(app->m->picker);
  ASSERT_EQ(app->m->picker->items.size(), 2u);
  EXPECT_EQ(app->m->picker->items[1].label, "Step 2");
  // The cursor rests on the step just reached, index 1 of two rows.
  EXPECT_EQ(app->m->picker->selected, 1);
  // The open picker takes this esc and the reveal stays paused; the next esc reaches the reveal
  // and skips it.
  app->key("esc");
  EXPECT_FALSE(app->m->picker);

  // /explain with a number may name a step not shown yet.
  app->key("esc");  // skip the reveal: every step is offered
  ASSERT_FALSE(app->m->typing);
  app->key("ctrl+e");
  ASSERT_TRUE(app->m->picker);
  EXPECT_EQ(app->m->picker->items.size(), 5u);
  EXPECT_EQ(app->m->picker->selected, 4);
}

TEST_F(Study, ChoosingAStepWhileTheAnswerTypesFinishesItFirst) {
  open();
  app->submit("3x+5=20");
  app->settle();
  // Holds its own pointer to the answer, because typing moves away from it once a step is chosen
  // and the test still needs to look at it afterwards.
  const auto answer = app->m->typing;
  ASSERT_TRUE(answer);
  app->key("ctrl+e");
  ASSERT_TRUE(app->m->picker);
  // The reveal is paused after step 1, so that is the one row on offer, and enter picks it.
  ASSERT_EQ(app->m->picker->items.size(), 1u);
  app->key("enter");
  // Choosing a step first completes the paused answer, so the explanation isn't written into the
  // middle of it.
  EXPECT_TRUE(answer->done);
  EXPECT_NE(app->m->typing, answer);
  app->settle();
  const std::string t = app->transcript();
  // The final line hadn't been reached when the step was chosen; finding it shows that the rest of
  // the answer was written out and not dropped.
  EXPECT_NE(t.find("x = 5"), std::string::npos) << t;
  EXPECT_NE(t.find("› Explain step 1"), std::string::npos) << t;
}

TEST_F(Study, AnAnswerWithoutStepsSaysHowToAskAboutIt) {
  // Registered before open(), so this handler comes ahead of the default one for the same route.
  svc.reply("POST", "/solve", 200,
            R"({"response":"[topic] T\n[answer] 5","creditsUsed":1,"creditsRemaining":49,)"
            R"("solveId":11})");
  open();
  solved();
  app->key("ctrl+e");
  EXPECT_FALSE(app->m->picker);
  EXPECT_TRUE(said("That answer has no steps. Ask about it with ?your question."));
  run("/explain 1");
  EXPECT_TRUE(said("Choose a step from 1 to 0."));
}

// --- Follow-ups ----------------------------------------------------------------------------------

TEST_F(Study, AQuestionMarkLineOrAskSendsAFollowUp) {
  open();
  solved();
  // The leading question mark is taken off and the spaces at both ends are trimmed, leaving "why
  // take 5 away" as the question.
  app->submit("?  why take 5 away ");
  auto calls = sent("/solves/11/followup");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, R"({"question":"why take 5 away"})");
  EXPECT_EQ(app->m->input.value(), "");
  app->settle();
  EXPECT_TRUE(said("› why take 5 away"));
  EXPECT_TRUE(said("We take 5 away to leave 3x alone."));

  // /ask takes the same path to the service, and a question mark at the end of the text is kept as
  // part of the question.
  run("/ask and then?");
  calls = sent("/solves/11/followup");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].body, R"({"question":"and then?"})");
  EXPECT_EQ(app->m->last->solveID, 11);
}

TEST_F(Study, AFollowUpNeedsTextAndAtMostTwoHundredCharacters) {
  open();
  solved();
  app->submit("?");
  EXPECT_TRUE(said("Add your question, like ?why did we subtract."));
  run("/ask");
  EXPECT_TRUE(said("Add your question, like ?why did we subtract."));

  // Characters, not bytes: "é" is two bytes.
  std::string q200;
  // Two hundred of these make 400 bytes, so a limit counted in bytes would refuse the accepted
  // case below.
  for (int i = 0; i < 200; ++i) q200 += "é";
  // One character over the limit is refused before anything is sent; the same text at exactly 200
  // goes through.
  run("/ask " + q200 + "é");
  EXPECT_TRUE(said("That's 201 characters. The limit is 200."));
  EXPECT_TRUE(sent("/solves/11/followup").empty());
  run("/ask " + q200);
  EXPECT_EQ(sent("/solves/11/followup").size(), 1u);
}

TEST_F(Study, OneRequestAtATime) {
  open();
  solved();
  // Holding the runner keeps the follow-up unfinished, so solving stays on while the other
  // commands are tried.
  app->runner().hold();
  run("/ask why");
  ASSERT_TRUE(app->m->solving);
  EXPECT_TRUE(app->shows("Working it out")) << app->screen();
  for (std::string_view line : {"/ask and how", "/explain 1", "/check"}) {
    // The refusals read alike, so earlier ones are removed before the next command.
    app->m->entries.clear();
    run(line);
    EXPECT_TRUE(said("Still working on the last question.")) << line;
  }
  // /check is refused before its form opens, not when the form is sent.
  EXPECT_FALSE(app->m->compose);
  // Saving is no request to the answering service: it goes on.
  app->m->entries.clear();
  run("/save");
  // Lets the held work finish. After this, one follow-up and one save have reached the service, so
  // the refused commands weren't queued for later.
  app->runner().release();
  EXPECT_FALSE(app->m->solving);
  EXPECT_EQ(sent("/solves/11/followup").size(), 1u);
  EXPECT_EQ(sent("/solves/11/save").size(), 1u);
}

TEST_F(Study, RefusedAndFailedFollowUps) {
  // Status and body script the service's reply; shown is the line the user must see for it.
  struct Case {
    int status;
    std::string body;
    std::string shown;
  };
  // A flagged reply shows its reason, or a stock line when it has none. A 402 shows the app's own
  // text about topping up instead of the body's error, while a 500 passes the body's error on.
  const std::vector<Case> cases = {
      {200,
       R"({"flagged":true,"flagType":"harmful","reason":"That isn't about the answer.",)"
       R"("creditsUsed":0.5,"creditsRemaining":45.5,"solveId":11})",
       "That isn't about the answer."},
      {200, R"({"flagged":true,"creditsUsed":0,"creditsRemaining":45,"solveId":11})",
       "That follow-up was rejected."},
      {402, R"({"error":"not enough tokens"})", "Not enough tokens for that. Use /buy to top up."},
      {500, R"({"error":"tutor is down"})", "tutor is down"},
  };
  // Built from the same list in the same order, because each request takes the next answer and the
  // loop below expects them to match its cases.
  std::vector<std::pair<int, std::string>> answers;
  for (const Case& c : cases) answers.emplace_back(c.status, c.body);
  // This test sets up its own service instead of calling open(), so the default follow-up reply
  // isn't involved.
  Scripted scripted;
  scripted.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
  scripted.reply("POST", "/solve", 200, kSolve);
  replies(scripted, "POST", "/solves/11/followup", answers);
  app = std::make_unique<AppDriver>(scripted.address(), signedIn("tok"));
  app->start();
  solved();
  const auto lastAnswer = app->m->last;
  for (const Case& c : cases) {
    app->m->entries.clear();
    run("/ask why");
    EXPECT_FALSE(app->m->solving) << c.shown;
    EXPECT_TRUE(said(c.shown)) << c.shown << "\n" << app->transcript();
    // None of these replies may start a reveal or replace the answer, so the user can ask again
    // about the same solve.
    EXPECT_FALSE(app->m->typing) << "no answer for " << c.shown;
    EXPECT_EQ(app->m->last, lastAnswer);
  }
  // The first flagged reply sets 45.5 and the second 45. The 402 and 500 bodies carry no balance,
  // so 45 must stand at the end.
  EXPECT_EQ(app->m->credits, 45) << "a flagged reply still sets the balance";
}

TEST_F(Study, AFollowUpReplyIsCleanedBeforeItIsDrawn) {
  svc.reply("POST", "/solves/11/followup", 200,
            R"({"response":"Safe\u001b[2J\u001b]8;;http://evil.example\u0007 text\u009b",)"
            R"("creditsUsed":1,"creditsRemaining":46,"solveId":11})");
  open();
  solved();
  run("/ask why");
  app->settle();
  app->key("esc");
  // The undecorated frame holds the app's own escape sequences too, so the checks look for the
  // sequences from the reply and not for escape characters in general.
  const std::string raw = app->m->view();
  EXPECT_EQ(raw.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(raw.find("\x1b]8;;http://evil"), std::string::npos);
  // U+009B is a single-character form of the escape that opens a control sequence; in UTF-8 it is
  // these two bytes.
  EXPECT_EQ(raw.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(raw.find('\a'), std::string::npos);
  // Control characters are dropped and the printable text around them stays, so the remains of the
  // sequences are drawn as plain characters.
  EXPECT_TRUE(app->shows("Safe[2J]8;;http://evil.example text")) << app->screen();
}

// --- Saving --------------------------------------------------------------------------------------

TEST_F(Study, SaveTogglesTheAnswerAndItsFooterMark) {
  open();
  solved();
  const std::string star = std::string(answer::starGlyph()) + " saved";
  // Finds the cost text and cuts out the line around it, so a star elsewhere in the transcript
  // can't count. On the first line rfind gives npos, and npos + 1 wraps to 0, so the start is
  // still right.
  auto footer = [&] {
    const std::string t = app->transcript();
    const size_t at = t.find("3 tokens · 47 left");
    EXPECT_NE(at, std::string::npos) << t;
    return t.substr(t.rfind('\n', at) + 1, t.find('\n', at) - t.rfind('\n', at) - 1);
  };
  EXPECT_EQ(footer().find(star), std::string::npos);
  app->key("ctrl+s");
  EXPECT_TRUE(app->m->last->saved);
  EXPECT_TRUE(said("Saved. Find it again with /history saved."));
  EXPECT_NE(footer().find(star), std::string::npos) << footer();
  EXPECT_NE(app->screen().find(star), std::string::npos) << app->screen();

  // The same command goes the other way once the answer is saved: the request carries the wanted
  // state, the opposite of the current one.
  run("/save");
  EXPECT_FALSE(app->m->last->saved);
  EXPECT_TRUE(said("Removed from saved."));
  EXPECT_EQ(footer().find(star), std::string::npos) << footer();

  const auto calls = sent("/solves/11/save");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, R"({"saved":true})");
  EXPECT_EQ(calls[1].body, R"({"saved":false})");

  // ctrl+s with text in the input is the input's.
  app->type("x");
  app->key("ctrl+s");
  // Still two requests: with "x" typed, the shortcut doesn't save.
  EXPECT_EQ(sent("/solves/11/save").size(), 2u);
}

TEST_F(Study, ALateSaveResultMarksTheAnswerItWasFor) {
  open();
  solved();
  // Keeps the saved answer reachable after last is pointed at another one.
  const auto first = app->m->last;
  app->runner().hold();
  run("/save");
  app->runner().release();
  ASSERT_TRUE(first->saved);
  // A newer answer does not take the older one's result.
  auto other = std::make_shared<answer::answerState>(answer::newAnswer(app->now(), false));
  other->solveID = 12;
  app->m->last = other;
  // Delivers a result by hand, as if it had arrived after the newer answer. The message names the
  // answer it is for, so the handler must change that one and not whatever last holds.
  app->send(term::Msg(saveMsg{first, false, std::nullopt}));
  EXPECT_FALSE(first->saved);
  EXPECT_FALSE(other->saved);
}

TEST_F(Study, AFailedSaveChangesNothing) {
  // The body's "no" isn't what the user sees: a 402 gives the same top-up text here as it does for
  // a follow-up.
  svc.reply("POST", "/solves/11/save", 402, R"({"error":"no"})");
  open();
  solved();
  run("/save");
  EXPECT_FALSE(app->m->last->saved);
  EXPECT_TRUE(said("Not enough tokens for that. Use /buy to top up."));
}

// --- Checking working -------------------------------------------------------------------------

TEST_F(Study, TheCheckFormAsksForTheQuestionThenTheWorking) {
  svc.reply("POST", "/solve", 200,
            R"({"response":"[topic] Linear equations\n[verdict] incorrect\n)"
            R"([mistake] 3x = 25 should be 3x = 15.\n[answer] x = 5","creditsUsed":2,)"
            R"("creditsRemaining":48,"solveId":21})");
  // Difficulty and subject from the settings go into the request as they are, but the level is
  // replaced: "short" here must come out as "check" below.
  auto cfg = signedIn("tok");
  cfg.Difficulty = "gcse";
  cfg.Subject = "maths";
  cfg.Level = "short";
  open(cfg);
  run("/check");
  ASSERT_TRUE(app->m->compose);
  // Refers to the form while it is open; once the form may have changed or closed, the test reads
  // through m->compose again.
  const composer& f = *app->m->compose;
  EXPECT_EQ(f.title, "Check my working");
  EXPECT_EQ(f.hint,
            "Have a photo of your working instead? Add it with /image first. Costs 2 tokens.");
  ASSERT_EQ(f.fields.size(), 2u);
  EXPECT_EQ(f.fields[0].label, "The question");
  EXPECT_EQ(f.fields[0].placeholder, "e.g. Solve 3x + 5 = 20");
  EXPECT_EQ(f.fields[0].limit, 200);
  EXPECT_FALSE(f.fields[0].multiline);
  EXPECT_FALSE(f.fields[0].optional);
  EXPECT_EQ(f.fields[1].label, "Your working");
  EXPECT_EQ(f.fields[1].placeholder, "Type each line of your attempt");
  EXPECT_EQ(f.fields[1].limit, 1500);
  EXPECT_TRUE(f.fields[1].multiline);
  EXPECT_FALSE(f.fields[1].optional);
  EXPECT_TRUE(app->shows("Check my working  1 of 2  The question")) << app->screen();

  // Neither field may be left empty without a picture.
  app->key("enter");
  // A required field is checked when leaving it, so enter reports the problem and the form stays
  // on the question.
  EXPECT_EQ(app->m->compose->problem, "The question can't be empty.");
  // The spaces at both ends are there to be trimmed; the prompt in the request has none.
  app->type("  Solve 3x + 10 = 25 ");
  app->key("enter");
  ASSERT_EQ(app->m->compose->index, 1);
  // ctrl+s sends the form from the working field, which gets the same check for emptiness.
  app->key("ctrl+s");
  EXPECT_EQ(app->m->compose->problem, "Your working can't be empty.");
  app->type("3x = 25");
  // In the field that takes several lines enter starts a new line instead of moving on, which is
  // why sending needs ctrl+s.
  app->key("enter");
  app->type("x = 25/3");
  app->key("ctrl+s");
  EXPECT_FALSE(app->m->compose);

  const auto calls = sent("/solve");
  ASSERT_EQ(calls.size(), 1u);
  const std::string& body = calls[0].body;
  EXPECT_NE(body.find(R"("prompt":"Solve 3x + 10 = 25")"), std::string::npos) << body;
  // The \n in this raw string is a backslash and an n, the way the line break is written in the
  // JSON body.
  EXPECT_NE(body.find(R"("working":"3x = 25\nx = 25/3")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("level":"check")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("difficulty":"gcse")"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("subject":"maths")"), std::string::npos) << body;
  EXPECT_EQ(body.find(R"("image")"), std::string::npos) << body;

  // The question line, the working card, then the verdict shown whole.
  ASSERT_TRUE(app->m->last);
  EXPECT_EQ(app->m->last->kind, "check");
  // A check isn't split into steps, so its reveal doesn't wait for enter and a single settle() is
  // enough.
  EXPECT_FALSE(app->m->last->stepwise);
  app->settle();
  const std::string t = app->transcript();
  // Positions are collected first and compared after, since the order on screen matters as well as
  // the presence of the parts.
  const size_t q = t.find("› Solve 3x + 10 = 25");
  const size_t card1 = t.find("│ 3x = 25");
  const size_t card2 = t.find("│ x = 25/3");
  const size_t verdict = t.find("3x = 25 should be 3x = 15.");
  ASSERT_NE(q, std::string::npos) << t;
  ASSERT_NE(card1, std::string::npos) << t;
  ASSERT_NE(card2, std::string::npos) << t;
  ASSERT_NE(verdict, std::string::npos) << t;
  EXPECT_LT(q, card1);
  EXPECT_LT(card2, verdict);
  EXPECT_FALSE(said("Nice work.")) << "an incorrect check earns no burst";
}

TEST_F(Study, TheWorkingCardWrapsBehindItsBarAndDropsControls) {
  // workingCard() returns a function that draws the card for a given width, so one card can be
  // drawn again at another size.
  const auto draw = workingCard("line one is long enough to wrap here\n\x1b[31mtwo\ttabs");
  const std::string out = plain(draw(20));
  // The bar and its space take 2 of the 20 columns, leaving 18: "line one is long" is 16 wide and
  // "enough" no longer fits. The escape character is dropped but its printable "[31m" stays, and
  // the tab becomes a space.
  EXPECT_EQ(out, "│ line one is long\n│ enough to wrap\n│ here\n│ [31mtwo tabs");
  // Never narrower than eight columns of text.
  EXPECT_EQ(plain(workingCard("abcdefghij")(4)), "│ abcdefgh\n│ ij");
}

TEST_F(Study, ACheckModeLineIsTheQuestionWithinItsLimit) {
  struct Case {
    bool picture;
    int length;
    std::string error;  // empty: the form opens on the working field
  };
  // Pairs on either side of the two limits: 200 without a picture, 50 with one. The cases without
  // a picture come first because the loop sets the image but doesn't remove it.
  const std::vector<Case> cases = {
      {false, 200, ""},
      {false, 201, "That's 201 characters. The limit is 200."},
      {true, 50, ""},
      {true, 51, "That's 51 characters. The limit is 50."},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.picture ? " with a picture" : ""));
    app->m->entries.clear();
    app->m->work = workCheck;
    if (c.picture) {
      app->m->imageData = "data:image/png;base64,iVBORw0KGgo=";
      app->m->imageName = "sheet.png";
    }
    run(std::string(static_cast<size_t>(c.length), 'q'));
    EXPECT_EQ(app->m->input.value(), "");
    if (c.error.empty()) {
      ASSERT_TRUE(app->m->compose);
      // The line has already filled the question, so the form opens on the second field.
      EXPECT_EQ(app->m->compose->index, 1);
      EXPECT_EQ(app->m->compose->values[0], std::string(static_cast<size_t>(c.length), 'q'));
      // Closes the form so the next case starts from the input line.
      app->key("esc");
    } else {
      EXPECT_FALSE(app->m->compose);
      EXPECT_TRUE(said(c.error)) << app->transcript();
    }
    EXPECT_TRUE(sent("/solve").empty());
  }
  // Enter on an empty line in check mode opens the form empty.
  app->m->imageData.clear();
  app->key("enter");
  ASSERT_TRUE(app->m->compose);
  EXPECT_EQ(app->m->compose->index, 0);
}

TEST_F(Study, WithAPictureBothFieldsAreOptional) {
  svc.reply("POST", "/solve", 200,
            R"({"response":"[topic] T\n[verdict] Correct\n[answer] x = 5","creditsUsed":2,)"
            R"("creditsRemaining":48,"solveId":21})");
  open();
  app->m->imageData = "data:image/png;base64,iVBORw0KGgo=";
  // The name carries an escape sequence, which must be cleaned in the hint, in the drawn frame and
  // in the transcript.
  app->m->imageName = "work\x1b[2J.png";
  // Switches the kind of work to checking, so that enter on the empty line opens the form.
  app->key("shift+tab");
  ASSERT_EQ(app->m->work, workCheck);
  app->key("enter");
  ASSERT_TRUE(app->m->compose);
  EXPECT_EQ(app->m->compose->hint,
            "Using your image: work[2J.png. Text is optional. Costs 2 tokens.");
  // The question's limit falls from 200 to 50 when a picture is attached.
  EXPECT_EQ(app->m->compose->fields[0].limit, 50);
  EXPECT_TRUE(app->m->compose->fields[0].optional);
  EXPECT_TRUE(app->m->compose->fields[1].optional);
  EXPECT_EQ(app->m->view().find("\x1b[2J"), std::string::npos);
  // Leaves the question empty and then sends with the working empty too; without a picture both
  // would be refused.
  app->key("enter");
  app->key("ctrl+s");
  EXPECT_FALSE(app->m->compose);

  const auto calls = sent("/solve");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].body.find(R"("image":"data:image/png;base64,iVBORw0KGgo=")"),
            std::string::npos);
  EXPECT_EQ(calls[0].body.find(R"("working")"), std::string::npos) << "no working, none sent";
  // Sending uses the picture up, so the next question doesn't carry it along.
  EXPECT_TRUE(app->m->imageData.empty());
  EXPECT_TRUE(app->m->imageName.empty());
  const std::string t = app->transcript();
  // With no question typed, the form's title stands in for it on the question line.
  EXPECT_NE(t.find("› Check my working"), std::string::npos) << t;
  EXPECT_NE(t.find("image: work[2J.png"), std::string::npos) << t;
  EXPECT_EQ(t.find("│ "), std::string::npos) << "an empty working adds no card";
}

TEST_F(Study, TheCheckPriceComesFromTheServiceTable) {
  open();
  // Changed after open(), so the hint must read the table at the time the form opens. A price of 1
  // also tests the singular "token".
  app->m->prices.Levels["check"] = 1;
  run("/check");
  ASSERT_TRUE(app->m->compose);
  EXPECT_TRUE(app->m->compose->hint.ends_with(" Costs 1 token.")) << app->m->compose->hint;
  app->key("esc");
  // A level missing from the table is priced at 0, and 0 takes the plural.
  app->m->prices.Levels.erase("check");
  run("/check");
  ASSERT_TRUE(app->m->compose);
  EXPECT_TRUE(app->m->compose->hint.ends_with(" Costs 0 tokens.")) << app->m->compose->hint;
}

TEST_F(Study, ACorrectCheckEndsWithABurstUnlessAnimationsAreOff) {
  // The verdict has odd spacing and capitals on purpose: isCorrect() must ignore both.
  svc.reply("POST", "/solve", 200,
            R"({"response":"[topic] T\n[verdict]  CORRECT \n[answer] x = 5","creditsUsed":2,)"
            R"("creditsRemaining":48,"solveId":21})");
  for (bool animations : {true, false}) {
    SCOPED_TRACE(animations ? "animations on" : "animations off");
    auto cfg = signedIn("tok");
    cfg.NoAnimations = !animations;
    // Opening again in the second round replaces the app; the handlers it registers again give the
    // same replies.
    open(cfg);
    run("/check");
    app->type("Solve 3x = 15");
    app->key("enter");
    app->type("x = 5");
    app->key("ctrl+s");
    ASSERT_TRUE(app->m->last);
    EXPECT_TRUE(isCorrect(*app->m->last));
    // Steps by a sixtieth of a second, so 1800 rounds are 30 seconds of the app's time. The bound
    // makes a reveal that doesn't finish fail the test instead of hanging it.
    for (int i = 0; i < 1800 && app->m->typing; ++i) app->advance(16'666'666ns);
    ASSERT_FALSE(app->m->typing);
    // The space at the end is part of the search: the burst's glyph is drawn after it, and with
    // animations off this text must not appear.
    EXPECT_EQ(said("Nice work. "), animations) << app->transcript();
    if (animations) {
      EXPECT_TRUE(app->m->animating());
      app->advance(1s);
      // After a second the burst has come to rest on the check glyph.
      EXPECT_TRUE(said("Nice work. " + std::string(answer::checkGlyph())));
    }
  }
}

}  // namespace
}  // namespace tavrin::app::testing
