// Pictures in the app: the /image command and its menu, snipping the
// screen, a picture arriving (attached to the next question, or read as a
// worksheet), and completing file names after "/image " and "/worksheet ".
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "answer/sanitize.h"
#include "app/model.h"
#include "core/ascii.h"
#include "core/utf8.h"
#include "pictures/image.h"
#include "pictures/snip.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImagePrefix = "/image ";
constexpr std::string_view kWorksheetPrefix = "/worksheet ";

bool isImageFile(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = Lower(name.substr(dot));
  return std::find(std::begin(imageExtensions), std::end(imageExtensions), ext) !=
         std::end(imageExtensions);
}

}  // namespace

std::string displayName(std::string_view name) {
  // A name on disk may hold any byte but "/" and NUL: escape sequences,
  // line breaks, bidirectional overrides. Control characters become "?"
  // (so the name keeps its length and shows that something is there), and
  // sanitize takes what is left (overrides, broken UTF-8).
  std::u32string cps = utf8::Decode(name);
  for (char32_t& c : cps)
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) c = U'?';
  return answer::sanitize(utf8::Encode(cps));
}

std::string_view filePathPrefix(std::string_view text) {
  if (text.starts_with(kImagePrefix)) return kImagePrefix;
  if (text.starts_with(kWorksheetPrefix)) return kWorksheetPrefix;
  return {};
}

std::vector<fileMatch> listImageFiles(std::string_view typed) {
  while (!typed.empty() && (typed.front() == '"' || typed.front() == '\'')) typed.remove_prefix(1);
  const size_t slash = typed.rfind('/');
  const std::string folderPart =
      slash == std::string_view::npos ? std::string() : std::string(typed.substr(0, slash + 1));
  const std::string prefix =
      Lower(slash == std::string_view::npos ? typed : typed.substr(slash + 1));
  const std::string folder = folderPart.empty() ? std::string(".") : pictures::expandHome(folderPart);

  std::vector<fileMatch> folders, files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!Lower(name).starts_with(prefix)) continue;
    if (name.starts_with(".") && !prefix.starts_with(".")) continue;
    // A link counts as a folder when what it points at is one; a link
    // whose target cannot be looked up counts as a file.
    std::error_code sec;
    const bool dir = fs::is_directory(it->path(), sec);
    if (dir) {
      folders.push_back({displayName(name) + "/", folderPart + name + "/", true});
    } else if (isImageFile(name)) {
      files.push_back({displayName(name), folderPart + name, false});
    }
  }
  const auto byLabel = [](const fileMatch& a, const fileMatch& b) {
    return Lower(a.label) < Lower(b.label);
  };
  std::sort(folders.begin(), folders.end(), byLabel);
  std::sort(files.begin(), files.end(), byLabel);
  folders.insert(folders.end(), files.begin(), files.end());
  return folders;
}

void fileFirstWithoutSnipTool(picker& p) {
  // With nothing to snip with, Enter on the menu should not lead to an
  // error: "File" comes first, and Snip stays to say what to install.
  if (p.items.size() >= 2 && p.items[0].label == "Snip" && !pictures::CanSnip())
    std::swap(p.items[0], p.items[1]);
}

// --- The /image command ------------------------------------------------------------------

term::Cmd model::runImage(std::string_view arg) {
  if (arg == "snip") return startSnip();
  if (arg == "clear") {
    imageName.clear();
    imageData.clear();
    return nullptr;
  }
  if (!arg.empty()) return loadImageCmd(realPath(arg));
  auto p = std::make_shared<app::picker>();
  p->title = "Add an image";
  p->items.push_back(
      {"Snip", "Select part of your screen", [](model& m) { return m.startSnip(); }});
  p->items.push_back({"File", "Choose an image file", [](model& m) -> term::Cmd {
                        m.input.setValue(kImagePrefix);
                        m.input.cursorEnd();
                        return nullptr;
                      }});
  fileFirstWithoutSnipTool(*p);
  if (!imageData.empty()) {
    p->items.push_back({"Remove", imageName, [](model& m) -> term::Cmd {
                          m.imageName.clear();
                          m.imageData.clear();
                          return nullptr;
                        }});
  }
  openPicker(std::move(p));
  return nullptr;
}

term::Cmd model::startSnip() {
  if (snipping) return nullptr;
  snipping = true;
  return snipCmd();
}

term::Cmd model::snipCmd() const {
  // No deadline of its own: the snip's five-minute limit applies.
  return []() -> term::Msg {
    imageMsg m;
    if (auto r = pictures::SnipImage()) {
      m.name = std::move(r->name);
      m.dataURL = std::move(r->dataURL);
    } else {
      m.err = r.error();
    }
    return m;
  };
}

term::Cmd model::loadImageCmd(std::string path) const {
  return [path = std::move(path)]() -> term::Msg {
    imageMsg m;
    if (auto r = pictures::LoadImage(path)) {
      m.name = std::move(r->name);
      m.dataURL = std::move(r->dataURL);
    } else {
      m.err = r.error();
    }
    return m;
  };
}

term::Cmd model::onImage(const imageMsg& m) {
  snipping = false;
  const bool forSheet = std::exchange(pendingSheet, false);
  if (m.err) {
    if (!m.err->is<pictures::SnipCancelled>()) pushError(sentence(m.err->message()));
    return nullptr;
  }
  if (forSheet) return readWorksheet(m.dataURL);
  // The name is kept as it will be shown: a file's name may hold anything.
  imageName = displayName(m.name);
  imageData = m.dataURL;
  return nullptr;
}

std::optional<term::Cmd> model::handlePictures(const term::Msg& msg) {
  if (const auto* m = msg.getIf<imageMsg>()) return onImage(*m);
  if (const auto* m = msg.getIf<worksheetReadMsg>()) {
    solving = false;
    if (m->err) return studyFailed(*m->err);
    if (!m->sheet) return term::Cmd{};
    return onWorksheetRead(*m->sheet);
  }
  return std::nullopt;
}

// --- File-name completion -----------------------------------------------------------------

std::string model::realPath(std::string_view typed) const {
  // The input cleans what it holds, so a completed name with control
  // characters in it reads differently there; the completion remembers the
  // real one. The command runner trims its argument, so the shown text may
  // come back without its spaces (cleaned characters) at either end.
  if (completedShown.empty()) return std::string(typed);
  std::string_view shown = completedShown;
  if (typed.starts_with(shown)) return completedReal + std::string(typed.substr(shown.size()));
  while (!shown.empty() && shown.front() == ' ') shown.remove_prefix(1);
  if (!shown.empty() && typed.starts_with(shown))
    return completedReal + std::string(typed.substr(shown.size()));
  while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
  if (!shown.empty() && typed == shown) return completedReal;
  return std::string(typed);
}

void model::syncFileMatches() {
  const std::string text = input.value();
  if (text == filesFor) return;
  filesFor = text;
  paletteIndex = 0;
  fileMatches.clear();
  const std::string_view prefix = filePathPrefix(text);
  if (prefix.empty()) return;
  const std::string_view rest = std::string_view(text).substr(prefix.size());
  if (rest == "snip" || rest == "clear") return;
  fileMatches = listImageFiles(realPath(rest));
}

const fileMatch* model::selectedFile() const {
  if (fileMatches.empty()) return nullptr;
  const int n = static_cast<int>(fileMatches.size());
  return &fileMatches[static_cast<size_t>(std::clamp(paletteIndex, 0, n - 1))];
}

void model::completeFile() {
  const fileMatch* f = selectedFile();
  if (!f) return;
  const std::string prefix(filePathPrefix(input.value()));
  const std::string value = f->value;
  input.setValue(prefix + value);
  input.cursorEnd();
  const std::string shown = input.value().substr(std::min(prefix.size(), input.value().size()));
  if (shown != value) {
    completedShown = shown;
    completedReal = value;
  } else {
    completedShown.clear();
    completedReal.clear();
  }
}

std::string model::viewFiles() const {
  const int n = static_cast<int>(fileMatches.size());
  const int sel = std::min(paletteIndex, n - 1);
  const int rows = popupRows(n);
  int first = std::max(std::min(sel - rows / 2, n - rows), 0);
  std::string out;
  for (int i = first; i < std::min(n, first + rows); ++i) {
    const fileMatch& f = fileMatches[static_cast<size_t>(i)];
    std::string line = " ";
    line += i == sel ? styled(theme::theme.accent, "› ") : "  ";
    line += i == sel ? theme::fg(theme::theme.accent).bold().render(f.label)
                     : styled(theme::theme.text, f.label);
    line += "  ";
    if (f.isDir) line += styled(theme::theme.muted, "folder");
    out += clip(line, width) + "\n";
  }
  return out + " " +
         styled(theme::theme.faint,
                "↑/↓ choose · tab complete · enter open or attach · esc cancel");
}

}  // namespace tavrin::app
