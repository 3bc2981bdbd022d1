// The service's operations, independent of HTTP: accounts and sessions,
// solving with the tutor engine, history, progress, purchases and the
// catalogue. Every balance change is written in the same transaction as
// the record it pays for, and a balance never goes below zero.
//
// Refusals carry a Refusal detail (status and message for people); any
// other error is an internal failure (500).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "pictures/photo_text.h"
#include "pictures/picture_reader.h"
#include "service/guessing.h"
#include "store/db.h"
#include "store/search_index.h"
#include "tutor/tutor.h"
#include "wire/records.h"

namespace tavrin::server {

struct Refusal {
  int status = 400;
  bool requiresVerification = false;
  std::optional<wire::TermsStatus> terms;
};
// An error with a Refusal detail.
Error refusal(int status, std::string message);
// A 404 refusal: the caller's record does not exist.
Error notFound(std::string message);

struct Options {
  size_t answerLimit = 4000;     // characters; longer answers are cut, at half price
  size_t promptLimit = 200;      // characters of a question
  size_t imagePromptLimit = 50;  // characters of a question with a picture
  size_t workingLimit = 1500;    // characters of checked working
  std::string publicBase;        // http://host:port, for checkout addresses
  std::string dataDir;           // release files live here; default: the database's folder
  ReaderOptions reading;         // the picture readers: workers, queue, time limit
};

// The signed-in caller of a request.
struct Caller {
  int64_t userID = 0;
  std::string sessionID;
  std::string email;
  std::string address;  // where the request came from (set by the HTTP layer)
};

struct NewSession {
  std::string token;  // the only time the token exists in clear
  std::string username;
  int64_t userID = 0;
};

struct UserInfo {
  int64_t id = 0;
  std::string email;
  double credits = 0;
  bool verified = true;
  std::string termsAccepted;
  std::string createdAt;
};

class Service {
 public:
  static Result<std::unique_ptr<Service>> open(const std::string& dbPath, Options opts,
                                               std::unique_ptr<Tutor> tutor);
  Options& options() { return opts_; }
  Pool& pool() { return *pool_; }

  // --- Operators ------------------------------------------------------------
  Result<int64_t> addUser(std::string_view email, std::string_view password,
                          std::optional<double> tokens, bool verified, bool acceptTerms);
  Result<std::vector<UserInfo>> listUsers();
  Result<void> setTerms(std::string_view version, std::string_view summary);
  Result<void> publishRelease(std::string_view version, std::string_view notes,
                              const std::map<std::string, std::string>& downloads);

  // --- Sign-in and sessions ---------------------------------------------------
  Result<NewSession> login(std::string_view email, std::string_view password,
                           std::string_view address, std::string_view userAgent, bool remember);
  // Signs up on the website. It answers the same whether or not the address
  // has an account, and no one is signed in: a new address gets an account
  // with the starter tokens, usable once the link mailed to it is followed;
  // the owner of an existing account is told of the attempt by mail (an
  // unconfirmed one gets a new link instead). Only a malformed address or a
  // short password is refused.
  Result<void> signup(std::string_view email, std::string_view password);
  // Follows a link mailed at sign-up: the account's address is confirmed
  // and its password is the one chosen at that sign-up. False for a link
  // that is unknown, used or expired.
  Result<bool> confirmAddress(std::string_view token);
  // The mail the service has for people, oldest first; a local service has
  // its operator deliver it. Only the messages to `recipient` when it is
  // given.
  struct Mail {
    int64_t id = 0;
    std::string recipient, subject, body, createdAt;
  };
  Result<std::vector<Mail>> mail(std::string_view recipient = {});
  // The token a signed-in caller's website forms carry: made from the
  // session with the service's own key, so no one else can make it.
  std::string formToken(const Caller& c) const;
  // The app's browser sign-in: after a sign-in on the website, a one-time
  // code for the app, bound to the proof-key challenge in the app's sign-in
  // address. The app trades it, with the verifier whose challenge it is,
  // for a session. A code is good once, for a few minutes; a wrong
  // verifier uses it up.
  Result<std::string> issueSignInCode(const NewSession& signedIn, std::string_view challenge);
  Result<NewSession> redeemSignInCode(std::string_view code, std::string_view verifier,
                                      std::string_view userAgent);
  Result<Caller> authenticate(std::string_view token);
  Result<void> logout(const Caller& c);
  Result<std::vector<wire::Session>> sessions(const Caller& c);
  Result<bool> revokeSession(const Caller& c, std::string_view id);
  Result<void> revokeAllSessions(const Caller& c);
  // Returns the new session token for the caller; every other session ends.
  Result<std::string> changePassword(const Caller& c, std::string_view current,
                                     std::string_view next, std::string_view userAgent);
  Result<void> deleteAccount(const Caller& c, std::string_view password);
  Result<wire::Me> me(const Caller& c);
  Result<wire::TermsStatus> termsStatus(int64_t userID);
  Result<wire::TermsStatus> acceptTerms(const Caller& c, std::string_view version);
  Result<void> setGoal(const Caller& c, int64_t goal);

  // --- Questions --------------------------------------------------------------
  // The refusals that come before any answer (a malformed request, terms to
  // accept, too few tokens), for a caller that must know them before it
  // starts streaming.
  Result<void> checkQuestion(const Caller& c, const wire::SolveRequest& req);
  // Answers, charges and stores a question. onText hears the answer's text
  // piece by piece as the tutor works it out, cut at the answer limit; the
  // pieces joined are the stored response.
  Result<wire::SolveResponse> solve(const Caller& c, const wire::SolveRequest& req,
                                    const TextSink& onText = {});
  Result<wire::SolveResponse> followup(const Caller& c, int64_t solveID, int64_t step,
                                       std::string_view question);
  Result<wire::PracticeResponse> practice(const Caller& c, int64_t solveID);
  Result<std::string> revealPractice(const Caller& c, int64_t practiceID);
  Result<wire::Worksheet> extractWorksheet(const Caller& c, std::string_view image);

  // --- History and progress ---------------------------------------------------
  Result<wire::HistoryReply> history(const Caller& c, const wire::HistoryQuery& q);
  Result<wire::SolveDetail> getSolve(const Caller& c, int64_t id);
  Result<void> saveSolve(const Caller& c, int64_t id, bool saved);
  Result<wire::Insights> insights(const Caller& c);
  Result<std::vector<wire::UsageDay>> usage(const Caller& c, int64_t days);

  // --- Catalogue and purchases ------------------------------------------------
  Result<wire::Prices> prices();
  Result<std::vector<wire::Subject>> subjects();
  Result<std::vector<wire::Difficulty>> difficulties();
  Result<std::vector<wire::Package>> packages();
  Result<wire::AppRelease> appVersion();
  Result<wire::Checkout> createCheckout(const Caller& c, std::string_view packageID);
  Result<wire::SessionStatus> verifySession(const Caller& c, std::string_view id);
  Result<std::vector<wire::Payment>> payments(const Caller& c);
  struct CheckoutInfo {
    std::string id, packageName, currency;
    double credits = 0;
    int64_t amountCents = 0;
    bool paid = false;
    int64_t paymentID = 0;  // the receipt number, once paid
    std::string paidAt;
  };
  Result<CheckoutInfo> checkoutInfo(std::string_view id);
  // Completes a checkout once: credits the tokens and records the payment.
  Result<void> payCheckout(std::string_view id);

  // The most password hashes that ever ran at once (for tests).
  int passwordHashPeak() const { return hashing_->peak(); }

  // Test and benchmark hook: the clock used for timestamps.
  void setClock(std::function<std::chrono::system_clock::time_point()> now) {
    now_ = std::move(now);
  }
  std::string nowText() const;

 private:
  Service() = default;
  Result<void> requireTerms(int64_t userID);
  Result<int64_t> priceMilli(std::string_view key);
  // The price of a request of kind `key` and the caller's balance, or 402
  // when the balance does not cover the price.
  struct Quote {
    int64_t price = 0, balance = 0;
  };
  Result<Quote> quote(int64_t userID, std::string_view key);
  // What a refused request costs: the penalty, or the whole balance when smaller.
  Result<int64_t> penalty(int64_t balance);
  // A question's checks before it is answered, and its price.
  Result<Quote> admitQuestion(const Caller& c, const wire::SolveRequest& req);
  TutorReply answerQuestion(const wire::SolveRequest& req, const TextSink& onText);
  // The text on a picture, with its problems as refusals (busy, unreadable);
  // a picture with no text gives no lines rather than an error.
  Result<PictureText> readPicture(std::string_view dataURL);
  // The stored question `index` of the caller's worksheet `id`.
  Result<SheetQuestion> sheetQuestion(int64_t userID, int64_t id, int64_t index);
  // Answers what was read from a picture (or a worksheet line): the first
  // step shows the reading, and a reading the rules refuse is an honest,
  // free reply. prompt is the student's typed note, if any.
  TutorReply answerReading(const PhotoReading& reading, std::string_view prompt,
                           const wire::SolveRequest& req, const TextSink& onText,
                           std::string& solvedQuestion);
  // Puts a message for `to` in the mail, in the caller's transaction.
  Result<void> queueMail(Conn& db, std::string_view to, std::string_view subject,
                         std::string_view body);
  Result<NewSession> createSession(int64_t userID, std::string_view email,
                                   std::string_view userAgent, bool remember);

  std::shared_ptr<Pool> pool_;
  SearchIndex search_;
  std::unique_ptr<Tutor> tutor_;
  Options opts_;
  std::unique_ptr<PictureReader> reader_;
  std::function<std::chrono::system_clock::time_point()> now_ = [] {
    return std::chrono::system_clock::now();
  };

  // Every password check is counted per account and address, and hashes
  // run a few at a time.
  Result<bool> checkPassword(std::string_view account, std::string_view address,
                             std::string_view what, const std::string& hash,
                             std::string_view password);
  // The signed-in caller's own password, checked as above.
  Result<bool> checkCallerPassword(const Caller& c, std::string_view password);
  Result<std::string> newPasswordHash(std::string_view password);
  GuessLimit guesses_;
  std::unique_ptr<HashSlots> hashing_;
  std::string formKey_;

  // Sign-in codes not yet traded, by the digest of the code, with who
  // signed in.
  struct signInCode {
    NewSession session;
    std::string challenge;
    std::chrono::steady_clock::time_point expires;
  };
  std::mutex codesMu_;
  std::map<std::string, signInCode, std::less<>> codes_;
};

// Token amounts are kept in thousandths of a token.
inline double tokensOf(int64_t milli) {
  return static_cast<double>(milli) / 1000.0;
}
int64_t milliOf(double tokens);

}  // namespace tavrin::server
