// Shared by the files that answer questions (service_solve.cpp,
// service_pictures.cpp): what is refused unanswered, and paying in tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store/db.h"

namespace tavrin::server {

// Why a request is refused unanswered: its type ("excessive", "harmful",
// "off_topic") and the reason for the student.
struct Flag {
  std::string type, reason;
};
// The flag of a text that is too long (more than `limit` characters; `what`
// names it in the reason) or asks for something Tavrin won't help with.
std::optional<Flag> moderate(std::string_view text, size_t limit, std::string_view what);

// Takes `milli` tokens from the balance, refusing with 402 rather than going
// below zero. Must run inside the transaction that writes what is paid for.
Result<int64_t> debit(Conn& d, int64_t user, int64_t milli);
// The user's balance in thousandths of a token.
Result<int64_t> balance(Pool& pool, int64_t user);

}  // namespace tavrin::server
