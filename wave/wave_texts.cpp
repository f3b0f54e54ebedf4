/*
 * Builds the describing texts: Describe joins width, rate and a channel word around a marker,
 * MainInfoLine picks that marker from the encoding, the list text passes none, and the refusal
 * texts wrap the path.
 */
#include "wave/wave_texts.h"

#include "wave/messages.h"

namespace quorvant {

namespace {
std::string Describe(const WAVEFORMATEX& f, const char* marker)
{
    // Only a count of 1 reads "mono"; every other count reads "stereo".
    return std::to_string(f.wBitsPerSample) + "bit" + marker + " , " + std::to_string(f.nSamplesPerSec) + "Hz , " +
           (f.nChannels == 1 ? "mono" : "stereo");
}
}  // namespace

std::string MainInfoLine(const WAVEFORMATEX& format, SampleEncoding encoding)
{
    const char* marker = "";
    // An unlisted integer encoding keeps the empty marker, e.g. "16bit , 44100Hz , stereo".
    if (IsFloatEncoding(encoding))
        marker = "(float)";
    else if (encoding == SampleEncoding::MuLaw)
        marker = "(u-law)";
    else if (encoding == SampleEncoding::ALaw)
        marker = "(A-law)";
    return Describe(format, marker);
}

std::string ListInfoText(const WAVEFORMATEX& format) { return Describe(format, ""); }

std::string texts::NotWave(const std::string& path) { return "File " + path + " is not an effective WAVE file."; }

std::string texts::CannotConvert(const std::string& path)
{
    return "File " + path + " is in a format that can not be converted.";
}

}  // namespace quorvant
