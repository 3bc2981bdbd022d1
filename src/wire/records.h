// The records that travel between the client and the study service, as
// plain data: the JSON codec is wire/codec.h, so this header stays cheap to
// include. The records of the protocol keep the service's field names; the
// request bodies and reply envelopes below them are this program's own. The
// JSON key of each field is noted beside it (camel case, except the
// stored-solve and payment records, which use snake case).
//
// Amounts of tokens are doubles; counts and identifiers are 64-bit integers;
// timestamps are text as the service sent them (RFC 3339, or
// "YYYY-MM-DD HH:MM:SS" in UTC).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::wire {

// ---------------------------------------------------------------------------
// Records of the protocol.

// The terms of service state. Travels inside error replies, inside Me and in
// the reply to accepting the terms.
struct TermsStatus {
  std::string Current;           // "current": version of the current terms
  std::string Accepted;          // "accepted": version the user last accepted
  std::string Summary;           // "summary": what changed; may be empty
  bool NeedsAcceptance = false;  // "needsAcceptance"
};

// A started purchase.
struct Checkout {
  std::string URL;        // "url": payment page to open in the browser
  std::string SessionID;  // "sessionId": identifier to poll with VerifySession
};

// The state of a purchase.
struct SessionStatus {
  bool Paid = false;   // "paid"
  double Credits = 0;  // "credits": balance after it
};

// One subject the service can answer in.
struct Subject {
  std::string ID;     // "id"
  std::string Label;  // "label"
};

// One difficulty (school stage) choice.
struct Difficulty {
  std::string ID;           // "id"
  std::string Label;        // "label"
  std::string Description;  // "description"
};

// The newest release of this program.
struct AppRelease {
  std::string Version;                           // "version"
  std::string Notes;                             // "notes"
  std::map<std::string, std::string> Downloads;  // "downloads": platform -> address
};

// How often one topic was studied.
struct TopicCount {
  std::string Topic;    // "topic"
  std::string Subject;  // "subject"
  int64_t Solves = 0;   // "solves"
};

// Progress figures.
struct Insights {
  std::vector<TopicCount> Topics;  // "topics"
  int64_t Streak = 0;              // "streak"
  bool ActiveToday = false;        // "activeToday"
  int64_t ThisWeek = 0;            // "thisWeek"
  int64_t WeeklyGoal = 0;          // "weeklyGoal"
};

// One day of usage.
struct UsageDay {
  std::string Date;    // "date": YYYY-MM-DD
  double Tokens = 0;   // "tokens"
  int64_t Solves = 0;  // "solves"
  int64_t Images = 0;  // "images"
};

// One past purchase.
struct Payment {
  double CreditsGranted = 0;  // "credits_granted"
  int64_t AmountCents = 0;    // "amount_cents"
  std::string Currency;       // "currency"
  std::string CreatedAt;      // "created_at"
};

// The price list in tokens.
struct Prices {
  std::map<std::string, double> Levels;  // "levels": level identifier -> price
  double Followup = 0;                   // "followup"
  double Practice = 0;                   // "practice"
  double Worksheet = 0;                  // "worksheet"
  double StarterTokens = 0;              // "starterTokens"
};

// One token package for sale.
struct Package {
  std::string ID;        // "id"
  std::string Name;      // "name"
  double Credits = 0;    // "credits"
  double Price = 0;      // "price": whole currency units (4.99)
  std::string Currency;  // "currency"
};

// One recent question inside Me.
struct Solve {
  int64_t ID = 0;             // "id"
  std::string Kind;           // "kind": "check", "practice" or another kind
  std::string Level;          // "level"
  double TokensUsed = 0;      // "tokens_used"
  int64_t Flagged = 0;        // "flagged": 1 if refused by moderation
  int64_t HasImage = 0;       // "has_image"
  std::string PromptExcerpt;  // "prompt_excerpt"
  std::string CreatedAt;      // "created_at"
};

// Lifetime totals inside Me ("stats").
struct MeStats {
  double totalTokens = 0;    // "totalTokens"
  int64_t totalSolves = 0;   // "totalSolves"
  int64_t totalImages = 0;   // "totalImages"
  int64_t totalFlagged = 0;  // "totalFlagged"
};

// The signed-in account.
struct Me {
  std::string Username;             // "username"
  double Credits = 0;               // "credits"
  std::string CreatedAt;            // "createdAt"
  MeStats Stats;                    // "stats"
  std::vector<Solve> RecentSolves;  // "recentSolves"
  TermsStatus Terms;                // "tos"
};

// One history list item.
struct SolveSummary {
  int64_t ID = 0;             // "id"
  std::string Kind;           // "kind"
  std::string Level;          // "level"
  double TokensUsed = 0;      // "tokens_used"
  int64_t Flagged = 0;        // "flagged"
  int64_t HasImage = 0;       // "has_image"
  std::string PromptExcerpt;  // "prompt_excerpt": may contain line feeds
  std::string Topic;          // "topic"
  std::string Subject;        // "subject"
  int64_t Saved = 0;          // "saved"
  int64_t HasAnswer = 0;      // "has_answer"
  std::string CreatedAt;      // "created_at"
};

// One follow-up inside a history detail.
struct Followup {
  std::string FullPrompt;  // "full_prompt"
  std::string Response;    // "response"
  int64_t Flagged = 0;     // "flagged"
  std::string FlagReason;  // "flag_reason"
  double TokensUsed = 0;   // "tokens_used"
};

// One history item in full: the summary members at the top level of the
// same object, then these.
struct SolveDetail : SolveSummary {
  std::string FullPrompt;           // "full_prompt"
  std::string FlagReason;           // "flag_reason"
  std::string Response;             // "response": empty for an unrevealed practice question
  std::string Question;             // "question"
  std::vector<Followup> Followups;  // "followups"
};

// One signed-in device.
struct Session {
  std::string ID;          // "id"
  std::string Kind;        // "kind"
  std::string Label;       // "label"
  std::string CreatedAt;   // "createdAt"
  std::string LastUsedAt;  // "lastUsedAt"
  std::string ExpiresAt;   // "expiresAt"
  bool Current = false;    // "current"
};

// The body of a question, a working check or a worksheet question. Members
// marked "omitted when empty" are left out of the JSON when empty, false or
// zero; Level and QuestionIndex are always sent.
struct SolveRequest {
  std::string Prompt;         // "prompt", omitted when empty
  std::string Level;          // "level", always
  std::string Difficulty;     // "difficulty", omitted when empty
  std::string Subject;        // "subject", omitted when empty
  std::string Image;          // "image" (data address), omitted when empty
  std::string Working;        // "working", omitted when empty
  bool Stream = false;        // "stream", omitted when false
  int64_t WorksheetID = 0;    // "worksheetId", omitted when zero
  int64_t QuestionIndex = 0;  // "questionIndex", always
};

// The reply to a question.
struct SolveResponse {
  std::string Response;         // "response": the answer text
  bool Flagged = false;         // "flagged": refused by moderation
  std::string FlagType;         // "flagType"
  std::string Reason;           // "reason"
  double CreditsUsed = 0;       // "creditsUsed"
  double CreditsRemaining = 0;  // "creditsRemaining"
  int64_t SolveID = 0;          // "solveId"
  std::string Topic;            // "topic"
  std::string Subject;          // "subject"
  bool Truncated = false;       // "truncated"
};

// A practice question: the answer members at the top level, then "question".
struct PracticeResponse : SolveResponse {
  std::string Question;  // "question"
};

// A read worksheet: the answer members at the top level, then these.
struct Worksheet : SolveResponse {
  int64_t WorksheetID = 0;             // "worksheetId"
  std::vector<std::string> Questions;  // "questions", in sheet order
};

// The filter of History; becomes the query string, never JSON.
struct HistoryQuery {
  std::string Search;      // "q" when not empty
  std::string Topic;       // "topic" when not empty
  bool SavedOnly = false;  // "saved=true" when set
  int64_t Limit = 0;       // "limit"; 0 or negative asks for 1
  int64_t Offset = 0;      // "offset"
};

// ---------------------------------------------------------------------------
// Request bodies and reply envelopes of the operations. The fields of a
// request body stand in alphabetical order of their keys: the protocol wants
// a body's members in that order, and the codec writes fields in the order
// they are declared.

// POST /login
struct LoginBody {
  std::string password;    // "password"
  bool rememberMe = true;  // "rememberMe": always true from this client
  std::string username;    // "username": the e-mail address
};
struct LoginReply {
  std::string username;  // "username"
};

// POST /login/exchange: the one-time code the website handed the app's
// browser sign-in, and the proof key's verifier whose challenge was in the
// sign-in address. The reply is a LoginReply with the new session cookie.
struct SignInCodeBody {
  std::string code;      // "code"
  std::string verifier;  // "verifier"
};

// GET /sessions
struct SessionsReply {
  std::vector<Session> sessions;  // "sessions"
};

// POST /sessions/{id}/revoke
struct RevokeReply {
  bool current = false;  // "current": the revoked session was the caller's own
};

// POST /tos/accept
struct AcceptTermsBody {
  std::string version;  // "version"
};
struct TermsReply {
  TermsStatus terms;  // "tos"
};

// GET /usage?days=N
struct UsageReply {
  std::vector<UsageDay> days;  // "days"
};

// GET /packages
struct PackagesReply {
  std::vector<Package> packages;  // "packages"
};

// GET /difficulties
struct DifficultiesReply {
  std::vector<Difficulty> difficulties;  // "difficulties"
};

// POST /create-checkout-session
struct CheckoutBody {
  std::string packageID;  // "packageId"
};

// GET /solves?...
struct HistoryReply {
  std::vector<SolveSummary> solves;  // "solves"
  int64_t total = 0;                 // "total": all matching items
};

// POST /solves/{id}/save
struct SaveBody {
  bool saved = false;  // "saved"
};

// POST /solves/{id}/followup. Each member is sent only when set; neither
// gives the body {}.
struct FollowupBody {
  std::string question;  // "question", only when not empty
  int64_t step = 0;      // "step", only when above 0
};

// POST /practice/{id}/reveal
struct RevealReply {
  std::string response;  // "response"
};

// POST /worksheet/extract
struct WorksheetBody {
  std::string image;  // "image": data address
};

// POST /account/goal
struct GoalBody {
  int64_t goal = 0;  // "goal"
};

// GET /subjects
struct SubjectsReply {
  std::vector<Subject> subjects;  // "subjects"
};

// GET /payments
struct PaymentsReply {
  std::vector<Payment> payments;  // "payments"
};

// POST /account/password
struct PasswordBody {
  std::string currentPassword;  // "currentPassword"
  std::string newPassword;      // "newPassword"
};

// POST /account/delete
struct DeleteAccountBody {
  std::string password;  // "password"
};

// The body of every non-2xx reply; every member is optional.
struct ErrorBody {
  std::string error;                  // "error": the message to show
  bool requiresVerification = false;  // "requiresVerification"
  std::optional<TermsStatus> terms;   // "tos": absent or null gives none
};

// One event of a streamed answer (one "data:" line of an event stream).
// The type is "delta" (text is the next piece of the answer), "done"
// (response holds the final record, whose members sit at the top level of
// the event object) or "error" (error is the message to show); other types
// are ignored by the client. Encoding writes only the members of its type.
struct StreamEvent {
  std::string type;        // "type"
  std::string text;        // "text"
  std::string error;       // "error"
  SolveResponse response;  // the SolveResponse members, at the top level
};

// ---------------------------------------------------------------------------
// Every record above that travels as JSON, once: X(Record) for each. The
// codec declares and defines its functions from this list, and the fuzzer
// reaches every record through it.
#define TAVRIN_WIRE_RECORDS(X) \
  X(TermsStatus)               \
  X(Checkout)                  \
  X(SessionStatus)             \
  X(Subject)                   \
  X(Difficulty)                \
  X(AppRelease)                \
  X(TopicCount)                \
  X(Insights)                  \
  X(UsageDay)                  \
  X(Payment)                   \
  X(Prices)                    \
  X(Package)                   \
  X(Solve)                     \
  X(MeStats)                   \
  X(Me)                        \
  X(SolveSummary)              \
  X(Followup)                  \
  X(SolveDetail)               \
  X(Session)                   \
  X(SolveRequest)              \
  X(SolveResponse)             \
  X(PracticeResponse)          \
  X(Worksheet)                 \
  X(LoginBody)                 \
  X(LoginReply)                \
  X(SignInCodeBody)            \
  X(SessionsReply)             \
  X(RevokeReply)               \
  X(AcceptTermsBody)           \
  X(TermsReply)                \
  X(UsageReply)                \
  X(PackagesReply)             \
  X(DifficultiesReply)         \
  X(CheckoutBody)              \
  X(HistoryReply)              \
  X(SaveBody)                  \
  X(FollowupBody)              \
  X(RevealReply)               \
  X(WorksheetBody)             \
  X(GoalBody)                  \
  X(SubjectsReply)             \
  X(PaymentsReply)             \
  X(PasswordBody)              \
  X(DeleteAccountBody)         \
  X(ErrorBody)                 \
  X(StreamEvent)

}  // namespace tavrin::wire
