#include "cli/batch_convert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

// Rows of outputs up to this size may convert beside others; larger ones run
// alone, so memory stays that of one file and the disk sees one stream.
constexpr uint64_t kOverlapBytes = uint64_t(8) << 20;
// Rows converting beside the one being printed: their time is mostly
// waiting for syncs, which the disk serves better several at once. Their
// outputs together stay below kInFlightBytes, so memory stays small.
constexpr std::size_t kRowsInFlight = 8;
constexpr uint64_t kInFlightBytes = uint64_t(16) << 20;

// One row on its way: what it printed so far (kept until its turn), its
// opened input and output, and the result.
struct Row {
    std::string input, output, name;
    std::vector<std::function<void()>> said;
    std::optional<InputFile> opened;
    std::optional<WaveChunks> chunks;
    std::optional<WAVEFORMATEX> target;
    ConversionPlan plan;
    std::unique_ptr<AtomicFile> sink;
    bool converting = false;
    bool failure = false;  // the engine failed: the run ends at this row
    FileOutcome written;
    std::string result;
    std::thread worker;
};

// Messages of a row: printed at once when no other row is in flight,
// otherwise kept for the row's turn.
class Recorder final : public MessageSink {
public:
    Recorder(StderrMessages& real, std::string path, std::vector<std::function<void()>>& kept, bool now)
        : real_(real), path_(std::move(path)), kept_(kept), now_(now)
    {}
    void showMessage(MessageIcon icon, const std::string& text) override
    {
        // Kept closures outlive the recorder: they hold the real sink itself.
        run([&real = real_, icon, text] { real.showMessage(icon, text); });
    }
    void error(const std::string& text, int cause)
    {
        run([&real = real_, text, cause] { real.showError(text, cause); });
    }
    void run(std::function<void()> say)
    {
        if (now_) {
            real_.setCurrentPath(path_);
            say();
            return;
        }
        kept_.push_back([&real = real_, path = path_, say = std::move(say)] {
            real.setCurrentPath(path);
            say();
        });
    }

private:
    StderrMessages& real_;
    std::string path_;
    std::vector<std::function<void()>>& kept_;
    bool now_;
};

bool SameNameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Whether the listed file may touch what a row in flight writes: the same
// output name (folded, for file systems that ignore case), an input named as
// one of their outputs, or an input that is a link (it may point anywhere).
bool DependsOnAny(const Listed& file, const std::deque<std::unique_ptr<Row>>& rows)
{
    struct stat st {};
    if (!file.kept && ::lstat(file.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return true;
    const std::string inputName = FileNamePart(file.path);
    for (const auto& row : rows)
        if (SameNameIgnoringCase(row->name, file.name) || SameNameIgnoringCase(row->name, inputName))
            return true;
    return false;
}

uint64_t BytesInFlight(const std::deque<std::unique_ptr<Row>>& rows)
{
    uint64_t bytes = 0;
    for (const auto& r : rows)
        bytes += r->converting ? uint64_t(r->plan.outputBytes) : 0;
    return bytes;
}

bool Overlappable(const Row& row)
{
    return (row.plan.fusable || row.plan.identity()) && row.plan.outputBytes <= kOverlapBytes;
}

// Rows in flight hold their outputs' space at once; where the folder's disk
// is short of it, rows go one by one, so a full disk fails the same rows.
bool RoomFor(const std::string& folder, const Row& row, const std::deque<std::unique_ptr<Row>>& rows)
{
    const uint64_t needed = uint64_t(row.plan.outputBytes) + BytesInFlight(rows) + (uint64_t(64) << 20);
    struct statvfs fs {};
    return ::statvfs(folder.c_str(), &fs) == 0 && uint64_t(fs.f_bavail) * fs.f_frsize >= 2 * needed;
}

void ConvertRow(Row& row, ProgressLine* progress)
{
    try {
        if (progress) {
            row.written = ConvertInto(*row.opened->source, *row.chunks, row.plan, *row.target, *row.sink, *progress);
        } else {
            ProgressLine silent(false);
            row.written = ConvertInto(*row.opened->source, *row.chunks, row.plan, *row.target, *row.sink, silent);
        }
    } catch (const ConversionError&) {
        row.failure = true;
    } catch (const std::bad_alloc&) {
        row.failure = true;
    }
}

// The row's result once converted, with its message, in list order.
void FinishRow(Row& row, BatchRun& run, StderrMessages& messages, ProgressLine& progress, const Options& options)
{
    auto reason = [](RowOutcome outcome) { return std::string(RowResultText(outcome)); };
    messages.setCurrentPath(row.input);
    if (row.written.result == FileResult::ReadFailed) {
        messages.showError(texts::kReadError, row.written.cause);
        row.result = reason(RowOutcome::NotWave);
    } else if (row.written.result == FileResult::WriteFailed) {
        if (row.written.cause == EEXIST && options.noClobber) {
            row.result = kKeptRow;
        } else {
            PrintFileMessage(row.output, "Can not write file.", row.written.cause, &progress);
            row.result = reason(RowOutcome::CannotWrite);
        }
    } else {
        run.noteWritten(row.output);
        row.result = reason(RowOutcome::Ok);
    }
}

}  // namespace

int ConvertBatch(const Options& options)
{
    const bool showProgress = ::isatty(STDERR_FILENO) == 1 && !options.quiet;
    ProgressLine progress(showProgress);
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
    // Rows of small files convert several at once (their time is mostly the
    // syncs, which other rows may overlap); everything they print is kept and
    // printed in list order, so the run reads as if they went one by one. A
    // progress line follows one file, so with one shown rows go one by one.
    const bool overlap = !showProgress && std::thread::hardware_concurrency() >= 2;
    std::deque<std::unique_ptr<Row>> inFlight;
    // Prints the oldest row's messages and result; returns false when the engine failed.
    auto flushOldest = [&]() -> bool {
        std::unique_ptr<Row> row = std::move(inFlight.front());
        inFlight.pop_front();
        if (row->worker.joinable())
            row->worker.join();
        for (auto& say : row->said)
            say();
        row->sink.reset();
        if (row->failure) {
            messages.setCurrentPath(row->input);
            messages.showError(std::string(texts::kEngineFailure) + "\n[" + row->input + "]");
            return false;
        }
        if (row->converting)
            FinishRow(*row, run, messages, progress, options);
        if (resultsOnTerminal)
            progress.erase();
        PrintResultLine(row->input, row->result);
        allOk = allOk && row->result == RowResultText(RowOutcome::Ok);
        return true;
    };
    auto drain = [&]() -> bool {
        while (!inFlight.empty())
            if (!flushOldest())
                return false;
        return true;
    };
    auto stop = [&] {
        // The engine failed on a row: the rows before it are printed; rows
        // started after it (small, streamed ones only) are awaited and dropped.
        for (auto& row : inFlight)
            if (row->worker.joinable())
                row->worker.join();
        return kExitFailed;
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        Listed& file = list[i];
        const std::string& input = file.path;
        const std::string output = run.outputPath(file.name);
        // A row whose output or input may be a file a row in flight is still
        // writing waits for it: the refusals and the no-clobber check must
        // see that row's result.
        if (!inFlight.empty() && DependsOnAny(file, inFlight) && !drain())
            return stop();
        auto row = std::make_unique<Row>();
        row->input = input;
        row->output = output;
        row->name = file.name;
        Recorder said(messages, input, row->said, !overlap);
        progress.show(i + 1, list.size(), file.name);
        messages.setCurrentPath(input);
        auto reason = [](RowOutcome outcome) { return std::string(RowResultText(outcome)); };
        const auto refused = run.refusal(input, output, [&] {
            std::vector<std::string> paths;
            for (std::size_t later = i + 1; later < list.size(); ++later)
                paths.push_back(list[later].path);
            return paths;
        });
        try {
            auto open = [&] {
                row->opened = file.kept ? std::move(file.kept) : OpenInput(input);
                return row->opened.has_value();
            };
            struct stat st {};
            if (refused) {
                row->result = reason(*refused);
            } else if (options.noClobber && ::lstat(output.c_str(), &st) == 0) {
                row->result = kKeptRow;
            } else if (!open()) {
                said.error(texts::kReadError, errno);
                row->result = reason(RowOutcome::NotWave);
            } else if (!(row->chunks = CheckWaveSource(*row->opened->source, input, WaveChecks::BatchRun, said))) {
                row->result = reason(RowOutcome::NotWave);
            } else if (!(row->target = TargetFor(*row->chunks, options))) {
                row->result = "NG (" + ChannelMismatch(*row->chunks, options) + ")";
            } else {
                if (options.verbose) {
                    Row* r = row.get();
                    said.run([r, &messages] { ReportRepairs(messages, *r->opened, *r->chunks); });
                }
                row->plan = PlanFileConversion(*row->chunks, *row->target);
                row->sink = AtomicFile::Create(output, options.noClobber);
                if (!row->sink) {
                    const int cause = errno;
                    if (cause == EEXIST && options.noClobber) {
                        row->result = kKeptRow;
                    } else {
                        said.run([output, cause, &progress] {
                            PrintFileMessage(output, "Can not create file.", cause, &progress);
                        });
                        row->result = reason(RowOutcome::CannotCreate);
                    }
                } else {
                    row->converting = true;
                }
            }
        } catch (const ConversionError&) {
            row->failure = true;
        } catch (const std::bad_alloc&) {
            row->failure = true;
        }
        // Rows that end before converting wait only for their turn to print.
        const bool small = !row->failure && (!row->converting || Overlappable(*row));
        if (row->converting && (!overlap || !small || !RoomFor(*options.outDir, *row, inFlight)) && !drain())
            return stop();
        while (row->converting && overlap && small && !inFlight.empty() &&
               BytesInFlight(inFlight) + row->plan.outputBytes > kInFlightBytes)
            if (!flushOldest())
                return stop();
        if (row->converting) {
            Row* r = row.get();
            if (overlap && small) {
                try {
                    row->worker = std::thread([r] { ConvertRow(*r, nullptr); });
                } catch (const std::system_error&) {
                    ConvertRow(*r, nullptr);
                }
            } else {
                ConvertRow(*r, &progress);
            }
        }
        inFlight.push_back(std::move(row));
        if ((!overlap || !small || inFlight.size() > kRowsInFlight) && !(overlap && small ? flushOldest() : drain()))
            return stop();
    }
    if (!drain())
        return stop();
    progress.end();
    return allOk ? kExitOk : kExitFailed;
}

}  // namespace quorvant::cli
