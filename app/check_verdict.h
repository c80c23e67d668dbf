// The one line --check begins with: whether the patch can be installed in
// this folder, with what it changes and the space it takes, or the reason
// it cannot; the detail follows it.
#pragma once

#include <string>

#include "app/dry_run.h"

// "Mod One 1.0" for a patch with a title (and version), else "This patch".
std::wstring PatchShownName(const PatchMetadata& metadata);

// "Mod One 1.0 can be installed here: 3 changes, 60 KiB needed, 66.7 GiB
// free", with its line end.
std::wstring DryRunVerdict(const DryRunResult& result);
