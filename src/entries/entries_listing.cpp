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
    switch (How) {
    case Showing::Raw:
        return std::string(Field);
    case Showing::Editable:
        return text::shown(Field, text::Shown::Editable);
    case Showing::Escaped:
        break;
    }
    return text::shown(Field, text::Shown::Lines);
}

constexpr std::size_t kPiece = std::size_t{1} << 16;

}  // namespace

bool HeldText::add(std::string_view Text)
{
    Held.append(Text.data(), Text.size());
    return Held.size() < InMemory || spill();
}

bool HeldText::printTo(const Printer& Print)
{
    std::string piece;
    for (std::int64_t at = 0; at < Spilled; at += static_cast<std::int64_t>(piece.size())) {
        piece.resize(static_cast<std::size_t>(std::min<std::int64_t>(kPiece, Spilled - at)));
        if (!Spill.readAt(at, &piece[0], piece.size()) || !Print(piece))
            return false;
    }
    return Print(Held);
}

void HeldText::clear()
{
    Held.clear();
    Spilled = 0;
}

bool HeldText::spill()
{
    if (Spill.handle() == fsys::kNoHandle && !Spill.openScratch())
        return false;
    if (!Spill.writeAt(Spilled, Held))
        return false;
    Spilled += static_cast<std::int64_t>(Held.size());
    Held.clear();
    return true;
}

std::string listed(std::string_view Field) { return text::shown(Field, text::Shown::ListField); }

Listing::Listing(const std::string& Text, Printer Print, Format As)
    : Wanted(lowered(Text)), Print(std::move(Print)), As(As)
{
}

void Listing::lookFor(std::int64_t Number) { Only = Number; }

bool Listing::wantsMessage(std::int64_t Number) const
{
    if (Only && Number != *Only)
        return false;
    return As == Format::Json || !Wanted.empty();
}

bool Listing::holds(std::string_view Text) const { return lowered(Text).find(Wanted) != std::string::npos; }

void Listing::messageLine(std::int64_t, std::string_view Line)
{
    if (As == Format::Json && !Failed) {
        Piece.assign(MessageLines++ > 0 ? "\\n" : "");
        text::appendJson(Piece, Line);
        Failed = !Kept.add(Piece);
    }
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
    const bool chosen = !Only || Number == *Only;
    const bool listed = chosen && (Wanted.empty() || MessageHolds || holds(Entry.Title));
    MessageHolds = false;
    FirstLine = true;
    Tail.clear();
    if (Failed)
        return false;
    const bool last = Only && Number >= *Only;
    if (As == Format::Json) {
        const bool printed = !listed || printJson(Number, Entry);
        Kept.clear();
        MessageLines = 0;
        return printed && !last;
    }
    if (!listed)
        return !last;
    ++Listed;
    Line = std::to_string(Number);
    for (const std::string* field : {&Entry.Date, &Entry.Title, &Entry.User, &Entry.Email}) {
        Line += '\t';
        text::appendShown(Line, *field, text::Shown::ListField);
    }
    Line += '\t';
    Line += idOf(Entry.Hash);
    Line += '\n';
    return Print(Line) && !last;
}

bool Listing::printJson(std::int64_t Number, const Fields& Entry)
{
    ++Listed;
    const auto field = [](std::string& Out, const char* Name, std::string_view Text) {
        ((Out += ",\"") += Name) += "\":\"";
        text::appendJson(Out, Text);
        Out += '"';
    };
    Line = "{\"number\":" + std::to_string(Number) + ",\"id\":\"" + idOf(Entry.Hash) + "\",\"style\":\"" +
           (Entry.UnixStyle ? "unix" : "windows") + "\"";
    field(Line, "title", Entry.Title);
    Line += ",\"message\":\"";
    if (!Print(Line) || !Kept.printTo(Print))
        return false;
    Line = Entry.UnixStyle && MessageLines > 0 ? "\\n\"" : "\"";
    field(Line, "email", Entry.Email);
    field(Line, "user", Entry.User);
    field(Line, "date", Entry.Date);
    Line += "}\n";
    return Print(Line);
}

EntryNamed::EntryNamed(std::int64_t Number, const std::string& Prefix, std::initializer_list<LooksForEntry*> Told)
    : Number(Number), Prefix(Prefix), Told(Told)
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
    const bool byName = Prefix.of(Entry.Hash);
    if (!byNumber && !byName)
        return true;
    if (byName && std::find(Hashes.begin(), Hashes.end(), Entry.Hash) != Hashes.end())
        return true;  // alike an entry named before
    if (Named.empty())
        First = Entry;
    Named.push_back(Read);
    Hashes.push_back(Entry.Hash);
    tell(Named.size() == 1 ? Read : 0);
    return true;
}

const Fields* EntryNamed::chosen(std::int64_t& Chosen) const
{
    if (Named.size() != 1)
        return nullptr;
    Chosen = Named.front();
    return &First;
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
