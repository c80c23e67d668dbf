// CFile on every platform: the file system in use opens the file and
// gives its backend, and every other call goes to that. The chunked helpers sit on the virtual
// calls, so a CFile of another kind (tests make some) is read the same way.
#include "platform/file.h"

#include <algorithm>

#include "platform/file_backend.h"
#include "platform/file_open_mode.h"
#include "platform/file_system.h"
#include "platform/memory.h"

CFile::CFile() = default;

CFile::~CFile() = default;

bool CFile::Open(const wchar_t* fileName, uint32_t openFlags, CFileException* error) {
  const platform::OpenDecision decision = platform::DecideOpen(IsOpen(), openFlags);
  std::unique_ptr<platform::FileBackend> backend =
      platform::CurrentFileSystem().Open(fileName, decision, m_strFileName, error);
  if (backend == nullptr) return false;
  m_strFileName = fileName;
  m_position = 0;
  m_pBackend = std::move(backend);
  return true;
}

uint64_t CFile::Seek(int64_t offset, uint32_t from) {
  // The position is ours: only a seek from the end asks the system (for
  // the length).
  const uint64_t origin = from == begin ? 0 : from == end ? m_pBackend->GetLength() : m_position;
  const bool before = offset < 0 && static_cast<uint64_t>(-(offset + 1)) >= origin;
  const bool beyond = offset > 0 && static_cast<uint64_t>(offset) > INT64_MAX - origin;
  if (before || beyond) throw CFileException(CFileException::badSeek, 0, m_strFileName);
  m_position = origin + static_cast<uint64_t>(offset);
  return m_position;
}

uint32_t CFile::Read(void* buffer, uint32_t count) {
  const uint32_t read = m_pBackend->Read(m_position, buffer, count);
  m_position += read;
  return read;
}

void CFile::Write(const void* buffer, uint32_t count) {
  const uint64_t position = m_position;
  try {
    m_pBackend->Write(position, buffer, count);
  } catch (...) {
    if (m_pWatcher != nullptr) m_pWatcher->Spoiled(position, count);
    throw;
  }
  m_position = position + count;
  if (m_pWatcher != nullptr)
    m_pWatcher->Wrote(position, static_cast<const uint8_t*>(buffer), count);
}

void CFile::WriteAt(uint64_t position, const void* buffer, uint32_t count) {
  try {
    m_pBackend->WriteAt(position, buffer, count);
  } catch (...) {
    if (m_pWatcher != nullptr) m_pWatcher->Spoiled(position, count);
    throw;
  }
  if (m_pWatcher != nullptr)
    m_pWatcher->Wrote(position, static_cast<const uint8_t*>(buffer), count);
}

void CFile::Flush() { m_pBackend->Flush(); }

void CFile::SetLength(uint64_t length) {
  try {
    m_pBackend->SetLength(length);
  } catch (...) {
    if (m_pWatcher != nullptr) m_pWatcher->Spoiled(0, UINT64_MAX);
    throw;
  }
  if (m_pWatcher != nullptr) m_pWatcher->Resized(length);
}

void CFile::Watch(FileWatcher* watcher) { m_pWatcher = watcher; }

uint64_t CFile::GetLength() const { return m_pBackend->GetLength(); }

std::string CFile::Identity() const { return m_pBackend->Identity(); }

void CFile::Close() {
  // Makes a second Close, or one after Abort, do nothing.
  if (!IsOpen()) return;
  // Closed even when closing raises: the file is not ours any more.
  const std::unique_ptr<platform::FileBackend> backend = std::move(m_pBackend);
  backend->Close();
}

// Destroys the backend without calling its Close, so no closing error is raised; it does nothing
// when the file is not open.
void CFile::Abort() noexcept { m_pBackend.reset(); }

void CFile::ReadExactly(void* buffer, uint32_t count) {
  // A count of 0 succeeds without a read. On a short read the buffer may already hold the bytes
  // that were there.
  if (count > 0 && Read(buffer, count) != count)
    throw CFileException(CFileException::endOfFile, 0, m_strFileName);
}

void CFile::ReadExactlyAt(uint64_t position, void* buffer, uint64_t count) {
  Seek(static_cast<int64_t>(position), begin);
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // The minimum is taken in 64 bits before narrowing, so lengths beyond 4 GiB work. With the 1
    // MiB chunk, 2.5 MiB goes as 1, 1 and 0.5 MiB.
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kIoChunk));
    ReadExactly(p, piece);
    p += piece;
    count -= piece;
  }
}

void CFile::WriteExactlyAt(uint64_t position, const void* data, uint64_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kIoChunk));
    // Each piece is a write of its own: if a later one raises, the earlier pieces stay in the
    // file, and a watcher has already been told of them.
    WriteAt(position, p, piece);
    position += piece;
    p += piece;
    count -= piece;
  }
}

void CFile::ReadInPieces(uint64_t position, uint64_t length,
                         const std::function<void(const uint8_t*, uint32_t)>& take) {
  // With nothing to read there is no allocation, no seek and no call of take.
  if (length == 0) return;
  // Not zeroed first: every byte handed on is one just read.
  const auto buffer = platform::Allocate<uint8_t>(std::min<uint64_t>(length, kIoChunk));
  for (uint64_t done = 0; done < length;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length - done, kIoChunk));
    ReadExactlyAt(position + done, buffer.get(), n);  // `take` may move the position
    // The buffer is reused for the next piece and freed at the end, so take must copy whatever it
    // wants to keep.
    take(buffer.get(), n);
    done += n;
  }
}
