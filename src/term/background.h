// Whether the terminal's background is dark.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace term {

// Reads COLORFGBG ("fg;bg" or "fg;other;bg"): the background colour index
// 0-6 or 8 is dark, 7 or 9-15 light; nothing when it cannot be read.
std::optional<bool> DarkFromColorFgBg(std::string_view value);

// Reads a terminal's answer to the OSC 11 background query
// ("ESC ] 11 ; rgb:RRRR/GGGG/BBBB" ended by BEL or ESC \, 1 to 4 hex digits
// a channel): dark when its luminance is below one half; nothing when the
// text holds no such answer.
std::optional<bool> DarkFromBackgroundReply(std::string_view reply);

// Asks the terminal on the given descriptors for its background colour:
// puts the input into raw mode for the query only (restored afterwards),
// writes an OSC 11 query followed by a device attributes request, and reads
// until both are answered or the timeout passes. Nothing when the terminal
// did not say.
std::optional<bool> QueryDarkBackground(int inFd, int outFd, std::chrono::milliseconds timeout);

// COLORFGBG when it is set and readable; otherwise, when standard input and
// standard output are terminals (and this process is the terminal's
// foreground job), the OSC 11 answer within the timeout; otherwise dark.
bool HasDarkBackground(std::chrono::milliseconds timeout = std::chrono::milliseconds(100));

}  // namespace term
