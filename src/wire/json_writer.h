// A small writer of JSON text, the counterpart of JsonReader: the caller
// opens objects and arrays, names members and writes values, and the writer
// puts the separators (and in the indented layout the line breaks) between
// them.
//
//   compact:  {"a":1,"b":[true,"x"]}
//   indented: {
//               "a": 1,
//               "b": [
//                 true
//               ]
//             }
// An empty object or array is written {} or [] in both layouts, and no line
// feed follows the last closing brace.
//
// Text is written as UTF-8: '"', '\\' and control characters are escaped
// (\n, \r and \t by name, others as \u00XX), and each ill-formed subpart of
// the input becomes \ufffd (see core/utf8.h). Numbers take their shortest
// form (2, 1.5); NaN and infinities cannot be written in JSON and make the
// writer fail (a 0 stands in their place).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::wire {

class JsonWriter {
 public:
  enum class Layout { Compact, Indented };

  explicit JsonWriter(Layout layout = Layout::Compact) : indented_(layout == Layout::Indented) {}

  void beginObject() { begin('{'); }
  void endObject() { end('}'); }
  void beginArray() { begin('['); }
  void endArray() { end(']'); }

  // Starts a member of the open object; its value comes next.
  void key(std::string_view name);
  // Starts an element of the open array; its value comes next.
  void element() { separate(); }

  void string(std::string_view s);
  void number(double d);
  void integer(int64_t n);
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void null() { out_ += "null"; }

  // False once a value could not be written; error() says which
  // ("json: unsupported value: NaN").
  bool ok() const { return err_.empty(); }
  const std::string& error() const { return err_; }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void begin(char open) {
    out_ += open;
    ++depth_;
    first_ = true;
  }
  void end(char close) {
    --depth_;
    if (indented_ && !first_) newline();
    out_ += close;
    first_ = false;
  }
  void separate() {
    if (!first_) out_ += ',';
    if (indented_) newline();
    first_ = false;
  }
  void newline();

  std::string out_;
  std::string err_;
  bool indented_;
  bool first_ = true;  // nothing written yet in the open object or array
  int depth_ = 0;
};

}  // namespace tavrin::wire
