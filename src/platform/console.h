// Is a stream a console (a terminal), how wide is it, and can its font show
// the fancy glyphs.
#pragma once

#include <string>
#include <vector>

namespace tavrin::platform {

// True when the descriptor is a terminal.
bool IsConsole(int fd);

// The terminal's width in columns, or 0 when the descriptor is no terminal
// or its size is unknown.
int ConsoleWidth(int fd);

// Sets up the console for the program's output, once at start. On Windows:
// UTF-8 input and output code pages and virtual-terminal processing on the
// console's output, put back as they were when the process exits. Elsewhere
// nothing.
void PrepareConsole();

// The program's arguments after its name, as UTF-8 (on Windows taken from
// the UTF-16 command line, not the ANSI code page's copy in argv).
std::vector<std::string> Arguments(int argc, char** argv);

// The console's font lacks the fancy glyphs (ticks, stars, fraction
// characters): on Windows outside Windows Terminal and outside any terminal
// that names itself (WT_SESSION and TERM_PROGRAM both empty); elsewhere the
// Linux virtual console (TERM "linux").
bool usesLegacyConsole();
// Set at start from usesLegacyConsole: glyphs with a plain form use it.
inline bool legacyConsole = usesLegacyConsole();

}  // namespace tavrin::platform
