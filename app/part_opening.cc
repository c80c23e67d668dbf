#include "app/part_opening.h"

#include <string>

#include "archive/editions.h"
#include "app/failure_reasons.h"
#include "platform/console.h"
#include "platform/file_users.h"

bool OpenParts(PartViews& views, uint32_t edition) {
  const uint32_t* expected = EditionEntryCounts(edition);
  const ArchiveFolder folder;
  for (unsigned part = 0; part < kPartCount; ++part) {
    const std::wstring& fileName = folder.PartPath(part);
    CFileException error;
    if (!folder.OpenPart(part, views[part], views.index, FolderMode::kRun, &error)) {
      ConsolePrintf(L"Can't open %s\n", fileName.c_str());
      ExplainPartOpenFailure(part, error);
      return false;
    }
    if (views[part].GetEntryCount() != expected[part]) {
      ConsolePrintf(L"Invalid %s\n", fileName.c_str());
      ExplainEntryCountMismatch(part, edition);
      return false;
    }
  }
  // A program that holds the parts without a lock is refused as a lock is.
  if (const auto user = platform::OtherProcessUsing(folder.ArchivePaths())) {
    ConsolePrintf(L"Can't open %s\n", user->path.c_str());
    ExplainLine(HeldOpenLine(*user));
    return false;
  }
  return true;
}
