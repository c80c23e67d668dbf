#include "payload/delta_prefix_group.h"

#include <algorithm>
#include <cstring>
#include <memory>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "payload/record_check.h"
#include "payload/replacement_reader.h"
#include "payload/zstd_frame.h"

namespace {

// Only in memory: a table row of a file never carries it (the loader
// refuses one that does, as any row of unknown tag).
constexpr uint8_t kMemberTag[4] = {'Z', 'D', 'P', 'M'};
// zstd's block header: 3 bytes, the last-block bit, 2 bits of type, 21 of size.
constexpr size_t kBlockHeaderLength = 3;
constexpr uint32_t kRleBlock = 1, kCompressedBlock = 2;  // 0: raw
constexpr uint32_t kMaxBlockSize = 128 * 1024;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Whether the frame at `at` ends exactly at `end`, its header as the
// format says with content size `content`: its block headers are walked,
// nothing is decoded.
bool FrameHolds(CFile& payload, uint64_t at, uint64_t end, uint64_t content) {
  // No encoder writes a frame longer than zstd's bound for its content:
  // that bounds the walk below by the content, not by what the block says.
  if (end <= at || end - at > ZSTD_compressBound(static_cast<size_t>(content))) return false;
  ZSTD_frameHeader header;
  if (!ReadPlainFrameHeader(payload, at, end, header) || header.frameContentSize != content ||
      header.checksumFlag != 1 || header.windowSize > (uint64_t{1} << kDeltaPrefixGroupWindowLog))
    return false;
  uint64_t p = at + header.headerSize;
  const uint64_t blockMax = std::min<uint64_t>(kMaxBlockSize, header.windowSize);
  for (bool last = false; !last;) {
    if (end - p < kBlockHeaderLength) return false;
    uint8_t b[kBlockHeaderLength];
    payload.Seek(static_cast<int64_t>(p), CFile::begin);
    payload.ReadExactly(b, kBlockHeaderLength);
    const uint32_t v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16;
    last = (v & 1) != 0;
    const uint32_t type = (v >> 1) & 3, size = v >> 3;
    if (type > kCompressedBlock || size > blockMax) return false;
    p += kBlockHeaderLength;
    const uint64_t stored = type == kRleBlock ? 1 : size;
    if (end - p < stored) return false;
    p += stored;
  }
  return end - p == 4;  // the content checksum
}

// The block of the group record or member at `offset`, `length` bytes:
// into `group`, false when it is not as the format says.
bool ReadBlock(CFile& payload, uint32_t offset, uint32_t length, DeltaGroup& group) {
  if (length <= kDeltaGroupHeaderLength || uint64_t{offset} + length > payload.GetLength())
    return false;
  uint8_t head[kDeltaGroupHeaderLength];
  payload.Seek(offset, CFile::begin);
  payload.ReadExactly(head, sizeof head);
  const uint32_t count = Le32(head);
  const uint64_t rowsLength = uint64_t{count} * kDeltaGroupRowLength;
  if (count == 0 || count > kMaxDeltaGroupMembers || rowsLength >= length - kDeltaGroupHeaderLength)
    return false;
  std::memcpy(group.base.data(), head + 4, 32);
  std::memcpy(group.applied.data(), head + 36, 32);
  std::vector<uint8_t> rows(static_cast<size_t>(rowsLength));
  payload.ReadExactly(rows.data(), static_cast<uint32_t>(rows.size()));
  group.members.clear();
  group.members.reserve(count);
  uint64_t total = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* row = rows.data() + uint64_t{k} * kDeltaGroupRowLength;
    PatchRecord m{};
    m.partNumber = row[0];
    m.type = row[1];
    m.entryIndex = Le32(row + 4);
    m.dataLength = Le32(row + 8);
    if (m.partNumber >= 4 || (m.type != PATCH_TYPE_DATA && m.type != PATCH_TYPE_MOTION) ||
        row[2] != 0 || row[3] != 0 || m.dataLength == 0 || Le32(row + 12) != 0 ||
        total + m.dataLength > kMaxDeltaPrefixGroupContent)
      return false;
    m.dataOffset = offset;
    std::memcpy(m.reserved, kMemberTag, 4);
    PutLe32(m.reserved + 4, static_cast<uint32_t>(total));
    PutLe32(m.reserved + 8, length);
    group.members.push_back(m);
    total += m.dataLength;
  }
  const uint64_t frameAt = uint64_t{offset} + kDeltaGroupHeaderLength + rowsLength;
  return FrameHolds(payload, frameAt, uint64_t{offset} + length, total);
}

}  // namespace

bool ReadDeltaPrefixGroup(CFile& payload, const PatchRecord& r, DeltaGroup& group) {
  if (r.dataLength != 0 || r.partNumber != 0 || r.entryIndex != 0 || r.type != 0) return false;
  return ReadBlock(payload, r.dataOffset, StoredBlockLength(r), group);
}

bool IsDeltaPrefixGroupMember(const PatchRecord& r) {
  return std::memcmp(r.reserved, kMemberTag, 4) == 0;
}

uint64_t DeltaPrefixGroupOffset(const PatchRecord& member) { return Le32(member.reserved + 4); }

DeltaGroup DeltaPrefixGroupOf(CFile& payload, const PatchRecord& member) {
  DeltaGroup group;
  if (!IsDeltaPrefixGroupMember(member) ||
      !ReadBlock(payload, member.dataOffset, Le32(member.reserved + 8), group))
    throw CPatchDataException(payload.GetFilePath());
  return group;
}

bool DecodeDeltaPrefixGroup(CFile& payload, const PatchRecord& member, const uint8_t* bases,
                            size_t length, platform::Array<uint8_t>& results) {
  const uint32_t blockLength = Le32(member.reserved + 8);
  const DeltaGroup group = DeltaPrefixGroupOf(payload, member);
  uint64_t total = 0;
  for (const PatchRecord& m : group.members) total += m.dataLength;
  if (total != length) return false;
  const uint64_t frameAt = uint64_t{member.dataOffset} + kDeltaGroupHeaderLength +
                           uint64_t{kDeltaGroupRowLength} * group.members.size();
  const uint64_t frameEnd = uint64_t{member.dataOffset} + blockLength;
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!dctx) throw CMemoryException(0);
  // The whole result is one buffer that stays put: zstd then needs no
  // window of its own.
  if (ZSTD_isError(
          ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kDeltaPrefixGroupWindowLog)) ||
      ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_stableOutBuffer, 1)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), bases, length)))
    return false;
  results = platform::Allocate<uint8_t>(std::max<size_t>(1, length));
  ZSTD_outBuffer out{results.get(), length, 0};
  constexpr size_t kPiece = 64 * 1024;
  const auto piece = platform::Allocate<uint8_t>(kPiece);
  payload.Seek(static_cast<int64_t>(frameAt), CFile::begin);
  size_t r = 1;
  for (uint64_t read = frameAt; read < frameEnd && r != 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, frameEnd - read));
    payload.ReadExactly(piece.get(), static_cast<uint32_t>(n));
    read += n;
    ZSTD_inBuffer in{piece.get(), n, 0};
    while (in.pos < in.size && r != 0) {
      const size_t before = in.pos + out.pos;
      r = ZSTD_decompressStream(dctx.get(), &out, &in);
      if (ZSTD_isError(r)) return false;
      if (r != 0 && in.pos + out.pos == before) return false;  // no progress: output full
    }
    // The frame ends exactly at the block's end.
    if (r == 0 && (in.pos != in.size || read != frameEnd)) return false;
  }
  return r == 0 && out.pos == length;
}
