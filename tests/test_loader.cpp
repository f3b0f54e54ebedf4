// The three load operations on real files: which files they accept, the
// messages (text and icon) they report, what they leave in the records, the
// samples they decode, and the texts that describe a file.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "failing_source.h"
#include "recording_sink.h"
#include "temp_dir.h"
#include "wave/float_samples.h"
#include "wave/g711.h"
#include "io/path_parts.h"
#include "wave/wave_loader.h"
#include "wave/wave_texts.h"
#include "wave_builder.h"

namespace quorvant {
namespace {

using test::Bytes;
using test::Chunk;
using test::Concat;
using test::Doubles;
using test::ExtensibleFmtBody;
using test::Floats;
using test::FmtBody;
using test::Int64s;
using test::Ints;
using test::RecordingSink;
using test::Riff;
using test::Shorts;
using test::SimpleWave;
using test::TempDir;

using Message = std::pair<MessageIcon, std::string>;

// Messages that name the file are written in the table as these tokens, because each case's path
// depends on the temporary folder made when the test runs. Expand turns them into full text once
// the path is known.
constexpr const char* kNotWave = "{notwave}";             // "File <path> is not an effective WAVE file."
constexpr const char* kCannot = "{cannot}";               // "File <path> is in a format that can not be converted."
constexpr const char* kFourBitListed = "{fourbit-list}";  // the two-line form naming the file

// Any text that is none of the three tokens comes back unchanged, so fixed messages pass straight
// through. The listed four-bit form puts only FileNamePart of the path, the name without its
// folder, in brackets on a second line.
std::string Expand(const std::string& text, const std::string& path)
{
    if (text == kNotWave)
        return "File " + path + " is not an effective WAVE file.";
    if (text == kCannot)
        return "File " + path + " is in a format that can not be converted.";
    if (text == kFourBitListed)
        return "The 4bit format file doesn't open out.\n[" + FileNamePart(path) + "]";
    return text;
}

// Expected from every operation when the path is missing or is a folder, and from LoadBatchSource
// when a read fails partway through the samples.
const Message kReadFailed{MessageIcon::Warning, "The error occurred by the file reading."};
const Message kNotEffective{MessageIcon::Warning, kNotWave};
const Message kCannotConvert{MessageIcon::Warning, kCannot};
// The main window's four-bit message is one line; the list's form adds the file name on a second
// line.
const Message kFourBitMain{MessageIcon::Warning, "The 4bit format file doesn't open out."};
const Message kFourBitList{MessageIcon::Warning, kFourBitListed};
// The only message with the Information icon. Only the main window's load shows it, since the
// table puts kOkFloat in .main alone; the list and batch operations load floats silently.
const Message kFloatNotice{MessageIcon::Information,
                           "It is 32 bit floating type. It converts it into the integer type."};

// Eight little-endian bytes, two 16-bit stereo frames. They are reused as the data chunk of many
// cases and as the expected block of SuccessfulLoadReplacesEverything.
const Bytes kPcm16 = {1, 0, 2, 0, 0xFF, 0x7F, 0x00, 0x80};

// Prepare writes the image only for File. Missing leaves nothing at the path, and Folder creates a
// directory there; both cases expect the read-failure message.
enum class Kind { File, Missing, Folder };

// The outcome of one operation: its boolean result, and the exact ordered list of (icon, text)
// pairs the sink must record, with tokens still unexpanded.
struct Expect {
    bool loaded;
    std::vector<Message> messages;
};

// What a successful load leaves in the records and shows.
struct Loaded {
    // Compared whole, cbSize included, so a loader that cleared or kept the wrong cbSize bytes
    // fails here.
    WAVEFORMATEX format;
    SampleEncoding encoding = SampleEncoding::IntegerPcm;
    // Differs from format.wBitsPerSample where the loader decodes: 64-bit integer and float
    // samples become 32 bits, and G.711 codes become 16.
    uint16_t sampleBits = 0;  // the engine's width
    // Taken from the extensible chunk's mask field; every plain-tag case expects 0.
    uint32_t channelMask = 0;
    // Null skips the comparison of that text; the list test still checks that the list text equals
    // ListInfoText of the format.
    const char* mainInfo = nullptr;
    const char* listInfo = nullptr;
};

// One file image with separate expectations for the main window's load, the list's add and the
// batch run's load, because they differ on four-bit files and on the float notice. loaded is set
// for every case that any operation accepts; the tests assert this before using it.
struct LoadCase {
    const char* name = "";
    Bytes image{};
    Expect main{}, list{}, batch{};
    Kind kind = Kind::File;
    std::optional<Loaded> loaded = std::nullopt;
};

// The arguments follow WAVEFORMATEX's field order for aggregate initialisation. For example,
// Format(1, 2, 44100, 176400, 4, 16) has 2 channels × 2 bytes = align 4, and 44100 × 4 = 176400
// bytes per second.
WAVEFORMATEX Format(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg, uint16_t align, uint16_t bits,
                    uint16_t cbSize = 0)
{
    return WAVEFORMATEX{tag, channels, rate, avg, align, bits, cbSize};
}

// A plain loaded format: the engine's width is the record's.
Loaded Plain(WAVEFORMATEX format, const char* mainInfo = nullptr, const char* listInfo = nullptr)
{
    // Integer PCM with no channel mask, and an engine width equal to the stored width, which is
    // what every plain tag-1 case at 8 to 32 bits expects.
    return Loaded{format, SampleEncoding::IntegerPcm, format.wBitsPerSample, 0, mainInfo, listInfo};
}

// A success with no messages at all. Float files succeed with exactly the one notice.
const Expect kOk{true, {}};
const Expect kOkFloat{true, {kFloatNotice}};
const Expect kRefusedNotWave{false, {kNotEffective}};
const Expect kRefusedRead{false, {kReadFailed}};
const Expect kRefusedCannot{false, {kCannotConvert}};

// Builds an 18-byte PCM body, writes cbSize at offset 16, then truncates or pads it with 0xA5. For
// example, size 17 with cbSize 0x0102 keeps only the low byte at offset 16, so fmt17_odd_with_pad
// expects cbSize 0x02. Size 22 keeps cbSize 4 and appends four pad bytes.
Bytes FmtOfSize(std::size_t size, uint16_t cbSize)
{
    Bytes body = FmtBody(1, 2, 44100, 16, 18);
    WriteLE16(body.data() + 16, cbSize);
    body.resize(size, 0xA5);
    return body;
}

// A file every operation refuses as a format it cannot convert.
LoadCase Unconvertible(const char* name, Bytes image)
{
    // Used for every file that all three operations refuse with the same cannot-convert message.
    // It leaves .loaded empty, because nothing is expected to load.
    return {.name = name,
            .image = std::move(image),
            .main = kRefusedCannot,
            .list = kRefusedCannot,
            .batch = kRefusedCannot};
}

// An extensible "fmt " chunk whose GUID tail is not the one every sub-format shares.
Bytes ForeignGuidFmt()
{
    // Sub-format 3 in an otherwise valid 2-channel 32-bit extensible body.
    Bytes body = ExtensibleFmtBody(2, 48000, 32, 3);
    // Byte 39 is the last byte of the 40-byte extensible body (18 + cbSize 22), inside the
    // sub-format GUID's shared tail. XOR with 0xFF changes it whatever it held, so only the GUID
    // check can reject the file.
    body[39] ^= 0xFF;
    return body;
}

std::vector<LoadCase> Cases()
{
    // A readable text file of more than 44 bytes. It is rejected as not a WAVE file rather than as
    // a short read.
    const Bytes text = [] {
        std::string s = "This is a plain text file, not a WAVE file at all.\nSecond line.\n";
        return Bytes(s.begin(), s.end());
    }();
    Bytes fmt18 = FmtBody(1, 2, 44100, 16, 18);
    // fmt18_keeps_cbsize expects the loaded format to carry 0x34, so the loader must copy cbSize
    // from an 18-byte chunk rather than zero it.
    fmt18[16] = 0x34;  // a cbSize that a 16-byte chunk must not leave behind
    // Cut one byte short of the full extensible body, so the GUID is incomplete and the file must
    // be refused as unconvertible.
    Bytes extensibleFmt39 = ExtensibleFmtBody(2, 48000, 32, 3);
    extensibleFmt39.resize(39);
    // 2 channels × 2 bytes × 44100 = 176400 bytes per second; several cases expect exactly this
    // record.
    const WAVEFORMATEX stereo16 = Format(1, 2, 44100, 176400, 4, 16);
    // Notable rows: data before fmt, or either chunk missing, is "not a WAVE file"; a RIFF form
    // other than "WAVE" still loads; fmt_past_end declares 4000 bytes beyond the file. 64-bit
    // samples load at engine width 32, G.711 at 16. Six channels load, and the text reads stereo;
    // 18 channels load, 19 are refused. Rate 1 and an empty data chunk both load. Widths other
    // than 8, 16, 24, 32 and 64, and tags paired with widths they do not allow, are refused.
    return {
        {.name = "canonical",
         .image = SimpleWave(1, 2, 44100, 16, kPcm16),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(stereo16, "16bit , 44100Hz , stereo", "16bit , 44100Hz , stereo")},
        {.name = "fmt18_keeps_cbsize",
         .image = Riff({Chunk("fmt ", fmt18), Chunk("data", kPcm16)}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(Format(1, 2, 44100, 176400, 4, 16, 0x34))},
        {.name = "fmt17_odd_with_pad",
         .image = Riff({Chunk("fmt ", FmtOfSize(17, 0x0102)), Chunk("data", kPcm16)}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(Format(1, 2, 44100, 176400, 4, 16, 0x02))},
        {.name = "fmt22_longer",
         .image = Riff({Chunk("fmt ", FmtOfSize(22, 0x0004)), Chunk("data", kPcm16)}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(Format(1, 2, 44100, 176400, 4, 16, 0x04))},
        {.name = "list_between",
         .image = Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 16)), Chunk("LIST", Bytes(13, 'x')), Chunk("data", kPcm16)}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(stereo16)},
        {.name = "junk_before_fmt",
         .image = Riff({Chunk("JUNK", Bytes(5, 0)), Chunk("fmt ", FmtBody(1, 2, 44100, 16)), Chunk("data", kPcm16),
                        Chunk("id3 ", Bytes(7, 1))}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(stereo16)},
        {.name = "data_before_fmt",
         .image = Riff({Chunk("data", kPcm16), Chunk("fmt ", FmtBody(1, 2, 44100, 16))}),
         .main = kRefusedNotWave,
         .list = kRefusedNotWave,
         .batch = kRefusedNotWave},
        {.name = "no_data",
         .image = Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 16))}),
         .main = kRefusedNotWave,
         .list = kRefusedNotWave,
         .batch = kRefusedNotWave},
        {.name = "no_fmt",
         .image = Riff({Chunk("data", kPcm16)}),
         .main = kRefusedNotWave,
         .list = kRefusedNotWave,
         .batch = kRefusedNotWave},
        {.name = "fmt_past_end",
         .image = Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 16), 4000)}),
         .main = kRefusedNotWave,
         .list = kRefusedNotWave,
         .batch = kRefusedNotWave},
        {.name = "other_form",
         .image = Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 16)), Chunk("data", kPcm16)}, "AVI "),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(stereo16)},
        {.name = "text_file",
         .image = text,
         .main = kRefusedNotWave,
         .list = kRefusedNotWave,
         .batch = kRefusedNotWave},
        {.name = "empty_file",
         .image = Bytes{},
         .main = kRefusedNotWave,
         .list = kRefusedNotWave,
         .batch = kRefusedNotWave},
        {.name = "missing",
         .image = Bytes{},
         .main = kRefusedRead,
         .list = kRefusedRead,
         .batch = kRefusedRead,
         .kind = Kind::Missing},
        {.name = "folder",
         .image = Bytes{},
         .main = kRefusedRead,
         .list = kRefusedRead,
         .batch = kRefusedRead,
         .kind = Kind::Folder},
        // 4-bit files keep their own message where it is shown; the batch run refuses them like the rest.
        {.name = "four_bit",
         .image = SimpleWave(1, 1, 8000, 4, Bytes{0x12, 0x34}),
         .main = {false, {kFourBitMain}},
         .list = {false, {kFourBitList}},
         .batch = kRefusedCannot},
        {.name = "four_bit_adpcm",
         .image = SimpleWave(0x11, 1, 8000, 4, Bytes{0x12, 0x34}),
         .main = {false, {kFourBitMain}},
         .list = {false, {kFourBitList}},
         .batch = kRefusedCannot},
        // What loads.
        {.name = "pcm_8bit",
         .image = SimpleWave(1, 1, 8000, 8, Bytes{1, 2, 3}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(Format(1, 1, 8000, 8000, 1, 8), "8bit , 8000Hz , mono", "8bit , 8000Hz , mono")},
        {.name = "24bit_96k",
         .image = SimpleWave(1, 2, 96000, 24, Bytes(6, 0x11)),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(Format(1, 2, 96000, 576000, 6, 24), "24bit , 96000Hz , stereo", "24bit , 96000Hz , stereo")},
        {.name = "pcm_32bit",
         .image = SimpleWave(1, 2, 44100, 32, Ints({1, -1})),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(Format(1, 2, 44100, 352800, 8, 32), "32bit , 44100Hz , stereo", "32bit , 44100Hz , stereo")},
        {.name = "pcm_64bit",
         .image = SimpleWave(1, 2, 44100, 64, Int64s({1, -1})),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Loaded{Format(1, 2, 44100, 705600, 16, 64), SampleEncoding::Int64, 32, 0, "64bit , 44100Hz , stereo",
                          "64bit , 44100Hz , stereo"}},
        {.name = "float",
         .image = SimpleWave(3, 1, 48000, 32, Floats({0.5f})),
         .main = kOkFloat,
         .list = kOk,
         .batch = kOk,
         .loaded = Loaded{Format(3, 1, 48000, 192000, 4, 32), SampleEncoding::Float32, 32, 0,
                          "32bit(float) , 48000Hz , mono", "32bit , 48000Hz , mono"}},
        {.name = "float_stereo_listed",
         .image = SimpleWave(3, 2, 44100, 32, Floats({0.5f, 0.5f})),
         .main = kOkFloat,
         .list = kOk,
         .batch = kOk,
         .loaded = Loaded{Format(3, 2, 44100, 352800, 8, 32), SampleEncoding::Float32, 32, 0,
                          "32bit(float) , 44100Hz , stereo", "32bit , 44100Hz , stereo"}},
        {.name = "float_64bit",
         .image = SimpleWave(3, 1, 44100, 64, Doubles({0.5})),
         .main = kOkFloat,
         .list = kOk,
         .batch = kOk,
         .loaded = Loaded{Format(3, 1, 44100, 352800, 8, 64), SampleEncoding::Float64, 32, 0,
                          "64bit(float) , 44100Hz , mono", "64bit , 44100Hz , mono"}},
        {.name = "mu_law",
         .image = SimpleWave(7, 1, 8000, 8, Bytes{0xFF, 0x00}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Loaded{Format(7, 1, 8000, 8000, 1, 8), SampleEncoding::MuLaw, 16, 0, "8bit(u-law) , 8000Hz , mono",
                          "8bit , 8000Hz , mono"}},
        {.name = "a_law",
         .image = SimpleWave(6, 2, 8000, 8, Bytes{0x55, 0xD5}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Loaded{Format(6, 2, 8000, 16000, 2, 8), SampleEncoding::ALaw, 16, 0, "8bit(A-law) , 8000Hz , stereo",
                          "8bit , 8000Hz , stereo"}},
        {.name = "extensible_float",
         .image = Riff({Chunk("fmt ", ExtensibleFmtBody(2, 96000, 32, 3)), Chunk("data", Floats({0.5f, -1.0f}))}),
         .main = kOkFloat,
         .list = kOk,
         .batch = kOk,
         .loaded = Loaded{Format(kFormatExtensible, 2, 96000, 768000, 8, 32, 22), SampleEncoding::Float32, 32, 0,
                          "32bit(float) , 96000Hz , stereo", "32bit , 96000Hz , stereo"}},
        {.name = "extensible_pcm",
         .image = Riff({Chunk("fmt ", ExtensibleFmtBody(2, 96000, 32, 1, 0x3)), Chunk("data", Ints({7, 8}))}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Loaded{Format(kFormatExtensible, 2, 96000, 768000, 8, 32, 22), SampleEncoding::IntegerPcm, 32, 0x3,
                          "32bit , 96000Hz , stereo", "32bit , 96000Hz , stereo"}},
        {.name = "extensible_float64_six_channels",
         .image = Riff(
             {Chunk("fmt ", ExtensibleFmtBody(6, 48000, 64, 3, 0x3F)), Chunk("data", Doubles({0.25, 0, 0, 0, 0, 0}))}),
         .main = kOkFloat,
         .list = kOk,
         .batch = kOk,
         .loaded = Loaded{Format(kFormatExtensible, 6, 48000, 2304000, 48, 64, 22), SampleEncoding::Float64, 32, 0x3F,
                          "64bit(float) , 48000Hz , stereo", "64bit , 48000Hz , stereo"}},
        {.name = "extensible_pcm64",
         .image = Riff({Chunk("fmt ", ExtensibleFmtBody(1, 44100, 64, 1, 0x4)), Chunk("data", Int64s({7}))}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Loaded{Format(kFormatExtensible, 1, 44100, 352800, 8, 64, 22), SampleEncoding::Int64, 32, 0x4,
                          "64bit , 44100Hz , mono", "64bit , 44100Hz , mono"}},
        {.name = "extensible_a_law",
         .image = Riff({Chunk("fmt ", ExtensibleFmtBody(1, 8000, 8, 6)), Chunk("data", Bytes{0x2A})}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Loaded{Format(kFormatExtensible, 1, 8000, 8000, 1, 8, 22), SampleEncoding::ALaw, 16, 0,
                          "8bit(A-law) , 8000Hz , mono", "8bit , 8000Hz , mono"}},
        {.name = "extensible_mu_law",
         .image = Riff({Chunk("fmt ", ExtensibleFmtBody(2, 8000, 8, 7)), Chunk("data", Bytes{1, 2})}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Loaded{Format(kFormatExtensible, 2, 8000, 16000, 2, 8, 22), SampleEncoding::MuLaw, 16, 0,
                          "8bit(u-law) , 8000Hz , stereo", "8bit , 8000Hz , stereo"}},
        {.name = "six_channels",
         .image = SimpleWave(1, 6, 48000, 16, Bytes(12, 0)),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(Format(1, 6, 48000, 576000, 12, 16), "16bit , 48000Hz , stereo", "16bit , 48000Hz , stereo")},
        {.name = "eighteen_channels",
         .image = SimpleWave(1, 18, 8000, 8, Bytes(18, 0x80)),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(Format(1, 18, 8000, 144000, 18, 8))},
        {.name = "rate_1",
         .image = SimpleWave(1, 1, 1, 16, Bytes(2, 0)),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(Format(1, 1, 1, 2, 2, 16), "16bit , 1Hz , mono", "16bit , 1Hz , mono")},
        {.name = "empty_data",
         .image = SimpleWave(1, 2, 44100, 16, Bytes{}),
         .main = kOk,
         .list = kOk,
         .batch = kOk,
         .loaded = Plain(stereo16)},
        // Everything else is refused when it is opened.
        Unconvertible("fmt14", Riff({Chunk("fmt ", FmtBody(1, 1, 22050, 8, 14)), Chunk("data", Bytes{1, 2, 3})})),
        Unconvertible("fmt_2_bytes", Riff({Chunk("fmt ", Bytes{1, 0}), Chunk("data", kPcm16)})),
        Unconvertible("fmt_empty", Riff({Chunk("fmt ", Bytes{}), Chunk("data", kPcm16)})),
        Unconvertible("zero_channels", SimpleWave(1, 0, 44100, 16, kPcm16)),
        Unconvertible("nineteen_channels", SimpleWave(1, 19, 44100, 16, Bytes(38, 0))),
        Unconvertible("zero_rate", SimpleWave(1, 2, 0, 16, kPcm16)),
        Unconvertible("zero_width", SimpleWave(1, 2, 44100, 0, kPcm16)),
        Unconvertible("twelve_bits", SimpleWave(1, 1, 8000, 12, Bytes{1, 2, 3, 4})),
        Unconvertible("twenty_bits", SimpleWave(1, 2, 44100, 20, Bytes(6, 1))),
        Unconvertible("tag2_adpcm", SimpleWave(2, 1, 22050, 16, Bytes{9, 9})),
        Unconvertible("tag_gsm_width_0", SimpleWave(0x31, 1, 8000, 0, Bytes(65, 1))),
        Unconvertible("tag_mpeg_width_0", SimpleWave(0x55, 2, 44100, 0, Bytes(40, 1))),
        Unconvertible("tag0_16bit", SimpleWave(0, 2, 44100, 16, kPcm16)),
        Unconvertible("float_tag_16bit", SimpleWave(3, 2, 44100, 16, kPcm16)),
        Unconvertible("float_tag_24bit", SimpleWave(3, 1, 44100, 24, Bytes(6, 1))),
        Unconvertible("mu_law_16bit", SimpleWave(7, 1, 8000, 16, kPcm16)),
        Unconvertible("a_law_5bit", SimpleWave(6, 1, 8000, 5, kPcm16)),
        Unconvertible("extensible_fmt18", Riff({Chunk("fmt ", FmtBody(kFormatExtensible, 2, 48000, 32, 18)),
                                                Chunk("data", Floats({0.5f, -1.0f}))})),
        Unconvertible("extensible_fmt39", Riff({Chunk("fmt ", extensibleFmt39), Chunk("data", Floats({0.5f, -1.0f}))})),
        Unconvertible("extensible_foreign_guid",
                      Riff({Chunk("fmt ", ForeignGuidFmt()), Chunk("data", Floats({0.5f}))})),
        Unconvertible("extensible_adpcm",
                      Riff({Chunk("fmt ", ExtensibleFmtBody(1, 8000, 16, 2)), Chunk("data", kPcm16)})),
        Unconvertible("extensible_float_24bit",
                      Riff({Chunk("fmt ", ExtensibleFmtBody(2, 48000, 24, 3)), Chunk("data", Bytes(6, 1))})),
        Unconvertible("extensible_pcm_12bit",
                      Riff({Chunk("fmt ", ExtensibleFmtBody(1, 48000, 12, 1)), Chunk("data", Bytes(4, 1))})),
    };
}

// The file name comes from the case name, so AddFileToList's name check can rebuild it. For
// Missing nothing is written, so the path does not exist.
std::string Prepare(const TempDir& dir, const LoadCase& c)
{
    std::string path = dir.file(std::string(c.name) + ".wav");
    if (c.kind == Kind::File)
        test::WriteFile(path, c.image);
    else if (c.kind == Kind::Folder)
        std::filesystem::create_directory(path);
    return path;
}

// Expands every token in the expected list against this case's path, keeping icons and order.
std::vector<Message> Expanded(const std::vector<Message>& messages, const std::string& path)
{
    std::vector<Message> out;
    for (const auto& [icon, text] : messages)
        out.emplace_back(icon, Expand(text, path));
    return out;
}

// Checks only the four record fields; the sample bytes are checked by the LoaderSamples tests.
void ExpectLoadedRecords(const WaveRecords& records, const Loaded& expected)
{
    EXPECT_EQ(records.SourceFormat, expected.format);
    EXPECT_EQ(records.SourceEncoding, expected.encoding);
    EXPECT_EQ(records.SourceSampleBits, expected.sampleBits);
    EXPECT_EQ(records.SourceChannelMask, expected.channelMask);
}

// The fixture holds no state; each test builds its own temporary folder from the case.
class LoaderTable : public testing::TestWithParam<LoadCase> {};

TEST_P(LoaderTable, LoadWaveFile)
{
    const LoadCase& c = GetParam();
    TempDir dir;
    const std::string path = Prepare(dir, c);
    WaveRecords records;
    RecordingSink sink;
    // Fresh records, so the null checks below see only what this call left behind.
    EXPECT_EQ(LoadWaveFile(path, records, sink), c.main.loaded);
    EXPECT_EQ(sink.messages, Expanded(c.main.messages, path));
    // Only the main window's load announces the read, and only once it gets there.
    EXPECT_EQ(sink.readings, c.main.loaded ? 1 : 0);
    // The block is allocated exactly when the load succeeds; an empty data chunk still yields a
    // non-null block.
    EXPECT_EQ(records.Input.InputData.isNull(), !c.main.loaded);
    if (c.main.loaded) {
        ASSERT_TRUE(c.loaded.has_value());
        ExpectLoadedRecords(records, *c.loaded);
        // Cases such as fmt18_keeps_cbsize leave mainInfo null and so skip this comparison.
        if (c.loaded->mainInfo) {
            EXPECT_EQ(MainInfoLine(records.SourceFormat, records.SourceEncoding), c.loaded->mainInfo);
        }
    } else {
        // A failed load into fresh records leaves the format all zero and the engine width 0.
        EXPECT_EQ(records.SourceFormat, WAVEFORMATEX{});
        EXPECT_EQ(records.SourceSampleBits, 0u);
    }
}

// The list operation returns an optional entry instead of filling records, and never announces a
// read.
TEST_P(LoaderTable, AddFileToList)
{
    const LoadCase& c = GetParam();
    TempDir dir;
    const std::string path = Prepare(dir, c);
    RecordingSink sink;
    auto listed = AddFileToList(path, sink);
    EXPECT_EQ(listed.has_value(), c.list.loaded);
    EXPECT_EQ(sink.messages, Expanded(c.list.messages, path));
    EXPECT_EQ(sink.readings, 0);
    if (listed) {
        ASSERT_TRUE(c.loaded.has_value());
        // The folder keeps its trailing '/', matching FolderPart, so folder + name gives back the
        // path.
        EXPECT_EQ(listed->folder, dir.path() + "/");
        EXPECT_EQ(listed->name, std::string(c.name) + ".wav");
        EXPECT_EQ(listed->format, c.loaded->format);
        if (c.loaded->listInfo) {
            EXPECT_EQ(listed->info, c.loaded->listInfo);
        }
        // Holds for every listed file, including the cases whose listInfo is null.
        EXPECT_EQ(listed->info, ListInfoText(listed->format));
    }
}

// Like LoadWaveFile, but the batch run shows no float notice and no read announcement, and refuses
// four-bit files as unconvertible.
TEST_P(LoaderTable, LoadBatchFile)
{
    const LoadCase& c = GetParam();
    TempDir dir;
    const std::string path = Prepare(dir, c);
    WaveRecords records;
    RecordingSink sink;
    EXPECT_EQ(LoadBatchFile(path, records, sink), c.batch.loaded);
    EXPECT_EQ(sink.messages, Expanded(c.batch.messages, path));
    EXPECT_EQ(sink.readings, 0);
    EXPECT_EQ(records.Input.InputData.isNull(), !c.batch.loaded);
    if (c.batch.loaded) {
        ASSERT_TRUE(c.loaded.has_value());
        ExpectLoadedRecords(records, *c.loaded);
    }
}

// The checks without the read: the main window's (also the command-line
// tool's) and the batch run's, with the chunks they hand on.
TEST_P(LoaderTable, OpenWaveFile)
{
    // The row fixes one expectation per check set; OpenWaveFile's main-window checks must match
    // LoadWaveFile's row, and its batch checks LoadBatchFile's.
    const LoadCase& c = GetParam();
    TempDir dir;
    const std::string path = Prepare(dir, c);
    // Only four-bit files separate the two sets in the table: the main window's checks report the
    // four-bit message, the batch run's checks the cannot-convert one.
    for (auto [checks, expect] :
         {std::pair{WaveChecks::MainWindow, c.main}, std::pair{WaveChecks::BatchRun, c.batch}}) {
        SCOPED_TRACE(checks == WaveChecks::MainWindow ? "main window checks" : "batch run checks");
        RecordingSink sink;
        auto opened = OpenWaveFile(path, checks, sink);
        EXPECT_EQ(opened.has_value(), expect.loaded);
        EXPECT_EQ(sink.messages, Expanded(expect.messages, path));
        EXPECT_EQ(sink.readings, 0);
        if (opened) {
            ASSERT_TRUE(c.loaded.has_value());
            EXPECT_EQ(opened->chunks.format, c.loaded->format);
            EXPECT_EQ(opened->chunks.encoding, c.loaded->encoding);
            EXPECT_EQ(opened->chunks.sampleBits, c.loaded->sampleBits);
            EXPECT_EQ(opened->chunks.channelMask, c.loaded->channelMask);
            // Every file that opens must also pass CanConvert on its chunks; nothing passes one
            // check and fails the other.
            EXPECT_TRUE(CanConvert(opened->chunks));
        }
    }
}

// Each case's name becomes its test's name, so names must stay unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(EdgeCases, LoaderTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Loads one image with the main window's and the batch run's operation and
// returns both blocks, which must agree.
Bytes LoadedBlock(const Bytes& image, uint32_t expectedSize)
{
    // One file per call in its own temporary folder; the folder goes away when the function
    // returns.
    TempDir dir;
    const std::string path = dir.file("in.wav");
    test::WriteFile(path, image);
    WaveRecords main, batch;
    RecordingSink mainSink, batchSink;
    EXPECT_TRUE(LoadWaveFile(path, main, mainSink));
    EXPECT_TRUE(LoadBatchFile(path, batch, batchSink));
    // Both sizes are checked before the null guard, so a failed load still reports the size
    // mismatch.
    EXPECT_EQ(main.Input.InputSize, expectedSize);
    EXPECT_EQ(batch.Input.InputSize, expectedSize);
    // Returns an empty block when either load failed, which the caller's comparison then reports,
    // instead of reading through a null block.
    if (main.Input.InputData.isNull() || batch.Input.InputData.isNull())
        return {};
    Bytes a(main.Input.InputData.data(), main.Input.InputData.data() + main.Input.InputSize);
    Bytes b(batch.Input.InputData.data(), batch.Input.InputData.data() + batch.Input.InputSize);
    EXPECT_EQ(a, b);
    return a;
}

// 400 bytes of a non-repeating pattern (i × 7 + 3), so any shift, swap or byte-order change in the
// read would show.
TEST(LoaderSamples, CanonicalBlockIsReadAsIs)
{
    Bytes samples(400);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i * 7 + 3);
    EXPECT_EQ(LoadedBlock(SimpleWave(1, 2, 44100, 16, samples), 400), samples);
}

TEST(LoaderSamples, FloatSamplesBecomeSaturatedIntegers)
{
    // The rule exercised here: multiply by 2^31, truncate toward zero, clamp to the int32 range,
    // and map NaN to 0.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float justBelowOne = std::nextafter(1.0f, 0.0f);   // 1 - 2^-24
    const float pointNine = std::ldexp(0.9f, -31);           // product 0.9: truncates to 0
    const float minusOnePointFive = std::ldexp(-1.5f, -31);  // product -1.5: truncates to -1
    // Seventeen floats, 17 × 4 bytes, stored and loaded at the same width.
    const Bytes block =
        LoadedBlock(SimpleWave(3, 1, 44100, 32,
                               Floats({0.0f, 0.5f, -1.0f, 1.0f, 1.5f, -1.5f, inf, -inf, nan, -0.5f, justBelowOne,
                                       pointNine, -pointNine, minusOnePointFive, -0.0f, 1e30f, -1e30f})),
                    17 * 4);
    // Worked values: 0.5 × 2^31 = 1073741824; 1.0 gives 2^31, one past the top, so it saturates to
    // INT32_MAX; (1 − 2^−24) × 2^31 = 2^31 − 128 = 2147483520; NaN and −0.0 give 0; ±1e30
    // saturate.
    EXPECT_EQ(block, Ints({0, 1073741824, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, 0,
                           -1073741824, 2147483520, 0, 0, -1, 0, INT32_MAX, INT32_MIN}));
}

// Two whole floats plus two stray bytes, a block of 10 bytes.
TEST(LoaderSamples, FloatBlockKeepsTrailingPartialSample)
{
    Bytes data = Floats({0.5f, -0.25f});
    data.push_back(0xAB);
    data.push_back(0xCD);
    // The two stray bytes stay at the end unchanged after the two converted samples.
    Bytes expected = Ints({1073741824, -536870912});
    expected.push_back(0xAB);
    expected.push_back(0xCD);
    EXPECT_EQ(LoadedBlock(SimpleWave(3, 2, 44100, 32, data), 10), expected);
}

// Sub-format 3 under the extensible tag converts by the same rule as tag 3.
TEST(LoaderSamples, ExtensibleFloatIsConvertedAndKeepsItsTag)
{
    const Bytes image = Riff({Chunk("fmt ", ExtensibleFmtBody(2, 48000, 32, 3)), Chunk("data", Floats({0.5f, -1.0f}))});
    EXPECT_EQ(LoadedBlock(image, 8), Ints({1073741824, INT32_MIN}));
}

// Only a float tag or float sub-format triggers conversion; otherwise the stored bytes are the
// block.
TEST(LoaderSamples, IntegerFormatsAreReadAsTheyAre)
{
    // Bytes that would change if they were taken for floats.
    const Bytes raw = Floats({0.5f, -1.0f});
    // The same eight bytes under four integer headers; each must come back identical, at 16, 24
    // and 32 bits alike.
    const std::pair<const char*, Bytes> cases[] = {
        {"tag 1, 32 bits", SimpleWave(1, 2, 44100, 32, raw)},
        {"tag 1, 16 bits", SimpleWave(1, 2, 44100, 16, raw)},
        {"extensible PCM", Riff({Chunk("fmt ", ExtensibleFmtBody(2, 48000, 32, 1)), Chunk("data", raw)})},
        {"extensible PCM, 24 bits", Riff({Chunk("fmt ", ExtensibleFmtBody(1, 48000, 24, 1)), Chunk("data", raw)})},
    };
    for (const auto& [name, image] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadedBlock(image, 8), raw);
    }
}

// Doubles follow the float rule computed in double precision, so values with no float equivalent
// come out exactly.
TEST(LoaderSamples, Float64SamplesLoadByTheFloatRule)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Bytes doubles = Doubles({
        0.0,
        0.5,
        -1.0,
        1.0,
        1.5,
        -1.5,
        inf,
        -inf,
        nan,
        -0.25,
        2147483647.0 / 2147483648.0,  // exactly the top: no float holds it
        std::nextafter(1.0, 0.0),     // product 2^31 - 2^-22: truncates to the top
        0.5 + std::ldexp(1.0, -40),   // more precision than a float, truncated away
        -0.5 - std::ldexp(3.0, -32),  // product -2^30 - 1.5: toward zero
        std::ldexp(0.75, -31),
        -std::ldexp(1.75, -31),       // products 0.75 and -1.75
        -1.0 - std::ldexp(1.0, -40),  // just past the bottom
        1e300,
        -1e-300,
    });
    // Worked values: (2^31 − 1)/2^31 × 2^31 = 2147483647, no saturation needed; 0.5 + 2^−40 gives
    // 2^30 + 2^−9, which truncates to 1073741824; −0.5 − 3·2^−32 gives −2^30 − 1.5, which
    // truncates to −1073741825; 0.75 and −1.75 truncate to 0 and −1; −1 − 2^−40 is below −2^31, so
    // INT32_MIN; −1e−300 gives 0.
    const Bytes expected =
        Ints({0, 1073741824, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, 0, -536870912, INT32_MAX,
              INT32_MAX, 1073741824, -1073741825, 0, -1, INT32_MIN, INT32_MAX, 0});
    // 19 doubles of 8 bytes, so every case below expects a block of 19 × 4 bytes.
    ASSERT_EQ(doubles.size(), 19u * 8);
    // Each whole 8-byte group becomes one 32-bit sample; a trailing 1 to 7 bytes are dropped.
    for (std::size_t extra = 0; extra < 8; ++extra) {
        SCOPED_TRACE(extra);
        Bytes data = doubles;
        data.insert(data.end(), extra, 0x7F);
        // The expected size stays 19 × 4 for every extra count, because the partial sample is
        // dropped rather than kept the way trailing float bytes are.
        EXPECT_EQ(LoadedBlock(SimpleWave(3, 1, 44100, 64, data), 19 * 4), expected);
    }
    // The extensible header with sub-format 3 takes the same path as tag 3.
    EXPECT_EQ(LoadedBlock(Riff({Chunk("fmt ", ExtensibleFmtBody(1, 44100, 64, 3)), Chunk("data", doubles)}), 19 * 4),
              expected);
}

TEST(LoaderSamples, Int64SamplesKeepTheirUpperHalf)
{
    // Each value's upper 32 bits are the expected sample: 0x0123456789ABCDEF gives 0x01234567,
    // 0x00000000FFFFFFFF gives 0, 0xFFFFFFFF00000000 gives −1. 0x7FFFFFFF80000000 gives INT32_MAX,
    // because the lower half is dropped, never rounded up.
    const Bytes samples = Int64s({0x0123456789ABCDEF, -1, INT64_MIN, INT64_MAX, 0x00000000FFFFFFFF,
                                  int64_t(0xFFFFFFFF00000000u), 0x7FFFFFFF80000000, int64_t(0x8000000000000001u)});
    const Bytes expected = Ints({0x01234567, -1, INT32_MIN, INT32_MAX, 0, -1, INT32_MAX, INT32_MIN});
    // As with doubles, 1 to 7 trailing bytes never add a sample.
    for (std::size_t extra = 0; extra < 8; ++extra) {
        SCOPED_TRACE(extra);
        Bytes data = samples;
        data.insert(data.end(), extra, 0x55);
        EXPECT_EQ(LoadedBlock(SimpleWave(1, 2, 96000, 64, data), 8 * 4), expected);
    }
    EXPECT_EQ(LoadedBlock(Riff({Chunk("fmt ", ExtensibleFmtBody(2, 96000, 64, 1)), Chunk("data", samples)}), 8 * 4),
              expected);
}

// Each code becomes two little-endian bytes, so 7 codes give 14 bytes and a single code gives 2.
// Tags 7 and 6 and the extensible sub-formats 7 and 6 all decode the same way.
TEST(LoaderSamples, G711SamplesExpandTo16Bits)
{
    // One 16-bit sample per code, odd counts included.
    EXPECT_EQ(LoadedBlock(SimpleWave(7, 1, 8000, 8, Bytes{0x00, 0x80, 0xFF, 0x7F, 0x0F, 0x7E, 0x8F}), 14),
              Shorts({-32124, 32124, 0, 0, -16764, -8, 16764}));
    EXPECT_EQ(LoadedBlock(SimpleWave(6, 1, 8000, 8, Bytes{0x55, 0xD5, 0x2A, 0xAA, 0x00, 0x01, 0x80}), 14),
              Shorts({-8, 8, -32256, 32256, -5504, -5248, 5504}));
    EXPECT_EQ(LoadedBlock(Riff({Chunk("fmt ", ExtensibleFmtBody(1, 8000, 8, 7)), Chunk("data", Bytes{0x00, 0xFF})}), 4),
              Shorts({-32124, 0}));
    EXPECT_EQ(LoadedBlock(Riff({Chunk("fmt ", ExtensibleFmtBody(1, 8000, 8, 6)), Chunk("data", Bytes{0xAA})}), 2),
              Shorts({32256}));
}

TEST(G711, KnownValuesOfTheStandardExpansion)
{
    // Fixed points of the expansion; the next test covers every code through its ordering and
    // symmetry.
    const std::pair<uint8_t, int16_t> muLaw[] = {{0x00, -32124}, {0x80, 32124},  {0xFF, 0},    {0x7F, 0},
                                                 {0x01, -31100}, {0x0F, -16764}, {0x70, -120}, {0x7E, -8}};
    for (auto [code, value] : muLaw)
        EXPECT_EQ(MuLawToLinear(code), value) << "u-law code " << int(code);
    const std::pair<uint8_t, int16_t> aLaw[] = {{0x55, -8},    {0xD5, 8},     {0x2A, -32256}, {0xAA, 32256},
                                                {0x00, -5504}, {0x01, -5248}, {0x54, -24},    {0x45, -264}};
    for (auto [code, value] : aLaw)
        EXPECT_EQ(ALawToLinear(code), value) << "A-law code " << int(code);
}

TEST(G711, EveryCodeIsMonotonicAndSymmetric)
{
    // µ-law: codes 0x00..0x7F rise from the bottom to 0, 0x80..0xFF fall from the top to 0.
    for (unsigned c = 0; c < 0x7F; ++c) {
        // Strictly rising over each pair of adjacent codes in the lower half, strictly falling in
        // the upper half, so no two neighbouring codes share a value.
        EXPECT_LT(MuLawToLinear(uint8_t(c)), MuLawToLinear(uint8_t(c + 1))) << c;
        EXPECT_GT(MuLawToLinear(uint8_t(c + 0x80)), MuLawToLinear(uint8_t(c + 0x81))) << c;
    }
    // A-law: with every other bit restored, the low 7 bits are a magnitude that only rises.
    for (unsigned m = 0; m < 0x7F; ++m)
        EXPECT_LT(ALawToLinear(uint8_t(m ^ 0xD5)), ALawToLinear(uint8_t((m + 1) ^ 0xD5))) << m;
    for (unsigned c = 0; c < 256; ++c) {
        // Flipping bit 7 negates the value. The two µ-law codes that give 0 (0xFF and 0x7F)
        // satisfy this as well.
        EXPECT_EQ(MuLawToLinear(uint8_t(c)), -MuLawToLinear(uint8_t(c ^ 0x80))) << c;
        EXPECT_EQ(ALawToLinear(uint8_t(c)), -ALawToLinear(uint8_t(c ^ 0x80))) << c;
        EXPECT_GT(ALawToLinear(uint8_t(c | 0x80)), 0) << c;  // A-law has no zero
    }
    // The blocks write the table's values, little-endian.
    Bytes codes(256), mu(512), a(512);
    for (unsigned c = 0; c < 256; ++c)
        codes[c] = uint8_t(c);
    // 256 codes in, 512 bytes out: the block functions write one 16-bit value per code with no
    // header or padding.
    ExpandMuLawBlock(codes.data(), mu.data(), 256);
    ExpandALawBlock(codes.data(), a.data(), 256);
    for (unsigned c = 0; c < 256; ++c) {
        EXPECT_EQ(int16_t(ReadLE16(&mu[2 * c])), MuLawToLinear(uint8_t(c)));
        EXPECT_EQ(int16_t(ReadLE16(&a[2 * c])), ALawToLinear(uint8_t(c)));
    }
}

TEST(LoaderSamples, EmptyDataChunkGivesAllocatedEmptyBlock)
{
    // One temporary folder for both images; the same path is rewritten on each pass.
    TempDir dir;
    // No data at all, and 64-bit data shorter than one sample.
    for (const Bytes& image : {SimpleWave(1, 2, 44100, 16, {}), SimpleWave(3, 1, 44100, 64, Bytes(7, 0x3F))}) {
        const std::string path = dir.file("empty.wav");
        test::WriteFile(path, image);
        WaveRecords main, batch;
        RecordingSink sink;
        // Both loads share one sink; its messages are not checked here, only the blocks.
        ASSERT_TRUE(LoadWaveFile(path, main, sink));
        ASSERT_TRUE(LoadBatchFile(path, batch, sink));
        // Size 0 with a non-null block separates an empty success from a failure, which leaves the
        // block null.
        EXPECT_EQ(main.Input.InputSize, 0u);
        EXPECT_FALSE(main.Input.InputData.isNull());
        EXPECT_EQ(batch.Input.InputSize, 0u);
        EXPECT_FALSE(batch.Input.InputData.isNull());
    }
}

// A file cut short, or written to a pipe: its "data" chunk declares
// `declared` sample bytes, of which only `present` are in the file.
Bytes TruncatedWave(const Bytes& fmtBody, const Bytes& present, uint32_t declared)
{
    // A full chunk with its 8-byte header, whose size is needed for the RIFF size below.
    const Bytes fmt = Chunk("fmt ", fmtBody);
    // The RIFF size counts "WAVE" (4), the fmt chunk, the data header (8) and the declared bytes,
    // capped at 0xFFFFFFFF because the field is 32 bits wide.
    return Riff({fmt, Chunk("data", present, declared, false)}, "WAVE",
                std::min<int64_t>(int64_t(4 + fmt.size() + 8) + declared, 0xFFFFFFFF));
}

TEST(LoaderSamples, DataChunkEndsWhereTheFileEnds)
{
    Bytes present(10);
    for (std::size_t i = 0; i < present.size(); ++i)
        present[i] = uint8_t(i + 1);
    const Bytes muLaw = {0x00, 0x80, 0xFF};
    // Two doubles and five bytes of a third: the block is two 32-bit samples, 8 bytes.
    const Bytes float64 = Concat({Doubles({0.5, -0.25}), Bytes(5, 0x3F)});  // and a partial sample
    struct Row {
        const char* name;
        Bytes image;
        Bytes block;
    };
    // Whatever the declared size, from 2 bytes more up to 0xFFFFFFFF, the block is what the file
    // holds; the u-law row decodes its 3 codes to 6 bytes.
    const Row rows[] = {
        {"16-bit, two bytes more", TruncatedWave(FmtBody(1, 2, 44100, 16), present, 12), present},
        {"16-bit, 4096", TruncatedWave(FmtBody(1, 2, 44100, 16), present, 4096), present},
        {"16-bit, 0x7FFFF000", TruncatedWave(FmtBody(1, 2, 44100, 16), present, 0x7FFFF000), present},
        {"16-bit, 0xFFFFFFFF", TruncatedWave(FmtBody(1, 2, 44100, 16), present, 0xFFFFFFFF), present},
        {"u-law, 0xFFFFFFFF", TruncatedWave(FmtBody(7, 1, 8000, 8), muLaw, 0xFFFFFFFF), Shorts({-32124, 32124, 0})},
        {"64-bit float, 0x7FFFF000", TruncatedWave(FmtBody(3, 1, 48000, 64), float64, 0x7FFFF000),
         Ints({1073741824, -536870912})},
        // The RIFF chunk says it ends two bytes into the samples: only the file's end counts.
        {"RIFF size ends inside the data",
         Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 16)), Chunk("data", present)}, "WAVE", 4 + 24 + 8 + 2), present},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Loaded from memory first, then through real files in LoadedBlock, so both reading paths
        // must cut the chunk at the same place.
        MemorySource source(r.image);
        WaveRecords records;
        RecordingSink sink;
        ASSERT_TRUE(LoadBatchSource(source, "short", records, sink));
        ASSERT_EQ(records.Input.InputSize, r.block.size());
        EXPECT_EQ(Bytes(records.Input.InputData.data(), records.Input.InputData.data() + r.block.size()), r.block);
        // A chunk cut short is not reported; the load succeeds silently.
        EXPECT_TRUE(sink.messages.empty());
        EXPECT_EQ(LoadedBlock(r.image, uint32_t(r.block.size())), r.block);
    }
}

// The expected block of a large random image, decoded sample by sample.
Bytes DecodedBySample(SampleEncoding encoding, const Bytes& stored)
{
    // A reference decoder, one sample at a time, to compare against the loader's two-thread read
    // of large blocks.
    Bytes out;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Each µ-law byte gives one 16-bit sample.
        if (encoding == SampleEncoding::MuLaw) {
            test::PutLE16(out, uint16_t(MuLawToLinear(stored[i])));
        } else if (i % 8 == 0 && i + 8 <= stored.size()) {
            uint64_t bits;
            std::memcpy(&bits, &stored[i], 8);
            // 64-bit integers keep their upper half; doubles go through DoubleSampleToInt, the
            // same rule as Float64SamplesLoadByTheFloatRule.
            const uint32_t v = encoding == SampleEncoding::Int64
                                   ? uint32_t(bits >> 32)
                                   : uint32_t(DoubleSampleToInt(std::bit_cast<double>(bits)));
            test::PutLE32(out, v);
        }
    }
    return out;
}

TEST(LoaderSamples, LargeBlocksReadInTwoHalvesAreWhole)
{
    // Large enough to be read on two threads. The float block's half falls
    // inside a sample (20 MiB + 6 bytes), which must still be converted
    // whole; so do the halves of the decoded 64-bit and u-law blocks.
    constexpr uint32_t kSize = (20u << 20) + 6;
    std::mt19937 rng(11);
    Bytes random(kSize);
    for (auto& b : random)
        b = uint8_t(rng());
    Bytes expected = random;
    // Converted in place over the whole block in one call, so the result cannot depend on where
    // the loader splits it.
    ConvertFloatBlockToInt(expected.data(), expected.size());
    EXPECT_EQ(LoadedBlock(SimpleWave(3, 2, 44100, 32, random), kSize), expected);

    // A "data" chunk declared longer than the file is cut within the second half.
    constexpr uint32_t kDeclared = 32u << 20;
    // 20 MiB + 3 bytes of a declared 32 MiB: the file ends past the halfway point of the declared
    // size, inside the second half.
    const Bytes present(random.begin(), random.begin() + (20u << 20) + 3);
    EXPECT_EQ(LoadedBlock(TruncatedWave(FmtBody(1, 2, 44100, 16), present, kDeclared), uint32_t(present.size())),
              present);

    // 17 MiB + 4 decoded bytes from doubles and 64-bit integers (with 5 bytes of a partial sample),
    // 17 MiB + 2 from u-law codes.
    const struct {
        const char* name;
        uint16_t tag, bits;
        SampleEncoding encoding;
        // For the 8-byte encodings, (34 MiB + 8) / 8 = 4.25 Mi + 1 samples × 4 bytes = 17 MiB + 4;
        // for u-law, 8.5 Mi + 1 codes × 2 bytes = 17 MiB + 2.
        std::size_t storedBytes;
    } cases[] = {
        {"64-bit float", 3, 64, SampleEncoding::Float64, (17u << 20) * 2 + 8 + 5},
        {"64-bit integer", 1, 64, SampleEncoding::Int64, (17u << 20) * 2 + 8 + 5},
        {"u-law", 7, 8, SampleEncoding::MuLaw, (17u << 19) + 1},
    };
    // 34 MiB + 16 random bytes, enough for the longest stored size above; each case takes its
    // prefix.
    Bytes big((17u << 20) * 2 + 16);
    for (auto& b : big)
        b = uint8_t(rng());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stored(big.begin(), big.begin() + c.storedBytes);
        // The decoded size is the expected block size, so the check also covers how many samples
        // the loader keeps.
        const Bytes decoded = DecodedBySample(c.encoding, stored);
        EXPECT_EQ(LoadedBlock(SimpleWave(c.tag, 2, 44100, c.bits, stored), uint32_t(decoded.size())), decoded);
    }
}

using test::FailingSource;

TEST(LoaderSamples, AShortReadOfDecodedSamplesFailsTheLoad)
{
    Bytes samples(4000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint8_t(i * 13 + 1);
    // Plain 16-bit, 32- and 64-bit floats, 64-bit integers and both G.711 tags: each decode path
    // must notice a short read.
    const std::pair<uint16_t, uint16_t> formats[] = {{1, 16}, {3, 32}, {3, 64}, {1, 64}, {7, 8}, {6, 8}};
    for (auto [tag, bits] : formats) {
        // SimpleWave's samples start at file offset 44: a 12-byte RIFF header, a 24-byte fmt chunk
        // and an 8-byte data header.
        const Bytes image = SimpleWave(tag, 2, 44100, bits, samples);
        // Into the first sample, inside one, and the very last byte.
        for (uint64_t failFrom : {uint64_t(44), uint64_t(45), uint64_t(44 + 2001), uint64_t(image.size() - 1)}) {
            SCOPED_TRACE(testing::Message() << "tag " << tag << ", " << bits << " bits, reads fail from " << failFrom);
            FailingSource source(image, failFrom);
            RecordingSink sink;
            WaveRecords records;
            // A failed read yields the read-failure message and no block; no partial block is
            // kept.
            EXPECT_FALSE(LoadBatchSource(source, "in.wav", records, sink));
            EXPECT_EQ(sink.messages, (std::vector<Message>{kReadFailed}));
            EXPECT_TRUE(records.Input.InputData.isNull());

            auto chunks = WalkWaveChunks(source);
            ASSERT_TRUE(chunks);
            Bytes window(64);
            // Maps the failing file byte to a block offset, dataSize/storedSize per stored byte,
            // rounded down to a multiple of 4. For µ-law at file offset 2045: 2001 × 8000 / 4000 =
            // 4002, rounded to 4000. The 64-byte window then reads stored bytes 2000 to 2031,
            // which include the failing one.
            const uint64_t from = (failFrom - 44) * chunks->dataSize / chunks->storedSize / 4 * 4;
            // The same failure must show through ReadSampleBytes as well.
            EXPECT_FALSE(ReadSampleBytes(source, *chunks, from, window.size(), window.data()));
        }
    }
}

// Reads of any range, at any offset, give the bytes of the whole block, and
// zeros past its end, whether or not the destination starts zeroed.
TEST(LoaderSamples, ReadSampleBytesAgreesWithTheWholeBlockAtEveryOffset)
{
    Bytes raw(61);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(i * 37 + 11);
    // 61 bytes divides evenly into none of the sample sizes, so every image has a trailing partial
    // sample or code. The last image declares far more than the file holds.
    const Bytes images[] = {
        SimpleWave(1, 2, 44100, 16, raw), SimpleWave(1, 1, 44100, 24, raw),
        SimpleWave(3, 1, 44100, 32, raw),  // a trailing partial float
        SimpleWave(3, 2, 44100, 64, raw),  // a trailing partial double
        SimpleWave(1, 1, 44100, 64, raw), SimpleWave(7, 1, 8000, 8, raw),
        SimpleWave(6, 2, 8000, 8, raw),   TruncatedWave(FmtBody(3, 1, 44100, 64), raw, 0xFFFFFFFF),
    };
    for (const Bytes& image : images) {
        MemorySource source(image);
        auto chunks = WalkWaveChunks(source);
        ASSERT_TRUE(chunks);
        SCOPED_TRACE(MainInfoLine(chunks->format, chunks->encoding));
        // The whole block read in one call, as the reference for every ranged read below.
        const InputBlock whole = ReadWholeSamples(source, *chunks);
        ASSERT_EQ(whole.InputSize, chunks->dataSize);
        Bytes block(whole.InputData.data(), whole.InputData.data() + whole.InputSize);
        // 24 zero bytes of padding: offsets run up to dataSize + 7 and counts up to 16, so every
        // expected slice ends at most at dataSize + 23.
        block.resize(block.size() + 24, 0);
        for (uint64_t offset = 0; offset < chunks->dataSize + 8; ++offset) {
            for (std::size_t count : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16}) {
                Bytes dirty(count, 0xEE), clean(count, 0);
                // The destination starts filled with 0xEE, so any byte the read leaves unwritten
                // shows as a mismatch.
                ASSERT_TRUE(ReadSampleBytes(source, *chunks, offset, count, dirty.data()));
                // The same read with the trailing true flag into a destination that is already
                // zero must give the same bytes.
                ASSERT_TRUE(ReadSampleBytes(source, *chunks, offset, count, clean.data(), true));
                const Bytes expected(block.begin() + offset, block.begin() + offset + count);
                ASSERT_EQ(dirty, expected) << "offset " << offset << ", count " << count;
                ASSERT_EQ(clean, expected) << "offset " << offset << ", count " << count << ", zeroed";
            }
        }
    }
}

// A load that fails must leave every record as the last successful one left it.
TEST(LoaderAtomic, FailedLoadKeepsPreviousRecords)
{
    TempDir dir;
    // An extensible float file with mask 0x3, so a failed load that reset the encoding, width or
    // mask would show.
    const std::string good = dir.file("good.wav");
    test::WriteFile(
        good, Riff({Chunk("fmt ", ExtensibleFmtBody(2, 48000, 32, 3, 0x3)), Chunk("data", Floats({0.5f, -0.5f}))}));
    const std::string notWave = dir.file("text.wav");
    test::WriteFile(notWave, Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'});
    const std::string fourBit = dir.file("four.wav");
    test::WriteFile(fourBit, SimpleWave(1, 2, 22050, 4, Bytes(4, 0x77)));
    const std::string noData = dir.file("nodata.wav");
    test::WriteFile(noData, Riff({Chunk("fmt ", FmtBody(1, 2, 8000, 8))}));
    const std::string twelveBit = dir.file("twelve.wav");
    test::WriteFile(twelveBit, SimpleWave(1, 2, 8000, 12, Bytes(6, 0x12)));
    const std::string zeroRate = dir.file("zero-rate.wav");
    test::WriteFile(zeroRate, SimpleWave(1, 2, 0, 16, Bytes(8, 0x12)));
    // Never written, so this path does not exist.
    const std::string missing = dir.file("missing.wav");

    using Loader = bool (*)(const std::string&, WaveRecords&, MessageSink&);
    // Both operations must keep the records whole on failure, across every kind of refusal in the
    // list.
    const std::pair<const char*, Loader> loaders[] = {{"LoadWaveFile", LoadWaveFile}, {"LoadBatchFile", LoadBatchFile}};
    for (const auto& [loaderName, load] : loaders) {
        for (const std::string& bad : {notWave, fourBit, noData, twelveBit, zeroRate, missing}) {
            SCOPED_TRACE(std::string(loaderName) + " " + bad);
            WaveRecords records;
            RecordingSink sink;
            // Each refusal starts from fresh records loaded from the good file.
            ASSERT_TRUE(load(good, records, sink));
            const WAVEFORMATEX format = records.SourceFormat;
            // The block's address is kept, so the check below shows the same block was kept, not
            // merely equal bytes.
            const uint8_t* block = records.Input.InputData.data();
            const Bytes samples(block, block + records.Input.InputSize);

            sink.messages.clear();
            EXPECT_FALSE(load(bad, records, sink));
            // Each refusal reports exactly one message, whichever its kind.
            EXPECT_EQ(sink.messages.size(), 1u);
            EXPECT_EQ(records.SourceFormat, format);
            EXPECT_EQ(records.SourceEncoding, SampleEncoding::Float32);
            EXPECT_EQ(records.SourceSampleBits, 32u);
            EXPECT_EQ(records.SourceChannelMask, 0x3u);
            EXPECT_EQ(records.Input.InputData.data(), block);
            ASSERT_EQ(records.Input.InputSize, samples.size());
            EXPECT_EQ(Bytes(block, block + samples.size()), samples);
        }
    }
}

TEST(LoaderAtomic, SuccessfulLoadReplacesEverything)
{
    TempDir dir;
    const std::string first = dir.file("first.wav");
    // An extensible µ-law file with mask 0x4, so the second load must reset the encoding to
    // integer PCM and the mask to 0, not merely overwrite the format.
    test::WriteFile(first, Riff({Chunk("fmt ", ExtensibleFmtBody(1, 8000, 8, 7, 0x4)), Chunk("data", Bytes{1, 2})}));
    const std::string second = dir.file("second.wav");
    test::WriteFile(second, SimpleWave(1, 2, 44100, 16, kPcm16));
    WaveRecords records;
    RecordingSink sink;
    ASSERT_TRUE(LoadWaveFile(first, records, sink));
    EXPECT_EQ(records.SourceEncoding, SampleEncoding::MuLaw);
    ASSERT_TRUE(LoadWaveFile(second, records, sink));
    EXPECT_EQ(records.SourceFormat, Format(1, 2, 44100, 176400, 4, 16));
    EXPECT_EQ(records.SourceEncoding, SampleEncoding::IntegerPcm);
    EXPECT_EQ(records.SourceSampleBits, 16u);
    EXPECT_EQ(records.SourceChannelMask, 0u);
    ASSERT_EQ(records.Input.InputSize, kPcm16.size());
    EXPECT_EQ(Bytes(records.Input.InputData.data(), records.Input.InputData.data() + 8), kPcm16);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ under AddressSanitizer; Clang reports it through __has_feature,
// which is only tested where it is defined.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A file of `dataBytes` sample bytes after the header of `image` (whose
// "data" chunk is last and declares them), all zero, never written out.
class HugeSource final : public ByteSource {
public:
    // Keeps a reference to image, so the image must outlive the source. Its length is the header
    // plus dataBytes zero bytes, none of them allocated.
    HugeSource(const Bytes& image, uint64_t dataBytes) : image_(image), length_(image.size() + dataBytes) {}
    uint64_t length() const override { return length_; }
    std::size_t readAt(uint64_t offset, void* destination, std::size_t count) override
    {
        // Clamps the count to what remains before the end, and to 0 at or past it, as a short read
        // at end of file.
        const std::size_t n = std::size_t(std::min<uint64_t>(count, offset < length_ ? length_ - offset : 0));
        // Zero fill first, then the header bytes copied over the part of the range that falls
        // inside the image.
        std::memset(destination, 0, n);
        if (offset < image_.size())
            std::memcpy(destination, image_.data() + offset, std::min<std::size_t>(n, image_.size() - offset));
        return n;
    }

private:
    const Bytes& image_;
    uint64_t length_;
};

TEST(LoaderAtomic, UnallocatableDataChunkIsReportedAndKeepsState)
{
    // The test limits the address space; it is skipped under the sanitizer rather than left to
    // fail.
    if (kAddressSanitizer)
        GTEST_SKIP() << "address-space limits and the sanitizer's shadow memory do not mix";
    // In a child whose address space is too small for a 4 GiB block; the
    // u-law file's block (twice its 2.5 GiB) is larger than any block can be.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 512 MiB of address space: the small good file loads, but neither huge block can be
        // allocated.
        rlimit limit{std::size_t(512) << 20, std::size_t(512) << 20};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(10);
        WaveRecords records;
        RecordingSink sink;
        Bytes good = SimpleWave(1, 2, 44100, 16, kPcm16);
        MemorySource goodSource(good);
        // Exit codes number the step that went wrong; the parent turns them back into a message.
        if (!LoadBatchSource(goodSource, "good", records, sink))
            ::_exit(11);
        // Declares 0xFFFFFF00 bytes, a block of about 4 GiB. The u-law file's 0xA0000000 codes
        // would expand to twice that, 5 GiB.
        const Bytes pcm = TruncatedWave(FmtBody(1, 2, 44100, 16), {}, 0xFFFFFF00u);
        const Bytes muLaw = TruncatedWave(FmtBody(7, 1, 8000, 8), {}, 0xA0000000u);
        HugeSource pcmSource(pcm, 0xFFFFFF00u), muLawSource(muLaw, 0xA0000000u);
        for (ByteSource* huge : {static_cast<ByteSource*>(&pcmSource), static_cast<ByteSource*>(&muLawSource)}) {
            // Two operations on two sources: four refusals, each of which must report out of
            // memory.
            for (int op = 0; op < 2; ++op) {
                bool loaded = op == 0 ? LoadWaveSource(*huge, "huge", records, sink)
                                      : LoadBatchSource(*huge, "huge", records, sink);
                if (loaded)
                    ::_exit(12);
            }
        }
        // Exactly four out-of-memory warnings, one per refused load, and nothing else.
        if (sink.messages != std::vector<Message>(4, Message(MessageIcon::Warning, texts::kOutOfMemory)))
            ::_exit(13);
        // After all four refusals the records still hold the good file's block and format.
        if (records.Input.InputSize != kPcm16.size() ||
            !std::equal(kPcm16.begin(), kPcm16.end(), records.Input.InputData.data()) ||
            !(records.SourceFormat == Format(1, 2, 44100, 176400, 4, 16)) ||
            records.SourceEncoding != SampleEncoding::IntegerPcm)
            ::_exit(14);
        ::_exit(0);
    }
    // The child always leaves through _exit, so gtest's teardown and the process's exit handlers
    // never run there.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A signal, such as a crash under the limit, is reported separately from a nonzero exit code.
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setrlimit, 11 first load, 12 huge load succeeded, "
                                         "13 wrong messages, 14 records changed";
}

TEST(WaveTexts, MainInfoLineAndListInfoText)
{
    struct Row {
        WAVEFORMATEX format;
        SampleEncoding encoding;
        const char* main;
        const char* list;
    };
    using E = SampleEncoding;
    // Only one channel reads "mono"; rows with 0, 2 and 6 channels all read "stereo". The main
    // line adds "(float)", "(u-law)" or "(A-law)" by encoding; the list text never does. Zero and
    // maximal field values print as plain numbers.
    const Row rows[] = {
        {Format(1, 2, 44100, 176400, 4, 16), E::IntegerPcm, "16bit , 44100Hz , stereo", "16bit , 44100Hz , stereo"},
        {Format(3, 1, 48000, 192000, 4, 32), E::Float32, "32bit(float) , 48000Hz , mono", "32bit , 48000Hz , mono"},
        {Format(1, 2, 96000, 576000, 6, 24), E::IntegerPcm, "24bit , 96000Hz , stereo", "24bit , 96000Hz , stereo"},
        {Format(3, 2, 44100, 352800, 8, 32), E::Float32, "32bit(float) , 44100Hz , stereo", "32bit , 44100Hz , stereo"},
        {Format(3, 2, 44100, 705600, 16, 64), E::Float64, "64bit(float) , 44100Hz , stereo",
         "64bit , 44100Hz , stereo"},
        {Format(1, 1, 96000, 768000, 8, 64), E::Int64, "64bit , 96000Hz , mono", "64bit , 96000Hz , mono"},
        {Format(7, 1, 8000, 8000, 1, 8), E::MuLaw, "8bit(u-law) , 8000Hz , mono", "8bit , 8000Hz , mono"},
        {Format(6, 2, 8000, 16000, 2, 8), E::ALaw, "8bit(A-law) , 8000Hz , stereo", "8bit , 8000Hz , stereo"},
        {Format(kFormatExtensible, 2, 8000, 16000, 2, 8, 22), E::MuLaw, "8bit(u-law) , 8000Hz , stereo",
         "8bit , 8000Hz , stereo"},
        {Format(1, 1, 8000, 8000, 1, 8), E::IntegerPcm, "8bit , 8000Hz , mono", "8bit , 8000Hz , mono"},
        {Format(1, 0, 0, 0, 0, 0), E::Unsupported, "0bit , 0Hz , stereo", "0bit , 0Hz , stereo"},
        {Format(1, 6, 4294967295u, 0, 0, 65535), E::Unsupported, "65535bit , 4294967295Hz , stereo",
         "65535bit , 4294967295Hz , stereo"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(MainInfoLine(r.format, r.encoding), r.main);
        EXPECT_EQ(ListInfoText(r.format), r.list);
    }
    // The path goes into the message as given, spaces included.
    EXPECT_EQ(texts::CannotConvert("/music/a b.wav"), "File /music/a b.wav is in a format that can not be converted.");
}

TEST(PathParts, FolderAndFileName)
{
    struct Row {
        const char* path;
        const char* folder;
        const char* name;
    };
    // The folder is everything up to and including the last '/', the name is the rest. Neither '\'
    // nor ':' splits a path, and non-ASCII bytes are kept as given.
    const Row rows[] = {
        {"/home/user/music/take 1.wav", "/home/user/music/", "take 1.wav"},
        {"/a.wav", "/", "a.wav"},
        {"a.wav", "", "a.wav"},
        {"rel/dir/a.wav", "rel/dir/", "a.wav"},
        {"/music/", "/music/", ""},
        {"//double//a.wav", "//double//", "a.wav"},
        {"C:\\music\\a.wav", "", "C:\\music\\a.wav"},  // neither '\' nor ':' separates here
        {"/m\xC3\xBAsica/\xE9\x9F\xB3.wav", "/m\xC3\xBAsica/", "\xE9\x9F\xB3.wav"},
        {"/odd/\x81\x5C.wav", "/odd/", "\x81\x5C.wav"},  // bytes kept as given
        {"", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(FolderPart(r.path), r.folder);
        EXPECT_EQ(FileNamePart(r.path), r.name);
        // For every row, folder followed by name gives back the whole path, so no byte is lost or
        // added.
        EXPECT_EQ(FolderPart(r.path) + FileNamePart(r.path), r.path);
    }
}

TEST(PathParts, JoinPath)
{
    // A '/' is added only when the folder lacks one at its end.
    EXPECT_EQ(JoinPath("/out", "a.wav"), "/out/a.wav");
    EXPECT_EQ(JoinPath("/out/", "a.wav"), "/out/a.wav");
    EXPECT_EQ(JoinPath("rel", "a.wav"), "rel/a.wav");
    EXPECT_EQ(JoinPath("/", "a.wav"), "/a.wav");
    // A folder choice without a path puts the file at the root.
    EXPECT_EQ(JoinPath("", "a.wav"), "/a.wav");
    EXPECT_EQ(JoinPath("/out", "\xE9\x9F\xB3.wav"), "/out/\xE9\x9F\xB3.wav");
}

}  // namespace
}  // namespace quorvant
