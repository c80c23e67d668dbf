#include "app/run_announcement.h"

#include <filesystem>
#include <string>

#include "app/check_verdict.h"
#include "app/game_folder_search.h"
#include "platform/console.h"
#include "platform/safe_text.h"
#include "platform/text.h"

namespace {

// The run works on the current folder; u8string reads it the same way on
// every system.
std::wstring FolderShown() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  if (ec) return L"the current folder";
  const std::u8string text = folder.u8string();
  return SafeText(Utf8ToWide(std::string(text.begin(), text.end())));
}

}  // namespace

void AnnounceRun(const PatchMetadata& metadata) {
  // A game found beside the patch is news to a script as well: that line
  // goes out whether standard error is a terminal or not.
  const std::wstring beside = TakeFoundBesideText();
  const std::wstring line =
      (metadata.title.empty() ? L"Patching" : PatchShownName(metadata) + L": patching") +
      L" the game in " + FolderShown() + beside;
  if (beside.empty())
    ConsoleNote(line);
  else
    ConsoleExplain(line);
  if (!metadata.title.empty()) ConsoleSetTitle(SafeText(Utf8ToWide(metadata.title)));
}
