// The full-screen app: its one state record and the operations the screens
// share.
//
// Only update() and view() touch a model, on the program's loop. Background
// commands get copies of what they need (the client handle, request fields)
// and answer with one of the *Msg records (messages.h and each screen's
// header).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "answer/reveal.h"
#include "api/client.h"
#include "app/messages.h"
#include "config/config.h"
#include "core/error.h"
#include "term/key.h"
#include "term/program.h"
#include "term/textarea.h"
#include "term/textinput.h"
#include "term/viewport.h"
#include "wire/records.h"

namespace tavrin::app {

// --- Screens and kinds of work ----------------------------------------------

enum screen : int { screenSplash = 0, screenLogin = 1, screenChat = 2, screenTerms = 3 };
enum workType : int { workQuestion = 0, workCheck = 1, workWorksheet = 2 };
std::string_view workLabel(workType w);

// --- The transcript ----------------------------------------------------------------

// One transcript item: a drawing of its own (info lines, cards…) or an answer.
struct entry {
  std::function<bool()> live;                   // animating: drawn afresh
  std::function<std::string(int width)> draw;   // every entry but answers
  std::shared_ptr<answer::answerState> answer;  // answer entries
  std::string cache;                            // last finished rendering
  int cacheW = 0;                               // the width of cache
  uint64_t cacheStamp = 0;                      // names that rendering (unique)
  uint64_t cacheRows = 0;                       // the answer's laidOut it shows
};
using entryPtr = std::shared_ptr<entry>;

// The update in progress and its row in the transcript.
struct updateRun {
  std::string version;
  int64_t got = 0;
  int64_t total = 0;  // 0 or less: not announced
  // The transcript row that draws this run; the row owns the run, so the run
  // only looks at it.
  std::weak_ptr<entry> row;
  std::string view(int width) const;
};

// --- Levels ----------------------------------------------------------------------------

struct Level {
  std::string ID;
  std::string Label;
  std::string Description;
  double Cost = 0;
};
// The explanation levels in cycling order; the start-up prices set their
// costs.
extern std::vector<Level> Levels;
// The built-in levels with their default costs (Levels is reset to these
// by newModel, so that every app starts from the same table).
std::vector<Level> defaultLevels();

// --- Popups ------------------------------------------------------------------------------

struct model;
struct historyBrowser;

struct pickerItem {
  std::string label;
  std::string detail;
  std::function<term::Cmd(model&)> run;
};
struct picker {
  std::string title;
  std::vector<pickerItem> items;
  int selected = 0;
};

struct composeField {
  std::string label;
  std::string placeholder;
  int limit = 0;
  int minLen = 0;
  bool masked = false;
  bool multiline = false;
  bool optional = false;
};
struct composer {
  std::string title;
  std::string hint;
  bool danger = false;
  std::vector<composeField> fields;
  std::vector<std::string> values;
  int index = 0;
  term::TextInput input;
  term::TextArea area;
  int width = 0;
  bool blinks = true;  // the editors' cursors blink like the chat input's
  std::string problem;
  std::function<term::Cmd(model&, const std::vector<std::string>&)> submit;

  term::Cmd startField();
  void resize(int width);
  term::Cmd update(const term::Msg& msg);
  std::string value() const;
  std::string view() const;
  std::string header() const;
  int extraHeight() const;
  const composeField& field() const { return fields[static_cast<size_t>(index)]; }
};

// --- Commands -------------------------------------------------------------------------

struct command {
  std::string name;
  std::string args;
  std::string description;
  std::function<term::Cmd(model&, std::string_view arg)> run;
  std::string usage() const { return args.empty() ? name : name + " " + args; }
};
// The command table, built once (with /colors only on kitty).
const std::vector<command>& commands();
std::vector<command> buildCommands(bool kitty);
std::optional<command> findCommand(std::string_view name);

// --- Help menu and tour -------------------------------------------------------------

struct helpMenu {
  int group = 0;
  int row = 0;
};
struct guideState {
  int page = 0;
  TimePoint opened{};
};

// --- Overlays ------------------------------------------------------------------------------

// What can lie over the chat and take its keys, front to back: an overlay
// takes the keys while none before it is open. The history browser covers
// the whole screen; the tour and the help menu the screen below the header;
// from the composer on they are popups between the transcript and the input
// box (the composer's field takes the box itself).
enum overlay : int {
  overlayNone = 0,
  overlayBrowser,  // the history browser (`browser`)
  overlayGuide,    // the tour (`guide`)
  overlayHelp,     // the help menu (`help`)
  overlayCompose,  // the composer (`compose`)
  overlaySheet,    // the worksheet's checklist (`sheet->choosing`)
  overlayPicker,   // the picker (`picker`)
  overlayFiles,    // file-name completion (`fileMatches`)
};

// --- Pictures and worksheets (pictures.cpp, worksheet.cpp) ---------------------------------

// One file-completion candidate: `label` is drawn (the name made safe to
// show, "/" after a folder), `value` goes into the input after the command
// (the folder part as typed plus the real name).
struct fileMatch {
  std::string label;
  std::string value;
  bool isDir = false;
};
// A loaded or snipped picture, or why there is none.
struct imageMsg {
  std::string name;
  std::string dataURL;
  std::optional<Error> err;
};
struct worksheetReadMsg {
  std::shared_ptr<wire::Worksheet> sheet;
  std::optional<Error> err;
};
// The read worksheet: its checklist and the queue of questions to solve.
struct worksheetRun {
  int64_t id = 0;
  std::vector<std::string> questions;  // cleaned, prettified, trimmed
  std::vector<bool> checked;
  int cursor = 0;
  bool choosing = false;   // the checklist is shown and takes the keys
  std::vector<int> queue;  // indices still to solve, in sheet order
  int done = 0;            // queued questions started before the current one
  int total = 0;           // questions queued by the last Enter
  bool inFlight = false;   // the solve under way is one of the queue's
};
// The image extensions file completion offers, lower case.
inline constexpr std::string_view imageExtensions[] = {".png",  ".jpg", ".jpeg",
                                                       ".webp", ".gif", ".bmp"};
// The command prefix of a line that takes a file path ("/image " or
// "/worksheet "), or an empty view.
std::string_view filePathPrefix(std::string_view text);
// The candidates for a typed path: folders, then image files, each in
// case-insensitive order; hidden entries only when the name typed begins
// with ".".
std::vector<fileMatch> listImageFiles(std::string_view typed);
// A name found on disk made safe to draw: control characters become "?".
std::string displayName(std::string_view name);

// --- Practice questions ------------------------------------------------------------------

// The practice question waiting for its solution: the service's id for it
// and when its card was shown, the start of the time taken.
struct practiceRun {
  int64_t id = 0;
  TimePoint started{};
};

// --- The model ----------------------------------------------------------------------------

// What the app needs from outside, replaceable in tests.
// The worksheet put aside, in the settings folder.
inline constexpr std::string_view kSheetFile = "worksheet.json";

struct environment {
  std::function<TimePoint()> now = [] { return clock::now(); };
  std::function<Result<void>(const config::Config&)> save = [](const config::Config& c) {
    return config::Save(c);
  };
  // The worksheet kept across runs, as text; keeping empty text forgets it.
  std::function<Result<std::optional<std::string>>()> loadSheet = [] {
    return config::ReadOwn(kSheetFile);
  };
  std::function<Result<void>(std::string_view text)> keepSheet = [](std::string_view text) {
    return text.empty() ? config::RemoveOwn(kSheetFile) : config::WriteOwn(kSheetFile, text);
  };
  std::function<Result<void>(std::string_view url)> openURL;  // default: the platform's
  std::string website;                                        // default: the built-in site
};

// What a failed call says to the student: a service out of reach in plain
// words (what failed, what to do, then the transport's words once), any
// other failure its own message.
std::string failureText(const Error& err);
// An error's text as a sentence: a first word of letters capitalised (a
// file's name stays as it is) and a full stop at the end ("the download
// failed: HTTP 404" -> "The download failed: HTTP 404.").
std::string sentence(std::string_view text);
// Puts "File" before "Snip" in a picture menu when there is nothing to
// snip with.
void fileFirstWithoutSnipTool(picker& p);

struct model : term::Model {
  model(config::Config* cfg, api::Client* client, environment env = {});

  term::Cmd init() override;
  term::Cmd update(const term::Msg& msg) override;
  std::string view() const override;

  // --- State (see the field list of the app) ---
  config::Config* cfg;
  api::Client* client;
  environment env;
  app::screen screen = screenSplash;
  int width = 0, height = 0;
  TimePoint started{};
  int64_t frame = 0;
  bool ticking = false;
  std::shared_ptr<startupMsg> startup;
  TimePoint splashExit{};
  TimePoint animUntil{};
  std::shared_ptr<wire::TermsStatus> terms;
  bool termsBusy = false;
  std::string termsErr;
  term::TextInput email;
  term::TextInput password;
  bool loginBusy = false;
  std::string loginErr;
  std::shared_ptr<signin::webLogin> web;  // the browser sign-in waiting, or null
  term::TextInput input;
  term::Viewport vp;
  std::vector<entryPtr> entries;
  std::shared_ptr<answer::answerState> typing;
  bool solving = false;
  TimePoint solveStart{};
  std::shared_ptr<app::picker> picker;  // the open picker
  std::shared_ptr<composer> compose;    // the open composer
  std::shared_ptr<helpMenu> help;
  std::shared_ptr<guideState> guide;
  workType work = workQuestion;
  std::shared_ptr<answer::answerState> stream;
  std::string streamText;
  bool streamStepwise = false;
  std::string pendingKind;
  std::shared_ptr<answer::answerState> last;
  wire::Prices prices;
  std::vector<wire::Subject> subjects;
  std::shared_ptr<wire::Insights> insights;
  int paletteIndex = 0;
  std::vector<wire::Difficulty> difficulties;
  std::string imageName;
  std::string lastCommand;
  // The questions sent since the app started, oldest first, at most
  // kRecallSize; where alt+up and alt+down stand among them (-1: on what
  // was being typed before recalling, kept in recallDraft).
  std::vector<std::string> recalled;
  int recallAt = -1;
  std::string recallDraft;
  TimePoint quitUntil{};
  std::string imageData;
  bool snipping = false;
  std::string username;
  bool hasCredits = false;
  double credits = 0;
  double shownCredits = 0;
  bool saveErrReported = false;
  // Self-update (self_update.cpp).
  std::shared_ptr<wire::AppRelease> updateOffer;  // waiting to be offered
  std::shared_ptr<updateRun> updating;            // the download in progress

  // The transcript as it lies in the viewport: one block per entry (and one
  // for the working line), in order, each the stamp of the drawing it shows
  // and the lines it takes, so that refresh replaces only the blocks whose
  // drawing changed.
  struct transcriptBlock {
    uint64_t stamp = 0;
    int lines = 0;
  };
  std::vector<transcriptBlock> shownBlocks;
  // So that a frame looks at no more than what can change: the entries that
  // may draw differently on a later frame by themselves (live ones, answers
  // typing or landing, drawings not cached), with their indices; how many
  // entries the model knows of (pushes included) and how many blocks of
  // shownBlocks are entries; the lines the blocks take; the width they were
  // drawn at; and the typing answer they were drawn with. A push only adds
  // to what the next refresh draws; anything else that changes entries in
  // place calls transcriptChanged(), and the next refresh looks at every
  // entry again (as it does by itself for a new width or count).
  struct watchedEntry {
    size_t index = 0;
    entryPtr e;
  };
  std::vector<watchedEntry> watched;
  size_t knownEntries = 0;
  size_t shownEntries = 0;
  int shownLines = 0;
  int shownWidth = 0;
  std::shared_ptr<answer::answerState> shownTyping;
  bool relook = true;
  // Where the transcript was looking when the window changed size: at the
  // bottom, or at a block (the first one in view) and how far into it, so
  // that the next refresh shows the same place at the new size.
  struct viewAnchor {
    bool bottom = true;
    size_t block = 0;
    int into = 0;   // the block's lines above the view
    int lines = 0;  // the block's lines then
  };
  std::optional<viewAnchor> anchor;
  // The question of the solve under way, and the one a refusal (an expired
  // session, too few tokens, terms to accept) gave back: it returns to the
  // empty input once the student is on the chat again; nothing sends it.
  struct question {
    std::string text, imageName, imageData;
  };
  std::optional<question> asked;
  std::optional<question> heldQuestion;
  void giveBackQuestion();
  void holdView();
  void restoreView(const viewAnchor& a);

  // The time of the message being handled (or last handled): the update
  // step reads the clock once, so the view draws from the model alone.
  TimePoint seen{};
  TimePoint now() const { return seen; }

  // --- The spine (model.cpp) ---
  term::Cmd handle(const term::Msg& msg);
  term::Cmd onFrame(TimePoint now);
  term::Cmd finishStartup();
  void setPrices(const wire::Prices& p);
  void save();
  term::Cmd toLogin(std::string notice);
  term::Cmd toChat();
  void toTerms(const wire::TermsStatus& t);
  term::Cmd apiFailed(const Error& err);
  void resize();
  int chromeHeight() const;
  // The open overlay in front of the others, looking only at `from` and
  // those behind it (overlayCompose: the popups); overlayNone when none is.
  overlay front(overlay from = overlayBrowser) const;
  // Closes every overlay; the worksheet itself, and what is typed, stay.
  void closeOverlays();
  bool quitArmed() const;
  bool animating() const;
  bool busy();
  std::shared_ptr<answer::answerState> needsAnswer();
  std::string center(std::string_view s) const;
  term::Cmd onCtrlC();
  term::Cmd onMe(const meMsg& m);
  void styleInputs();
  void setPlaceholder();
  term::Cmd frameCmd() const;
  term::Cmd startupCmd() const;
  term::Cmd meCmd(bool show) const;
  std::string viewTerms() const;

  // --- Chat screen and transcript (chat.cpp) ---
  void push(entryPtr e);
  void pushInfo(std::string_view text);
  void pushError(std::string_view text);
  void pushInfoLink(std::string_view text, std::string_view url);
  void pushQuestion(std::string_view text, std::string_view imageName);
  void pushWelcome();
  void pushBurst(std::string_view colour, std::string_view text);
  void pushAnswer(const std::shared_ptr<answer::answerState>& a);
  bool hasAnswer(const std::shared_ptr<answer::answerState>& a) const;
  void dropAnswer(const std::shared_ptr<answer::answerState>& a);
  // The answer's drawings changed (its saved mark): its cached renderings
  // are dropped.
  void redrawAnswer(const std::shared_ptr<answer::answerState>& a);
  // Entries were changed in place (replaced, their caches dropped, their
  // answers given new text): the next refresh looks at every one again.
  void transcriptChanged();
  void refresh();
  void refreshAll(int width, bool working);
  bool refreshChanged(int width, bool working);
  std::string drawEntry(entry& e, int width) const;
  bool drawnFromCache(const entry& e, int width) const;
  term::Cmd updateChat(const term::KeyMsg& key);
  std::string viewChat() const;
  // The transcript's rows; while scrolled up as an answer comes in, the
  // last of them says "New output below".
  std::string transcriptView() const;
  std::string chatHeader() const;

  // --- Status bar and selectors (status.cpp) ---
  int levelIndex() const;
  void setLevel(std::string_view id);
  void cycleLevel();
  int difficultyIndex() const;
  void setDifficulty(std::string_view id);
  void cycleDifficulty();
  std::string subjectLabel() const;
  void setMe(const wire::Me& me);
  void setCredits(double v);
  std::string creditsText() const;
  std::string viewStatus() const;
  std::string workingLine() const;
  void cycleWork();

  // --- The solve flow (solve.cpp) ---
  term::Cmd submit(const std::vector<command>& matches);
  // Recalling earlier questions (recall.cpp): remember one that was sent,
  // and step back (-1) or forward (+1) through them in the input.
  void remember(std::string_view question);
  void recall(int step);
  term::Cmd startSolve(bool stepwise, wire::SolveRequest request);
  term::Cmd onStream(const streamMsg& m);
  term::Cmd onSolved(const solveMsg& m);
  void finishTyping();

  // --- Commands and shortcuts (commands.cpp) ---
  std::vector<command> paletteMatches() const;
  term::Cmd runCommand(std::string_view line);
  std::pair<term::Cmd, bool> shortcut(const term::KeyMsg& key, bool inputEmpty);
  term::Cmd submitEmpty();
  void clearScreen();
  void cycleSubject();
  void openLink(std::string_view title, std::string_view address);
  term::Cmd quitCmd() const;

  // --- The plain screen (plain.cpp): no typing, no spinners, no box
  // drawing, no colour; each answer written once, whole ---
  bool plain = false;
  // What plain mode replaced, put back when it is turned off.
  bool plainSavedLegacy = false;
  int plainSavedProfile = -1;
  // Frames animate: animations are on and the screen is not plain.
  bool animations() const { return !cfg->NoAnimations && !plain; }
  void setPlain(bool on);
  term::Cmd runPlain(std::string_view arg);
  // After each message on a plain screen: an answer is shown whole at once
  // and the balance without counting.
  void settlePlain();

  // --- Copying the last answer (copy.cpp) ---
  // Bytes for the terminal (an OSC 52 copy), written before the next frame.
  std::string pendingOutput;
  std::string takeOutput() override;
  term::Cmd runCopy(std::string_view arg);
  term::Cmd onCopied(const copyMsg& m);

  // --- Popups (popups.cpp) ---
  term::Cmd openCompose(std::shared_ptr<app::composer> c);
  void openPicker(std::shared_ptr<app::picker> p);
  term::Cmd composeAdvance();
  term::Cmd updateCompose(const term::KeyMsg& key);
  term::Cmd updatePicker(const term::KeyMsg& key);
  int popupHeight() const;
  int popupRows(int n) const;
  std::string viewPopup() const;

  // --- Preferences (preferences.cpp) ---
  term::Cmd runLevel(std::string_view arg);
  term::Cmd runDifficulty(std::string_view arg);
  term::Cmd runSubject(std::string_view arg);
  term::Cmd runSteps(std::string_view arg);
  term::Cmd runAnimations(std::string_view arg);
  term::Cmd runRendering(std::string_view arg);
  term::Cmd runColors(std::string_view arg);
  void recolor();

  // --- Help menu and tour (help.cpp) ---
  void openHelp();
  void openGuide();
  term::Cmd updateHelp(const term::KeyMsg& key);
  term::Cmd updateGuide(const term::KeyMsg& key);
  std::string viewHelp() const;
  std::string viewGuide() const;

  // --- Login screen (login.cpp) ---
  term::Cmd updateLogin(const term::KeyMsg& key);
  term::Cmd switchLoginField();
  term::Cmd submitLogin();
  term::Cmd onLogin(const loginMsg& m);
  term::Cmd finishLogin(std::string_view email);
  void openFromLogin(std::string_view url);
  std::string loginHelpURL() const;
  std::string viewLogin() const;
  // Browser sign-in.
  term::Cmd startWebLogin();
  void cancelWebLogin();
  term::Cmd onWebLogin(const webLoginMsg& m);

  // --- Terms screen (terms.cpp) ---
  term::Cmd updateTerms(const term::KeyMsg& key);
  term::Cmd onTermsAccepted(const termsAcceptedMsg& m);

  // --- Account commands (account.cpp) ---
  term::Cmd runSessions(std::string_view arg);
  term::Cmd runLogout(std::string_view arg);
  term::Cmd runPassword(std::string_view arg);
  term::Cmd runDeleteAccount(std::string_view arg);
  term::Cmd endLocalSession(std::string notice);
  term::Cmd onSessions(const sessionsMsg& m);
  term::Cmd onSessionRevoked(const sessionRevokedMsg& m);
  term::Cmd onPassword(const passwordMsg& m);
  term::Cmd onAccountGone(const accountGoneMsg& m);
  term::Cmd studyFailed(const Error& err);
  // --- Self-update (self_update.cpp) ---
  term::Cmd releaseCmd(bool manual) const;
  std::string downloadURL(const wire::AppRelease& r) const;
  term::Cmd onRelease(const releaseMsg& m);
  term::Cmd offerUpdate();
  term::Cmd startUpdate(const wire::AppRelease& r);
  void onUpdateDone(const updateDoneMsg& m);
  term::Cmd runUpdate(std::string_view arg);
  term::Cmd runAutoUpdate(std::string_view arg);

  // --- Study actions (study.cpp): check my working, explain a step,
  // follow-ups and saving answers ---
  term::Cmd runCheck(std::string_view arg);
  term::Cmd checkWithQuestion(std::string_view question);
  term::Cmd runExplain(std::string_view arg);
  term::Cmd runFollowup(std::string_view arg);
  term::Cmd askFollowup(int step, std::string_view question);
  term::Cmd runSave(std::string_view arg);
  term::Cmd onFollowup(const followupMsg& m);
  term::Cmd onSave(const saveMsg& m);
  void pushAnswerText(std::string_view label, std::string_view text, std::string_view footer);
  std::optional<term::Cmd> handleStudy(const term::Msg& msg);

  // --- Splash (splash.cpp) ---
  double splashFade(TimePoint now) const;
  std::string viewSplash() const;

  // --- History browser (history.cpp), usage chart (usage.cpp), buying
  // tokens and purchases (buy.cpp); their messages are in history.h, usage.h and buy.h ---
  std::shared_ptr<historyBrowser> browser;  // the open history browser
  term::Cmd runHistory(std::string_view arg);
  term::Cmd openBrowser(std::string_view search, bool savedOnly);
  term::Cmd loadHistory(int64_t offset);
  term::Cmd loadDetail(int64_t id, bool open);
  term::Cmd peek();
  term::Cmd moveSelection(int n);
  term::Cmd updateBrowser(const term::KeyMsg& key);
  term::Cmd updateBrowserInput(const term::Msg& msg);
  std::optional<term::Cmd> handleBrowser(const term::Msg& msg);
  void openSolve(const wire::SolveDetail& d);
  void pushFinished(std::string_view text);
  std::string viewBrowser(std::string_view header) const;
  std::string historyList(int width) const;
  std::string historyPreview(int width, int height) const;
  int listWidth() const;
  term::Cmd runUsage(std::string_view arg);
  void pushUsage(std::vector<wire::UsageDay> days);
  term::Cmd runBuy(std::string_view arg);
  void openBuyPicker(const std::vector<wire::Package>& packages);
  term::Cmd startCheckout(std::string packageID);
  term::Cmd onCheckout(const wire::Checkout& checkout);
  term::Cmd pollCheckout(std::string sessionID, TimePoint deadline);
  term::Cmd runPurchases(std::string_view arg);
  std::optional<term::Cmd> handleTokens(const term::Msg& msg);

  // --- Pictures (pictures.cpp) and worksheets (worksheet.cpp) ---
  bool pendingSheet = false;  // the next picture is a worksheet photo
  std::vector<fileMatch> fileMatches;
  std::string filesFor;  // the input text fileMatches was made for
  // The last completion whose name the input had to clean to show: what
  // the input shows and the real path it stands for.
  std::string completedShown, completedReal;
  std::shared_ptr<worksheetRun> sheet;
  term::Cmd runImage(std::string_view arg);
  term::Cmd startSnip();
  term::Cmd snipCmd() const;
  term::Cmd loadImageCmd(std::string path) const;
  term::Cmd onImage(const imageMsg& m);
  std::string realPath(std::string_view typed) const;
  void syncFileMatches();
  void completeFile();
  const fileMatch* selectedFile() const;
  std::string viewFiles() const;
  std::optional<term::Cmd> handlePictures(const term::Msg& msg);
  term::Cmd runWorksheet(std::string_view arg);
  term::Cmd snipWorksheet();
  term::Cmd readWorksheet(std::string dataURL);
  term::Cmd onWorksheetRead(const wire::Worksheet& w);
  term::Cmd updateSheet(const term::KeyMsg& key);
  std::string viewSheet() const;
  term::Cmd nextSheetQuestion();
  void sheetSolved(bool ok);
  // Writes the sheet (or its absence) for the next run; reads it back for
  // the signed-in account when none is open.
  Result<void> keepSheet();
  void restoreSheet();
  // --- Practice questions (practice.cpp), progress, streak and weekly goal
  // (progress.cpp); their messages are in practice.h and progress.h ---
  std::shared_ptr<practiceRun> practice;  // the open practice question, or null
  term::Cmd runPractice(std::string_view arg);
  term::Cmd runReveal(std::string_view arg);
  std::optional<term::Cmd> handlePractice(const term::Msg& msg);
  term::Cmd runProgress(std::string_view arg);
  term::Cmd runGoal(std::string_view arg);
  term::Cmd insightsCmd(bool announce) const;
  void pushProgress(const wire::Insights& in, std::vector<wire::UsageDay> days);
  std::optional<term::Cmd> handleProgress(const term::Msg& msg);
};

// --- Helpers shared by the screens ------------------------------------------------------

// The built-in lists, used until the service sends its own.
std::vector<wire::Difficulty> fallbackDifficulties();
std::vector<wire::Subject> fallbackSubjects();
wire::Prices defaultPrices();

// The answer's verdict says it is correct.
bool isCorrect(const answer::answerState& a);

// The student's working as a transcript drawing: each wrapped line behind
// a faint bar.
std::function<std::string(int width)> workingCard(std::string_view working);

// The transcript's last row while scrolled up as an answer comes in.
inline constexpr std::string_view kNewOutput = "New output below";

// TAVRIN_PLAIN is set (and not "0"): start with the plain screen.
bool plainFromEnv();
// Box-drawing characters and blocks as ASCII ("-", "|", "+", "#"), for the
// plain screen.
std::string asciiBoxes(std::string_view s);

// How many questions alt+up can bring back.
inline constexpr size_t kRecallSize = 50;

// How long a service call may take: an ordinary request, and one the tutor
// works on (a solve, a follow-up, a practice question, a worksheet read).
inline constexpr std::chrono::seconds kRequestLimit{20};
inline constexpr std::chrono::seconds kTutorLimit{180};

// What a service call that answers nothing fills in: nothing.
struct fillNothing {
  template <typename Msg, typename Value>
  void operator()(Msg&, Value&&) const {}
};

// One background service call. `call(client, deadline)` runs on a copy of
// the client, with a deadline of `limit` from when the command starts; the
// command answers with a copy of `msg` (made with what the answer is matched
// by) whose `err` is the call's error, or, when the call succeeded, that
// `fill(msg, value)` filled from the value it returned.
//
//   return serviceCmd(
//       *client, kRequestLimit, usageMsg{},
//       [days](const api::Client& c, const Deadline& dl) { return c.Usage(dl, days); },
//       [](usageMsg& m, std::vector<wire::UsageDay> d) { m.days = std::move(d); });
template <typename Msg, typename Call, typename Fill = fillNothing>
term::Cmd serviceCmd(const api::Client& client, std::chrono::seconds limit, Msg msg, Call call,
                     Fill fill = {}) {
  return [c = client, limit, msg = std::move(msg), call = std::move(call),
          fill = std::move(fill)]() -> term::Msg {
    ScopedDeadline dl(limit);
    Msg m = msg;
    auto r = call(c, dl.get());
    if constexpr (std::is_void_v<typename decltype(r)::value_type>) {
      (void)fill;  // an answer without a value fills nothing in
      if (!r) m.err = r.error();
    } else {
      if (r)
        fill(m, std::move(*r));
      else
        m.err = r.error();
    }
    return m;
  };
}

// Text in a palette colour (a hex colour text).
std::string styled(std::string_view hex, std::string_view text);
// OSC 8 hyperlink.
std::string hyperlink(std::string_view url, std::string_view text);
// Control characters removed: what an address may carry into the terminal.
std::string cleanAddress(std::string_view url);
// The address, cleaned, cut into pieces of exactly `w` columns, one a line,
// each underlined in the accent colour and linking to the whole address.
std::string linkLines(std::string_view url, int w);
// One line with `left` at the start and `right` at the end of `width` columns.
std::string spread(std::string_view left, std::string_view right, int width);
// Cut to `width` columns with "…".
std::string clip(std::string_view s, int width);
// The banner: the product name in four lines of block letters.
std::string_view banner();
// The account card and the sessions card, drawn at a width. The sessions
// card reads the wall clock when drawn, for how long ago each login was used.
std::function<std::string(int width)> accountCard(const wire::Me& me);
std::function<std::string(int width)> sessionsCard(
    std::vector<wire::Session> sessions, std::string settingsURL,
    std::function<std::chrono::system_clock::time_point()> wallNow);
// The terms version as a date people read ("1 March 2026"), or the version
// cleaned of control characters when it is no date.
std::string TermsVersionLabel(std::string_view version);

}  // namespace tavrin::app
