#include "payload/delta_group.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "hash/crc32.h"
#include "payload/delta_prefix_group.h"
#include "payload/record_check.h"
#include "payload/replacement_reader.h"
#include "payload/zstd_frame.h"
#include "platform/memory.h"

namespace {

// Only in memory: a table row of a file never carries it (the loader
// refuses one that does).
constexpr uint8_t kMemberTag[4] = {'Z', 'D', 'G', 'M'};
constexpr uint32_t kCopy = 0, kXor = 1, kInsert = 2, kDrop = 3;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One operation's header at `at` of `end`: false when it is not one.
bool ReadOperation(const uint8_t* p, size_t& at, size_t end, uint32_t& kind, uint32_t& count) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    if (at == end || shift > 28) return false;
    const uint8_t b = p[at++];
    v |= uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) break;
  }
  kind = static_cast<uint32_t>(v & 3);
  const uint64_t n = v >> 2;
  if (n == 0 || n > UINT32_MAX) return false;
  count = static_cast<uint32_t>(n);
  return true;
}

// Whether the script [at, end) makes exactly `length` bytes from a base
// of `length` bytes, reading it forward only.
bool ScriptHolds(const uint8_t* p, size_t at, size_t end, uint64_t length) {
  uint64_t base = 0, made = 0;
  while (at < end) {
    if (made == length) return false;
    uint32_t kind = 0, n = 0;
    if (!ReadOperation(p, at, end, kind, n)) return false;
    const bool reads = kind != kInsert, writes = kind != kDrop;
    if ((reads && base + n > length) || (writes && made + n > length)) return false;
    if ((kind == kXor || kind == kInsert) && end - at < n) return false;
    if (kind == kXor || kind == kInsert) at += n;
    if (reads) base += n;
    if (writes) made += n;
  }
  return made == length;
}

// Decodes the frame at `at` from the payload, streaming, reading no
// further than `limit`; its end into `frameEnd` and the CRC-32 of its
// stored bytes into `crc`. False when it is not one frame of at most
// kMaxDeltaGroupContent bytes that gives exactly its named content size.
bool DecodeFrame(CFile& payload, uint64_t at, uint64_t limit, std::vector<uint8_t>& content,
                 uint32_t& crc, uint64_t& frameEnd) {
  crc = 0;
  ZSTD_frameHeader header;
  if (!ReadPlainFrameHeader(payload, at, limit, header) ||
      header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN ||
      header.frameContentSize > kMaxDeltaGroupContent ||
      header.windowSize > (uint64_t{1} << kDeltaGroupWindowLog))
    return false;
  const size_t size = static_cast<size_t>(header.frameContentSize);
  // One byte of room more than the content: zstd refuses a frame that
  // makes another size than it names, and this catches it before.
  content.assign(size + 1, 0);
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!dctx) throw CMemoryException(0);
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kDeltaGroupWindowLog);
  constexpr size_t kPiece = 64 * 1024;
  const auto piece = platform::Allocate<uint8_t>(kPiece);
  ZSTD_outBuffer out{content.data(), content.size(), 0};
  payload.Seek(static_cast<int64_t>(at), CFile::begin);
  for (uint64_t read = at; read < limit;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, limit - read));
    payload.ReadExactly(piece.get(), static_cast<uint32_t>(n));
    ZSTD_inBuffer in{piece.get(), n, 0};
    size_t r = 1;
    while (in.pos < in.size && r != 0) {
      r = ZSTD_decompressStream(dctx.get(), &out, &in);
      if (ZSTD_isError(r) || out.pos > size) return false;
      if (r != 0 && in.pos < in.size && out.pos == out.size) return false;
    }
    crc = Crc32(crc, piece.get(), in.pos);
    if (r == 0) {
      if (out.pos != size) return false;
      frameEnd = read + in.pos;
      content.resize(size);
      return true;
    }
    read += n;
  }
  return false;
}

// The last group decoded, so that its members do not each decode it: it
// is used again only when its stored bytes are still the same.
struct DecodedGroup {
  std::wstring path;
  uint64_t at = 0, end = 0;
  uint32_t crc = 0;
  std::shared_ptr<const std::vector<uint8_t>> content;
};
std::mutex gLastMutex;
DecodedGroup gLast;

uint32_t CrcOfRange(CFile& payload, uint64_t at, uint64_t end) {
  constexpr size_t kPiece = 256 * 1024;
  const auto piece = platform::Allocate<uint8_t>(kPiece);
  uint32_t crc = 0;
  payload.Seek(static_cast<int64_t>(at), CFile::begin);
  for (uint64_t left = end - at; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, left));
    payload.ReadExactly(piece.get(), static_cast<uint32_t>(n));
    crc = Crc32(crc, piece.get(), n);
    left -= n;
  }
  return crc;
}

// The content of the frame at `at`, no further than `limit`, and its end.
// Null when it does not decode.
std::shared_ptr<const std::vector<uint8_t>> GroupContent(CFile& payload, uint64_t at,
                                                         uint64_t limit, uint64_t& frameEnd) {
  const std::wstring path = payload.GetFilePath();
  {
    std::lock_guard<std::mutex> lock(gLastMutex);
    if (gLast.content && gLast.path == path && gLast.at == at && gLast.end <= limit &&
        CrcOfRange(payload, at, gLast.end) == gLast.crc) {
      frameEnd = gLast.end;
      return gLast.content;
    }
  }
  auto content = std::make_shared<std::vector<uint8_t>>();
  uint32_t crc = 0;
  if (!DecodeFrame(payload, at, limit, *content, crc, frameEnd)) return nullptr;
  std::lock_guard<std::mutex> lock(gLastMutex);
  gLast = {path, at, frameEnd, crc, content};
  return content;
}

}  // namespace

bool IsDeltaGroupMember(const PatchRecord& r) {
  return std::memcmp(r.reserved, kMemberTag, 4) == 0 || IsDeltaPrefixGroupMember(r);
}

bool ReadDeltaGroup(CFile& payload, const PatchRecord& r, DeltaGroup& group) {
  if (std::memcmp(r.reserved, kDeltaPrefixGroupTag, 4) == 0)
    return ReadDeltaPrefixGroup(payload, r, group);
  const uint32_t length = StoredBlockLength(r);
  if (r.dataLength != 0 || r.partNumber != 0 || r.entryIndex != 0 || r.type != 0 ||
      length <= kDeltaGroupHeaderLength || uint64_t{r.dataOffset} + length > payload.GetLength())
    return false;
  uint8_t head[kDeltaGroupHeaderLength];
  payload.Seek(r.dataOffset, CFile::begin);
  payload.ReadExactly(head, sizeof head);
  const uint32_t count = Le32(head);
  if (count == 0 || count > kMaxDeltaGroupMembers) return false;
  std::memcpy(group.base.data(), head + 4, 32);
  std::memcpy(group.applied.data(), head + 36, 32);
  const uint64_t frameAt = uint64_t{r.dataOffset} + kDeltaGroupHeaderLength;
  const uint64_t frameEnd = uint64_t{r.dataOffset} + length;
  uint64_t decodedEnd = 0;
  const auto content = GroupContent(payload, frameAt, frameEnd, decodedEnd);
  if (!content || decodedEnd != frameEnd) return false;
  const uint8_t* p = content->data();
  const uint64_t rows = uint64_t{count} * kDeltaGroupRowLength;
  if (content->size() < rows) return false;
  group.members.clear();
  group.members.reserve(count);
  uint64_t scriptAt = rows;
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* row = p + uint64_t{k} * kDeltaGroupRowLength;
    PatchRecord m{};
    m.partNumber = row[0];
    m.type = row[1];
    m.entryIndex = Le32(row + 4);
    m.dataLength = Le32(row + 8);
    const uint32_t scriptLength = Le32(row + 12);
    if (m.partNumber >= 4 || (m.type != PATCH_TYPE_DATA && m.type != PATCH_TYPE_MOTION) ||
        row[2] != 0 || row[3] != 0 || m.dataLength == 0 ||
        scriptAt + scriptLength > content->size() ||
        !ScriptHolds(p, static_cast<size_t>(scriptAt), static_cast<size_t>(scriptAt + scriptLength),
                     m.dataLength))
      return false;
    m.dataOffset = r.dataOffset;
    std::memcpy(m.reserved, kMemberTag, 4);
    PutLe32(m.reserved + 4, static_cast<uint32_t>(scriptAt));
    PutLe32(m.reserved + 8, scriptLength);
    group.members.push_back(m);
    scriptAt += scriptLength;
  }
  return scriptAt == content->size();
}

DeltaScriptRunner::DeltaScriptRunner(CFile& payload, const PatchRecord& member, PieceSink sink)
    : sink_(std::move(sink)), length_(member.dataLength), payload_(payload) {
  at_ = Le32(member.reserved + 4);
  end_ = at_ + Le32(member.reserved + 8);
  // The loader found the frame ending the group's block; the member does
  // not name that end, so it is where zstd ends the frame again.
  const uint64_t frameAt = uint64_t{member.dataOffset} + kDeltaGroupHeaderLength;
  uint64_t frameEnd = 0;
  content_ = GroupContent(payload, frameAt, payload.GetLength(), frameEnd);
  if (!content_ || end_ > content_->size() || !ScriptHolds(content_->data(), at_, end_, length_))
    throw CPatchDataException(payload.GetFilePath());
}

DeltaScriptRunner::~DeltaScriptRunner() = default;

bool DeltaScriptRunner::Complete() const {
  return at_ == end_ && left_ == 0 && made_ == length_ && sent_ == length_;
}

void DeltaScriptRunner::Feed(const uint8_t* bytes, size_t length) {
  if (fed_ + length > length_) throw CPatchDataException(payload_.GetFilePath());
  const uint8_t* p = content_->data();
  size_t used = 0;  // of `bytes`
  for (;;) {
    if (left_ == 0) {
      if (at_ == end_) break;
      ReadOperation(p, at_, end_, kind_, left_);
    }
    if (kind_ == kInsert) {
      pending_.insert(pending_.end(), p + at_, p + at_ + left_);
      at_ += left_;
      made_ += left_;
      left_ = 0;
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left_, length - used));
    if (n == 0) break;
    const uint8_t* b = bytes + used;
    if (kind_ == kCopy) {
      pending_.insert(pending_.end(), b, b + n);
    } else if (kind_ == kXor) {
      for (uint32_t i = 0; i < n; ++i) pending_.push_back(b[i] ^ p[at_ + i]);
      at_ += n;
    }
    if (kind_ != kDrop) made_ += n;
    used += n;
    left_ -= n;
  }
  fed_ += length;
  Flush(fed_ == length_);
}

void DeltaScriptRunner::Flush(bool all) {
  // Result bytes up to the base read so far: those over bytes still to
  // be read wait.
  const uint64_t upTo = all ? made_ : std::min(made_, fed_);
  if (upTo <= sent_) return;
  const size_t n = static_cast<size_t>(upTo - sent_);
  for (size_t done = 0; done < n;) {
    const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(n - done, 1u << 20));
    sink_(sent_ + done, pending_.data() + done, piece);
    done += piece;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(n));
  sent_ = upTo;
}
