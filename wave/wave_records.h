#pragma once
// One window's set of records: what was loaded and what was converted.
// Each window (and each command-line run) owns its own set.

#include <cstdint>

#include "io/sample_blocks.h"
#include "wave/wave_format.h"

namespace quorvant {

struct WaveRecords {
    // The record as the file has it (its tag and width, also for samples
    // that were decoded on load), for the texts that describe the file.
    WAVEFORMATEX SourceFormat;
    // How the file stored its samples, and the width of the samples Input
    // holds after decoding: the width the engine converts from.
    SampleEncoding SourceEncoding = SampleEncoding::Unsupported;
    uint16_t SourceSampleBits = 0;
    // Speaker positions of an extensible file's channels; 0 for the other forms.
    uint32_t SourceChannelMask = 0;
    InputBlock Input;
    WAVEFORMATEX TargetFormat;
    WorkBlock Work;
};

}  // namespace quorvant
