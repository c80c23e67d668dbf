// patch-builder build: a copy of the patcher with a payload made from a
// manifest or from two folders, written only once every check has passed.
#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "app/safe_text.h"
#include "tools/authoring/atomic_file.h"
#include "tools/common/arguments.h"
#include "tools/common/edition_text.h"
#include "tools/common/game_folder.h"
#include "tools/common/input_file.h"
#include "tools/common/paths.h"
#include "tools/common/tool_error.h"
#include "tools/patch-builder/commands.h"
#include "tools/patch-builder/folder_diff.h"
#include "tools/patch-builder/manifest_loading.h"

namespace fs = std::filesystem;

namespace {

std::string Required(const ParsedArguments& parsed, const std::string& option) {
  const auto value = parsed.Value(option);
  if (!value || value->empty()) throw UsageError("build needs " + option);
  return *value;
}

// --title, --patch-version and --author, each optional.
PatchMetadata MetadataOptions(const ParsedArguments& parsed) {
  PatchMetadata metadata;
  const std::tuple<const char*, std::string PatchMetadata::*, size_t> options[] = {
      {"--title", &PatchMetadata::title, kMaxTitleChars},
      {"--patch-version", &PatchMetadata::version, kMaxVersionChars},
      {"--author", &PatchMetadata::author, kMaxAuthorChars}};
  for (const auto& [option, field, cap] : options) {
    const auto value = parsed.Value(option);
    if (!value) continue;
    const std::string problem = MetadataValueProblem(*value, cap);
    if (!problem.empty()) throw UsageError(std::string(option) + " " + problem);
    metadata.*field = *value;
  }
  return metadata;
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// The payload that turns the installation in --from into the one in
// --to; the edition is the one --from's layout matches unless given.
authoring::Payload PayloadOfFolders(const ParsedArguments& parsed, const fs::path& output,
                                 uint64_t imageLength, uint32_t& edition) {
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
  if (const auto given = parsed.Value("--edition")) {
    edition = NumberArgument(*given, "edition");
  } else if (const auto detected = LayoutEdition(original)) {
    edition = *detected;
  } else {
    throw ToolError(PathToUtf8(original.dir()) + " matches no edition layout; see archive-tool "
                    "edition " + PathToUtf8(original.dir()));
  }
  FolderPayload found = PayloadFromFolders(original, modified, edition, imageLength);
  if (found.payload.records.empty())
    throw ToolError("all " + std::to_string(found.entriesCompared) + " entries read the same in " +
                    PathToUtf8(original.dir()) + " and " + PathToUtf8(modified.dir()) +
                    "; no patch written");
  std::cout << "Compared " << found.entriesCompared << " entries: " << found.payload.records.size()
            << " changed.\n";
  return std::move(found.payload);
}

}  // namespace

int BuildCommand(const Args& args) {
  const ParsedArguments parsed = ParseArguments(
      args, {{"--patcher", true}, {"--edition", true}, {"--manifest", true}, {"--from", true},
             {"--to", true}, {"--output", true}, {"--title", true}, {"--patch-version", true},
             {"--author", true}, {"--against", true}});
  ExpectPositional(parsed, 0, "the options");
  const bool fromFolders = parsed.Has("--from") || parsed.Has("--to");
  if (fromFolders && parsed.Has("--manifest"))
    throw UsageError("build takes either --manifest or --from and --to, not both");
  if (parsed.Has("--to") && !parsed.Has("--from")) throw UsageError("build --to needs --from");
  if (fromFolders && parsed.Has("--against"))
    throw UsageError("build --from checks against --from itself; --against goes with --manifest");
  const fs::path patcher = PathFromUtf8(Required(parsed, "--patcher"));
  uint32_t edition = fromFolders ? 0 : NumberArgument(Required(parsed, "--edition"), "edition");
  const fs::path manifest =
      fromFolders ? fs::path() : PathFromUtf8(Required(parsed, "--manifest"));
  if (fromFolders) Required(parsed, "--from");
  const fs::path output = PathFromUtf8(Required(parsed, "--output"));
  const PatchMetadata metadata = MetadataOptions(parsed);

  const std::string patcherName = PathToUtf8(patcher);
  // Compared as files, not names: another spelling or a link is the same input.
  for (const auto& [input, what] : {std::pair{&patcher, "patcher"}, {&manifest, "manifest"}}) {
    if (!input->empty() && SameFile(output, *input))
      throw ToolError("the output " + PathToUtf8(output) + " is the " + what + " " +
                      PathToUtf8(*input) + "; writing the patch would destroy it");
  }
  authoring::Bytes image = ReadInputFile(patcher, "patcher ");
  if (authoring::CarriesPayload(image))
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
  std::vector<std::string> warnings;
  authoring::Payload payload =
      fromFolders ? PayloadOfFolders(parsed, output, image.size(), edition)
                  : LoadManifestPayload(manifest, edition, image.size(), warnings, output,
                                        against ? &*against : nullptr);
  payload.metadata = metadata;
  for (const std::string& w : warnings) std::cerr << "patch-builder: " << w << "\n";

  const uint64_t imageLength = image.size();
  const authoring::Bytes tail = payload.Build(imageLength);
  image.insert(image.end(), tail.begin(), tail.end());
  authoring::WriteFileAtomically(output, image, /*executable=*/true);

  uint64_t dataInRecords = 0, shared = 0;
  unsigned motion = 0;
  uint64_t baseChecks = 0;
  std::set<const authoring::Bytes*, bool (*)(const authoring::Bytes*, const authoring::Bytes*)>
      distinct([](const authoring::Bytes* a, const authoring::Bytes* b) { return *a < *b; });
  for (const authoring::PayloadRecord& r : payload.records) {
    dataInRecords += r.data.size();
    if (distinct.insert(&r.data).second) shared += r.data.size();
    if (r.type == PATCH_TYPE_MOTION) ++motion;
    if (r.base) ++baseChecks;
  }
  const std::string metadataText = EncodeMetadata(metadata);
  // The table always ends with the metadata record, which checks the header,
  // after the base-check record when there are base checks.
  const uint64_t tableRecords = payload.records.size() + 1 + (baseChecks > 0 ? 1 : 0);
  const uint64_t tableAt = tail.size() - tableRecords * sizeof(PatchRecord) - kPayloadTrailerLength;
  const uint64_t stored = tableAt - metadataText.size() - baseChecks * kBaseCheckEntryLength;
  unsigned compressed = 0;
  for (uint64_t k = 0; k < payload.records.size(); ++k)
    compressed += std::equal(kCompressedRecordTag, kCompressedRecordTag + 4,
                             tail.begin() + static_cast<ptrdiff_t>(tableAt + k * sizeof(PatchRecord) + 20));
  std::cout << "Wrote " << SafeUtf8(PathToUtf8(output)) << ": " << image.size() << " bytes, "
            << tableRecords << (tableRecords == 1 ? " record (" : " records (")
            << payload.records.size() - motion << " data, " << motion << " motion, "
            << (baseChecks > 0 ? "1 base-check, " : "") << "1 metadata) for edition " << edition
            << " ("
            << EditionLayoutName(edition) << "), " << stored << " bytes of replacement data";
  if (compressed > 0)
    std::cout << " (" << compressed << (compressed == 1 ? " record" : " records")
              << " stored compressed, " << shared << " bytes decoded)";
  if (shared != dataInRecords) std::cout << " (" << dataInRecords << " before sharing)";
  std::cout << ".\n";
  if (!metadata.empty()) std::cout << "Patch: " << DescribeMetadata(metadata) << "\n";
  if (baseChecks > 0)
    std::cout << "Base checks: " << baseChecks << " of " << payload.records.size()
              << " records know the data they replace.\n";
  return kExitOk;
}
