// Every answer test starts from the fancy glyphs, whatever console runs it;
// tests of the plain forms switch them on themselves.
#include <gtest/gtest.h>

#include "theme/theme.h"

namespace {

class FancyGlyphs : public ::testing::Environment {
 public:
  void SetUp() override { tavrin::platform::legacyConsole = false; }
};

const auto* const kFancy = ::testing::AddGlobalTestEnvironment(new FancyGlyphs);

}  // namespace
