#pragma once
// File names on their way to a terminal. A name may hold any byte but '/' and
// NUL, so printed as it is, an escape sequence in it would drive the terminal
// (set its title, clear the screen, move the cursor over earlier lines). On a
// terminal such bytes are shown as backslash escapes; a pipe or a file still
// gets the exact bytes, so that scripts can use the names as they are.

#include <cstdio>
#include <string>
#include <string_view>

namespace quorvant::cli {

// Control bytes (0x00-0x1F, 0x7F) as \a \b \t \n \v \f \r or as a backslash and
// three octal digits (\033), and a backslash as "\\", so that every escape reads
// back to one byte. Other bytes, UTF-8 or not, are kept.
std::string EscapeControlBytes(std::string_view name);

// Whether `stream` is a terminal.
bool IsTerminal(std::FILE* stream);

// `name` as it is to be written to `stream`: escaped on a terminal, exact otherwise.
std::string NameFor(std::FILE* stream, std::string_view name);

// A message about the file at `path` made fit for a terminal: the path in it
// (or, when the whole path is not there, its file-name part) is escaped; in the
// rest of the text only control bytes other than the message's own line breaks
// are, so that nothing else the text may hold can drive the terminal either.
std::string EscapeNameInMessage(std::string_view text, std::string_view path);

}  // namespace quorvant::cli
