#pragma once
// The texts quorvant-convert prints about itself.

#include <string>

#include "quorvant_version.h"

namespace quorvant::cli {

inline constexpr const char* kProgramName = "quorvant-convert";
inline constexpr const char* kVersionText = quorvant::kVersionText;

// The --help text; also follows every usage error, so that it names the valid choices.
std::string UsageText();

}  // namespace quorvant::cli
