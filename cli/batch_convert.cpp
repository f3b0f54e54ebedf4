#include "cli/batch_convert.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/file_steps.h"
#include "cli/input_file.h"
#include "cli/output_file.h"
#include "cli/progress_line.h"
#include "cli/stderr_messages.h"
#include "cli/terminal_text.h"
#include "jobs/batch_step.h"
#include "convert/convert_samples.h"
#include "jobs/stream_conversion.h"
#include "io/atomic_file.h"
#include "io/path_parts.h"
#include "wave/wave_loader.h"

namespace quorvant::cli {

namespace {

// The name standard input is written under in the output folder.
constexpr const char* kStdinName = "stdin.wav";
constexpr const char* kKeptRow = "NG (The output file exists; --no-clobber leaves it alone.)";

struct Listed {
    std::string path;               // as given
    std::string name;               // the output's file name
    std::optional<InputFile> kept;  // standard input, read once at listing
};

void PrintResultLine(const std::string& input, const std::string& result)
{
    const std::string shown = NameFor(stdout, input);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fprintf(stdout, ": %s\n", result.c_str());
    // Flushed per line, so that a reader of a pipe sees each result as it happens.
    std::fflush(stdout);
}

// As mkdir -p: every missing folder on the way, with the permissions the
// umask allows. A folder that is there but cannot be looked at (a path too
// long for the system) is left to the rows, which say so each.
bool MakeFolders(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    if (errno == ENOTDIR)
        return false;
    if (errno != ENOENT)
        return true;
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            break;
    }
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

}  // namespace

int ConvertBatch(const Options& options)
{
    ProgressLine progress(::isatty(STDERR_FILENO) == 1 && !options.quiet);
    // A progress line on the same terminal as the results would run into them.
    const bool resultsOnTerminal = ::isatty(STDOUT_FILENO) == 1;
    StderrMessages messages(&progress, options.quiet);

    bool allOk = true;
    std::vector<Listed> list;
    for (const std::string& path : options.operands) {
        messages.setCurrentPath(path);
        auto input = OpenInput(path);
        if (!input) {
            messages.showError(texts::kReadError, errno);
            allOk = false;
            continue;
        }
        if (!ListWaveSource(*input->source, path, messages)) {
            allOk = false;
            continue;
        }
        const bool stdinput = path == kStdioOperand;
        list.push_back({path, stdinput ? std::string(kStdinName) : FileNamePart(path),
                        input->spooled ? std::move(input) : std::nullopt});
    }

    if (!list.empty() && !MakeFolders(*options.outDir)) {
        PrintFileMessage(*options.outDir, "The output folder can not be created.", errno, &progress);
        return kExitFailed;
    }

    BatchRun run(*options.outDir, BatchRun::Mode::Streaming);
    for (std::size_t i = 0; i < list.size(); ++i) {
        Listed& file = list[i];
        const std::string& input = file.path;
        const std::string output = run.outputPath(file.name);
        progress.show(i + 1, list.size(), file.name);
        messages.setCurrentPath(input);
        std::string result;
        auto reason = [](RowOutcome outcome) { return std::string(RowResultText(outcome)); };
        const auto refused = run.refusal(input, output, [&] {
            std::vector<std::string> paths;
            for (std::size_t later = i + 1; later < list.size(); ++later)
                paths.push_back(list[later].path);
            return paths;
        });
        try {
            std::optional<InputFile> opened;
            auto open = [&] {
                opened = file.kept ? std::move(file.kept) : OpenInput(input);
                return opened.has_value();
            };
            std::optional<WaveChunks> chunks;
            std::optional<WAVEFORMATEX> target;
            struct stat st {};
            if (refused) {
                result = reason(*refused);
            } else if (options.noClobber && ::lstat(output.c_str(), &st) == 0) {
                result = kKeptRow;
            } else if (!open()) {
                messages.showError(texts::kReadError, errno);
                result = reason(RowOutcome::NotWave);
            } else if (!(chunks = CheckWaveSource(*opened->source, input, WaveChecks::BatchRun, messages))) {
                result = reason(RowOutcome::NotWave);
            } else if (!(target = TargetFor(*chunks, options))) {
                result = "NG (" + ChannelMismatch(*chunks, options) + ")";
            } else {
                if (options.verbose)
                    ReportRepairs(messages, *opened, *chunks);
                const ConversionPlan plan = PlanFileConversion(*chunks, *target);
                auto sink = AtomicFile::Create(output, options.noClobber);
                if (!sink) {
                    const int cause = errno;
                    if (cause == EEXIST && options.noClobber) {
                        result = kKeptRow;
                    } else {
                        PrintFileMessage(output, "Can not create file.", cause, &progress);
                        result = reason(RowOutcome::CannotCreate);
                    }
                } else {
                    const FileOutcome written = ConvertInto(*opened->source, *chunks, plan, *target, *sink, progress);
                    if (written.result == FileResult::ReadFailed) {
                        messages.showError(texts::kReadError, written.cause);
                        result = reason(RowOutcome::NotWave);
                    } else if (written.result == FileResult::WriteFailed) {
                        if (written.cause == EEXIST && options.noClobber) {
                            result = kKeptRow;
                        } else {
                            PrintFileMessage(output, "Can not write file.", written.cause, &progress);
                            result = reason(RowOutcome::CannotWrite);
                        }
                    } else {
                        run.noteWritten(output);
                        result = reason(RowOutcome::Ok);
                    }
                }
            }
        } catch (const ConversionError&) {
            messages.showError(std::string(texts::kEngineFailure) + "\n[" + input + "]");
            return kExitFailed;
        } catch (const std::bad_alloc&) {
            messages.showError(std::string(texts::kEngineFailure) + "\n[" + input + "]");
            return kExitFailed;
        }
        if (resultsOnTerminal)
            progress.erase();
        PrintResultLine(input, result);
        allOk = allOk && result == reason(RowOutcome::Ok);
    }
    progress.end();
    return allOk ? kExitOk : kExitFailed;
}

}  // namespace quorvant::cli
