/*
 * Builds the --help text as one string. It splices in the program name, the bit-width and
 * channel-name lists, and the rate range returned by functions from choices.h. The text also
 * states the exit statuses 0, 1 and 2 and how standard streams, fifos and devices are treated as
 * OUTPUT.
 */
#include "cli/usage.h"

#include "cli/choices.h"

namespace quorvant::cli {

// Option descriptions continue at column 18, so continuation lines line up under text such as
// "sample rate" after "  --rate R".
std::string UsageText()
{
    // A std::string so that each + with a string literal yields a std::string. Adjacent literals
    // between the + signs are joined by the compiler into one.
    const std::string program = kProgramName;
    // One line of the text per line of code.
    // clang-format off
    return "Usage: " + program + " [OPTIONS] INPUT OUTPUT\n"
           "       " + program + " [OPTIONS] --out-dir DIR INPUT...\n"
           "Converts WAVE files to another sample width, rate or channel count.\n"
           "A choice left out keeps the input's own value, file by file.\n"
           "\n"
           "Options:\n"
           "  --bits " + BitNamesList() + "\n"
           "                  sample width: 32 is integer, 32float IEEE float\n"
           "                  (default: the input's; a 64-bit float input is written\n"
           "                  as 32float, a 64-bit integer one as 32, u-law and\n"
           "                  A-law as 16)\n"
           "  --rate R        sample rate in Hz, " + RateRangeText() + " (default: the input's)\n"
           "  --channels " + ChannelNamesList() + "\n"
           "                  stereo or 2, mono or 1, or N, the input's own count\n"
           "                  (default: the input's, 1 to 18 channels)\n"
           "  --out-dir DIR   convert every INPUT into DIR under its own file name,\n"
           "                  printing one result line per file; DIR is created\n"
           "                  when missing\n"
           "  -n, --no-clobber  leave an existing output file alone (exit status 1)\n"
           "  -q, --quiet     no notices and no progress line; errors are still shown\n"
           "  -v, --verbose   also tell what was repaired or skipped in each input\n"
           "  -h, --help      show this text\n"
           "  --version       show the version\n"
           "  --              end of options (for file names that start with '-')\n"
           "\n"
           "INPUT '-' reads standard input and OUTPUT '-' writes standard output;\n"
           "with --out-dir, standard input is written as DIR/stdin.wav. A stream\n"
           "(a pipe, a fifo) is read to its end before it is converted. A named\n"
           "OUTPUT that is a regular file only appears, or is replaced, once it is\n"
           "complete; standard output, fifos and devices are written as it goes.\n"
           "\n"
           "Exit status: 0 when every file was converted, 1 when one was not,\n"
           "2 for a wrong command line.\n";
    // clang-format on
}

}  // namespace quorvant::cli
