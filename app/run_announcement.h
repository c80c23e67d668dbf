// What a player sees first on standard error when a run starts: which
// patch runs, and on which folder (a patch started from a shortcut may
// run in another folder than the player thinks).
#pragma once

#include "payload/patch_metadata.h"

// "Mod One 1.0: patching the game in FOLDER" (or "Patching the game in
// FOLDER" for a patch without a title); the console window takes the
// patch's title. Nothing while the console is captured (a dry run). Only on
// a terminal, unless the game was found beside the patch: then the line
// says so and is written in any case.
void AnnounceRun(const PatchMetadata& metadata);
