#pragma once
// The command-line spellings of the three format choices.

#include <array>
#include <string>
#include <string_view>

#include "jobs/target_format.h"

namespace quorvant::cli {

// Width spellings in the order of BitChoices: the position is the width index.
inline constexpr std::array<std::string_view, BitChoices.size()> kBitNames = {"32", "32float", "24", "16", "8"};

// The most channels a file the loader accepts can have.
inline constexpr unsigned kMaxChannels = 18;

// "8|16|24|32|32float" and "stereo|mono|1|2|N": smallest first, for people.
std::string BitNamesList();
std::string ChannelNamesList();
// The range --rate takes, as the usage text says it.
std::string RateRangeText();

}  // namespace quorvant::cli
