// Keeping Tavrin current from inside the app: the release check at start and
// with /update, the offer once the chat is idle, the download task with its
// progress row, and /autoupdate.
#include <cstdio>

#include "answer/sanitize.h"
#include "app/model.h"
#include "core/ascii.h"
#include "core/constants.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "term/job.h"
#include "term/text.h"
#include "theme/theme.h"
#include "update/update.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// Turns a release check into an installed update. releaseCmd asks the service, and onRelease drops
// the reply, keeps it in updateOffer or hands it to startUpdate. A kept offer waits until
// offerUpdate finds the chat idle and shows a picker. startUpdate downloads and installs in a
// background job that reports back through messages, and onUpdateDone ends the run. The updating
// pointer marks a run in progress: it blocks a second one and must be cleared before another can
// start.
constexpr auto kUpdateLimit = 300s;
constexpr auto kProgressEvery = 80ms;
constexpr double kMegabyte = 1048576.0;
constexpr std::string_view kAutoOn = "Auto update is on. Turn it off with /autoupdate off.";

std::string running() {
  return std::string(Identity().version);
}

std::string megabytes(int64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / kMegabyte);
  return buf;
}

}  // namespace

std::string updateRun::view(int width) const {
  const std::string label =
      theme::fg(theme::theme.muted).render("Downloading v" + answer::sanitize(version));
  if (total <= 0)
    return label + theme::fg(theme::theme.muted).render("  " + megabytes(got) + " MB");
  // The bar gets what is left after 40 columns for the text, kept between 10 and 30 cells. At
  // width 60 it has 20 cells, and 3 MB of 12 MB fills 20 * 3 / 12 = 5 of them. Limiting got to
  // total keeps the fill inside the bar.
  const int bar = std::clamp(width - 40, 10, 30);
  const int filled = static_cast<int>(static_cast<int64_t>(bar) * std::min(got, total) / total);
  std::string full, empty;
  for (int i = 0; i < filled; ++i) full += "\u2588";
  for (int i = filled; i < bar; ++i) empty += "\u2591";
  char pct[16];
  std::snprintf(pct, sizeof pct, "%3lld%%", static_cast<long long>(got * 100 / total));
  const std::string figures =
      std::string(pct) + "  " + megabytes(got) + " / " + megabytes(total) + " MB";
  return label + "  " + theme::fg(theme::theme.accent).render(full) +
         theme::fg(theme::theme.faint).render(empty) + " " +
         theme::fg(theme::theme.muted).render(figures);
}

term::Cmd model::releaseCmd(bool manual) const {
  return serviceCmd(
      *client, kRequestLimit, releaseMsg{.manual = manual},
      [](const api::Client& c, const Deadline& dl) { return c.AppVersion(dl); },
      [](releaseMsg& m, wire::AppRelease r) {
        m.release = std::make_shared<wire::AppRelease>(std::move(r));
      });
}

std::string model::downloadURL(const wire::AppRelease& r) const {
  auto it = r.Downloads.find(std::string(update::kReleaseKey));
  if (it == r.Downloads.end()) return "";
  const std::string& url = it->second;
  // An https address is taken as it is; plain http passes only when the service itself is reached
  // over http. An empty result means no usable download, and onRelease then starts and offers
  // nothing.
  if (url.starts_with("https://")) return url;
  if (url.starts_with("http://") && client->base().starts_with("http://")) return url;
  return "";
}

term::Cmd model::onRelease(const releaseMsg& m) {
  if (m.err || !m.release || m.release->Version.empty()) {
    if (m.manual) pushError("Couldn't check for updates. Try again later.");
    return nullptr;
  }
  // The message is const and its release shared, so the version is cleaned in a copy. The
  // comparison, the prompts and the download all use that copy.
  auto rel = std::make_shared<wire::AppRelease>(*m.release);
  rel->Version = answer::sanitize(rel->Version);
  // Only a newer release: an older one, however well signed, would undo
  // the fixes made since.
  if (!update::Newer(rel->Version, running()) || downloadURL(*rel).empty()) {
    if (m.manual) pushInfo("You're on the latest version, v" + running() + ".");
    return nullptr;
  }
  // A manual check goes straight on to the download, as does a quiet one with AutoUpdate on.
  // Otherwise the release is kept for offerUpdate, unless NoUpdatePrompt is set.
  if (!m.manual && !cfg->AutoUpdate) {
    if (!cfg->NoUpdatePrompt) updateOffer = std::move(rel);
    return nullptr;
  }
  return startUpdate(*rel);
}

term::Cmd model::offerUpdate() {
  // Until the chat is free, with no overlay, no answer awaited or being typed out and an empty
  // input, the offer simply stays in updateOffer.
  if (!updateOffer || screen != screenChat || front() != overlayNone || solving || typing ||
      !input.value().empty())
    return nullptr;
  // Taking the offer out of the model means it is shown once; the picker's items hold the release
  // from here on.
  auto rel = std::move(updateOffer);
  updateOffer = nullptr;
  const std::string notes(TrimSpace(answer::sanitize(rel->Notes)));
  if (!notes.empty()) pushInfo("What's new in v" + rel->Version + ":\n" + notes);
  auto p = std::make_shared<app::picker>();
  p->title = "Tavrin v" + rel->Version + " is out. You have v" + running() + ".";
  p->items.push_back({"Update now", "Download v" + rel->Version + " and install it",
                      [rel](model& m) { return m.startUpdate(*rel); }});
  p->items.push_back({"Turn on auto update",
                      "Install this and future versions by themselves at launch", [rel](model& m) {
                        m.cfg->AutoUpdate = true;
                        m.cfg->NoUpdatePrompt = false;
                        m.save();
                        m.pushInfo(kAutoOn);
                        return m.startUpdate(*rel);
                      }});
  p->items.push_back({"Not now", "Ask again next time Tavrin starts",
                      [](model&) -> term::Cmd { return nullptr; }});
  p->items.push_back(
      {"Don't ask again", "Check for updates yourself with /update", [](model& m) -> term::Cmd {
         m.cfg->NoUpdatePrompt = true;
         m.save();
         m.pushInfo(
             "Tavrin won't ask about updates. Use /update to update, or "
             "/autoupdate on to have it done for you.");
         return nullptr;
       }});
  openPicker(std::move(p));
  return nullptr;
}

term::Cmd model::startUpdate(const wire::AppRelease& r) {
  if (updating) return nullptr;
  auto run = std::make_shared<updateRun>();
  run->version = r.Version;
  auto row = std::make_shared<entry>();
  row->live = [] { return true; };
  row->draw = [run](int w) { return run->view(w); };
  // The entry's draw function owns run, while run refers back to the entry weakly, hence the
  // lock() in onUpdateDone. An owning pointer here would form a cycle that keeps both alive.
  run->row = row;
  updating = run;
  push(row);
  vp.gotoBottom();

  // The job owns its copies. Progress never waits for the screen: a report
  // that finds the queue full is dropped. The end is always delivered.
  return term::Job(1, [url = downloadURL(r), version = r.Version](term::JobSink& out) {
    ScopedDeadline dl(kUpdateLimit);
    // Starting one interval in the past lets the first report through at once. Later ones are held
    // to one per 80 ms, except a report where got equals total.
    auto last = clock::now() - kProgressEvery;
    auto progress = [&](int64_t got, int64_t total) {
      const auto t = clock::now();
      if (t - last < kProgressEvery && got != total) return;
      // last moves on only when the queue took the report, so after a dropped one the next may go
      // out without waiting.
      if (out.offer(term::Msg(updateProgressMsg{got, total}))) last = t;
    };
    updateDoneMsg done;
    done.version = version;
    auto path = update::Download(dl, url, version, progress);
    if (!path)
      done.err = path.error();
    else if (auto in = update::Install(*path); !in)
      done.err = in.error();
    out.send(term::Msg(std::move(done)));
  });
}

void model::onUpdateDone(const updateDoneMsg& m) {
  // The row may be gone from memory already, so it is reached through the weak pointer. Clearing
  // updating afterwards lets a failed update be tried again.
  if (updating)
    if (auto row = updating->row.lock()) std::erase(entries, row);
  updating = nullptr;
  if (m.err)
    pushError("Couldn't update: " + sentence(m.err->message()));
  else
    pushInfo("Tavrin v" + m.version + " is installed. Restart Tavrin to start using it.");
}

term::Cmd model::runUpdate(std::string_view) {
  if (updating) {
    pushInfo("An update is already downloading.");
    return nullptr;
  }
  pushInfo("Checking for updates\u2026");
  return releaseCmd(true);
}

term::Cmd model::runAutoUpdate(std::string_view arg) {
  const std::string a = Lower(arg);
  if (a.empty()) {
    pushInfo(cfg->AutoUpdate ? kAutoOn : "Auto update is off. Turn it on with /autoupdate on.");
  } else if (a == "on") {
    cfg->AutoUpdate = true;
    cfg->NoUpdatePrompt = false;
    save();
    pushInfo("Auto update is on. New versions install by themselves when Tavrin starts.");
    // This check is a quiet one: with AutoUpdate now on, onRelease starts a newer version without
    // asking and says nothing when there is none.
    return releaseCmd(false);
  } else if (a == "off") {
    cfg->AutoUpdate = false;
    save();
    pushInfo("Auto update is off. Tavrin will ask before updating.");
  } else {
    pushError("Usage: /autoupdate on or /autoupdate off.");
  }
  return nullptr;
}

}  // namespace tavrin::app
