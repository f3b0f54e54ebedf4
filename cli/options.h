#pragma once
// The command line of quorvant-convert, parsed into what the run needs.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvant::cli {

struct Options {
    enum class Action { Convert, Help, Version };
    Action action = Action::Convert;
    // A choice left out keeps the input's value, file by file.
    std::optional<int> widthIndex;      // position in BitChoices
    std::optional<uint32_t> rate;       // Hz, 1 to 2^32 - 1
    std::optional<unsigned> channels;   // 1, 2, or a count the input must have
    std::optional<std::string> outDir;  // set: batch form
    std::vector<std::string> operands;  // as given, never re-encoded
    bool quiet = false;                 // no notices, no progress line
    bool verbose = false;               // a line for each repair the loader made
    bool noClobber = false;             // an existing output is left alone

    bool batch() const { return outDir.has_value(); }
};

// The operand that names standard input or standard output.
inline constexpr const char* kStdioOperand = "-";

// A command line that cannot be run; the text says what is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// argv[1..argc-1]; throws UsageError. --help and --version end the parse.
Options ParseOptions(int argc, const char* const* argv);

}  // namespace quorvant::cli
