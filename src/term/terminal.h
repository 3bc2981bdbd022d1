// Terminal control: raw mode, the alternate screen, the cursor, bracketed
// paste and the window size, with a restore that is safe to run from a
// signal handler.
#pragma once

#include <string>
#include <string_view>

namespace term {

// Escape sequences the program writes.
namespace seq {
inline constexpr std::string_view kAltScreenOn = "\x1b[?1049h";
inline constexpr std::string_view kAltScreenOff = "\x1b[?1049l";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kPasteOn = "\x1b[?2004h";
inline constexpr std::string_view kPasteOff = "\x1b[?2004l";
inline constexpr std::string_view kSyncBegin = "\x1b[?2026h";
inline constexpr std::string_view kSyncEnd = "\x1b[?2026l";
// xterm's alternate-scroll mode: in the alternate screen the mouse wheel
// arrives as up and down arrow keys, so no mouse reporting is needed.
inline constexpr std::string_view kWheelArrowsOn = "\x1b[?1007h";
inline constexpr std::string_view kWheelArrowsOff = "\x1b[?1007l";
}  // namespace seq

// OSC 52: asks the terminal to put `text` on the system clipboard (the
// text base64-encoded, ended by ST).
std::string Osc52(std::string_view text);

struct Size {
  int width = 0;
  int height = 0;
};

// A place on the screen, from 0.
struct ScreenPos {
  int col = 0;
  int row = 0;
  bool operator==(const ScreenPos&) const = default;
};

// The window size of the terminal on fd; {0, 0} when fd is no terminal.
Size WindowSize(int fd);

// Writes all of `data`, retrying after partial writes and interruptions.
// False on an error (errno set).
bool WriteAll(int fd, std::string_view data);

// One terminal session: entered once, restored once. The restore works from
// any thread and from a signal handler: the settings and the sequences to
// write back are prepared on entry.
class TerminalSession {
 public:
  // `wheelArrows`: in the alternate screen, ask for the wheel as arrow keys.
  TerminalSession(int inFd, int outFd, bool altScreen, bool wheelArrows = false);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Raw mode (no echo, no line editing, no flow control, no signal keys, no
  // output processing), then the alternate screen, the cursor hidden and
  // bracketed paste on. False with a message when the terminal refused.
  bool enter(std::string& err);
  // Writes the sequences that undo enter() and puts the saved settings back.
  // Idempotent; async-signal-safe.
  void restore() noexcept;
  bool isTerminal() const { return isTty_; }

 private:
  struct State;
  State* st_;
  int inFd_, outFd_;
  bool altScreen_;
  bool wheelArrows_;
  bool isTty_ = false;
};

}  // namespace term
