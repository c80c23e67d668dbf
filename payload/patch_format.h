// The payload appended behind the patcher's executable image. From the end
// of the file: the 8-byte magic "PATCHDAT", before it the 16-byte header,
// which points at the record table; each record points at its replacement
// data. All integers are unsigned 32-bit little-endian; positions count
// from the first byte of the file.
#pragma once

#include <cstdint>

inline constexpr char PATCH_MAGIC[] = "PATCHDAT";
inline constexpr uint32_t PATCH_MAGIC_LENGTH = 8;
inline constexpr uint32_t PATCH_VERSION = 1;

inline constexpr uint32_t PATCH_TYPE_DATA = 0;    // replaces the whole entry
inline constexpr uint32_t PATCH_TYPE_MOTION = 1;  // replaces the motion region

// Positions are 32-bit: a patch executable, image and payload together,
// is at most this many bytes, just below 4 GiB.
inline constexpr uint64_t kMaxPatchLength = 0xFFFFFFFFull;

struct PatchHeader {
  uint32_t version;
  uint32_t edition;
  uint32_t tableOffset;
  uint32_t recordCount;
};
static_assert(sizeof(PatchHeader) == 16);

struct PatchRecord {
  uint32_t partNumber;
  uint32_t entryIndex;  // in the reference layout
  uint32_t type;
  uint32_t dataOffset;
  uint32_t dataLength;   // 0: the record is passed over
  uint8_t reserved[12];  // zero from other builders; ours: see below
};
static_assert(sizeof(PatchRecord) == 32);

// Checked records. Other builders leave `reserved` zero and it is not read
// for applying a record. Our builder stores a check there, so that a
// damaged download is refused before anything is opened:
//
//   record with data:  reserved[0..3]  "CRC1"
//                      reserved[4..7]  CRC-32 (zlib's, little-endian) of the
//                                      record's other 28 bytes (the five
//                                      fields as stored, then reserved[0..3]
//                                      and reserved[8..11]) followed by its
//                                      dataLength bytes of replacement data
//                      reserved[8..11] "CRC1" again: one damaged byte in a
//                                      tag cannot make the record unchecked
//   compressed record: dataLength stays the decoded length (what the target
//                      is compared with and what is written); the data at
//                      dataOffset is a run of zlib streams (RFC 1950, no
//                      preset dictionary), one per piece of
//                      kCompressedPieceLength decoded bytes (the last one
//                      for the rest), one right behind the other, each at
//                      most kMaxStoredPieceLength bytes; the last ends
//                      exactly at the stored length. Pieces keep the
//                      patcher's memory bounded with a whole-buffer decoder.
//                      reserved[0..3]  "ZLB1"
//                      reserved[4..7]  CRC-32 of the record's other 28
//                                      bytes (as for "CRC1", so the stored
//                                      length is covered) followed by the
//                                      stored (compressed) bytes
//                      reserved[8..11] stored length in bytes, 1 or more;
//                                      dataOffset + stored length lies in
//                                      the file
//                      A damaged byte in its tag leaves the record untagged
//                      in a table that always holds the tagged metadata
//                      record: refused as below. The load-time check also
//                      decodes every compressed record once (each stream's
//                      own Adler-32, exact piece lengths, no trailing
//                      bytes), so data that cannot be written is refused
//                      before anything is opened.
//   delta record:      dataLength stays the length of the result (what is
//                      written, and of the base it is made from: the
//                      target's bytes before the patch). The data at
//                      dataOffset is a run of zstd frames, one per piece of
//                      kDeltaPieceLength result bytes (the last one for the
//                      rest), one right behind the other, each at most
//                      kMaxStoredDeltaPieceLength bytes, the last ending
//                      exactly at the stored length. The frame of piece k,
//                      the result's bytes [k*P, k*P + P), is made with the
//                      base's bytes [k*P - M, k*P + P + M) (cut to the base)
//                      as its prefix (P = kDeltaPieceLength, M =
//                      kDeltaMargin), so that a change that moves content
//                      by up to M bytes still finds it. Each frame names
//                      its content size, no dictionary, a window of at
//                      most 2^kDeltaWindowLog bytes and carries zstd's
//                      content checksum.
//                      reserved[0..3]  "ZDL1"
//                      reserved[4..7]  CRC-32 of the record's other 28
//                                      bytes followed by the stored bytes
//                      reserved[8..11] stored length in bytes, 1 or more;
//                                      dataOffset + stored length lies in
//                                      the file
//                      A delta record always has a base check: without
//                      the bytes it was made from there is nothing to
//                      apply it to. The load-time check reads every frame
//                      (header, block structure, lengths, no trailing
//                      bytes); the decoding itself needs the base, so it is
//                      done when the base check has found it, before
//                      anything is written, and the result's SHA-256 must
//                      then be the base check's "applied" digest.
//   delta group:       many small delta records in one row of the table,
//                      so that a change of a few bytes in each of many
//                      entries costs a few bytes each, not a row and a
//                      base check each. dataLength 0 (so a run that does
//                      not know the tag passes over it), partNumber,
//                      entryIndex and type 0, dataOffset at the group's
//                      block (between the replacement data and the
//                      base-check block)
//                      reserved[0..3]  "ZDG1"
//                      reserved[4..7]  CRC-32 of the other 28 bytes, then
//                                      the block
//                      reserved[8..11] length of the block in bytes
//
//   delta group block:
//
//   | Offset | Width | Field                                              |
//   |--------|-------|----------------------------------------------------|
//   | 0      | u32   | member count N, 1 to kMaxDeltaGroupMembers         |
//   | 4      | 32    | SHA-256 of the members' targets as the patch's     |
//   |        |       | base holds them, one after the other in member     |
//   |        |       | order (each as a base check's "base" digest hashes |
//   |        |       | it: the decoded entry, or the motion region)       |
//   | 36     | 32    | SHA-256 of the members' results, one after the     |
//   |        |       | other in member order                              |
//   | 68     | rest  | one zstd frame (no dictionary, its content size    |
//   |        |       | named, at most kMaxDeltaGroupContent bytes, window |
//   |        |       | no larger) ending exactly at the block's end; its  |
//   |        |       | content is N member rows, then the members'        |
//   |        |       | scripts one after the other                        |
//
//   member row (16 bytes): u8 part (0-3), u8 type (data or motion), two
//   zero bytes, u32 entry index (reference layout), u32 length of the
//   target and of the result (1 or more), u32 length of its script. The
//   scripts' lengths add up to the rest of the content.
//
//   A script turns the member's base into its result, reading the base
//   from its start and only forward: a run of operations, each a LEB128
//   number v (at most 5 bytes) whose low 2 bits are the kind and whose
//   other bits the count n (1 or more), then its bytes:
//     0 copy:   n bytes of the base as they are
//     1 xor:    n bytes follow; each result byte is the next base byte
//               xor the following byte
//     2 insert: n bytes follow, which are the result's next bytes; no
//               base byte is read
//     3 drop:   n base bytes are passed over
//   Copy, xor and drop never read past the base's end, copy, xor and
//   insert never write past the result's; the script ends exactly when
//   the result is complete. The loader decodes the frame and parses
//   every script; the group's rows are then read as delta records of the
//   table, in place of the group's row, each with a base check made of
//   the group's: the run compares the group's targets as a whole (all on
//   their base: applied; all holding their results: already applied;
//   otherwise not the data the patch was made for) and proves the
//   results' digest before anything is written. No two members, and no
//   member and another base-checked record, may target one entry.
//   delta group against its bases: the same kind of group for changes
//   that a script cannot carry (entries wholly or mostly replaced): its
//   frame holds the members' results, made with all the members' bases
//   as its prefix, so that it finds what each new entry shares with any
//   old one. The row as for "ZDG1" but
//                      reserved[0..3]  "ZDP1"
//
//   | Offset | Width | Field                                              |
//   |--------|-------|----------------------------------------------------|
//   | 0      | u32   | member count N, 1 to kMaxDeltaGroupMembers         |
//   | 4      | 32    | SHA-256 of the members' bases, as for "ZDG1"       |
//   | 36     | 32    | SHA-256 of the members' results, as for "ZDG1"     |
//   | 68     | 16 N  | the member rows, stored as they are: as for "ZDG1" |
//   |        |       | with the last u32 zero                             |
//   | 68+16N | rest  | one zstd frame (no dictionary, its content size    |
//   |        |       | named, zstd's content checksum, a window of at     |
//   |        |       | most 2^kDeltaPrefixGroupWindowLog bytes) ending    |
//   |        |       | exactly at the block's end; its content is the     |
//   |        |       | members' results one after the other, made with    |
//   |        |       | their bases one after the other (in member order)  |
//   |        |       | as its prefix                                      |
//
//   The lengths add up to at most kMaxDeltaPrefixGroupContent. The loader
//   checks the rows, the frame's header, that its content size is the sum
//   of the lengths and that its blocks end exactly at the block's end;
//   the frame is decoded once the run has read every member's base (all
//   of them, before any member is written), and its result's SHA-256 must
//   then be the group's "applied" digest. Judged as one, as "ZDG1".
//   resize record:     a data record (type 0) whose data replaces the
//                      whole entry whatever the entry's length: the
//                      patcher appends it behind the entry's part, as an
//                      expansion's copy, and points the entry's index
//                      record at it, stored uncompressed (an entry that
//                      has that length, stored plain on bytes of its own,
//                      is written in place). Tagged "RSZ1"
//                      in both places instead of "CRC1" (raw data), or
//                      "RSZZ" instead of "ZLB1" (compressed data), the
//                      rest as there.
//   metadata record:   dataLength 0 (so the run passes over it), partNumber,
//                      entryIndex and type 0, dataOffset at the metadata
//                      reserved[0..3]  "META"
//                      reserved[4..7]  CRC-32 of the other 28 bytes, then
//                                      the header's edition, tableOffset and
//                                      recordCount (12 bytes, little-endian),
//                                      then the metadata bytes
//                      reserved[8..11] length of the metadata in bytes
//
// Checked header. Our builder always ends the table with the metadata
// record, right in front of the header, even with no metadata (length 0),
// so that the header has a check too. The patcher reads the 32 bytes in
// front of the header whatever recordCount says: when they carry "META",
// their check must hold with this header, or the payload is refused
// ("Invalid patch data") before any archive file is opened. A damaged
// count or table offset cannot hide the record that way.
//
// A payload is checked when any record carries a tag; then every record
// must carry one and match its check, at most one may be a metadata
// record, or the whole payload is refused ("Invalid patch data"). Payloads
// without any tag are applied as they always were, except a non-empty
// table of nothing but zero bytes: that is damage, and it is refused too.
//
// Metadata (at most one record, written last in the table; its bytes lie
// between the replacement data and the table): UTF-8 text, one
// "key=value\n" line per field, keys "title", "version", "author", each at
// most once. Values are 1 to 80 characters (version: 24) with no control
// character (U+0000-U+001F, U+007F-U+009F) and none of the invisible or
// reordering marks U+200E, U+200F, U+202A-U+202E, U+2066-U+2069, U+2028,
// U+2029: metadata that holds one is damaged. Unknown keys are passed over.
//
// Base checks (only in a checked payload; at most one record, right in
// front of the metadata record). A patch built against the game's data
// carries, for each record it covers, what its target holds before the
// patch and what it holds once applied, so that the patcher can refuse
// data the patch was not made for and pass over records already in place:
//
//   base-check record: dataLength 0 (so any run passes over it),
//                      partNumber, entryIndex and type 0, dataOffset at
//                      the base-check block
//                      reserved[0..3]  "BASE"
//                      reserved[4..7]  CRC-32 of the other 28 bytes, then
//                                      the block
//                      reserved[8..11] length of the block in bytes: a
//                                      multiple of 68, at most 68 for each
//                                      record of the table
//
//   base-check block (between the replacement data and the metadata), one
//   68-byte entry per covered record, in increasing record order:
//
//   | Offset | Width | Field                                              |
//   |--------|-------|----------------------------------------------------|
//   | 0      | u32   | record number in the table: a "CRC1", "ZLB1" or    |
//   |        |       | "ZDL1" record with data, of type data or motion    |
//   | 4      | 32    | SHA-256 of the target as the patch's base holds it:|
//   |        |       | the entry's decoded bytes (data record), the motion|
//   |        |       | region (motion record); dataLength bytes either way|
//   | 36     | 32    | SHA-256 of the target once the patch is applied:   |
//   |        |       | the record's replacement data (decoded, for "ZLB1")|
//   |        |       | or the result of the delta (for "ZDL1")            |
//
// SHA-256 rather than CRC-32: passing a record over as already in place
// writes nothing, so a collision would leave a player's game silently
// unpatched; the processor's SHA instructions keep it cheap. A damaged
// block fails its CRC-32 and the whole payload is refused ("Invalid patch
// data"), as does an entry out of order or naming a record that does not
// fit, an "applied" digest that is not the SHA-256 of its record's data
// (decoded, for "ZLB1"; a delta's result is proved once its base is read,
// before anything is written), two entries whose records target one entry
// (the same part and entry index, whatever their types), or a delta record
// that no entry names: such a claim would pass a record over, or judge it
// on a target an earlier record rewrites. Records that no entry names are
// applied as they always were.
inline constexpr uint8_t kCheckedRecordTag[4] = {'C', 'R', 'C', '1'};
inline constexpr uint8_t kMetadataRecordTag[4] = {'M', 'E', 'T', 'A'};
inline constexpr uint8_t kBaseCheckRecordTag[4] = {'B', 'A', 'S', 'E'};
inline constexpr uint32_t kBaseCheckEntryLength = 68;
inline constexpr uint8_t kCompressedRecordTag[4] = {'Z', 'L', 'B', '1'};
inline constexpr uint8_t kResizeRecordTag[4] = {'R', 'S', 'Z', '1'};
inline constexpr uint8_t kCompressedResizeRecordTag[4] = {'R', 'S', 'Z', 'Z'};
inline constexpr uint32_t kCompressedPieceLength = 1u << 20;
// Room for a piece that did not compress (stored deflate blocks) and more.
inline constexpr uint32_t kMaxStoredPieceLength = kCompressedPieceLength + (64u << 10);
inline constexpr uint8_t kDeltaRecordTag[4] = {'Z', 'D', 'L', '1'};
inline constexpr uint32_t kDeltaPieceLength = 4u << 20;
inline constexpr uint32_t kDeltaMargin = 4u << 20;
// A frame's window spans its prefix and its piece: 12 + 4 MiB.
inline constexpr int kDeltaWindowLog = 24;
inline constexpr uint32_t kMaxStoredDeltaPieceLength = kDeltaPieceLength + (64u << 10);
inline constexpr uint8_t kDeltaGroupTag[4] = {'Z', 'D', 'G', '1'};
inline constexpr uint32_t kDeltaGroupHeaderLength = 68;
inline constexpr uint32_t kDeltaGroupRowLength = 16;
inline constexpr uint32_t kMaxDeltaGroupMembers = 1u << 16;
// The decoded content is held whole while a member is decoded.
inline constexpr uint32_t kMaxDeltaGroupContent = 8u << 20;
inline constexpr int kDeltaGroupWindowLog = 23;
inline constexpr uint8_t kDeltaPrefixGroupTag[4] = {'Z', 'D', 'P', '1'};
// The bases and the results are each held whole while the frame is
// decoded: 2 x 8 MiB.
inline constexpr uint32_t kMaxDeltaPrefixGroupContent = 8u << 20;
// The window spans the prefix and the content.
inline constexpr int kDeltaPrefixGroupWindowLog = 24;
inline constexpr uint32_t kMaxMetadataLength = 1024;

// Header and magic together end every payload.
inline constexpr uint32_t kPayloadTrailerLength = sizeof(PatchHeader) + PATCH_MAGIC_LENGTH;
// A table larger than this would not fit in 32 bits of bytes.
inline constexpr uint64_t kMaxRecordCount = uint64_t{1} << 27;
