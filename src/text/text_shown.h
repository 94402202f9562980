// Text that came from outside the program (another user's entry, a path in a
// shared settings file, the mount table), made safe to show: whatever reads
// it, a terminal, a pager or a script reading lines, sees the characters
// themselves and nothing that acts. One rule for every output, a terminal
// or a pipe alike, since a pipe usually ends at a terminal.
#ifndef QUILLET_TEXT_SHOWN_H
#define QUILLET_TEXT_SHOWN_H

#include <string>
#include <string_view>

namespace text {

// Escaped in every form: the C0 controls (tab, LF and CR as \t, \n and \r,
// the others as \x1b), DEL, the C1 controls (\u009b), the marks, embeddings,
// overrides and isolates that reorder text (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), U+FEFF, the line separators U+2028 and
// U+2029, and each byte of what is not well-formed UTF-8 (\xff). The joiners
// (U+200B-U+200D) and every other character stay as they are.
enum class Shown {
    Inline,     // a path or a name inside a message: backslashes as they are
    Lines,      // a field or a message line shown whole: tabs stay tabs
    ListField,  // a field of a tab-separated line: backslashes doubled too
    Editable,   // a field or a line to be edited and read back: tabs stay, backslashes doubled
};

void appendShown(std::string& Out, std::string_view Text, Shown How);
std::string shown(std::string_view Text, Shown How);

// Editable text read back: each escape above turned back into what it
// stands for (\\\\, \\t, \\n, \\r, \\xHH, \\uHHHH), every other byte as it is.
// False at a backslash that begins none; Problem then says which.
bool unshown(std::string_view Escaped, std::string& Text, std::string& Problem);

// Text as the inside of a JSON string: quotes, backslashes and controls
// escaped as JSON requires, and the characters above escaped too, as
// \u009b; a byte that is not UTF-8 as U+FFFD. Every other character as it
// is, in UTF-8.
void appendJson(std::string& Out, std::string_view Text);

}  // namespace text

#endif
