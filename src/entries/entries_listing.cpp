/*
 * Prints entries as a tab-separated list, as JSON or as shown text, and finds the one entry that a
 * number or the start of an id names. Listing needs an entry's message lines before its
 * entryRead(), which decides whether to list it and clears the state for the next. EntryNamed has
 * to read the file before the passes it tells, through lookFor(), which number to take. False from
 * entryRead() ends a pass, be it finished or failed.
 */
#include "entries_listing.h"

#include "entries_id.h"
#include "text_shown.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace entries {

namespace {

std::string folded(std::string_view Text)
{
    std::string folded;
    CaselessText::appendFolded(folded, Text);
    return folded;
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
    // The scratch file holds the older text, so it is printed before Held. With 150000 bytes
    // spilled the pieces are 65536, 65536 and 18928 bytes.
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
    // The scratch file stays open and is written over from its start, since Spilled alone says how
    // much of it counts.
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

CaselessText::CaselessText(std::string_view Text) : Wanted(folded(Text)) {}

bool CaselessText::in(std::string_view Text)
{
    if (Text.size() < Wanted.size())
        return false;
    Folded.clear();
    appendFolded(Folded, Text);
    return inFolded(Folded);
}

// Where the processor has the instructions for it, sixteen places at a
// time are tried: those where Wanted's first and last bytes both stand.
bool CaselessText::inFolded(std::string_view Folded) const
{
    std::size_t at = 0;
#if defined(__SSE2__)
    // A single byte is left to find() below, since length - 2 would wrap around.
    if (const std::size_t length = Wanted.size(); length >= 2) {
        const __m128i first = _mm_set1_epi8(Wanted.front());
        const __m128i last = _mm_set1_epi8(Wanted.back());
        // The load for the last byte's places must end inside Folded. For 5 bytes wanted in 40, at
        // takes 0 and 16, and find() tries the places from 32 on.
        for (; at + length - 1 + 16 <= Folded.size(); at += 16) {
            const auto* starts = reinterpret_cast<const __m128i*>(Folded.data() + at);
            const auto* ends = reinterpret_cast<const __m128i*>(Folded.data() + at + length - 1);
            auto tried = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
                _mm_cmpeq_epi8(_mm_loadu_si128(starts), first), _mm_cmpeq_epi8(_mm_loadu_si128(ends), last))));
            // Each set bit is a place where both end bytes match, taken lowest first; tried &
            // (tried - 1) clears it, and only the bytes between are left to compare.
            for (; tried != 0; tried &= tried - 1) {
                const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(tried));
                if (Folded.compare(start + 1, length - 2, Wanted, 1, length - 2) == 0)
                    return true;
            }
        }
    }
#endif
    return Folded.find(Wanted, at) != std::string_view::npos;
}

// Sixteen bytes at a time where the processor can: a capital is a byte
// above "A" - 1 and below "Z" + 1 (bytes from 0x80 on are negative as
// signed), and made small with the bit 0x20.
void CaselessText::appendFolded(std::string& Folded, std::string_view Text)
{
    const std::size_t start = Folded.size();
    Folded.resize(start + Text.size());
    fold(&Folded[start], Text);
}

void CaselessText::fold(char* To, std::string_view Text)
{
    const auto* from = reinterpret_cast<const unsigned char*>(Text.data());
    auto* to = reinterpret_cast<unsigned char*>(To);
    std::size_t at = 0;
#if defined(__SSE2__)
    for (; at + 16 <= Text.size(); at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
        const __m128i capitals =
            _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(bytes, _mm_set1_epi8('Z' + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                         _mm_or_si128(bytes, _mm_and_si128(capitals, _mm_set1_epi8(0x20))));
    }
#endif
    for (const std::size_t count = Text.size(); at < count; ++at) {
        const unsigned char c = from[at];
        // Bytes below 'A' wrap to large values, so one comparison tests both ends of the range:
        // '@' gives 255 and stays, 'Q' (0x51) becomes 0x71.
        to[at] = static_cast<unsigned char>(c - 'A') < 26 ? static_cast<unsigned char>(c | 0x20) : c;
    }
}

Listing::Listing(const std::string& Text, Printer Print, Format As) : Wanted(Text), Print(std::move(Print)), As(As) {}

// With 0, no entry numbered from 1 on is chosen, and entryRead() ends the pass at the first one.
void Listing::lookFor(std::int64_t Number) { Only = Number; }

bool Listing::wantsMessage(std::int64_t Number) const
{
    if (Only && Number != *Only)
        return false;
    return As == Format::Json || !Wanted.empty();
}

void Listing::messageLine(std::int64_t, std::string_view Line)
{
    // The JSON text is kept before the search can return early, because whether the entry is
    // listed is known only in entryRead().
    if (As == Format::Json && !Failed) {
        Piece.assign(MessageLines++ > 0 ? "\\n" : "");
        text::appendJson(Piece, Line);
        Failed = !Kept.add(Piece);
    }
    if (MessageHolds || Wanted.empty())
        return;
    if (const std::size_t needed = MessageSize + 1 + Line.size(); needed > Message.size())
        Message.resize(std::max(needed, 2 * kPiece));
    // The line end keeps "ab" and "cd" on two lines from matching "abcd". MessageSize cannot tell
    // the first line, as lookInMessage() leaves it 0 for a one-byte Wanted.
    if (!FirstLine)
        Message[MessageSize++] = '\n';
    FirstLine = false;
    CaselessText::fold(Message.data() + MessageSize, Line);
    MessageSize += Line.size();
    if (MessageSize >= kPiece)
        lookInMessage();
}

// The message is looked in a piece of many lines at a time; of each piece
// the last bytes stay, where a text that spans two pieces begins.
void Listing::lookInMessage()
{
    MessageHolds = Wanted.inFolded(std::string_view(Message.data(), MessageSize));
    // Wanted must not be empty here, or size() - 1 would wrap; messageLine() stores nothing for an
    // empty one. A text of 5 bytes keeps the last 4, which may overlap their new place, hence
    // memmove.
    const std::size_t kept = std::min(Wanted.size() - 1, MessageSize);
    std::memmove(Message.data(), Message.data() + MessageSize - kept, kept);
    MessageSize = kept;
}

bool Listing::entryRead(std::int64_t Number, const Fields& Entry)
{
    const bool chosen = !Only || Number == *Only;
    if (!MessageHolds && MessageSize > 0)
        lookInMessage();
    const bool listed = chosen && (Wanted.empty() || MessageHolds || Wanted.in(Entry.Title));
    // Cleared before the first return, so that no entry is judged by the message of the one
    // before.
    MessageHolds = false;
    FirstLine = true;
    MessageSize = 0;
    if (Failed)
        return false;
    const bool last = Only && Number >= *Only;
    if (As == Format::Json) {
        // printJson() reads Kept and MessageLines, so both are cleared only after it, and for
        // entries not listed too.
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
    // Kept is escaped already and goes out in pieces between the two halves of the object, so a
    // long message need not be in memory whole.
    if (!Print(Line) || !Kept.printTo(Print))
        return false;
    // messageLine() puts \n only between lines. A Unix-style message gets its last one here, so
    // lines a and b give a\nb\n, while no lines give an empty string.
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

// Reads on to the end even after a match, since a later entry with another hash may match the same
// prefix.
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
    // A second match takes the choice back: entry 3 alone tells 3, a further match at 7 tells 0.
    tell(Named.size() == 1 ? Read : 0);
    return true;
}

// Null for no match as for several; the pointer leads to First, so it lasts no longer than this
// object.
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
    // Once Print fails, Printing stays false and the remaining lines are dropped.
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
