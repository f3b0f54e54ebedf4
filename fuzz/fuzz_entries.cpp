#include "fuzz/fuzz_entries.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "convert/conversion_plan.h"
#include "convert/convert_samples.h"
#include "convert/exact_arith.h"
#include "jobs/stream_conversion.h"
#include "jobs/target_format.h"
#include "tests/recording_sink.h"
#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "wave/float_samples.h"
#include "wave/g711.h"
#include "wave/messages.h"
#include "wave/wave_loader.h"
#include "wave/wave_records.h"
#include "wave/wave_writer.h"

namespace quorvant::fuzz {

namespace {

const std::string kPath = "fuzz/input.wav";

// Keeps the first expectation that failed.
class Checks {
public:
    void expect(bool held, const char* what)
    {
        if (!held && failure_.empty())
            failure_ = what;
    }
    bool failed() const { return !failure_.empty(); }
    std::string result() && { return std::move(failure_); }

private:
    std::string failure_;
};

using Recorder = test::RecordingSink;

using Bytes = std::vector<uint8_t>;

// The loader's rules, restated here to check the walk and the loads against.
SampleEncoding ModelEncoding(uint16_t tag, uint16_t bits)
{
    if (tag == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
        return SampleEncoding::IntegerPcm;
    if (tag == kFormatPcm && bits == 64)
        return SampleEncoding::Int64;
    if (tag == kFormatFloat && bits == 32)
        return SampleEncoding::Float32;
    if (tag == kFormatFloat && bits == 64)
        return SampleEncoding::Float64;
    if (tag == kFormatALaw && bits == 8)
        return SampleEncoding::ALaw;
    if (tag == kFormatMuLaw && bits == 8)
        return SampleEncoding::MuLaw;
    return SampleEncoding::Unsupported;
}

// Whether the walk's encoding fits its record: the tag's own for the plain
// forms; for the extensible form one of the sub-formats at this width, or none.
bool EncodingFitsRecord(const WaveChunks& chunks)
{
    const WAVEFORMATEX& f = chunks.format;
    if (f.wFormatTag != kFormatExtensible)
        return chunks.encoding == ModelEncoding(f.wFormatTag, f.wBitsPerSample);
    if (chunks.encoding == SampleEncoding::Unsupported)
        return true;
    for (uint16_t tag : {kFormatPcm, kFormatFloat, kFormatALaw, kFormatMuLaw})
        if (chunks.encoding == ModelEncoding(tag, f.wBitsPerSample))
            return true;
    return false;
}

bool ModelConvertible(const WaveChunks& chunks)
{
    return chunks.encoding != SampleEncoding::Unsupported && chunks.format.nChannels >= 1 &&
           chunks.format.nChannels <= 18 && chunks.format.nSamplesPerSec >= 1;
}

uint16_t ModelSampleBits(const WaveChunks& chunks)
{
    switch (chunks.encoding) {
    case SampleEncoding::Float64:
    case SampleEncoding::Int64: return 32;
    case SampleEncoding::ALaw:
    case SampleEncoding::MuLaw: return 16;
    default: return chunks.format.wBitsPerSample;
    }
}

// x × 2^31 toward zero, saturated, NaN 0, written out by ranges.
int32_t ModelDouble(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 1.0)
        return INT32_MAX;
    if (x <= -1.0)
        return INT32_MIN;
    return int32_t(std::trunc(std::ldexp(x, 31)));
}

// The whole decoded block as the walk's chunks must make it: the "data"
// chunk's bytes up to its declared size or the end of the file, whichever
// comes first, each whole sample decoded (64-bit ones to 32 bits, A-law and
// µ-law to 16, 32-bit floats to integers with a trailing partial one kept).
// `chunks.dataOffset` lies within the file.
Bytes ModelBlock(std::span<const uint8_t> file, const WaveChunks& chunks)
{
    const uint8_t* data = file.data() + chunks.dataOffset;
    const uint64_t declared = ReadLE32(data - 4);
    const std::size_t present = std::size_t(std::min<uint64_t>(declared, file.size() - chunks.dataOffset));
    Bytes out;
    switch (chunks.encoding) {
    case SampleEncoding::Float64:
        for (std::size_t i = 0; i + 8 <= present; i += 8) {
            const uint64_t bits = uint64_t(ReadLE32(data + i)) | (uint64_t(ReadLE32(data + i + 4)) << 32);
            const uint32_t v = uint32_t(ModelDouble(std::bit_cast<double>(bits)));
            out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        }
        break;
    case SampleEncoding::Int64:
        for (std::size_t i = 0; i + 8 <= present; i += 8)
            out.insert(out.end(), data + i + 4, data + i + 8);
        break;
    case SampleEncoding::ALaw:
    case SampleEncoding::MuLaw:
        for (std::size_t i = 0; i < present; ++i) {
            const uint16_t v =
                uint16_t(chunks.encoding == SampleEncoding::ALaw ? ALawToLinear(data[i]) : MuLawToLinear(data[i]));
            out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
        }
        break;
    case SampleEncoding::Float32:
        out.assign(data, data + present);
        for (std::size_t i = 0; i + 4 <= present; i += 4)
            WriteLE32(&out[i], uint32_t(FloatSampleToInt(std::bit_cast<float>(ReadLE32(&out[i])))));
        break;
    case SampleEncoding::IntegerPcm:
    case SampleEncoding::Unsupported: out.assign(data, data + present); break;
    }
    return out;
}

// What reading [offset, offset + count) of the decoded block must give: the
// model's bytes, zero past its end.
Bytes ExpectedSampleBytes(const Bytes& model, uint64_t offset, std::size_t count)
{
    Bytes out(count, 0);
    for (std::size_t i = 0; i < count && offset + i < model.size(); ++i)
        out[i] = model[std::size_t(offset + i)];
    return out;
}

bool SameBytes(const uint8_t* a, const uint8_t* b, std::size_t count)
{
    return count == 0 || std::memcmp(a, b, count) == 0;
}

// Windows of the decoded block read piece by piece, as streaming reads
// them: its start, its end and past it, and a short read that starts and
// ends inside samples. Also checks the sizes the walk gives against the model.
void CheckSampleWindows(Checks& checks, ByteSource& source, std::span<const uint8_t> file, const WaveChunks& chunks)
{
    const Bytes model = ModelBlock(file, chunks);
    const uint64_t declared = ReadLE32(file.data() + chunks.dataOffset - 4);
    checks.expect(chunks.storedSize == std::min<uint64_t>(declared, file.size() - chunks.dataOffset),
                  "walk: the data chunk is not cut at the end of the file");
    checks.expect(chunks.dataSize == model.size(), "walk: the decoded size is not the model's");
    checks.expect(chunks.sampleBits == ModelSampleBits(chunks), "walk: the decoded width is not the model's");
    checks.expect(EncodingFitsRecord(chunks), "walk: an encoding that does not fit the format record");
    checks.expect(chunks.format.wFormatTag == kFormatExtensible || chunks.channelMask == 0,
                  "walk: a channel mask outside an extensible chunk");

    const uint64_t size = chunks.dataSize;
    const uint64_t headCount = std::min<uint64_t>(size, 4096) + 16;
    const uint64_t tailStart = size > 4096 ? (size - 4096) / 4 * 4 : 0;
    const uint64_t tailCount = size - tailStart + 16;
    const uint64_t middle = size / 2 | 1;
    for (auto [offset, count] :
         {std::pair{uint64_t(0), headCount}, std::pair{tailStart, tailCount}, std::pair{middle, uint64_t(6)}}) {
        Bytes got(std::size_t(count), 0xEE);
        checks.expect(ReadSampleBytes(source, chunks, offset, got.size(), got.data()),
                      "ReadSampleBytes: a read of bytes in memory failed");
        checks.expect(got == ExpectedSampleBytes(model, offset, got.size()),
                      "ReadSampleBytes: a window of the block differs from the model's decoding");
    }
}

WaveRecords PrefilledRecords()
{
    WaveRecords r;
    r.SourceFormat = WAVEFORMATEX{0x1234, 7, 12345, 54321, 9, 13, 5};
    r.SourceEncoding = SampleEncoding::Float64;
    r.SourceSampleBits = 13;
    r.SourceChannelMask = 0xABCD;
    r.Input.InputData = ByteArray::Allocate(3);
    const uint8_t bytes[3] = {0xA5, 0x5A, 0x3C};
    std::memcpy(r.Input.InputData.data(), bytes, 3);
    r.Input.InputSize = 3;
    return r;
}

bool StillPrefilled(const WaveRecords& r, const uint8_t* block)
{
    const WaveRecords expected = PrefilledRecords();
    return r.SourceFormat == expected.SourceFormat && r.SourceEncoding == expected.SourceEncoding &&
           r.SourceSampleBits == expected.SourceSampleBits && r.SourceChannelMask == expected.SourceChannelMask &&
           r.Input.InputData.data() == block && r.Input.InputSize == 3 &&
           SameBytes(block, expected.Input.InputData.data(), 3);
}

enum class Load { MainWindow, BatchRun };

void CheckLoad(Checks& checks, ByteSource& source, std::span<const uint8_t> file,
               const std::optional<WaveChunks>& chunks, Load load)
{
    const bool main = load == Load::MainWindow;
    WaveRecords records = PrefilledRecords();
    const uint8_t* before = records.Input.InputData.data();
    Recorder sink;
    const bool loaded =
        main ? LoadWaveSource(source, kPath, records, sink) : LoadBatchSource(source, kPath, records, sink);
    const bool fourBit = chunks && chunks->format.wBitsPerSample == 4;
    const bool convertible = chunks && ModelConvertible(*chunks);
    checks.expect(loaded == convertible, main ? "LoadWaveSource: accepted other files than the convertible ones"
                                              : "LoadBatchSource: accepted other files than the convertible ones");
    if (!loaded) {
        const std::string refusal = !chunks           ? texts::NotWave(kPath)
                                    : main && fourBit ? std::string(texts::kFourBit)
                                                      : texts::CannotConvert(kPath);
        checks.expect(StillPrefilled(records, before), "a failed load changed the records");
        checks.expect(sink.onlyMessage(MessageIcon::Warning, refusal),
                      "a failed load did not show exactly its one warning");
        checks.expect(sink.readings == 0, "a failed load announced reading");
        return;
    }
    checks.expect(records.SourceFormat == chunks->format, "load: SourceFormat is not the walked format");
    checks.expect(records.SourceEncoding == chunks->encoding && records.SourceSampleBits == chunks->sampleBits &&
                      records.SourceChannelMask == chunks->channelMask,
                  "load: encoding, decoded width or channel mask is not the walk's");
    checks.expect(records.Input.InputSize == chunks->dataSize, "load: InputSize is not the decoded size");
    if (records.Input.InputSize == chunks->dataSize && !records.Input.InputData.isNull()) {
        const Bytes expected = ModelBlock(file, *chunks);
        checks.expect(expected.size() == records.Input.InputSize &&
                          SameBytes(records.Input.InputData.data(), expected.data(), expected.size()),
                      "load: the block differs from the model's decoding of the file's bytes");
    } else {
        checks.expect(false, "load: no block");
    }
    if (main && IsFloatEncoding(chunks->encoding))
        checks.expect(sink.onlyMessage(MessageIcon::Information, texts::kFloatNotice), "main load: no float notice");
    else
        checks.expect(sink.messages.empty(), "load: a message for a file that loaded");
    checks.expect(sink.readings == (main ? 1 : 0), "load: reading announced other than once by the main window");
}

// The largest block a conversion allocates: every stage that runs, up to the
// first that fails (a failing stage allocates nothing).
uint64_t PeakStageBytes(const WAVEFORMATEX& s, const WAVEFORMATEX& t, uint32_t inputBytes)
{
    uint64_t size = inputBytes, peak = inputBytes;
    auto stage = [&](uint32_t a, uint32_t b) {
        if (a == b)
            return true;
        if (a == 0)
            return false;
        size = ExtendedScale(b, a, size);
        if (size > kMaxDataBytes)
            return false;
        peak = std::max(peak, size);
        return true;
    };
    stage(s.wBitsPerSample, t.wBitsPerSample) && stage(s.nSamplesPerSec, t.nSamplesPerSec) &&
        stage(s.nChannels, t.nChannels);
    return peak;
}

using ConvertFunction = void (*)(uint16_t, uint32_t, uint16_t, uint16_t, uint32_t, uint16_t, const InputBlock&,
                                 WorkBlock&, uint32_t);

bool Converts(ConvertFunction convert, const WAVEFORMATEX& s, const WAVEFORMATEX& t, const InputBlock& input,
              WorkBlock& work, uint32_t channelMask = 0)
{
    try {
        convert(s.wBitsPerSample, s.nSamplesPerSec, s.nChannels, t.wBitsPerSample, t.nSamplesPerSec, t.nChannels, input,
                work, channelMask);
        return true;
    } catch (const ConversionError&) {
        return false;
    }
}

// A channel mask from four input bytes: none, the raw bits (mostly a wrong
// count of positions, or positions past the 18), or exactly `channels` of
// the 18 positions, so that each of the mix's layout rules is reached.
uint32_t MaskOfSelector(uint32_t selector, unsigned channels)
{
    switch (selector % 4) {
    case 0: return 0;
    case 1: return selector;
    default: break;
    }
    uint32_t mask = (selector >> 2) & 0x3FFFFu;
    while (unsigned(std::popcount(mask)) > channels)
        mask &= mask - 1;  // drop the lowest position
    while (unsigned(std::popcount(mask)) < std::min(channels, 18u))
        mask |= mask + 1;  // add the lowest free position
    return mask;
}

// Both engines on the loaded block with another channel mask than the file's.
void CheckEnginesAgree(Checks& checks, const WAVEFORMATEX& source, const WAVEFORMATEX& target, const InputBlock& input,
                       uint32_t channelMask)
{
    WorkBlock onePass, staged;
    const bool onePassRan = Converts(ConvertSamples, source, target, input, onePass, channelMask);
    const bool stagedRan = Converts(ConvertSamplesStaged, source, target, input, staged, channelMask);
    checks.expect(onePassRan == stagedRan, "mixed layout: one engine failed where the other converted");
    if (!onePassRan || !stagedRan)
        return;
    checks.expect(staged.WorkSize == onePass.WorkSize,
                  "mixed layout: ConvertSamples and ConvertSamplesStaged: sizes differ");
    if (staged.WorkSize == onePass.WorkSize)
        checks.expect(SameBytes(onePass.WorkData.data(), staged.WorkData.data(), onePass.WorkSize),
                      "mixed layout: ConvertSamples and ConvertSamplesStaged: bytes differ");
}

// The written file loads back as the target format with the converted
// samples (float targets: each sample as it survives the float round trip).
void CheckReadBack(Checks& checks, const Bytes& written, const WAVEFORMATEX& target, const WorkBlock& work)
{
    MemorySource source(written);
    WaveRecords back;
    Recorder sink;
    if (!LoadBatchSource(source, kPath, back, sink)) {
        checks.expect(false, "the written file does not load back");
        return;
    }
    checks.expect(back.SourceFormat == target, "the written file loads back with another format");
    if (back.Input.InputSize != work.WorkSize) {
        checks.expect(false, "the written file loads back with another data size");
        return;
    }
    Bytes expected(work.WorkData.data(), work.WorkData.data() + work.WorkSize);
    if (WritesFloatSamples(target)) {
        for (std::size_t i = 0; i + 4 <= expected.size(); i += 4) {
            const float f = IntSampleToFloat(int32_t(ReadLE32(expected.data() + i)));
            WriteLE32(expected.data() + i, uint32_t(FloatSampleToInt(f)));
        }
    }
    checks.expect(SameBytes(back.Input.InputData.data(), expected.data(), expected.size()),
                  "the written file loads back with other samples");
}

}  // namespace

WAVEFORMATEX TargetOfChoice(unsigned choice)
{
    choice %= kTargetChoices;
    return BuildTargetFormat(int(choice % 5), RateChoices[(choice / 5) % 12], ChannelChoices[choice / 60]);
}

std::size_t StreamBufferOfSelector(uint8_t selector)
{
    static constexpr std::array<std::size_t, 16> kSizes = {1,  2,  3,  4,   5,   7,    8,     12,
                                                           16, 24, 33, 100, 256, 4096, 65536, kStreamBufferBytes};
    return kSizes[selector % kSizes.size()];
}

std::string FuzzLoad(const uint8_t* data, std::size_t size)
{
    const std::span<const uint8_t> file(data, size);
    MemorySource source(file);
    Checks checks;

    const std::optional<WaveChunks> chunks = WalkWaveChunks(source);
    if (chunks) {
        checks.expect(chunks->dataOffset >= 8 && chunks->dataOffset <= size,
                      "walk: the data chunk starts past the end of the input");
        if (chunks->dataOffset >= 8 && chunks->dataOffset <= size)
            CheckSampleWindows(checks, source, file, *chunks);
    }

    Recorder listSink;
    const std::optional<ListedFile> listed = ListWaveSource(source, kPath, listSink);
    const bool fourBit = chunks && chunks->format.wBitsPerSample == 4;
    checks.expect(listed.has_value() == (chunks && ModelConvertible(*chunks)),
                  "ListWaveSource: accepted other files than the convertible ones");
    if (listed) {
        checks.expect(listed->format == chunks->format, "ListWaveSource: another format than the walk's");
        checks.expect(listSink.messages.empty(), "ListWaveSource: a message for a file it listed");
    } else {
        const std::string refusal = !chunks   ? texts::NotWave(kPath)
                                    : fourBit ? std::string(texts::kFourBit) + "\n[input.wav]"
                                              : texts::CannotConvert(kPath);
        checks.expect(listSink.onlyMessage(MessageIcon::Warning, refusal),
                      "ListWaveSource: a refusal without exactly its one warning");
    }

    // See kMaxLoadBytes: huge declared blocks were checked through windows.
    if (chunks && chunks->dataSize > kMaxLoadBytes)
        return std::move(checks).result();
    CheckLoad(checks, source, file, chunks, Load::MainWindow);
    CheckLoad(checks, source, file, chunks, Load::BatchRun);
    return std::move(checks).result();
}

std::string FuzzConvert(const uint8_t* data, std::size_t size)
{
    if (size < kConvertPrefixBytes)
        return {};
    const WAVEFORMATEX target = TargetOfChoice(data[0]);
    const std::span<const uint8_t> file(data + kConvertPrefixBytes, size - kConvertPrefixBytes);
    MemorySource source(file);
    Checks checks;

    const std::optional<WaveChunks> chunks = WalkWaveChunks(source);
    if (!chunks || !CanConvert(*chunks))
        return {};
    // The engine converts from the width of the loaded block (64-bit and G.711 sources change it).
    WAVEFORMATEX decoded = chunks->format;
    decoded.wBitsPerSample = chunks->sampleBits;
    // Planning is cheap for any declared size, so it always runs.
    std::optional<ConversionPlan> plan;
    try {
        plan = PlanFileConversion(*chunks, target);
    } catch (const ConversionError&) {
    }
    // See kMaxLoadBytes and kMaxStageBytes.
    if (chunks->dataSize > kMaxLoadBytes || PeakStageBytes(decoded, target, chunks->dataSize) > kMaxStageBytes)
        return {};

    WaveRecords records;
    Recorder sink;
    if (!LoadBatchSource(source, kPath, records, sink))
        return "LoadBatchSource refused a file the walk accepted";
    WorkBlock onePass, staged;
    const bool onePassRan = Converts(ConvertSamples, decoded, target, records.Input, onePass, chunks->channelMask);
    const bool stagedRan = Converts(ConvertSamplesStaged, decoded, target, records.Input, staged, chunks->channelMask);
    checks.expect(onePassRan == plan.has_value(), "ConvertSamples and the plan disagree on whether the run fails");
    checks.expect(stagedRan == plan.has_value(), "ConvertSamplesStaged and the plan disagree on whether the run fails");
    if (checks.failed() || !plan)
        return std::move(checks).result();

    checks.expect(onePass.WorkSize == plan->outputBytes, "ConvertSamples: WorkSize is not the planned size");
    checks.expect(staged.WorkSize == onePass.WorkSize, "ConvertSamples and ConvertSamplesStaged: sizes differ");
    if (checks.failed())
        return std::move(checks).result();
    checks.expect(SameBytes(onePass.WorkData.data(), staged.WorkData.data(), onePass.WorkSize),
                  "ConvertSamples and ConvertSamplesStaged: bytes differ");

    // The block once more with a mask from the input's last four bytes
    // (sample bytes in most inputs, so mutated freely): a mask of exactly the
    // channel count rarely comes from mutating a "fmt " chunk.
    if (PeakStageBytes(decoded, target, records.Input.InputSize) <= kMaxStageBytes)
        CheckEnginesAgree(
            checks, decoded, target, records.Input,
            MaskOfSelector(file.size() >= 4 ? ReadLE32(file.data() + file.size() - 4) : 0, decoded.nChannels));

    MemorySink whole;
    checks.expect(WriteWaveFile(whole, target, onePass), "WriteWaveFile into memory failed");
    checks.expect(whole.data.size() == kCanonicalHeaderBytes + onePass.WorkSize,
                  "WriteWaveFile: not the header and the data chunk's declared size");
    // Tiny buffers for small blocks only: every piece costs a hand-over to the
    // writer thread, so keep to a few hundred pieces per input. A piece of
    // `buffer` bytes covers at least buffer / 8 output bytes (32-bit stereo
    // to 8-bit mono) and, with its source frames, at most `buffer` input bytes.
    const uint64_t spread = (uint64_t(chunks->dataSize) + 8 * uint64_t(plan->outputBytes)) / 256;
    const std::size_t buffer = std::max<std::size_t>(StreamBufferOfSelector(data[1]), std::size_t(spread));
    MemorySink streamed;
    checks.expect(StreamConvert(source, *chunks, *plan, target, streamed, buffer), "StreamConvert into memory failed");
    checks.expect(streamed.data == whole.data, "StreamConvert and WriteWaveFile of the whole block: bytes differ");
    CheckReadBack(checks, whole.data, target, onePass);
    return std::move(checks).result();
}

}  // namespace quorvant::fuzz
