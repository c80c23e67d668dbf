// Finding, checking and loading the payload: the messages a player sees
// when the patch itself is wrong, and that nothing is written then.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "archive/motion_locator.h"
#include "payload/record_check.h"
#include "tests/app/e2e_fixture.h"

namespace {

using authoring::Bytes;
using e2e::kPrompt;
using e2e::kSuccess;

// A payload tail with the pieces as given, in file order.
struct Tail {
  Bytes data;
  std::vector<PatchRecord> table;
  PatchHeader header{PATCH_VERSION, 1, 0, 0};
  std::string magic = "PATCHDAT";

  Bytes Build() const {
    Bytes out = data;
    for (const PatchRecord& r : table) {
      const Bytes b = authoring::EncodeRecord(r);
      out.insert(out.end(), b.begin(), b.end());
    }
    const Bytes h = authoring::EncodeHeader(header);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), magic.begin(), magic.end());
    return out;
  }
};

PatchRecord MakeRecord(uint32_t part, uint32_t index, uint32_t offset, uint32_t length,
                       uint32_t type = PATCH_TYPE_DATA) {
  PatchRecord r{};
  r.partNumber = part;
  r.entryIndex = index;
  r.type = type;
  r.dataOffset = offset;
  r.dataLength = length;
  return r;
}

class PayloadEndToEnd : public e2e::PatcherRun {
 protected:
  // Runs a patch with `tail` as its payload and expects `output`; a
  // refusal must leave the archive as `pristine` and write no journal.
  // The installation is put back afterwards for the next case.
  void RunRefusedOrApplied(const Bytes& tail, const std::string& output, bool refused,
                           const testing_support::ArchiveSnapshot& pristine) {
    const auto result = RunWithTail(tail);
    EXPECT_EQ(result.output, output + kPrompt);
    if (refused) {
      ExpectArchive(Snapshot(), pristine);
      EXPECT_FALSE(UndoJournal().has_value()) << "journal written for a refusal";
    }
    layout_.Write(dir_.path());
    std::filesystem::remove(dir_.path() / "LINKDATA.undo");
  }
};

TEST_F(PayloadEndToEnd, Messages) {
  Install(authoring::Installation::WithCounts(authoring::kReferenceCounts));
  const uint32_t L = ImageLength();
  // A well-formed tail: 16 bytes of data for entry 12 of part 0, one record.
  const Bytes data = authoring::PatternBytes(16, 3);
  auto valid = [&] {
    Tail t;
    t.data = data;
    t.table = {MakeRecord(0, 12, L, 16)};
    t.header.tableOffset = L + 16;
    t.header.recordCount = 1;
    return t;
  };
  const uint32_t fileLength = L + 16 + 32 + 24;

  struct Case {
    std::string name;
    Bytes tail;  // appended to the image; empty for none
    std::string output;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, const Tail& t, std::string output) {
    cases.push_back({std::move(name), t.Build(), std::move(output)});
  };
  const std::string notFound = "Can't find patch data\n";
  const std::string badVersion = "Unsupport patch data version\n";
  const std::string invalid = "Invalid patch data\n";

  cases.push_back({"no payload", {}, notFound});
  {
    Tail t = valid();
    t.magic = "patchdat";
    add("magic in lower case", t, notFound);
    t.magic = std::string("PATCHDA") + '\0';
    add("last byte zero", t, notFound);
    t.magic = "PATCHDAU";
    add("last byte off by one", t, notFound);
  }
  for (uint32_t version : {0u, 2u, 0x100u}) {
    Tail t = valid();
    t.header.version = version;
    add("version " + std::to_string(version), t, badVersion);
  }
  {
    // Even a payload that is wrong in every other way.
    Tail t;
    t.header = {2, 4, 0xFFFFFFFF, 0xFFFFFFFF};
    add("version 2 before anything else", t, badVersion);
  }
  for (uint32_t edition : {0u, 1u, 3u, 0xFFFFFFFFu}) {
    Tail t;
    t.header = {1, edition, 0xFFFFFFFF, 0};
    add("no records, edition " + std::to_string(edition), t, kSuccess);
  }
  {
    Tail t = valid();
    add("one record", t, "Processing patch LINKDATA0-12: Done\n" + std::string(kSuccess));
  }

  // Refused before any part file is opened.
  for (uint32_t count : {1u << 27, (1u << 27) - 1, 0xFFFFFFFFu, 0x80000001u}) {
    Tail t = valid();
    t.header.recordCount = count;
    add("record count " + std::to_string(count), t, invalid);
  }
  {
    Tail t = valid();
    t.header.tableOffset = L + 17;  // the table's end overlaps the header by one byte
    add("table past its room", t, invalid);
    t.header.tableOffset = fileLength - 24;
    add("table starts at the header", t, invalid);
    t.header.tableOffset = fileLength - 8;
    add("table starts at the magic", t, invalid);
    t.header.tableOffset = 0xFFFFFFF0;
    add("table past the file", t, invalid);
    t.header.tableOffset = 0xFFFFFFFF;
    add("table offset at 4 GiB - 1", t, invalid);
    t = valid();
    t.header.recordCount = 2;
    add("record count one too many", t, invalid);
  }
  for (uint32_t part : {4u, 0xFFFFFFFFu}) {
    Tail t = valid();
    t.table[0].partNumber = part;
    add("part number " + std::to_string(part), t, invalid);
  }
  {
    Tail t = valid();
    t.table[0].dataOffset = fileLength - 15;
    add("data one byte past the file", t, invalid);
    t.table[0].dataOffset = 0xFFFFFFFF;
    add("data offset wrapping 32 bits", t, invalid);
    t.table[0].dataOffset = L;
    t.table[0].dataLength = 0xFFFFFFFF;
    add("data length wrapping 32 bits", t, invalid);
    t.table[0].dataOffset = 0xFFFFFFF0;
    t.table[0].dataLength = 0x20;
    add("offset and length wrapping 32 bits together", t, invalid);
  }
  {
    // The second of two records is checked as well as the first.
    auto two = [&] {
      Tail t;
      t.data = authoring::PatternBytes(32, 77);
      t.table = {MakeRecord(0, 3, L, 16), MakeRecord(0, 4, L + 16, 16)};
      t.header.tableOffset = L + 32;
      t.header.recordCount = 2;
      return t;
    };
    const uint32_t twoLength = L + 32 + 2 * 32 + 24;
    Tail t = two();
    t.header.tableOffset = twoLength - 24 - 63;
    add("two records, table overlapping the header", t, invalid);
    t = two();
    t.table[1].dataOffset = twoLength - 15;
    add("second record's data one byte past the file", t, invalid);
    t = two();
    t.table[1].dataLength = 0xFFFFFFFF;
    add("second record's data length 4 GiB - 1", t, invalid);
    t = two();
    t.table[1].partNumber = 0xFFFFFFFF;
    add("second record's part number 2^32 - 1", t, invalid);
  }
  {
    // Records without data are never examined, so they pass whatever they say.
    Tail t = valid();
    t.table.insert(t.table.begin(), MakeRecord(9, 0xFFFFFFFF, 0xFFFFFFFF, 0, 7));
    t.table.push_back(MakeRecord(0xFFFFFFFF, 3, 0xFFFFFFF0, 0));
    t.header.recordCount = 3;
    add("records without data", t, "Processing patch LINKDATA0-12: Done\n" + std::string(kSuccess));
  }

  const auto pristine = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.tail.empty() ? RunExe(Patcher()) : RunWithTail(c.tail);
    EXPECT_EQ(result.output, c.output + kPrompt);
    EXPECT_EQ(result.exitCode, e2e::ExitStatusOf(c.output));
    auto expected = pristine;
    if (c.output != notFound && c.output != badVersion && c.output != invalid &&
        c.output != kSuccess) {
      Overwrite(expected, 0, 12 * 16, data);
    }
    ExpectArchive(Snapshot(), expected);
    // Put the archive back for the next case.
    layout_.Write(dir_.path());
  }
}

// Payloads whose records carry checks: any damage to a checked record, its
// data or the metadata is refused before a part is opened; payloads
// without checks are applied as they always were.
TEST_F(PayloadEndToEnd, Checks) {
  Install(authoring::Installation::WithCounts(authoring::kReferenceCounts));
  const uint32_t L = ImageLength();
  const Bytes data = authoring::PatternBytes(16, 3);
  const std::string applied = "Processing patch LINKDATA0-12: Done\n" + std::string(kSuccess);
  const std::string invalid = "Invalid patch data\n";

  authoring::Payload checked;
  checked.records.push_back({0, 12, PATCH_TYPE_DATA, data});
  authoring::Payload withMetadata = checked;
  withMetadata.metadata = {"Roads", "1.2", "Ann"};
  const std::string metadataText = "title=Roads\nversion=1.2\nauthor=Ann\n";
  authoring::Payload unchecked = checked;
  unchecked.checked = false;

  // Positions in the tail: the data, then the metadata, then the table.
  const size_t record = data.size(), metaRecordWith = data.size() + metadataText.size() + 32;
  struct Case {
    std::string name;
    Bytes tail;
    std::string output;
    Bytes written;  // what entry 12 of part 0 holds afterwards; empty: unchanged
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, const authoring::Payload& payload,
                 const std::vector<size_t>& flips, std::string output, bool applies) {
    Bytes tail = payload.Build(L);
    for (size_t at : flips) tail[at] ^= 0x01;
    Bytes written;
    if (applies) written.assign(tail.begin(), tail.begin() + 16);
    cases.push_back({std::move(name), std::move(tail), std::move(output), std::move(written)});
  };
  add("checked, intact", checked, {}, applied, true);
  add("checked with metadata, intact", withMetadata, {}, applied, true);
  const std::pair<const char*, size_t> recordBytes[] = {
      {"part number", 0},  {"entry index", 4}, {"type", 8},   {"data offset", 12},
      {"data length", 16}, {"first tag", 20},  {"check", 24}, {"second tag", 31},
  };
  for (const auto& [what, at] : recordBytes) {
    add(std::string("record's ") + what + " flipped", checked, {record + at}, invalid, false);
  }
  // The metadata record that ends every table of ours marks it checked.
  add("both tags flipped: the record looks unchecked", checked, {record + 20, record + 28}, invalid,
      false);
  add("data byte flipped", checked, {7}, invalid, false);
  add("data byte flipped, metadata present", withMetadata, {0}, invalid, false);
  add("metadata byte flipped", withMetadata, {data.size() + 2}, invalid, false);
  for (const auto& [what, at] :
       {std::pair{"tag", 20}, {"check", 24}, {"length", 28}, {"offset", 12}}) {
    add(std::string("metadata record's ") + what + " flipped", withMetadata, {metaRecordWith + at},
        invalid, false);
  }
  // Without checks nothing is tested: the damaged byte is written.
  add("unchecked, data byte flipped", unchecked, {7}, applied, true);
  {
    // Another builder's record in a checked table.
    Tail t;
    t.data = data;
    PatchRecord good = MakeRecord(0, 12, L, 16);
    const Bytes sealed(checked.Build(L));
    std::memcpy(good.reserved, &sealed[record + 20], 12);
    t.table = {good, MakeRecord(0, 13, L, 16)};
    t.header.tableOffset = L + 16;
    t.header.recordCount = 2;
    cases.push_back({"an unchecked record among checked ones", t.Build(), invalid, {}});
    // Reserved bytes that carry no tag change nothing.
    t.table = {MakeRecord(0, 12, L, 16)};
    std::memcpy(t.table[0].reserved, "CRC2\xFF\xFF\xFF\xFFMETA", 12);
    t.header.recordCount = 1;
    cases.push_back({"reserved bytes without a tag", t.Build(), applied, data});
  }

  const auto pristine = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = RunWithTail(c.tail);
    EXPECT_EQ(result.output, c.output + kPrompt);
    EXPECT_EQ(result.exitCode, e2e::ExitStatusOf(c.output));
    auto expected = pristine;
    if (!c.written.empty()) Overwrite(expected, 0, 12 * 16, c.written);
    ExpectArchive(Snapshot(), expected);
    EXPECT_EQ(UndoJournal().has_value(), !c.written.empty()) << "journal written for a refusal";
    layout_.Write(dir_.path());
    std::filesystem::remove(dir_.path() / "LINKDATA.undo");
  }
}

// The base-check record and its block are covered by their own check, and
// each entry must name a record that can carry a base check: anything else
// is damage, refused before a part is opened.
TEST_F(PayloadEndToEnd, BaseCheckRecord) {
  Install(authoring::Installation::WithCounts(authoring::kReferenceCounts));
  const uint32_t L = ImageLength();
  const auto pristine = Snapshot();
  const Bytes entry(pristine.files[0].begin() + 12 * 16, pristine.files[0].begin() + 13 * 16);
  const Bytes data = authoring::PatternBytes(16, 3);
  authoring::Payload payload;
  payload.records.push_back({0, 12, PATCH_TYPE_DATA, data, Sha256Of(entry.data(), entry.size())});
  const Bytes intact = payload.Build(L);
  // Data, block, table (the record, the base-check record, the metadata
  // record), header, magic.
  const size_t block = data.size(), baseRecord = block + kBaseCheckEntryLength + 32;
  ASSERT_EQ(intact.size(), baseRecord + 2 * 32 + 24);
  // The block re-made to name record `number`, its record sealed again.
  const auto naming = [&](uint32_t number) {
    Bytes tail = intact;
    BaseCheck check{number, Sha256Of(entry.data(), entry.size()), Sha256Of(data.data(), 16)};
    const std::vector<uint8_t> bytes = EncodeBaseChecks({check});
    std::copy(bytes.begin(), bytes.end(), tail.begin() + block);
    PatchRecord sealed{};
    SealBaseCheckRecord(sealed, static_cast<uint32_t>(L + block), bytes);
    const Bytes record = authoring::EncodeRecord(sealed);
    std::copy(record.begin(), record.end(), tail.begin() + baseRecord);
    return tail;
  };
  const auto flipped = [&](size_t at) {
    Bytes tail = intact;
    tail[at] ^= 0x01;
    return tail;
  };
  const std::string invalid = "Invalid patch data\n";
  const std::string applied = "Processing patch LINKDATA0-12: Done\n" + std::string(kSuccess);
  const struct {
    const char* name;
    Bytes tail;
    std::string output;
  } cases[] = {
      {"intact", intact, applied},
      {"re-sealed as it was", naming(0), applied},
      {"record number in the block flipped", flipped(block), invalid},
      {"base hash flipped", flipped(block + 4), invalid},
      {"tag flipped", flipped(baseRecord + 20), invalid},
      {"check flipped", flipped(baseRecord + 24), invalid},
      {"block length flipped", flipped(baseRecord + 28), invalid},
      {"block offset flipped", flipped(baseRecord + 12), invalid},
      {"names the base-check record itself", naming(1), invalid},
      {"names a record beyond the table", naming(7), invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRefusedOrApplied(c.tail, c.output, c.output == invalid, pristine);
  }
}

// Text-like bytes that compress well.
Bytes Text(size_t length, uint32_t seed) {
  static const char kWords[] = "vertex 0.125 bone frame texture -3.5 weight uv\n";
  const Bytes noise = authoring::PatternBytes(length, seed);
  Bytes out(length);
  for (size_t i = 0; i < length; ++i)
    out[i] = noise[i] % 5 == 0 ? noise[i] : static_cast<uint8_t>(kWords[i % (sizeof kWords - 1)]);
  return out;
}

size_t Occurrences(const Bytes& in, const char (&tag)[5]) {
  size_t n = 0;
  for (auto it = in.begin(); (it = std::search(it, in.end(), tag, tag + 4)) != in.end(); ++it) ++n;
  return n;
}

// Records stored compressed write exactly what their raw form writes, next
// to raw ones in the same payload; damaged or undecodable compressed data
// is refused before a part is opened.
TEST_F(PayloadEndToEnd, CompressedRecords) {
  using authoring::EntrySpec;
  auto inst = authoring::Installation::WithCounts(authoring::kReferenceCounts);
  inst.parts[0][12] = EntrySpec::Uncompressed(authoring::PatternBytes(96 * 1024, 1));
  inst.parts[0][13] = EntrySpec::Compressed(authoring::PatternBytes(40000, 2), 0x4000);
  inst.parts[2][5] = EntrySpec::Motion(authoring::PatternBytes(kMotionRegionSize, 3), 3);
  Install(inst);
  const uint32_t L = ImageLength();

  authoring::Payload payload;
  payload.records = {{0, 12, PATCH_TYPE_DATA, Text(96 * 1024, 4)},
                     // Noise does not compress: this one stays raw.
                     {0, 13, PATCH_TYPE_DATA, authoring::PatternBytes(40000, 5)},
                     {2, 5, PATCH_TYPE_MOTION, Text(kMotionRegionSize, 6)}};
  authoring::Payload raw = payload;
  raw.compress = false;
  const Bytes packed = payload.Build(L);
  ASSERT_EQ(Occurrences(packed, "ZLB1"), 2u);
  ASSERT_EQ(Occurrences(packed, "CRC1"), 2u);  // one record, both tags
  ASSERT_LT(packed.size(), raw.Build(L).size() - 96 * 1024 / 2);
  const std::string applied =
      "Processing patch LINKDATA0-12: Done\n"
      "Processing patch LINKDATA0-13: Done\n"
      "Processing patch LINKDATA2-5: Done\n" +
      std::string(kSuccess);

  const auto pristine = Snapshot();
  const auto runClean = [&](const Bytes& tail) {
    layout_.Write(dir_.path());
    std::filesystem::remove(dir_.path() / "LINKDATA.undo");
    return RunWithTail(tail);
  };
  const auto rawRun = runClean(raw.Build(L));
  ASSERT_EQ(rawRun.output, applied + kPrompt);
  const auto rawResult = Snapshot();
  const auto packedRun = runClean(packed);
  EXPECT_EQ(packedRun.output, applied + kPrompt);
  EXPECT_EQ(packedRun.exitCode, e2e::kExitSuccess);
  ExpectArchive(Snapshot(), rawResult);

  // The first compressed run starts the tail.
  const uint32_t storedLength = [&] {
    authoring::Payload one;
    one.records = {payload.records[0]};
    return static_cast<uint32_t>(one.Build(L).size()) - 2 * 32 - kPayloadTrailerLength;
  }();
  Bytes undecodable(packed.begin(), packed.begin() + storedLength);
  undecodable[storedLength - 1] ^= 0x01;  // the stream's Adler-32
  Tail sealed;
  sealed.data = undecodable;
  sealed.table = {MakeRecord(0, 12, L, 96 * 1024)};
  SealCompressedRecord(sealed.table[0], undecodable.data(), undecodable.size());
  sealed.header.tableOffset = L + storedLength;
  sealed.header.recordCount = 1;
  struct Case {
    const char* name;
    Bytes tail;
  };
  std::vector<Case> cases;
  for (const size_t at : {size_t{0}, size_t{storedLength / 2}, size_t{storedLength - 1}}) {
    Bytes tail = packed;
    tail[at] ^= 0x04;
    cases.push_back({"compressed byte flipped", std::move(tail)});
  }
  cases.push_back({"checked, but its stream does not decode", sealed.Build()});
  // A decoded length that is not the stream's, with a check that matches.
  sealed.table[0].dataLength += 1;
  sealed.data[storedLength - 1] ^= 0x01;
  SealCompressedRecord(sealed.table[0], sealed.data.data(), sealed.data.size());
  cases.push_back({"decodes one byte short of its length", sealed.Build()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = runClean(c.tail);
    EXPECT_EQ(result.output, std::string("Invalid patch data\n") + kPrompt);
    EXPECT_EQ(result.exitCode, e2e::kExitRefused);
    ExpectArchive(Snapshot(), pristine);
    EXPECT_FALSE(UndoJournal().has_value()) << "journal written for a refusal";
  }
}

// The header is checked through the metadata record in front of it: a
// damaged count, table offset or edition, or a zeroed table, is refused
// before a part is opened. Another builder's payload (no tags) still runs.
TEST_F(PayloadEndToEnd, HeaderChecks) {
  Install(authoring::Installation::WithCounts(authoring::kReferenceCounts));
  const uint32_t L = ImageLength();
  authoring::Payload payload;
  payload.records.push_back({0, 12, PATCH_TYPE_DATA, authoring::PatternBytes(16, 3)});
  payload.records.push_back({0, 13, PATCH_TYPE_DATA, authoring::PatternBytes(16, 5)});
  const Bytes intact = payload.Build(L);
  const size_t header = intact.size() - 24;
  const auto le32 = [&](size_t at) {
    return uint32_t{intact[at]} | uint32_t{intact[at + 1]} << 8 | uint32_t{intact[at + 2]} << 16 |
           uint32_t{intact[at + 3]} << 24;
  };
  const uint32_t tableOffset = le32(header + 8), count = le32(header + 12);
  ASSERT_EQ(count, 3u);  // two records with data and the metadata record
  const auto withField = [&](size_t at, uint32_t value) {
    Bytes tail = intact;
    for (int i = 0; i < 4; ++i) tail[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return tail;
  };
  const size_t table = tableOffset - L;
  Bytes zeroed = intact;
  std::fill(zeroed.begin() + table, zeroed.begin() + header, uint8_t{0});
  Bytes untagged = intact;
  for (uint32_t r = 0; r < count; ++r)
    std::fill_n(untagged.begin() + table + 32 * r + 20, 12, uint8_t{0});

  const std::string invalid = "Invalid patch data\n";
  const std::string applied =
      "Processing patch LINKDATA0-12: Done\n"
      "Processing patch LINKDATA0-13: Done\n" +
      std::string(kSuccess);
  const struct {
    const char* name;
    Bytes tail;
    std::string output;
  } cases[] = {
      {"intact", intact, applied},
      {"count 0", withField(header + 12, 0), invalid},
      {"count minus one", withField(header + 12, count - 1), invalid},
      {"table offset changed", withField(header + 8, tableOffset - 16), invalid},
      {"edition changed", withField(header + 4, 3), invalid},
      {"zeroed table", zeroed, invalid},
      {"tags cleared: another builder's payload", untagged, applied},
  };
  const auto pristine = Snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRefusedOrApplied(c.tail, c.output, c.output == invalid, pristine);
  }
}

TEST_F(PayloadEndToEnd, PromptEndsWithoutLineBreakAndReadsOneLine) {
  const std::filesystem::path exe = Patcher();
  for (const std::string input : {"", "\n", "some words\nmore\n"}) {
    const auto result = testing_support::RunPatchIn(dir_.path(), exe, input);
    EXPECT_EQ(result.output, std::string("Can't find patch data\n") + kPrompt);
    EXPECT_EQ(result.exitCode, e2e::kExitRefused);
  }
}

}  // namespace
