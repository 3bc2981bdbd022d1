// Reading a password from the terminal without showing it.
#pragma once

#include <functional>
#include <string>

#include "core/error.h"

namespace tavrin::platform {

// Reads one line from the terminal on fd with echo and line editing off.
// Every typed byte is kept except: backspace (DEL or ^H) removes the last
// character, and Enter ends the password (not included). The terminal's
// mode is restored on every way out, including an interrupt (the signal
// is then delivered as usual once the mode is back). Fails when fd is no
// terminal or the input ends before Enter ("unexpected end of input").
// echoOff, when given, is called once echo has been turned off (or failed
// to turn off): the place to print the prompt, so that nothing typed after
// the prompt appears can show on the screen.
Result<std::string> ReadPassword(int fd, const std::function<void()>& echoOff = {});

}  // namespace tavrin::platform
