// Putting text on the system clipboard, and whether the terminal does it
// for us (OSC 52).
#pragma once

#include <string_view>

#include "core/error.h"

namespace tavrin::platform {

// The terminal is known to put OSC 52 text on the clipboard: tmux, kitty,
// WezTerm, foot, Alacritty, iTerm2, Windows Terminal and the like, told
// apart by the variables they set.
bool TerminalCopies();

// Puts UTF-8 text on the clipboard. On Windows through the clipboard API;
// elsewhere through the first clipboard tool that works: wl-copy under
// Wayland, xclip or xsel under X (each started without a shell, the text on
// its standard input, given a few seconds). Fails naming the tools when
// none could be used.
Result<void> CopyText(std::string_view text);

}  // namespace tavrin::platform
