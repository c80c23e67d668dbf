// Turning a manifest into a payload, after checking every record for what
// the patcher would refuse or report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/authoring/payload_builder.h"
#include "tools/common/game_folder.h"

// Reads the manifest and the files it names, relative to its folder, and
// checks each record: the manifest's own syntax and bounds, the entry's
// place in the edition's layout, a readable non-empty file, motion data of
// exactly 33792 bytes, and a patch executable that stays below 4 GiB
// behind an image of `imageLength` bytes. Raises ToolError listing every
// problem, one a line, each naming its manifest line. Records aimed at a
// target that an earlier record already patches add a warning. A record
// whose file is `output` (the same file under any name) is refused, so
// that writing the patch cannot destroy its own input.
//
// With `against` (the game folder the patch is made for, in the edition's
// layout), each record is also checked there as the patcher will find it
// (the entry's decoded length, its motion region), and the payload
// carries base checks from that folder. Records that share an entry with
// another record get none (the first one's data is not what the entry
// holds once the patch is applied), with a warning.
authoring::Payload LoadManifestPayload(const std::filesystem::path& manifest, uint32_t edition,
                                       uint64_t imageLength, std::vector<std::string>& warnings,
                                       const std::filesystem::path& output = {},
                                       GameFolder* against = nullptr);
