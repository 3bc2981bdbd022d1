// The Windows platform layer: the user PATH in the registry, the settings
// folder under %AppData%, the legacy-console rule and the console tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "config/config.h"
#include "platform/console.h"
#include "platform/install.h"
#include "platform/pathlist.h"
#include "platform/windows.h"

namespace tavrin::platform {
namespace {

// A scratch key under HKEY_CURRENT_USER standing in for "Environment".
constexpr std::string_view kKey = "Software\\TavrinTest\\Environment";

// The default state, with `exists` false and an empty text, stands for a missing key or value, so
// tests can tell that from a value that is present but empty.
struct RegValue {
  DWORD type = REG_NONE;
  std::string text;
  bool exists = false;
};

// Reads the value back through the registry API itself, so the checks don't lean on the code under
// test.
RegValue readPath() {
  HKEY h;
  RegValue v;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Widen(kKey).c_str(), 0, KEY_QUERY_VALUE, &h) !=
      ERROR_SUCCESS)
    return v;
  wchar_t buf[4096];
  // Sizes are in bytes, not characters: 8192 going in for the 4096 wide characters, and the length
  // of the stored data coming out. A longer value makes the query fail and leaves `exists` false.
  DWORD size = sizeof buf;
  if (RegQueryValueExW(h, L"Path", nullptr, &v.type, reinterpret_cast<BYTE*>(buf), &size) ==
      ERROR_SUCCESS) {
    v.exists = true;
    // The stored size normally counts the closing null: "C:\bin" comes back as 14 bytes, or 7
    // characters. The loop below strips such nulls so that the text compares equal to a plain
    // string.
    std::wstring w(buf, size / sizeof(wchar_t));
    while (!w.empty() && w.back() == L'\0') w.pop_back();
    v.text = Narrow(w);
  }
  RegCloseKey(h);
  return v;
}

// The type goes in as given, so a test decides between plain and expandable text. Missing keys
// along the path are created on the way.
void writePath(DWORD type, const std::wstring& text) {
  HKEY h;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Widen(kKey).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &h, nullptr),
            ERROR_SUCCESS);
  // The length is in bytes and includes the closing null, as the registry expects for strings: (6
  // + 1) * 2 = 14 for "C:\bin".
  ASSERT_EQ(RegSetValueExW(h, L"Path", 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

// The parent key is deleted before and after each test, so each begins with neither key nor value,
// even after a run that was cut short. The results are ignored because the key may not be there.
// The tests pass kKey to UserPathEdit to work on this scratch key.
class UserPath : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TavrinTest"); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TavrinTest"); }
};

const std::string kDir = "C:\\Users\\ana\\AppData\\Local\\Programs\\Tavrin";

TEST_F(UserPath, TypeIsKeptAndTextIsNotExpanded) {
  struct Case {
    const char* name;
    DWORD type;
    std::wstring before;
    std::string added, removed;
  };
  // In the second case, adding drops the two semicolons at the end and joins with a single one.
  // Removing the folder then gives the text without them, not the exact original.
  const Case cases[] = {
      {"plain", REG_SZ, L"C:\\bin", "C:\\bin;" + kDir, "C:\\bin"},
      {"expandable", REG_EXPAND_SZ, L"%USERPROFILE%\\bin;;", "%USERPROFILE%\\bin;" + kDir,
       "%USERPROFILE%\\bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writePath(c.type, c.before);
    // The result has two layers: the outer one tells whether the registry work succeeded, the
    // inner bool whether the value was changed.
    auto changed = UserPathEdit(PathAdd, kDir, kKey);
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_TRUE(*changed);
    RegValue v = readPath();
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.text, c.added);

    // Works on the value the add has just written, so each case covers a full round trip.
    changed = UserPathEdit(PathRemove, kDir, kKey);
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    v = readPath();
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.text, c.removed);
  }
}

TEST_F(UserPath, MissingValueIsCreatedExpandable) {
  auto changed = UserPathEdit(PathAdd, kDir, kKey);
  ASSERT_TRUE(changed) << changed.error().message();
  RegValue v = readPath();
  // With no old value there is no type to keep, so the new one is expandable. The text is the
  // folder alone, with no semicolon before it.
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(v.text, kDir);
}

TEST_F(UserPath, SameFolderIsLeftAlone) {
  // This entry differs from kDir in case and has a backslash and a space at its end, yet it counts
  // as the same folder. Nothing is added, and even the space stays.
  writePath(REG_SZ, L"C:\\X;C:\\USERS\\ANA\\APPDATA\\LOCAL\\PROGRAMS\\TAVRIN\\ ");
  auto changed = UserPathEdit(PathAdd, kDir, kKey);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
  EXPECT_EQ(readPath().text, "C:\\X;C:\\USERS\\ANA\\APPDATA\\LOCAL\\PROGRAMS\\TAVRIN\\ ");
}

TEST_F(UserPath, NonStringValueIsAnError) {
  HKEY h;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Widen(kKey).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &h, nullptr),
            ERROR_SUCCESS);
  // Stored directly, since writePath takes only text. A value of another type must bring an error
  // and not be read as a string.
  DWORD n = 7;
  RegSetValueExW(h, L"Path", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
  RegCloseKey(h);
  auto changed = UserPathEdit(PathAdd, kDir, kKey);
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().message().find("not a string value"), std::string::npos);
}

TEST(PathList, Edits) {
  struct Case {
    const char* name;
    PathEdit (*edit)(std::string_view, std::string_view);
    std::string before, after;
    bool changed;
  };
  // These edits work on text alone, without the registry. Removing takes out both copies of the
  // folder, also the one with a backslash at its end, but keeps the empty entry between others, so
  // "C:\a;;C:\b" remains. A %VARIABLE% form is compared as written and so counts as another
  // folder.
  const Case cases[] = {
      {"add to empty", PathAdd, "", kDir, true},
      {"add after two semicolons", PathAdd, "C:\\a;;", "C:\\a;" + kDir, true},
      {"variable form is another folder", PathAdd, "%LOCALAPPDATA%\\Programs\\Tavrin",
       "%LOCALAPPDATA%\\Programs\\Tavrin;" + kDir, true},
      {"remove both, keep empties", PathRemove, kDir + ";C:\\a;;" + kDir + "\\;C:\\b",
       "C:\\a;;C:\\b", true},
      {"remove absent", PathRemove, "C:\\a", "C:\\a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathEdit e = c.edit(c.before, kDir);
    EXPECT_EQ(e.text, c.after);
    EXPECT_EQ(e.changed, c.changed);
  }
}

TEST(Install, NeedsLocalAppData) {
  std::string saved = Getenv("LOCALAPPDATA");
  // A null value removes the variable altogether. Install() must then stop with the same error as
  // InstallDir().
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  auto dir = InstallDir();
  auto installed = Install();
  // Restored before the first ASSERT, so a failure can't leave later tests without the variable.
  SetEnvironmentVariableW(L"LOCALAPPDATA", Widen(saved).c_str());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "can't find your AppData folder");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "can't find your AppData folder");
}

TEST(Settings, LiveInAppData) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // GetTempPathW gives a path that ends in a backslash, so the folder name can follow directly.
  std::string root = Narrow(tmp) + "tavrin-settings-test";
  std::string saved = Getenv("AppData");

  // An empty value is treated like a missing one, which keeps the settings from landing in a path
  // without a root.
  SetEnvironmentVariableW(L"AppData", L"");
  auto none = config::Path();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "%AppData% is not defined");

  SetEnvironmentVariableW(L"AppData", Widen(root).c_str());
  auto path = config::Path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, root + "\\tavrin\\config.json");
  config::Config cfg;
  cfg.Token = "t0ken";
  cfg.Email = "ana@example.com";
  // The test makes neither the root nor the tavrin folder, so Save has to create both. Loading
  // afterwards shows that the token and email survive the trip through the file.
  ASSERT_TRUE(config::Save(cfg));
  auto loaded = config::Load();
  ASSERT_TRUE(loaded.status) << loaded.status.error().message();
  EXPECT_EQ(loaded.config.Token, "t0ken");
  EXPECT_EQ(loaded.config.Email, "ana@example.com");

  // The order goes from the inside out, because RemoveDirectoryW removes only empty folders.
  DeleteFileW(Widen(*path).c_str());
  RemoveDirectoryW(Widen(root + "\\tavrin").c_str());
  RemoveDirectoryW(Widen(root).c_str());
  SetEnvironmentVariableW(L"AppData", Widen(saved).c_str());
}

TEST(Console, LegacyConsoleRule) {
  struct Case {
    const char* wt;
    const char* program;
    bool legacy;
  };
  const Case cases[] = {{"", "", true}, {"1f2e", "", false}, {"", "vscode", false}};
  for (const auto& c : cases) {
    // On Windows an empty string removes the variable, so "" in the table means not set. Either
    // variable being set is enough to rule out the legacy console.
    _putenv_s("WT_SESSION", c.wt);
    _putenv_s("TERM_PROGRAM", c.program);
    EXPECT_EQ(usesLegacyConsole(), c.legacy) << c.wt << "/" << c.program;
  }
}

TEST(Console, PipesAreNoConsole) {
  HANDLE r, w;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  // The descriptor takes over the read handle, so _close closes both and only the write end needs
  // CloseHandle.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(r), 0);
  EXPECT_FALSE(IsConsole(fd));
  // A width of 0 is the answer for anything that has no console behind it.
  EXPECT_EQ(ConsoleWidth(fd), 0);
  _close(fd);
  CloseHandle(w);
}

}  // namespace
}  // namespace tavrin::platform
