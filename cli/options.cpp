/*
 * Parses argv into Options in one left-to-right pass. Plain words, and everything after "--",
 * become operands; single-dash words are runs of short flags; double-dash words are long options,
 * whose value follows "=" or comes from the next argument. Each value is checked as it is read,
 * and a bad one throws UsageError listing the accepted choices. A repeated value option keeps its
 * last value. After the loop the operand count is checked: the batch form needs at least one INPUT
 * with "-" given at most once, and the single form exactly INPUT and OUTPUT.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "cli/choices.h"

namespace quorvant::cli {

namespace {

int ParseBits(std::string_view value)
{
    auto it = std::find(kBitNames.begin(), kBitNames.end(), value);
    if (it == kBitNames.end())
        throw UsageError("invalid --bits value '" + std::string(value) + "' (choose " + BitNamesList() + ")");
    // The index is the position in kBitNames, so "24" gives 2.
    return int(it - kBitNames.begin());
}

// Plain decimal digits without a leading zero: "044100", "+8000" or
// "44100.0" are refused rather than guessed at.
std::optional<uint64_t> PlainNumber(std::string_view value)
{
    // More than 10 digits is refused before parsing, and a lone "0" falls to the leading-zero
    // test. Ten digits can still exceed UINT32_MAX (9999999999), so each caller checks its own
    // limit.
    if (value.empty() || value.size() > 10 || value[0] == '0' ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t n = 0;
    // This cannot fail: at most 10 digits remain, and they fit in uint64_t.
    std::from_chars(value.data(), value.data() + value.size(), n);
    return n;
}

uint32_t ParseRate(std::string_view value)
{
    auto n = PlainNumber(value);
    if (!n || *n > UINT32_MAX)
        throw UsageError("invalid --rate value '" + std::string(value) + "' (choose a whole number of Hz, " +
                         RateRangeText() + ")");
    return uint32_t(*n);
}

unsigned ParseChannels(std::string_view value)
{
    if (value == "stereo")
        return 2;
    if (value == "mono")
        return 1;
    auto n = PlainNumber(value);
    // Zero was already refused by PlainNumber. Counts from 3 to kMaxChannels pass here and are
    // checked against the input's count later, in TargetFor.
    if (!n || *n > kMaxChannels)
        throw UsageError("invalid --channels value '" + std::string(value) + "' (choose " + ChannelNamesList() +
                         ", where N is the input's own count, 3 to " + std::to_string(kMaxChannels) + ")");
    return unsigned(*n);
}

// Short flags, alone or run together ("-qn").
bool ApplyShortFlags(std::string_view arg, Options& options)
{
    for (char c : arg.substr(1)) {
        switch (c) {
        // -h ends the parse at once, so every word after it is ignored, even an invalid one.
        case 'h': options.action = Options::Action::Help; return true;
        // -q and -v cancel each other and the last one wins, so "-vq" is quiet.
        case 'q':
            options.quiet = true;
            options.verbose = false;
            break;
        case 'v':
            options.verbose = true;
            options.quiet = false;
            break;
        case 'n': options.noClobber = true; break;
        // The message quotes the whole word, e.g. "-qx", not just the unknown letter.
        default: throw UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    return false;
}

}  // namespace

Options ParseOptions(int argc, const char* const* argv)
{
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone "-" is an operand: standard input or output.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] != '-') {
            if (ApplyShortFlags(arg, options))
                return options;
            continue;
        }

        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        // Only the first '=' splits, so "--out-dir=a=b" names the folder "a=b".
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }

        const bool flag = name == "--help" || name == "--version" || name == "--quiet" || name == "--verbose" ||
                          name == "--no-clobber";
        if (flag) {
            if (inlineValue)
                throw UsageError("option " + std::string(name) + " takes no value");
            if (name == "--help" || name == "--version") {
                options.action = name == "--help" ? Options::Action::Help : Options::Action::Version;
                return options;
            }
            if (name == "--quiet")
                ApplyShortFlags("-q", options);
            else if (name == "--verbose")
                ApplyShortFlags("-v", options);
            else
                options.noClobber = true;
            continue;
        }
        // An unknown long name is refused before any value is taken for it.
        if (name != "--bits" && name != "--rate" && name != "--channels" && name != "--out-dir")
            throw UsageError("unknown option '" + std::string(arg) + "'");

        std::string_view value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < argc) {
            // The next word is taken even if it starts with '-', so "--out-dir -x" names the
            // folder "-x".
            value = argv[++i];
        } else {
            throw UsageError("option " + std::string(name) + " needs a value");
        }

        if (name == "--bits") {
            options.widthIndex = ParseBits(value);
        } else if (name == "--rate") {
            options.rate = ParseRate(value);
        } else if (name == "--channels") {
            options.channels = ParseChannels(value);
        } else {
            if (value.empty())
                throw UsageError("the --out-dir folder is empty");
            options.outDir = std::string(value);
        }
    }

    if (options.batch()) {
        if (options.operands.empty())
            throw UsageError("no INPUT given for --out-dir");
        // Standard input can be read once only.
        if (std::count(options.operands.begin(), options.operands.end(), kStdioOperand) > 1)
            throw UsageError("standard input ('-') can be given only once");
    } else if (options.operands.size() < 2) {
        throw UsageError("missing INPUT or OUTPUT");
    } else if (options.operands.size() > 2) {
        throw UsageError("too many operands (use --out-dir DIR for several inputs)");
    }
    return options;
}

}  // namespace quorvant::cli
