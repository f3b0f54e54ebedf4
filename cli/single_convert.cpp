/*
 * Converts one INPUT into one OUTPUT for the two-operand command line and returns the exit code.
 * The input is opened and checked with the main window's checks, the target format is resolved,
 * and the conversion is planned before the output is opened. The converted samples then stream
 * into the output's sink while the progress line follows each write. Before each error is shown,
 * the messages' current path is set to the file the error concerns, and the progress line is
 * erased so the message starts on a clean line.
 */
#include "cli/single_convert.h"

#include <cerrno>
#include <new>
#include <unistd.h>

#include "cli/exit_codes.h"
#include "cli/file_steps.h"
#include "cli/input_file.h"
#include "cli/output_file.h"
#include "cli/progress_line.h"
#include "cli/stderr_messages.h"
#include "convert/convert_samples.h"
#include "jobs/stream_conversion.h"
#include "wave/wave_loader.h"

namespace quorvant::cli {

namespace {
// The main window's text for an output that cannot be created or written.
constexpr const char* kWriteError = "Error.";
constexpr const char* kKept = "The output file exists; --no-clobber leaves it alone.";
}  // namespace

// Operands are read with at(), so fewer than two throws std::out_of_range rather than reading past
// the vector.
int ConvertSingleFile(const Options& options)
{
    const std::string& inputPath = options.operands.at(0);
    const std::string& outputPath = options.operands.at(1);

    // Progress is drawn only when stderr is a terminal and --quiet is off.
    ProgressLine progress(::isatty(STDERR_FILENO) == 1 && !options.quiet);
    StderrMessages messages(&progress, options.quiet);
    messages.setCurrentPath(inputPath);
    auto input = OpenInput(inputPath);
    if (!input) {
        // The errno left by the failed open is passed on as the cause printed after the text.
        messages.showError(texts::kReadError, errno);
        return kExitFailed;
    }
    // The main window's checks and messages, without reading the samples:
    // they are converted piece by piece on their way to OUTPUT.
    auto chunks = CheckWaveSource(*input->source, inputPath, WaveChecks::MainWindow, messages);
    // An empty result ends the run here with no further message from this function.
    if (!chunks)
        return kExitFailed;
    if (options.verbose)
        ReportRepairs(messages, *input, *chunks);
    const auto target = TargetFor(*chunks, options);
    // A target that cannot be formed comes from the command line's channel choice, so it exits
    // with the usage code rather than kExitFailed.
    if (!target) {
        messages.showError(ChannelMismatch(*chunks, options));
        return kExitUsage;
    }

    try {
        // Planned before OUTPUT is touched, so that an engine failure leaves no file behind.
        const ConversionPlan plan = PlanFileConversion(*chunks, *target);
        // From here on, messages name OUTPUT.
        messages.setCurrentPath(outputPath);
        auto output = OpenOutput(outputPath, options.noClobber);
        if (!output) {
            // Saved at once: the calls that build and print the message could change errno.
            const int cause = errno;
            // With --no-clobber, EEXIST is the kept file and gets cause 0, so no strerror text
            // follows. Without it, EEXIST is an ordinary write error and keeps its cause.
            messages.showError(cause == EEXIST && options.noClobber ? kKept : kWriteError,
                               cause == EEXIST && options.noClobber ? 0 : cause);
            return kExitFailed;
        }
        // The check comes after the open because only the opened output knows it is a terminal.
        if (output->terminal) {
            messages.showError("WAVE data is not written to a terminal; redirect it or name an output file");
            return kExitFailed;
        }
        const FileOutcome written = ConvertInto(*input->source, *chunks, plan, *target, *output->sink, progress);
        // Erased before any message, whatever the outcome.
        progress.erase();
        if (written.result == FileResult::ReadFailed) {
            // A read failure is about INPUT, so the path is switched back before the message.
            messages.setCurrentPath(inputPath);
            messages.showError(texts::kReadError, written.cause);
            return kExitFailed;
        }
        if (written.result == FileResult::WriteFailed) {
            messages.showError(written.cause == EEXIST && options.noClobber ? kKept : kWriteError,
                               written.cause == EEXIST && options.noClobber ? 0 : written.cause);
            return kExitFailed;
        }
    } catch (const ConversionError&) {
        progress.erase();
        messages.setCurrentPath(inputPath);
        messages.showError(texts::kEngineFailure);
        return kExitFailed;
    } catch (const std::bad_alloc&) {
        progress.erase();
        messages.setCurrentPath(inputPath);
        messages.showError(texts::kEngineFailure);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace quorvant::cli
