// Finding the game when no folder is given: a patch started from a
// shortcut, or with patch files dropped onto it, often runs in another
// working folder than the one that holds the game's files.
#pragma once

#include <string>
#include <vector>

// Whether `folder` holds the archive (its index or its first part).
bool HoldsArchive(const std::wstring& folder);

struct GameFolderSearch {
  std::vector<std::wstring> lookedIn;  // full paths, in the order looked in
  std::wstring found;                  // the first of them that holds the archive
  bool inCurrent = false;              // found is the current folder
};

// Looks in the current folder, then in each of `besides` (the folders of
// the patch files and of the program), each folder once.
GameFolderSearch FindGameFolder(const std::vector<std::wstring>& besides);

// Enters the folder the search found; when it is not the current folder,
// keeps that fact for the run's first line (FoundBesideText). When none holds the archive the run
// stays in the current folder, and the reason for its refusal names every folder looked in. False
// when the found folder cannot be entered.
[[nodiscard]] bool EnterGameFolder(const GameFolderSearch& search);

// ", found beside the patch (the current folder Y does not hold the game's
// files)" once, for the line that first names the folder; empty when the
// game is in the current or a given folder, or once it was taken.
std::wstring TakeFoundBesideText();

// For a command that announces no run (--check, --status, --undo): when
// the game was found beside the patch, one line on standard error that
// names the folder and says so.
void SayGameFolderFound();

// " (looked in A and B)" for a run that found no game folder; empty when
// no search was made or one was found.
std::wstring FoldersLookedInText();
