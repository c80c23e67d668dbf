#include "archive/part_view.h"

#include <cstring>

#include "archive/index_slice.h"
#include "archive/part_name.h"

namespace {
// Index files of 4 GiB or more are beyond what the view handles.
constexpr uint64_t kMaxIndexLength = 0xFFFFFFFFull;
}  // namespace

CMIROFile_BIN_ZD3::CMIROFile_BIN_ZD3() = default;
CMIROFile_BIN_ZD3::~CMIROFile_BIN_ZD3() = default;

bool CMIROFile_BIN_ZD3::Open(const wchar_t* fileName, uint32_t openFlags,
                             CFileException* error) {
  return OpenWithIndexFlags(fileName, openFlags, error, modeRead | shareCompat);
}

bool CMIROFile_BIN_ZD3::OpenReadOnly(const wchar_t* fileName, CFileException* error) {
  return OpenWithIndexFlags(fileName, modeRead | shareDenyNone, error, modeRead | shareDenyNone);
}

bool CMIROFile_BIN_ZD3::OpenWithIndexFlags(const wchar_t* fileName, uint32_t openFlags,
                                           CFileException* error, uint32_t indexFlags) {
  if (!CFile::Open(fileName, openFlags, error)) return false;

  const auto parsed = ParsePartFileName(fileName);
  if (!parsed) {
    Close();
    return false;
  }

  CFile index;
  // A failure here is the index's: the error names it, not the part.
  if (!index.Open(parsed->indexPath.c_str(), indexFlags, error)) {
    Close();
    return false;
  }
  const uint64_t length = index.GetLength();
  if (length > kMaxIndexLength) {
    Close();
    return false;
  }
  const uint32_t count = static_cast<uint32_t>(length / sizeof(IndexEntry));
  m_pEntries.reset();
  m_nEntryCount = 0;
  if (count > 0) {
    m_pEntries = platform::Allocate<IndexEntry>(count);
    const uint32_t want = count * static_cast<uint32_t>(sizeof(IndexEntry));
    if (index.Read(m_pEntries.get(), want) != want)
      throw CFileException(CFileException::endOfFile, 0, parsed->indexPath);
  }
  m_nEntryCount = count;

  const auto slice = ScanIndexForPart(m_pEntries.get(), count, parsed->partNumber);
  if (!slice) {
    Close();
    return false;
  }
  if (slice->first != 0) {
    std::memmove(m_pEntries.get(), m_pEntries.get() + slice->first,
                 static_cast<size_t>(slice->count) * sizeof(IndexEntry));
  }
  m_nEntryCount = slice->count;
  m_nFirstEntry = slice->first;
  m_strIndexPath = parsed->indexPath;
  return true;
}

uint64_t CMIROFile_BIN_ZD3::GetEntryOffset(uint32_t i) { return m_pEntries[i].offset; }

uint32_t CMIROFile_BIN_ZD3::GetEntrySize(uint32_t i) {
  const uint64_t size = m_pEntries[i].size;
  return IsPlaceholderSize(size) ? 0 : static_cast<uint32_t>(size);
}

bool CMIROFile_BIN_ZD3::IsEntryCompressed(uint32_t i) { return m_pEntries[i].compression != 0; }

uint32_t CMIROFile_BIN_ZD3::GetEntryStoredSize(uint32_t i) {
  if (IsEntryCompressed(i) && GetEntrySize(i) == 0) return 0;
  return static_cast<uint32_t>(m_pEntries[i].storedSize);
}
