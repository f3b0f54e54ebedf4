/*
 * Feeds a file or a loaded block through StreamConvert into a sink and reports a FileOutcome. An
 * input read error comes back as ReadFailed; a false result from StreamConvert comes back as
 * WriteFailed. LoadedBlockChunks describes a loaded block as chunks so that it takes the same path
 * as a file.
 */
#include "jobs/file_conversion.h"

#include <span>

#include "jobs/stream_conversion.h"

namespace quorvant {

FileOutcome ConvertToOutput(ByteSource& source, const WaveChunks& chunks, const ConversionPlan& plan,
                            const WAVEFORMATEX& target, ByteSink& out)
{
    try {
        if (!StreamConvert(source, chunks, plan, target, out))
            return {FileResult::WriteFailed, out.error()};
    } catch (const InputReadError&) {
        return {FileResult::ReadFailed, source.readError()};
    }
    return {};
}

WaveChunks LoadedBlockChunks(const WaveRecords& records)
{
    WaveChunks chunks;
    chunks.format = records.SourceFormat;
    chunks.encoding = SampleEncoding::IntegerPcm;
    chunks.sampleBits = records.SourceSampleBits;
    chunks.channelMask = records.SourceChannelMask;
    chunks.dataOffset = 0;
    // The block holds only samples, so data starts at 0 and every size is the loaded byte count.
    chunks.storedSize = chunks.declaredSize = chunks.dataSize = records.Input.InputSize;
    return chunks;
}

bool ConvertLoadedBlock(const WaveRecords& records, const WAVEFORMATEX& target, ByteSink& out)
{
    const WaveChunks chunks = LoadedBlockChunks(records);
    const ConversionPlan plan = PlanFileConversion(chunks, target);
    MemorySource source(std::span<const uint8_t>(records.Input.InputData.data(), records.Input.InputSize));
    return ConvertToOutput(source, chunks, plan, target, out).ok();
}

}  // namespace quorvant
