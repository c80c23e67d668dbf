/*
 * Picks the folder the run works in and remembers the outcome as text for later messages.
 * FindGameFolder only lists and probes candidates; EnterGameFolder then changes the current folder
 * and fills one part of the file-level state: the folders searched in vain, or the pair that
 * describes a game found elsewhere. The text functions read that state, so they return nothing
 * until EnterGameFolder has run.
 */
#include "app/game_folder_search.h"

#include <algorithm>

#include "archive/archive_folder.h"
#include "platform/console.h"
#include "platform/folder.h"
#include "platform/safe_text.h"

namespace {

// Set once, by the search that found nothing.
std::vector<std::wstring> g_lookedInVain;
// The folder found beside the patch and the current folder that held no
// game, until a line has said so.
std::wstring g_foundBeside, g_currentWithout;

}  // namespace

bool HoldsArchive(const std::wstring& folder) {
  const ArchiveFolder archive(folder);
  return IsNonFolder(archive.IndexPath()) || IsNonFolder(archive.PartPath(0));
}

GameFolderSearch FindGameFolder(const std::vector<std::wstring>& besides) {
  GameFolderSearch search;
  const std::wstring current = CurrentFolder();
  search.lookedIn.push_back(current.empty() ? L"." : current);
  for (const std::wstring& folder : besides)
    if (!folder.empty() &&
        std::find(search.lookedIn.begin(), search.lookedIn.end(), folder) == search.lookedIn.end())
      search.lookedIn.push_back(folder);
  for (size_t i = 0; i < search.lookedIn.size(); ++i) {
    // Slot 0 is probed with an empty path, not its listed name, which may be just ".".
    if (!HoldsArchive(i == 0 ? std::wstring() : search.lookedIn[i])) continue;
    search.found = search.lookedIn[i];
    search.inCurrent = i == 0;
    break;
  }
  return search;
}

bool EnterGameFolder(const GameFolderSearch& search) {
  if (search.found.empty()) {
    g_lookedInVain = search.lookedIn;
    return true;
  }
  if (search.inCurrent) return true;
  // The pair is stored only after the change succeeded, so a failed entry leaves no text behind.
  if (!SetCurrentFolder(search.found)) return false;
  g_foundBeside = search.found;
  g_currentWithout = search.lookedIn.front();
  return true;
}

std::wstring TakeFoundBesideText() {
  if (g_foundBeside.empty()) return {};
  g_foundBeside.clear();
  return L", found beside the patch (the current folder " + SafeText(g_currentWithout) +
         L" does not hold the game's files)";
}

void SayGameFolderFound() {
  if (g_foundBeside.empty()) return;
  // Copied first, because TakeFoundBesideText clears g_foundBeside.
  const std::wstring folder = SafeText(g_foundBeside);
  ConsoleExplain(L"The game in " + folder + TakeFoundBesideText());
}

std::wstring FoldersLookedInText() {
  if (g_lookedInVain.empty()) return {};
  std::wstring text = L" (looked in ";
  for (size_t i = 0; i < g_lookedInVain.size(); ++i) {
    // Three folders read "A, B and C": " and " comes only before the last.
    if (i > 0) text += i + 1 == g_lookedInVain.size() ? L" and " : L", ";
    text += g_lookedInVain[i];
  }
  return text + L")";
}
