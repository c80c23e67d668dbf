/*
 * Asks for the journal folder's rights and reports expected growth, writing nothing itself.
 */
#include "app/journal_preflight.h"

#include "platform/file_overlay.h"
#include "platform/folder_rights.h"

bool JournalStepsPossible(const UndoJournal& journal) {
  return platform::RightsInFolderOf(journal.path()).All();
}

void ExpectJournalGrowth(const UndoJournal& journal, const UndoRecord& record) {
  platform::DryRun* run = platform::DryRun::Active();
  if (run == nullptr) return;
  // A journal that is not open counts as 0 bytes now, so its whole length is growth.
  const uint64_t now = journal.IsOpen() ? journal.scan().fileLength : 0;
  run->ExpectGrowth(now, journal.LengthAfterAppend(record));
}
