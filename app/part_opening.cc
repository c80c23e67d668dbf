/*
 * Opens the parts in order and turns the first failure into a StopReason. Views opened before the
 * failure stay open in the caller's PartViews.
 */
#include "app/part_opening.h"

#include <string>

#include "app/failure_reasons.h"
#include "archive/editions.h"
#include "platform/file_users.h"

StopReason OpenParts(PartViews& views, uint32_t edition) {
  const uint32_t* expected = EditionEntryCounts(edition);
  const ArchiveFolder folder;
  for (unsigned part = 0; part < kPartCount; ++part) {
    const std::wstring& fileName = folder.PartPath(part);
    CFileException error;
    if (!folder.OpenPart(part, views[part], views.index, FolderMode::kRun, &error)) {
      StopReason stop = CannotOpen(fileName, error);
      // The general reason is replaced by one that knows the part number.
      stop.reason = PartOpenFailureLine(part, error);
      return stop;
    }
    // Checked part by part, so a mismatch in part 0 stops before part 1 is opened.
    if (views[part].GetEntryCount() != expected[part])
      return Stop(StopKind::kInvalidPart, fileName, EntryCountMismatchLine(part, edition));
  }
  // A program that holds the parts without a lock is refused as a lock is.
  if (const auto user = platform::OtherProcessUsing(folder.ArchivePaths()))
    return Stop(StopKind::kCannotOpen, user->path, HeldOpenLine(*user));
  return NotStopped();
}
