// The RIFF chunk walk on inputs where a walk of one small read per header
// took minutes: files of zeros (not WAVE, so refused after walking them to
// the end) and a WAVE file with a million tiny chunks before its samples.
// The files are made once, when a case first needs them, in a fresh folder
// under $TMPDIR (or /tmp), and removed when the program ends.
//
//   build/bench/bench_chunk_walk

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/byte_source.h"
#include "wave/messages.h"
#include "wave/wave_loader.h"
#include "wave/wave_records.h"

namespace quorvant {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kGiB = uint64_t(1) << 30;
constexpr uint32_t kTinyChunks = 1'000'000;
constexpr uint32_t kSampleBytes = 64 << 10;

class CountingSink final : public MessageSink {
public:
    void showMessage(MessageIcon, const std::string&) override { ++messages; }
    int messages = 0;
};

class BenchFolder {
public:
    BenchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvant-chunk-walk-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a folder for the inputs");
        path_ = pattern;
    }
    ~BenchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

BenchFolder& Folder()
{
    static BenchFolder folder;
    return folder;
}

int Create(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    return fd;
}

void WriteAll(int fd, const uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t done = ::write(fd, bytes, count);
        if (done <= 0)
            throw std::runtime_error("cannot write an input");
        bytes += done;
        count -= std::size_t(done);
    }
}

// All hole: the file system stores nothing of it.
std::string SparseZeros(const char* name, uint64_t length)
{
    const std::string path = Folder().file(name);
    const int fd = Create(path);
    const bool sized = ::ftruncate(fd, off_t(length)) == 0;
    ::close(fd);
    if (!sized)
        throw std::runtime_error("cannot size " + path);
    return path;
}

// Zeros written out, so every block is stored (and, just written, in the page cache).
std::string DenseZeros(const char* name, uint64_t length)
{
    const std::string path = Folder().file(name);
    const int fd = Create(path);
    const Bytes zeros(kMiB, 0);
    for (uint64_t done = 0; done < length; done += kMiB)
        WriteAll(fd, zeros.data(), std::size_t(std::min<uint64_t>(kMiB, length - done)));
    ::close(fd);
    return path;
}

void PutLE32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A 16-bit stereo WAVE file: "fmt ", a million 'junk' chunks of 0, 1 and 2
// bytes (the odd ones with their pad byte), then the samples.
struct TinyChunksImage {
    Bytes bytes;
    uint64_t dataOffset = 0;
};

const TinyChunksImage& MillionTinyChunks()
{
    static const TinyChunksImage image = [] {
        TinyChunksImage made;
        Bytes& b = made.bytes;
        b.reserve(10'000'000 + kSampleBytes);
        PutId(b, "RIFF");
        PutLE32(b, 0);  // set below
        PutId(b, "WAVE");
        PutId(b, "fmt ");
        PutLE32(b, 16);
        const uint8_t fmt[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
        b.insert(b.end(), fmt, fmt + 16);
        for (uint32_t i = 0; i < kTinyChunks; ++i) {
            const uint32_t size = i % 3;
            PutId(b, "junk");
            PutLE32(b, size);
            b.insert(b.end(), size + (size & 1), uint8_t(0x40 + size));
        }
        PutId(b, "data");
        PutLE32(b, kSampleBytes);
        made.dataOffset = b.size();
        for (uint32_t i = 0; i < kSampleBytes; ++i)
            b.push_back(uint8_t(i * 7));
        const uint32_t riffSize = uint32_t(b.size() - 8);
        for (int i = 0; i < 4; ++i)
            b[4 + i] = uint8_t(riffSize >> (8 * i));
        return made;
    }();
    return image;
}

std::string MillionTinyChunksFile()
{
    const std::string path = Folder().file("million-tiny-chunks.wav");
    const Bytes& bytes = MillionTinyChunks().bytes;
    const int fd = Create(path);
    WriteAll(fd, bytes.data(), bytes.size());
    ::close(fd);
    return path;
}

// Loads `path` as a batch run does (open, walk, read the samples) and checks the outcome once, untimed.
void Load(benchmark::State& state, const std::string& path, bool wave, uint64_t bytes)
{
    const auto once = [&] {
        WaveRecords records;
        CountingSink sink;
        const bool loaded = LoadBatchFile(path, records, sink);
        return loaded && sink.messages == 0 && records.Input.InputSize == kSampleBytes;
    };
    if (once() != wave) {
        state.SkipWithError(wave ? "the file did not load" : "the file was not refused");
        return;
    }
    for (auto _ : state) {
        WaveRecords records;
        CountingSink sink;
        benchmark::DoNotOptimize(LoadBatchFile(path, records, sink));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void RefuseSparseZeros(benchmark::State& state)
{
    static const std::string path = SparseZeros("sparse-zeros-3GiB.bin", 3 * kGiB);
    Load(state, path, false, 3 * kGiB);
}

void RefuseDenseZeros(benchmark::State& state)
{
    static const std::string path = DenseZeros("dense-zeros-256MiB.bin", 256 * kMiB);
    Load(state, path, false, 256 * kMiB);
}

void LoadMillionTinyChunks(benchmark::State& state)
{
    static const std::string path = MillionTinyChunksFile();
    Load(state, path, true, MillionTinyChunks().bytes.size());
}

// The walk alone, on the same image in memory.
void WalkMillionTinyChunksInMemory(benchmark::State& state)
{
    const TinyChunksImage& image = MillionTinyChunks();
    MemorySource source(image.bytes);
    const auto walked = WalkWaveChunks(source);
    if (!walked || walked->dataOffset != image.dataOffset) {
        state.SkipWithError("the walk did not reach the samples");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(WalkWaveChunks(source));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.bytes.size()));
}

BENCHMARK(RefuseSparseZeros)->Name("RefuseZeros/sparse_3GiB")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RefuseDenseZeros)->Name("RefuseZeros/dense_256MiB")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadMillionTinyChunks)->Name("MillionTinyChunks/load_file")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WalkMillionTinyChunksInMemory)
    ->Name("MillionTinyChunks/walk_in_memory")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvant

BENCHMARK_MAIN();
