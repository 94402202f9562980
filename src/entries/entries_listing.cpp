#include "entries_listing.h"

#include "textlines.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace entries {

namespace {

std::string lowered(std::string_view Text)
{
    std::string lower(Text);
    std::transform(lower.begin(), lower.end(), lower.begin(), text::lowerAscii);
    return lower;
}

std::string escapedControl(unsigned Code, bool Wide)
{
    char text[8];
    std::snprintf(text, sizeof text, Wide ? "\\u%04x" : "\\x%02x", Code);
    return text;
}

// True for a byte that shown() writes otherwise than as it is.
bool needsEscape(unsigned char c, bool ToTerminal, bool AsStored)
{
    if (c == '\\' || c == '\t')
        return !AsStored;
    if (c == '\n' || c == '\r')
        return !AsStored || ToTerminal;
    return ToTerminal && (c < 0x20 || c == 0x7f || c == 0xc2);
}

// Appends a list line's field (every line-breaking character escaped), or a
// text as stored (AsStored: only what would act on a terminal is escaped,
// and tab stays a tab). Runs of bytes that need nothing go on whole.
void appendShown(std::string& Out, std::string_view Field, bool ToTerminal, bool AsStored)
{
    for (std::size_t at = 0; at < Field.size();) {
        std::size_t plain = at;
        while (plain < Field.size() && !needsEscape(static_cast<unsigned char>(Field[plain]), ToTerminal, AsStored))
            ++plain;
        Out.append(Field.data() + at, plain - at);
        if (plain == Field.size())
            return;
        const auto c = static_cast<unsigned char>(Field[plain]);
        at = plain + 1;
        if (c == '\\')
            Out += "\\\\";
        else if (c == '\t')
            Out += "\\t";
        else if (c == '\n' && !AsStored)
            Out += "\\n";
        else if (c == '\r')
            Out += "\\r";
        else if (c == 0xc2 && at < Field.size() && static_cast<unsigned char>(Field[at]) >= 0x80 &&
                 static_cast<unsigned char>(Field[at]) <= 0x9f)
            Out += escapedControl(static_cast<unsigned char>(Field[at++]), true);
        else if (c == 0xc2)
            Out += static_cast<char>(c);
        else
            Out += escapedControl(c, false);
    }
}

std::string shown(std::string_view Field, bool ToTerminal, bool AsStored)
{
    std::string out;
    appendShown(out, Field, ToTerminal, AsStored);
    return out;
}

}  // namespace

std::string listed(std::string_view Field, bool ToTerminal) { return shown(Field, ToTerminal, false); }

Listing::Listing(const std::string& Text, bool ToTerminal, Printer Print)
    : Wanted(lowered(Text)), ToTerminal(ToTerminal), Print(std::move(Print))
{
}

bool Listing::holds(std::string_view Text) const { return lowered(Text).find(Wanted) != std::string::npos; }

void Listing::messageLine(std::int64_t, std::string_view Line)
{
    if (MessageHolds || Wanted.empty())
        return;
    std::string joined = Tail;
    if (!FirstLine)
        joined += '\n';
    joined.append(Line.data(), Line.size());
    FirstLine = false;
    MessageHolds = holds(joined);
    const std::size_t keep = Wanted.size() - 1;
    Tail = joined.size() > keep ? joined.substr(joined.size() - keep) : joined;
}

bool Listing::entryRead(std::int64_t Number, const Fields& Entry)
{
    if (Wanted.empty() || MessageHolds || holds(Entry.Title)) {
        Line = std::to_string(Number);
        for (const std::string* field : {&Entry.Date, &Entry.Title, &Entry.User, &Entry.Email}) {
            Line += '\t';
            appendShown(Line, *field, ToTerminal, false);
        }
        Line += '\n';
        Print(Line);
    }
    MessageHolds = false;
    FirstLine = true;
    Tail.clear();
    return true;
}

bool EntryFinder::entryRead(std::int64_t Number, const Fields& Fields)
{
    if (Number != Wanted)
        return true;
    Found = true;
    Entry = Fields;
    return false;
}

MessagePrinter::MessagePrinter(std::int64_t Number, bool ToTerminal, Printer Print)
    : Wanted(Number), ToTerminal(ToTerminal), Print(std::move(Print))
{
}

void MessagePrinter::messageLine(std::int64_t Number, std::string_view Line)
{
    if (Number == Wanted)
        Print(shown(Line, ToTerminal, true) + "\n");
}

bool MessagePrinter::entryRead(std::int64_t Number, const Fields&) { return Number < Wanted; }

std::string shownFields(const Fields& Entry, bool ToTerminal)
{
    return "Title: " + shown(Entry.Title, ToTerminal, true) + "\nDate: " + shown(Entry.Date, ToTerminal, true) +
           "\nUser: " + shown(Entry.User, ToTerminal, true) + "\nE-Mail: " + shown(Entry.Email, ToTerminal, true) +
           "\n\n";
}

}  // namespace entries
