#include "entries_listing.h"

#include "entries_id.h"
#include "text_shown.h"
#include "textlines.h"

#include <algorithm>
#include <utility>

namespace entries {

namespace {

std::string lowered(std::string_view Text)
{
    std::string lower(Text);
    std::transform(lower.begin(), lower.end(), lower.begin(), text::lowerAscii);
    return lower;
}

// A field of --show: its text, or as typed.
std::string shownField(std::string_view Field, Showing How)
{
    return How == Showing::Raw ? std::string(Field) : text::shown(Field, text::Shown::Lines);
}

}  // namespace

std::string listed(std::string_view Field) { return text::shown(Field, text::Shown::ListField); }

Listing::Listing(const std::string& Text, Printer Print) : Wanted(lowered(Text)), Print(std::move(Print)) {}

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
    const bool listed = Wanted.empty() || MessageHolds || holds(Entry.Title);
    MessageHolds = false;
    FirstLine = true;
    Tail.clear();
    if (!listed)
        return true;
    Line = std::to_string(Number);
    for (const std::string* field : {&Entry.Date, &Entry.Title, &Entry.User, &Entry.Email}) {
        Line += '\t';
        text::appendShown(Line, *field, text::Shown::ListField);
    }
    Line += '\t';
    Line += idOf(Entry.Hash);
    Line += '\n';
    return Print(Line);
}

EntryNamed::EntryNamed(std::int64_t Number, std::string Prefix, std::initializer_list<LooksForEntry*> Told)
    : Number(Number), Prefix(std::move(Prefix)), Told(Told)
{
    tell(0);
}

void EntryNamed::tell(std::int64_t Chosen)
{
    for (LooksForEntry* pass : Told)
        pass->lookFor(Chosen);
}

bool EntryNamed::entryRead(std::int64_t Read, const Fields& Entry)
{
    const bool byNumber = Read == Number;
    const bool byName = !Prefix.empty() && idOf(Entry.Hash).compare(0, Prefix.size(), Prefix) == 0;
    if (!byNumber && !byName)
        return true;
    if (byName && std::find(Hashes.begin(), Hashes.end(), Entry.Hash) != Hashes.end())
        return true;  // alike an entry named before
    Named.push_back(Read);
    Hashes.push_back(Entry.Hash);
    tell(Named.size() == 1 ? Read : 0);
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

MessagePrinter::MessagePrinter(std::int64_t Number, Showing How, Printer Print)
    : Wanted(Number), How(How), Print(std::move(Print))
{
}

void MessagePrinter::messageLine(std::int64_t Number, std::string_view Line)
{
    if (Number == Wanted && Printing)
        Printing = Print(shownField(Line, How) + "\n");
}

// A message whose output failed ends the reading with its entry.
bool MessagePrinter::entryRead(std::int64_t Number, const Fields&) { return Number < Wanted && Printing; }

std::string shownFields(const Fields& Entry, Showing How)
{
    return "Title: " + shownField(Entry.Title, How) + "\nDate: " + shownField(Entry.Date, How) +
           "\nUser: " + shownField(Entry.User, How) + "\nE-Mail: " + shownField(Entry.Email, How) + "\n\n";
}

}  // namespace entries
