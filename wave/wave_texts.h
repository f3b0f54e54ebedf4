#pragma once
// The texts that describe a loaded or listed file.

#include <string>

#include "wave/wave_format.h"

namespace quorvant {

// Main window: "16bit , 44100Hz , stereo", "32bit(float) , 48000Hz , mono",
// "64bit(float) , ...", "8bit(u-law) , ...", "8bit(A-law) , ...".
std::string MainInfoLine(const WAVEFORMATEX& format, SampleEncoding encoding);
// Batch list: "24bit , 96000Hz , stereo" (no marker of the encoding).
std::string ListInfoText(const WAVEFORMATEX& format);

}  // namespace quorvant
