/*
 * Asks for the rights in the journal's folder and turns missing ones into a refusal reason.
 */
#include "app/journal_preflight.h"

#include "app/failure_reasons.h"
#include "platform/folder_rights.h"

std::wstring JournalStepsProblem(const UndoJournal& journal) {
  const platform::FolderRights rights = platform::RightsInFolderOf(journal.path());
  if (rights.All()) return {};
  return JournalFolderLine(journal.path(), rights, journal.IsOpen());
}
