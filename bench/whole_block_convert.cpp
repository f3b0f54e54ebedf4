// The windows' path without the windows, for timing whole runs: load the
// whole file, then convert the loaded block into the atomic writer as the
// windows do.
//
//   whole_block_convert BITS_INDEX RATE CHANNELS INPUT OUTPUT
//   (BITS_INDEX as the width selector: 0 "32(int)", 1 "32(float)", 2 "24", 3 "16", 4 "8")

#include <cstdio>
#include <cstdlib>

#include "jobs/file_conversion.h"
#include "jobs/target_format.h"
#include "io/atomic_file.h"
#include "io/interrupt_cleanup.h"
#include "wave/wave_loader.h"

namespace {
struct QuietSink : quorvant::MessageSink {
    void showMessage(quorvant::MessageIcon, const std::string& text) override
    {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
};
}  // namespace

int main(int argc, char** argv)
{
    using namespace quorvant;
    if (argc != 6) {
        std::fprintf(stderr, "usage: whole_block_convert BITS_INDEX RATE CHANNELS INPUT OUTPUT\n");
        return 2;
    }
    RemoveTemporariesOnInterrupt();
    QuietSink messages;
    WaveRecords records;
    if (!LoadBatchFile(argv[4], records, messages))
        return 1;
    records.TargetFormat = BuildTargetFormat(std::atoi(argv[1]), argv[2], argv[3]);
    auto file = AtomicFile::Create(argv[5]);
    return file && ConvertLoadedBlock(records, records.TargetFormat, *file) ? 0 : 1;
}
