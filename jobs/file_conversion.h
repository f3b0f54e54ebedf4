#pragma once
// One file's conversion into its output, the step the windows, the command
// line and the benchmarks share: the samples go from their source (a file,
// or a block already loaded) to the output piece by piece, so the result is
// never held whole.

#include <cstdint>

#include "convert/conversion_plan.h"
#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "wave/wave_loader.h"
#include "wave/wave_records.h"

namespace quorvant {

enum class FileResult { Ok, ReadFailed, WriteFailed };
struct FileOutcome {
    FileResult result = FileResult::Ok;
    int cause = 0;  // errno of the failed read or write, where known
    bool ok() const { return result == FileResult::Ok; }
};

// Converts the samples `chunks` describes in `source` to `target` into
// `out` and closes it. When the input cannot be read, `out` is left
// unclosed, so that nothing replaces an existing file. ConversionError and
// std::bad_alloc pass through, as the engine throws them.
FileOutcome ConvertToOutput(ByteSource& source, const WaveChunks& chunks, const ConversionPlan& plan,
                            const WAVEFORMATEX& target, ByteSink& out);

// A loaded block seen as a source of samples: integers of the width it was
// loaded at, from its first byte. The windows convert what they loaded
// through the same step as a file read piece by piece.
WaveChunks LoadedBlockChunks(const WaveRecords& records);

// The windows' step: the loaded block (kept for the next conversion) to
// `target` into `out`, which is closed; false when a write or the close
// failed. The engine's failures pass through: planned before the first
// byte is written, a ConversionError leaves `out` untouched.
bool ConvertLoadedBlock(const WaveRecords& records, const WAVEFORMATEX& target, ByteSink& out);

}  // namespace quorvant
