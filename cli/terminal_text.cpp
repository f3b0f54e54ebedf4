#include "cli/terminal_text.h"

#include <unistd.h>

#include "io/path_parts.h"

namespace quorvant::cli {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendEscaped(std::string& out, unsigned char c)
{
    static constexpr char kNamed[] = "abtnvfr";  // 0x07 to 0x0D
    out += '\\';
    if (c == '\\') {
        out += '\\';
    } else if (c >= 0x07 && c <= 0x0D) {
        out += kNamed[c - 0x07];
    } else {
        out += char('0' + (c >> 6));
        out += char('0' + ((c >> 3) & 7));
        out += char('0' + (c & 7));
    }
}

// Message text around a name: its line breaks are the message's own.
std::string EscapeAllButLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (IsControl(c) && c != '\n')
            AppendEscaped(out, c);
        else
            out += char(c);
    }
    return out;
}

}  // namespace

std::string EscapeControlBytes(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        if (IsControl(c) || c == '\\')
            AppendEscaped(out, c);
        else
            out += char(c);
    }
    return out;
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::string NameFor(std::FILE* stream, std::string_view name)
{
    return IsTerminal(stream) ? EscapeControlBytes(name) : std::string(name);
}

std::string EscapeNameInMessage(std::string_view text, std::string_view path)
{
    // Searched from the end: in every message the name is followed only by
    // plain words (" is not an effective WAVE file.", "]"), so a name that
    // holds the message's own line break or words cannot be taken for it.
    std::string_view name = path;
    std::size_t at = path.empty() ? std::string_view::npos : text.rfind(path);
    if (at == std::string_view::npos) {
        const std::string fileName = FileNamePart(path);
        name = path.substr(path.size() - fileName.size());
        at = name.empty() ? std::string_view::npos : text.rfind(name);
    }
    if (at == std::string_view::npos)
        return EscapeAllButLineBreaks(text);
    return EscapeAllButLineBreaks(text.substr(0, at)) + EscapeControlBytes(text.substr(at, name.size())) +
           EscapeAllButLineBreaks(text.substr(at + name.size()));
}

}  // namespace quorvant::cli
