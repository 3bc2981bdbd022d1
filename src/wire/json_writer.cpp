/*
 * Appends JSON tokens to out_, with depth_ and first_ steering line breaks and commas. Values add
 * no separators, so key or element must come before a value inside an object or array. A number
 * JSON cannot hold sets err_ while writing goes on, so callers check ok at the end.
 */
#include "wire/json_writer.h"

#include <charconv>
#include <cmath>

#include "core/utf8.h"

namespace tavrin::wire {

void JsonWriter::newline() {
  out_ += '\n';
  // end lowers depth_ before calling this, which lines the closing bracket up with the line that
  // opened it.
  out_.append(2 * static_cast<size_t>(depth_), ' ');
}

void JsonWriter::key(std::string_view name) {
  separate();
  string(name);
  out_ += indented_ ? ": " : ":";
}

void JsonWriter::string(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out_ += '"';
  size_t i = 0;
  while (i < s.size()) {
    const size_t run = i;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++i;
    }
    out_.append(s.data() + run, i - run);
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const utf8::Char ch = utf8::Next(s, i);
      if (ch.valid) {
        out_.append(s.data() + i, ch.len);
      } else {
        out_ += "\\ufffd";
      }
      i += ch.len;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        out_ += "\\u00";
        out_ += hex[c >> 4];
        out_ += hex[c & 15];
    }
  }
  out_ += '"';
}

void JsonWriter::number(double d) {
  if (!std::isfinite(d)) {
    // Keeps the first error; the 0 written below leaves the text well-formed.
    if (err_.empty()) {
      err_ = std::string("json: unsupported value: ") + (std::isnan(d) ? "NaN"
                                                         : d > 0       ? "+Inf"
                                                                       : "-Inf");
    }
    out_ += '0';
    return;
  }
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
  // to_chars adds no terminating null, so the length comes from ptr.
  out_.append(buf, ptr - buf);
}

void JsonWriter::integer(int64_t n) {
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, ptr - buf);
}

}  // namespace tavrin::wire
