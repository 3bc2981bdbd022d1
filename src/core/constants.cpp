#include "core/constants.h"

namespace tavrin {

std::string_view DefaultBaseAddress() {
  return TAVRIN_DEFAULT_API;
}
std::string_view WebsiteAddress() {
  return TAVRIN_WEBSITE;
}

}  // namespace tavrin
