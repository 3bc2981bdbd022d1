// The JSON codec of the protocol: each record's field list, and the walk
// that reads a record straight from the JSON text (no document tree) or
// writes it, both driven by that one list.
#include "wire/codec.h"

#include <type_traits>

#include "wire/json_writer.h"

namespace tavrin::wire {
namespace {

// ---------------------------------------------------------------------------
// Field lists. visit(record, f) calls f(key, field[, omit]) for each field
// in wire order; the same list drives encoding and decoding.

enum Omit { Always, WhenEmpty, UnlessPositive };

// Each use defines an overload of visit for one record. The record is taken by non-const reference
// so that decoding can fill the members through the same list that encoding reads. A field without
// a third argument is written whatever its value.
#define VISIT(T)     \
  template <class F> \
  void visit(T& v, F&& f)

VISIT(TermsStatus) {
  f("current", v.Current);
  f("accepted", v.Accepted);
  f("summary", v.Summary);
  f("needsAcceptance", v.NeedsAcceptance);
}
VISIT(Checkout) {
  f("url", v.URL);
  f("sessionId", v.SessionID);
}
VISIT(SessionStatus) {
  f("paid", v.Paid);
  f("credits", v.Credits);
}
VISIT(Subject) {
  f("id", v.ID);
  f("label", v.Label);
}
VISIT(Difficulty) {
  f("id", v.ID);
  f("label", v.Label);
  f("description", v.Description);
}
VISIT(AppRelease) {
  f("version", v.Version);
  f("notes", v.Notes);
  f("downloads", v.Downloads);
}
VISIT(TopicCount) {
  f("topic", v.Topic);
  f("subject", v.Subject);
  f("solves", v.Solves);
}
VISIT(Insights) {
  f("topics", v.Topics);
  f("streak", v.Streak);
  f("activeToday", v.ActiveToday);
  f("thisWeek", v.ThisWeek);
  f("weeklyGoal", v.WeeklyGoal);
}
VISIT(UsageDay) {
  f("date", v.Date);
  f("tokens", v.Tokens);
  f("solves", v.Solves);
  f("images", v.Images);
}
// The literal is the wire key and the member's name plays no part in matching, so the spelling can
// differ from list to list: credits_granted here, starterTokens in Prices. Changing a literal
// changes the protocol in both directions.
VISIT(Payment) {
  f("credits_granted", v.CreditsGranted);
  f("amount_cents", v.AmountCents);
  f("currency", v.Currency);
  f("created_at", v.CreatedAt);
}
VISIT(Prices) {
  f("levels", v.Levels);
  f("followup", v.Followup);
  f("practice", v.Practice);
  f("worksheet", v.Worksheet);
  f("starterTokens", v.StarterTokens);
}
VISIT(Package) {
  f("id", v.ID);
  f("name", v.Name);
  f("credits", v.Credits);
  f("price", v.Price);
  f("currency", v.Currency);
}
VISIT(Solve) {
  f("id", v.ID);
  f("kind", v.Kind);
  f("level", v.Level);
  f("tokens_used", v.TokensUsed);
  f("flagged", v.Flagged);
  f("has_image", v.HasImage);
  f("prompt_excerpt", v.PromptExcerpt);
  f("created_at", v.CreatedAt);
}
VISIT(MeStats) {
  f("totalTokens", v.totalTokens);
  f("totalSolves", v.totalSolves);
  f("totalImages", v.totalImages);
  f("totalFlagged", v.totalFlagged);
}
VISIT(Me) {
  f("username", v.Username);
  f("credits", v.Credits);
  f("createdAt", v.CreatedAt);
  f("stats", v.Stats);
  f("recentSolves", v.RecentSolves);
  f("tos", v.Terms);
}
VISIT(SolveSummary) {
  f("id", v.ID);
  f("kind", v.Kind);
  f("level", v.Level);
  f("tokens_used", v.TokensUsed);
  f("flagged", v.Flagged);
  f("has_image", v.HasImage);
  f("prompt_excerpt", v.PromptExcerpt);
  f("topic", v.Topic);
  f("subject", v.Subject);
  f("saved", v.Saved);
  f("has_answer", v.HasAnswer);
  f("created_at", v.CreatedAt);
}
VISIT(Followup) {
  f("full_prompt", v.FullPrompt);
  f("response", v.Response);
  f("flagged", v.Flagged);
  f("flag_reason", v.FlagReason);
  f("tokens_used", v.TokensUsed);
}
VISIT(SolveDetail) {
  // The cast picks the base record's overload; without it the call would choose this one again and
  // recurse without end. The base fields come first and lie in the same JSON object, not in a
  // nested one.
  visit(static_cast<SolveSummary&>(v), f);
  f("full_prompt", v.FullPrompt);
  f("flag_reason", v.FlagReason);
  f("response", v.Response);
  f("question", v.Question);
  f("followups", v.Followups);
}
VISIT(Session) {
  f("id", v.ID);
  f("kind", v.Kind);
  f("label", v.Label);
  f("createdAt", v.CreatedAt);
  f("lastUsedAt", v.LastUsedAt);
  f("expiresAt", v.ExpiresAt);
  f("current", v.Current);
}
// The omit rules matter to encoding alone; the decoder ignores them. Level and questionIndex have
// none, so their keys appear in every request.
VISIT(SolveRequest) {
  f("prompt", v.Prompt, WhenEmpty);
  f("level", v.Level);
  f("difficulty", v.Difficulty, WhenEmpty);
  f("subject", v.Subject, WhenEmpty);
  f("image", v.Image, WhenEmpty);
  f("working", v.Working, WhenEmpty);
  f("stream", v.Stream, WhenEmpty);
  f("worksheetId", v.WorksheetID, WhenEmpty);
  f("questionIndex", v.QuestionIndex);
}
VISIT(SolveResponse) {
  f("response", v.Response);
  f("flagged", v.Flagged);
  f("flagType", v.FlagType);
  f("reason", v.Reason);
  f("creditsUsed", v.CreditsUsed);
  f("creditsRemaining", v.CreditsRemaining);
  f("solveId", v.SolveID);
  f("topic", v.Topic);
  f("subject", v.Subject);
  f("truncated", v.Truncated);
}
VISIT(PracticeResponse) {
  visit(static_cast<SolveResponse&>(v), f);
  f("question", v.Question);
}
VISIT(Worksheet) {
  visit(static_cast<SolveResponse&>(v), f);
  f("worksheetId", v.WorksheetID);
  f("questions", v.Questions);
}
VISIT(LoginBody) {
  f("password", v.password);
  f("rememberMe", v.rememberMe);
  f("username", v.username);
}
VISIT(LoginReply) {
  f("username", v.username);
}
VISIT(SignInCodeBody) {
  f("code", v.code);
  f("verifier", v.verifier);
}
VISIT(SessionsReply) {
  f("sessions", v.sessions);
}
VISIT(RevokeReply) {
  f("current", v.current);
}
VISIT(AcceptTermsBody) {
  f("version", v.version);
}
VISIT(TermsReply) {
  f("tos", v.terms);
}
VISIT(UsageReply) {
  f("days", v.days);
}
VISIT(PackagesReply) {
  f("packages", v.packages);
}
VISIT(DifficultiesReply) {
  f("difficulties", v.difficulties);
}
VISIT(CheckoutBody) {
  f("packageId", v.packageID);
}
VISIT(HistoryReply) {
  f("solves", v.solves);
  f("total", v.total);
}
VISIT(SaveBody) {
  f("saved", v.saved);
}
VISIT(FollowupBody) {
  f("question", v.question, WhenEmpty);
  f("step", v.step, UnlessPositive);
}
VISIT(RevealReply) {
  f("response", v.response);
}
VISIT(WorksheetBody) {
  f("image", v.image);
}
VISIT(GoalBody) {
  f("goal", v.goal);
}
VISIT(SubjectsReply) {
  f("subjects", v.subjects);
}
VISIT(PaymentsReply) {
  f("payments", v.payments);
}
VISIT(PasswordBody) {
  f("currentPassword", v.currentPassword);
  f("newPassword", v.newPassword);
}
VISIT(DeleteAccountBody) {
  f("password", v.password);
}
VISIT(ErrorBody) {
  f("error", v.error);
  f("requiresVerification", v.requiresVerification, WhenEmpty);
  f("tos", v.terms, WhenEmpty);
}
VISIT(StreamEvent) {
  f("type", v.type);
  f("text", v.text);
  f("error", v.error);
  // The response's fields are matched in the event's own object, beside type, text and error. This
  // list serves decoding; encoding a StreamEvent goes through its own put overload further down.
  visit(v.response, f);
}

#undef VISIT

// A type is a Record when visit accepts it, so the lists must stand above this point. The lambda's
// defaulted third parameter allows calls with or without an omit rule. A type derived from a
// listed record also passes, through its base's overload, and would silently lose its own fields
// until it gets a list.
template <class T>
concept Record = requires(T& v) {
  visit(v, [](std::string_view, auto&, Omit = Always) {});
};

// ---------------------------------------------------------------------------
// Decoding

bool get(JsonReader& r, std::string& v, std::string_view name) {
  return r.get(v, name);
}
bool get(JsonReader& r, double& v, std::string_view name) {
  return r.get(v, name);
}
// These overloads take non-const references, so a member must have exactly one of the types: a
// plain int would bind to none of them and fail to compile.
bool get(JsonReader& r, int64_t& v, std::string_view name) {
  return r.get(v, name);
}
bool get(JsonReader& r, bool& v, std::string_view name) {
  return r.get(v, name);
}

// Declared ahead because the container templates below call get on their elements, which may be
// records, while the definition itself needs those templates for its members.
template <Record T>
bool get(JsonReader& r, T& v, std::string_view name);

template <class T>
bool get(JsonReader& r, std::vector<T>& v, std::string_view name) {
  // Clearing first makes a repeated key replace the earlier array instead of adding to it, and
  // leaves null as an empty list. Each element is appended blank and then filled in place, so a
  // failed read can leave a partial last element.
  v.clear();
  if (r.null()) return r.ok();
  return r.array(name, [&] {
    v.emplace_back();
    return get(r, v.back(), name);
  });
}

template <class V>
bool get(JsonReader& r, std::map<std::string, V>& v, std::string_view name) {
  if (r.null()) {
    v.clear();
    return r.ok();
  }
  // Entries already in the map stay unless the same key comes again; only null empties it. The
  // callback returns true even when the value was bad, since it reports that the key was taken;
  // the error is left to the reader.
  return r.object(name, [&](std::string_view key) {
    get(r, v[std::string(key)], key);
    return true;
  });
}

template <class T>
bool get(JsonReader& r, std::optional<T>& v, std::string_view name) {
  if (r.null()) {
    v.reset();
    return r.ok();
  }
  // An existing value is kept and read into, so for a record the members missing from the JSON
  // hold what they had before.
  if (!v) v.emplace();
  return get(r, *v, name);
}

template <Record T>
bool get(JsonReader& r, T& v, std::string_view name) {
  return r.object(name, [&](std::string_view key) {
    bool taken = false;
    // visit can't be stopped early, so taken makes the remaining fields pass by. Without it, a key
    // matching two fields would try to read a second value after the first was consumed. For
    // SessionStatus, {"credits":5} passes over paid, reads 5 into Credits and leaves Paid
    // untouched.
    visit(v, [&](std::string_view field, auto& member, Omit = Always) {
      if (!taken && KeyMatches(key, field)) {
        taken = true;
        get(r, member, field);
      }
    });
    // False tells the reader that no listed field took this key's value.
    return taken;
  });
}

// ---------------------------------------------------------------------------
// Encoding

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    // Nested records end up here, so WhenEmpty on a plain record member has no effect; it must be
    // an optional to be left out.
    return false;
  }
}

void put(JsonWriter& w, const std::string& v) {
  w.string(v);
}
void put(JsonWriter& w, double v) {
  w.number(v);
}
void put(JsonWriter& w, int64_t v) {
  w.integer(v);
}
// A string literal passed to put would land here, because pointer to bool beats the conversion to
// std::string. Literals need w.string.
void put(JsonWriter& w, bool v) {
  w.boolean(v);
}

template <Record T>
void put(JsonWriter& w, const T& v);

template <class T>
void put(JsonWriter& w, const std::vector<T>& v) {
  w.beginArray();
  for (const auto& e : v) {
    w.element();
    put(w, e);
  }
  w.endArray();
}

template <class V>
void put(JsonWriter& w, const std::map<std::string, V>& v) {
  w.beginObject();
  // std::map iterates in key order, so equal maps give the same text.
  for (const auto& [k, e] : v) {
    w.key(k);
    put(w, e);
  }
  w.endObject();
}

template <class T>
void put(JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    put(w, *v);
  } else {
    // By now the key has been written, so a value must follow. Leaving an unset member out
    // altogether is decided earlier, in putMembers.
    w.null();
  }
}

template <Record T>
void putMembers(JsonWriter& w, const T& v) {
  // The const_cast only satisfies visit's signature; the lambda takes each member by const
  // reference and changes nothing. Braces are left to the caller, which lets an event place its
  // response's members in an object already open.
  visit(const_cast<T&>(v), [&](std::string_view field, const auto& member, Omit omit = Always) {
    if (omit == WhenEmpty && isEmpty(member)) return;
    // The lambda is compiled for each member type, and the comparison would not compile for
    // strings, hence the constexpr guard. UnlessPositive therefore works on int64_t members alone:
    // 0 and -1 are left out, 1 is written, and on another type the rule is ignored.
    if constexpr (std::is_same_v<std::decay_t<decltype(member)>, int64_t>) {
      if (omit == UnlessPositive && member <= 0) return;
    }
    w.key(field);
    put(w, member);
  });
}

template <Record T>
void put(JsonWriter& w, const T& v) {
  w.beginObject();
  putMembers(w, v);
  w.endObject();
}

// Events carry only the members of their type.
void put(JsonWriter& w, const StreamEvent& v) {
  // Being no template, this overload wins over the Record one for events. A type other than the
  // three below yields an object with just its type key.
  w.beginObject();
  w.key("type");
  w.string(v.type);
  if (v.type == "delta") {
    w.key("text");
    w.string(v.text);
  } else if (v.type == "error") {
    w.key("error");
    w.string(v.error);
  } else if (v.type == "done") {
    putMembers(w, v.response);
  }
  w.endObject();
}

template <class T>
Result<std::string> encodeValue(const T& v) {
  JsonWriter w;
  put(w, v);
  // The put functions return nothing, so a failure anywhere in the walk shows up here, before the
  // text is handed out.
  if (!w.ok()) return fail(w.error());
  return w.take();
}

template <class T>
Result<void> decodeValue(std::string_view json, T& into, Trailing trailing) {
  JsonReader r(json);
  get(r, into, "");
  // The result of get is dropped because finish reports the outcome of the whole read. The target
  // is filled as the text is read, so after a failure it may hold part of the new data.
  if (!r.finish(trailing)) return fail(r.error().message());
  return {};
}

}  // namespace

#define TAVRIN_WIRE_DEFINE(T)                                              \
  Result<std::string> Encode(const T& value) {                             \
    return encodeValue(value);                                             \
  }                                                                        \
  Result<void> Decode(std::string_view json, T& into, Trailing trailing) { \
    return decodeValue(json, into, trailing);                              \
  }
// Expands to one Encode and Decode pair for each record in the list. A type added there also needs
// a VISIT list above, or encodeValue and decodeValue find no matching put and get.
TAVRIN_WIRE_RECORDS(TAVRIN_WIRE_DEFINE)
#undef TAVRIN_WIRE_DEFINE

}  // namespace tavrin::wire
