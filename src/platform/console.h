// Is a stream a console (a terminal), and how wide is it.
#pragma once

namespace tavrin::platform {

// True when the descriptor is a terminal.
bool IsConsole(int fd);

// The terminal's width in columns, or 0 when the descriptor is no terminal
// or its size is unknown.
int ConsoleWidth(int fd);

}  // namespace tavrin::platform
