// The RIFF chunk reader: finding the RIFF chunk, finding chunks by id inside
// it (with word alignment), reading and ascending, on images built in memory;
// then the same walks through long runs of zeros, across the edges of the
// reader's window and over the holes of sparse files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "wave/riff_reader.h"
#include "wave/wave_loader.h"
#include "wave_builder.h"

namespace quorvant {
namespace {

using test::Bytes;
using test::Chunk;
using test::Riff;

uint32_t Id(const char* text) { return ReadLE32(reinterpret_cast<const uint8_t*>(text)); }

struct Walk {
    explicit Walk(Bytes image) : bytes(std::move(image)), source(bytes), reader(source) {}
    Bytes bytes;
    MemorySource source;
    RiffReader reader;
    ChunkInfo riff;
};

TEST(StringToFourCC, PadsWithBlanksAndKeepsCase)
{
    EXPECT_EQ(StringToFourCC("fmt"), Id("fmt "));
    EXPECT_EQ(StringToFourCC("fmt "), Id("fmt "));
    EXPECT_EQ(StringToFourCC("data"), Id("data"));
    EXPECT_EQ(StringToFourCC("ab"), Id("ab  "));
    EXPECT_EQ(StringToFourCC(""), Id("    "));
    EXPECT_EQ(StringToFourCC("Fmt"), Id("Fmt "));
    EXPECT_NE(StringToFourCC("FMT"), Id("fmt "));
}

TEST(RiffReader, FindsRiffChunkOfAnyFormType)
{
    for (const char* form : {"WAVE", "AVI ", "RMID", "\0\0\0\1"}) {
        SCOPED_TRACE(form);
        Walk w(Riff({Chunk("fmt ", Bytes(16, 1))}, form));
        ASSERT_TRUE(w.reader.descendRiff(w.riff));
        EXPECT_EQ(w.riff.ckid, Id("RIFF"));
        EXPECT_EQ(w.riff.fccType, Id(form));
        EXPECT_EQ(w.riff.cksize, 4u + 8u + 16u);
        EXPECT_EQ(w.riff.dataOffset, 8u);
        EXPECT_EQ(w.reader.position(), 12u);
    }
}

TEST(RiffReader, FindsChunkByIdSkippingOthers)
{
    Walk w(Riff({Chunk("JUNK", Bytes(10, 0xEE)), Chunk("fmt ", Bytes(16, 2)), Chunk("LIST", Bytes(26, 0x55)),
                 Chunk("data", Bytes{1, 2, 3, 4}), Chunk("afte", Bytes(6, 9))}));
    ASSERT_TRUE(w.reader.descendRiff(w.riff));

    ChunkInfo fmt;
    fmt.ckid = StringToFourCC("fmt");
    ASSERT_TRUE(w.reader.descendChunk(fmt, w.riff));
    EXPECT_EQ(fmt.cksize, 16u);
    EXPECT_EQ(fmt.dataOffset, 12u + 18u + 8u);
    EXPECT_EQ(w.reader.position(), fmt.dataOffset);
    ASSERT_TRUE(w.reader.ascend(fmt));
    EXPECT_EQ(w.reader.position(), fmt.dataOffset + 16);

    ChunkInfo data;
    data.ckid = StringToFourCC("data");
    ASSERT_TRUE(w.reader.descendChunk(data, w.riff));
    EXPECT_EQ(data.cksize, 4u);
    EXPECT_EQ(data.dataOffset, fmt.dataOffset + 16 + 8 + 26 + 8);
    uint8_t got[4] = {};
    EXPECT_EQ(w.reader.read(got, 4), 4u);
    EXPECT_EQ(Bytes(got, got + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(w.reader.position(), data.dataOffset + 4);
}

TEST(RiffReader, SearchRunsForwardOnly)
{
    // Once past "data", an earlier "fmt " is not found again.
    Walk w(Riff({Chunk("fmt ", Bytes(16, 2)), Chunk("data", Bytes(4, 0))}));
    ASSERT_TRUE(w.reader.descendRiff(w.riff));
    ChunkInfo data;
    data.ckid = StringToFourCC("data");
    ASSERT_TRUE(w.reader.descendChunk(data, w.riff));
    ASSERT_TRUE(w.reader.ascend(data));
    ChunkInfo fmt;
    fmt.ckid = StringToFourCC("fmt");
    EXPECT_FALSE(w.reader.descendChunk(fmt, w.riff));
}

TEST(RiffReader, SkipsPadByteAfterOddChunk)
{
    // Two odd chunks in a row: each is followed by a pad byte that the walk must step over.
    Walk w(Riff({Chunk("odd1", Bytes{7, 7, 7}), Chunk("odd2", Bytes{8}), Chunk("data", Bytes{5, 6})}));
    ASSERT_TRUE(w.reader.descendRiff(w.riff));
    ChunkInfo data;
    data.ckid = StringToFourCC("data");
    ASSERT_TRUE(w.reader.descendChunk(data, w.riff));
    EXPECT_EQ(data.dataOffset, 12u + (8 + 4) + (8 + 2) + 8);
    EXPECT_EQ(data.cksize, 2u);
}

TEST(RiffReader, AscendFromOddChunkPassesThePadByte)
{
    Walk w(Riff({Chunk("fmt ", Bytes(17, 3)), Chunk("data", Bytes{5, 6})}));
    ASSERT_TRUE(w.reader.descendRiff(w.riff));
    ChunkInfo fmt;
    fmt.ckid = StringToFourCC("fmt");
    ASSERT_TRUE(w.reader.descendChunk(fmt, w.riff));
    EXPECT_EQ(fmt.cksize, 17u);
    ASSERT_TRUE(w.reader.ascend(fmt));
    EXPECT_EQ(w.reader.position(), fmt.dataOffset + 18);

    ChunkInfo data;
    data.ckid = StringToFourCC("data");
    ASSERT_TRUE(w.reader.descendChunk(data, w.riff));
    EXPECT_EQ(data.dataOffset, fmt.dataOffset + 18 + 8);
}

TEST(RiffReader, ChunkBeyondDeclaredRiffEndIsNotFound)
{
    // The RIFF chunk declares only its form type and "fmt "; a "data" chunk follows outside it.
    Bytes fmtChunk = Chunk("fmt ", Bytes(16, 2));
    Bytes image = Riff({fmtChunk}, "WAVE", int64_t(4 + fmtChunk.size()));
    Bytes data = Chunk("data", Bytes(4, 1));
    image.insert(image.end(), data.begin(), data.end());

    Walk w(image);
    ASSERT_TRUE(w.reader.descendRiff(w.riff));
    ChunkInfo fmt;
    fmt.ckid = StringToFourCC("fmt");
    ASSERT_TRUE(w.reader.descendChunk(fmt, w.riff));
    ASSERT_TRUE(w.reader.ascend(fmt));
    ChunkInfo dataInfo;
    dataInfo.ckid = StringToFourCC("data");
    EXPECT_FALSE(w.reader.descendChunk(dataInfo, w.riff));
}

TEST(RiffReader, TruncatedRiffHeadersAreNotFound)
{
    const Bytes cases[] = {
        {},
        {'R', 'I', 'F'},
        {'R', 'I', 'F', 'F', 20, 0, 0},     // size cut short
        {'R', 'I', 'F', 'F', 20, 0, 0, 0},  // no form type
        {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'A'},
        {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'},  // a chunk, but no RIFF one
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        Walk w(bytes);
        EXPECT_FALSE(w.reader.descendRiff(w.riff));
    }
}

TEST(RiffReader, TruncatedChunkHeaderIsNotFound)
{
    // The RIFF chunk claims room for more, but the file ends inside the next chunk header.
    Bytes image = Riff({Chunk("fmt ", Bytes(16, 2))}, "WAVE", 100);
    for (std::size_t extra : {0u, 3u, 7u}) {
        SCOPED_TRACE(extra);
        Bytes bytes = image;
        const char partial[] = "dataXXXX";
        bytes.insert(bytes.end(), partial, partial + extra);
        Walk w(bytes);
        ASSERT_TRUE(w.reader.descendRiff(w.riff));
        ChunkInfo data;
        data.ckid = StringToFourCC("data");
        EXPECT_FALSE(w.reader.descendChunk(data, w.riff));
    }
}

TEST(RiffReader, AscendFailsWhenChunkRunsPastInput)
{
    // "fmt " declares 100 bytes; the file holds 16 of them.
    Bytes body(16, 2);
    Walk w(Riff({Chunk("fmt ", body, 100)}));
    ASSERT_TRUE(w.reader.descendRiff(w.riff));
    ChunkInfo fmt;
    fmt.ckid = StringToFourCC("fmt");
    ASSERT_TRUE(w.reader.descendChunk(fmt, w.riff));
    EXPECT_EQ(fmt.cksize, 100u);
    EXPECT_FALSE(w.reader.ascend(fmt));
}

TEST(RiffReader, ReadIsShortOnlyAtEndOfInput)
{
    Walk w(Riff({Chunk("data", Bytes{1, 2, 3})}, "WAVE"));
    ASSERT_TRUE(w.reader.descendRiff(w.riff));
    ChunkInfo data;
    data.ckid = StringToFourCC("data");
    ASSERT_TRUE(w.reader.descendChunk(data, w.riff));
    uint8_t got[8] = {};
    // Three sample bytes and the pad byte remain in the image.
    EXPECT_EQ(w.reader.read(got, sizeof got), 4u);
    EXPECT_EQ(Bytes(got, got + 4), (Bytes{1, 2, 3, 0}));
    EXPECT_EQ(w.reader.read(got, sizeof got), 0u);
}

// The walk reads headers through a window of the input, steps over runs of
// zeros at once and skips the holes of sparse files. None of that may change
// where it stops: every result is compared with the plain walk below.

// The walk as first written: one 8-byte read per header, every step taken.
class ReferenceWalk {
public:
    explicit ReferenceWalk(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool descendRiff(ChunkInfo& riff)
    {
        for (uint64_t at = position_;;) {
            uint32_t id = 0, size = 0;
            if (!header(at, id, size))
                return false;
            if (id == Id("RIFF")) {
                if (!has(at + 8, 4))
                    return false;
                const uint32_t type = ReadLE32(bytes_.data() + at + 8);
                if (riff.fccType == 0 || riff.fccType == type) {
                    riff = ChunkInfo{id, size, type, at + 8};
                    position_ = at + 12;
                    return true;
                }
            }
            at += 8 + uint64_t(size) + (size & 1);
        }
    }

    bool descendChunk(ChunkInfo& chunk, const ChunkInfo& parent)
    {
        for (uint64_t at = position_; at + 8 <= parent.dataOffset + parent.cksize;) {
            uint32_t id = 0, size = 0;
            if (!header(at, id, size))
                return false;
            if (id == chunk.ckid) {
                chunk.cksize = size;
                chunk.dataOffset = at + 8;
                position_ = at + 8;
                return true;
            }
            at += 8 + uint64_t(size) + (size & 1);
        }
        return false;
    }

    bool ascend(const ChunkInfo& chunk)
    {
        if (chunk.dataOffset + chunk.cksize > bytes_.size())
            return false;
        position_ = chunk.dataOffset + chunk.cksize + (chunk.cksize & 1);
        return true;
    }

    uint64_t position() const { return position_; }

private:
    bool has(uint64_t at, uint64_t count) const { return at <= bytes_.size() && bytes_.size() - at >= count; }
    bool header(uint64_t at, uint32_t& id, uint32_t& size) const
    {
        if (!has(at, 8))
            return false;
        id = ReadLE32(bytes_.data() + at);
        size = ReadLE32(bytes_.data() + at + 4);
        return true;
    }

    std::span<const uint8_t> bytes_;
    uint64_t position_ = 0;
};

std::string Describe(const char* step, bool found, const ChunkInfo& c, uint64_t position)
{
    return std::string(step) + (found ? " found" : " missing") + " id=" + std::to_string(c.ckid) +
           " size=" + std::to_string(c.cksize) + " type=" + std::to_string(c.fccType) +
           " data=" + std::to_string(c.dataOffset) + " position=" + std::to_string(position);
}

// The walks a loader makes, and more: each RIFF chunk of the form in turn and,
// inside it, each id of `ids` from where the one before ended.
template <typename Reader>
std::vector<std::string> Trace(Reader& reader, uint32_t form, const std::vector<uint32_t>& ids)
{
    std::vector<std::string> steps;
    for (int round = 0; round < 3; ++round) {
        ChunkInfo riff;
        riff.fccType = form;
        const bool found = reader.descendRiff(riff);
        steps.push_back(Describe("RIFF", found, riff, reader.position()));
        if (!found)
            break;
        for (uint32_t id : ids) {
            ChunkInfo chunk;
            chunk.ckid = id;
            const bool inside = reader.descendChunk(chunk, riff);
            steps.push_back(Describe("chunk", inside, chunk, reader.position()));
            if (inside)
                steps.push_back(Describe("ascend", reader.ascend(chunk), chunk, reader.position()));
        }
        const bool out = reader.ascend(riff);
        steps.push_back(Describe("leave RIFF", out, riff, reader.position()));
        if (!out)
            break;
    }
    return steps;
}

// `source` must hold exactly `image`.
void ExpectSameWalks(const Bytes& image, ByteSource& source)
{
    // Id 0 is sought too: zero headers are then matches, not a run to skip.
    const std::vector<uint32_t> idLists[] = {
        {Id("fmt "), Id("data")}, {Id("data"), 0, Id("junk")}, {0, 0, Id("RIFF")}, {Id("LIST"), Id("fmt ")}};
    for (uint32_t form : {0u, Id("WAVE")}) {
        for (const auto& ids : idLists) {
            ReferenceWalk reference(image);
            RiffReader reader(source);
            const auto expected = Trace(reference, form, ids);
            const auto got = Trace(reader, form, ids);
            EXPECT_EQ(got, expected) << "form " << form << ", ids " << testing::PrintToString(ids);
        }
    }
}

// Bytes in memory that report their runs of zeros as holes, the way a file
// system does: rounded down to its block size `grain`, so the answer may
// fall inside the run, which is still a correct answer.
class HoleSource final : public ByteSource {
public:
    HoleSource(std::span<const uint8_t> bytes, uint64_t grain) : memory_(bytes), grain_(grain)
    {
        for (std::size_t i = 0; i < bytes.size();) {
            std::size_t end = i;
            while (end < bytes.size() && bytes[end] == 0)
                ++end;
            if (end > i)
                zeroRuns_.push_back({i, end});
            i = end + 1;
        }
    }
    uint64_t length() const override { return memory_.length(); }
    std::size_t readAt(uint64_t offset, void* destination, std::size_t count) override
    {
        return memory_.readAt(offset, destination, count);
    }
    uint64_t nextData(uint64_t offset) override
    {
        // The run of zeros holding `offset`, if any, ends at the first nonzero byte.
        auto after = std::upper_bound(zeroRuns_.begin(), zeroRuns_.end(), offset,
                                      [](uint64_t at, const ZeroRun& run) { return at < run.start; });
        if (after == zeroRuns_.begin() || offset >= std::prev(after)->end)
            return offset;
        return std::max(offset, std::prev(after)->end / grain_ * grain_);
    }

private:
    struct ZeroRun {
        uint64_t start, end;
    };
    MemorySource memory_;
    uint64_t grain_;
    std::vector<ZeroRun> zeroRuns_;
};

void ExpectSameWalksOnEverySource(const Bytes& image)
{
    {
        SCOPED_TRACE("memory");
        MemorySource source(image);
        ExpectSameWalks(image, source);
    }
    for (uint64_t grain : {1u, 3u, 4096u}) {
        SCOPED_TRACE("holes, grain " + std::to_string(grain));
        HoleSource source(image, grain);
        ExpectSameWalks(image, source);
    }
}

Bytes Zeros(std::size_t count) { return Bytes(count, 0); }

using test::Concat;

// A small WAVE image: "fmt " then 4 sample bytes in "data" at kWaveDataOffset.
const Bytes kWave = test::SimpleWave(kFormatPcm, 2, 44100, 16, Bytes{1, 2, 3, 4});
constexpr uint64_t kWaveDataOffset = 12 + 8 + 16 + 8;

// Past the first window (4 KiB) and the ones that follow it as they double, and past the largest (1 MiB).
const uint64_t kZeroRuns[] = {0,     8,     4088,  4096,     4104,           12280,         12288,
                              28672, 65536, 65544, 1u << 20, (1u << 20) + 8, (3u << 20) + 8};

TEST(RiffChunkWalk, FindsRiffAfterZerosEndingOnTheStepGrid)
{
    for (uint64_t zeros : kZeroRuns) {
        SCOPED_TRACE(zeros);
        const Bytes image = Concat({Zeros(zeros), kWave});
        MemorySource source(image);
        RiffReader reader(source);
        ChunkInfo riff;
        ASSERT_TRUE(reader.descendRiff(riff));
        EXPECT_EQ(riff.dataOffset, zeros + 8);
        EXPECT_EQ(reader.position(), zeros + 12);
        const auto chunks = WalkWaveChunks(source);
        ASSERT_TRUE(chunks.has_value());
        EXPECT_EQ(chunks->dataOffset, zeros + kWaveDataOffset);
        ExpectSameWalksOnEverySource(image);
    }
}

TEST(RiffChunkWalk, ZerosEndingInsideAStepLeaveTheWalkOnItsGrid)
{
    // A run of zeros whose first nonzero byte is byte r of the header at the
    // end of the run: that header is read whole (id, size) and the walk jumps
    // over its body. Only a walk that kept to its 8-byte steps lands on "RIFF";
    // the body is 0xEE so that any other landing goes astray.
    struct Case {
        int r;
        Bytes header;
        uint32_t paddedSize;
    };
    const Case cases[] = {
        {1, {0, 'A', 'B', 'C', 3, 0, 0, 0}, 4},  {2, {0, 0, 'A', 'B', 5, 0, 0, 0}, 6},
        {3, {0, 0, 0, 'A', 1, 0, 0, 0}, 2},      {4, {0, 0, 0, 0, 7, 0, 0, 0}, 8},
        {5, {0, 0, 0, 0, 0, 1, 0, 0}, 256},      {6, {0, 0, 0, 0, 0, 0, 2, 0}, 2u << 16},
        {7, {0, 0, 0, 0, 0, 0, 0, 1}, 1u << 24},
    };
    for (uint64_t base :
         {uint64_t(0), uint64_t(4088), uint64_t(4096), uint64_t(12280), uint64_t((1u << 20) - 8), uint64_t(1u << 20)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("zeros " + std::to_string(base + c.r) + ", nonzero byte " + std::to_string(c.r));
            const Bytes image = Concat({Zeros(base), c.header, Bytes(c.paddedSize, 0xEE), kWave});
            MemorySource source(image);
            RiffReader reader(source);
            ChunkInfo riff;
            ASSERT_TRUE(reader.descendRiff(riff));
            EXPECT_EQ(riff.dataOffset, base + 8 + c.paddedSize + 8);
            if (c.r != 7 || base == 0)  // the 16 MiB bodies once are enough
                ExpectSameWalksOnEverySource(image);
        }
    }
}

TEST(RiffChunkWalk, HeadersAndPadBytesAcrossWindowEdges)
{
    // Thousands of tiny chunks, odd ones with their pad byte, shifted byte by
    // byte: the windows' edges cut headers, sizes and pad bytes at every place.
    for (std::size_t lead = 0; lead < 18; ++lead) {
        SCOPED_TRACE(lead);
        std::vector<Bytes> chunks = {Chunk("fmt ", test::FmtBody(kFormatPcm, 1, 8000, 8)),
                                     Chunk("lead", Bytes(lead, 0x11))};
        uint64_t dataOffset = 12 + 24 + 8 + lead + (lead & 1);
        for (std::size_t i = 0; i < 4000; ++i) {
            const std::size_t size = (i * 7 + lead) % 4;
            chunks.push_back(Chunk("tiny", Bytes(size, uint8_t(0x20 + size))));
            dataOffset += 8 + size + (size & 1);
        }
        chunks.push_back(Chunk("data", Bytes{9, 8, 7}));
        dataOffset += 8;
        const Bytes image = test::Riff(chunks);

        MemorySource source(image);
        const auto walked = WalkWaveChunks(source);
        ASSERT_TRUE(walked.has_value());
        EXPECT_EQ(walked->dataOffset, dataOffset);
        EXPECT_EQ(walked->dataSize, 3u);
        ExpectSameWalksOnEverySource(image);
    }
}

TEST(RiffChunkWalk, ZeroHeadersAreFoundWhenIdZeroIsSought)
{
    const Bytes image = test::Riff({Chunk("junk", Bytes(5, 1)), Zeros(4096 + 24), Chunk("data", Bytes(2, 3))});
    Walk w(image);
    ASSERT_TRUE(w.reader.descendRiff(w.riff));
    ChunkInfo zero;
    zero.ckid = 0;
    ASSERT_TRUE(w.reader.descendChunk(zero, w.riff));
    EXPECT_EQ(zero.dataOffset, 12u + 14u + 8u);
    EXPECT_EQ(zero.cksize, 0u);
    ASSERT_TRUE(w.reader.ascend(zero));
    ASSERT_TRUE(w.reader.descendChunk(zero, w.riff));
    EXPECT_EQ(zero.dataOffset, 12u + 14u + 16u);
    ExpectSameWalksOnEverySource(image);
}

TEST(RiffChunkWalk, ZeroRunEndsTheSearchAtTheEndOfTheRiffChunk)
{
    // The RIFF chunk ends inside a long run of zeros, "data" follows outside it:
    // not found, however far the zeros go. Declared long enough, it is found.
    const Bytes zeros = Zeros(3u << 20);
    for (uint64_t inside : {uint64_t(0), uint64_t(16), uint64_t(4096), uint64_t(1u << 20), uint64_t(3u << 20)}) {
        SCOPED_TRACE(inside);
        Bytes image =
            test::Riff({Chunk("fmt ", test::FmtBody(kFormatPcm, 1, 8000, 8)), zeros, Chunk("data", Bytes(4, 5))},
                       "WAVE", int64_t(4 + 24 + inside));
        MemorySource source(image);
        EXPECT_FALSE(WalkWaveChunks(source).has_value());
        const uint64_t whole = 4 + 24 + zeros.size() + 12;
        image[4] = uint8_t(whole);
        image[5] = uint8_t(whole >> 8);
        image[6] = uint8_t(whole >> 16);
        image[7] = uint8_t(whole >> 24);
        const auto walked = WalkWaveChunks(source);
        ASSERT_TRUE(walked.has_value());
        EXPECT_EQ(walked->dataOffset, 12 + 24 + zeros.size() + 8);
        ExpectSameWalksOnEverySource(image);
    }
}

// Random inputs built from what trips a chunk walk: zero runs of every length
// (some past a window or two), tiny chunks, odd sizes with and without their
// pad byte, sizes past the end, zero ids, stray bytes, RIFF chunks in others.
// Half of them are tidy (every size true, every run of zeros a whole number
// of steps), so that many walks get through to "data" as well.
class RandomImages {
public:
    explicit RandomImages(uint32_t seed) : rng_(seed) {}

    Bytes next()
    {
        tidy_ = pick(0, 1) == 1;
        Bytes image;
        for (int n = pick(0, 5); n > 0; --n)
            piece(image, 0);
        if (pick(0, 2) != 0)
            riff(image, 0);
        return image;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    uint8_t byte() { return uint8_t(pick(0, 255)); }
    const char* id()
    {
        static const char* const ids[] = {"RIFF", "fmt ", "data", "junk", "LIST", "\0\0\0\0", "\0\0\0R"};
        return ids[pick(0, int(std::size(ids)) - 1)];
    }
    static void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

    void zeros(Bytes& out)
    {
        std::size_t count = 0;
        switch (pick(0, 9)) {
        case 0: count = std::size_t(pick((1 << 20) - 40, (1 << 20) + 40)); break;
        case 1:
        case 2: count = std::size_t(pick(4000, 4200)); break;
        case 3:
        case 4: count = std::size_t(pick(1, 70000)); break;
        default: count = std::size_t(pick(1, 40));
        }
        if (tidy_)
            count = std::max<std::size_t>(8, count / 8 * 8);
        out.resize(out.size() + count, 0);
    }

    void chunk(Bytes& out, const char* chunkId, std::size_t size)
    {
        const bool zeroBody = pick(0, 3) == 0;
        Bytes body(size);
        for (auto& b : body)
            b = zeroBody ? 0 : byte();
        const int shape = tidy_ ? 9 : pick(0, 9);
        if (shape == 0) {  // declared far past the end
            test::PutId(out, chunkId);
            test::PutLE32(out, uint32_t(pick(0, 0x7fffffff)) * 2 + byte() % 2);
        } else {
            append(out, Chunk(chunkId, body, -1, shape != 1));  // shape 1: no pad byte
        }
    }

    void riff(Bytes& out, int depth)
    {
        Bytes body;
        test::PutId(body, pick(0, 2) == 0 ? "AVI " : "WAVE");
        const bool wave = pick(0, 2) != 0;  // with "fmt " and "data" among the pieces
        for (int n = pick(0, 3); n > 0; --n)
            piece(body, depth + 1);
        if (wave)
            append(body, Chunk("fmt ", test::FmtBody(kFormatPcm, 1, 8000, 8, std::size_t(pick(14, 19)))));
        for (int n = pick(0, 3); n > 0; --n)
            piece(body, depth + 1);
        if (wave)
            chunk(body, "data", std::size_t(pick(0, 9)));
        int64_t declared = -1;
        switch (tidy_ ? 9 : pick(0, 5)) {
        case 0: declared = std::max<int64_t>(0, int64_t(body.size()) + pick(-9, 9)); break;
        case 1: declared = pick(0, 64); break;
        default: break;
        }
        append(out, Chunk("RIFF", body, declared, tidy_ || pick(0, 3) != 0));
    }

    void piece(Bytes& out, int depth)
    {
        switch (pick(0, depth < 2 ? 7 : 6)) {
        case 0:
        case 1: zeros(out); break;
        case 2:
            for (int n = pick(1, 3000); n > 0; --n)
                chunk(out, pick(0, 9) == 0 ? id() : "tiny", std::size_t(pick(0, 3)));
            break;
        case 3: chunk(out, id(), std::size_t(pick(0, 40))); break;
        case 4:
            for (int n = tidy_ ? 0 : pick(1, 11); n > 0; --n)
                out.push_back(byte());
            break;
        case 5:
            if (!tidy_)
                out.push_back(uint8_t(pick(1, 255)));
            break;
        case 6: chunk(out, "\0\0\0\0", std::size_t(pick(0, 9))); break;
        default: riff(out, depth);
        }
    }

    std::mt19937 rng_;
    bool tidy_ = false;
};

TEST(RiffChunkWalk, AgreesWithTheOneHeaderPerReadWalkOnRandomInputs)
{
    RandomImages images(20240611);
    int found = 0;
    for (int i = 0; i < 400; ++i) {
        const Bytes image = images.next();
        SCOPED_TRACE("input " + std::to_string(i) + ", " + std::to_string(image.size()) + " bytes");
        ExpectSameWalksOnEverySource(image);
        MemorySource source(image);
        found += WalkWaveChunks(source).has_value();
        if (HasFailure())
            break;
    }
    // The inputs must also reach the end of walks that succeed, not only refusals.
    EXPECT_GT(found, 40);
}

TEST(RiffChunkWalk, MillionTinyChunksBeforeTheData)
{
    Bytes body;
    test::PutId(body, "WAVE");
    body = Concat({body, Chunk("fmt ", test::FmtBody(kFormatPcm, 2, 44100, 16))});
    body.reserve(body.size() + 10'000'000 + 64);
    uint64_t dataOffset = 12 + 24;
    for (std::size_t i = 0; i < 1'000'000; ++i) {
        const std::size_t size = i % 3;
        test::PutId(body, "junk");
        test::PutLE32(body, uint32_t(size));
        body.insert(body.end(), size + (size & 1), uint8_t(0x40 + size));
        dataOffset += 8 + size + (size & 1);
    }
    body = Concat({body, Chunk("data", Bytes{1, 2, 3, 4, 5, 6, 7, 8})});
    dataOffset += 8;
    const Bytes image = Concat({Chunk("RIFF", Bytes{}, int64_t(body.size())), body});

    MemorySource source(image);
    const auto walked = WalkWaveChunks(source);
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(walked->dataOffset, dataOffset);
    EXPECT_EQ(walked->dataSize, 8u);
    EXPECT_EQ(walked->format.nChannels, 2u);

    RiffReader reader(source);
    ReferenceWalk reference(image);
    const std::vector<uint32_t> ids = {Id("fmt "), Id("data")};
    EXPECT_EQ(Trace(reader, 0, ids), Trace(reference, 0, ids));
}

// An input of one huge hole followed by `tail`. Reads in the hole give zeros
// and are counted; past a budget they fail, so a walk that reads through the
// hole instead of skipping it fails at once rather than after hours.
class HugeHoleSource final : public ByteSource {
public:
    static constexpr uint64_t kBudget = 64u << 20;

    HugeHoleSource(uint64_t hole, Bytes tail) : hole_(hole), tail_(std::move(tail)) {}
    uint64_t length() const override { return hole_ + tail_.size(); }
    std::size_t readAt(uint64_t offset, void* destination, std::size_t count) override
    {
        if (offset >= length())
            return 0;
        count = std::size_t(std::min<uint64_t>(count, length() - offset));
        bytesRead += count;
        if (bytesRead > kBudget)
            return 0;
        auto* out = static_cast<uint8_t*>(destination);
        for (std::size_t i = 0; i < count; ++i)
            out[i] = offset + i < hole_ ? 0 : tail_[offset + i - hole_];
        return count;
    }
    uint64_t nextData(uint64_t offset) override { return std::max(offset, hole_); }

    uint64_t bytesRead = 0;

private:
    uint64_t hole_;
    Bytes tail_;
};

TEST(RiffChunkWalk, HolesAreSkippedNotRead)
{
    constexpr uint64_t kTiB = uint64_t(1) << 40;
    struct Case {
        const char* name;
        uint64_t hole;
        Bytes tail;
        std::optional<uint64_t> riffAt;  // where the walk finds "RIFF"
    };
    const Case cases[] = {
        {"on the grid", kTiB, kWave, kTiB},
        {"3 bytes into a step", kTiB + 3, Concat({{0, 2, 0, 0, 0, 0xEE, 0xEE}, kWave}), kTiB + 10},
        {"7 bytes into a step", kTiB + 7, Concat({{0}, kWave}), kTiB + 8},
        {"then dense zeros", kTiB, Concat({Zeros((3u << 20) + 8), kWave}), kTiB + (3u << 20) + 8},
        {"all hole", kTiB, {}, std::nullopt},
        {"all hole, odd length", kTiB + 5, {}, std::nullopt},
        {"hole then dense zeros", kTiB, Zeros(3u << 20), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HugeHoleSource source(c.hole, c.tail);
        RiffReader reader(source);
        ChunkInfo riff;
        ASSERT_EQ(reader.descendRiff(riff), c.riffAt.has_value());
        if (c.riffAt) {
            EXPECT_EQ(riff.dataOffset, *c.riffAt + 8);
            const auto walked = WalkWaveChunks(source);
            ASSERT_TRUE(walked.has_value());
            EXPECT_EQ(walked->dataOffset, *c.riffAt + kWaveDataOffset);
        }
        EXPECT_LT(source.bytesRead, 16u << 20);
    }
}

// A file of `length` bytes, `image` written at `offset` and nothing else:
// the rest is a hole on file systems that keep them.
std::string MakeSparseFile(const test::TempDir& dir, uint64_t length, uint64_t offset, const Bytes& image)
{
    const std::string path = dir.file("sparse.wav");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t(length)), 0);
    if (!image.empty()) {
        EXPECT_EQ(::pwrite(fd, image.data(), image.size(), off_t(offset)), ssize_t(image.size()));
    }
    ::close(fd);
    return path;
}

constexpr uint64_t kGiB = uint64_t(1) << 30;

TEST(FileSourceHoles, NextDataNeverPassesANonzeroByte)
{
    test::TempDir dir;
    const uint64_t riffAt = kGiB + 8 * 5;
    const uint64_t length = riffAt + kWave.size() + kGiB / 2;  // a hole after the data too
    auto file = FileSource::Open(MakeSparseFile(dir, length, riffAt, kWave));
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->length(), length);
    const auto firstNonzeroFrom = [&](uint64_t offset) {
        for (uint64_t at = std::max(offset, riffAt); at < riffAt + kWave.size(); ++at)
            if (kWave[at - riffAt] != 0)
                return at;
        return std::max(offset, length);
    };
    const uint64_t offsets[] = {
        0,          1,      4095,        kGiB / 2, riffAt - 1, riffAt, riffAt + 5, riffAt + kWave.size(), riffAt + 4096,
        length - 1, length, length + 100};
    for (uint64_t offset : offsets) {
        SCOPED_TRACE(offset);
        const uint64_t next = file->nextData(offset);
        EXPECT_GE(next, offset);
        EXPECT_LE(next, firstNonzeroFrom(offset));
    }
}

TEST(FileSourceHoles, FindsTheRiffChunkAfterAGibibyteHole)
{
    test::TempDir dir;
    for (uint64_t riffAt : {kGiB, kGiB + 8 * 5}) {
        SCOPED_TRACE(riffAt);
        auto file = FileSource::Open(MakeSparseFile(dir, riffAt + kWave.size(), riffAt, kWave));
        ASSERT_NE(file, nullptr);
        RiffReader reader(*file);
        ChunkInfo riff;
        ASSERT_TRUE(reader.descendRiff(riff));
        EXPECT_EQ(riff.dataOffset, riffAt + 8);
        const auto walked = WalkWaveChunks(*file);
        ASSERT_TRUE(walked.has_value());
        EXPECT_EQ(walked->dataOffset, riffAt + kWaveDataOffset);
    }
}

TEST(FileSourceHoles, SparseFileOfZerosIsRefused)
{
    test::TempDir dir;
    for (uint64_t length : {kGiB, kGiB + 5}) {
        SCOPED_TRACE(length);
        auto file = FileSource::Open(MakeSparseFile(dir, length, 0, {}));
        ASSERT_NE(file, nullptr);
        RiffReader reader(*file);
        ChunkInfo riff;
        EXPECT_FALSE(reader.descendRiff(riff));
        EXPECT_FALSE(WalkWaveChunks(*file).has_value());
    }
}

}  // namespace
}  // namespace quorvant
