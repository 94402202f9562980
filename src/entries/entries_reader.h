// Reading the entries file back, in the layout the program writes (see
// entries.h): one entry after another, each field as it was typed (the
// entities turned back into characters), the message a line at a time.
// A file is read as a stream, in constant memory whatever its size; a file
// whose inside is not that layout is reported where reading stopped.
#ifndef QUILLET_ENTRIES_READER_H
#define QUILLET_ENTRIES_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace entries {

struct Fields {
    std::string Title;
    std::string Email;
    std::string User;
    std::string Date;
    std::uint64_t Hash = 0;  // of the entry's bytes, which names it (entries_id.h)
    bool UnixStyle = false;  // the message on lines of its own
    // Where the entry's bytes are in the file, from the tab of "\t<entry>"
    // to the CR LF after "</entry>", and those of its message: the lines
    // between the title's and the e-mail address's.
    std::int64_t Offset = 0;
    std::int64_t Length = 0;
    std::int64_t MessageOffset = 0;
    std::int64_t MessageLength = 0;
};

// What a reading is told, in file order. Entries count from 1.
class EntryVisitor {
public:
    virtual ~EntryVisitor() = default;
    // A line of the entry's message as stored, without its line end; a
    // message of the Windows style is one line.
    virtual void messageLine(std::int64_t Number, std::string_view Line) = 0;
    // False when the message of entry Number is not wanted: it is then only
    // checked, never copied.
    virtual bool wantsMessage(std::int64_t /*Number*/) const { return true; }
    // The entry's fields, once it is read whole; false ends the reading.
    virtual bool entryRead(std::int64_t Number, const Fields& Entry) = 0;
    // False for a visitor that needs of each entry only its number, its
    // place and its hash: the file may then be read by scanEntries().
    virtual bool wantsFields() const { return true; }
};

// Gives up to Count bytes of the file from where the last call ended: the
// number given, 0 at the end, -1 on failure.
using ByteSource = std::function<std::int64_t(char* Buffer, std::size_t Count)>;

struct Reading {
    enum class Outcome { Done, Ended, NotTheLayout, Failed } What = Outcome::Done;
    std::int64_t Entry = 0;   // the entry being read when it stopped
    std::int64_t Offset = 0;  // the byte where the line it stopped at begins
};
// Reads the whole file from its first byte: Done when the visitor ended the
// reading, Ended at the closing line.
Reading readEntries(const ByteSource& Source, EntryVisitor& Visitor);

// Reads the whole file for a visitor that wants no fields, many times
// faster: each entry is found by its first and last lines and hashed whole,
// and nothing between them is read but by the hash. The Fields told hold
// the hash and the entry's place alone. A file in the program's layout is
// told as readEntries() tells it; of one that is not, NotTheLayout says
// only that (readEntries() says where), and entries may be told wrongly.
Reading scanEntries(const ByteSource& Source, EntryVisitor& Visitor);

// Reads entry Number alone, from a source of its bytes, which begin at
// Offset in the file: Ended where they are the entry whole.
Reading readEntryAt(const ByteSource& Source, std::int64_t Number, std::int64_t Offset, EntryVisitor& Visitor);

}  // namespace entries

#endif
