/*
 * Compares each name the run relies on with the file held open under it, in the order parts,
 * index, journal, and throws at the first mismatch.
 */
#include "app/held_file_names.h"

#include "platform/file_identity.h"

std::wstring CFileTakenAwayException::GetErrorMessage() const {
  return m_strFileName + L": replaced or removed by another program during the run";
}

void CheckNamesStillHeld(PartViews& views, const CFile& journal, const std::wstring& journalPath) {
  using platform::LinkAtName;
  // The exception carries the path that was checked, so its message names the file concerned.
  const auto check = [](const std::wstring& path, const CFile& file, LinkAtName link) {
    if (!platform::NameRefersTo(path, file, link)) throw CFileTakenAwayException(path);
  };
  // The parts and the index may be opened through links; the journal never is.
  for (auto& part : views.parts) check(part.file().GetFilePath(), part.file(), LinkAtName::kFollow);
  check(views.index.path(), views.index.file(), LinkAtName::kFollow);
  check(journalPath, journal, LinkAtName::kIsItself);
}
