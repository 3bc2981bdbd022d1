/*
 * Hands out two addresses fixed at build time and one process-wide identity, which SetIdentity
 * replaces without a lock.
 */
#include "core/constants.h"

namespace tavrin {

std::string_view DefaultBaseAddress() {
  return TAVRIN_DEFAULT_API;
}
std::string_view WebsiteAddress() {
  return TAVRIN_WEBSITE;
}

namespace {

BuildIdentity identity{kVersion, TAVRIN_RELEASE_PUBLIC_KEY};

}  // namespace

const BuildIdentity& Identity() {
  return identity;
}
void SetIdentity(BuildIdentity id) {
  identity = id;
}

}  // namespace tavrin
