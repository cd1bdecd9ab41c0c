#pragma once
// Text from outside the program (a tag, an operator, a host, a port or file name, a record
// another station wrote, a server's or the system's message) as a terminal is given it. A
// terminal runs control characters as commands: ESC [ 2 J clears the screen, CR rewinds the
// row, OSC 52 writes to the reader's clipboard, a newline starts a row of its own. So none
// reaches it raw; each is shown as an escape, and everything else passes as it is (Czech
// letters, emoji, the degree sign).
//
// The shown form:
//   \xHH  one byte HH of the text, two lowercase hex digits, for
//         - a C0 control, 0x00-0x1f (TAB, LF and CR included: a line stays one line),
//         - DEL, 0x7f,
//         - a C1 control, U+0080-U+009F, each of its two UTF-8 bytes (U+009B: \xc2\x9b),
//         - a byte that is not part of valid UTF-8 (a lone 0xe8: \xe8; an overlong form,
//           a surrogate or a code point past U+10FFFF, byte by byte).
//   \\    one backslash, written so only where an `x` or another backslash comes after it;
//         any other backslash stands for itself. A Windows path (C:\Users\jan\pump.json)
//         reads as typed, and the text `\x1b` shows as `\\x1b`, never as an escape.
// Reading the shown form back (\\ a backslash, \xHH a byte, any other \ itself) gives the
// bytes of the text exactly.
//
// The escaping is done once, where a line is written to the terminal: a listing escapes
// each line (or each outside value) as it prints it, the command line its error message
// as a whole. Text that goes into JSON or CSV keeps the escaping of those formats instead.

#include <string>
#include <string_view>

// `text` with every control character, every invalid UTF-8 byte and each backslash that
// needs it escaped as above; text with none of them comes back unchanged.
std::string ShownText(std::string_view text);

// JSON text, as nlohmann's dump writes it (valid UTF-8: dumped with error_handler replace),
// with DEL and the C1 controls, which JSON allows raw in a string, written as \u007f and
// \u0080-\u009f: the same JSON, with no byte a terminal runs as a command.
std::string JsonWithoutRawControls(std::string json);

// `j` dumped for a terminal or a pipe: an invalid UTF-8 byte in a string becomes U+FFFD
// rather than an exception, and no control character is left raw.
template <class Json>
std::string ShownJson(const Json& j, int indent = -1)
{
    return JsonWithoutRawControls(j.dump(indent, ' ', false, Json::error_handler_t::replace));
}
