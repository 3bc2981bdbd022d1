// The streamed answer: the event-stream reader on its own, and SolveStream
// against loopback servers.
#include "api/stream.h"

#include <gtest/gtest.h>

#include "api/client.h"
#include "servers.h"

namespace tavrin::api {
namespace {

using namespace wire;

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::RawServer;

// The same token goes into New() and is looked for later in the Cookie header, so the two places
// cannot drift apart.
constexpr const char* kToken = "stream-tok-123";
// Complete "done" record with its line feed. Cases that need CR LF or a bare last line cut that
// one byte off with substr. expectOutcome compares against the values written here, so change both
// together.
const std::string kDone =
    R"(data: {"type":"done","response":"Hello","creditsUsed":1.5,"creditsRemaining":8.5,"solveId":9,"topic":"Greetings"})"
    "\n";

// The text goes into the JSON as it is, without escaping, so it must hold no quote, backslash or
// control character.
std::string delta(const std::string& text) {
  return R"(data: {"type":"delta","text":")" + text + "\"}\n";
}

// One scripted body with the outcome expected from it. Both the reader on its own and SolveStream
// run through the same table, so a new case has to hold for either path.
struct StreamCase {
  const char* name;
  std::string body;
  std::vector<std::string> deltas;
  std::string error;  // empty: the "done" record (solveId 9) is the result
};

// The sizes are picked around two limits. The long delta is 102,400 bytes, more than 64 KiB, and
// must arrive whole. The last case puts 8,388,618 bytes after "data: ", more than 8 MiB, and must
// end as a dropped stream even though a good "done" record follows it.
std::vector<StreamCase> streamCases() {
  const std::string big(100 << 10, 'x');
  const std::string dropped = std::string(kStreamDropped);
  return {
      {"deltas in order, the empty one too",
       delta("Hel") + delta("lo") + delta("") + kDone,
       {"Hel", "lo", ""},
       ""},
      {"CR LF lines, no space after the colon",
       "data:{\"type\":\"delta\",\"text\":\"a\"}\r\n\r\n" + kDone.substr(0, kDone.size() - 1) +
           "\r\n",
       {"a"},
       ""},
      {"blank, event, id and comment lines skipped",
       "\n: keep-alive\nevent: delta\nid: 4\n" + delta("a") + "\nretry: 10\n" + delta("b") + kDone,
       {"a", "b"},
       ""},
      {"unknown types ignored",
       "data: {\"type\":\"ping\"}\n" + delta("a") + "data: {}\n" + kDone,
       {"a"},
       ""},
      {"a line over 64 KiB", delta(big) + kDone, {big}, ""},
      {"a last line without a line feed",
       delta("a") + kDone.substr(0, kDone.size() - 1),
       {"a"},
       ""},
      {"nothing after done is read", kDone + delta("late") + "data: not json\n", {}, ""},
      {"ends early", delta("Hel") + delta("lo"), {"Hel", "lo"}, dropped},
      {"empty stream", "", {}, dropped},
      {"error event",
       delta("a") + R"(data: {"type":"error","error":"The tutor is busy"})"
                    "\n",
       {"a"},
       "The tutor is busy"},
      {"error event without text",
       delta("a") + "data: {\"type\":\"error\"}\n",
       {"a"},
       "Tavrin stopped the answer without saying why"},
      {"data line that is not JSON",
       delta("a") + "data: {oops}\n" + kDone,
       {"a"},
       "unexpected reply from Tavrin: invalid character 'o' looking for beginning of object key "
       "string"},
      {"a line over 8 MiB",
       "data: " + std::string((8 << 20) + 10, 'z') + "\n" + kDone,
       {},
       dropped},
  };
}

// The ASSERTs return from this helper only, so after a failed case the caller's loop goes on to
// the next one. That is why each check prints the case name.
void expectOutcome(const StreamCase& tc, const std::vector<std::string>& got,
                   const Result<SolveResponse>& r) {
  // Compared on failures too: text delivered before an error or a cut stays delivered, as with
  // "Hel" and "lo" in the case that ends early.
  EXPECT_EQ(got, tc.deltas) << tc.name;
  if (tc.error.empty()) {
    ASSERT_TRUE(r) << tc.name << ": " << r.error().message();
    EXPECT_EQ(r->SolveID, 9) << tc.name;
    EXPECT_EQ(r->Response, "Hello") << tc.name;
    EXPECT_EQ(r->CreditsUsed, 1.5) << tc.name;
    EXPECT_EQ(r->Topic, "Greetings") << tc.name;
  } else {
    ASSERT_FALSE(r) << tc.name;
    EXPECT_EQ(r.error().message(), tc.error) << tc.name;
    // A failure inside a stream that began with status 200 must not look like a ServiceError, even
    // when its text came from an "error" record.
    EXPECT_EQ(r.error().find<ServiceError>(), nullptr) << tc.name;
  }
}

TEST(EventStreamReader, ReadsTheSameInAnyPieces) {
  for (const auto& tc : streamCases()) {
    if (tc.body.size() > (1 << 20)) continue;  // byte by byte would be slow; whole below
    // Pieces of 1 byte split CR from LF and cut inside every keyword, 7 bytes gives uneven cuts,
    // and size + 1 hands over the whole body in one feed.
    for (size_t piece : {size_t(1), size_t(7), tc.body.size() + 1}) {
      std::vector<std::string> got;
      EventStreamReader r([&](std::string_view t) { got.emplace_back(t); });
      // Feeding stops as soon as the reader leaves Reading, so what follows a "done" or a failure
      // is not handed over. substr shortens the last piece by itself.
      for (size_t i = 0; i < tc.body.size() && r.state() == EventStreamReader::State::Reading;
           i += piece) {
        r.feed(std::string_view(tc.body).substr(i, piece));
      }
      // Called whatever the state. It settles a last line that had no line feed, turns an
      // unfinished stream into an error, and must leave an outcome already reached as it was.
      r.finish();
      Result<SolveResponse> res = r.state() == EventStreamReader::State::Done
                                      ? Result<SolveResponse>(r.result())
                                      : fail(r.error());
      expectOutcome(tc, got, res);
    }
  }
}

TEST(SolveStream, ReadsEventStreams) {
  HttpServer srv;
  Client c = New(srv.url(), kToken);
  for (const auto& tc : streamCases()) {
    // The charset parameter is there on purpose: the reply has to be taken for an event stream
    // although the header is more than the bare type.
    srv.reply(200, tc.body, "text/event-stream; charset=utf-8");
    std::vector<std::string> got;
    auto r = c.SolveStream(
        Deadline::in(20s), [&](std::string_view t) { got.emplace_back(t); },
        SolveRequest{.Prompt = "hi", .Level = "short"});
    expectOutcome(tc, got, r);
    auto seen = srv.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/solve");
    // The request sets neither "stream" nor "questionIndex". SolveStream adds the first, and the
    // second goes out with its zero.
    EXPECT_EQ(seen.body, R"({"prompt":"hi","level":"short","stream":true,"questionIndex":0})");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Cookie"), std::string("token=") + kToken);
  }
}

TEST(SolveStream, OtherReplies) {
  HttpServer srv;
  Client c = New(srv.url(), kToken);
  int calls = 0;
  // One counter serves all four replies below, and the last check wants it still at 0: none of
  // them may produce a delta.
  auto count = [&](std::string_view) { ++calls; };

  // A plain JSON reply to a streaming request is taken as the whole answer, and the text after the
  // first JSON value is ignored.
  srv.reply(200, R"({"response":"plain","solveId":3} and then some)");
  auto plain = c.SolveStream(Deadline::in(10s), count, SolveRequest{.Level = "long"});
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->Response, "plain");
  EXPECT_EQ(plain->SolveID, 3);
  EXPECT_EQ(calls, 0);

  // Status 200 with a body that is neither a stream nor JSON ends in the JSON decoder, which names
  // the first character it could not use.
  srv.reply(200, "<html>", "text/html");
  auto html = c.SolveStream(Deadline::in(10s), count, SolveRequest{.Level = "long"});
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message(),
            "unexpected reply from Tavrin: invalid character '<' looking for beginning of value");

  // The status counts before the content type: a 402 labelled as an event stream is still read as
  // a JSON error.
  srv.reply(402, R"({"error":"Not enough tokens"})", "text/event-stream");
  auto poor = c.SolveStream(Deadline::in(10s), count, SolveRequest{.Level = "long"});
  ASSERT_FALSE(poor);
  EXPECT_TRUE(IsInsufficientCredits(poor.error()));
  EXPECT_EQ(poor.error().message(), "Not enough tokens");

  srv.reply(428, R"({"error":"Terms","tos":{"current":"v3"}})");
  auto terms = c.SolveStream(Deadline::in(10s), count, SolveRequest{.Level = "long"});
  ASSERT_FALSE(terms);
  ASSERT_TRUE(TermsRequired(terms.error()));
  EXPECT_EQ(TermsRequired(terms.error())->Current, "v3");
  EXPECT_EQ(calls, 0);
}

TEST(SolveStream, DeadlinesAndBrokenConnections) {
  // No Content-Length here, so for the client the body lasts until the connection closes.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n\r\n";
  struct Case {
    const char* name;
    std::function<void(RawServer&, int)> behave;
    std::chrono::milliseconds deadline;
    std::string error;
    bool someDeltas;
  };
  // The write loops end when a write fails, which happens once the client has gone. The counts
  // only bound them: 100,000 deltas at 1 ms or more is over 100 s against a 400 ms deadline, and
  // 1024 chunks of 64 KiB pass 8 MiB after 128. The cut reply promises 500 bytes and sends 34.
  const Case cases[] = {
      {"endless deltas until the deadline",
       [&](RawServer& s, int fd) {
         s.write(fd, head);
         for (int i = 0; i < 100000 && s.write(fd, delta("more")); ++i)
           std::this_thread::sleep_for(1ms);
       },
       400ms, std::string(kStreamDropped), true},
      {"a line that never ends",
       [&](RawServer& s, int fd) {
         s.write(fd, head + delta("a") + "data: ");
         std::string chunk(64 << 10, 'q');
         for (int i = 0; i < 1024 && s.write(fd, chunk); ++i) {
         }
       },
       10s, std::string(kStreamDropped), true},
      {"connection cut in the middle",
       [&](RawServer& s, int fd) {
         s.write(
             fd,
             "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 500\r\n\r\n" +
                 delta("a"));
       },
       10s, std::string(kStreamDropped), true},
      {"silence before the reply", [](RawServer& s, int) { s.idle(10s); }, 300ms,
       "can't reach Tavrin: context deadline exceeded", false},
  };
  for (const auto& tc : cases) {
    RawServer srv(tc.behave);
    Client c = New(srv.url(), kToken);
    int deltas = 0;
    auto start = std::chrono::steady_clock::now();
    auto r = c.SolveStream(
        Deadline::in(tc.deadline), [&](std::string_view) { ++deltas; },
        SolveRequest{.Level = "long"});
    ASSERT_FALSE(r) << tc.name;
    EXPECT_EQ(r.error().message(), tc.error) << tc.name;
    // Only whether deltas came is compared, since how many fit before the deadline depends on
    // timing.
    EXPECT_EQ(deltas > 0, tc.someDeltas) << tc.name;
    // Two seconds of slack for a busy machine. The 400 ms case must return within 2.4 s, so a call
    // that ignores its deadline fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, tc.deadline + 2s) << tc.name;
  }
}

}  // namespace
}  // namespace tavrin::api
