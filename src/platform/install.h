// Installing the program for the current user, and the pause that keeps a
// double-clicked program's window open.
//
// The program is copied to $HOME/.local/bin/tavrin. The user's PATH is
// kept in ~/.profile: one marked line that puts the install folder in front
// of PATH, added by Install and removed by Uninstall. An entry naming the
// same folder (see SameFolder) counts as already there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tavrin::platform {

// Copies the running program into the install folder (unless it is the
// installed copy) and adds that folder to the user's PATH. The message:
// "Installed to <path>\nOpen a new terminal and type: tavrin".
Result<std::string> Install();

// Removes the folder from the user's PATH and deletes the installed copy.
// The message: "Uninstalled".
Result<std::string> Uninstall();

// Waits for Enter when standard input is a terminal and this process leads
// its own session, as a program started in a fresh terminal window does.
void PauseIfDoubleClicked();

// --- Pieces, for the installer and its tests ---------------------------------

// $HOME/.local/bin; fails with "can't find your home folder" without HOME.
Result<std::string> InstallDir();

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
