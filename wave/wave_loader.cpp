#include "wave/wave_loader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "io/both_cores.h"
#include "wave/float_samples.h"
#include "wave/g711.h"
#include "io/path_parts.h"
#include "wave/riff_reader.h"
#include "wave/wave_texts.h"

namespace quorvant {

namespace {

constexpr std::size_t kExtensibleFmtBytes = 40;
// Bytes 24..39 of an extensible "fmt " chunk: a sub-format GUID whose first
// two bytes are the tag it stands for, then this fixed tail.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint16_t kMaxChannels = 18;

// The tag the samples are stored under: the sub-format's for an extensible
// chunk long enough to hold one with the known tail, 0 (nothing) otherwise.
uint16_t EffectiveTag(const WAVEFORMATEX& f, uint32_t fmtSize, const uint8_t* fmtBytes)
{
    if (f.wFormatTag != kFormatExtensible)
        return f.wFormatTag;
    if (fmtSize < kExtensibleFmtBytes || std::memcmp(fmtBytes + 26, kSubFormatTail, sizeof kSubFormatTail) != 0)
        return 0;
    return ReadLE16(fmtBytes + 24);
}

SampleEncoding EncodingOf(uint16_t tag, uint16_t bits)
{
    switch (tag) {
    case kFormatPcm:
        if (bits == 8 || bits == 16 || bits == 24 || bits == 32)
            return SampleEncoding::IntegerPcm;
        return bits == 64 ? SampleEncoding::Int64 : SampleEncoding::Unsupported;
    case kFormatFloat:
        if (bits == 32)
            return SampleEncoding::Float32;
        return bits == 64 ? SampleEncoding::Float64 : SampleEncoding::Unsupported;
    case kFormatALaw: return bits == 8 ? SampleEncoding::ALaw : SampleEncoding::Unsupported;
    case kFormatMuLaw: return bits == 8 ? SampleEncoding::MuLaw : SampleEncoding::Unsupported;
    default: return SampleEncoding::Unsupported;
    }
}

// How one sample is stored and what it becomes: `stored` bytes in the file
// decode to `decoded` bytes of the block. Encodings without a decoder are
// read byte for byte.
struct SampleShape {
    unsigned stored, decoded;
    void (*decode)(const uint8_t* in, uint8_t* out, std::size_t samples);
};

void DecodeFloat32(const uint8_t* in, uint8_t* out, std::size_t samples)
{
    if (in != out)
        std::memcpy(out, in, samples * 4);
    ConvertFloatBlockToInt(out, samples * 4);
}

void DecodeInt64(const uint8_t* in, uint8_t* out, std::size_t samples)
{
    // The upper half of a little-endian 64-bit sample is its top 32 bits.
    for (std::size_t i = 0; i < samples; ++i)
        std::memmove(out + 4 * i, in + 8 * i + 4, 4);
}

std::optional<SampleShape> DecodingOf(SampleEncoding encoding)
{
    switch (encoding) {
    case SampleEncoding::Float32: return SampleShape{4, 4, DecodeFloat32};
    case SampleEncoding::Float64: return SampleShape{8, 4, ConvertDoubleSamplesToInt};
    case SampleEncoding::Int64: return SampleShape{8, 4, DecodeInt64};
    case SampleEncoding::ALaw: return SampleShape{1, 2, ExpandALawBlock};
    case SampleEncoding::MuLaw: return SampleShape{1, 2, ExpandMuLawBlock};
    case SampleEncoding::IntegerPcm:
    case SampleEncoding::Unsupported: break;
    }
    return std::nullopt;
}

// Stored bytes are read this many at a time for decoding.
constexpr std::size_t kDecodePieceBytes = 256 << 10;

// Reads `length` stored bytes at `at` (an offset in the file): all of them
// were there when the file was opened, so fewer is a failed read.
bool ReadStored(ByteSource& source, uint64_t at, uint8_t* destination, std::size_t length)
{
    return length == 0 || source.readAt(at, destination, length) == length;
}

// Decodes `samples` whole samples from sample `first` on into `out`.
bool DecodeSamples(ByteSource& source, const WaveChunks& chunks, const SampleShape& shape, uint64_t first,
                   uint64_t samples, uint8_t* out)
{
    if (samples == 0)
        return true;
    const uint64_t at = chunks.dataOffset + first * shape.stored;
    if (shape.stored == shape.decoded) {
        // Same size: read into place and decode there.
        const std::size_t bytes = std::size_t(samples * shape.stored);
        if (!ReadStored(source, at, out, bytes))
            return false;
        shape.decode(out, out, std::size_t(samples));
        return true;
    }
    const uint64_t perPiece = std::max<uint64_t>(1, kDecodePieceBytes / shape.stored);
    auto piece = std::make_unique_for_overwrite<uint8_t[]>(std::size_t(std::min(samples, perPiece) * shape.stored));
    for (uint64_t done = 0; done < samples;) {
        const uint64_t n = std::min(samples - done, perPiece);
        if (!ReadStored(source, at + done * shape.stored, piece.get(), std::size_t(n * shape.stored)))
            return false;
        shape.decode(piece.get(), out + done * shape.decoded, std::size_t(n));
        done += n;
    }
    return true;
}

// Bytes [offset, end) of the decoded block, all inside it.
bool ReadDecoded(ByteSource& source, const WaveChunks& chunks, const SampleShape& shape, uint64_t offset, uint64_t end,
                 uint8_t* destination)
{
    const unsigned size = shape.decoded;
    // Whole decoded samples end here; what follows (the last 1 to 3 bytes of
    // a 32-bit float block) is kept as the file has it.
    const uint64_t wholeEnd = chunks.dataSize / size * size;
    const uint64_t decodedEnd = std::min(end, wholeEnd);
    uint64_t at = offset;
    // A sample cut by either end of the range is decoded whole and copied in part.
    auto partial = [&](uint64_t upTo) {
        uint8_t sample[4];
        const uint64_t index = at / size;
        if (!DecodeSamples(source, chunks, shape, index, 1, sample))
            return false;
        const uint64_t stop = std::min(upTo, (index + 1) * size);
        std::memcpy(destination + (at - offset), sample + (at - index * size), std::size_t(stop - at));
        at = stop;
        return true;
    };
    if (at < decodedEnd && at % size != 0 && !partial(decodedEnd))
        return false;
    if (at < decodedEnd) {
        const uint64_t whole = (decodedEnd - at) / size;
        if (!DecodeSamples(source, chunks, shape, at / size, whole, destination + (at - offset)))
            return false;
        at += whole * size;
    }
    if (at < decodedEnd && !partial(decodedEnd))
        return false;
    if (at < end) {
        // Only a float block has a rest, stored as it is read.
        if (!ReadStored(source, chunks.dataOffset + at, destination + (at - offset), std::size_t(end - at)))
            return false;
    }
    return true;
}

// Walks and checks, and shows the refusal's message: the chunks when the
// file may go on.
std::optional<WaveChunks> CheckAndReport(ByteSource& source, const std::string& path, WaveChecks checks,
                                         MessageSink& messages)
{
    CheckedWave checked = CheckWave(source, checks);
    if (checked.refusal != Refusal::None) {
        messages.showMessage(MessageIcon::Warning, RefusalText(checked.refusal, checks, path));
        return std::nullopt;
    }
    return checked.chunks;  // trivially copyable: a move would only copy
}

std::optional<InputBlock> ReadSamples(ByteSource& source, const WaveChunks& chunks, MessageSink& messages)
{
    try {
        return ReadWholeSamples(source, chunks);
    } catch (const std::bad_alloc&) {
        messages.showMessage(MessageIcon::Warning, texts::kOutOfMemory);
        return std::nullopt;
    } catch (const InputReadError&) {
        messages.showMessage(MessageIcon::Warning, texts::kReadError);
        return std::nullopt;
    }
}

bool LoadInto(ByteSource& source, const std::string& path, WaveRecords& records, MessageSink& messages,
              WaveChecks checks)
{
    auto chunks = CheckAndReport(source, path, checks, messages);
    if (!chunks)
        return false;
    const bool main = checks == WaveChecks::MainWindow;
    if (main)
        messages.readingStarted();
    auto block = ReadSamples(source, *chunks, messages);
    if (!block)
        return false;
    if (IsFloatEncoding(chunks->encoding) && main)
        messages.showMessage(MessageIcon::Information, texts::kFloatNotice);
    records.SourceFormat = chunks->format;
    records.SourceEncoding = chunks->encoding;
    records.SourceSampleBits = chunks->sampleBits;
    records.SourceChannelMask = chunks->channelMask;
    records.Input = std::move(*block);
    return true;
}

template <typename Body>
auto WithOpenedFile(const std::string& path, MessageSink& messages, Body body)
    -> decltype(body(std::declval<ByteSource&>()))
{
    auto file = FileSource::Open(path);
    if (!file) {
        messages.showMessage(MessageIcon::Warning, texts::kReadError);
        return {};
    }
    return body(*file);
}

}  // namespace

std::optional<WaveChunks> WalkWaveChunks(ByteSource& source)
{
    RiffReader reader(source);
    ChunkInfo riff;
    if (!reader.descendRiff(riff))
        return std::nullopt;

    ChunkInfo fmt;
    fmt.ckid = StringToFourCC("fmt");
    if (!reader.descendChunk(fmt, riff))
        return std::nullopt;
    std::array<uint8_t, kExtensibleFmtBytes> fmtBytes{};
    reader.read(fmtBytes.data(), std::min<std::size_t>(fmt.cksize, fmtBytes.size()));
    std::array<uint8_t, kWaveFormatBytes> record{};
    std::copy_n(fmtBytes.begin(), std::min<std::size_t>(fmt.cksize, record.size()), record.begin());
    if (!reader.ascend(fmt))
        return std::nullopt;

    ChunkInfo data;
    data.ckid = StringToFourCC("data");
    if (!reader.descendChunk(data, riff))
        return std::nullopt;

    WaveChunks chunks;
    chunks.format = DecodeWaveFormat(record);
    const WAVEFORMATEX& f = chunks.format;
    chunks.encoding = EncodingOf(EffectiveTag(f, fmt.cksize, fmtBytes.data()), f.wBitsPerSample);
    if (f.wFormatTag == kFormatExtensible)
        chunks.channelMask = ReadLE32(fmtBytes.data() + 20);
    chunks.dataOffset = data.dataOffset;
    chunks.declaredSize = data.cksize;
    // Only the end of the file counts: what a "data" chunk declares past it
    // was never written (streams written to a pipe declare 0x7FFFF000 or
    // 0xFFFFFFFF bytes and hold what they hold).
    const uint64_t length = source.length();
    chunks.storedSize = data.dataOffset < length ? std::min<uint64_t>(data.cksize, length - data.dataOffset) : 0;
    switch (chunks.encoding) {
    case SampleEncoding::Float64:
    case SampleEncoding::Int64:
        // A trailing partial sample is dropped.
        chunks.sampleBits = 32;
        chunks.dataSize = chunks.storedSize / 8 * 4;
        break;
    case SampleEncoding::ALaw:
    case SampleEncoding::MuLaw:
        chunks.sampleBits = 16;
        chunks.dataSize = chunks.storedSize * 2;
        break;
    default:
        chunks.sampleBits = f.wBitsPerSample;
        chunks.dataSize = chunks.storedSize;
        break;
    }
    return chunks;
}

bool CanConvert(const WaveChunks& chunks)
{
    const WAVEFORMATEX& f = chunks.format;
    return chunks.encoding != SampleEncoding::Unsupported && f.nChannels >= 1 && f.nChannels <= kMaxChannels &&
           f.nSamplesPerSec >= 1;
}

CheckedWave CheckWave(ByteSource& source, WaveChecks checks)
{
    CheckedWave checked;
    checked.chunks = WalkWaveChunks(source);
    if (!checked.chunks)
        checked.refusal = Refusal::NotWave;
    else if (checks != WaveChecks::BatchRun && checked.chunks->format.wBitsPerSample == 4)
        checked.refusal = Refusal::FourBit;  // the batch run has no message of its own for it
    else if (!CanConvert(*checked.chunks))
        checked.refusal = Refusal::CannotConvert;
    if (checked.refusal != Refusal::None)
        checked.chunks.reset();
    return checked;
}

std::string RefusalText(Refusal refusal, WaveChecks checks, const std::string& path)
{
    switch (refusal) {
    case Refusal::None: break;
    case Refusal::NotWave: return texts::NotWave(path);
    case Refusal::FourBit:
        if (checks == WaveChecks::BatchList)
            return std::string(texts::kFourBit) + "\n[" + FileNamePart(path) + "]";
        return texts::kFourBit;
    case Refusal::CannotConvert: return texts::CannotConvert(path);
    }
    return {};
}

unsigned DecodedSampleBytes(const WaveChunks& chunks)
{
    const auto shape = DecodingOf(chunks.encoding);
    return shape ? shape->decoded : 1;
}

bool ReadSampleBytes(ByteSource& source, const WaveChunks& chunks, uint64_t offset, std::size_t count,
                     uint8_t* destination, bool zeroed)
{
    // The block holds only what the file held when it was opened, so every
    // byte of it must arrive; past its end the reads are zeros.
    const std::size_t available =
        offset < chunks.dataSize ? std::size_t(std::min<uint64_t>(count, chunks.dataSize - offset)) : 0;
    if (available) {
        const auto shape = DecodingOf(chunks.encoding);
        const bool read = shape ? ReadDecoded(source, chunks, *shape, offset, offset + available, destination)
                                : ReadStored(source, chunks.dataOffset + offset, destination, available);
        if (!read)
            return false;
    }
    if (!zeroed && count > available)
        std::memset(destination + available, 0, count - available);
    return true;
}

InputBlock ReadWholeSamples(ByteSource& source, const WaveChunks& chunks)
{
    // Only A-law and µ-law blocks, twice their files' size, can pass 4 GiB.
    if (chunks.dataSize > UINT32_MAX)
        throw std::bad_alloc();
    InputBlock block;
    block.InputData = ByteArray::Allocate(std::size_t(chunks.dataSize));
    block.InputSize = uint32_t(chunks.dataSize);
    // Halves meet on a whole decoded sample, so each decodes only its own.
    std::atomic<bool> failed{false};
    OnBothCores(chunks.dataSize, kBothCoresBytes, DecodedSampleBytes(chunks), [&](uint64_t first, uint64_t last) {
        if (!ReadSampleBytes(source, chunks, first, std::size_t(last - first), block.InputData.data() + first,
                             block.InputData.startsZeroed()))
            failed = true;
    });
    if (failed)
        throw InputReadError();
    return block;
}

std::optional<OpenedWave> OpenWaveFile(const std::string& path, WaveChecks checks, MessageSink& messages)
{
    auto file = FileSource::Open(path);
    if (!file) {
        messages.showMessage(MessageIcon::Warning, texts::kReadError);
        return std::nullopt;
    }
    auto chunks = CheckWaveSource(*file, path, checks, messages);
    if (!chunks)
        return std::nullopt;
    return OpenedWave{std::move(file), *chunks};
}

std::optional<WaveChunks> CheckWaveSource(ByteSource& source, const std::string& path, WaveChecks checks,
                                          MessageSink& messages)
{
    auto chunks = CheckAndReport(source, path, checks, messages);
    if (chunks && checks == WaveChecks::MainWindow && IsFloatEncoding(chunks->encoding))
        messages.showMessage(MessageIcon::Information, texts::kFloatNotice);
    return chunks;
}

bool LoadWaveSource(ByteSource& source, const std::string& path, WaveRecords& records, MessageSink& messages)
{
    return LoadInto(source, path, records, messages, WaveChecks::MainWindow);
}

bool LoadBatchSource(ByteSource& source, const std::string& path, WaveRecords& records, MessageSink& messages)
{
    return LoadInto(source, path, records, messages, WaveChecks::BatchRun);
}

std::optional<ListedFile> ListWaveSource(ByteSource& source, const std::string& path, MessageSink& messages)
{
    auto chunks = CheckAndReport(source, path, WaveChecks::BatchList, messages);
    if (!chunks)
        return std::nullopt;
    return ListedFile{FolderPart(path), FileNamePart(path), ListInfoText(chunks->format), chunks->format};
}

bool LoadWaveFile(const std::string& path, WaveRecords& records, MessageSink& messages)
{
    return WithOpenedFile(path, messages, [&](ByteSource& s) { return LoadWaveSource(s, path, records, messages); });
}

std::optional<ListedFile> AddFileToList(const std::string& path, MessageSink& messages)
{
    return WithOpenedFile(path, messages, [&](ByteSource& s) { return ListWaveSource(s, path, messages); });
}

bool LoadBatchFile(const std::string& path, WaveRecords& records, MessageSink& messages)
{
    return WithOpenedFile(path, messages, [&](ByteSource& s) { return LoadBatchSource(s, path, records, messages); });
}

}  // namespace quorvant
