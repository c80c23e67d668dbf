// patch-builder build: a copy of the patcher with a payload made from a
// manifest or from two folders (or, with --patch-file, the payload alone),
// written only once every check has passed.
#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/safe_text.h"
#include "tools/authoring/atomic_file.h"
#include "tools/common/arguments.h"
#include "tools/common/edition_text.h"
#include "tools/common/game_folder.h"
#include "tools/common/input_file.h"
#include "tools/common/output_path.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"
#include "tools/patch-builder/commands.h"
#include "tools/patch-builder/folder_diff.h"
#include "tools/patch-builder/manifest_loading.h"

namespace fs = std::filesystem;

namespace {

// An empty value counts as missing, since Value can return a string that is present but empty.
std::string Required(const ParsedArguments& parsed, const std::string& option) {
  const auto value = parsed.Value(option);
  if (!value || value->empty()) throw UsageError("build needs " + option);
  return *value;
}

// The option that sets a metadata field: "--" and its key, but
// --patch-version, as --version asks for the tool's own.
std::string MetadataOption(const MetadataField& field) {
  // Each option formed here must also stand in BuildCommand's list, or ParseArguments would refuse
  // it as unknown.
  const std::string key = field.key;
  return key == "version" ? "--patch-version" : "--" + key;
}

// --title, --patch-version and --author, each optional.
PatchMetadata MetadataOptions(const ParsedArguments& parsed) {
  PatchMetadata metadata;
  for (const MetadataField& f : kMetadataFields) {
    const std::string option = MetadataOption(f);
    const auto value = parsed.Value(option);
    if (!value) continue;
    const std::string problem = MetadataValueProblem(*value, f.maxChars);
    if (!problem.empty()) throw UsageError(option + " " + problem);
    // f.value is a pointer to member, so the field table decides which part of the metadata is
    // set.
    metadata.*f.value = *value;
  }
  return metadata;
}

// An error gives false instead of an exception, so an output that does not exist yet counts as
// different from every input.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// Appends the payload to the patch file as it is laid out.
class StreamSink : public authoring::PayloadSink {
 public:
  // The file must already hold the whole image before the first Append, because ReadBack counts on
  // the payload starting at imageLength.
  StreamSink(authoring::AtomicFileStream& file, uint64_t imageLength)
      : file_(file), imageLength_(imageLength) {}
  void Append(const uint8_t* data, size_t size) override { file_.Append(data, size); }
  // Payload offsets count from the end of the image, file offsets from its start: behind an image
  // of 1000 bytes, payload offset 24 is file offset 1024.
  void ReadBack(uint64_t offset, uint8_t* buffer, size_t size) override {
    file_.ReadBack(imageLength_ + offset, buffer, size);
  }

 private:
  authoring::AtomicFileStream& file_;
  uint64_t imageLength_;
};

// Writes the patch that turns the installation in --from into the one in
// --to; the edition is the one --from's layout matches unless given. Each
// changed entry's data goes to the output as the comparison finds it, so
// that memory does not grow with the number of changes.
authoring::PayloadSummary BuildFromFolders(const ParsedArguments& parsed, const fs::path& output,
                                           const authoring::Bytes& image, uint32_t& edition,
                                           const PatchMetadata& metadata, unsigned threads,
                                           bool executable, bool deltaGroups) {
  const auto to = parsed.Value("--to");
  if (!to || to->empty()) throw UsageError("build --from needs --to");
  GameFolder original(PathFromUtf8(*parsed.Value("--from")));
  GameFolder modified(PathFromUtf8(*to));
  for (GameFolder* folder : {&original, &modified}) {
    const fs::path file = folder->ArchiveFileAt(output);
    if (!file.empty())
      throw ToolError("the output " + PathToUtf8(output) + " is the archive file " +
                      PathToUtf8(file) + "; writing the patch would destroy it");
  }
  RefuseArchiveFileOutput(output, PathToUtf8(output));
  if (const auto given = parsed.Value("--edition")) {
    edition = NumberArgument(*given, "edition");
  } else if (const auto detected = LayoutEdition(original)) {
    edition = *detected;
  } else {
    throw ToolError(PathToUtf8(original.dir()) +
                    " matches no edition layout; see archive-tool "
                    "edition " +
                    PathToUtf8(original.dir()));
  }
  // Removed again, unless committed, on any failure below.
  authoring::AtomicFileStream file(output, executable);
  file.Append(image.data(), image.size());
  StreamSink sink(file, image.size());
  authoring::PayloadWriter writer(sink, image.size(), edition);
  writer.UseThreads(threads);
  if (deltaGroups) writer.UseDeltaGroups();
  uint64_t changed = 0;  // records handed to the writer, maybe not yet laid out
  const uint64_t compared = RecordsFromFolders(
      original, modified, edition, image.size(),
      [&](authoring::PayloadRecord&& record) {
        ++changed;
        writer.Add(std::move(record));
      },
      threads);
  if (changed == 0)
    throw ToolError("all " + std::to_string(compared) + " entries read the same in " +
                    PathToUtf8(original.dir()) + " and " + PathToUtf8(modified.dir()) +
                    "; no patch written");
  std::cout << "Compared " << compared << " entries: " << changed << " changed.\n";
  writer.Finish(metadata);
  file.Commit();
  return writer.summary();
}

}  // namespace

int BuildCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(args, {{"--patcher", true},
                                                       {"--edition", true},
                                                       {"--manifest", true},
                                                       {"--from", true},
                                                       {"--to", true},
                                                       {"--output", true},
                                                       {"--title", true},
                                                       {"--patch-version", true},
                                                       {"--author", true},
                                                       {"--against", true},
                                                       {"--threads", true},
                                                       {"--patch-file", false},
                                                       {"--delta-groups", false},
                                                       {"--no-delta-groups", false}});
  ExpectPositional(parsed, 0, "the options");
  const bool fromFolders = parsed.Has("--from") || parsed.Has("--to");
  if (fromFolders && parsed.Has("--manifest"))
    throw UsageError("build takes either --manifest or --from and --to, not both");
  if (parsed.Has("--to") && !parsed.Has("--from")) throw UsageError("build --to needs --from");
  if (fromFolders && parsed.Has("--against"))
    throw UsageError("build --from checks against --from itself; --against goes with --manifest");
  // --patch-file: the payload alone, which any patcher applies, on every
  // system; its positions then count from the file's start.
  const bool patchFile = parsed.Has("--patch-file");
  if (patchFile && parsed.Has("--patcher"))
    throw UsageError("--patch-file writes the patch data alone; it takes no --patcher");
  const fs::path patcher = patchFile ? fs::path() : PathFromUtf8(Required(parsed, "--patcher"));
  uint32_t edition = fromFolders ? 0 : NumberArgument(Required(parsed, "--edition"), "edition");
  const fs::path manifest = fromFolders ? fs::path() : PathFromUtf8(Required(parsed, "--manifest"));
  if (fromFolders) Required(parsed, "--from");
  // Groups are the default, for the smallest patch; --delta-groups stays
  // accepted from when they were not.
  if (parsed.Has("--delta-groups") && parsed.Has("--no-delta-groups"))
    throw UsageError("build takes either --delta-groups or --no-delta-groups, not both");
  const bool deltaGroups = !parsed.Has("--no-delta-groups");
  const fs::path output = PathFromUtf8(Required(parsed, "--output"));
  const PatchMetadata metadata = MetadataOptions(parsed);
  // Compression runs on this many threads; the patch is the same whatever.
  unsigned threads = authoring::DefaultThreads();
  if (const auto given = parsed.Value("--threads")) {
    threads = NumberArgument(*given, "thread count");
    if (threads == 0 || threads > 1024) throw UsageError("--threads takes 1 to 1024");
  }

  const std::string patcherName = PathToUtf8(patcher);
  // Compared as files, not names: another spelling or a link is the same input.
  for (const auto& [input, what] : {std::pair{&patcher, "patcher"}, {&manifest, "manifest"}}) {
    if (!input->empty() && SameFile(output, *input))
      throw ToolError("the output " + PathToUtf8(output) + " is the " + what + " " +
                      PathToUtf8(*input) + "; writing the patch would destroy it");
  }
  authoring::Bytes image = patchFile ? authoring::Bytes() : ReadInputFile(patcher, "patcher ");
  if (!patchFile && authoring::CarriesPayload(image))
    throw ToolError(patcherName +
                    " already carries a payload; build from the patcher executable as built");

  // The game folder a manifest's patch is made for: checked, and its base.
  std::optional<GameFolder> against;
  if (!fromFolders && parsed.Has("--against")) {
    against.emplace(PathFromUtf8(Required(parsed, "--against")));
    if (const fs::path file = against->ArchiveFileAt(output); !file.empty())
      throw ToolError("the output " + PathToUtf8(output) + " is the archive file " +
                      PathToUtf8(file) + "; writing the patch would destroy it");
  }
  if (!fromFolders) RefuseArchiveFileOutput(output, PathToUtf8(output));
  authoring::PayloadSummary summary;
  if (fromFolders) {
    summary = BuildFromFolders(parsed, output, image, edition, metadata, threads, !patchFile,
                               deltaGroups);
  } else {
    std::vector<std::string> warnings;
    authoring::Payload payload = LoadManifestPayload(manifest, edition, image.size(), warnings,
                                                     output, against ? &*against : nullptr);
    payload.metadata = metadata;
    payload.threads = threads;
    payload.deltaGroups = deltaGroups;
    for (const std::string& w : warnings) std::cerr << "patch-builder: " << w << "\n";
    const authoring::Bytes tail = payload.Build(image.size(), &summary);
    image.insert(image.end(), tail.begin(), tail.end());
    authoring::WriteFileAtomically(output, image, /*executable=*/!patchFile);
    image.resize(image.size() - tail.size());
  }

  const uint64_t fileLength = image.size() + summary.payloadLength;
  const uint64_t tableRecords = summary.tableRecords;
  const uint64_t motion = summary.motionRecords;
  const uint64_t baseChecks = summary.baseChecks;
  const uint64_t compressed = summary.compressedRecords;
  const uint64_t stored = summary.storedDataBytes;
  const uint64_t shared = summary.distinctDataBytes;
  const uint64_t dataInRecords = summary.recordDataBytes;
  std::cout << "Wrote " << SafeUtf8(PathToUtf8(output)) << ": " << fileLength << " bytes, "
            << tableRecords << (tableRecords == 1 ? " record (" : " records (")
            << summary.records - motion << " data, " << motion << " motion, ";
  // Group rows stand for their members, which the data and motion counts hold.
  if (summary.deltaGroups > 0)
    std::cout << summary.deltaGroups
              << (summary.deltaGroups == 1 ? " delta group of " : " delta groups of ")
              << summary.groupMembers << (summary.groupMembers == 1 ? " record, " : " records, ");
  std::cout << (baseChecks > summary.groupMembers ? "1 base-check, " : "")
            << "1 metadata) for edition " << edition << " (" << EditionLayoutName(edition) << "), "
            << stored << " bytes of replacement data";
  if (compressed > 0)
    std::cout << " (" << compressed << (compressed == 1 ? " record" : " records")
              << " stored compressed, " << shared << " bytes decoded)";
  if (summary.deltaRecords > 0)
    std::cout << " (" << summary.deltaRecords
              << (summary.deltaRecords == 1 ? " record" : " records")
              << (summary.deltaRecords == 1 ? " stored as the change from its base)"
                                            : " stored as the change from their base)");
  if (shared != dataInRecords) std::cout << " (" << dataInRecords << " before sharing)";
  std::cout << ".\n";
  if (!metadata.empty()) std::cout << "Patch: " << DescribeMetadata(metadata) << "\n";
  if (baseChecks > 0)
    std::cout << "Base checks: " << baseChecks << " of " << summary.records
              << " records know the data they replace.\n";
  return kExitOk;
}
