// The Windows console: GetConsoleMode tells a console from a pipe or file,
// the screen buffer's window gives the width, and the code pages and output
// mode are set once at start and put back at exit.
#ifdef _WIN32
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>

#include "platform/console.h"
#include "platform/windows.h"

namespace tavrin::platform {

namespace {

HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// What the console had before PrepareConsole, for the exit handler.
struct Saved {
  UINT inputCP = 0, outputCP = 0;
  HANDLE out = INVALID_HANDLE_VALUE;
  DWORD outMode = 0;
  bool outModeSet = false;
};
Saved gSaved;

void restoreConsole() {
  if (gSaved.outModeSet) SetConsoleMode(gSaved.out, gSaved.outMode);
  if (gSaved.outputCP != 0) SetConsoleOutputCP(gSaved.outputCP);
  if (gSaved.inputCP != 0) SetConsoleCP(gSaved.inputCP);
}

}  // namespace

bool IsConsole(int fd) {
  DWORD mode = 0;
  HANDLE h = handleOf(fd);
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

int ConsoleWidth(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handleOf(fd), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void PrepareConsole() {
  static bool done = false;
  if (done) return;
  done = true;
  // A program without a console (started detached) has nothing to set.
  if (GetConsoleWindow() == nullptr && !IsConsole(1) && !IsConsole(2)) return;
  gSaved.inputCP = GetConsoleCP();
  gSaved.outputCP = GetConsoleOutputCP();
  SetConsoleCP(CP_UTF8);
  SetConsoleOutputCP(CP_UTF8);
  // Colours and the typing effect are escape sequences; the console shows
  // them once virtual-terminal processing is on. Standard output and error
  // share the console's one screen buffer, so one mode covers both.
  HANDLE out = IsConsole(1) ? handleOf(1) : IsConsole(2) ? handleOf(2) : INVALID_HANDLE_VALUE;
  DWORD mode = 0;
  if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
    gSaved.out = out;
    gSaved.outMode = mode;
    gSaved.outModeSet = true;
    SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  std::atexit(restoreConsole);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(Narrow(wargv[i]));
  LocalFree(wargv);
  return out;
}

}  // namespace tavrin::platform
#endif  // _WIN32
