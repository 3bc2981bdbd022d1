// Reading a posted HTML form: application/x-www-form-urlencoded or
// multipart/form-data.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::signin::detail {

// Field name → first value. nullopt when the body is not a form of a kind
// understood or is malformed.
using formFields = std::map<std::string, std::string, std::less<>>;
std::optional<formFields> parseForm(std::string_view contentType, std::string_view body);

// %XX and '+' decoded; nullopt for a broken escape.
std::optional<std::string> decodeFormValue(std::string_view s);

}  // namespace tavrin::signin::detail
