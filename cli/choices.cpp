/*
 * Builds the texts that usage errors show for --bits, --channels and --rate. The --bits list is
 * derived from kBitNames, and the other two are fixed strings.
 */
#include "cli/choices.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace quorvant::cli {

std::string BitNamesList()
{
    // Sorted by leading number; the stable sort keeps "32" before "32float".
    std::vector<std::string> sorted(kBitNames.begin(), kBitNames.end());
    auto byNumber = [](const std::string& a, const std::string& b) {
        // atol reads only the leading digits, so "32" and "32float" both compare as 32 and keep
        // their kBitNames order.
        return std::atol(a.c_str()) < std::atol(b.c_str());
    };
    std::stable_sort(sorted.begin(), sorted.end(), byNumber);
    std::string joined;
    for (const auto& name : sorted)
        joined += (joined.empty() ? "" : "|") + name;
    return joined;
}

std::string ChannelNamesList() { return "stereo|mono|1|2|N"; }

std::string RateRangeText() { return "1 to 4294967295"; }

}  // namespace quorvant::cli
