// Whether the folder still shows the files the run holds open. Another
// program may rename a file over one of the archive's names, or remove
// the journal, while the run writes: the run's writes then reached files
// the folder no longer shows, and its record would describe an archive
// that is not there. The run asks before it writes its end.
#pragma once

#include <string>

#include "app/part_opening.h"
#include "platform/exceptions.h"
#include "platform/file.h"

// A file of the run that another program replaced or removed under its
// name while the run held it.
class CFileTakenAwayException : public CException {
 public:
  explicit CFileTakenAwayException(std::wstring fileName) : m_strFileName(std::move(fileName)) {}
  // "<file>: replaced or removed by another program during the run".
  std::wstring GetErrorMessage() const override;
  std::wstring m_strFileName;
};

// Raises CFileTakenAwayException for the first of the four parts, the
// index and `journal` whose name no longer refers to the file the run
// holds open; CFileException when an open file cannot be asked.
void CheckNamesStillHeld(PartViews& views, const CFile& journal, const std::wstring& journalPath);
