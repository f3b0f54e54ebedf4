// One row of a batch run on real files: the result of each path through the
// step, what is written, and what is left alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jobs/batch_step.h"
#include "jobs/target_format.h"
#include "recording_sink.h"
#include "temp_dir.h"
#include "wave_builder.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RecordingSink;
using test::SimpleWave;
using test::TempDir;

using test::CanonicalFile;
using test::Floats;
using test::Shorts;

// Eight 16-bit samples covering both extremes, zero, ±1 and ±1000, so widening and float scaling
// are checked at their edges.
const Bytes kSamples = Shorts({0, 16384, -32768, 32767, -1, 1, 1000, -1000});
// kSame matches the 16-bit stereo 44100 Hz input, which is why a row converted to it writes the
// samples unchanged.
const WAVEFORMATEX kSame = BuildTargetFormat(3, "44100", "stereo");
const WAVEFORMATEX kFloat = BuildTargetFormat(1, "44100", "stereo");
const WAVEFORMATEX kEightMono = BuildTargetFormat(4, "22050", "mono");

using quorvant::test::Entries;

// A failed stat is recorded as a test failure and leaves the zeroed inode to return; the inode
// shows whether a file was replaced by a new one under the same name.
ino_t Inode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
}

// An input folder with one 16-bit stereo file and an empty output folder.
struct Folders {
    // Creates in/ and out under the temp dir and puts the original 16-bit stereo wave at in/a.wav.
    Folders()
    {
        fs::create_directory(in());
        fs::create_directory(out());
        test::WriteFile(in() + "a.wav", original);
    }
    // in() ends with '/' so a file name can be appended directly; out() does not, and tests add
    // the '/' themselves.
    std::string in() const { return dir.file("in/"); }
    std::string out() const { return dir.file("out"); }

    TempDir dir;
    // Kept as bytes so tests can check afterwards that the input file was never changed.
    Bytes original = SimpleWave(1, 2, 44100, 16, kSamples);
};

// A plain row to float output: Ok with no message, the target format kept in the records, only
// out/a.wav written, and the input left as it was.
TEST(BatchRun, OkWritesTheConvertedFile)
{
    Folders f;
    BatchRun run(f.out());
    WaveRecords records;
    RecordingSink sink;
    ASSERT_EQ(run.convertRow(f.in(), "a.wav", kFloat, records, sink), RowOutcome::Ok);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(records.TargetFormat, kFloat);
    // 16-bit samples widen exactly, then go out as floats: V ÷ 32768.
    const Bytes expected = CanonicalFile(kFloat, Floats({0.0f, 0.5f, -1.0f, 32767.0f / 32768, -1.0f / 32768,
                                                         1.0f / 32768, 1000.0f / 32768, -1000.0f / 32768}));
    EXPECT_EQ(test::ReadFile(f.out() + "/a.wav"), expected);
    EXPECT_EQ(Entries(f.out()), std::set<std::string>{"a.wav"});
    EXPECT_EQ(test::ReadFile(f.in() + "a.wav"), f.original);
}

TEST(BatchRun, OkWithSameFormatCopiesSamples)
{
    Folders f;
    // A trailing '/' on the output folder still gives out/a.wav, the same path as without it.
    BatchRun run(f.out() + "/");
    WaveRecords records;
    RecordingSink sink;
    ASSERT_EQ(run.convertRow(f.in(), "a.wav", kSame, records, sink), RowOutcome::Ok);
    EXPECT_EQ(test::ReadFile(f.out() + "/a.wav"), CanonicalFile(kSame, kSamples));
}

TEST(BatchRun, SameFileIsRefusedAndLeftUntouched)
{
    // Every spelling names in/a.wav; the target differs from the source, so
    // writing it would change the file.
    Folders f;
    // sub makes '..' spellings possible, linked is a directory symlink to in/, and links/a.wav is
    // a relative symlink back to in/a.wav.
    fs::create_directory(f.in() + "sub");
    fs::create_directory_symlink(f.in(), f.dir.file("linked"));
    fs::create_directory(f.dir.file("links"));
    fs::create_symlink("../in/a.wav", f.dir.file("links/a.wav"));
    struct Row {
        const char* what;
        std::string inputFolder;
        std::string outputFolder;
    };
    const Row rows[] = {
        {"same text", f.in(), f.dir.file("in")},
        {"same text, folder with '/'", f.in(), f.in()},
        {"symlinked output folder", f.in(), f.dir.file("linked")},
        {"symlinked input folder", f.dir.file("linked/"), f.dir.file("in")},
        {"output file is a link to the input", f.in(), f.dir.file("links")},
        {"'..' in the input folder", f.in() + "sub/../", f.dir.file("in")},
        {"'..' in the output folder", f.in(), f.in() + "sub/.."},
        {"doubled '/' in the input folder", f.dir.path() + "//in//", f.dir.file("in")},
        {"doubled '/' in the output folder", f.in(), f.dir.path() + "//in//"},
    };
    // Taken once before the rows; comparing it after each row shows in/a.wav was neither rewritten
    // nor swapped for a new file.
    const ino_t inode = Inode(f.in() + "a.wav");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        BatchRun run(r.outputFolder);
        WaveRecords records;
        RecordingSink sink;
        EXPECT_EQ(run.convertRow(r.inputFolder, "a.wav", kEightMono, records, sink), RowOutcome::SameFile);
        EXPECT_TRUE(sink.messages.empty());
        EXPECT_TRUE(records.Input.InputData.isNull());  // nothing was loaded
        EXPECT_EQ(test::ReadFile(f.in() + "a.wav"), f.original);
        EXPECT_EQ(Inode(f.in() + "a.wav"), inode);
        // No temporary or output file may appear beside the input.
        EXPECT_EQ(Entries(f.in()), (std::set<std::string>{"a.wav", "sub"}));
    }
}

TEST(BatchRun, NotWaveRecordsLoaderMessageAndWritesNothing)
{
    Folders f;
    const std::string text = "just some text\n";
    // Text under a .wav name: the loader refuses it with a Warning that names the full path.
    test::WriteFile(f.in() + "t.wav", Bytes(text.begin(), text.end()));
    BatchRun run(f.out());
    WaveRecords records;
    RecordingSink sink;
    EXPECT_EQ(run.convertRow(f.in(), "t.wav", kSame, records, sink), RowOutcome::NotWave);
    EXPECT_EQ(sink.messages, (std::vector<std::pair<MessageIcon, std::string>>{
                                 {MessageIcon::Warning, "File " + f.in() + "t.wav is not an effective WAVE file."}}));
    EXPECT_TRUE(Entries(f.out()).empty());

    // A listed file that has gone missing is reported by the loader too.
    RecordingSink missingSink;
    // The same run and records are reused; a missing file gives the read-error text instead of the
    // not-a-wave text, yet both end as NotWave.
    EXPECT_EQ(run.convertRow(f.in(), "gone.wav", kSame, records, missingSink), RowOutcome::NotWave);
    EXPECT_EQ(missingSink.messages, (std::vector<std::pair<MessageIcon, std::string>>{
                                        {MessageIcon::Warning, "The error occurred by the file reading."}}));
    EXPECT_TRUE(Entries(f.out()).empty());
}

TEST(BatchRun, OutputThatCannotBeCreated)
{
    Folders f;
    fs::create_directory(f.out() + "/a.wav");  // a folder in the way
    const std::string readOnly = f.dir.file("ro");
    fs::create_directory(readOnly);
    test::WriteFile(readOnly + "/a.wav", Bytes{'o', 'l', 'd'});
    ::chmod((readOnly + "/a.wav").c_str(), 0444);

    // Three output folders that fail in different ways: one that does not exist, one where a
    // folder holds the name a.wav, and one whose a.wav is read-only; each gives CannotCreate with
    // no message.
    for (const std::string& folder : {f.dir.file("missing"), f.out(), readOnly}) {
        SCOPED_TRACE(folder);
        BatchRun run(folder);
        WaveRecords records;
        RecordingSink sink;
        EXPECT_EQ(run.convertRow(f.in(), "a.wav", kSame, records, sink), RowOutcome::CannotCreate);
        EXPECT_TRUE(sink.messages.empty());
    }
    // The row never creates a missing folder and leaves the blocking folder and the read-only file
    // exactly as they were.
    EXPECT_FALSE(fs::exists(f.dir.file("missing")));
    EXPECT_TRUE(fs::is_directory(f.out() + "/a.wav"));
    EXPECT_EQ(test::ReadFile(readOnly + "/a.wav"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(Entries(readOnly), std::set<std::string>{"a.wav"});
    EXPECT_EQ(Entries(f.out()), std::set<std::string>{"a.wav"});
}

TEST(BatchRun, NameAlreadyWrittenInThisRunIsRefused)
{
    Folders f;
    fs::create_directory(f.dir.file("in2"));
    const Bytes other = Shorts({5, 6, 7, 8});
    test::WriteFile(f.dir.file("in2/a.wav"), SimpleWave(1, 2, 44100, 16, other));
    // What out/a.wav must still hold after the second input with the same name is refused.
    const Bytes first = CanonicalFile(kSame, kSamples);

    BatchRun run(f.out());
    WaveRecords records;
    RecordingSink sink;
    ASSERT_EQ(run.convertRow(f.in(), "a.wav", kSame, records, sink), RowOutcome::Ok);
    // The name is judged by the output path alone: in2/a.wav differs in folder and content but
    // would write the same out/a.wav.
    EXPECT_EQ(run.convertRow(f.dir.file("in2/"), "a.wav", kSame, records, sink), RowOutcome::NameUsed);
    EXPECT_EQ(test::ReadFile(f.out() + "/a.wav"), first);
    EXPECT_TRUE(sink.messages.empty());

    // The same row again in the same run is refused as well.
    EXPECT_EQ(run.convertRow(f.in(), "a.wav", kSame, records, sink), RowOutcome::NameUsed);

    // A new run starts with no names used.
    BatchRun next(f.out());
    // The records from the earlier run are reused; only the BatchRun carries the used names.
    ASSERT_EQ(next.convertRow(f.dir.file("in2/"), "a.wav", kSame, records, sink), RowOutcome::Ok);
    EXPECT_EQ(test::ReadFile(f.out() + "/a.wav"), CanonicalFile(kSame, other));
}

TEST(BatchRun, NameOfAFailedRowIsStillFree)
{
    Folders f;
    fs::create_directory(f.dir.file("bad"));
    test::WriteFile(f.dir.file("bad/a.wav"), Bytes{'n', 'o', 'p', 'e'});
    BatchRun run(f.out());
    WaveRecords records;
    RecordingSink sink;
    // A NotWave row writes nothing, so out/a.wav stays free for the next row with that name.
    EXPECT_EQ(run.convertRow(f.dir.file("bad/"), "a.wav", kSame, records, sink), RowOutcome::NotWave);
    EXPECT_EQ(run.convertRow(f.in(), "a.wav", kSame, records, sink), RowOutcome::Ok);
    EXPECT_EQ(test::ReadFile(f.out() + "/a.wav"), CanonicalFile(kSame, kSamples));
}

TEST(BatchRun, OutputFromBeforeTheRunIsReplaced)
{
    Folders f;
    // An old file far larger than the result: the exact comparison after the row shows it was
    // fully replaced with no leftover tail.
    test::WriteFile(f.out() + "/a.wav", Bytes(100000, 0xEE));
    ::chmod((f.out() + "/a.wav").c_str(), 0600);
    BatchRun run(f.out());
    WaveRecords records;
    RecordingSink sink;
    ASSERT_EQ(run.convertRow(f.in(), "a.wav", kSame, records, sink), RowOutcome::Ok);
    EXPECT_EQ(test::ReadFile(f.out() + "/a.wav"), CanonicalFile(kSame, kSamples));
    // No temporary file is left next to the replaced output.
    EXPECT_EQ(Entries(f.out()), std::set<std::string>{"a.wav"});
}

TEST(BatchRun, OutputThatCannotBeWrittenWholeKeepsOldTarget)
{
    // A 200 kB input; the child may not write files beyond 64 KiB.
    Folders f;
    Bytes big(200000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 31);
    test::WriteFile(f.in() + "big.wav", SimpleWave(1, 2, 44100, 16, big));
    const Bytes old = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};
    test::WriteFile(f.out() + "/big.wav", old);

    // The file size limit is set in a child so the test runner keeps its own limits; the child
    // reports through its exit code.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        // 64 KiB is well under the output of a 200000-byte sample block, so the write must fail
        // partway.
        rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(10);
        BatchRun run(f.out());
        WaveRecords records;
        RecordingSink sink;
        const RowOutcome outcome = run.convertRow(f.in(), "big.wav", kSame, records, sink);
        // _exit leaves the child without running destructors, so the Folders object is torn down
        // only in the parent; 20 + n encodes which outcome came back.
        if (outcome != RowOutcome::CannotWrite)
            ::_exit(20 + int(outcome));
        // Not written whole, so the name is not taken either.
        if (run.convertRow(f.in(), "big.wav", kSame, records, sink) != RowOutcome::CannotWrite)
            ::_exit(30);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: setrlimit; 20 + n: the row's outcome was RowOutcome(n); "
                                         "30: second attempt not CannotWrite";
    // The failed write left the old target unchanged and no partial file beside it.
    EXPECT_EQ(test::ReadFile(f.out() + "/big.wav"), old);
    EXPECT_EQ(Entries(f.out()), std::set<std::string>{"big.wav"});
}

TEST(BatchRun, ResultTextsAndProgress)
{
    struct Row {
        RowOutcome outcome;
        const char* text;
        // Whether the row counts toward progress; in this table only Ok and NotWave do.
        bool advances;
    };
    const Row rows[] = {
        {RowOutcome::Ok, "OK", true},
        {RowOutcome::SameFile, "NG (The input destination and output destinations are the same.)", false},
        {RowOutcome::NotWave, "NG (It is not an effective WAVE file.)", true},
        {RowOutcome::CannotCreate, "NG (Can not create file.)", false},
        {RowOutcome::CannotWrite, "NG (Can not write file.)", false},
        {RowOutcome::NameUsed, "NG (The output file name is already used in this run.)", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_STREQ(RowResultText(r.outcome), r.text);
        EXPECT_EQ(AdvancesProgress(r.outcome), r.advances);
    }
}

}  // namespace
}  // namespace quorvant

namespace quorvant {
namespace {

TEST(BatchRun, AnOutputNeverReplacesTheInputOfALaterRow)
{
    const Bytes later = SimpleWave(1, 1, 8000, 8, Bytes{4, 5, 6});
    // out/a.wav, which the first row would write, is a later row's input
    // itself, or another name of it (a link written through, a hard link).
    enum class Kind { Itself, SymbolicLink, HardLink };
    // Each kind makes out/a.wav, the first row's output, the same file as a later row's input.
    for (Kind kind : {Kind::Itself, Kind::SymbolicLink, Kind::HardLink}) {
        SCOPED_TRACE(int(kind));
        Folders f;
        fs::create_directory(f.dir.file("src"));
        // For Itself the later input is out/a.wav; for the link kinds it is src/b.wav and
        // out/a.wav points to it.
        const std::string laterFolder = kind == Kind::Itself ? f.out() + "/" : f.dir.file("src/");
        const std::string laterName = kind == Kind::Itself ? "a.wav" : "b.wav";
        test::WriteFile(laterFolder + laterName, later);
        if (kind == Kind::SymbolicLink)
            fs::create_symlink(laterFolder + laterName, f.out() + "/a.wav");
        if (kind == Kind::HardLink)
            fs::create_hard_link(laterFolder + laterName, f.out() + "/a.wav");

        BatchRun run(f.out());
        WaveRecords records;
        RecordingSink sink;
        // A callable listing the full paths of later rows' inputs; the row's outcome depends on
        // whether its output names one of them.
        const LaterInputs laterInputs = [&] { return std::vector<std::string>{laterFolder + laterName}; };
        EXPECT_EQ(run.convertRow(f.in(), "a.wav", kSame, records, sink, laterInputs), RowOutcome::ReplacesListed);
        EXPECT_EQ(test::ReadFile(laterFolder + laterName), later);
        EXPECT_TRUE(sink.messages.empty());

        // The later row then converts as it would have: its file is intact.
        const RowOutcome outcome = run.convertRow(laterFolder, laterName, kSame, records, sink);
        // Itself: the later row's input lies in the output folder, so that row is SameFile; the
        // link kinds convert to out/b.wav.
        if (kind == Kind::Itself) {
            EXPECT_EQ(outcome, RowOutcome::SameFile);
        } else {
            ASSERT_EQ(outcome, RowOutcome::Ok);
            const Bytes written = test::ReadFile(f.out() + "/b.wav");
            ASSERT_GE(written.size(), 44u);
            // In the written file the 'fmt ' chunk body starts at byte 20, so the encoded kSame
            // format must appear there.
            const auto fmt = EncodeWaveFormat16(kSame);
            EXPECT_TRUE(std::equal(fmt.begin(), fmt.end(), written.begin() + 20));
        }
        EXPECT_EQ(test::ReadFile(laterFolder + laterName), later);
    }
    // Like the other refusals, ReplacesListed does not advance progress.
    EXPECT_FALSE(AdvancesProgress(RowOutcome::ReplacesListed));

    // An output that replaces nothing listed later is written as usual.
    Folders f;
    test::WriteFile(f.out() + "/a.wav", later);
    BatchRun run(f.out());
    WaveRecords records;
    RecordingSink sink;
    // Lists the row's own input and a path that does not exist; neither is out/a.wav, so the
    // existing out/a.wav is replaced.
    const LaterInputs unrelated = [&] { return std::vector<std::string>{f.in() + "a.wav", f.dir.file("nowhere.wav")}; };
    EXPECT_EQ(run.convertRow(f.in(), "a.wav", kSame, records, sink, unrelated), RowOutcome::Ok);
}

}  // namespace
}  // namespace quorvant
