// The messages the app's background commands send back to its loop: the
// spine's (frames, start-up, the account), the solve's, the terms and
// account commands', the self-update's and the study actions'. The other
// screens keep theirs beside them (history.h, usage.h, buy.h, practice.h,
// progress.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answer/reveal.h"
#include "core/error.h"
#include "wire/records.h"

namespace tavrin::signin {
class webLogin;
}

namespace tavrin::app {

using clock = std::chrono::steady_clock;
using TimePoint = clock::time_point;

// --- Messages ------------------------------------------------------------------

struct frameMsg {
  TimePoint at;
};
struct quitWindowMsg {};
struct startupMsg {
  std::shared_ptr<wire::Me> me;
  std::vector<wire::Difficulty> diffs;
  std::shared_ptr<wire::Prices> prices;
  std::vector<wire::Subject> subjects;
  std::shared_ptr<wire::Insights> insights;
  std::optional<Error> err;
};
struct meMsg {
  std::shared_ptr<wire::Me> me;
  bool show = false;
  std::optional<Error> err;
};
struct loginMsg {
  std::string email;
  std::optional<Error> err;
};
// The browser sign-in's outcome: the token and the account's name, or the
// error. `login` is the attempt it belongs to.
struct webLoginMsg {
  std::shared_ptr<signin::webLogin> login;
  std::string token;
  std::string email;
  std::optional<Error> err;
};
struct streamMsg {
  std::string text;
};
struct solveMsg {
  std::shared_ptr<wire::SolveResponse> resp;
  std::optional<Error> err;
};

// Terms and account: acceptance, the sessions list and ending logins, the
// password change and deleting the account.
struct termsAcceptedMsg {
  std::shared_ptr<wire::TermsStatus> terms;
  std::optional<Error> err;
};
struct sessionsMsg {
  std::vector<wire::Session> sessions;
  std::optional<Error> err;
};
struct sessionRevokedMsg {
  std::string id;        // empty when every login was ended
  bool current = false;  // the ended login was this one
  std::optional<Error> err;
};
struct passwordMsg {
  std::optional<Error> err;
};
struct accountGoneMsg {
  std::optional<Error> err;
};

// Self-update (self_update.cpp): the release check, the download task's
// progress and its end.
struct releaseMsg {
  std::shared_ptr<wire::AppRelease> release;
  bool manual = false;
  std::optional<Error> err;
};
struct updateProgressMsg {
  int64_t got = 0;
  int64_t total = 0;
};
struct updateDoneMsg {
  std::string version;
  std::optional<Error> err;
};

// Study actions (study.cpp): a follow-up's or a step explanation's reply,
// shown under `label`; and saving or unsaving `answer` for revision.
struct followupMsg {
  std::shared_ptr<wire::SolveResponse> resp;
  std::string label;
  std::optional<Error> err;
};
struct saveMsg {
  std::shared_ptr<answer::answerState> answer;
  bool saved = false;
  std::optional<Error> err;
};

// Copying an answer with the platform's clipboard tool (copy.cpp).
struct copyMsg {
  std::optional<Error> err;
};

}  // namespace tavrin::app
