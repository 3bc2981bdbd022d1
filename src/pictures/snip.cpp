/*
 * Runs the platform's snipping tool under two time limits and checks what it returns. Snip starts
 * the snip's own limit, calls the platform function, then reads the PNG header to reject
 * unreadable output and tiny selections. SnipImage builds on Snip and packs the accepted picture
 * as a LoadedImage.
 */
#include "pictures/snip.h"

#include <algorithm>

#include "pictures/codec.h"

namespace tavrin::pictures {

Error ErrSnipCancelled() {
  return Error::with("snip cancelled", SnipCancelled{});
}

Error SnipUnavailable(const std::string& why) {
  return Error("snipping isn't available on this computer (" + why + "). Attach a file instead");
}

std::chrono::milliseconds SnipDeadline::nextWait(std::chrono::milliseconds step) const {
  using std::chrono::duration_cast;
  // With a step of 100 ms and 30.4 ms left, the cast gives 30 and the wait becomes 31 ms.
  auto wait = step;
  for (const Deadline* d : {&caller, &own}) {
    if (auto left = d->remaining()) {
      // Round up so that a wait never ends just short of the deadline.
      wait = std::min(
          wait, duration_cast<std::chrono::milliseconds>(*left) + std::chrono::milliseconds(1));
    }
  }
  return wait;
}

Result<std::string> Snip(const Deadline& deadline) {
  SnipDeadline limit{deadline, Deadline::in(kSnipLimit)};
#ifdef _WIN32
  auto png = snipWindows(limit);
#else
  auto png = SnipWithTool(limit);
#endif
  limit.own.cancel();
  if (!png) return png;
  auto size = PngSize(*png);
  if (!size) {
    return fail(Error::wrap("the screenshot tool returned an unreadable image", size.error()));
  }
  // One short side is enough: 3×200 counts as cancelled, 4×4 is accepted.
  if (size->width < kMinSnipSide || size->height < kMinSnipSide) return fail(ErrSnipCancelled());
  return png;
}

Result<LoadedImage> SnipImage(const Deadline& deadline) {
  auto png = Snip(deadline);
  if (!png) return fail(png.error());
  // The label shows the size of the snip itself, read from the PNG because encodeImage may return
  // a JPEG.
  auto size = PngSize(*png);
  if (!size) {
    return fail(Error::wrap("the screenshot tool returned an unreadable image", size.error()));
  }
  auto url = encodeImage(*png, "snip");
  if (!url) return fail(url.error());
  return LoadedImage{"snip " + std::to_string(size->width) + "×" + std::to_string(size->height),
                     std::move(*url)};
}

}  // namespace tavrin::pictures
