// How the tools name an edition code's layout.
#pragma once

#include <cstdint>
#include <string>

// "reference layout", "edition 2 layout" or "edition 4 layout".
std::string EditionLayoutName(uint32_t edition);

// How an author calls the installations of an edition code's layout: "the
// reference edition", "edition 2" or "edition 4".
std::string EditionName(uint32_t edition);

// The four counts of an edition's row, e.g. "541 14691 443 25039".
std::string CountsText(const uint32_t* counts);
