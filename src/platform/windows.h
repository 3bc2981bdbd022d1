// Helpers of the Windows forms of the platform layer: text between UTF-8 and
// the system's UTF-16, and the system's error texts in our words. Included
// only by Windows code.
#pragma once
#ifdef _WIN32

#include <string>
#include <string_view>

#include "core/error.h"

namespace tavrin::platform {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Widen(std::string_view s);
std::string Narrow(std::wstring_view s);

// The system's text for an error code (GetLastError) as a lower-case
// fragment without the final full stop: "access is denied".
std::string WinErrorText(unsigned long code);

// "<op> <path>: <reason>", as OsError does for errno values.
Error WinError(std::string_view op, const std::string& path, unsigned long code);

// An environment variable as UTF-8 (the system's UTF-16 block is the
// authority: getenv sees only the ANSI code page). Empty when unset.
std::string Getenv(std::string_view name);

}  // namespace tavrin::platform

#endif  // _WIN32
