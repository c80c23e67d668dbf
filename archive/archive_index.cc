/*
 * Reads the whole index into memory, hashing the same bytes on the way, and serves records and
 * slices from that copy while the file stays open. Staging touches only the copy and notes the
 * position; a commit writes the noted positions back. staged_ and pending_ have to agree: a
 * position is in pending_ exactly when its staged_ bit is set. Close() drops whatever was staged
 * and not committed.
 */
#include "archive/archive_index.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "hash/file_range_hash.h"

namespace {
// Index files of 4 GiB or more are beyond what the views handle.
constexpr uint64_t kMaxIndexLength = 0xFFFFFFFFull;
// The digest taken while the file is read: the fast one, which the undo
// journal's current format also uses.
constexpr HashAlgorithm kReadHash = HashAlgorithm::kXxh3_128;
}  // namespace

ArchiveIndex::ArchiveIndex() = default;
ArchiveIndex::~ArchiveIndex() { file_.Abort(); }

bool ArchiveIndex::Load(const std::wstring& path, uint32_t openFlags, CFileException* error) {
  Close();
  writable_ = (openFlags & CFile::kAccessMask) != CFile::modeRead;
  CFileException failure;
  if (!file_.Open(path.c_str(), openFlags, &failure)) {
    // Only a refusal of access leads to a second open for reading; any other cause fails at once.
    // The second open reuses failure, so the first answer is kept in writeRefusal_.
    const bool readOnlyMayDo = writable_ && failure.m_cause == CFileException::accessDenied;
    if (readOnlyMayDo) writeRefusal_ = failure;
    writable_ = false;
    if (!readOnlyMayDo ||
        !file_.Open(path.c_str(), (openFlags & ~CFile::kAccessMask) | CFile::modeRead, &failure)) {
      if (error != nullptr) *error = failure;
      return false;
    }
  }
  const uint64_t length = file_.GetLength();
  if (length > kMaxIndexLength) {
    Close();
    return false;
  }
  // The length limit keeps both this count and the byte count below within 32 bits. A file of 100
  // bytes gives 3 records; the 4 bytes from offset 96 on are hashed but form no record.
  const uint32_t count = static_cast<uint32_t>(length / sizeof(IndexEntry));
  records_ = platform::Allocate<IndexEntry>(count);
  count_ = count;
  staged_.assign(count, false);
  // The hash covers every byte, a partial last record too.
  Hasher hash(kReadHash);
  if (count > 0) {
    const uint32_t want = count * static_cast<uint32_t>(sizeof(IndexEntry));
    file_.ReadExactlyAt(0, reinterpret_cast<uint8_t*>(records_.get()), want);
    hash.Update(records_.get(), want);
  }
  if (length % sizeof(IndexEntry) != 0)
    HashFileRange(hash, file_, count * uint64_t{32}, length % 32);
  fileHash_ = hash.Finish();
  hashStale_ = false;
  path_ = path;
  loaded_ = true;
  // The scan reads compression as cleared on size-0 records of every part.
  const auto slices = ScanIndexParts(records_.get(), count);
  std::copy(slices.begin(), slices.end(), slices_);
  return true;
}

void ArchiveIndex::UseRecords(std::vector<IndexEntry> records, IndexSlice slice) {
  Close();
  count_ = static_cast<uint32_t>(records.size());
  records_ = platform::Allocate<IndexEntry>(count_);
  std::copy(records.begin(), records.end(), records_.get());
  staged_.assign(count_, false);
  for (auto& s : slices_) s = slice;
  loaded_ = true;
}

void ArchiveIndex::Close() {
  file_.Abort();
  loaded_ = false;
  records_.reset();
  count_ = 0;
  staged_.clear();
  pending_.clear();
  for (auto& slice : slices_) slice.reset();
  writable_ = false;
}

std::optional<IndexSlice> ArchiveIndex::SliceOf(unsigned part) const {
  return part < 4 ? slices_[part] : std::nullopt;
}

bool ArchiveIndex::Stage(uint32_t position, const IndexEntry& record) {
  if (!writable_ || position >= count_) return false;
  records_[position] = record;
  // A second rewrite of a position replaces the record without adding a write: staging 7, 3, 7
  // leaves 7, 3 in pending_, and the last record given for 7 is written.
  if (!staged_[position]) {
    staged_[position] = true;
    pending_.push_back(position);
  }
  return true;
}

Digest32 ArchiveIndex::FileHash(HashAlgorithm algorithm) {
  if (algorithm == kReadHash && !hashStale_) return fileHash_;
  Hasher hash(algorithm);
  HashFileRange(hash, file_, 0, file_.GetLength());
  const Digest32 digest = hash.Finish();
  if (algorithm == kReadHash) {
    fileHash_ = digest;
    hashStale_ = false;
  }
  return digest;
}

void ArchiveIndex::CommitPending() {
  if (pending_.empty()) return;
  // Set before the first write, since a commit that fails midway may already have changed the
  // file.
  hashStale_ = true;
  size_t written = 0;
  try {
    for (; written < pending_.size(); ++written) {
      const uint32_t position = pending_[written];
      file_.WriteAt(uint64_t{position} * sizeof(IndexEntry), &records_[position],
                    sizeof(IndexEntry));
    }
  } catch (...) {
    // If the third of five writes throws, written is 2: the first two positions are dropped and
    // the other three stay for a later commit, the failed one first.
    for (size_t i = 0; i < written; ++i) staged_[pending_[i]] = false;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written));
    throw;
  }
  for (uint32_t position : pending_) staged_[position] = false;
  pending_.clear();
  // One flush for every record: each is valid on its own once its copy
  // is on the disk.
  file_.Flush();
}
