// The app's spine: the model's defaults, the start-up fetch, the frame
// clock, the update step and its dispatch, failed calls and the double
// ctrl+c quit.
#include "app/model.h"

#include <algorithm>
#include <cmath>

#include "answer/credits.h"
#include "answer/sanitize.h"
#include "app/history.h"
#include "core/constants.h"
#include "core/strings.h"
#include "platform/openurl.h"
#include "term/style.h"
#include "term/text.h"
#include "term/widget.h"
#include "theme/theme.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// Runs the app as a single loop: background commands return messages, update passes each to
// onFrame or handle, and view draws the state they leave. The constructor fills in built-in
// defaults, init starts the first frame and the start-up fetch, and finishStartup picks the login,
// terms or chat screen from the result. Frames are requested one at a time and only while
// animating() holds, so an idle app stops ticking. Failed calls meet in apiFailed, which may
// change the screen.
constexpr std::chrono::nanoseconds kFrameInterval{16'666'666};
constexpr auto kQuitWindow = 2s;
constexpr int kLoginFieldWidth = 36;
constexpr std::string_view kExpired = "Your session has expired. Please log in again.";
constexpr std::string_view kOffline =
    "Couldn't reach Tavrin. Check your internet connection, then try again.";

}  // namespace

// Shared, changeable state: setPrices writes the service's costs into it, and building a model
// puts the defaults back.
std::vector<Level> Levels = defaultLevels();

std::vector<Level> defaultLevels() {
  return {
      {"long", "Full", "Every step, explained in full", 3.0},
      {"short", "Short", "Brief steps", 1.5},
      {"answer", "Answer", "Just the topic and answer", 1.0},
  };
}

// Used until the service sends a list that isn't empty; a failed or empty fetch leaves these in
// place.
std::vector<wire::Difficulty> fallbackDifficulties() {
  return {
      {"auto", "Auto-detect", "Let Tavrin infer the level from the question"},
      {"primary", "Primary", "KS1 / KS2 / SATS (age 7 to 11)"},
      {"ks3", "KS3", "Age 11 to 14"},
      {"gcse", "GCSE", "Age 14 to 16"},
      {"alevel", "A-Level", "Age 16 to 18"},
      {"university", "University", "No scope restriction"},
  };
}

std::vector<wire::Subject> fallbackSubjects() {
  return {
      {"auto", "Auto-detect"},
      {"maths", "Mathematics"},
      {"physics", "Physics"},
      {"chemistry", "Chemistry"},
      {"biology", "Biology"},
      {"economics", "Economics"},
      {"computing", "Computer Science"},
      {"statistics", "Statistics"},
      {"english", "English Language"},
  };
}

// The first three level costs repeat those in defaultLevels, since the constructor sets both
// without going through setPrices. Change them together.
wire::Prices defaultPrices() {
  wire::Prices p;
  p.Levels = {{"long", 3.0}, {"short", 1.5}, {"answer", 1.0}, {"check", 2.0}};
  p.Followup = 1.0;
  p.Practice = 1.5;
  p.Worksheet = 1.0;
  p.StarterTokens = 0;
  return p;
}

std::string_view workLabel(workType w) {
  switch (w) {
    case workCheck:
      return "Check my working";
    case workWorksheet:
      return "Worksheet";
    default:
      return "Question";
  }
}

// --- Building the model -----------------------------------------------------------------

model::model(config::Config* c, api::Client* cl, environment e)
    : cfg(c), client(cl), env(std::move(e)) {
  // The caller may leave the opener and the website unset; both are filled here, before any screen
  // can use them.
  if (!env.openURL) env.openURL = [](std::string_view url) { return platform::OpenURL(url); };
  if (env.website.empty()) env.website = std::string(WebsiteAddress());
  Levels = defaultLevels();
  screen = screenSplash;
  seen = env.now();
  started = seen;
  // init sends the first frame request, so one counts as pending already. Starting at false would
  // let an early message set off a second chain of frames.
  ticking = true;
  email.prompt = "";
  email.placeholder = "you@example.com";
  email.setValue(cfg->Email);
  password.prompt = "";
  password.echo = term::TextInput::Echo::kPassword;
  password.echoChar = "\u2022";
  input.prompt = "";
  input.placeholder = "Ask a question, or press F1 for shortcuts";
  (void)input.focus();
  prices = defaultPrices();
  difficulties = fallbackDifficulties();
  subjects = fallbackSubjects();
  username = cfg->Email;
  styleInputs();
  if (cfg->Plain || plainFromEnv()) setPlain(true);
}

void model::styleInputs() {
  // These read the theme each time they are called, so the fields pick up a changed colour without
  // being styled again.
  auto text = [](std::string_view s) { return theme::fg(theme::theme.text).render(s); };
  auto faint = [](std::string_view s) { return theme::fg(theme::theme.faint).render(s); };
  auto accent = [](std::string_view s) { return theme::fg(theme::theme.accent).render(s); };
  for (term::TextInput* in : {&email, &password, &input}) {
    // The terminal's own cursor marks the spot and blinks by itself, so an
    // idle app draws nothing at all.
    in->cursor.terminal = true;
    in->textStyle = text;
    in->placeholderStyle = faint;
    in->cursorStyle = accent;
  }
}

term::Cmd model::init() {
  return term::Batch(frameCmd(), startupCmd(), releaseCmd(false));
}

term::Cmd model::frameCmd() const {
  // The clock is captured by copy, so the command needs no model. The frame carries the app's
  // clock, not the wall time the tick passes in.
  return term::Tick(kFrameInterval, [now = env.now](std::chrono::system_clock::time_point) {
    return term::Msg(frameMsg{now()});
  });
}

term::Cmd model::startupCmd() const {
  api::Client c = *client;
  return [c]() -> term::Msg {
    // One time limit covers the whole run of calls, so a slow early call leaves less time for the
    // account.
    ScopedDeadline dl(kRequestLimit);
    startupMsg s;
    // Failures of the lists and prices are dropped because defaults exist; the account call's
    // error alone is kept, for finishStartup to judge.
    if (auto d = c.Difficulties(dl); d && !d->empty()) s.diffs = std::move(*d);
    if (auto p = c.Prices(dl)) s.prices = std::make_shared<wire::Prices>(std::move(*p));
    if (auto sub = c.Subjects(dl); sub && !sub->empty()) s.subjects = std::move(*sub);
    if (!c.token().empty()) {
      if (auto me = c.Me(dl)) {
        s.me = std::make_shared<wire::Me>(std::move(*me));
        if (auto in = c.Insights(dl)) s.insights = std::make_shared<wire::Insights>(std::move(*in));
      } else {
        s.err = me.error();
      }
    }
    return s;
  };
}

term::Cmd model::meCmd(bool show) const {
  return serviceCmd(
      *client, kRequestLimit, meMsg{.show = show},
      [](const api::Client& c, const Deadline& dl) { return c.Me(dl); },
      [](meMsg& m, wire::Me me) { m.me = std::make_shared<wire::Me>(std::move(me)); });
}

term::Cmd model::quitCmd() const {
  return term::Quit();
}

// --- The update step ---------------------------------------------------------------------

term::Cmd model::update(const term::Msg& msg) {
  // Time seen by the app never steps back, even if a reading is earlier than the last one.
  seen = std::max(seen, env.now());
  term::Cmd cmd;
  if (const auto* f = msg.getIf<frameMsg>()) {
    // The pending tick has just arrived. Clearing the flag here lets the check at the end ask for
    // the next one.
    ticking = false;
    cmd = term::Batch(onFrame(f->at), nextSheetQuestion());
  } else {
    cmd = handle(msg);
  }
  settlePlain();
  if (screen == screenChat) {
    syncFileMatches();
    cmd = term::Batch(std::move(cmd), offerUpdate());
    setPlaceholder();
    refresh();
  }
  // Any message can start an animation, so this is checked after each one. The flag keeps a single
  // tick in flight: a second chain would advance the frame count and the credits too fast.
  if (animating() && !ticking) {
    ticking = true;
    cmd = term::Batch(std::move(cmd), frameCmd());
  }
  return cmd;
}

void model::setPlaceholder() {
  if (work == workCheck)
    input.placeholder = "What's the question? Press enter to add your working next";
  else if (work == workWorksheet)
    input.placeholder = "Press enter to choose a photo of your worksheet, or ctrl+x to snip it";
  else if (!imageData.empty())
    input.placeholder = "Add some extra info here";
  else
    input.placeholder = "Ask a question, or press F1 for shortcuts";
}

// Decides whether frames go on. A new animation needs a condition here, or it freezes when no
// other one is running.
bool model::animating() const {
  if (screen == screenSplash || solving) return true;
  if (now() < animUntil) return true;
  if (typing && !typing->waiting()) return true;
  if (hasCredits && shownCredits != credits) return true;
  if (sheet && !sheet->queue.empty()) return true;
  return false;
}

term::Cmd model::onFrame(TimePoint t) {
  term::Cmd cmd;
  frame++;
  // The splash stays until the start-up fetch has answered, however long that takes.
  if (screen == screenSplash && startup) {
    if (!animations()) {
      // With animations on, the splash lasts at least 1.5 seconds and then fades. An answer at 0.4
      // s waits until 1.5 s; one at 3 s starts the fade on the next frame. With them off, it ends
      // at once.
      cmd = finishStartup();
    } else if (t - started >= 1500ms) {
      if (splashExit == TimePoint{})
        splashExit = t;
      else if (splashFade(t) >= 1)
        cmd = finishStartup();
    }
  }
  if (typing && typing->advance(t)) finishTyping();
  if (shownCredits != credits) {
    // Each frame closes 14% of the gap: from 10 towards 20 the display goes 11.4, then 12.604. The
    // step alone would creep on, so a gap under 0.02 snaps to the end and lets animating() settle.
    shownCredits += (credits - shownCredits) * 0.14;
    if (std::abs(credits - shownCredits) < 0.02) shownCredits = credits;
  }
  return cmd;
}

void model::setPrices(const wire::Prices& p) {
  prices = p;
  for (Level& l : Levels) {
    // A level the service doesn't price keeps its cost: prices holding just "short" at 2.0 move
    // Short from 1.5 to 2.0 and leave Full at 3.0.
    if (auto it = p.Levels.find(l.ID); it != p.Levels.end()) l.Cost = it->second;
  }
}

// Needs startup to be set, which onFrame checks first. A known account goes to the terms or the
// chat, a saved token without one to the login or the chat, and no token to the login.
term::Cmd model::finishStartup() {
  const startupMsg s = *startup;
  if (!s.diffs.empty()) difficulties = s.diffs;
  if (s.prices) setPrices(*s.prices);
  if (!s.subjects.empty()) subjects = s.subjects;
  insights = s.insights;
  if (s.me) {
    setMe(*s.me);
    restoreSheet();
    if (s.me->Terms.NeedsAcceptance) {
      toTerms(s.me->Terms);
      return nullptr;
    }
    term::Cmd c = toChat();
    pushWelcome();
    return c;
  } else if (!client->token().empty()) {
    const auto* se = s.err ? s.err->find<api::ServiceError>() : nullptr;
    // Only a 401 sends the student back to log in. Other failures, such as being offline, keep the
    // token and open the chat with the error shown.
    if (se && se->Status == 401) return toLogin(std::string(kExpired));
    term::Cmd c = toChat();
    pushWelcome();
    if (s.err) pushError(failureText(*s.err));
    return c;
  }
  return toLogin("");
}

term::Cmd model::handle(const term::Msg& msg) {
  if (const auto* k = msg.getIf<term::KeyMsg>()) {
    if (k->is("ctrl+c")) return onCtrlC();
    // Any other key disarms the quit, so the two ctrl+c presses must follow each other directly.
    quitUntil = {};
    switch (screen) {
      case screenLogin:
        return updateLogin(*k);
      case screenChat:
        return updateChat(*k);
      case screenTerms:
        return updateTerms(*k);
      default:
        return nullptr;
    }
  }
  if (const auto* w = msg.getIf<term::WindowSizeMsg>()) {
    // The view is measured before the new height changes it.
    if (screen == screenChat) holdView();
    width = w->width;
    height = w->height;
    resize();
    return nullptr;
  }
  // Carries nothing to act on: its arrival runs update after the quit window has passed, and
  // quitArmed compares the time itself.
  if (msg.is<quitWindowMsg>()) return nullptr;
  if (const auto* s = msg.getIf<startupMsg>()) {
    // Only stored here; onFrame acts on it, so that the splash can play out first.
    startup = std::make_shared<startupMsg>(*s);
    return nullptr;
  }
  if (const auto* m = msg.getIf<meMsg>()) return onMe(*m);
  if (const auto* m = msg.getIf<loginMsg>()) return onLogin(*m);
  if (const auto* m = msg.getIf<webLoginMsg>()) return onWebLogin(*m);
  if (const auto* m = msg.getIf<streamMsg>()) return onStream(*m);
  if (const auto* m = msg.getIf<solveMsg>()) return onSolved(*m);
  if (const auto* m = msg.getIf<copyMsg>()) return onCopied(*m);
  // Terms and account.
  if (const auto* m = msg.getIf<termsAcceptedMsg>()) return onTermsAccepted(*m);
  if (const auto* m = msg.getIf<sessionsMsg>()) return onSessions(*m);
  if (const auto* m = msg.getIf<sessionRevokedMsg>()) return onSessionRevoked(*m);
  if (const auto* m = msg.getIf<passwordMsg>()) return onPassword(*m);
  if (const auto* m = msg.getIf<accountGoneMsg>()) return onAccountGone(*m);
  if (const auto* m = msg.getIf<releaseMsg>()) return onRelease(*m);
  if (const auto* m = msg.getIf<updateProgressMsg>()) {
    // Progress that arrives when no update is under way is dropped.
    if (updating) {
      updating->got = m->got;
      updating->total = m->total;
    }
    return nullptr;
  }
  if (const auto* m = msg.getIf<updateDoneMsg>()) {
    onUpdateDone(*m);
    return nullptr;
  }
  // Study actions, practice, progress, pictures and worksheets.
  if (auto c = handleStudy(msg)) return std::move(*c);
  // The optional is tested, not the command in it: an empty one means the message wasn't theirs,
  // while a handled message may still give a null command.
  if (auto c = handleBrowser(msg)) return std::move(*c);
  if (auto c = handleTokens(msg)) return std::move(*c);
  // What is left belongs to the widgets (cursor blinks, pastes).
  if (screen == screenLogin) return term::Batch(email.update(msg), password.update(msg));
  if (screen == screenChat) {
    // The browser's search or the composer's field when in front; behind
    // the other overlays, the chat input.
    switch (front()) {
      case overlayBrowser:
        return updateBrowserInput(msg);
      case overlayCompose:
        return compose->update(msg);
      default:
        break;
    }
    std::string before = input.value();
    term::Cmd c = input.update(msg);
    // Typing moves the palette's choice back to the top; a message that leaves the text alone,
    // like a cursor blink, keeps it.
    if (input.value() != before) paletteIndex = 0;
    return c;
  }
  return nullptr;
}

term::Cmd model::onMe(const meMsg& m) {
  // A refresh in the background that can't reach the service adds nothing
  // to what the call the student made has said.
  if (m.err && !m.show && api::Unreachable(*m.err)) return nullptr;
  if (m.err) return apiFailed(*m.err);
  if (!m.me) return nullptr;
  setMe(*m.me);
  // finishLogin opens the chat without looking at the terms, so this answer is what brings them up
  // after a login. On other screens the switch is skipped.
  if (m.me->Terms.NeedsAcceptance && screen == screenChat) {
    toTerms(m.me->Terms);
  } else if (m.show) {
    auto e = std::make_shared<entry>();
    e->draw = accountCard(*m.me);
    push(std::move(e));
  }
  return nullptr;
}

// Terms to accept and a refused session each end the solve and change the screen; the rest becomes
// an error entry in the chat.
term::Cmd model::apiFailed(const Error& err) {
  if (auto t = api::TermsRequired(err)) {
    solving = false;
    stream = nullptr;
    toTerms(*t);
    return nullptr;
  }
  if (api::IsUnauthorized(err)) {
    solving = false;
    stream = nullptr;
    closeOverlays();
    // The token is cleared in the client and in the saved settings, so the next start doesn't try
    // the refused one again.
    client->setToken("");
    cfg->Token.clear();
    save();
    return toLogin(std::string(kExpired));
  }
  pushError(failureText(err));
  return nullptr;
}

// Makes a message read as a sentence: "request failed" becomes "Request failed." The first word is
// capitalised only if it is all letters or apostrophes, so "e-mail missing" becomes "e-mail
// missing."
std::string sentence(std::string_view text) {
  std::string out(TrimSpace(text));
  if (out.empty()) return out;
  // With no space, find gives npos and the minimum is the text's length, so a single word counts
  // as the first word.
  const size_t wordEnd = std::min(out.find(' '), out.size());
  const bool word = std::all_of(
      out.begin(), out.begin() + static_cast<std::ptrdiff_t>(wordEnd),
      [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\''; });
  if (word && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  if (const char last = out.back(); last != '.' && last != '!' && last != '?') out += '.';
  return out;
}

std::string failureText(const Error& err) {
  const Error* cause = api::Unreachable(err);
  if (!cause) return err.message();
  std::string out(kOffline);
  // The cause follows in brackets, as in "... then try again. (timed out)"; a blank cause adds
  // nothing.
  if (std::string detail(TrimSpace(cause->message())); !detail.empty()) out += " (" + detail + ")";
  return out;
}

term::Cmd model::onCtrlC() {
  // Quits at once on the splash or on a second press within two seconds; otherwise the press
  // clears what is being typed and arms the quit.
  if (screen == screenSplash || quitArmed()) return quitCmd();
  term::Cmd focus;
  if (screen == screenLogin) {
    if (email.focused())
      email.reset();
    else
      password.reset();
  } else if (screen == screenChat) {
    input.reset();
    // The composer had the input's focus: the chat takes typing again.
    if (compose) focus = input.focus();
    // This sets compose to null, so the test above has to come first.
    closeOverlays();
    paletteIndex = 0;
  }
  quitUntil = now() + kQuitWindow;
  return term::Batch(std::move(focus),
                     term::Tick(kQuitWindow, [](std::chrono::system_clock::time_point) {
                       return term::Msg(quitWindowMsg{});
                     }));
}

// Returns the first open overlay at or after `from`. The enum's order is the stacking order, so
// moving a value there changes which overlay takes the messages.
overlay model::front(overlay from) const {
  for (int i = std::max<int>(from, overlayBrowser); i <= overlayFiles; ++i) {
    const auto o = static_cast<overlay>(i);
    switch (o) {
      case overlayBrowser:
        if (browser) return o;
        break;
      case overlayGuide:
        if (guide) return o;
        break;
      case overlayHelp:
        if (help) return o;
        break;
      case overlayCompose:
        if (compose) return o;
        break;
      case overlaySheet:
        // A sheet can exist with its chooser closed, and then it doesn't count as an overlay.
        if (sheet && sheet->choosing) return o;
        break;
      case overlayPicker:
        if (picker) return o;
        break;
      case overlayFiles:
        if (!fileMatches.empty()) return o;
        break;
      case overlayNone:
        break;
    }
  }
  return overlayNone;
}

void model::closeOverlays() {
  browser = nullptr;
  guide = nullptr;
  help = nullptr;
  compose = nullptr;
  // Only the chooser closes; the sheet and its queue of questions are kept.
  if (sheet) sheet->choosing = false;
  picker = nullptr;
  // The matches come back once what is typed changes.
  fileMatches.clear();
}

bool model::quitArmed() const {
  return now() < quitUntil;
}

void model::save() {
  auto r = env.save(*cfg);
  if (!r && !saveErrReported) {
    // Only the first failed save is reported, as save() runs from many places and would repeat the
    // error.
    saveErrReported = true;
    pushError("Couldn't save settings: " + r.error().message());
  }
}

term::Cmd model::toLogin(std::string notice) {
  screen = screenLogin;
  loginErr = std::move(notice);
  loginBusy = false;
  password.reset();
  input.blur();
  // With an email already filled in, the password is what is missing, so it takes the focus.
  if (!email.value().empty()) {
    email.blur();
    return password.focus();
  }
  password.blur();
  return email.focus();
}

term::Cmd model::toChat() {
  screen = screenChat;
  term::Cmd c = input.focus();
  resize();
  // Comes after resize(), which sets the viewport's height.
  vp.gotoBottom();
  giveBackQuestion();
  if (!cfg->SeenGuide) {
    // Marked and saved before the guide opens, so it comes up by itself just once, even if the app
    // is closed while it shows.
    cfg->SeenGuide = true;
    save();
    openGuide();
  }
  return c;
}

void model::toTerms(const wire::TermsStatus& t) {
  screen = screenTerms;
  terms = std::make_shared<wire::TermsStatus>(t);
  termsBusy = false;
  termsErr.clear();
  input.blur();
}

void model::resize() {
  // The width is zero until the first window size arrives, and view() draws nothing until then.
  if (width == 0) return;
  email.setWidth(kLoginFieldWidth);
  password.setWidth(kLoginFieldWidth);
  // A window 80 wide gives a field of 72; below 18 the field stays at 10.
  input.setWidth(std::max(width - 8, 10));
  if (compose) compose->resize(width);
  vp.width = width;
  vp.height = height - chromeHeight();
  // At least one row is kept: a height of 24 without a popup leaves 18, while a height of 5 would
  // give -1 and becomes 1.
  if (vp.height <= 0) vp.height = 1;
}

int model::chromeHeight() const {
  return 6 + popupHeight();
}

// Not a plain test: when a solve is running it also tells the student so, so call it only to turn
// an action away.
bool model::busy() {
  if (!solving) return false;
  pushInfo("Still working on the last question.");
  return true;
}

// A solveID of 0 counts as no answer. Callers must handle null, for which the student has already
// been told what to do.
std::shared_ptr<answer::answerState> model::needsAnswer() {
  if (last && last->solveID != 0) return last;
  pushInfo("Ask a question first, or reopen one with /history.");
  return nullptr;
}

std::string model::center(std::string_view s) const {
  return term::Place(width, height, term::Center, term::Center, s);
}

// --- The view ---------------------------------------------------------------------------

std::string model::view() const {
  if (width == 0) return "";
  std::string v;
  switch (screen) {
    case screenSplash:
      v = viewSplash();
      break;
    case screenLogin:
      v = viewLogin();
      break;
    case screenTerms:
      v = viewTerms();
      break;
    case screenChat:
      v = viewChat();
      break;
  }
  // Plain mode is applied once to the finished screen, so the screens' own drawing code needs no
  // second form for its boxes.
  return plain ? asciiBoxes(v) : v;
}

}  // namespace tavrin::app
