// How the options show entries read back (entries_reader.h): a list line
// per entry, or one entry whole. Text goes to Print as it is to be written.
#ifndef QUILLET_ENTRIES_LISTING_H
#define QUILLET_ENTRIES_LISTING_H

#include "durable.h"
#include "entries_id.h"
#include "entries_reader.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace entries {

// False once the output takes no more: the reading then ends.
using Printer = std::function<bool(std::string_view Text)>;

// Text held to be handed on later, in order: in memory up to InMemory
// bytes, the rest in a scratch file of the program's own, so that text of
// any length takes no more memory than that.
class HeldText {
public:
    explicit HeldText(std::size_t InMemory) : InMemory(InMemory) {}
    // False when what does not fit in memory cannot be kept.
    bool add(std::string_view Text);
    // Hands everything added to Print, a piece at a time; false when it
    // cannot be read back or Print takes no more.
    bool printTo(const Printer& Print);
    void clear();

private:
    bool spill();

    std::size_t InMemory;
    std::string Held;
    durable::File Spill;
    std::int64_t Spilled = 0;
};

// What is shown of an entry comes from whoever may write the file, so it is
// escaped as text_shown.h says, whatever the output is: on a list line every
// field is one field of one line; --show keeps tabs and line ends.
std::string listed(std::string_view Field);

// Finds a text in others, ignoring the case of ASCII letters: each other is
// folded (its capitals made small), then searched as bytes are.
class CaselessText {
public:
    explicit CaselessText(std::string_view Text);

    bool empty() const { return Wanted.empty(); }
    std::size_t size() const { return Wanted.size(); }
    bool in(std::string_view Text);
    // Where Folded was folded already (by appendFolded).
    bool inFolded(std::string_view Folded) const;
    static void appendFolded(std::string& Folded, std::string_view Text);
    // Text folded into the Text.size() bytes at To.
    static void fold(char* To, std::string_view Text);

private:
    std::string Wanted;  // folded
    std::string Folded;  // the last text looked in, kept for its room
};

// A pass that looks for one entry, which a pass before it may choose.
class LooksForEntry {
public:
    virtual ~LooksForEntry() = default;
    virtual void lookFor(std::int64_t Number) = 0;
};

// Prints "number, date, title, user, e-mail address, name" for every entry whose
// title or message holds Text, ignoring the case of ASCII letters; an empty
// Text holds every entry.
//
// As JSON (JSON Lines, for scripts): a line for each entry,
// {"number":..,"id":..,"style":"unix"|"windows","title":..,"message":..,
// "email":..,"user":..,"date":..}, a Unix-style message being its lines,
// each followed by "\n", a Windows-style one its line. Each string is
// escaped as text::appendJson says. The name comes before the message but
// is known only at the entry's end, so the message is kept meanwhile: in
// memory up to 1 MiB, the rest in a scratch file.
enum class Format { Text, Json };

class Listing final : public EntryVisitor, public LooksForEntry {
public:
    Listing(const std::string& Text, Printer Print, Format As = Format::Text);
    void messageLine(std::int64_t Number, std::string_view Line) override;
    bool wantsMessage(std::int64_t Number) const override;
    bool entryRead(std::int64_t Number, const Fields& Entry) override;
    // Entry Number alone, then the reading ends (0: none).
    void lookFor(std::int64_t Number) override;

    std::int64_t listed() const { return Listed; }
    // True when a message could not be kept: the reading then ended.
    bool failed() const { return Failed; }

private:
    void lookInMessage();
    bool printJson(std::int64_t Number, const Fields& Entry);

    CaselessText Wanted;
    Printer Print;
    Format As;
    bool MessageHolds = false;
    bool FirstLine = true;
    // Folded, the message's lines joined by "\n", not yet looked in: the
    // first MessageSize bytes, the rest kept for their room.
    std::vector<char> Message;
    std::size_t MessageSize = 0;
    std::string Line;                  // the line being printed, kept for its room
    std::string Piece;                 // a message line as JSON, kept for its room
    std::optional<std::int64_t> Only;  // the one entry to list, where lookFor() chose it
    std::int64_t Listed = 0;
    bool Failed = false;
    std::int64_t MessageLines = 0;
    HeldText Kept{std::size_t{1} << 20};
};

// The entry that a number given for one, or a prefix of at least
// kShortestId digits of an entry's name (entries_id.h), stands for: read
// whole in a pass of its own, which tells the passes after it the entry to
// look for, or none where the text names entries that are not alike. Alike
// entries share a name, and the first of them is meant. A text of digits
// alone may be either; where it stands for two entries it names neither.
class EntryNamed final : public EntryVisitor {
public:
    EntryNamed(std::int64_t Number, const std::string& Prefix, std::initializer_list<LooksForEntry*> Told);
    void messageLine(std::int64_t, std::string_view) override {}
    bool wantsMessage(std::int64_t) const override { return false; }
    bool entryRead(std::int64_t Number, const Fields& Entry) override;

    // The entries the text names, the first of each kind, in file order.
    const std::vector<std::int64_t>& named() const { return Named; }
    // Only the entries' names are read (scanEntries()).
    bool wantsFields() const override { return false; }
    // The entry the text names and its number, where it names one; else
    // null. Only its name and its place are known.
    const Fields* chosen(std::int64_t& Number) const;

private:
    void tell(std::int64_t Number);

    std::int64_t Number;
    NameStart Prefix;
    std::vector<LooksForEntry*> Told;
    std::vector<std::int64_t> Named;
    std::vector<std::uint64_t> Hashes;  // of the entries Named, to tell alike ones
    Fields First;                       // of the first entry Named
};

// The fields of entry Number, and how many entries there are up to it.
class EntryFinder final : public EntryVisitor, public LooksForEntry {
public:
    explicit EntryFinder(std::int64_t Number) : Wanted(Number) {}
    void lookFor(std::int64_t Number) override { Wanted = Number; }
    void messageLine(std::int64_t, std::string_view) override {}
    bool wantsMessage(std::int64_t) const override { return false; }
    bool entryRead(std::int64_t Number, const Fields& Entry) override;
    const Fields* chosen(std::int64_t& Number) const
    {
        Number = Wanted;
        return Found ? &Entry : nullptr;
    }

    bool Found = false;
    Fields Entry;

private:
    std::int64_t Wanted;
};

// How --show prints: escaped, or exactly as typed (for a script that wants
// the bytes); and how --edit gives the entry to the editor, escaped so that
// it reads back as it was (text::Shown::Editable).
enum class Showing { Escaped, Raw, Editable };

// Prints the message of entry Number, a line at a time.
class MessagePrinter final : public EntryVisitor, public LooksForEntry {
public:
    MessagePrinter(std::int64_t Number, Showing How, Printer Print);
    void lookFor(std::int64_t Number) override { Wanted = Number; }
    void messageLine(std::int64_t Number, std::string_view Line) override;
    bool wantsMessage(std::int64_t Number) const override { return Number == Wanted; }
    bool entryRead(std::int64_t Number, const Fields& Entry) override;

private:
    std::int64_t Wanted;
    Showing How;
    Printer Print;
    bool Printing = true;
};

// The lines --show prints before the message, and the blank line after
// them: the fields, shown as the message is.
std::string shownFields(const Fields& Entry, Showing How);

}  // namespace entries

#endif
