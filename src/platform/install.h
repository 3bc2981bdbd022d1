// Installing the program for the current user, and the pause that keeps a
// double-clicked program's window open.
//
// The program is copied to $HOME/.local/bin/tavrin. The user's PATH is
// kept in ~/.profile: one marked line that puts the install folder in front
// of PATH, added by Install and removed by Uninstall. An entry naming the
// same folder (see SameFolder) counts as already there.
//
// On Windows the program is copied to %LOCALAPPDATA%\Programs\Tavrin\tavrin.exe
// and the folder is added to the user's own PATH, the "Path" value under
// HKEY_CURRENT_USER\Environment (see UserPathEdit), with PathAdd and
// PathRemove.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/pathlist.h"

namespace tavrin::platform {

// Copies the running program into the install folder (unless it is the
// installed copy) and adds that folder to the user's PATH. The message:
// "Installed to <path>\nOpen a new terminal and type: tavrin".
Result<std::string> Install();

// Removes the folder from the user's PATH and deletes the installed copy.
// The message: "Uninstalled".
Result<std::string> Uninstall();

// Waits for Enter when standard input is a terminal and this process leads
// its own session, as a program started in a fresh terminal window does. On
// Windows: when this process is alone on its console (GetConsoleProcessList),
// as a program double-clicked in the file manager is.
void PauseIfDoubleClicked();

// --- Pieces, for the installer and its tests ---------------------------------

// $HOME/.local/bin; fails with "can't find your home folder" without HOME.
// On Windows %LOCALAPPDATA%\Programs\Tavrin; fails with "can't find your
// AppData folder" without LOCALAPPDATA.
Result<std::string> InstallDir();

#ifdef _WIN32
// Applies an edit (PathAdd or PathRemove with the folder) to the "Path"
// value under HKEY_CURRENT_USER\<key>, keeping its type (REG_SZ stays
// REG_SZ, REG_EXPAND_SZ stays so, a missing value is created expandable) and
// its text unexpanded. Only a changed text is written, and then running
// programs are told that the environment changed (WM_SETTINGCHANGE). The
// result says whether it changed.
Result<bool> UserPathEdit(PathEdit (*edit)(std::string_view path, std::string_view folder),
                          std::string_view folder, std::string_view key = "Environment");
#endif

// The line of ~/.profile that puts the folder in front of PATH, quoted so
// that the shell takes the folder literally.
std::string ProfileLine(std::string_view folder);
// The folder named by such a line, or nothing when it is not one of ours.
std::optional<std::string> ProfileLineFolder(std::string_view line);

// Adds or removes the folder in the PATH kept in the given profile file.
// The result says whether the file changed; an unchanged store is not
// written at all.
Result<bool> ProfilePathAdd(const std::string& profile, std::string_view folder);
Result<bool> ProfilePathRemove(const std::string& profile, std::string_view folder);

}  // namespace tavrin::platform
