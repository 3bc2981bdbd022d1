// Snipping on Windows: the system's screen-clipping overlay, driven by a
// PowerShell script that waits for the picture to land on the clipboard.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "pictures/snip.h"

namespace tavrin::pictures {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exits 0 once a new picture is on the clipboard and saved as PNG to
// TAVRIN_SNIP_PATH; exits 2 when the overlay closes without one (after a
// moment's grace, since it closes just before the clipboard is written) or
// when nothing arrives within 90 seconds.
constexpr wchar_t kSnipScript[] =
    LR"PS($ErrorActionPreference = 'Stop'
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing
Add-Type -TypeDefinition 'using System.Runtime.InteropServices; namespace Tavrin { public static class Clip { [DllImport("user32.dll")] public static extern uint GetClipboardSequenceNumber(); } }'
$out = $env:TAVRIN_SNIP_PATH
$before = [Tavrin.Clip]::GetClipboardSequenceNumber()
Start-Process 'ms-screenclip:'
$until = (Get-Date).AddSeconds(90)
$seen = $false
$goneAt = $null
while ((Get-Date) -lt $until) {
  Start-Sleep -Milliseconds 200
  if ([Tavrin.Clip]::GetClipboardSequenceNumber() -ne $before) {
    $image = $null
    try {
      if ([System.Windows.Forms.Clipboard]::ContainsImage()) {
        $image = [System.Windows.Forms.Clipboard]::GetImage()
      }
    } catch {
      $image = $null
    }
    if ($image -ne $null) {
      $image.Save($out, [System.Drawing.Imaging.ImageFormat]::Png)
      exit 0
    }
  }
  $overlay = Get-Process -Name 'ScreenClippingHost' -ErrorAction SilentlyContinue
  if ($overlay) {
    $seen = $true
    $goneAt = $null
  } elseif ($seen) {
    if ($goneAt -eq $null) {
      $goneAt = Get-Date
    } elseif (((Get-Date) - $goneAt).TotalMilliseconds -gt 1500) {
      exit 2
    }
  }
}
exit 2
)PS";

// Converts UTF-16 to UTF-8 in two calls: the first, without a buffer, returns the byte count, and
// the second fills a string of that size. Empty input returns early because the API treats a
// length of zero as an error.
std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, so it must be released with
  // LocalFree. Inserts are ignored because no arguments are supplied for them.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = n ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  // System texts usually end in a full stop and a line break; removing them lets the text sit
  // inside a longer message, such as the brackets of SnipUnavailable.
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) {
    s.pop_back();
  }
  return s;
}

// One argument quoted so that the usual command-line parsing reads it back
// exactly: backslashes are doubled only before a double quote.
std::wstring quoteArg(std::wstring_view arg) {
  std::wstring out = L"\"";
  // Backslashes are counted and held back until the next character shows whether they need
  // doubling.
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      // Doubles the held backslashes and adds one to escape the quote: one backslash before a
      // quote becomes three, which read back as one backslash and a literal quote.
      out.append(slashes * 2 + 1, L'\\');
      slashes = 0;
    } else {
      out.append(slashes, L'\\');
      slashes = 0;
    }
    if (c != L'\\') out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

// Sole owner of a Windows handle, closed on scope exit. Null and INVALID_HANDLE_VALUE both count
// as nothing to close, since CreateFileW reports failure with the latter while other calls use
// null.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE get() const { return h_; }
  // For calls that return a handle through a pointer: whatever was held is closed first, so the
  // overwritten value does not leak.
  HANDLE* put() {
    reset();
    return &h_;
  }

 private:
  HANDLE h_ = nullptr;
};

// A fresh folder for the picture, removed with everything in it on scope exit.
class TempFolder {
 public:
  explicit TempFolder(fs::path p) : path_(std::move(p)) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Result<fs::path> makeTempFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail("can't find the temporary folder: " + ec.message());
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[32];
    std::swprintf(name, 32, L"tavrin-snip-%08x", static_cast<unsigned>(rd()));
    fs::path p = base / name;
    // create_directory returns false without an error when the folder already exists, so a name in
    // use leads to another random one and an existing folder is not adopted. A real error ends the
    // search at once.
    if (fs::create_directory(p, ec)) return p;
    if (ec) return fail("can't make a temporary folder: " + ec.message());
  }
  return fail("can't make a temporary folder");
}

// This program's environment with name=value added (replacing any earlier
// value), as the block CreateProcessW takes.
std::wstring environmentWith(std::wstring_view name, std::wstring_view value) {
  std::wstring block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    // The block is a run of zero-terminated entries closed by an empty one, so the loop steps over
    // each terminator and stops at an empty string.
    for (wchar_t* p = env; *p; p += std::wcslen(p) + 1) {
      std::wstring_view entry(p);
      // Windows variable names ignore case, hence the comparison without it. Requiring "=" right
      // after the name keeps longer names that merely begin the same way.
      bool same = entry.size() > name.size() && entry[name.size()] == L'=' &&
                  _wcsnicmp(p, name.data(), name.size()) == 0;
      if (same) continue;
      block.append(entry);
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  block.append(name);
  block.push_back(L'=');
  block.append(value);
  block.push_back(L'\0');
  // The first zero ended the last entry; this one ends the whole block.
  block.push_back(L'\0');
  return block;
}

}  // namespace

Result<std::string> snipWindows(const SnipDeadline& deadline) {
  auto folderPath = makeTempFolder();
  if (!folderPath) return fail(folderPath.error());
  // Owns the folder from here on, so every later return removes it. Being declared before the
  // handles, it is destroyed after them.
  TempFolder folder(*folderPath);
  const fs::path file = folder.path() / L"snip.png";

  // PowerShell from the system folder, never from the current one.
  wchar_t sysdir[MAX_PATH];
  UINT len = GetSystemDirectoryW(sysdir, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return fail(SnipUnavailable(systemMessage(GetLastError())));
  std::wstring exe = std::wstring(sysdir, len) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  // The Windows Forms clipboard needs a single-threaded apartment, hence -STA; -NoProfile keeps
  // the user's profile scripts from running first.
  std::wstring cmdline =
      quoteArg(exe) + L" -NoProfile -NonInteractive -STA -Command " + quoteArg(kSnipScript);
  // Passing the path through the environment leaves the script text constant, with no path to
  // escape inside it.
  std::wstring env = environmentWith(L"TAVRIN_SNIP_PATH", file.wstring());

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle errRead, errWrite;
  if (!CreatePipe(errRead.put(), errWrite.put(), &inherit, 0)) {
    return fail(SnipUnavailable(systemMessage(GetLastError())));
  }
  // CreatePipe made both ends inheritable; the reading end belongs to this process alone.
  SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, OPEN_EXISTING, 0, nullptr));
  if (nul.get() == INVALID_HANDLE_VALUE)
    return fail(SnipUnavailable(systemMessage(GetLastError())));

  // Only these two handles are passed on to the script.
  HANDLE passOn[2] = {nul.get(), errWrite.get()};
  SIZE_T attrSize = 0;
  // This call is expected to fail: it only reports how many bytes the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::string attrBuf(attrSize, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) ||
      !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passOn, sizeof passOn,
                                 nullptr, nullptr)) {
    return fail(SnipUnavailable(systemMessage(GetLastError())));
  }
  STARTUPINFOEXW si{};
  // The size must be that of the extended structure, and EXTENDED_STARTUPINFO_PRESENT must be set
  // below, for the handle list to be honoured.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = nul.get();
  si.StartupInfo.hStdError = errWrite.get();
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to the command line, so it gets a mutable buffer. Inheritance must be
  // on even with a handle list, and the Unicode flag is needed because the environment block is
  // wide text.
  BOOL started =
      CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                     env.data(), nullptr, &si.StartupInfo, &pi);
  // Saved at once, because the cleanup calls that follow may overwrite the thread's last error.
  DWORD startError = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  // This process must give up its writing end: while it stayed open, the reader would not see the
  // end of the stream and the join below would hang.
  errWrite.reset();
  nul.reset();
  if (!started) return fail(SnipUnavailable(systemMessage(startError)));
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);

  // Standard error is read (so the script never blocks on a full pipe) and
  // dropped.
  std::thread reader([h = errRead.get()] {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    }
  });

  std::optional<Error> timedOut;
  for (;;) {
    DWORD wait = static_cast<DWORD>(deadline.nextWait(100ms).count());
    // Any result but a time-out ends the loop, including a failed wait; the exit code is examined
    // afterwards.
    if (WaitForSingleObject(process.get(), wait) != WAIT_TIMEOUT) break;
    if (deadline.expired()) {
      TerminateProcess(process.get(), 1);
      // TerminateProcess only requests the end, so this waits until the process is really gone.
      WaitForSingleObject(process.get(), INFINITE);
      // When both limits have passed, the caller's reason is the one reported.
      timedOut = deadline.caller.err() ? *deadline.caller.err() : *deadline.own.err();
      break;
    }
  }
  reader.join();

  if (timedOut) return fail(SnipUnavailable(timedOut->message()));
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) {
    return fail(SnipUnavailable(systemMessage(GetLastError())));
  }
  // The script also uses 2 when its own 90 seconds run out, so an unanswered overlay normally ends
  // as a cancelled snip well before kSnipLimit.
  if (code == 2) return fail(ErrSnipCancelled());
  if (code != 0) return fail(SnipUnavailable("exit status " + std::to_string(code)));
  // Narrowed to UTF-8 because ReadFileUpTo converts it back on Windows. The bytes are in memory
  // before folder's destructor deletes the file.
  return ReadFileUpTo(narrow(file.wstring()), kMaxImageBytes);
}

// Nothing is probed here; a script that can't start or fails shows up only as an error from
// snipWindows.
bool CanSnip() {
  return true;
}

}  // namespace tavrin::pictures

#endif  // _WIN32
