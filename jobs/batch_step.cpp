/*
 * Runs one batch row: the refusals come first, then the input is read whole into the records or
 * piece by piece, converted, and written under the same name in the output folder. written_ gains
 * a path only when a row succeeds, so the name check covers every earlier row of this BatchRun.
 * writeRow plans before creating the output and turns the file outcome into a row outcome.
 */
#include "jobs/batch_step.h"

#include <sys/stat.h>

#include "jobs/file_conversion.h"
#include "jobs/stream_conversion.h"
#include "io/atomic_file.h"
#include "io/path_parts.h"
#include "wave/wave_loader.h"

namespace quorvant {

const char* RowResultText(RowOutcome outcome)
{
    switch (outcome) {
    case RowOutcome::Ok: return "OK";
    case RowOutcome::SameFile: return "NG (The input destination and output destinations are the same.)";
    case RowOutcome::NotWave: return "NG (It is not an effective WAVE file.)";
    case RowOutcome::CannotCreate: return "NG (Can not create file.)";
    case RowOutcome::CannotWrite: return "NG (Can not write file.)";
    case RowOutcome::NameUsed: return "NG (The output file name is already used in this run.)";
    case RowOutcome::ReplacesListed: return "NG (The output file would replace a file of this list.)";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// A non-WAVE file still counts as a finished row; refusals and create or write failures do not.
bool AdvancesProgress(RowOutcome outcome) { return outcome == RowOutcome::Ok || outcome == RowOutcome::NotWave; }

bool SamePath(const std::string& a, const std::string& b)
{
    // Equal text is enough even if neither file exists; otherwise both must stat and agree on
    // device and inode, so a hard link or another spelling of the path also matches.
    if (a == b)
        return true;
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

namespace {

// The list is asked for only once the output is found on disk.
bool ReplacesLaterInput(const std::string& output, const LaterInputs& laterInputs)
{
    struct stat st {};
    if (!laterInputs || ::stat(output.c_str(), &st) != 0)
        return false;  // nothing there yet, so no listed file can be lost
    for (const std::string& later : laterInputs()) {
        if (SamePath(output, later))
            return true;
    }
    return false;
}

}  // namespace

std::string BatchRun::outputPath(const std::string& name) const { return JoinPath(outputFolder_, name); }

std::optional<RowOutcome> BatchRun::refusal(const std::string& input, const std::string& output,
                                            const LaterInputs& laterInputs) const
{
    // This order decides the reason a row reports: same file, then a used name, then a later
    // input.
    if (SamePath(input, output))
        return RowOutcome::SameFile;
    if (written_.count(output))
        return RowOutcome::NameUsed;
    if (ReplacesLaterInput(output, laterInputs))
        return RowOutcome::ReplacesListed;
    return std::nullopt;
}

RowOutcome BatchRun::convertRow(const std::string& folder, const std::string& name, const WAVEFORMATEX& target,
                                WaveRecords& records, MessageSink& messages, const LaterInputs& laterInputs)
{
    const std::string input = folder + name;
    const std::string output = outputPath(name);
    if (auto refused = refusal(input, output, laterInputs))
        return *refused;
    // Stays NotWave when the file fails to open or load, in either mode.
    RowOutcome outcome = RowOutcome::NotWave;
    if (mode_ == Mode::Streaming) {
        if (auto opened = OpenWaveFile(input, WaveChecks::BatchRun, messages))
            outcome = writeRow(*opened->source, opened->chunks, output, target, messages);
    } else if (LoadBatchFile(input, records, messages)) {
        records.TargetFormat = target;
        MemorySource loaded(std::span<const uint8_t>(records.Input.InputData.data(), records.Input.InputSize));
        outcome = writeRow(loaded, LoadedBlockChunks(records), output, target, messages);
    }
    // A failed row leaves its name free for a later row.
    if (outcome == RowOutcome::Ok)
        written_.insert(output);
    return outcome;
}

RowOutcome BatchRun::writeRow(ByteSource& source, const WaveChunks& chunks, const std::string& output,
                              const WAVEFORMATEX& target, MessageSink& messages)
{
    // Planned before the output is touched: an engine failure leaves no file.
    const ConversionPlan plan = PlanFileConversion(chunks, target);
    auto file = AtomicFile::Create(output);
    if (!file)
        return RowOutcome::CannotCreate;
    const FileOutcome outcome = ConvertToOutput(source, chunks, plan, target, *file);
    // The output was never closed, so no partial file replaces one already there.
    if (outcome.result == FileResult::ReadFailed) {
        // As the whole-block load reports it: the file could not be read.
        messages.showMessage(MessageIcon::Warning, texts::kReadError);
        return RowOutcome::NotWave;
    }
    return outcome.ok() ? RowOutcome::Ok : RowOutcome::CannotWrite;
}

}  // namespace quorvant
