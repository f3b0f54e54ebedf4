/*
 * Prepares and runs the conversion of one input. TargetFor picks the output format from the
 * options and the loaded chunks, and ChannelMismatch words its refusal. ReportRepairs turns the
 * loader's repairs into --verbose notes, walking the RIFF chunk list again to name every chunk
 * that is not converted. ConvertInto wraps the output in a progress-counting sink before handing
 * it to ConvertToOutput.
 */
#include "cli/file_steps.h"

#include <algorithm>

#include "cli/progress_line.h"
#include "cli/stderr_messages.h"
#include "cli/terminal_text.h"
#include "jobs/target_format.h"
#include "wave/wave_writer.h"

namespace quorvant::cli {

namespace {

struct Width {
    uint16_t bits, tag;
};

// Integer PCM and Unsupported fall through to the input's own sampleBits with the PCM tag.
Width KeptWidth(const WaveChunks& chunks)
{
    switch (chunks.encoding) {
    case SampleEncoding::Float32:
    case SampleEncoding::Float64: return {32, kFormatFloat};
    case SampleEncoding::Int64: return {32, kFormatPcm};
    case SampleEncoding::ALaw:
    case SampleEncoding::MuLaw: return {16, kFormatPcm};
    case SampleEncoding::IntegerPcm:
    case SampleEncoding::Unsupported: break;
    }
    return {chunks.sampleBits, kFormatPcm};
}

Width ChosenWidth(int widthIndex)
{
    // widthIndex is a position in kBitNames as given by ParseBits, so this table must hold the
    // same five widths in that same order. For example, index 1 ("32float") gives 32 bits with the
    // float tag.
    static constexpr Width kWidths[] = {
        {32, kFormatPcm}, {32, kFormatFloat}, {24, kFormatPcm}, {16, kFormatPcm}, {8, kFormatPcm}};
    return kWidths[widthIndex];
}

// A chunk id as text fit for any stream: printable bytes as they are, others as \xNN.
std::string ChunkName(const std::string& id)
{
    std::string out;
    for (unsigned char c : id) {
        // Backslash and double quote are escaped as well, so the quotes around the result cannot
        // be confused with the id; a byte 0x07 becomes \x07.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += char(c);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return "\"" + out + "\"";
}

}  // namespace

std::optional<WAVEFORMATEX> TargetFor(const WaveChunks& chunks, const Options& options)
{
    const Width width = options.widthIndex ? ChosenWidth(*options.widthIndex) : KeptWidth(chunks);
    const uint16_t has = chunks.format.nChannels;
    // With no --channels the input's own count is kept.
    const unsigned channels = options.channels.value_or(has);
    // Counts of 1 and 2 pass whatever the input has. A larger count passes only when it equals the
    // input's: a 4-channel input with --channels 6 is refused, while --channels 4 is accepted.
    if (channels > 2 && channels != has)
        return std::nullopt;
    return MakeTargetFormat(width.bits, width.tag, uint16_t(channels),
                            options.rate.value_or(chunks.format.nSamplesPerSec));
}

std::string ChannelMismatch(const WaveChunks& chunks, const Options& options)
{
    const unsigned has = chunks.format.nChannels;
    return "--channels " + std::to_string(options.channels.value_or(has)) + " does not match the input's " +
           std::to_string(has) + " channel" + (has == 1 ? "" : "s") + " (choose stereo|mono|1|2" +
           (has > 2 ? "|" + std::to_string(has) : std::string()) + ")";
}

void ReportRepairs(StderrMessages& messages, const InputFile& input, const WaveChunks& chunks)
{
    if (input.sizesFilledIn)
        messages.showNote("the RIFF and \"data\" sizes are 0 (written to a stream); taken to reach its end");
    // Skipped when the sizes were filled in, because that case already has its own note.
    if (chunks.storedSize < chunks.declaredSize && !input.sizesFilledIn)
        messages.showNote("the \"data\" chunk declares " + std::to_string(chunks.declaredSize) +
                          " bytes; cut at the end of the file after " + std::to_string(chunks.storedSize));
    if (chunks.encoding == SampleEncoding::Float64 || chunks.encoding == SampleEncoding::Int64) {
        // Samples of these encodings are 8 bytes, so the remainder of storedSize by 8 is the
        // dropped part: 1003 bytes leaves 3.
        if (const uint64_t rest = chunks.storedSize % 8)
            messages.showNote("dropped a trailing partial sample (" + std::to_string(rest) + " byte" +
                              (rest == 1 ? "" : "s") + ")");
    }
    // Only the first "fmt " and the first "data" after it are passed over here. Any other chunk,
    // including a second "fmt " or a "data" before the format, is noted as skipped.
    bool sawFormat = false, sawData = false;
    for (const ChunkHeader& c : ListChunks(*input.source)) {
        if (!sawFormat && c.id == "fmt ") {
            sawFormat = true;
            continue;
        }
        if (sawFormat && !sawData && c.id == "data") {
            sawData = true;
            continue;
        }
        messages.showNote("skipped chunk " + ChunkName(c.id) + " (" + std::to_string(c.size) + " bytes)");
    }
}

FileOutcome ConvertInto(FileSource& source, const WaveChunks& chunks, const ConversionPlan& plan,
                        const WAVEFORMATEX& target, ByteSink& out, ProgressLine& progress)
{
    // The expected total is the canonical header plus the planned output bytes; storedSize goes
    // along as the input's size.
    progress.beginFile(kCanonicalHeaderBytes + uint64_t(plan.outputBytes), chunks.storedSize);
    ProgressSink counted(out, progress);
    return ConvertToOutput(source, chunks, plan, target, counted);
}

}  // namespace quorvant::cli
