/*
 * Lays an in-memory overlay over each real archive file, so that code taking an ArchiveFileSet can
 * write and cut without changing the files beneath. Reads go through the overlay, which calls back
 * for the bytes it wants from the base file. The base files are held by reference and must outlive
 * these objects.
 */
#include "journal/virtual_archive.h"

#include <algorithm>

VirtualFile::VirtualFile(CFile& base)
    : base_(base), overlay_(base.GetLength(), std::make_shared<platform::OverlayUsage>()) {
  m_strFileName = base.GetFilePath();
}

uint64_t VirtualFile::Seek(int64_t offset, uint32_t from) {
  const int64_t origin = from == CFile::begin ? 0
                         : from == CFile::end ? static_cast<int64_t>(overlay_.Length())
                                              : static_cast<int64_t>(position_);
  // Only a position before byte 0 throws: with length 100, -10 from the end gives 90, -101 throws.
  if (offset < 0 && origin + offset < 0)
    throw CFileException(CFileException::badSeek, 0, m_strFileName);
  position_ = static_cast<uint64_t>(origin + offset);
  return position_;
}

uint32_t VirtualFile::Read(void* buffer, uint32_t count) {
  const uint32_t n =
      overlay_.Read(position_, static_cast<uint8_t*>(buffer), count,
                    [this](uint64_t position, uint8_t* out, uint32_t want) -> uint32_t {
                      // This moves the real file's own position, which is separate from position_.
                      base_.Seek(static_cast<int64_t>(position), CFile::begin);
                      uint32_t got = 0;
                      // One read may give fewer bytes than asked; 0 ends the loop with a short
                      // count.
                      while (got < want) {
                        const uint32_t r = base_.Read(out + got, want - got);
                        if (r == 0) break;
                        got += r;
                      }
                      return got;
                    });
  position_ += n;
  return n;
}

void VirtualFile::Write(const void* buffer, uint32_t count) {
  overlay_.Write(position_, static_cast<const uint8_t*>(buffer), count);
  position_ += count;
}

void VirtualFile::WriteAt(uint64_t position, const void* buffer, uint32_t count) {
  overlay_.Write(position, static_cast<const uint8_t*>(buffer), count);
}

VirtualArchive::VirtualArchive(const ArchiveFileSet& files) {
  for (unsigned f = 0; f < kArchiveFileCount; ++f) {
    files_[f] = std::make_unique<VirtualFile>(*files[f]);
    // set_ only borrows the pointer; files_ owns the object.
    set_[f] = files_[f].get();
  }
}
