// Errors as values. An Error carries a message, an optional cause and an
// optional typed detail (such as the service's refusal or a sentinel tag).
// A wrapping error's message is "prefix: cause message"; find<T>() looks
// through any number of wrappings for a detail of type T.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace tavrin {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error with a typed detail that callers can find through wrappings.
  template <class T>
  static Error with(std::string message, T detail) {
    Error e(std::move(message));
    e.detail_ = std::make_shared<const std::any>(std::move(detail));
    return e;
  }

  // "prefix: cause" that keeps the cause.
  static Error wrap(std::string_view prefix, Error cause) {
    Error e(std::string(prefix) + ": " + cause.message_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // A new message that keeps the cause attached without repeating it.
  static Error caused(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // The detail of type T on this error or on any cause below it.
  template <class T>
  const T* find() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (e->detail_) {
        if (const T* d = std::any_cast<T>(e->detail_.get())) return d;
      }
    }
    return nullptr;
  }
  template <class T>
  bool is() const {
    return find<T>() != nullptr;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const std::any> detail_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace tavrin
