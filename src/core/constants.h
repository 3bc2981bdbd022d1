// Program-wide constants, held in one place.
#pragma once

#include <string_view>

namespace tavrin {

inline constexpr std::string_view kVersion = "2.1";
inline constexpr std::string_view kBaseAddressVariable = "TAVRIN_API";

// The most characters (code points) a question may have: typed alone, and
// beside a picture.
inline constexpr int kQuestionLimit = 200;
inline constexpr int kPictureQuestionLimit = 50;

// Service base address used when TAVRIN_API is unset or empty (no trailing '/').
std::string_view DefaultBaseAddress();
// The public website (pages such as /legal#privacy and /login).
std::string_view WebsiteAddress();

// What this program is: its version ("2.1") and the Ed25519 public key its
// releases are signed with (64 hex digits; empty in a build that trusts no
// release). The defaults are the build's; an executable may stamp its own
// once, at the top of main, before any thread starts.
struct BuildIdentity {
  std::string_view version;
  std::string_view releaseKey;
};
const BuildIdentity& Identity();
void SetIdentity(BuildIdentity id);

}  // namespace tavrin
