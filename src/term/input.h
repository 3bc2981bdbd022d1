// The input decoder: terminal bytes in, key presses and pastes out.
//
// A pure incremental state machine. Bytes may arrive split anywhere: partial
// escape sequences, partial UTF-8 characters and unfinished pastes are kept
// until complete. A lone ESC cannot be told from the start of a sequence
// until a short while has passed: feed() then answers Pending::Timeout, and
// the caller calls expire() when no further byte came within the ESC delay.
// Unknown sequences are dropped, never typed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "term/key.h"

namespace term {

using InputEvent = std::variant<KeyMsg, PasteMsg>;

class InputDecoder {
 public:
  enum class Pending {
    None,     // nothing held back
    Bytes,    // a partial character or an unfinished paste: wait for bytes
    Timeout,  // ESC or a partial sequence: expire() after the ESC delay
  };

  // Decodes what it can; appends the events to `out`.
  Pending feed(std::string_view bytes, std::vector<InputEvent>& out);
  // The ESC delay passed without more bytes: what is held back is taken as
  // typed (a lone ESC is "esc", ESC + a key is alt + that key; a partial
  // sequence is dropped).
  void expire(std::vector<InputEvent>& out);
  Pending pending() const;

 private:
  // Decodes one event from the front of buf_. Returns the bytes used, 0 when
  // more bytes are needed.
  size_t decodeOne(std::string_view s, bool final, std::vector<InputEvent>& out);
  size_t decodePaste(std::string_view s, std::vector<InputEvent>& out);

  std::string buf_;
  bool inPaste_ = false;
  std::string paste_;
};

// The ESC delay: ESCDELAY from the environment (milliseconds) when it is a
// number, else 50 ms.
std::chrono::milliseconds EscDelayFromEnv();

}  // namespace term
