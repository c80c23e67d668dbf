// Dry runs: code that reads and writes through CFile runs against the real
// files, while everything it writes is kept in memory instead. A DryRun is
// a file system (platform/file_system.h): while it is alive, every CFile
// opened gets as its backend the overlay of its file (shared by all
// openers of that file, found by the file's identity, not its name), and
// from then on reads, writes, lengths and seeks go through it, exactly as
// if the writes had reached the file; a flush has nothing to do. Opens
// themselves are real, with their access, sharing and locks, so an open
// fails in a dry run where it fails in a real one. Nothing on disk changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_backend.h"
#include "platform/file_system.h"

namespace platform {

class ScratchFile;

// What one dry run holds in memory: the bytes written, no more, and the
// bytes written that it did not need to keep. Beyond `memoryLimit`, what
// it must keep goes to a scratch file in the system's temporary folder
// (never the game's), gone with the dry run; in memory when no such file
// can be made.
struct OverlayUsage {
  static constexpr uint64_t kMemoryLimit = 8u << 20;
  OverlayUsage();
  ~OverlayUsage();
  uint64_t bytes = 0;
  uint64_t peakBytes = 0;
  uint64_t forgottenBytes = 0;
  uint64_t memoryLimit = kMemoryLimit;
  uint64_t spilledBytes = 0;  // written to the scratch file in all
  void Add(uint64_t n);
  void Remove(uint64_t n);
  // Whether `n` more bytes in memory would pass the limit.
  bool Over(uint64_t n) const { return bytes + n > memoryLimit; }
  // Where in the scratch file `count` bytes were put; false when they
  // could not be, and are then to stay in memory.
  bool Spill(const uint8_t* data, uint64_t count, uint64_t& at);
  // Writes over bytes spilled before, where they lie.
  bool Rewrite(uint64_t at, const uint8_t* data, uint64_t count);
  // Bytes spilled before; a failure raises std::runtime_error.
  void ReadSpilled(uint64_t at, uint8_t* out, uint64_t count) const;

 private:
  std::unique_ptr<ScratchFile> scratch_;
  bool noScratch_ = false;  // making one failed: not tried again
};

// One file as the writes of a dry run have left it: the file's own bytes
// below `baseVisible`, zeros from there to the end, and the written
// extents on top. Written bytes that nothing of the run reads again may be
// forgotten: they keep the file's length, and reading them is an error.
class FileOverlay {
 public:
  FileOverlay(uint64_t baseLength, std::shared_ptr<OverlayUsage> usage);
  ~FileOverlay();
  FileOverlay(const FileOverlay&) = delete;
  FileOverlay& operator=(const FileOverlay&) = delete;

  // Reads the file's own bytes at a position; may return short.
  using BaseReader = std::function<uint32_t(uint64_t position, uint8_t* out, uint32_t count)>;

  uint64_t Length() const { return length_; }
  // The file's own length, when the dry run first opened it.
  uint64_t BaseLength() const { return baseLength_; }
  // Reads up to `count` bytes at `position`: short only at the end.
  uint32_t Read(uint64_t position, uint8_t* out, uint32_t count, const BaseReader& base) const;
  // Writes at `position`; a gap behind the end reads as zeros.
  void Write(uint64_t position, const uint8_t* data, uint32_t count);
  // Cuts or extends the file; bytes cut off stay gone when it grows again.
  void SetLength(uint64_t length);
  // Bytes held for this file.
  uint64_t BytesHeld() const { return held_; }

  // Lets go of the written bytes in [from, to): what reads them later
  // raises std::logic_error (the dry run's mistake, never the files').
  void Forget(uint64_t from, uint64_t to);
  // What becomes of the bytes written from now on: kept (kHold), kept
  // and noted for ForgetNoted (kNote), or forgotten at once (kForget).
  enum class Writes { kHold, kNote, kForget };
  void TakeWrites(Writes mode);
  // Forgets every range written since TakeWrites(Writes::kNote), but for
  // the bytes in the range given to Keep.
  void ForgetNoted();
  // From now on, writes are forgotten at once (what was noted stays noted)
  // but for the bytes in [from, to), which are held, and ForgetNoted keeps
  // them too; TakeWrites ends it.
  void ForgetAllBut(uint64_t from, uint64_t to);

 private:
  // Bytes kept in the scratch file: from a start to this end, found there at `at`.
  struct Spilled {
    uint64_t end;
    uint64_t at;
  };
  void Drop(std::map<uint64_t, std::vector<uint8_t>>::iterator it);
  void Hold(uint64_t position, const uint8_t* data, uint32_t count);
  // Writes that fall within one spilled range go over its bytes in the
  // scratch file (false when they do not, or cannot); the others are held
  // as extents of their own, merged with those they overlap.
  bool SpillOver(uint64_t position, const uint8_t* data, uint32_t count);
  void HoldApart(uint64_t position, const uint8_t* data, uint32_t count);
  // Takes [from, to) out of the spilled ranges.
  void CutSpilled(uint64_t from, uint64_t to);
  // Forgets [from, to) but for the range kept.
  void ForgetUnkept(uint64_t from, uint64_t to);

  uint64_t baseLength_;
  uint64_t length_;
  uint64_t baseVisible_;                              // the file's own bytes below this still show
  std::map<uint64_t, std::vector<uint8_t>> extents_;  // by start; disjoint
  std::map<uint64_t, Spilled> spilled_;               // by start; disjoint, and from the extents
  std::map<uint64_t, uint64_t> forgotten_;            // start to end; disjoint
  Writes mode_ = Writes::kHold;
  std::vector<std::pair<uint64_t, uint64_t>> noted_;  // written while noting
  uint64_t keepFrom_ = 0, keepTo_ = 0;                // held while forgetting
  uint64_t held_ = 0;
  std::shared_ptr<OverlayUsage> usage_;
};

// While alive, files opened through CFile keep their writes in memory:
// the dry run wraps the file system in use when it is made, and takes its
// place until it ends. Files opened during it should be closed before it
// ends (their overlays stay usable until then). Code that must know it is
// in a dry run is handed the DryRun.
class DryRun final : public FileSystemWrapper {
 public:
  DryRun();
  ~DryRun() override;

  // Each file opened reads the file as the wrapped file system gives it,
  // and writes to its overlay.
  std::unique_ptr<FileBackend> Open(const wchar_t* fileName, const OpenDecision& decision,
                                    const std::wstring& name, CFileException* error) override;

  // The overlay of the file with `identity`, made on first use from the
  // file's length then.
  std::shared_ptr<FileOverlay> OverlayFor(const std::string& identity, uint64_t baseLength);

  // Bytes held now, and the most held at any moment of the dry run.
  uint64_t BytesHeld() const { return usage_->bytes; }
  uint64_t PeakBytesHeld() const { return usage_->peakBytes; }
  // Bytes that went to the scratch file instead.
  uint64_t BytesSpilled() const { return usage_->spilledBytes; }
  // The most bytes held in memory before the rest goes to the scratch file.
  void LimitMemory(uint64_t bytes) { usage_->memoryLimit = bytes; }
  // Bytes written and not kept: nothing of the run read them again.
  uint64_t BytesForgotten() const { return usage_->forgottenBytes; }

  // Whether the run may let go of what it writes: only a dry run of one
  // patch may (in a sequence, the next patch reads what this one wrote).
  void AllowForgetting(bool allowed) { forgetting_ = allowed; }
  bool ForgettingAllowed() const { return forgetting_; }
  // Notes, from now on, what every file opened is written at; with
  // `forgetAtOnce`, those bytes are not even kept until EndNoting.
  void NoteWrites(bool forgetAtOnce = false);
  // Ends the noting; with `forget`, the noted bytes are let go of.
  void EndNoting(bool forget);
  // Until EndNoting, every write is forgotten at once but for the bytes in
  // [from, to) of the file with `identity`, which stay (as do the ones
  // noted there before: FileOverlay::ForgetAllBut).
  void ForgetAllBut(const std::string& identity, uint64_t from, uint64_t to);

  // How long a file was, and would be after the run: what the run needs of
  // the disk.
  struct Growth {
    uint64_t before = 0;
    uint64_t after = 0;
  };
  // Notes a file that the dry run does not write but the real run would
  // (the undo journal): from `before` bytes (0: new) to `after`.
  void ExpectGrowth(uint64_t before, uint64_t after) { expected_.push_back({before, after}); }
  // Every file opened, from its length then to its overlay's length now,
  // and every growth noted.
  std::vector<Growth> Growths() const;

 private:
  std::shared_ptr<OverlayUsage> usage_;
  std::map<std::string, std::shared_ptr<FileOverlay>> files_;
  std::vector<Growth> expected_;
  bool forgetting_ = false;
  FileOverlay::Writes mode_ = FileOverlay::Writes::kHold;
  UseFileSystem inUse_;  // last: gone first
};

}  // namespace platform
