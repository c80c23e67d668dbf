#include "app/run_announcement.h"

#include <filesystem>
#include <string>

#include "app/check_verdict.h"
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
  const std::wstring folder = FolderShown();
  if (metadata.title.empty()) {
    ConsoleNote(L"Patching the game in " + folder);
    return;
  }
  ConsoleNote(PatchShownName(metadata) + L": patching the game in " + folder);
  ConsoleSetTitle(SafeText(Utf8ToWide(metadata.title)));
}
