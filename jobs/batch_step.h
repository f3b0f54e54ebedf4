#pragma once
// One row of a batch run: from a listed file to its result text. The windows
// and the command-line tool share this; only the loop around it (event
// handling, cancelling, progress) belongs to each of them.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "io/byte_source.h"
#include "wave/messages.h"
#include "wave/wave_format.h"
#include "wave/wave_loader.h"
#include "wave/wave_records.h"

namespace quorvant {

enum class RowOutcome { Ok, SameFile, NotWave, CannotCreate, CannotWrite, NameUsed, ReplacesListed };

// "OK" or "NG (" + reason + ")".
const char* RowResultText(RowOutcome outcome);
// Whether the progress bar moves to this row.
bool AdvancesProgress(RowOutcome outcome);

// Two spellings of one file: the same text, or both exist and are the same file on disk.
bool SamePath(const std::string& a, const std::string& b);

// The input paths of the rows after the current one, as the list holds them
// when asked (asked only when the output file exists already).
using LaterInputs = std::function<std::vector<std::string>()>;

class BatchRun {
public:
    // WholeBlock loads each file into the records, as the windows do;
    // Streaming reads it piece by piece and leaves the records alone. Either
    // way the result goes to its file piece by piece, never held whole, and
    // the bytes are the same.
    enum class Mode { WholeBlock, Streaming };

    explicit BatchRun(std::string outputFolder, Mode mode = Mode::WholeBlock)
        : outputFolder_(std::move(outputFolder)), mode_(mode)
    {}

    // Loads folder + name into `records`, converts it to `target` and writes
    // it into the output folder under the same name. Loader messages go to
    // `messages`. A ConversionError (or std::bad_alloc) from the engine passes
    // through: the caller reports it and ends the process. An output that
    // would replace the input of a later row is refused, so that row still
    // converts its own file.
    RowOutcome convertRow(const std::string& folder, const std::string& name, const WAVEFORMATEX& target,
                          WaveRecords& records, MessageSink& messages, const LaterInputs& laterInputs = {});

    const std::string& outputFolder() const { return outputFolder_; }

    // The steps of convertRow for callers that convert a row themselves:
    // where the row's file goes, the refusals that come before any loading
    // (same file, name used, a later input replaced), and the note that the
    // output was written.
    std::string outputPath(const std::string& name) const;
    std::optional<RowOutcome> refusal(const std::string& input, const std::string& output,
                                      const LaterInputs& laterInputs) const;
    void noteWritten(const std::string& output) { written_.insert(output); }

private:
    RowOutcome writeRow(ByteSource& source, const WaveChunks& chunks, const std::string& output,
                        const WAVEFORMATEX& target, MessageSink& messages);

    std::string outputFolder_;
    Mode mode_;
    std::set<std::string> written_;
};

}  // namespace quorvant
