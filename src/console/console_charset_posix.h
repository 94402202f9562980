// The terminal's character set on POSIX systems. The program's own text is
// UTF-8; at a terminal whose locale names another set, what it shows is
// given in that set and what is typed is taken from it.
#ifndef QUILLET_CONSOLE_CHARSET_POSIX_H
#define QUILLET_CONSOLE_CHARSET_POSIX_H

#include <string>
#include <string_view>

namespace console::system {

// Takes the character set of the user's locale for the terminal, once: a set
// that is neither UTF-8 nor plain ASCII (the set of a locale left unset) is
// kept and converted to; otherwise the program runs in UTF-8 as it is.
void takeTheTerminalsCharacterSet();
// True when that set is not UTF-8, once taken.
bool terminalSetIsNotUtf8();

// Text shown in the terminal's set: as it stands where that is UTF-8, and
// where it is not, a character the set cannot show as "?".
std::string inTerminalSet(std::string_view Utf8);
// Text typed in the terminal's set, in UTF-8.
std::string utf8OfWide(const std::wstring& Wide);
std::wstring wideOfUtf8(std::string_view Utf8);

}  // namespace console::system

#endif
