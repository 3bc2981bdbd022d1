// Copying the last answer as plain text: the prettified lines the student
// reads, without gutters or colour, one line a paragraph. Through the
// terminal (OSC 52) where it is known to take it, else the platform's
// clipboard tool.
#include <algorithm>

#include "answer/layout.h"
#include "app/model.h"
#include "core/utf8.h"
#include "platform/clipboard.h"
#include "term/terminal.h"

namespace tavrin::app {

namespace {

// Wide enough that no paragraph wraps.
constexpr int kUnwrapped = 1 << 14;

std::string answerText(const answer::answerState& a) {
  std::vector<answer::Section> kept;
  std::copy_if(a.sections.begin(), a.sections.end(), std::back_inserter(kept),
               [](const answer::Section& s) { return s.Kind != answer::SectionKind::Warn; });
  std::string out;
  for (const answer::row& r : answer::layoutSections(kept, kUnwrapped)) {
    out += utf8::Encode(r.text);
    out += '\n';
  }
  while (out.ends_with("\n\n")) out.pop_back();
  return out;
}

}  // namespace

std::string model::takeOutput() {
  return std::exchange(pendingOutput, {});
}

term::Cmd model::runCopy(std::string_view) {
  auto it = std::find_if(entries.rbegin(), entries.rend(),
                         [](const entryPtr& e) { return e->answer != nullptr; });
  if (it == entries.rend()) {
    pushInfo("No answer to copy yet.");
    return nullptr;
  }
  std::string text = answerText(*(*it)->answer);
  if (platform::TerminalCopies()) {
    pendingOutput += term::Osc52(text);
    pushInfo("Copied the last answer.");
    return nullptr;
  }
  return [text = std::move(text)]() -> term::Msg {
    copyMsg m;
    if (auto r = platform::CopyText(text); !r) m.err = r.error();
    return m;
  };
}

term::Cmd model::onCopied(const copyMsg& m) {
  if (m.err)
    pushError("Couldn't copy the answer: " + m.err->message() +
              ". Select it with the mouse instead.");
  else
    pushInfo("Copied the last answer.");
  return nullptr;
}

}  // namespace tavrin::app
