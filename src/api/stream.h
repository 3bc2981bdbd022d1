// The reader of a streamed answer's event stream, apart from the transport
// so that it can be fed from any source (the HTTP body, a test, a benchmark).
//
// The body is a sequence of lines, each ended by a line feed (a carriage
// return before it is dropped). Only lines that begin with "data:" count;
// the rest of such a line, after any spaces, is one JSON event (see
// wire::StreamEvent). "delta" events hand their text to the callback,
// "done" ends the stream with its record, "error" ends it with its message,
// and other types are ignored. One line may be up to 8 MiB long.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "wire/records.h"

namespace tavrin::api {

class EventStreamReader {
 public:
  enum class State { Reading, Done, Failed };
  using DeltaFn = std::function<void(std::string_view text)>;

  static constexpr size_t kInitialLineBuffer = 64 << 10;
  static constexpr size_t kMaxLine = 8 << 20;

  explicit EventStreamReader(DeltaFn onDelta) : onDelta_(std::move(onDelta)) {}

  // Reads the next piece of the body. Once the state is Done or Failed,
  // further input is ignored.
  State feed(std::string_view chunk);
  // The body ended: a last line without a line feed still counts. A stream
  // that ends without "done" or "error" fails.
  State finish();
  // The body broke off (transport failure, deadline) before the end.
  State broken(Error cause);

  State state() const { return state_; }
  // The final record, once Done.
  const wire::SolveResponse& result() const { return result_; }
  // Why it failed, once Failed.
  const Error& error() const { return error_; }

 private:
  void line(std::string_view l);
  void dropped(std::optional<Error> cause);

  DeltaFn onDelta_;
  State state_ = State::Reading;
  std::string partial_;  // a line not yet ended by a line feed
  wire::SolveResponse result_;
  Error error_;
};

}  // namespace tavrin::api
