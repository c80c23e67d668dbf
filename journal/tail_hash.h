// The digest of the bytes a file grew by, as the state hash (state_hash.h)
// takes it.
//
// Format 3 hashes them as one XXH3-128 stream. From format 4 on they are
// hashed in chunks of kTailChunkLength bytes from the file's old length
// (the last one shorter), each chunk on its own, and the digest is the
// hash of the chunks' digests in order: bytes written again after they
// were hashed then cost a read of their chunks only, never of everything
// behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "journal/journal_format.h"

class TailHash {
 public:
  explicit TailHash(uint32_t version);

  // Whether the bytes are hashed in chunks (format 4 on).
  bool chunked() const { return chunked_; }
  // How many bytes were fed or skipped.
  uint64_t position() const { return position_; }

  void Update(const uint8_t* data, size_t length);

  // In chunks only: the chunks that meet [from, to) (offsets from the old
  // length) do not hold what was or will be fed for them; their digests
  // come from reading them (Finish).
  void Forget(uint64_t from, uint64_t to);
  // In chunks only: goes on `count` bytes whose contents are not known,
  // forgetting their chunks.
  void Skip(uint64_t count);
  // Whether any chunk is forgotten.
  bool forgets() const { return !forgotten_.empty(); }
  // The bytes the forgotten chunks of a growth of `length` bytes hold.
  uint64_t ForgottenBytes(uint64_t length) const;

  // A place to come back to: the hash as it stood there.
  struct Mark {
    uint64_t position = 0;
    JournalHash current{undo_layout::kFormatVersionXxh128};
    size_t chunks = 0;
  };
  // In chunks only: `length` bytes written again at `at`, below
  // position(). Each chunk they fill, and each they finish where they go
  // on in order from a chunk's start or from `mark` (the hash as it stood
  // at `at`, given when its chunk's bytes before `at` have not changed
  // since), gets their digest; every other chunk they meet is forgotten.
  void Rewrite(uint64_t at, const uint8_t* data, size_t length, const Mark* mark);

  Mark MarkHere() const { return {position_, current_, done_.size()}; }
  // Back to `mark`, taken on this hash: what was fed after it no longer
  // counts. A chunk forgotten before it stays forgotten.
  void BackTo(const Mark& mark);
  // In chunks only: back to the start of the chunk that holds `position`
  // (at most position()).
  void BackToChunkOf(uint64_t position);

  // The digest of a growth of position() bytes. `read` gives the digest of
  // a forgotten chunk's bytes as the file holds them (its offset from the
  // old length, its length); it is needed only where some are forgotten.
  using ChunkReader = std::function<JournalDigest(uint64_t offset, uint64_t length)>;
  JournalDigest Finish(const ChunkReader& read = {});

 private:
  void CloseChunk();

  bool chunked_;
  uint32_t version_;
  JournalHash current_;  // format 3: everything; in chunks: the chunk being fed
  uint64_t position_ = 0;
  std::vector<JournalDigest> done_;  // in chunks: the digests of the whole chunks fed
  std::set<uint64_t> forgotten_;     // in chunks: by number
  // In chunks: the bytes written again, while they go on in order.
  struct Rewriting {
    bool active = false;
    bool known = false;  // `hash` holds the chunk's bytes up to `cursor`
    uint64_t cursor = 0;
    JournalHash hash{undo_layout::kFormatVersionXxh128};
  };
  Rewriting rewriting_;
};
