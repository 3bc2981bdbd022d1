// The JSON codec of the service protocol, shared by the client and the
// reference service so that the wire format is written down once.
//
// Encoding: every record is written with its protocol keys, in its field
// order (request bodies in alphabetical order of their keys), as compact
// UTF-8 JSON. Amounts are written in their shortest form (2, 1.5). A value
// that JSON cannot hold (NaN, infinity) is an error.
//
// Decoding is lenient the way the protocol wants it: keys match fields
// regardless of letter case, unknown keys are ignored, missing keys and null
// values leave the field as it was (a null list or map is emptied, a null
// optional record is reset). Invalid JSON or a value of the wrong type
// (text for a number, a fraction for an integer) is an error whose message
// says what was wrong, such as "unexpected end of JSON input".
#pragma once

#include <string>
#include <string_view>

#include "api/records.h"
#include "core/error.h"

namespace tavrin::api {

// What decode does with text after the first JSON value: an error (the
// normal rule for a reply) or nothing (a reply read as a stream of values,
// of which only the first counts).
enum class Trailing { Reject, Ignore };

#define TAVRIN_API_WIRE_RECORD(T)             \
  Result<std::string> encode(const T& value); \
  Result<void> decode(std::string_view json, T& into, Trailing trailing = Trailing::Reject);

TAVRIN_API_WIRE_RECORD(TermsStatus)
TAVRIN_API_WIRE_RECORD(Checkout)
TAVRIN_API_WIRE_RECORD(SessionStatus)
TAVRIN_API_WIRE_RECORD(Subject)
TAVRIN_API_WIRE_RECORD(Difficulty)
TAVRIN_API_WIRE_RECORD(AppRelease)
TAVRIN_API_WIRE_RECORD(TopicCount)
TAVRIN_API_WIRE_RECORD(Insights)
TAVRIN_API_WIRE_RECORD(UsageDay)
TAVRIN_API_WIRE_RECORD(Payment)
TAVRIN_API_WIRE_RECORD(Prices)
TAVRIN_API_WIRE_RECORD(Package)
TAVRIN_API_WIRE_RECORD(Solve)
TAVRIN_API_WIRE_RECORD(MeStats)
TAVRIN_API_WIRE_RECORD(Me)
TAVRIN_API_WIRE_RECORD(SolveSummary)
TAVRIN_API_WIRE_RECORD(Followup)
TAVRIN_API_WIRE_RECORD(SolveDetail)
TAVRIN_API_WIRE_RECORD(Session)
TAVRIN_API_WIRE_RECORD(SolveRequest)
TAVRIN_API_WIRE_RECORD(SolveResponse)
TAVRIN_API_WIRE_RECORD(PracticeResponse)
TAVRIN_API_WIRE_RECORD(Worksheet)
TAVRIN_API_WIRE_RECORD(LoginBody)
TAVRIN_API_WIRE_RECORD(LoginReply)
TAVRIN_API_WIRE_RECORD(SessionsReply)
TAVRIN_API_WIRE_RECORD(RevokeReply)
TAVRIN_API_WIRE_RECORD(AcceptTermsBody)
TAVRIN_API_WIRE_RECORD(TermsReply)
TAVRIN_API_WIRE_RECORD(UsageReply)
TAVRIN_API_WIRE_RECORD(PackagesReply)
TAVRIN_API_WIRE_RECORD(DifficultiesReply)
TAVRIN_API_WIRE_RECORD(CheckoutBody)
TAVRIN_API_WIRE_RECORD(HistoryReply)
TAVRIN_API_WIRE_RECORD(SaveBody)
TAVRIN_API_WIRE_RECORD(FollowupBody)
TAVRIN_API_WIRE_RECORD(RevealReply)
TAVRIN_API_WIRE_RECORD(WorksheetBody)
TAVRIN_API_WIRE_RECORD(GoalBody)
TAVRIN_API_WIRE_RECORD(SubjectsReply)
TAVRIN_API_WIRE_RECORD(PaymentsReply)
TAVRIN_API_WIRE_RECORD(PasswordBody)
TAVRIN_API_WIRE_RECORD(DeleteAccountBody)
TAVRIN_API_WIRE_RECORD(ErrorBody)
TAVRIN_API_WIRE_RECORD(StreamEvent)

#undef TAVRIN_API_WIRE_RECORD

// Decodes into a fresh record: decodeAs<Me>(text).
template <class T>
Result<T> decodeAs(std::string_view json, Trailing trailing = Trailing::Reject) {
  T value{};
  if (auto r = decode(json, value, trailing); !r) return std::unexpected(r.error());
  return value;
}

// The empty JSON object, sent by operations whose body has no members.
inline constexpr std::string_view kEmptyObject = "{}";

}  // namespace tavrin::api
