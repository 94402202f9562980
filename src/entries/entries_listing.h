// How the options show entries read back (entries_reader.h): a list line
// per entry, or one entry whole. Text goes to Print as it is to be written.
#ifndef QUILLET_ENTRIES_LISTING_H
#define QUILLET_ENTRIES_LISTING_H

#include "entries_reader.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace entries {

using Printer = std::function<void(std::string_view Text)>;

// A field on a list line: backslash, tab, line end and CR written as \\,
// \t, \n and \r, so that each entry is one line of tab-separated fields. To
// a terminal the other control characters are escaped too (\x1b, \u0085),
// since entries in a shared folder come from other users.
std::string listed(std::string_view Field, bool ToTerminal);

// Prints "number, date, title, user, e-mail address" for every entry whose
// title or message holds Text, ignoring the case of ASCII letters; an empty
// Text holds every entry.
class Listing final : public EntryVisitor {
public:
    Listing(const std::string& Text, bool ToTerminal, Printer Print);
    void messageLine(std::int64_t Number, std::string_view Line) override;
    bool wantsMessage(std::int64_t) const override { return !Wanted.empty(); }
    bool entryRead(std::int64_t Number, const Fields& Entry) override;

private:
    bool holds(std::string_view Text) const;

    std::string Wanted;  // lower-cased
    bool ToTerminal;
    Printer Print;
    bool MessageHolds = false;
    bool FirstLine = true;
    std::string Tail;  // the message's last bytes, for a Text that spans a line end
    std::string Line;  // the line being printed, kept for its room
};

// The fields of entry Number, and how many entries there are up to it.
class EntryFinder final : public EntryVisitor {
public:
    explicit EntryFinder(std::int64_t Number) : Wanted(Number) {}
    void messageLine(std::int64_t, std::string_view) override {}
    bool wantsMessage(std::int64_t) const override { return false; }
    bool entryRead(std::int64_t Number, const Fields& Entry) override;

    bool Found = false;
    Fields Entry;

private:
    std::int64_t Wanted;
};

// Prints the message of entry Number, a line at a time as stored; to a
// terminal, the control characters but tab escaped as on a list line.
class MessagePrinter final : public EntryVisitor {
public:
    MessagePrinter(std::int64_t Number, bool ToTerminal, Printer Print);
    void messageLine(std::int64_t Number, std::string_view Line) override;
    bool wantsMessage(std::int64_t Number) const override { return Number == Wanted; }
    bool entryRead(std::int64_t Number, const Fields& Entry) override;

private:
    std::int64_t Wanted;
    bool ToTerminal;
    Printer Print;
};

// The lines --show prints before the message, and the blank line after
// them: the fields as stored, escaped to a terminal as the message is.
std::string shownFields(const Fields& Entry, bool ToTerminal);

}  // namespace entries

#endif
