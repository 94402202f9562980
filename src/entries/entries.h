// The entries file: an XML document of a fixed 36-byte header, the entry
// elements and a 12-byte closing line, with CR LF line ends. The program
// never parses it; it appends before the closing line and posts after the
// header, so both must be exactly where they belong.
//
// Text here uses "\n" line ends; the functions that write turn them into CR LF.
#ifndef QUILLET_ENTRIES_H
#define QUILLET_ENTRIES_H

#include "durable.h"
#include "entries_reader.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace entries {

constexpr const char* header = "<?xml version=\"1.0\"?>\n\n<entries>\n";
constexpr const char* closingLine = "</entries>\n";
constexpr const char* entryStart = "\t<entry>\n";
constexpr const char* entryEnd = "\t</entry>\n";
constexpr const char* messageStart = "\t\t<message>\n";
constexpr const char* messageEnd = "\t\t</message>\n";

// The length of Text in the file, where each "\n" takes two bytes.
constexpr std::int64_t diskLength(std::string_view Text)
{
    std::int64_t length = 0;
    for (char c : Text)
        length += c == '\n' ? 2 : 1;
    return length;
}

constexpr std::int64_t headerBytes = diskLength(header);
constexpr std::int64_t closingBytes = diskLength(closingLine);
static_assert(headerBytes == 36 && closingBytes == 12, "files already written rely on these sizes");
// Where P splits the file, as its size lines count it: one byte short of the
// header, since the LF that ends the "<entries>" line goes with the older
// entries that P keeps after its own.
constexpr std::int64_t splitPoint = headerBytes - 1;

// Typed text made fit for the file: "&", "<" and ">" escaped, the control
// characters XML forbids left out, and every byte sequence that is not
// well-formed UTF-8 (or names a non-character) written as U+FFFD.
std::string escaped(std::string_view Typed);

// "\t\t<Tag>text</Tag>\n" with the text escaped.
std::string fieldLine(const char* Tag, const char* Typed);

// An entry's answers as typed; a Windows-style message is its one line.
struct Answers {
    std::string Title;
    std::vector<std::string> Message;
    std::string Email;
    std::string User;
    std::string Date;
};
// The element A and P write for Answers: each field escaped on a line of its
// own, the message on one (Windows style) or on a line for each of its lines.
std::string elementOf(const Answers& Typed, bool UnixStyle);
// The same element in three parts, for a message too long to hold: the
// head (up to the message), each message line as messageLine() writes it,
// and the tail (from the message's end on). UnixStyle as above.
std::string elementHead(const std::string& Title, bool UnixStyle);
std::string messageLine(std::string_view Typed);
std::string elementTail(const Answers& Typed, bool UnixStyle);

// An element as the file holds it (CR LF line ends), made elsewhere: the
// first Size bytes of the file Made, for one too long to hold in memory.
struct MadeElement {
    durable::File& Made;
    std::int64_t Size;
};

// The open file begins with the header and ends with the closing line; Size
// is its size, where the caller knows it.
bool isEntriesFile(durable::File& Open);
bool isEntriesFile(durable::File& Open, std::int64_t Size);

// True when the open file is an entries file that reads, from its header to
// its closing line, as the program writes it.
bool readsAsWritten(durable::File& Open);

// What stands at a path, as far as resetting it is concerned.
enum class Found {
    Nothing,      // no file: the empty document may be created
    EmptyFile,    // a regular file of no bytes
    EntriesFile,  // a file with the header and the closing line
    OtherFile,    // a readable file that is not an entries file: never touched
    Unreadable,   // a folder, a device, a file that cannot be opened
};

// What an entry of A (Appending) or P (Posting) does with what stands at its
// path: A creates a missing file as the empty document and appends to it,
// P posts only on an entries file; neither touches a file that is not one,
// and A refuses a file it may not write.
enum class Adding { Appending, Posting };
enum class Route { Create, Append, Post, CannotWrite, NotEntriesFile, NothingToPostOn };
Route routeFor(Found What, Adding How);

// What stands at Path, looked at through Open under the shared lock, so that
// another session's change is never seen half made; Open is closed again.
// ToChange opens the file for writing, so that a file this user may not
// write is Unreadable. Size is the file's size, where there is one; a look
// for the kind of file alone leaves Size out and finishes a change cut short
// only where the file as it stands is not an entries file, the one case such
// a change can alter what the look tells (the change that follows finishes
// it in any case).
enum class Opening { ToRead, ToChange };
enum class Seeing { Kind, KindAndSize };
struct Look {
    Found What = Found::Unreadable;
    std::int64_t Size = -1;
};
Look lookAt(durable::File& Open, const char* Path, Opening How, const durable::WaitNotice& OnLongWait,
            Seeing What = Seeing::KindAndSize);

// Reads the entries file at Path through Open under the shared lock, once
// for each visitor, from its first entry on: a change cut short is finished
// first, as by any session. Read when each pass was read; the reading of the
// last pass run. Of a file that is not an entries file but begins as XML
// does (one saved by an editor with LF line ends, say), Entries tells where
// it leaves the program's layout (NotTheLayout).
struct FileReading {
    enum class Outcome { Read, Missing, Unreadable, NotEntriesFile } What = Outcome::Unreadable;
    Reading Entries;
};
// What a reading does after its passes, under the same lock: where Chosen
// names an entry (its number, and its place in Fields), that entry is read
// again alone, through each of Visitors in turn, which Entry tells whole.
// Entries then says how that went: Ended where it was read.
struct ThenTheChosen {
    std::function<const Fields*(std::int64_t& Number)> Chosen;
    std::vector<EntryVisitor*> Visitors;
    Fields Entry;
};
FileReading readFile(durable::File& Open, const char* Path, const durable::WaitNotice& OnLongWait,
                     std::initializer_list<EntryVisitor*> Passes, ThenTheChosen* Then = nullptr);

// Each change below holds the file's lock from its last look at the file to
// the end of the change, so that sessions at once never lose one another's
// entries; OnLongWait runs when another session keeps it waiting.

// Makes the empty document at Path if nothing is there yet; a file another
// session made meanwhile is kept and true returned.
bool createEmptyDocument(const char* Path);
enum class Reset { Done, NotEntriesFile, Failed };
// Replaces the file at Path with the empty document, or creates it; only an
// entries file or an empty file is replaced.
Reset reset(const char* Path, const durable::WaitNotice& OnLongWait);
// Inserts Element before the closing line of the file at Path. On failure the
// file is left holding what it held before, unless closing it failed once
// the entry was synced. LockLost, where given, is set when the entry was
// written and synced but the lock could not be let go: it may have been lost
// to a broken connection before.
bool append(const char* Path, const std::string& Element, const durable::WaitNotice& OnLongWait,
            bool* LockLost = nullptr);
bool append(const char* Path, const MadeElement& Element, const durable::WaitNotice& OnLongWait,
            bool* LockLost = nullptr);
// Puts Element right after the header of the file at Path, before all older
// entries. On failure the file is left as it was.
bool post(const char* Path, const std::string& Element, const durable::WaitNotice& OnLongWait);
bool post(const char* Path, const MadeElement& Element, const durable::WaitNotice& OnLongWait);

// The entry a change is made to, found under the change's lock: Passes
// read the file, in order, and then Chosen gives the entry they found (its
// place at least) and its number, or null where they found none (or not
// one). The entry is then read again alone, as the program writes it, by
// the visitors OfTheEntry, and the change is made only if MayChange (where
// given) says so then.
struct EntryChoice {
    std::vector<EntryVisitor*> Passes;
    std::function<const Fields*(std::int64_t& Number)> Chosen;
    std::vector<EntryVisitor*> OfTheEntry = {};
    std::function<bool()> MayChange = {};
};

// An entry put right: a field not given keeps its stored text, a message
// not given its stored lines and form. A message given is the element's
// part from the line after the title's to the e-mail address's line, in
// its disk form (messagePart()), made elsewhere.
struct Correction {
    std::optional<std::string> Title;
    std::optional<std::string> Email;
    std::optional<std::string> User;
    std::optional<std::string> Date;
    std::optional<MadeElement> Message;
};
// That part of an element, for a Unix-style message in three parts as
// elementHead() says, and for a Windows-style one as a whole.
constexpr const char* unixMessageStart = messageStart;
constexpr const char* unixMessageEnd = messageEnd;
std::string windowsMessage(std::string_view Typed);

// How a change of one entry went. Where the file is not in the program's
// layout, Entries says where its reading stopped, as for readFile().
struct EntryChanged {
    enum class Outcome { Done, Missing, CannotWrite, NotEntriesFile, NotTheLayout, NoSuchEntry, Failed };
    Outcome What = Outcome::Failed;
    Reading Entries;
};
// Takes the chosen entry out of the file at Path, or puts Correction in its
// place, under the exclusive lock: the file holds its old content or its
// new one whatever fails or interrupts, and entries that others added
// before the lock are kept.
EntryChanged remove(const char* Path, const EntryChoice& Choice, const durable::WaitNotice& OnLongWait);
EntryChanged replace(const char* Path, const EntryChoice& Choice, const Correction& New,
                     const durable::WaitNotice& OnLongWait);

}  // namespace entries

#endif
