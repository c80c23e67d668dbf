/*
 * Turns edition codes and per-part counts into text; every code without a layout of its own shares
 * the reference name.
 */
#include "tools/common/edition_text.h"

#include "archive/editions.h"

std::string EditionLayoutName(uint32_t edition) {
  if (EditionHasOwnLayout(edition)) return "edition " + std::to_string(edition) + " layout";
  return "reference layout";
}

std::string EditionName(uint32_t edition) {
  if (EditionHasOwnLayout(edition)) return "edition " + std::to_string(edition);
  return "the reference edition";
}

// Reads kPartCount elements, so `counts` must point to at least that many.
std::string CountsText(const uint32_t* counts) {
  std::string text;
  for (unsigned p = 0; p < kPartCount; ++p) {
    if (p > 0) text += ' ';
    text += std::to_string(counts[p]);
  }
  return text;
}
