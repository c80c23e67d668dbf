/*
 * Adds up how many allocation units a dry run's files would gain or lose and sets that against the
 * free space, or leaves the forecast unknown when that space cannot be read.
 */
#include "app/space_forecast.h"

#include "platform/free_space.h"

SpaceForecast ForecastSpace(const platform::DryRun& run, const std::wstring& folder) {
  SpaceForecast forecast;
  const auto space = platform::FreeSpaceOf(folder);
  if (!space) return forecast;
  const uint64_t unit = space->unit;
  // Rounds up: with 4096-byte units, 4097 bytes take 2.
  auto units = [unit](uint64_t bytes) { return bytes / unit + (bytes % unit != 0); };
  // A file cut back (a recovery's rollback) frees its units for the others.
  int64_t change = 0;
  for (const platform::DryRun::Growth& g : run.Growths())
    change += static_cast<int64_t>(units(g.after)) - static_cast<int64_t>(units(g.before));
  forecast.known = true;
  forecast.needed = change > 0 ? static_cast<uint64_t>(change) * unit : 0;
  forecast.free = space->bytes;
  return forecast;
}
