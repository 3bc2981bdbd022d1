// Accounts: the operator commands, sign-in and sessions, passwords, the
// terms of service, the weekly goal and the account summary.
#include "service/service.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <thread>

#include "core/ascii.h"
#include "service/secrets.h"
#include "service/util.h"

namespace tavrin::server {
namespace {

// Counted from sign-in: thirty days when the user asks to be remembered, one day otherwise. Using
// a session doesn't lengthen it, as authenticate moves only last_used_at.
constexpr auto kSessionLong = std::chrono::hours(24 * 30);
constexpr auto kSessionShort = std::chrono::hours(24);
// How long the link that confirms a new account's address works.
constexpr auto kAddressCheck = std::chrono::hours(24);
// The largest balance an account is given (kept in thousandths, well
// inside 64 bits).
constexpr double kMaxTokens = 1e9;
// How long a password check waits for a free hashing slot.
constexpr auto kHashWait = std::chrono::milliseconds(10000);
// Sign-in codes for the app: how long one waits to be traded, and how many
// may wait at once.
constexpr auto kSignInCodeLife = std::chrono::minutes(2);
constexpr size_t kMaxSignInCodes = 10000;

// UTC in a fixed-width form with the largest unit first, so that comparing two texts compares the
// times: on one day, "09:59:59" sorts before "10:00:00". The expiry checks, here and in SQL, rest
// on this, so a new format must keep the property.
std::string timeText(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// No control characters (C0, DEL, or C1 in UTF-8): an address is shown
// on operators' terminals and in pages.
bool hasControl(std::string_view e) {
  for (size_t i = 0; i < e.size(); ++i) {
    auto c = static_cast<unsigned char>(e[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < e.size() && static_cast<unsigned char>(e[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(e[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

// Checks the shape only: exactly one @ with something on both sides, so "a@b" is the shortest that
// passes. Whether the address belongs to the person is settled by the link that signup mails.
// Spaces, quotes and angle brackets are refused anywhere in it.
bool validEmail(std::string_view e) {
  auto at = e.find('@');
  return e.size() >= 3 && e.size() <= 254 && at != std::string_view::npos && at > 0 &&
         at + 1 < e.size() && e.find('@', at + 1) == std::string_view::npos &&
         e.find_first_of(" \t\r\n<>\"") == std::string_view::npos && !hasControl(e);
}

std::string sessionLabel(std::string_view ua) {
  if (ua.empty()) return "Unknown device";
  if (ua.rfind("tavrin-cli", 0) == 0) return "Tavrin terminal app";
  // The order matters, because browsers name each other: Edge's text also contains "Chrome/" and
  // "Safari/", and Chrome's contains "Safari/". The more particular name has to be tried first.
  std::string browser = ua.find("Firefox/") != std::string_view::npos  ? "Firefox"
                        : ua.find("Edg/") != std::string_view::npos    ? "Edge"
                        : ua.find("Chrome/") != std::string_view::npos ? "Chrome"
                        : ua.find("Safari/") != std::string_view::npos ? "Safari"
                                                                       : "";
  // Order counts here too: Android's text usually contains "Linux", and an iPhone's contains "like
  // Mac OS X", so those two come before the systems they would be mistaken for.
  std::string os = ua.find("Windows") != std::string_view::npos   ? "Windows"
                   : ua.find("Android") != std::string_view::npos ? "Android"
                   : ua.find("iPhone") != std::string_view::npos  ? "iPhone"
                   : ua.find("Mac OS") != std::string_view::npos  ? "macOS"
                   : ua.find("Linux") != std::string_view::npos   ? "Linux"
                                                                  : "";
  if (!browser.empty()) return browser + (os.empty() ? "" : " on " + os);
  // With no known browser the label is the start of the client's own text, even if a system was
  // recognised. Control characters are dropped because the client chooses this text and it is
  // stored and listed later.
  std::string out;
  for (char c : utf8Prefix(ua, 60))
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out.push_back(c);
  return out;
}

}  // namespace

// The Refusal travels inside the error, so the status survives failWith on the way up. Methods
// that must say more, such as login and requireTerms, fill in a Refusal themselves instead.
Error refusal(int status, std::string message) {
  Refusal r;
  r.status = status;
  return Error::with(std::move(message), r);
}

Error notFound(std::string message) {
  return refusal(404, std::move(message));
}

// Rounds rather than truncates: 1.005 * 1000 comes out just under 1005 in binary, and a plain cast
// would give 1004. The argument must be finite and small enough for 64 bits, which addUser checks
// before calling.
int64_t milliOf(double tokens) {
  return static_cast<int64_t>(std::llround(tokens * 1000.0));
}

std::string Service::nowText() const {
  return timeText(now_());
}

// Builds the service in steps that can fail, so a caller gets either a complete one or an error.
// The number of hashing slots follows the cores but stays from 2 to 4: 16 cores give 4, and a
// count of 0, which the standard library returns when it can't tell, gives 2.
Result<std::unique_ptr<Service>> Service::open(const std::string& dbPath, Options opts,
                                               std::unique_ptr<Tutor> tutor) {
  // A negative result alone is failure; 1 means the library was already started. This has to come
  // before the randomToken call below and before any hashing.
  if (sodium_init() < 0) return fail("can't start the crypto library");
  auto pool = Pool::open(dbPath);
  if (!pool) return std::unexpected(pool.error());
  std::unique_ptr<Service> s(new Service());
  // Each hash takes 64 MiB and a core for a tenth of a second: more at
  // once than there are cores only adds memory.
  s->hashing_ = std::make_unique<HashSlots>(
      static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)));
  s->pool_ = *pool;
  s->opts_ = std::move(opts);
  if (s->opts_.dataDir.empty()) {
    // Without a directory of its own, data goes beside the database: "data/app.db" gives "data",
    // and a bare "app.db" gives the current directory.
    auto slash = dbPath.rfind('/');
    s->opts_.dataDir = slash == std::string::npos ? "." : dbPath.substr(0, slash);
  }
  s->tutor_ = std::move(tutor);
  s->reader_ = std::make_unique<PictureReader>(s->opts_.reading);
  // The website's form key, made once and kept, so that a restart leaves
  // open forms working.
  auto c = s->pool_->get();
  if (!c) return failWith(c);
  if (auto r = (*c)->exec("INSERT OR IGNORE INTO service_keys(name, value) VALUES ('forms', ?)",
                          {randomToken()});
      !r)
    return failWith(r);
  // Read back rather than taken from the insert: when the row already existed, the insert was
  // ignored and the token just made was thrown away.
  auto r = (*c)->query("SELECT value FROM service_keys WHERE name = 'forms'", {},
                       [&](const Row& row) { s->formKey_ = row.s(0); });
  if (!r) return failWith(r);
  return s;
}

// A key with no row has a price of 0 rather than being an error. For "starter", which is read here
// for new accounts, that means they begin with an empty balance.
Result<int64_t> Service::priceMilli(std::string_view key) {
  auto c = pool_->get();
  if (!c) return failWith(c);
  auto v = (*c)->scalarInt("SELECT milli FROM prices WHERE key = ?", {key});
  if (!v) return failWith(v);
  return v->value_or(0);
}

// --- Operators ----------------------------------------------------------------

Result<int64_t> Service::addUser(std::string_view emailIn, std::string_view password,
                                 std::optional<double> tokens, bool verified, bool acceptTerms) {
  // Addresses are stored in lower case, and login and signup lower theirs in the same way, so that
  // differences of case can't make two accounts.
  std::string email = Lower(emailIn);
  if (!validEmail(email)) return std::unexpected(refusal(400, "Enter a valid e-mail address."));
  if (password.size() < 8)
    return std::unexpected(refusal(400, "Choose a password of at least 8 characters."));
  // Hashed before a connection is taken: waiting for a slot can last ten seconds, and neither a
  // connection nor a transaction should be held that long.
  auto hash = newPasswordHash(password);
  if (!hash) return failWith(hash);
  int64_t starter = 0;
  if (tokens) {
    // NaN is neither below zero nor above the maximum, so only isfinite catches it. It has to be
    // stopped before milliOf, since llround has no defined result for it.
    if (*tokens < 0 || !std::isfinite(*tokens))
      return std::unexpected(refusal(400, "The token amount can't be negative."));
    if (*tokens > kMaxTokens)
      return std::unexpected(refusal(400, "The token amount can be at most 1000000000."));
    starter = milliOf(*tokens);
  } else {
    auto p = priceMilli("starter");
    if (!p) return failWith(p);
    starter = *p;
  }
  auto c = pool_->get();
  if (!c) return failWith(c);
  Conn& db = **c;
  return db.tx([&]() -> Result<int64_t> {
    // Looked up in the same transaction as the insert, so that a taken address gets a clear 409
    // rather than a database error.
    auto exists = db.scalarInt("SELECT id FROM users WHERE email = ?", {email});
    if (!exists) return failWith(exists);
    if (*exists)
      return std::unexpected(refusal(409, "An account with this e-mail address already exists."));
    // Stays empty when the terms weren't accepted or none are published. termsStatus then finds it
    // different from any published version and asks the user to accept.
    std::string accepted;
    if (acceptTerms) {
      auto r = db.query("SELECT version FROM terms ORDER BY id DESC LIMIT 1", {},
                        [&](const Row& row) { accepted = row.s(0); });
      if (!r) return failWith(r);
    }
    auto ins = db.exec(
        "INSERT INTO users(email, password_hash, credits_milli, verified, tos_accepted, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        {email, *hash, starter, verified, accepted, nowText()});
    if (!ins) return failWith(ins);
    return db.lastInsertId();
  });
}

Result<std::vector<UserInfo>> Service::listUsers() {
  auto c = pool_->get();
  if (!c) return failWith(c);
  std::vector<UserInfo> out;
  // The rows fill UserInfo by position, so the selected columns and the fields of that struct must
  // keep the same order.
  auto r = (*c)->query(
      "SELECT id, email, credits_milli, verified, tos_accepted, created_at FROM users ORDER BY id",
      {}, [&](const Row& row) {
        out.push_back({row.i(0), row.s(1), tokensOf(row.i(2)), row.i(3) != 0, row.s(4), row.s(5)});
      });
  if (!r) return failWith(r);
  return out;
}

Result<void> Service::setTerms(std::string_view version, std::string_view summary) {
  if (version.empty()) return std::unexpected(refusal(400, "The terms need a version."));
  auto c = pool_->get();
  if (!c) return failWith(c);
  // Adds a row and leaves the earlier ones; the highest id is the version in force. From then on
  // termsStatus asks for acceptance from each account whose accepted version differs.
  auto r = (*c)->exec("INSERT INTO terms(version, summary, created_at) VALUES (?, ?, ?)",
                      {version, summary, nowText()});
  if (!r) return failWith(r);
  return {};
}

Result<void> Service::publishRelease(std::string_view version, std::string_view notes,
                                     const std::map<std::string, std::string>& downloads) {
  if (version.empty()) return std::unexpected(refusal(400, "The release needs a version."));
  auto c = pool_->get();
  if (!c) return failWith(c);
  Conn& db = **c;
  // One transaction, so that a release isn't seen without its downloads, and a failed download row
  // takes the release back with it.
  return db.tx([&]() -> Result<void> {
    auto r = db.exec("INSERT INTO releases(version, notes, created_at) VALUES (?, ?, ?)",
                     {version, notes, nowText()});
    if (!r) return failWith(r);
    // Read now, because each insert into release_downloads changes what lastInsertId returns.
    int64_t id = db.lastInsertId();
    for (const auto& [platform, url] : downloads) {
      auto d = db.exec("INSERT INTO release_downloads(release_id, platform, url) VALUES (?, ?, ?)",
                       {id, platform, url});
      if (!d) return failWith(d);
    }
    return {};
  });
}

// --- Sign-in and sessions ---------------------------------------------------------

Result<bool> Service::checkPassword(std::string_view account, std::string_view address,
                                    std::string_view what, const std::string& hash,
                                    std::string_view password) {
  // The attempt comes first and the slot second, so that a guesser over the limit is refused
  // without taking up a slot. An early return below drops the attempt unfinished, which its
  // destructor records as a failure. A wrong password is not an error: it comes back as false, and
  // the callers choose the refusal.
  auto attempt = guesses_.begin(account, address, what);
  if (!attempt) return failWith(attempt);
  bool ok = false;
  {
    // The slot lives only as long as this block, so it is free again before the outcome is
    // recorded.
    auto slot = hashing_->take(kHashWait);
    if (!slot) return failWith(slot);
    ok = verifyPassword(hash, password);
  }
  attempt->finish(ok);
  return ok;
}

Result<std::string> Service::newPasswordHash(std::string_view password) {
  // No guess is counted, as nothing is being checked against a stored hash. The slot is released
  // when the function returns, after hashPassword has finished, so the memory limit holds
  // throughout.
  auto slot = hashing_->take(kHashWait);
  if (!slot) return failWith(slot);
  return hashPassword(password);
}

Result<NewSession> Service::createSession(int64_t userID, std::string_view email,
                                          std::string_view userAgent, bool remember) {
  // Two separate values: the token proves who is calling and leaves only in the returned
  // NewSession, while the database gets its hash. The id names the session in lists and in
  // revokeSession, and can be shown without giving access.
  std::string token = randomToken();
  std::string id = randomID();
  auto now = now_();
  auto c = pool_->get();
  if (!c) return failWith(c);
  auto r = (*c)->exec(
      "INSERT INTO sessions(id, user_id, token_hash, kind, label, created_at, last_used_at, "
      "expires_at)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {id, userID, tokenHash(token), userAgent.rfind("tavrin-cli", 0) == 0 ? "cli" : "web",
       sessionLabel(userAgent), timeText(now), timeText(now),
       timeText(now + (remember ? kSessionLong : kSessionShort))});
  if (!r) return failWith(r);
  return NewSession{std::move(token), std::string(email), userID};
}

Result<std::string> Service::issueSignInCode(const NewSession& signedIn,
                                             std::string_view challenge) {
  const auto now = std::chrono::steady_clock::now();
  std::string code = randomToken();
  std::lock_guard lk(codesMu_);
  // Expired codes are cleared before the count, so that abandoned sign-ins don't use up the limit.
  // The steady clock is used on both sides, so changes to the system time neither prolong nor cut
  // short a code.
  std::erase_if(codes_, [&](const auto& kv) { return kv.second.expires <= now; });
  if (codes_.size() >= kMaxSignInCodes)
    return std::unexpected(refusal(503, "Too many sign-ins right now. Try again in a minute."));
  // Who signed in, not their browser's session.
  NewSession who{"", signedIn.username, signedIn.userID};
  // Kept under its hash, as session tokens are; the code itself exists only in the return value.
  // The challenge ties it to the app that started the sign-in, which must later show the matching
  // verifier.
  codes_[tokenHash(code)] =
      signInCode{std::move(who), std::string(challenge), now + kSignInCodeLife};
  return code;
}

Result<NewSession> Service::redeemSignInCode(std::string_view code, std::string_view verifier,
                                             std::string_view userAgent) {
  // Taken out of the map under the lock and judged after it. Of two requests with the same code
  // only one can find it, and the database work in createSession doesn't hold up other sign-ins.
  std::optional<signInCode> found;
  {
    std::lock_guard lk(codesMu_);
    if (auto it = codes_.find(tokenHash(code)); it != codes_.end()) {
      found = std::move(it->second);
      codes_.erase(it);  // good once, whatever comes of it
    }
  }
  // Expiry has to be tested here as well, since old codes are cleared only when a new one is
  // issued. Unknown, expired and mismatched codes share one message.
  if (!found || found->expires <= std::chrono::steady_clock::now() || verifier.empty() ||
      !sameSecret(proofChallenge(verifier), found->challenge))
    return std::unexpected(
        refusal(400, "This sign-in has expired or is not valid. Start it again from the app."));
  // A session of the app's own, not the browser's: signing out on the
  // website leaves the app signed in.
  return createSession(found->session.userID, found->session.username, userAgent, true);
}

Result<NewSession> Service::login(std::string_view emailIn, std::string_view password,
                                  std::string_view address, std::string_view userAgent,
                                  bool remember) {
  // The lowered address is both the key for counting guesses and the one looked up, so varying the
  // case doesn't buy extra guesses. Counting starts before the lookup, so unknown addresses are
  // limited just like real ones.
  std::string email = Lower(emailIn);
  auto attempt = guesses_.begin(email, address, "sign-ins");
  if (!attempt) return failWith(attempt);
  int64_t id = 0;
  std::string hash;
  bool verified = true;
  {
    // Held only for this block: the wait for a hashing slot that follows can be long, and would
    // otherwise keep a connection from other requests.
    auto c = pool_->get();
    if (!c) return failWith(c);
    auto r = (*c)->query("SELECT id, password_hash, verified FROM users WHERE email = ?", {email},
                         [&](const Row& row) {
                           id = row.i(0);
                           hash = row.s(1);
                           verified = row.i(2) != 0;
                         });
    if (!r) return failWith(r);
  }
  bool ok = false;
  {
    auto slot = hashing_->take(kHashWait);
    if (!slot) return failWith(slot);
    // An id of 0 means that no row matched. That case does a check of similar cost and ends in the
    // same 401 as a wrong password, so the answer doesn't tell which addresses have accounts.
    ok = id != 0 ? verifyPassword(hash, password) : (burnPasswordCheck(password), false);
  }
  attempt->finish(ok);
  if (!ok) return std::unexpected(refusal(401, "Wrong e-mail address or password."));
  // Tested only after the password proved right, so that someone without it can't learn that the
  // address is waiting for confirmation. The attempt has already been finished as a success by
  // then.
  if (!verified) {
    Refusal r;
    r.status = 403;
    r.requiresVerification = true;
    return std::unexpected(Error::with(
        "Verify your e-mail address first: follow the link in the message we sent you.", r));
  }
  return createSession(id, email, userAgent, remember);
}

// Has three outcomes that look alike to the caller: a confirmed account gets a warning by mail, a
// new address gets an unconfirmed account and a link, and an unconfirmed one gets a fresh link.
// Only the owner of the mailbox learns which it was.
Result<void> Service::signup(std::string_view emailIn, std::string_view password) {
  std::string email = Lower(emailIn);
  if (!validEmail(email)) return std::unexpected(refusal(400, "Enter a valid e-mail address."));
  if (password.size() < 8)
    return std::unexpected(refusal(400, "Choose a password of at least 8 characters."));
  // Hashed whichever way it goes, so that both take as long.
  auto hash = newPasswordHash(password);
  if (!hash) return failWith(hash);
  auto starter = priceMilli("starter");
  if (!starter) return failWith(starter);
  auto c = pool_->get();
  if (!c) return failWith(c);
  Conn& db = **c;
  const std::string now = nowText();
  return db.tx([&]() -> Result<void> {
    int64_t id = 0;
    bool verified = false;
    auto r =
        db.query("SELECT id, verified FROM users WHERE email = ?", {email}, [&](const Row& row) {
          id = row.i(0);
          verified = row.i(1) != 0;
        });
    if (!r) return failWith(r);
    if (id != 0 && verified) {
      return queueMail(db, email, "Someone tried to sign up to Tavrin with your address",
                       "Someone tried to create a Tavrin account with this e-mail address, which "
                       "already has one. Nothing was changed.\n\nIf it was you, sign in with "
                       "your password, or choose a new one at " +
                           opts_.publicBase +
                           "/reset-password.html\n\nIf it wasn't you, there is nothing to do.");
    }
    // An unconfirmed account skips this block and keeps its row as it is, old password hash
    // included. The password just chosen waits beside the link until that is opened.
    if (id == 0) {
      std::string accepted;
      auto t = db.query("SELECT version FROM terms ORDER BY id DESC LIMIT 1", {},
                        [&](const Row& row) { accepted = row.s(0); });
      if (!t) return failWith(t);
      auto ins = db.exec(
          "INSERT INTO users(email, password_hash, credits_milli, verified, tos_accepted, "
          "created_at) VALUES (?, ?, ?, 0, ?, ?)",
          {email, *hash, *starter, accepted, now});
      if (!ins) return failWith(ins);
      id = db.lastInsertId();
    }
    // One link at a time: the latest sign-up's, with its password.
    std::string token = randomToken();
    if (auto d = db.exec("DELETE FROM address_checks WHERE user_id = ?", {id}); !d)
      return failWith(d);
    // Storing the password hash with the link makes the two belong together. If somebody signs up
    // with one password and then again with another, only the second link remains, and opening it
    // sets the second password.
    auto ins = db.exec(
        "INSERT INTO address_checks(token_hash, user_id, password_hash, expires_at) "
        "VALUES (?, ?, ?, ?)",
        {tokenHash(token), id, *hash, timeText(now_() + kAddressCheck)});
    if (!ins) return failWith(ins);
    return queueMail(db, email, "Confirm your e-mail address for Tavrin",
                     "Someone, we hope you, signed up to Tavrin with this e-mail address. To "
                     "confirm it, open this link within a day:\n\n" +
                         opts_.publicBase + "/verify?token=" + token +
                         "\n\nThen sign in with the password you chose. If it wasn't you, "
                         "there is nothing to do: the account can't be used unconfirmed.");
  });
}

// Sends nothing itself; it adds a row that mail() can list. It takes the caller's connection so
// that the message is written in the caller's transaction, together with the account or link it
// speaks of.
Result<void> Service::queueMail(Conn& db, std::string_view to, std::string_view subject,
                                std::string_view body) {
  auto r = db.exec("INSERT INTO mail(recipient, subject, body, created_at) VALUES (?, ?, ?, ?)",
                   {to, subject, body, nowText()});
  if (!r) return failWith(r);
  return {};
}

Result<bool> Service::confirmAddress(std::string_view token) {
  // Too long or empty is simply not a valid link, and is answered without hashing or touching the
  // database; real tokens have 43 characters. False means the link is no good, while an error
  // means that the check itself failed.
  if (token.empty() || token.size() > 200) return false;
  auto c = pool_->get();
  if (!c) return failWith(c);
  Conn& db = **c;
  const std::string hash = tokenHash(token), now = nowText();
  return db.tx([&]() -> Result<bool> {
    int64_t id = 0;
    std::string password, expires;
    auto r = db.query(
        "SELECT user_id, password_hash, expires_at FROM address_checks WHERE token_hash = ?",
        {hash}, [&](const Row& row) {
          id = row.i(0);
          password = row.s(1);
          expires = row.s(2);
        });
    if (!r) return failWith(r);
    if (id == 0) return false;
    // Deleted before the expiry is looked at, so an expired link is used up as well.
    if (auto d = db.exec("DELETE FROM address_checks WHERE user_id = ?", {id}); !d)
      return failWith(d);
    if (expires <= now) return false;
    // Confirming and setting the password happen in one statement. The hash is that of the sign-up
    // this link was sent for, and replaces whatever the account had.
    auto u =
        db.exec("UPDATE users SET verified = 1, password_hash = ? WHERE id = ?", {password, id});
    if (!u) return failWith(u);
    return true;
  });
}

Result<std::vector<Service::Mail>> Service::mail(std::string_view recipient) {
  auto c = pool_->get();
  if (!c) return failWith(c);
  std::vector<Mail> out;
  // An empty recipient makes the first condition true for each row and lists all the mail.
  // Otherwise the address is lowered to match the form in which signup stores it.
  auto r = (*c)->query(
      "SELECT id, recipient, subject, body, created_at FROM mail"
      " WHERE ? = '' OR recipient = ? ORDER BY id",
      {recipient, Lower(recipient)}, [&](const Row& row) {
        out.push_back({row.i(0), row.s(1), row.s(2), row.s(3), row.s(4)});
      });
  if (!r) return failWith(r);
  return out;
}

// Computed from the session id each time rather than stored: the same session gives the same
// token, even after a restart, and a new session gives a different one.
std::string Service::formToken(const Caller& c) const {
  return keyedToken(formKey_, c.sessionID);
}

Result<Caller> Service::authenticate(std::string_view token) {
  // Turned away before any hashing or query; the tokens made by createSession have 43 characters,
  // so the limit leaves ample room.
  if (token.empty() || token.size() > 200)
    return std::unexpected(refusal(401, "Your session has ended. Sign in again."));
  auto c = pool_->get();
  if (!c) return failWith(c);
  Caller caller;
  std::string lastUsed, expires;
  std::string hash = tokenHash(token);
  auto r = (*c)->query(
      "SELECT s.id, s.user_id, u.email, s.last_used_at, s.expires_at FROM sessions s"
      " JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?",
      {hash}, [&](const Row& row) {
        caller.sessionID = row.s(0);
        caller.userID = row.i(1);
        caller.email = row.s(2);
        lastUsed = row.s(3);
        expires = row.s(4);
      });
  if (!r) return failWith(r);
  // One reading serves both tests below. The second compares the first 16 characters, which end
  // with the minute: 12:30:05 and 12:30:59 match and write nothing, while 12:31:00 differs. A
  // failed write is ignored, as it has no bearing on who is calling.
  std::string now = nowText();
  // A userID of 0 means that no session matched, and gets the same answer as an expired one. The
  // address in Caller isn't filled in here, although checkCallerPassword uses it to count guesses.
  if (caller.userID == 0 || expires <= now)
    return std::unexpected(refusal(401, "Your session has ended. Sign in again."));
  // Recorded to the minute, which keeps most requests free of writes.
  if (lastUsed.compare(0, 16, now, 0, 16) != 0)
    (void)(*c)->exec("UPDATE sessions SET last_used_at = ? WHERE id = ?", {now, caller.sessionID});
  return caller;
}

Result<void> Service::logout(const Caller& c) {
  auto db = pool_->get();
  if (!db) return failWith(db);
  // A session that is already gone deletes no rows and still counts as success, so signing out
  // twice is harmless.
  auto r = (*db)->exec("DELETE FROM sessions WHERE id = ?", {c.sessionID});
  if (!r) return failWith(r);
  return {};
}

Result<std::vector<wire::Session>> Service::sessions(const Caller& c) {
  auto db = pool_->get();
  if (!db) return failWith(db);
  std::vector<wire::Session> out;
  // Expired sessions stay in the table but are left out of the list. The id settles ties, which
  // keeps the order steady when two sessions were last used in the same second.
  auto r = (*db)->query(
      "SELECT id, kind, label, created_at, last_used_at, expires_at FROM sessions"
      " WHERE user_id = ? AND expires_at > ? ORDER BY last_used_at DESC, id",
      {c.userID, nowText()}, [&](const Row& row) {
        wire::Session s;
        s.ID = row.s(0);
        s.Kind = row.s(1);
        s.Label = row.s(2);
        s.CreatedAt = row.s(3);
        s.LastUsedAt = row.s(4);
        s.ExpiresAt = row.s(5);
        s.Current = s.ID == c.sessionID;
        out.push_back(std::move(s));
      });
  if (!r) return failWith(r);
  return out;
}

Result<bool> Service::revokeSession(const Caller& c, std::string_view id) {
  auto db = pool_->get();
  if (!db) return failWith(db);
  // The user_id condition keeps a user from ending somebody else's session by its id. Such an id
  // deletes nothing and gets the same 404 as one that doesn't exist.
  auto r = (*db)->exec("DELETE FROM sessions WHERE id = ? AND user_id = ?", {id, c.userID});
  if (!r) return failWith(r);
  if (*r == 0)
    return std::unexpected(refusal(404, "That session doesn't exist or has already ended."));
  // True when the caller ended the session they are using, whose token no longer works.
  return std::string(id) == c.sessionID;
}

Result<void> Service::revokeAllSessions(const Caller& c) {
  auto db = pool_->get();
  if (!db) return failWith(db);
  // Includes the session that made this request, so the caller has to sign in again too.
  auto r = (*db)->exec("DELETE FROM sessions WHERE user_id = ?", {c.userID});
  if (!r) return failWith(r);
  return {};
}

Result<bool> Service::checkCallerPassword(const Caller& c, std::string_view password) {
  // The connection is given back before checkPassword, which may wait for a hashing slot. If the
  // account has gone in the meantime the hash stays empty, and verifyPassword answers false.
  std::string hash;
  {
    auto db = pool_->get();
    if (!db) return failWith(db);
    auto r = (*db)->query("SELECT password_hash FROM users WHERE id = ?", {c.userID},
                          [&](const Row& row) { hash = row.s(0); });
    if (!r) return failWith(r);
  }
  return checkPassword(c.email, c.address, "password checks", hash, password);
}

Result<std::string> Service::changePassword(const Caller& c, std::string_view current,
                                            std::string_view next, std::string_view userAgent) {
  // Goes through the same guess limit as signing in, so an open session can't be used to try
  // passwords without end. The new password is looked at only once the current one proved right.
  auto right = checkCallerPassword(c, current);
  if (!right) return failWith(right);
  if (!*right) return std::unexpected(refusal(403, "Your current password is not right."));
  if (next.size() < 8)
    return std::unexpected(refusal(400, "Choose a new password of at least 8 characters."));
  auto nh = newPasswordHash(next);
  if (!nh) return failWith(nh);
  std::string token = randomToken();
  auto now = now_();
  auto db = pool_->get();
  if (!db) return failWith(db);
  Conn& d = **db;
  // The new password, the end of the old sessions and the new session stand or fall together.
  // Otherwise a failure halfway could leave the old sessions alive under a new password, or the
  // user with none.
  auto r = d.tx([&]() -> Result<void> {
    if (auto u = d.exec("UPDATE users SET password_hash = ? WHERE id = ?", {*nh, c.userID}); !u)
      return failWith(u);
    // Every other device signs in again; this one carries on with a new token.
    if (auto u = d.exec("DELETE FROM sessions WHERE user_id = ?", {c.userID}); !u)
      return failWith(u);
    // Written out here because createSession takes a connection of its own, outside this
    // transaction. The new session gets the long life, whatever the old one had.
    auto ins = d.exec(
        "INSERT INTO sessions(id, user_id, token_hash, kind, label, created_at, last_used_at, "
        "expires_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {randomID(), c.userID, tokenHash(token),
         userAgent.rfind("tavrin-cli", 0) == 0 ? "cli" : "web", sessionLabel(userAgent),
         timeText(now), timeText(now), timeText(now + kSessionLong)});
    if (!ins) return failWith(ins);
    return {};
  });
  if (!r) return failWith(r);
  // The token the caller came with stopped working when its session was deleted, so the client has
  // to switch to this one.
  return token;
}

Result<void> Service::deleteAccount(const Caller& c, std::string_view password) {
  auto right = checkCallerPassword(c, password);
  if (!right) return failWith(right);
  if (!*right)
    return std::unexpected(refusal(403, "That password is not right, so the account was kept."));
  auto db = pool_->get();
  if (!db) return failWith(db);
  Conn& d = **db;
  // One transaction, so a failure keeps the whole account. The search copy lies outside it and is
  // dropped only after success, so that an account that was kept can still search its questions.
  auto gone = d.tx([&]() -> Result<void> {
    // Checkouts and payments go with the account, and the mail to it.
    if (auto u = d.exec("DELETE FROM payments WHERE user_id = ?", {c.userID}); !u)
      return failWith(u);
    // Mail rows are matched by address, since queueMail records a recipient and no user id.
    if (auto u = d.exec("DELETE FROM mail WHERE recipient = ?", {c.email}); !u) return failWith(u);
    if (auto u = d.exec("DELETE FROM users WHERE id = ?", {c.userID}); !u) return failWith(u);
    return {};
  });
  // Its questions go from the search copy too.
  if (gone) search_.forget(c.userID);
  return gone;
}

Result<wire::TermsStatus> Service::termsStatus(int64_t userID) {
  auto db = pool_->get();
  if (!db) return failWith(db);
  wire::TermsStatus t;
  auto r = (*db)->query("SELECT version, summary FROM terms ORDER BY id DESC LIMIT 1", {},
                        [&](const Row& row) {
                          t.Current = row.s(0);
                          t.Summary = row.s(1);
                        });
  if (!r) return failWith(r);
  auto u = (*db)->query("SELECT tos_accepted FROM users WHERE id = ?", {userID},
                        [&](const Row& row) { t.Accepted = row.s(0); });
  if (!u) return failWith(u);
  // Any difference counts, not just an older version: accepted "1" against current "2" needs
  // acceptance, and so does an account that never accepted. While no terms are published, Current
  // is empty and nobody is asked.
  t.NeedsAcceptance = !t.Current.empty() && t.Accepted != t.Current;
  return t;
}

// A gate for actions that need the current terms. The 428 refusal carries the terms themselves, so
// that a client can show them without asking again.
Result<void> Service::requireTerms(int64_t userID) {
  auto t = termsStatus(userID);
  if (!t) return failWith(t);
  if (!t->NeedsAcceptance) return {};
  Refusal r;
  r.status = 428;
  r.terms = *t;
  return std::unexpected(
      Error::with("The terms of service have changed. Accept them to carry on studying.", r));
}

Result<wire::TermsStatus> Service::acceptTerms(const Caller& c, std::string_view version) {
  auto t = termsStatus(c.userID);
  if (!t) return failWith(t);
  // The caller names the version they read, so that terms published in the meantime can't be
  // accepted unseen. The refusal brings the newer ones along.
  if (version != t->Current) {
    Refusal r;
    r.status = 409;
    r.terms = *t;
    return std::unexpected(
        Error::with("The terms of service changed again. Read the new version and accept it.", r));
  }
  auto db = pool_->get();
  if (!db) return failWith(db);
  auto u = (*db)->exec("UPDATE users SET tos_accepted = ? WHERE id = ?", {version, c.userID});
  if (!u) return failWith(u);
  // The status read above is brought up to date by hand, which saves asking the database again.
  t->Accepted = t->Current;
  t->NeedsAcceptance = false;
  return *t;
}

Result<void> Service::setGoal(const Caller& c, int64_t goal) {
  if (goal < 1 || goal > 100)
    return std::unexpected(refusal(400, "The weekly goal must be from 1 to 100 questions."));
  auto db = pool_->get();
  if (!db) return failWith(db);
  auto r = (*db)->exec("UPDATE users SET weekly_goal = ? WHERE id = ?", {goal, c.userID});
  if (!r) return failWith(r);
  return {};
}

Result<wire::Me> Service::me(const Caller& c) {
  wire::Me me;
  auto db = pool_->get();
  if (!db) return failWith(db);
  Conn& d = **db;
  auto r = d.query("SELECT email, credits_milli, created_at FROM users WHERE id = ?", {c.userID},
                   [&](const Row& row) {
                     me.Username = row.s(0);
                     me.Credits = tokensOf(row.i(1));
                     me.CreatedAt = row.s(2);
                   });
  if (!r) return failWith(r);
  // SUM over no rows is NULL, and COALESCE turns that into 0 for a user who hasn't asked anything
  // yet. ANSWERED_SOLVES has to be a string literal, as the compiler joins it to the SQL on either
  // side.
  r = d.query(
      "SELECT COALESCE(SUM(tokens_milli), 0), COALESCE(SUM(" ANSWERED_SOLVES
      "), 0),"
      " COALESCE(SUM(has_image), 0), COALESCE(SUM(flagged), 0) FROM solves WHERE user_id = ?",
      {c.userID}, [&](const Row& row) {
        me.Stats.totalTokens = tokensOf(row.i(0));
        me.Stats.totalSolves = row.i(1);
        me.Stats.totalImages = row.i(2);
        me.Stats.totalFlagged = row.i(3);
      });
  if (!r) return failWith(r);
  // The five newest, by id. The database cuts each prompt to 160 characters, so that a long one
  // isn't fetched whole, and utf8Prefix then makes the final cut to 120.
  r = d.query(
      "SELECT id, kind, level, tokens_milli, flagged, has_image, substr(prompt, 1, 160), created_at"
      " FROM solves WHERE user_id = ? ORDER BY id DESC LIMIT 5",
      {c.userID}, [&](const Row& row) {
        wire::Solve s;
        s.ID = row.i(0);
        s.Kind = row.s(1);
        s.Level = row.s(2);
        s.TokensUsed = tokensOf(row.i(3));
        s.Flagged = row.i(4);
        s.HasImage = row.i(5);
        s.PromptExcerpt = utf8Prefix(row.s(6), 120);
        s.CreatedAt = row.s(7);
        me.RecentSolves.push_back(std::move(s));
      });
  if (!r) return failWith(r);
  auto t = termsStatus(c.userID);
  if (!t) return failWith(t);
  me.Terms = *t;
  return me;
}

}  // namespace tavrin::server
