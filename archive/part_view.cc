/*
 * Ties an open part file to its run of records in an index, shared or the view's own. Both ways of
 * opening close the view first and then meet in OpenWithIndex, which sets the index pointer and
 * the run only once every step has succeeded. The size accessors turn raw records into usable
 * sizes.
 */
#include "archive/part_view.h"

#include <utility>

#include "archive/archive_files.h"

CMIROFile_BIN_ZD3::CMIROFile_BIN_ZD3() : m_file(std::make_unique<CFile>()) {}
CMIROFile_BIN_ZD3::CMIROFile_BIN_ZD3(std::unique_ptr<CFile> file) : m_file(std::move(file)) {}
CMIROFile_BIN_ZD3::~CMIROFile_BIN_ZD3() = default;

bool CMIROFile_BIN_ZD3::Open(const wchar_t* fileName, uint32_t openFlags, ArchiveIndex& index,
                             CFileException* error) {
  Close();
  return OpenWithIndex(fileName, openFlags, index, error);
}

bool CMIROFile_BIN_ZD3::Open(const wchar_t* fileName, uint32_t openFlags, CFileException* error) {
  Close();
  // Made after Close(), which would free it again.
  m_pOwnIndex = std::make_unique<ArchiveIndex>();
  return OpenWithIndex(fileName, openFlags, *m_pOwnIndex, error);
}

void CMIROFile_BIN_ZD3::Close() {
  m_file->Abort();
  m_nEntryCount = 0;
  m_nFirstEntry = 0;
  m_pIndex = nullptr;
  m_pOwnIndex.reset();
  m_shared.clear();
  m_sharedKnown = false;
}

bool CMIROFile_BIN_ZD3::OpenWithIndex(const wchar_t* fileName, uint32_t openFlags,
                                      ArchiveIndex& index, CFileException* error) {
  if (!m_file->Open(fileName, openFlags, error)) return false;

  const auto parsed = ParsePartFileName(fileName);
  if (!parsed) {
    Close();
    return false;
  }
  // A failure here is the index's: the error names it, not the part.
  if (!index.IsLoaded() && !index.Load(parsed->indexPath, openFlags, error)) {
    // Close() also frees an index of the view's own, so `index` must not be used after it.
    Close();
    return false;
  }
  const auto slice = index.SliceOf(parsed->partNumber);
  if (!slice) {
    Close();
    return false;
  }
  m_pIndex = &index;
  m_nEntryCount = slice->count;
  m_nFirstEntry = slice->first;
  return true;
}

uint32_t CMIROFile_BIN_ZD3::GetEntrySize(uint32_t i) const {
  const uint64_t size = Entry(i).size;
  return IsPlaceholderSize(size) ? 0 : static_cast<uint32_t>(size);
}

uint32_t CMIROFile_BIN_ZD3::GetEntryStoredSize(uint32_t i) const {
  // A compressed entry without a real decoded size has no usable stored bytes either.
  // FindSharedBytes repeats this rule on the raw record, so the two must change together.
  if (IsEntryCompressed(i) && GetEntrySize(i) == 0) return 0;
  return static_cast<uint32_t>(Entry(i).storedSize);
}
