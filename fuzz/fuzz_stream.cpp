// Feeds arbitrary bytes, as a hostile or broken service might send them, to
// the reader of a streamed answer, and aborts when:
//  - the outcome depends on how the body was cut into chunks (the same body
//    fed whole and fed in two pieces must give the same deltas, the same end
//    state, record and message);
//  - a delta is not valid UTF-8, or the deltas together are larger than
//    U+FFFD for every input byte would make them;
//  - a delta arrives once the stream is over, or further input, finish() or
//    broken() changes a finished stream;
//  - the stream is still reading after finish(), or a line longer than the
//    line limit is kept instead of failing the stream.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/stream.h"
#include "core/utf8.h"
#include "wire/codec.h"

namespace {

using namespace tavrin;
using namespace tavrin::api;
using State = EventStreamReader::State;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_stream: %s\n", what);
  __builtin_trap();
}

// A reader that records its deltas and checks each as it comes.
struct Run {
  std::vector<std::string> deltas;
  size_t bytes = 0;
  EventStreamReader reader{[this](std::string_view text) {
    if (reader.state() != State::Reading) fail("delta after the end of the stream");
    if (!utf8::IsValid(text)) fail("delta is not valid UTF-8");
    bytes += text.size();
    deltas.emplace_back(text);
  }};
};

std::string outcome(const EventStreamReader& r) {
  switch (r.state()) {
    case State::Reading:
      return "reading";
    case State::Done: {
      auto text = wire::Encode(r.result());
      if (!text) fail("the final record does not encode");
      return "done " + *text;
    }
    case State::Failed:
      return "failed " + r.error().message();
  }
  return {};
}

// A line well over the limit, and one byte over it ending in a line feed.
const std::string& oversized() {
  static const std::string s = [] {
    std::string t(EventStreamReader::kMaxLine + 1, ' ');
    t.replace(0, 5, "data:");
    t += '\n';
    return t;
  }();
  return s;
}

// Pieces of the event stream. Byte 0xFF followed by a byte n in the body
// stands for piece n, so that the fuzzer reaches events of every type
// without first guessing their spelling.
constexpr std::string_view kPieces[] = {"data: {\"type\":\"delta\",\"text\":\"",
                                        "data: {\"type\":\"done\",\"response\":\"",
                                        "data: {\"type\":\"error\",\"error\":\"",
                                        "\"}\n",
                                        "\"}\r\n",
                                        "data: ",
                                        "\"type\":\"delta\"",
                                        "\"type\":\"done\"",
                                        "\"type\":\"error\"",
                                        "\"type\":",
                                        "\"text\":",
                                        "\"error\":",
                                        "\"response\":",
                                        "\"flagged\":",
                                        "\"flagType\":",
                                        "\"reason\":",
                                        "\"creditsUsed\":",
                                        "\"creditsRemaining\":",
                                        "\"solveId\":",
                                        "\"topic\":",
                                        "\"subject\":",
                                        "\"truncated\":"};

std::string expand(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (static_cast<unsigned char>(in[i]) == 0xFF && i + 1 < in.size()) {
      out += kPieces[static_cast<unsigned char>(in[++i]) % std::size(kPieces)];
    } else {
      out += in[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Byte 0 holds options (bit 0x20: the body holds pieces), byte 1 where
  // to cut the body; the rest is the body.
  const uint8_t opts = data[0];
  const std::string_view raw(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string expanded = (opts & 0x20) ? expand(raw) : std::string();
  const std::string_view body = (opts & 0x20) ? std::string_view(expanded) : raw;
  const size_t cut = body.size() * data[1] / 255;

  Run whole;
  whole.reader.feed(body);
  Run split;
  split.reader.feed(body.substr(0, cut));
  split.reader.feed(body.substr(cut));
  if (whole.reader.state() != split.reader.state() || whole.deltas != split.deltas ||
      outcome(whole.reader) != outcome(split.reader))
    fail("outcome depends on where the body was cut");
  if (whole.bytes > 3 * body.size()) fail("deltas larger than the body allows");

  const State before = whole.reader.state();
  const std::string was = outcome(whole.reader);
  const size_t deltas = whole.deltas.size();

  if (before == State::Reading && (opts & 7) == 0) {
    // A line over the limit fails the stream without being read, whatever
    // part of a line came before it.
    std::string_view big = oversized();
    if (opts & 8) big.remove_suffix(1);  // no line feed: still too long
    if (whole.reader.feed(big) != State::Failed) fail("line over the limit was kept");
    if (whole.reader.error().message() != kStreamDropped) fail("wrong message for a long line");
    if (whole.deltas.size() != deltas) fail("delta from a line over the limit");
    return 0;
  }

  if (before != State::Reading) {
    // Over is over: more bytes, the end of the body or a broken connection
    // change nothing.
    whole.reader.feed("data: {\"type\":\"delta\",\"text\":\"x\"}\n");
    whole.reader.finish();
    whole.reader.broken(Error("reset"));
    if (outcome(whole.reader) != was || whole.deltas.size() != deltas)
      fail("a finished stream changed");
  } else if (opts & 16) {
    if (whole.reader.broken(Error("reset")) != State::Failed) fail("broken stream still reading");
    const Error& e = whole.reader.error();
    if (e.message() != kStreamDropped || e.cause() == nullptr || e.cause()->message() != "reset")
      fail("broken stream lost its message or cause");
  } else {
    if (whole.reader.finish() == State::Reading) fail("still reading after the end of the body");
    if (split.reader.finish() != whole.reader.state() ||
        outcome(split.reader) != outcome(whole.reader) || split.deltas != whole.deltas)
      fail("end of the body depends on where it was cut");
  }
  return 0;
}
