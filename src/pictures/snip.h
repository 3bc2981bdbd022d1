// Snipping a region of the screen with the system's own screenshot tool.
// The user drags out a rectangle; the picture comes back as PNG bytes or,
// through SnipImage, ready to attach to a question. Every call blocks until
// the user has chosen, given up, or the time limit has passed.
#pragma once

#include <chrono>
#include <string>

#include "core/deadline.h"
#include "core/error.h"
#include "pictures/image.h"

namespace tavrin::pictures {

// How long a snip may take in all, whatever deadline the caller gives.
inline constexpr std::chrono::minutes kSnipLimit{5};
// Selections narrower or lower than this count as no selection.
inline constexpr int kMinSnipSide = 4;

// The detail that marks a snip the user cancelled (no selection, a selection
// under the smallest size, or no choice within the time limit). Callers test
// for it with err.is<SnipCancelled>() and show nothing.
struct SnipCancelled {};
// The "snip cancelled" error.
Error ErrSnipCancelled();

// Lets the user select part of the screen and returns it as PNG bytes. The
// deadline may be a default one (no limit of its own): the snip limit applies
// either way.
Result<std::string> Snip(const Deadline& deadline = Deadline());

// Snip, then encode the picture for sending under the name "snip W×H".
Result<LoadedImage> SnipImage(const Deadline& deadline = Deadline());

// The caller's deadline and the snip's own limit: the snip ends at whichever
// comes first.
struct SnipDeadline {
  Deadline caller;
  Deadline own;
  bool expired() const { return caller.expired() || own.expired(); }
  // How long to wait before looking again: at most step, less when a limit
  // is nearer.
  std::chrono::milliseconds nextWait(std::chrono::milliseconds step) const;
};

// "snipping isn't available on this computer (<why>). Attach a file instead"
Error SnipUnavailable(const std::string& why);

// Whether there is something to snip with: on Windows the system's own
// clipping overlay, elsewhere one of the region tools SnipWithTool runs.
bool CanSnip();

// The platform's way of taking the snip: PNG bytes, or ErrSnipCancelled, or
// the unavailable error.
#ifdef _WIN32
// The screen-clipping overlay, driven by a PowerShell script.
Result<std::string> snipWindows(const SnipDeadline& deadline);
#else
// The first region-screenshot tool found in PATH: slurp with grim (Wayland),
// maim, gnome-screenshot or scrot, run directly without a shell.
Result<std::string> SnipWithTool(const SnipDeadline& deadline);
#endif

}  // namespace tavrin::pictures
