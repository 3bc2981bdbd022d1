// Feeds arbitrary bytes, as a hostile or broken service might send them, to
// the JSON decoder of every record, and aborts when a decode neither succeeds
// nor explains why, or when a decoded record does not survive the trip back
// through the encoder:
//  - a failure carries a non-empty message;
//  - a decoded record encodes (its numbers are finite), as valid UTF-8 JSON
//    with no raw control byte, and decoding that text gives a record that
//    encodes to the same text again;
//  - decoding the same reply twice into one record gives what decoding it
//    once gives (missing and null members leave fields as they were);
//  - a reply that decodes also decodes, to the same record, when anything
//    follows it and trailing text is ignored.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "wire/codec.h"

namespace {

using namespace tavrin::wire;

[[noreturn]] void fail(const char* record, const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_wire: %s: %s: %.*s\n", record, what, static_cast<int>(detail.size()),
               detail.data());
  __builtin_trap();
}

template <class T>
std::string encoded(const char* record, const T& value) {
  auto text = Encode(value);
  if (!text) fail(record, "a decoded record does not encode", text.error().message());
  if (!utf8::IsValid(*text)) fail(record, "encoding is not valid UTF-8", *text);
  for (char c : *text) {
    if (static_cast<unsigned char>(c) < 0x20) fail(record, "raw control byte in encoding", *text);
  }
  return std::move(*text);
}

template <class T>
void check(const char* record, std::string_view json) {
  auto value = DecodeAs<T>(json);
  if (!value) {
    if (value.error().message().empty()) fail(record, "error without a message", json);
    return;
  }
  const std::string once = encoded(record, *value);

  auto again = DecodeAs<T>(once);
  if (!again) fail(record, "own encoding does not decode", again.error().message());
  if (encoded(record, *again) != once) fail(record, "encoding changed on a round trip", once);

  T twice = *value;
  if (auto r = Decode(json, twice); !r) fail(record, "second decode failed", r.error().message());
  if (encoded(record, twice) != once) fail(record, "decoding twice differs from once", once);

  std::string followed(json);
  followed += json;
  auto lenient = DecodeAs<T>(followed, Trailing::Ignore);
  if (!lenient) fail(record, "trailing text not ignored", lenient.error().message());
  if (encoded(record, *lenient) != once) fail(record, "trailing text changed the record", once);
}

// The protocol's member keys, as `"key":`. Byte 0xFF followed by a byte n
// in a reply stands for key n, so that the fuzzer reaches the members of
// each record without first guessing their names.
constexpr std::string_view kKeys[] = {"\"current\":",
                                      "\"accepted\":",
                                      "\"summary\":",
                                      "\"needsAcceptance\":",
                                      "\"url\":",
                                      "\"sessionId\":",
                                      "\"paid\":",
                                      "\"credits\":",
                                      "\"id\":",
                                      "\"label\":",
                                      "\"description\":",
                                      "\"version\":",
                                      "\"notes\":",
                                      "\"downloads\":",
                                      "\"topic\":",
                                      "\"subject\":",
                                      "\"solves\":",
                                      "\"topics\":",
                                      "\"streak\":",
                                      "\"activeToday\":",
                                      "\"thisWeek\":",
                                      "\"weeklyGoal\":",
                                      "\"date\":",
                                      "\"tokens\":",
                                      "\"images\":",
                                      "\"credits_granted\":",
                                      "\"amount_cents\":",
                                      "\"currency\":",
                                      "\"created_at\":",
                                      "\"levels\":",
                                      "\"followup\":",
                                      "\"practice\":",
                                      "\"worksheet\":",
                                      "\"starterTokens\":",
                                      "\"name\":",
                                      "\"price\":",
                                      "\"kind\":",
                                      "\"level\":",
                                      "\"tokens_used\":",
                                      "\"flagged\":",
                                      "\"has_image\":",
                                      "\"prompt_excerpt\":",
                                      "\"totalTokens\":",
                                      "\"totalSolves\":",
                                      "\"totalImages\":",
                                      "\"totalFlagged\":",
                                      "\"username\":",
                                      "\"createdAt\":",
                                      "\"stats\":",
                                      "\"recentSolves\":",
                                      "\"tos\":",
                                      "\"saved\":",
                                      "\"has_answer\":",
                                      "\"full_prompt\":",
                                      "\"response\":",
                                      "\"flag_reason\":",
                                      "\"question\":",
                                      "\"followups\":",
                                      "\"lastUsedAt\":",
                                      "\"expiresAt\":",
                                      "\"prompt\":",
                                      "\"difficulty\":",
                                      "\"image\":",
                                      "\"working\":",
                                      "\"stream\":",
                                      "\"worksheetId\":",
                                      "\"questionIndex\":",
                                      "\"flagType\":",
                                      "\"reason\":",
                                      "\"creditsUsed\":",
                                      "\"creditsRemaining\":",
                                      "\"solveId\":",
                                      "\"truncated\":",
                                      "\"questions\":",
                                      "\"password\":",
                                      "\"rememberMe\":",
                                      "\"sessions\":",
                                      "\"days\":",
                                      "\"packages\":",
                                      "\"difficulties\":",
                                      "\"packageId\":",
                                      "\"total\":",
                                      "\"step\":",
                                      "\"goal\":",
                                      "\"subjects\":",
                                      "\"payments\":",
                                      "\"currentPassword\":",
                                      "\"newPassword\":",
                                      "\"error\":",
                                      "\"requiresVerification\":",
                                      "\"type\":",
                                      "\"text\":"};

std::string expand(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (static_cast<unsigned char>(in[i]) == 0xFF && i + 1 < in.size()) {
      out += kKeys[static_cast<unsigned char>(in[++i]) % std::size(kKeys)];
    } else {
      out += in[i];
    }
  }
  return out;
}

using Check = void (*)(const char*, std::string_view);

struct Entry {
  const char* name;
  Check check;
};

#define RECORD(T) Entry{#T, &check<T>},
constexpr Entry kRecords[] = {TAVRIN_WIRE_RECORDS(RECORD)};
#undef RECORD

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the record and whether the reply holds key
  // tokens; the rest is the reply.
  const Entry& e = kRecords[(data[0] & 0x7F) % std::size(kRecords)];
  const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 0x80) {
    e.check(e.name, expand(reply));
  } else {
    e.check(e.name, reply);
  }
  return 0;
}
