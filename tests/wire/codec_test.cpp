/*
 * Pins the JSON codec from both sides, mostly by comparing exact text, so a change in member
 * order, number form or error wording shows up as a failing row. Encoding runs from filled records
 * to literal JSON, decoding from literal JSON to fields, and the round trip joins the two.
 * Failures come back as a value whose message is checked, never as partly read data that the tests
 * go on to use.
 */
#include "wire/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tavrin::wire {
namespace {

// One row of the encoding table. The call is wrapped in a function because the rows encode
// different record types, which one array couldn't hold directly.
struct EncodeCase {
  const char* name;
  std::function<Result<std::string>()> encode;
  const char* want;
};

// Shows which members are left out as well as their order: an unset stream or worksheetId
// disappears, while questionIndex is written even at 0. A follow-up step of -3 is dropped just
// like an unset one.
TEST(Wire, EncodesBodiesWithTheirMemberOrder) {
  SolveRequest full;
  full.Prompt = "x²";
  full.Level = "check";
  full.Difficulty = "gcse";
  full.Subject = "maths";
  full.Image = "data:image/png;base64,AA==";
  full.Working = "a\n\"b\"";
  full.Stream = true;
  full.WorksheetID = 7;
  full.QuestionIndex = 2;
  const EncodeCase cases[] = {
      {"minimal question", [] { return Encode(SolveRequest{.Prompt = "hi", .Level = "long"}); },
       R"({"prompt":"hi","level":"long","questionIndex":0})"},
      {"full question", [&] { return Encode(full); },
       R"({"prompt":"x²","level":"check","difficulty":"gcse","subject":"maths","image":"data:image/png;base64,AA==","working":"a\n\"b\"","stream":true,"worksheetId":7,"questionIndex":2})"},
      {"login", [] { return Encode(LoginBody{.password = "p", .username = "a@b.c"}); },
       R"({"password":"p","rememberMe":true,"username":"a@b.c"})"},
      {"follow-up, nothing set", [] { return Encode(FollowupBody{}); }, "{}"},
      {"follow-up, negative step", [] { return Encode(FollowupBody{.step = -3}); }, "{}"},
      {"follow-up, both", [] { return Encode(FollowupBody{.question = "why", .step = 2}); },
       R"({"question":"why","step":2})"},
      {"password",
       [] {
         // Filled by position: reordering the two fields in the struct would swap the passwords,
         // and the expected text would catch it.
         return Encode(PasswordBody{"old", "new"});
       },
       R"({"currentPassword":"old","newPassword":"new"})"},
      {"control characters and bad UTF-8",
       [] { return Encode(AcceptTermsBody{std::string("\x01\t\\\xff", 4)}); },
       R"({"version":"\u0001\t\\\ufffd"})"},
      {"amounts in shortest form",
       [] {
         // Credits can hold fractions, yet a whole amount is written as 2, not 2.0.
         return Encode(SessionStatus{true, 2});
       },
       R"({"paid":true,"credits":2})"},
      {"map in key order",
       [] {
         // "short" is given first but "answer" is written first, so the text doesn't depend on the
         // order of insertion.
         return Encode(Prices{.Levels = {{"short", 1.5}, {"answer", 0.25}}});
       },
       R"({"levels":{"answer":0.25,"short":1.5},"followup":0,"practice":0,"worksheet":0,"starterTokens":0})"},
      {"refusal",
       [] { return Encode(ErrorBody{.error = "no", .terms = TermsStatus{.Current = "v2"}}); },
       R"({"error":"no","tos":{"current":"v2","accepted":"","summary":"","needsAcceptance":false}})"},
      {"delta event", [] { return Encode(StreamEvent{.type = "delta", .text = "Hel"}); },
       R"({"type":"delta","text":"Hel"})"},
      {"done event",
       [] {
         // The response's members sit beside "type" instead of in an object of their own, zeros
         // and empty strings included. The delta row above writes none of them.
         return Encode(StreamEvent{.type = "done", .response = {.Response = "R", .SolveID = 4}});
       },
       R"({"type":"done","response":"R","flagged":false,"flagType":"","reason":"","creditsUsed":0,"creditsRemaining":0,"solveId":4,"topic":"","subject":"","truncated":false})"},
  };
  for (const auto& c : cases) {
    // A failed encode ends the test here, before the result is dereferenced; a mere difference in
    // text lets the remaining rows run.
    auto got = c.encode();
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(Wire, RefusesToEncodeWhatJsonCannotHold) {
  // JSON has no way to write NaN, so the encoder must return an error instead of text that no
  // reader would accept.
  auto got = Encode(SessionStatus{.Credits = std::nan("")});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "json: unsupported value: NaN");
}

TEST(Wire, DecodesLeniently) {
  // Keys in any case, unknown members of every kind skipped, nulls leave
  // defaults, flattened records read from the top level.
  auto d = DecodeAs<SolveDetail>(R"({
    "ID": 12, "KIND": "check", "Tokens_Used": 1.5, "prompt_excerpt": "a\nb \u00e9 \ud83d\ude00",
    "unknown": {"deep": [1, 2.5e3, true, null, {"x": "y"}]}, "topic": null,
    "full_prompt": "whole", "followups": [{"full_prompt": "why?", "tokens_used": 0.5}, {}],
    "has_answer": 1 })");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->ID, 12);
  EXPECT_EQ(d->Kind, "check");
  EXPECT_EQ(d->TokensUsed, 1.5);
  EXPECT_EQ(d->PromptExcerpt, "a\nb é 😀");
  EXPECT_EQ(d->Topic, "");
  EXPECT_EQ(d->FullPrompt, "whole");
  // The empty object still counts as an entry, with its fields at their defaults.
  ASSERT_EQ(d->Followups.size(), 2u);
  EXPECT_EQ(d->Followups[0].FullPrompt, "why?");
  EXPECT_EQ(d->Followups[0].TokensUsed, 0.5);
  EXPECT_EQ(d->HasAnswer, 1);

  auto w = DecodeAs<Worksheet>(
      R"({"response":"R","creditsUsed":3,"worksheetId":9,"questions":["q1","q2"],"Truncated":true})");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->Response, "R");
  EXPECT_EQ(w->CreditsUsed, 3);
  EXPECT_TRUE(w->Truncated);
  EXPECT_EQ(w->WorksheetID, 9);
  EXPECT_EQ(w->Questions, (std::vector<std::string>{"q1", "q2"}));

  auto me = DecodeAs<Me>(
      R"({"stats":{"TOTALSOLVES":4},"tos":{"current":"2026-03-01","needsAcceptance":true},"recentSolves":null})");
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->Stats.totalSolves, 4);
  EXPECT_TRUE(me->Terms.NeedsAcceptance);

  auto bad = DecodeAs<ErrorBody>(R"({"error":"x","tos":null})");
  ASSERT_TRUE(bad);
  // A null leaves the optional unset, so "no terms sent" stays distinct from terms with empty
  // fields.
  EXPECT_FALSE(bad->terms.has_value());
}

TEST(Wire, EveryRecordSurvivesARoundTrip) {
  // The values differ from the defaults, so a member lost in reading changes the second text.
  // Comparing texts also avoids needing equality on the records.
  Me me{.Username = "u",
        .Credits = 2.5,
        .CreatedAt = "2026-03-01T14:05:00Z",
        .Stats = {1.25, 2, 3, 4},
        .RecentSolves = {Solve{.ID = 1, .Kind = "practice", .TokensUsed = 0.5, .HasImage = 1}},
        .Terms = {"v", "u", "s", true}};
  auto text = Encode(me);
  ASSERT_TRUE(text);
  auto back = DecodeAs<Me>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*Encode(*back), *text);

  Insights in{.Topics = {{"Fractions", "maths", 3}},
              .Streak = 2,
              .ActiveToday = true,
              .ThisWeek = 5,
              .WeeklyGoal = 10};
  EXPECT_EQ(*Encode(*DecodeAs<Insights>(*Encode(in))), *Encode(in));
  AppRelease rel{"2.2", "notes", {{"windows", "https://x/y.exe"}}};
  EXPECT_EQ(DecodeAs<AppRelease>(*Encode(rel))->Downloads.at("windows"), "https://x/y.exe");
}

// Each row is read as a SolveResponse, so "a" is an unknown member: its value is skipped, but must
// still be valid JSON.
TEST(Wire, ReportsBadInput) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Two kinds of overflow get different messages: 99999999999999999999 exceeds any 64-bit integer
  // and is reported as not a whole number, while 1e999 is beyond a double and is out of range.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {R"({"response":"ab)", "unexpected end of JSON input"},
      {"[]", "the reply should be an object, not an array"},
      {R"({"creditsUsed":"3"})", "\"creditsUsed\" should be a number, not a string"},
      {R"({"solveId":1.5})", "\"solveId\" should be a whole number, not 1.5"},
      {R"({"solveId":99999999999999999999})",
       "\"solveId\" should be a whole number, not 99999999999999999999"},
      {R"({"flagged":"yes"})", "\"flagged\" should be true or false, not a string"},
      {R"({"response":"x"} trailing)", "invalid character 't' after top-level value"},
      {R"({"a":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {"{\"response\":\"a\x01\"}", "invalid character '\\x01' in string literal"},
      {R"({"creditsUsed":1e999})", "\"creditsUsed\": number 1e999 is out of range"},
      // Text that is not JSON is reported as such, even after a value of the
      // wrong kind.
      {"txt", "invalid character 'x' in literal true (expecting 'r')"},
      {R"({"creditsUsed":"3",})",
       "invalid character '}' looking for beginning of object key string"},
  };
  for (const auto& c : cases) {
    auto got = DecodeAs<SolveResponse>(c.json);
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error().message(), c.want) << c.json;
  }
  // Nesting deep enough to exhaust a recursive reader is refused, not a crash.
  std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The brackets balance, so depth alone is the reason for refusal, and the limit has to hold
  // while skipping an unknown member too.
  EXPECT_EQ(DecodeAs<SolveResponse>(deep).error().message(), "exceeded max depth");
  // Text after the first value can be allowed.
  EXPECT_TRUE(DecodeAs<SolveResponse>(R"({"response":"x"} {"more":1})", Trailing::Ignore));
}

}  // namespace
}  // namespace tavrin::wire
