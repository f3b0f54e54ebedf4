#include "jobs/stream_conversion.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "convert/convert_samples.h"
#include "convert/fused_kernel.h"
#include "io/both_cores.h"
#include "jobs/piece_writer.h"
#include "wave/wave_writer.h"

namespace quorvant {

namespace {

// The result's bytes on their way out: float targets get their samples as
// floats, every piece at its place in the result.
class OutputStage {
public:
    OutputStage(ByteSink& out, bool floats) : out_(out), floats_(floats) {}
    bool write(uint8_t* bytes, std::size_t count, uint64_t offset, uint64_t resultBytes, std::size_t roomBefore = 0)
    {
        return WriteResultPiece(out_, bytes, count, offset, resultBytes, floats_, roomBefore);
    }

private:
    ByteSink& out_;
    bool floats_;
};

// A read that fails ends the conversion; the output is then never completed.
void ReadOrThrow(ByteSource& source, const WaveChunks& chunks, uint64_t offset, std::size_t count, uint8_t* destination)
{
    if (!ReadSampleBytes(source, chunks, offset, count, destination))
        throw InputReadError();
}

bool WriteZeros(OutputStage& stage, uint64_t from, uint64_t to, uint64_t resultBytes, std::vector<uint8_t>& buffer)
{
    for (uint64_t at = from; at < to;) {
        std::size_t n = std::size_t(std::min<uint64_t>(to - at, buffer.size()));
        std::memset(buffer.data(), 0, n);
        if (!stage.write(buffer.data(), n, at, resultBytes))
            return false;
        at += n;
    }
    return true;
}

constexpr std::size_t kPiecesInFlight = 3;

// Pieces are written on a second thread while the next ones are read and
// converted; an output of one piece is written straight away instead.
class Pieces {
public:
    Pieces(OutputStage& stage, uint64_t resultBytes, bool oneOnly)
    {
        PieceWriter::WriteFn write = [&stage, resultBytes](uint8_t* bytes, std::size_t count, uint64_t offset,
                                                           std::size_t roomBefore) {
            return stage.write(bytes, count, offset, resultBytes, roomBefore);
        };
        if (!oneOnly)
            writer_.emplace(std::move(write), kPiecesInFlight);
        else
            direct_ = std::move(write);
    }
    // A buffer for pieces of `count` bytes, and where in it the piece for
    // `offset` of the result goes: placed so that the output can take it
    // without copying (see InPlaceStart).
    static std::vector<uint8_t> Buffer(std::size_t count) { return std::vector<uint8_t>(InPlaceBufferBytes(count)); }
    static std::size_t Start(const std::vector<uint8_t>& buffer, uint64_t offset)
    {
        return InPlaceStart(buffer.data(), kCanonicalHeaderBytes + offset);
    }
    bool hand(std::vector<uint8_t>& piece, std::size_t start, std::size_t count, uint64_t offset)
    {
        return writer_ ? writer_->hand(piece, start, count, offset)
                       : direct_(piece.data() + start, count, offset, start);
    }
    bool finish() { return writer_ ? writer_->finish() : true; }

private:
    std::optional<PieceWriter> writer_;
    PieceWriter::WriteFn direct_;
};

// Pieces this large (of output and of input) keep the disk busy with long
// writes and make the per-piece costs vanish, while memory stays small.
// Below kTwoCoresBytes of output a piece is converted on one core.
constexpr uint64_t kTwoCoresBytes = uint64_t(1) << 20;

bool StreamIdentity(ByteSource& source, const WaveChunks& chunks, OutputStage& stage, uint64_t resultBytes,
                    std::size_t bufferBytes)
{
    // Whole 4-byte groups per piece, so float samples never straddle two pieces.
    const uint64_t wanted = std::min<uint64_t>(bufferBytes, std::max<uint64_t>(resultBytes, 4));
    const std::size_t pieceBytes = std::max<std::size_t>(std::size_t(wanted) / 4 * 4, 4);
    std::vector<uint8_t> buffer = Pieces::Buffer(pieceBytes);
    Pieces pieces(stage, resultBytes, resultBytes <= pieceBytes);
    for (uint64_t at = 0; at < resultBytes;) {
        std::size_t n = std::size_t(std::min<uint64_t>(resultBytes - at, pieceBytes));
        const std::size_t start = Pieces::Start(buffer, at);
        ReadOrThrow(source, chunks, at, n, buffer.data() + start);
        if (!pieces.hand(buffer, start, n, at))
            return false;
        at += n;
    }
    return pieces.finish();
}

// Output units [first, last) into `out`: the source frames they need are
// read into `in` (grown as needed), `unitsPerRead` units' worth at a time,
// and converted.
void ReadAndConvert(ByteSource& source, const WaveChunks& chunks, const ConversionPlan& plan, uint64_t first,
                    uint64_t last, uint64_t unitsPerRead, std::vector<uint8_t>& in, uint8_t* out)
{
    const uint64_t frameBytes = plan.sourceFrameBytes();
    for (uint64_t from = first; from < last;) {
        const uint64_t to = std::min(last, from + unitsPerRead);
        const uint64_t base = SourceFrameOf(plan, from);
        const uint64_t span = (SourceFrameOf(plan, to - 1) - base + 1) * frameBytes;
        if (in.size() < span)
            in.resize(std::size_t(span));
        ReadOrThrow(source, chunks, base * frameBytes, std::size_t(span), in.data());
        RunFusedUnits(plan, in.data(), base, from, to, out + (from - first) * plan.unitBytes());
        from = to;
    }
}

bool StreamFused(ByteSource& source, const WaveChunks& chunks, const ConversionPlan& plan, OutputStage& stage,
                 std::size_t bufferBytes)
{
    const uint64_t frameBytes = plan.sourceFrameBytes();
    const uint64_t unitBytes = plan.unitBytes();
    // Source frames one output unit advances by, at most (plus one for rounding).
    const uint64_t framesPerUnit = plan.rateStage ? TruncatedProduct(plan.rateStep, 1) + 1 : 1;
    // Input is read a buffer at a time, but every piece written is a whole
    // buffer of output however much input it takes: the disk is fastest
    // with long writes, also where the output is far smaller than the input.
    const uint64_t unitsPerRead =
        std::max<uint64_t>(1, std::min(bufferBytes / unitBytes, bufferBytes / (frameBytes * framesPerUnit)));
    const uint64_t unitsPerPass = std::max(unitsPerRead, bufferBytes / unitBytes);

    std::vector<uint8_t> out =
        Pieces::Buffer(std::size_t(std::min<uint64_t>(unitsPerPass, std::max<uint64_t>(plan.units, 1)) * unitBytes));
    {
        // Each half of a piece is read and converted on its own core; the
        // pieces are written (and turned into floats) on a third thread,
        // which mostly waits for the disk.
        std::vector<uint8_t> in[2];
        Pieces pieces(stage, plan.outputBytes, plan.units <= unitsPerPass);
        for (uint64_t first = 0; first < plan.units;) {
            const uint64_t last = std::min(plan.units, first + unitsPerPass);
            // A failure on either half (an unreadable input, no memory) is
            // thrown again here, once both halves are done.
            std::exception_ptr failed[2];
            const std::size_t start = Pieces::Start(out, first * unitBytes);
            uint8_t* const piece = out.data() + start;
            OnBothCores(last - first, kTwoCoresBytes / unitBytes + 2, 1, [&](uint64_t from, uint64_t to) {
                const int half = from == 0 ? 0 : 1;
                try {
                    if (from < to)
                        ReadAndConvert(source, chunks, plan, first + from, first + to, unitsPerRead, in[half],
                                       piece + from * unitBytes);
                } catch (...) {
                    failed[half] = std::current_exception();
                }
            });
            for (const std::exception_ptr& e : failed)
                if (e)
                    std::rethrow_exception(e);
            if (!pieces.hand(out, start, std::size_t((last - first) * unitBytes), first * unitBytes))
                return false;
            first = last;
        }
        if (!pieces.finish())
            return false;
    }

    uint64_t written = plan.units * unitBytes;
    if (plan.tailSamples) {
        const std::size_t sourceBytes = std::size_t(plan.tailSamples * plan.sourceSampleBytes());
        std::vector<uint8_t> tailIn(sourceBytes), tailOut(std::size_t(plan.tailSamples * plan.targetSampleBytes()));
        ReadOrThrow(source, chunks, plan.units * frameBytes, sourceBytes, tailIn.data());
        RunFusedTail(plan, tailIn.data(), tailOut.data());
        if (!stage.write(tailOut.data(), tailOut.size(), written, plan.outputBytes))
            return false;
        written += tailOut.size();
    }
    std::vector<uint8_t> zeros(std::size_t(std::clamp<uint64_t>(plan.outputBytes - written, 1, bufferBytes)));
    return WriteZeros(stage, written, plan.outputBytes, plan.outputBytes, zeros);
}

}  // namespace

ConversionPlan PlanFileConversion(const WaveChunks& chunks, const WAVEFORMATEX& target)
{
    const WAVEFORMATEX& s = chunks.format;
    return PlanConversion(chunks.sampleBits, s.nSamplesPerSec, s.nChannels, target.wBitsPerSample,
                          target.nSamplesPerSec, target.nChannels, chunks.dataSize, chunks.channelMask);
}

bool StreamConvert(ByteSource& source, const WaveChunks& chunks, const ConversionPlan& plan, const WAVEFORMATEX& target,
                   ByteSink& out, std::size_t bufferBytes)
{
    if (!plan.fusable && !plan.identity()) {
        // Rare shapes: the whole-block path, which is the reference anyway.
        const InputBlock input = ReadWholeSamples(source, chunks);
        WorkBlock work;
        ConvertPlannedStaged(plan, input, work);
        return WriteWaveFile(out, target, work);
    }

    OutputStage stage(out, WritesFloatSamples(target));
    bool ok = out.reserve(kCanonicalHeaderBytes + uint64_t(plan.outputBytes)) &&
              WriteWaveHeader(out, target, plan.outputBytes) &&
              (plan.identity() ? StreamIdentity(source, chunks, stage, plan.outputBytes, bufferBytes)
                               : StreamFused(source, chunks, plan, stage, bufferBytes));
    return out.close() && ok;
}

}  // namespace quorvant
