#pragma once
// The steps one file goes through, in the single form and in a batch alike:
// its target format, the notes of --verbose, and the conversion into an
// opened output with the progress line.

#include <optional>
#include <string>

#include "cli/input_file.h"
#include "cli/options.h"
#include "convert/conversion_plan.h"
#include "io/byte_sink.h"
#include "jobs/file_conversion.h"
#include "wave/wave_loader.h"

namespace quorvant::cli {

class ProgressLine;
class StderrMessages;

// The format `chunks` is converted to: each choice left out keeps the
// input's value (64-bit floats as 32-bit floats, 64-bit integers as 32-bit,
// A-law and µ-law as 16-bit). Empty when --channels asks for a count above 2
// that is not the input's own.
std::optional<WAVEFORMATEX> TargetFor(const WaveChunks& chunks, const Options& options);
// Why TargetFor refused: "--channels 6 does not match the input's 4 channels".
std::string ChannelMismatch(const WaveChunks& chunks, const Options& options);

// One line per repair the loader made: header sizes filled in for a stream,
// a "data" chunk cut by the end of the file, a trailing partial sample
// dropped, and every chunk passed over.
void ReportRepairs(StderrMessages& messages, const InputFile& input, const WaveChunks& chunks);

// The shared file step (ConvertToOutput) with the progress line following
// the bytes written.
FileOutcome ConvertInto(FileSource& source, const WaveChunks& chunks, const ConversionPlan& plan,
                        const WAVEFORMATEX& target, ByteSink& out, ProgressLine& progress);

}  // namespace quorvant::cli
