#pragma once
// Loading WAVE files: the chunk walk shared by the three operations, and the
// operations themselves. Every load is atomic: on failure the records are
// left exactly as they were.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "io/byte_source.h"
#include "wave/messages.h"
#include "wave/wave_format.h"
#include "wave/wave_records.h"

namespace quorvant {

struct WaveChunks {
    WAVEFORMATEX format;  // 18 zero bytes overlaid with the "fmt " chunk's start
    SampleEncoding encoding = SampleEncoding::Unsupported;
    uint16_t sampleBits = 0;   // width of the decoded samples, the one the engine converts from
    uint32_t channelMask = 0;  // of an extensible "fmt " chunk; 0 for the other forms
    uint64_t dataOffset = 0;
    // The "data" chunk's bytes that the file held when it was walked: a
    // chunk that declares more (a writer that never went back to fill in
    // the size) ends where the file ends.
    uint64_t storedSize = 0;
    uint32_t declaredSize = 0;  // what the "data" chunk's header says
    uint64_t dataSize = 0;      // size of the decoded block
};

// RIFF chunk of any form, a "fmt " chunk, then a "data" chunk after it.
// Empty when the input is not such a file. The format need not be one the
// tool converts (see CanConvert).
std::optional<WaveChunks> WalkWaveChunks(ByteSource& source);

// Whether the samples can be loaded and converted: a known encoding and
// width, 1 to 18 channels and a rate of at least 1 Hz.
bool CanConvert(const WaveChunks& chunks);
// Bytes of one decoded sample whose bytes depend on each other (a decoded
// float or 64-bit sample, a G.711 sample), 1 where every byte stands alone.
unsigned DecodedSampleBytes(const WaveChunks& chunks);

// A read of the samples failed, or the input ended before the length it had
// when it was opened (it shrank meanwhile). Never taken as silence.
struct InputReadError : std::runtime_error {
    InputReadError() : std::runtime_error("the input could not be read") {}
};

// Reads bytes [offset, offset + count) of the decoded block into
// `destination`: 64-bit samples as 32-bit integers, A-law and µ-law as 16-bit
// ones, 32-bit floats as integers (a trailing partial float stays as it is);
// bytes past the end of the block read as zero. Callers read whole decoded
// samples (offsets at multiples of the source frame); other offsets decode
// the samples they cut into all the same. Two threads may read disjoint
// ranges at once. False when a byte the file held could not be read.
// `zeroed` says the destination already holds zeros (it is not cleared again).
[[nodiscard]] bool ReadSampleBytes(ByteSource& source, const WaveChunks& chunks, uint64_t offset, std::size_t count,
                                   uint8_t* destination, bool zeroed = false);
// The whole decoded block; throws std::bad_alloc (also for a block past
// 4 GiB, which no block holds) and InputReadError.
InputBlock ReadWholeSamples(ByteSource& source, const WaveChunks& chunks);

// A file whose chunks were walked and checked, its samples not yet read.
struct OpenedWave {
    std::unique_ptr<FileSource> source;
    WaveChunks chunks;
};
// The checks of each operation: the main window's load, listing a file in
// the batch window, and loading it in a batch run.
enum class WaveChecks { MainWindow, BatchList, BatchRun };
// Why a file is refused, before its samples are read.
enum class Refusal { None, NotWave, FourBit, CannotConvert };
struct CheckedWave {
    std::optional<WaveChunks> chunks;  // set when the file may go on
    Refusal refusal = Refusal::None;
};
// The one set of checks every operation runs on a file: a RIFF file with
// "fmt " and "data" chunks, not 4 bits wide where the operation has a
// message of its own for that (the batch run has none), and a format the
// tool converts. Shows nothing.
CheckedWave CheckWave(ByteSource& source, WaveChecks checks);
// The fixed text shown for a refusal by that operation.
std::string RefusalText(Refusal refusal, WaveChecks checks, const std::string& path);

// The checks and messages of LoadWaveFile (MainWindow: 4-bit refused with its
// own message, float notice) or of LoadBatchFile (BatchRun), without reading
// the samples. Formats that cannot be converted are refused by both.
std::optional<OpenedWave> OpenWaveFile(const std::string& path, WaveChecks checks, MessageSink& messages);
// The same checks and messages on an input that is already open; `path`
// only appears in messages.
std::optional<WaveChunks> CheckWaveSource(ByteSource& source, const std::string& path, WaveChecks checks,
                                          MessageSink& messages);

// A file accepted into the batch list.
struct ListedFile {
    std::string folder;  // FolderPart of the path
    std::string name;    // FileNamePart of the path
    std::string info;    // ListInfoText
    WAVEFORMATEX format;
};

// Each operation refuses a file it cannot convert with texts::CannotConvert
// (4-bit files: with their own message where one is shown, see below).
//
// Main window: refuses 4-bit files with kFourBit, shows the float notice.
bool LoadWaveFile(const std::string& path, WaveRecords& records, MessageSink& messages);
// Batch list: checks the file without reading its samples; 4-bit files are
// refused with kFourBit and the file's name.
std::optional<ListedFile> AddFileToList(const std::string& path, MessageSink& messages);
// Batch run: converts floats without a notice.
bool LoadBatchFile(const std::string& path, WaveRecords& records, MessageSink& messages);

// The same operations on an input that is already open (fuzzing, tests);
// `path` only appears in messages.
bool LoadWaveSource(ByteSource& source, const std::string& path, WaveRecords& records, MessageSink& messages);
std::optional<ListedFile> ListWaveSource(ByteSource& source, const std::string& path, MessageSink& messages);
bool LoadBatchSource(ByteSource& source, const std::string& path, WaveRecords& records, MessageSink& messages);

}  // namespace quorvant
