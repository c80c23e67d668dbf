#include "app/part_opening.h"

#include <string>
#include <vector>

#include "archive/editions.h"
#include "app/failure_reasons.h"
#include "platform/file_users.h"

StopReason OpenParts(PartViews& views, uint32_t edition) {
  const uint32_t* expected = EditionEntryCounts(edition);
  for (unsigned part = 0; part < kPartCount; ++part) {
    const std::wstring fileName = PartFileName(part);
    CFileException error;
    if (!views[part].Open(fileName.c_str(), CFile::modeReadWrite | CFile::shareExclusive,
                          views.index, &error)) {
      StopReason stop = CannotOpen(fileName, error);
      stop.reason = PartOpenFailureLine(part, error);
      return stop;
    }
    if (views[part].GetEntryCount() != expected[part])
      return Stop(StopKind::kInvalidPart, fileName, EntryCountMismatchLine(part, edition));
  }
  // A program that holds the parts without a lock is refused as a lock is.
  std::vector<std::wstring> held;
  for (unsigned part = 0; part < kPartCount; ++part)
    held.push_back(views[part].file().GetFilePath());
  held.push_back(views.index.path());
  if (const auto user = platform::OtherProcessUsing(held))
    return Stop(StopKind::kCannotOpen, user->path, HeldOpenLine(*user));
  return NotStopped();
}
