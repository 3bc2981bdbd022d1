#include "core/constants.h"

namespace tavrin {

std::string_view defaultBaseAddress() { return TAVRIN_DEFAULT_API; }
std::string_view websiteAddress() { return TAVRIN_WEBSITE; }

}  // namespace tavrin
