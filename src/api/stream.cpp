/*
 * Cuts the incoming pieces of a body into lines and turns data lines into callbacks or a final
 * state. feed passes a line that lies whole in one piece straight to line, and joins in partial_
 * one that spans pieces; finish passes on what is left there. The state leaves Reading once, for
 * Done or Failed, and feed, finish and broken test it first, so the first outcome stands.
 */
#include "api/stream.h"

#include <cstring>

#include "api/client.h"
#include "wire/codec.h"

namespace tavrin::api {

void EventStreamReader::dropped(std::optional<Error> cause) {
  state_ = State::Failed;
  error_ = cause ? Error::caused(std::string(kStreamDropped), std::move(*cause))
                 : Error(std::string(kStreamDropped));
  partial_ = std::string();
}

void EventStreamReader::line(std::string_view l) {
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  // The size test comes first because memcmp reads five bytes whatever the length of the view.
  if (l.size() < 5 || std::memcmp(l.data(), "data:", 5) != 0) return;
  l.remove_prefix(5);
  while (!l.empty() && l.front() == ' ') l.remove_prefix(1);

  wire::StreamEvent ev;
  if (auto r = wire::Decode(l, ev); !r) {
    state_ = State::Failed;
    error_ = Error::wrap(kUnexpectedPrefix, r.error());
    return;
  }
  if (ev.type == "delta") {
    if (onDelta_) onDelta_(ev.text);
  } else if (ev.type == "done") {
    result_ = std::move(ev.response);
    state_ = State::Done;
  } else if (ev.type == "error") {
    state_ = State::Failed;
    // An error event without text still has to tell the user something.
    error_ =
        Error(ev.error.empty() ? std::string(kStreamFailedWithoutReason) : std::move(ev.error));
  }
}

EventStreamReader::State EventStreamReader::feed(std::string_view chunk) {
  while (state_ == State::Reading && !chunk.empty()) {
    const char* nl = static_cast<const char*>(std::memchr(chunk.data(), '\n', chunk.size()));
    if (nl == nullptr) {
      // Checked before the append, so partial_ cannot outgrow kMaxLine: with 8,388,600 bytes held,
      // 8 more fit and 9 fail.
      if (partial_.size() + chunk.size() > kMaxLine) {
        dropped(std::nullopt);
        break;
      }
      if (partial_.capacity() < kInitialLineBuffer) partial_.reserve(kInitialLineBuffer);
      partial_.append(chunk);
      break;
    }
    size_t n = nl - chunk.data();
    if (partial_.empty()) {
      if (n > kMaxLine) {
        dropped(std::nullopt);
        break;
      }
      line(chunk.substr(0, n));
    } else {
      if (partial_.size() + n > kMaxLine) {
        dropped(std::nullopt);
        break;
      }
      partial_.append(chunk.data(), n);
      line(partial_);
      partial_.clear();
    }
    // Drops the line feed too: for "ab\ncd", n is 2 and "cd" remains.
    chunk.remove_prefix(n + 1);
  }
  return state_;
}

EventStreamReader::State EventStreamReader::finish() {
  if (state_ != State::Reading) return state_;
  if (!partial_.empty()) {
    std::string last = std::move(partial_);
    partial_.clear();
    line(last);
  }
  if (state_ == State::Reading) dropped(std::nullopt);
  return state_;
}

EventStreamReader::State EventStreamReader::broken(Error cause) {
  if (state_ == State::Reading) dropped(std::move(cause));
  return state_;
}

}  // namespace tavrin::api
