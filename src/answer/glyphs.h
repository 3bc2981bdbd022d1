// Whether glyphs with a plain fallback must use it (a console whose font
// lacks ✓ ✗ ★ and most fraction characters).
#pragma once

namespace tavrin::answer {

bool legacyGlyphs();

}  // namespace tavrin::answer
