#include "answer/glyphs.h"

namespace tavrin::answer {

// Temporary until the palette library lands: answers use the full glyphs.
bool legacyGlyphs() {
  return false;
}

}  // namespace tavrin::answer
