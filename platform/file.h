// The file object every part of the patcher reads and writes through.
// Open() reports failure as false; once open, every other operation raises
// CFileException on an operating-system error. The file system in use
// (platform/file_system.h) opens the file and chooses what it goes
// through (platform/file_backend.h): the system's file, or what a file
// system around the system's, such as a dry run, makes of it.
//
// Sharing and locking differ per platform:
// - Windows: the sharing bits become the share mode of CreateFileW, which
//   the system enforces on every opener, in this process or another,
//   whatever flags that opener asks for.
// - POSIX: there are no share modes. Every open other than shareDenyNone
//   (exclusive, deny-write, deny-read and compatibility alike) takes a
//   non-blocking exclusive flock(2) lock on the file and fails when another
//   open file description holds one. The lock is advisory: it keeps out
//   only openers that lock too (every CFile but shareDenyNone ones, and
//   other programs that use flock), never plain reads and writes. So a
//   shareDenyNone open always succeeds, for reading or writing, even while
//   an exclusive holder has the file; and two deny-write readers, which
//   Windows lets share, keep each other out. Locks taken by fcntl(2) or
//   lockf(3) are another kind on Linux and do not meet ours; on NFS, flock
//   may be emulated with them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/exceptions.h"

namespace platform {
class FileBackend;
}

// Told of every change made through a CFile while it watches it: the
// bytes as they were written, cuts or extensions of the file's length,
// and bytes that a failed call may have changed in part.
class FileWatcher {
 public:
  virtual ~FileWatcher() = default;
  virtual void Wrote(uint64_t position, const uint8_t* data, uint32_t count) = 0;
  virtual void Resized(uint64_t length) = 0;
  virtual void Spoiled(uint64_t position, uint64_t count) = 0;
};

class CFile {
 public:
  // Open flags: the access in the bits of kAccessMask, the sharing in those
  // of kShareMask. Other bits are ignored.
  enum OpenFlags : uint32_t {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,  // as shareExclusive: no platform has it any more
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    // A symbolic link (on Windows, any reparse point) as the name's last
    // step is refused, never followed.
    openNoFollow = 0x0100,
    // The file is created, and must not exist under that name in any form
    // (a dangling link counts); implies openNoFollow.
    createNew = 0x0200,
  };
  static constexpr uint32_t kAccessMask = 0x0003;
  static constexpr uint32_t kShareMask = 0x0070;
  enum SeekPosition : uint32_t { begin = 0, current = 1, end = 2 };

  CFile();
  virtual ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Opens an existing regular file; nothing is created unless createNew
  // asks for it (a new empty file, readable and writable). On failure
  // returns false and, when given, fills `error`: access bits of 3 or a
  // CFile that is open already are refused before the system is asked; a
  // directory is accessDenied, a pipe, device or socket invalidFile (a
  // FIFO never blocks the open); with openNoFollow a link is accessDenied,
  // with createNew an existing name is refused (generic). Sharing as
  // described above: a conflict is sharingViolation on both platforms
  // (ERROR_SHARING_VIOLATION on Windows, EWOULDBLOCK from flock on POSIX);
  // nothing waits for a holder.
  // The sharing, and on POSIX the lock, hold until Close or Abort.
  [[nodiscard]] virtual bool Open(const wchar_t* fileName, uint32_t openFlags,
                                  CFileException* error = nullptr);
  // Moves the position, which the CFile keeps itself: no system call but
  // for the length, from the end. Before the start raises badSeek.
  virtual uint64_t Seek(int64_t offset, uint32_t from);
  uint64_t SeekToEnd() { return Seek(0, end); }
  // Returns the number of bytes read: short only at the end of the file.
  // On POSIX another process that does not lock may have written the file
  // meanwhile (locks are advisory); on Windows only a sharer can.
  virtual uint32_t Read(void* buffer, uint32_t count);
  // Writes all bytes at the current position or raises. Only for files
  // opened for writing; on neither platform does a lock or share mode of
  // ours stop a write through this handle.
  virtual void Write(const void* buffer, uint32_t count);
  // Writes `count` bytes at `position` in one system call (pwrite, or
  // WriteFile with an offset), independent of the current position, which
  // is unspecified afterwards. For a small record that lies inside one
  // disk sector of bytes the file already has (a 32-byte record at a
  // multiple of 32), the system stores it whole or not at all: no
  // interruption leaves half of it. Raises on failure.
  virtual void WriteAt(uint64_t position, const void* buffer, uint32_t count);
  // Makes every byte written so far, and the file's length, reach stable
  // storage before it returns (fsync, FlushFileBuffers), so a power cut
  // afterwards cannot lose them. Only for files opened for writing.
  virtual void Flush();
  // Cuts the file to `length` bytes (or extends it with zeros). The
  // current position is unspecified afterwards. Raises on failure.
  virtual void SetLength(uint64_t length);
  // The file's length. While no other opener may write the file (any
  // sharing but shareDenyNone; on Windows one that denies writing), it is
  // the length the open found, as this object's own writes changed it,
  // without asking the system again.
  virtual uint64_t GetLength() const;
  // Closes the file, which ends its sharing and (POSIX) releases its lock:
  // the lock belongs to this open, so closing another descriptor of the
  // same file, as fcntl locks would, does not release it.
  virtual void Close();
  // Closes without reporting errors; for release paths.
  void Abort() noexcept;

  // The piece in which long runs of a file are read, written and hashed,
  // so that no run is ever held whole.
  static constexpr uint32_t kIoChunk = 1 << 20;
  // Reads exactly `count` bytes at the current position, in one Read; a
  // short read raises CFileException (endOfFile).
  void ReadExactly(void* buffer, uint32_t count);
  // The same for any length at `position`, one Read per kIoChunk; the
  // current position ends after the bytes.
  void ReadExactlyAt(uint64_t position, void* buffer, uint64_t count);
  // Writes `count` bytes at `position`, one positioned write per kIoChunk.
  void WriteExactlyAt(uint64_t position, const void* data, uint64_t count);
  // Hands the `length` bytes from `position` to `take` in pieces of at
  // most kIoChunk, through one buffer; they must all be there (a short
  // read raises as ReadExactly does).
  void ReadInPieces(uint64_t position, uint64_t length,
                    const std::function<void(const uint8_t* piece, uint32_t size)>& take);

  // Tells `watcher` (null: nobody) of every later successful write and
  // length change through this object. It must outlive the watch.
  void Watch(FileWatcher* watcher);

  bool IsOpen() const { return m_pBackend != nullptr; }
  // What tells the open file apart from every other, whatever its name
  // now (platform/file_identity.h). Only for an open file.
  std::string Identity() const;
  const std::wstring& GetFilePath() const { return m_strFileName; }
  // The name that messages give the open file, when it was opened by another.
  void SetFilePath(std::wstring name) { m_strFileName = std::move(name); }

 protected:
  std::wstring m_strFileName;

 private:
  // Given by the file system in use at the open (platform/file_system.h).
  std::unique_ptr<platform::FileBackend> m_pBackend;
  FileWatcher* m_pWatcher = nullptr;
  // Where Read and Write go next: kept here, never asked of the system,
  // so that every read and write is one positioned call.
  uint64_t m_position = 0;
};
