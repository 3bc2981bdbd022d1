/*
 * Decodes a form body into named fields. parseForm picks the parser from the media type; the
 * URL-encoded one splits into pairs and decodes each, while the multipart one walks from delimiter
 * to delimiter and takes contents as they are. Malformed input makes the whole result nullopt, so
 * a caller does not get half a form.
 */
#include "signin/form.h"

#include "core/ascii.h"

namespace tavrin::signin::detail {

namespace {

// The media type's parameter `name` (quotes removed), or empty.
std::string parameter(std::string_view header, std::string_view name) {
  size_t semi = header.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = header.substr(semi + 1);
    size_t next = rest.find(';');
    std::string_view item = TrimAsciiSpace(rest.substr(0, next));
    size_t eq = item.find('=');
    if (eq != std::string_view::npos &&
        tavrin::EqualFold(TrimAsciiSpace(item.substr(0, eq)), name)) {
      std::string_view v = TrimAsciiSpace(item.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    // next counts from the start of rest, so it is shifted back to a position in header. In
    // "a;b=1;c=2" semi is 1 and next is 3, giving 5, the second semicolon.
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return "";
}

std::string_view mediaType(std::string_view header) {
  return TrimAsciiSpace(header.substr(0, header.find(';')));
}

std::optional<formFields> parseURLEncoded(std::string_view body) {
  formFields out;
  while (!body.empty()) {
    size_t amp = body.find('&');
    // Splitting comes before decoding, so an escaped %26 or %3D stays part of the data. "a=1&&b"
    // yields a as "1" and b as empty.
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto name = decodeFormValue(pair.substr(0, eq));
    auto value = decodeFormValue(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    out.emplace(std::move(*name), std::move(*value));  // the first value stays
  }
  return out;
}

std::optional<formFields> parseMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty() || boundary.size() > 200) return std::nullopt;
  const std::string delim = "--" + std::string(boundary);
  formFields out;
  // Text ahead of the first delimiter is skipped.
  size_t at = body.find(delim);
  if (at == std::string_view::npos) return std::nullopt;
  at += delim.size();
  for (;;) {
    if (body.substr(at, 2) == "--") return out;  // the closing delimiter
    if (body.substr(at, 2) != "\r\n") return std::nullopt;
    at += 2;
    size_t headEnd = body.find("\r\n\r\n", at);
    if (headEnd == std::string_view::npos) return std::nullopt;
    std::string_view head = body.substr(at, headEnd - at);
    // The line break before a delimiter belongs to the delimiter, so it is left out of the
    // content, while line breaks within the content are kept.
    size_t next = body.find("\r\n" + delim, headEnd + 4);
    if (next == std::string_view::npos) return std::nullopt;
    std::string_view content = body.substr(headEnd + 4, next - headEnd - 4);
    std::string name;
    while (!head.empty()) {
      size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (tavrin::EqualFold(TrimAsciiSpace(line.substr(0, colon)), "content-disposition"))
        name = parameter(line.substr(colon + 1), "name");
    }
    // A part without a name is dropped, and for a repeated name the first content stays.
    if (!name.empty()) out.emplace(std::move(name), std::string(content));
    // Moves past the line break and the delimiter, to where the loop expects "--" or a line break.
    at = next + 2 + delim.size();
  }
}

}  // namespace

std::optional<std::string> decodeFormValue(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits must be present: "%4" is refused, while "%41" becomes "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<formFields> parseForm(std::string_view contentType, std::string_view body) {
  std::string_view type = mediaType(contentType);
  if (tavrin::EqualFold(type, "application/x-www-form-urlencoded")) return parseURLEncoded(body);
  // A missing boundary parameter arrives as an empty string, which parseMultipart refuses.
  if (tavrin::EqualFold(type, "multipart/form-data"))
    return parseMultipart(body, parameter(contentType, "boundary"));
  return std::nullopt;
}

}  // namespace tavrin::signin::detail
