// Edits of a PATH list whose entries are separated by ";". Pure text
// operations; where the list is stored is the installer's business.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::platform {

struct PathEdit {
  std::string text;
  bool changed = false;
};

// Two entries name the same folder when, with surrounding white space and
// every trailing "\" or "/" removed and in lower case, they are equal.
// Variable references such as %LOCALAPPDATA% or $HOME are not expanded.
bool SameFolder(std::string_view a, std::string_view b);

// Appends the folder unless an entry already names it (then the text comes
// back unchanged). Trailing ";" are dropped before appending; an empty list
// becomes the folder alone.
PathEdit PathAdd(std::string_view path, std::string_view folder);

// Drops every entry that names the folder, keeping the others (empty ones
// included) in their order.
PathEdit PathRemove(std::string_view path, std::string_view folder);

}  // namespace tavrin::platform
