// The WAVE writer (header layout, float output, failing outputs) and the
// atomic output file that protects existing files from partial writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_dir.h"
#include "io/atomic_file.h"
#include "wave/wave_writer.h"
#include "wave_builder.h"

namespace quorvant {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

using test::Floats;
using test::Ints;
using test::WorkOf;

// Builds a self-consistent record, with block align bits/8*channels and byte rate rate*align;
// 16-bit stereo at 44100 gives 4 and 176400. cbSize is set to a nonzero marker, so a header that
// copied it would show up in the bytes checked after the format fields.
WAVEFORMATEX Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    const uint16_t align = uint16_t(bits / 8 * channels);
    return WAVEFORMATEX{tag, channels, rate, rate * align, align, bits, 0x5A5A};
}

// Returns every byte the writer gave the sink; a failed write is recorded as a test failure, but
// the partial bytes are still returned.
Bytes Written(const WAVEFORMATEX& format, const Bytes& samples)
{
    MemorySink sink;
    EXPECT_TRUE(WriteWaveFile(sink, format, WorkOf(samples)));
    return sink.data;
}

// Copies count bytes starting at from; the caller must keep the range inside b.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t count)
{
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + count));
}

// Checks the canonical header of `file` and returns its sample bytes.
Bytes CheckHeader(const Bytes& file, const WAVEFORMATEX& format, uint32_t dataSize)
{
    // The file must be exactly the 44-byte header plus the data, with no pad byte even when
    // dataSize is odd.
    EXPECT_EQ(file.size(), 44u + dataSize);
    // Returns before indexing a file shorter than the header, so a short output fails the checks
    // instead of reading past its end.
    if (file.size() < 44)
        return {};
    EXPECT_EQ(Slice(file, 0, 4), (Bytes{'R', 'I', 'F', 'F'}));
    // The RIFF size counts everything after its first 8 bytes: 4 for "WAVE", 24 for the fmt chunk
    // and 8 for the data chunk header, giving dataSize + 36.
    EXPECT_EQ(ReadLE32(&file[4]), dataSize + 36);
    EXPECT_EQ(Slice(file, 8, 8), (Bytes{'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}));
    // The fmt chunk is 16 bytes long, which is the record without cbSize.
    EXPECT_EQ(ReadLE32(&file[16]), 16u);
    EXPECT_EQ(ReadLE16(&file[20]), format.wFormatTag);
    EXPECT_EQ(ReadLE16(&file[22]), format.nChannels);
    EXPECT_EQ(ReadLE32(&file[24]), format.nSamplesPerSec);
    EXPECT_EQ(ReadLE32(&file[28]), format.nAvgBytesPerSec);
    EXPECT_EQ(ReadLE16(&file[32]), format.nBlockAlign);
    EXPECT_EQ(ReadLE16(&file[34]), format.wBitsPerSample);
    EXPECT_EQ(Slice(file, 36, 4), (Bytes{'d', 'a', 't', 'a'}));
    EXPECT_EQ(ReadLE32(&file[40]), dataSize);
    return Bytes(file.begin() + 44, file.end());
}

TEST(WaveWriter, EmptyBlock)
{
    const auto format = Format(1, 2, 44100, 16);
    // A block whose data was never allocated and one allocated with zero bytes must both give the
    // bare header, with data size 0 and RIFF size 36.
    for (bool null : {false, true}) {
        SCOPED_TRACE(null ? "null block" : "allocated empty block");
        WorkBlock block;
        if (!null)
            block.WorkData = ByteArray::Allocate(0);
        MemorySink sink;
        ASSERT_TRUE(WriteWaveFile(sink, format, block));
        EXPECT_EQ(sink.data.size(), 44u);
        EXPECT_EQ(ReadLE32(&sink.data[4]), 36u);
        EXPECT_TRUE(CheckHeader(sink.data, format, 0).empty());
    }
}

TEST(WaveWriter, Pcm16StereoHeaderAndSamples)
{
    // Each byte is i*13+1 (truncated to a byte), so a shifted or reordered copy would not match.
    Bytes samples(400);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i * 13 + 1);
    const auto format = Format(1, 2, 44100, 16);
    const Bytes file = Written(format, samples);
    // 444 = 44 + 400; the RIFF size is 400 + 36 = 436.
    ASSERT_EQ(file.size(), 444u);
    EXPECT_EQ(ReadLE32(&file[4]), 436u);
    // Bytes 20..35 read 1, 2, 44100, 176400, 4, 16; the record's cbSize is never written.
    EXPECT_EQ(Slice(file, 20, 16), (Bytes{1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0}));
    EXPECT_EQ(CheckHeader(file, format, 400), samples);
}

TEST(WaveWriter, OddBlockHasNoPadByte)
{
    // Eleven bytes of 8-bit mono give a 55-byte file and a RIFF size of 47, with no padding after
    // the odd-sized data.
    const Bytes samples = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const auto format = Format(1, 1, 22050, 8);
    const Bytes file = Written(format, samples);
    ASSERT_EQ(file.size(), 55u);
    EXPECT_EQ(ReadLE32(&file[4]), 47u);
    EXPECT_EQ(CheckHeader(file, format, 11), samples);
}

TEST(WaveWriter, FloatTargetConvertsIntegerSamples)
{
    // A float target (tag 3, 32 bits) scales each 32-bit integer sample by 2^-31: INT32_MIN gives
    // -1.0 and 2^30 gives 0.5. The data stays 8 bytes long.
    const auto format = Format(3, 2, 48000, 32);
    const Bytes file = Written(format, Ints({INT32_MIN, 1073741824}));
    ASSERT_EQ(file.size(), 52u);
    EXPECT_EQ(CheckHeader(file, format, 8), Floats({-1.0f, 0.5f}));
}

TEST(WaveWriter, FloatValuesRoundToNearestEven)
{
    // The largest float below 1.0, which is 1 - 2^-24; near 1.0 adjacent floats are 128 integer
    // steps apart.
    const float belowOne = std::nextafter(1.0f, 0.0f);
    const auto format = Format(3, 1, 44100, 32);
    // 2147483520 = 2^31-128 maps exactly to belowOne, and INT32_MAX = 2^31-1 rounds up to 1.0. -1,
    // 1 and 3 are exact multiples of 2^-31. The negative values near -2^31 mirror the positive
    // half-way case.
    const Bytes file = Written(format, Ints({INT32_MAX, 0, -1, 1, 2147483520, 2147483583, 2147483584, -2147483583,
                                             -2147483584, -1073741824, 3}));
    EXPECT_EQ(CheckHeader(file, format, 44),
              Floats({1.0f, 0.0f, -std::ldexp(1.0f, -31), std::ldexp(1.0f, -31), belowOne,
                      belowOne,  // 2^31 - 65 lies nearer to 2^31 - 128 than to 2^31
                      1.0f,      // 2^31 - 64 is half way: the even neighbour is 1.0
                      -belowOne, -1.0f, -0.5f, std::ldexp(3.0f, -31)}));
}

TEST(WaveWriter, FloatTrailingBytesAreWrittenUnchanged)
{
    // Two bytes after the last whole 4-byte sample are less than a sample, so they must follow the
    // converted floats unchanged. This gives 10 data bytes, a 54-byte file and a RIFF size of 46.
    Bytes samples = Ints({INT32_MIN, 1073741824});
    samples.push_back(0xAB);
    samples.push_back(0xCD);
    const auto format = Format(3, 1, 44100, 32);
    const Bytes file = Written(format, samples);
    ASSERT_EQ(file.size(), 54u);
    EXPECT_EQ(ReadLE32(&file[4]), 46u);
    Bytes expected = Floats({-1.0f, 0.5f});
    expected.push_back(0xAB);
    expected.push_back(0xCD);
    EXPECT_EQ(CheckHeader(file, format, 10), expected);
}

TEST(WaveWriter, OnlyTag3With32BitsIsFloat)
{
    // Only tag 3 together with 32 bits is converted. 24-bit tag 3, 32-bit PCM, 16-bit tag 3 and
    // 32-bit extensible all have their 12 bytes copied unchanged.
    const Bytes samples = Ints({INT32_MIN, 1073741824, 5});
    for (const auto& format : {Format(3, 1, 44100, 24), Format(1, 1, 44100, 32), Format(3, 2, 44100, 16),
                               Format(kFormatExtensible, 1, 44100, 32)}) {
        SCOPED_TRACE(testing::Message() << format.wFormatTag << "/" << format.wBitsPerSample);
        EXPECT_EQ(CheckHeader(Written(format, samples), format, 12), samples);
    }
}

TEST(WaveWriter, LargeBlocksAreWrittenWhole)
{
    // Larger than any internal buffer (several pieces and a short last one),
    // with a partial sample at the end: floats converted one by one, integer
    // samples byte for byte.
    constexpr std::size_t kSamples = 700001;
    // The fixed seed makes the random samples the same on every run.
    std::mt19937 random(20240531);
    Bytes ints, floats;
    for (std::size_t i = 0; i < kSamples; ++i) {
        // The first four samples are the extremes, 0 and -1; the rest are random.
        int32_t v = i < 4 ? std::array<int32_t, 4>{INT32_MIN, INT32_MAX, 0, -1}[i] : int32_t(random());
        test::PutLE32(ints, uint32_t(v));
        // The expected float is v/2^31 computed in double and rounded once to float.
        test::PutLE32(floats, std::bit_cast<uint32_t>(float(double(v) / 2147483648.0)));
    }
    // Three trailing bytes, less than one sample, end both the input and the expected output.
    for (uint8_t tail : {0x11, 0x22, 0x33}) {
        ints.push_back(tail);
        floats.push_back(tail);
    }
    const auto floatFormat = Format(3, 2, 96000, 32);
    // The data size is the input size, 700001*4+3 = 2800007, because float conversion keeps four
    // bytes per sample.
    EXPECT_EQ(CheckHeader(Written(floatFormat, ints), floatFormat, uint32_t(ints.size())), floats);
    // Integer formats must copy the same bytes whole, even though 2800007 is not a multiple of
    // their block align.
    for (const auto& format : {Format(1, 2, 44100, 16), Format(1, 1, 8000, 8), Format(1, 2, 48000, 24)})
        EXPECT_EQ(CheckHeader(Written(format, ints), format, uint32_t(ints.size())), ints);
}

// Accepts `budget` bytes, then refuses every write; its close can fail too.
struct FailingSink final : ByteSink {
    // The budget counts the bytes still accepted.
    FailingSink(std::size_t budget, bool closeSucceeds) : budget(budget), closeSucceeds(closeSucceeds) {}
    bool write(const void*, std::size_t count) override
    {
        // A write larger than the remaining budget is refused whole and empties the budget, so
        // every later write is refused too. Refused bytes are not counted as written.
        if (count > budget) {
            budget = 0;
            return false;
        }
        budget -= count;
        written += count;
        return true;
    }
    bool close() override
    {
        // Counts close calls, so tests can require exactly one on every path.
        ++closes;
        return closeSucceeds;
    }
    std::size_t budget;
    bool closeSucceeds;
    std::size_t written = 0;
    int closes = 0;
};

TEST(WaveWriter, FailingOutputIsReported)
{
    // 400 data bytes make a 444-byte file in both formats.
    Bytes samples(400, 0x21);
    for (const auto& format : {Format(1, 2, 44100, 16), Format(3, 2, 44100, 32)}) {
        // The budgets run out at header field boundaries (0 to 44) and inside the data, down to
        // 443, one byte short of the whole file. Every one must make the write report failure.
        for (std::size_t budget :
             {std::size_t(0), std::size_t(4), std::size_t(8), std::size_t(12), std::size_t(20), std::size_t(36),
              std::size_t(40), std::size_t(44), std::size_t(100), std::size_t(443)}) {
            SCOPED_TRACE(testing::Message() << "tag " << format.wFormatTag << ", budget " << budget);
            FailingSink sink(budget, true);
            EXPECT_FALSE(WriteWaveFile(sink, format, WorkOf(samples)));
            // The output is closed once, even when a write has already failed.
            EXPECT_EQ(sink.closes, 1);  // the output is closed on every path
        }
        SCOPED_TRACE(testing::Message() << "tag " << format.wFormatTag << ", close fails");
        // All 444 bytes are accepted but close fails; the writer must still report failure, so its
        // result depends on the close.
        FailingSink wholeButCloseFails(444, false);
        EXPECT_FALSE(WriteWaveFile(wholeButCloseFails, format, WorkOf(samples)));
        EXPECT_EQ(wholeButCloseFails.written, 444u);
        EXPECT_EQ(wholeButCloseFails.closes, 1);
        // A budget of exactly 444 succeeds, so the writer must write no more than the file's 444
        // bytes.
        FailingSink exact(444, true);
        EXPECT_TRUE(WriteWaveFile(exact, format, WorkOf(samples)));
        EXPECT_EQ(exact.closes, 1);
    }
}

// ---- AtomicFile ----

using quorvant::test::Entries;

// Hands all the bytes to the sink in a single write call.
bool WriteAll(ByteSink& sink, const Bytes& bytes) { return sink.write(bytes.data(), bytes.size()); }

const Bytes kOld = {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'};
const Bytes kNew = {'n', 'e', 'w', '!', 0, 1, 2, 3};

// Returns the permission bits, including set-id and sticky (07777), without the file type; a
// failed stat is recorded as a test failure.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(AtomicFile, WritesNewFile)
{
    TempDir dir;
    const std::string target = dir.file("new.wav");
    auto file = AtomicFile::Create(target);
    ASSERT_TRUE(file);
    // Nothing may appear under the target name before close.
    EXPECT_FALSE(fs::exists(target));  // nothing appears under the name before close
    ASSERT_TRUE(WriteAll(*file, kNew));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(test::ReadFile(target), kNew);
    // After close the directory holds only the target, so no temporary is left behind.
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"new.wav"});
    // The umask can only be read by setting it, so the second call restores it. A new target must
    // get 0666 minus the umask, as a plain create would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(ModeOf(target), 0666 & ~mask);
}

TEST(AtomicFile, ReplacesExistingFileOnlyWhenClosed)
{
    TempDir dir;
    const std::string target = dir.file("out.wav");
    // Mode 0640 is set so the test can check that the replacement keeps it.
    test::WriteFile(target, kOld);
    ::chmod(target.c_str(), 0640);
    auto file = AtomicFile::Create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(WriteAll(*file, kNew));
    EXPECT_EQ(test::ReadFile(target), kOld);
    // Where the new content has a name before close, that name must be in the target's own
    // directory. Otherwise the directory must show only the target.
    if (auto temporary = file->temporaryPath()) {
        EXPECT_EQ(fs::path(*temporary).parent_path(), fs::path(dir.path()));
    } else {  // unnamed until complete
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"out.wav"});
    }
    ASSERT_TRUE(file->close());
    EXPECT_EQ(test::ReadFile(target), kNew);
    EXPECT_EQ(ModeOf(target), mode_t(0640));
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"out.wav"});
    // A second close does not report success again.
    EXPECT_FALSE(file->close());
}

// Destroying the object without close must drop the new content.
TEST(AtomicFile, DestroyedWithoutCloseKeepsOldContent)
{
    TempDir dir;
    const std::string target = dir.file("out.wav");
    test::WriteFile(target, kOld);
    {
        auto file = AtomicFile::Create(target);
        ASSERT_TRUE(file);
        ASSERT_TRUE(WriteAll(*file, kNew));
        // A named temporary exists while the object is open.
        if (auto temporary = file->temporaryPath())
            EXPECT_TRUE(fs::exists(*temporary));
    }
    EXPECT_EQ(test::ReadFile(target), kOld);
    // After destruction no temporary is left.
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"out.wav"});
}

// Writing through a link must leave the link as it was, replace the file it names (keeping that
// file's 0604 mode) and leave no extra entries in either directory.
TEST(AtomicFile, WritingThroughSymlinkReplacesLinkedFile)
{
    TempDir dir;
    fs::create_directory(dir.file("data"));
    fs::create_directory(dir.file("links"));
    const std::string real = dir.file("data/real.wav");
    const std::string link = dir.file("links/link.wav");
    test::WriteFile(real, kOld);
    ::chmod(real.c_str(), 0604);
    // The relative link target is resolved from the links directory.
    fs::create_symlink("../data/real.wav", link);

    auto file = AtomicFile::Create(link);
    ASSERT_TRUE(file);
    ASSERT_TRUE(WriteAll(*file, kNew));
    ASSERT_TRUE(file->close());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("../data/real.wav"));
    EXPECT_EQ(test::ReadFile(real), kNew);
    EXPECT_EQ(ModeOf(real), mode_t(0604));
    EXPECT_EQ(Entries(dir.file("data")), std::set<std::string>{"real.wav"});
    EXPECT_EQ(Entries(dir.file("links")), std::set<std::string>{"link.wav"});
}

// The link points to a file that does not exist yet; closing must create that file and keep the
// link. The new file's mode follows the umask, as for any new file.
TEST(AtomicFile, DanglingSymlinkKeepsTheLink)
{
    TempDir dir;
    const std::string link = dir.file("link.wav");
    fs::create_symlink("real.wav", link);
    auto file = AtomicFile::Create(link);
    ASSERT_TRUE(file);
    ASSERT_TRUE(WriteAll(*file, kNew));
    ASSERT_TRUE(file->close());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::ReadFile(dir.file("real.wav")), kNew);

    // A conversion that fails leaves nothing at the end of the link.
    fs::create_symlink("later.wav", dir.file("later-link.wav"));
    {
        auto failed = AtomicFile::Create(dir.file("later-link.wav"));
        ASSERT_TRUE(failed);
        ASSERT_TRUE(WriteAll(*failed, kNew));
    }
    EXPECT_FALSE(fs::exists(dir.file("later.wav")));
    EXPECT_TRUE(fs::is_symlink(dir.file("later-link.wav")));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(ModeOf(dir.file("real.wav")), 0666 & ~mask);
}

// Create must return null for a directory, a path inside a missing directory, a read-only file,
// and a link to a directory. It must leave the directory listing and the inner directory
// unchanged.
TEST(AtomicFile, TargetsThatCannotBeCreated)
{
    TempDir dir;
    fs::create_directory(dir.file("folder.wav"));
    const std::string readOnly = dir.file("readonly.wav");
    test::WriteFile(readOnly, kOld);
    ::chmod(readOnly.c_str(), 0444);
    fs::create_symlink("folder.wav", dir.file("link-to-folder.wav"));
    const std::set<std::string> before = Entries(dir.path());

    for (const std::string& target :
         {dir.file("folder.wav"), dir.file("missing/out.wav"), readOnly, dir.file("link-to-folder.wav")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(AtomicFile::Create(target), nullptr);
    }
    // Even root, who could write it, leaves a read-only file alone.
    EXPECT_EQ(test::ReadFile(readOnly), kOld);
    EXPECT_EQ(ModeOf(readOnly), mode_t(0444));
    EXPECT_EQ(Entries(dir.path()), before);
    EXPECT_TRUE(Entries(dir.file("folder.wav")).empty());
}

TEST(AtomicFile, NewContentIsPrivateUntilItIsInPlace)
{
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string target = dir.file("out.wav");
    test::WriteFile(target, kOld);
    ::chmod(target.c_str(), 0644);
    auto file = AtomicFile::Create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(WriteAll(*file, kNew));
    // Whatever name the new content has before it is complete, only its owner may open it.
    for (const std::string& name : Entries(dir.path())) {
        if (name == "out.wav")
            continue;
        SCOPED_TRACE(name);
        // Masking with 077 keeps only the group and other bits.
        EXPECT_EQ(ModeOf(dir.file(name)) & 077, mode_t(0));
    }
    ASSERT_TRUE(file->close());
    // After close the target carries the original 0644, not the temporary's private mode.
    EXPECT_EQ(ModeOf(target), mode_t(0644));
}

TEST(AtomicFile, SetIdAndStickyBitsAreNotCarriedToNewContent)
{
    TempDir dir;
    // Each pair is the mode before and the mode expected after replacement: setuid, setgid and
    // sticky are dropped, while plain 0600 stays. The same target is rewritten in every round.
    for (auto [before, after] : {std::pair{mode_t(04755), mode_t(0755)}, std::pair{mode_t(02775), mode_t(0775)},
                                 std::pair{mode_t(01666), mode_t(0666)}, std::pair{mode_t(0600), mode_t(0600)}}) {
        SCOPED_TRACE(testing::Message() << std::oct << before);
        const std::string target = dir.file("out.wav");
        test::WriteFile(target, kOld);
        ASSERT_EQ(::chmod(target.c_str(), before), 0);
        auto file = AtomicFile::Create(target);
        ASSERT_TRUE(file);
        ASSERT_TRUE(WriteAll(*file, kNew));
        ASSERT_TRUE(file->close());
        EXPECT_EQ(ModeOf(target), after);
    }
}

TEST(AtomicFile, ReplacedFileKeepsItsOwnerWhereTheProcessMayGiveItAway)
{
    // Skips unless running as root, since only root can chown a file to another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    TempDir dir;
    const std::string target = dir.file("out.wav");
    test::WriteFile(target, kOld);
    // After replacement, the owner, group and mode 0664 must all match the old file's.
    ASSERT_EQ(::chown(target.c_str(), 12345, 23456), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
    auto file = AtomicFile::Create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(WriteAll(*file, kNew));
    ASSERT_TRUE(file->close());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid_t(12345));
    EXPECT_EQ(st.st_gid, gid_t(23456));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0664));
    EXPECT_EQ(test::ReadFile(target), kNew);
}

TEST(AtomicFile, LinkLoopsAndChainsAreResolvedByTheKernelRules)
{
    TempDir dir;
    // a.wav and b.wav point to each other and self.wav points to itself. Create must fail for them
    // without adding entries, and the links must remain.
    fs::create_symlink("b.wav", dir.file("a.wav"));
    fs::create_symlink("a.wav", dir.file("b.wav"));
    fs::create_symlink("self.wav", dir.file("self.wav"));
    const std::set<std::string> before = Entries(dir.path());
    for (const char* name : {"a.wav", "self.wav"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AtomicFile::Create(dir.file(name)), nullptr);
    }
    EXPECT_EQ(Entries(dir.path()), before);
    EXPECT_TRUE(fs::is_symlink(dir.file("a.wav")));

    // A chain of links to a file not there yet creates the file at its end.
    fs::create_directory(dir.file("end"));
    // The chain one.wav → two.wav → end/real.wav; targetPath must report the end of the chain, and
    // both links must stay links.
    fs::create_symlink("two.wav", dir.file("one.wav"));
    fs::create_symlink("end/real.wav", dir.file("two.wav"));
    auto file = AtomicFile::Create(dir.file("one.wav"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->targetPath(), dir.file("end/real.wav"));
    ASSERT_TRUE(WriteAll(*file, kNew));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(test::ReadFile(dir.file("end/real.wav")), kNew);
    EXPECT_TRUE(fs::is_symlink(dir.file("one.wav")));
    EXPECT_TRUE(fs::is_symlink(dir.file("two.wav")));
}

// Runs `body` in a child whose files may not grow past 64 KiB, with SIGXFSZ
// ignored so that the write fails with EFBIG instead of killing the child.
// Returns the child's exit status.
template <typename Body>
int InSmallFileLimit(Body body)
{
    // Forking confines the file size limit and the ignored signal to the child, leaving the test
    // process untouched.
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of ending the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        // Exit code 10 tells the parent that the limit could not be set.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(10);
        ::_exit(body());
    }
    int status = 0;
    // Returns -1 if fork failed and -2 if the child did not exit normally; otherwise it returns
    // the child's exit code. The body must therefore return a value from 0 to 255.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -2;
    return WEXITSTATUS(status);
}

TEST(AtomicFile, FullDiskKeepsOldContentAndLeavesNoTemporaryFile)
{
    // A small block goes through the page cache, a large one straight to the disk.
    const uint32_t large = uint32_t(AtomicFile::kDirectFrom) + (1 << 20);
    // Each pair is a format tag and a data size; 1 MiB and kDirectFrom + 1 MiB are both over the
    // 64 KiB limit, so every case must fail.
    for (auto [tag, size] : {std::pair{kFormatPcm, 1u << 20}, std::pair{kFormatFloat, 1u << 20},
                             std::pair{kFormatPcm, large}, std::pair{kFormatFloat, large}}) {
        SCOPED_TRACE(testing::Message() << tag << " " << size);
        TempDir dir;
        const std::string target = dir.file("out.wav");
        test::WriteFile(target, kOld);
        const int status = InSmallFileLimit([&] {
            auto file = AtomicFile::Create(target);
            if (!file)
                return 2;
            WorkBlock block;
            // The data is zeroed, since only its size matters here.
            block.WorkData = ByteArray::AllocateZeroed(size);
            block.WorkSize = size;
            // Returns 1 if the write reported success and 0 if it reported failure. The AtomicFile
            // is local to the lambda, so it is destroyed before the child exits.
            return WriteWaveFile(*file, Format(tag, 2, 44100, tag == kFormatFloat ? 32 : 16), block) ? 1 : 0;
        });
        // Status 0 means the failure was reported. The target must keep its old content, with no
        // temporary left in the directory.
        EXPECT_EQ(status, 0) << "1: reported success, 2: target not created, 10: setrlimit failed";
        EXPECT_EQ(test::ReadFile(target), kOld);
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"out.wav"});
    }
}

TEST(AtomicFile, LargeFilesArriveByteForByte)
{
    // Sizes around the direct-write threshold and the 4 KiB blocks, written
    // in pieces that never line up with either (a header of 44 bytes first).
    const std::size_t from = AtomicFile::kDirectFrom;
    // The sizes sit just below, at and above kDirectFrom, and off 4096-byte boundaries.
    for (std::size_t size : {from - 1, from, from + 1, from + 4096 * 3 + 44, 3 * from + 12345}) {
        SCOPED_TRACE(size);
        Bytes content(size);
        // Seeding with the size makes each size's content repeatable.
        std::mt19937 random{unsigned(size)};
        std::generate(content.begin(), content.end(), [&] { return uint8_t(random()); });
        TempDir dir;
        const std::string target = dir.file("out.wav");
        auto file = AtomicFile::Create(target);
        ASSERT_TRUE(file);
        // The full size is reserved before any write.
        ASSERT_TRUE(file->reserve(size));
        ASSERT_TRUE(file->write(content.data(), 44));
        // Piece sizes grow as 1, 4, 13, 40… (piece*3+1), reduced modulo 5 MiB and increased by 1,
        // and the last piece is cut to what remains. Together with the 44-byte header, write
        // offsets seldom fall on 4096-byte boundaries.
        for (std::size_t at = 44, piece = 1; at < size; piece = piece * 3 + 1) {
            const std::size_t n = std::min(piece % (5 << 20) + 1, size - at);
            ASSERT_TRUE(file->write(content.data() + at, n));
            at += n;
        }
        ASSERT_TRUE(file->close());
        // Comparing with == reports only false on a mismatch, instead of printing both
        // multi-megabyte buffers.
        EXPECT_TRUE(test::ReadFile(target) == content);
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"out.wav"});
    }
}

TEST(AtomicFile, PiecesWrittenInPlaceArriveByteForByte)
{
    // Large pieces placed for in-place writing, mixed with small writes and
    // with pieces placed elsewhere (which are copied): the file is the same.
    const std::size_t size = 3 * AtomicFile::kDirectFrom + 777;
    Bytes content(size);
    std::mt19937 random{7};
    std::generate(content.begin(), content.end(), [&] { return uint8_t(random()); });
    TempDir dir;
    const std::string target = dir.file("out.wav");
    auto file = AtomicFile::Create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->reserve(size));
    ASSERT_TRUE(file->write(content.data(), 44));
    bool tookInPlace = false;
    // The pieces mix 4 MiB sizes, small ones and sizes that are not multiples of 4096.
    const std::size_t pieces[] = {4 << 20, 5000, (4 << 20) + 3, 4096, 1, (3 << 20) + 4095, 4 << 20};
    for (std::size_t at = 44, i = 0; at < size; ++i) {
        const std::size_t n = std::min(pieces[i % std::size(pieces)], size - at);
        // The buffer is sized by InPlaceBufferBytes for the piece, and InPlaceStart gives where in
        // it the piece should begin for file offset at. The space before start is passed along
        // with the piece.
        Bytes buffer(InPlaceBufferBytes(n));
        // Every fifth piece sits one byte off its place.
        const std::size_t start = InPlaceStart(buffer.data(), at) + (i % 5 == 4 ? 1 : 0);
        std::copy_n(content.begin() + std::ptrdiff_t(at), n, buffer.begin() + std::ptrdiff_t(start));
        ASSERT_TRUE(file->writeInPlace(buffer.data() + start, n, start));
        // Taken in place, the bytes still waiting were put just before the piece.
        const std::size_t waiting = at % 4096;
        // Counts a piece as taken in place only when it is at least 4096 bytes and at least 16
        // waiting bytes match, which keeps a chance match of a few random bytes from counting. At
        // least one piece must qualify.
        tookInPlace = tookInPlace || (n >= 4096 && waiting >= 16 &&
                                      std::equal(buffer.begin() + std::ptrdiff_t(start - waiting),
                                                 buffer.begin() + std::ptrdiff_t(start),
                                                 content.begin() + std::ptrdiff_t(at - waiting)));
        at += n;
    }
    ASSERT_TRUE(file->close());
    EXPECT_TRUE(tookInPlace);
    EXPECT_TRUE(test::ReadFile(target) == content);
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"out.wav"});
}

TEST(AtomicFile, WriteFailureMidwayKeepsOldContent)
{
    // A file that fits the limit succeeds in the same child; the one that does not, fails.
    TempDir dir;
    // small.wav is new, while large.wav already holds the old content.
    const std::string small = dir.file("small.wav");
    const std::string large = dir.file("large.wav");
    test::WriteFile(large, kOld);
    const int status = InSmallFileLimit([&] {
        auto a = AtomicFile::Create(small);
        auto b = AtomicFile::Create(large);
        if (!a || !b)
            return 2;
        // Two 16 KiB chunks (32 KiB) fit the 64 KiB limit; up to eight (128 KiB) cannot.
        Bytes chunk(16 * 1024, 0x42);
        bool ok = true;
        for (int i = 0; i < 2; ++i)
            ok = WriteAll(*a, chunk) && ok;
        bool failed = false;
        for (int i = 0; i < 8 && !failed; ++i)
            failed = !WriteAll(*b, chunk);
        // The small file must write and close successfully in the same child.
        if (!ok || !a->close())
            return 3;
        // Once failed, every later write and the close fail as well.
        if (failed && WriteAll(*b, Bytes{1}))
            return 4;
        // The close of the file that failed must also report failure.
        return b->close() ? 1 : 0;
    });
    EXPECT_EQ(status, 0)
        << "1: failed write reported as success, 2: not created, 3: small file failed, 4: write after failure";
    // The small file holds exactly 32 KiB of 0x42, the large one keeps its old content, and only
    // the two names remain.
    EXPECT_EQ(test::ReadFile(small), Bytes(32 * 1024, 0x42));
    EXPECT_EQ(test::ReadFile(large), kOld);
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"large.wav", "small.wav"}));
}

}  // namespace
}  // namespace quorvant
