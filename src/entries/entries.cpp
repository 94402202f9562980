#include "entries.h"

#include "textlines.h"
#include "utf8.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

namespace entries {

namespace {

constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

bool allowedControl(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Appends the well-formed character at Bytes[At], or U+FFFD for an
// ill-formed one; returns how many bytes it took.
std::size_t appendCharacter(std::string& Out, const unsigned char* Bytes, std::size_t Length, std::size_t At)
{
    const utf8::Character character = utf8::characterAt(Bytes, Length, At);
    if (character.WellFormed && !utf8::isNonCharacter(Bytes + At, character.Length))
        Out.append(reinterpret_cast<const char*>(Bytes + At), character.Length);
    else
        Out += kReplacementCharacter;
    return character.Length;
}

bool sameBytes(durable::File& Open, std::int64_t Offset, const std::string& Expected)
{
    std::string found(Expected.size(), '\0');
    return Offset >= 0 && Open.readAt(Offset, &found[0], found.size()) && found == Expected;
}

}  // namespace

std::string escaped(std::string_view Typed)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(Typed.data());
    std::string out;
    out.reserve(Typed.size());
    for (std::size_t at = 0; at < Typed.size();) {
        const unsigned char c = bytes[at];
        if (c >= 0x80) {
            at += appendCharacter(out, bytes, Typed.size(), at);
            continue;
        }
        ++at;
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        // An XML reader turns a raw CR into LF; the reference keeps it a CR.
        else if (c == '\r' && (at == Typed.size() || bytes[at] != '\n'))
            out += "&#13;";
        else if (c >= 0x20 || allowedControl(c))
            out += static_cast<char>(c);
    }
    return out;
}

std::string fieldLine(const char* Tag, const char* Typed)
{
    std::string line = "\t\t<";
    line += Tag;
    line += '>';
    line += escaped(Typed);
    line += "</";
    line += Tag;
    line += ">\n";
    return line;
}

std::string elementHead(const std::string& Title, bool UnixStyle)
{
    return entryStart + fieldLine("title", Title.c_str()) + (UnixStyle ? messageStart : "");
}

std::string messageLine(std::string_view Typed) { return escaped(Typed) + '\n'; }

std::string windowsMessage(std::string_view Typed) { return fieldLine("message", std::string(Typed).c_str()); }

// A Windows-style message is a field of the tail.
std::string elementTail(const Answers& Typed, bool UnixStyle)
{
    std::string tail =
        UnixStyle ? messageEnd : fieldLine("message", Typed.Message.empty() ? "" : Typed.Message.front().c_str());
    tail += fieldLine("email", Typed.Email.c_str());
    tail += fieldLine("user", Typed.User.c_str());
    tail += fieldLine("date", Typed.Date.c_str());
    return tail + entryEnd;
}

std::string elementOf(const Answers& Typed, bool UnixStyle)
{
    std::string element = elementHead(Typed.Title, UnixStyle);
    if (UnixStyle)
        for (const std::string& line : Typed.Message)
            element += messageLine(line);
    return element + elementTail(Typed, UnixStyle);
}

bool isEntriesFile(durable::File& Open) { return isEntriesFile(Open, Open.size()); }

bool isEntriesFile(durable::File& Open, std::int64_t Size)
{
    return Size >= headerBytes + closingBytes && sameBytes(Open, 0, text::toDisk(header)) &&
           sameBytes(Open, Size - closingBytes, text::toDisk(closingLine));
}

namespace {

// What the locked file is, and its size where there is one (-1 otherwise).
Found foundIn(durable::FileLock& Lock, durable::OpenResult Opened, std::int64_t& Size)
{
    Size = -1;
    switch (Opened) {
    case durable::OpenResult::Missing:
        return Found::Nothing;
    case durable::OpenResult::Refused:
    case durable::OpenResult::Failed:
        return Found::Unreadable;
    case durable::OpenResult::Opened:
        break;
    }
    Size = Lock.facts().Size;
    if (Size == 0)
        return Found::EmptyFile;
    return isEntriesFile(Lock.file(), Size) ? Found::EntriesFile : Found::OtherFile;
}

}  // namespace

Route routeFor(Found What, Adding How)
{
    const bool posting = How == Adding::Posting;
    switch (What) {
    case Found::Nothing:
        return posting ? Route::NothingToPostOn : Route::Create;
    case Found::Unreadable:
        return posting ? Route::NothingToPostOn : Route::CannotWrite;
    case Found::EntriesFile:
        return posting ? Route::Post : Route::Append;
    case Found::EmptyFile:
    case Found::OtherFile:
        break;
    }
    return Route::NotEntriesFile;
}

namespace {

class NothingWanted final : public EntryVisitor {
public:
    void messageLine(std::int64_t, std::string_view) override {}
    bool wantsMessage(std::int64_t) const override { return false; }
    bool entryRead(std::int64_t, const Fields&) override { return true; }
};

// Reads the open file once for each pass, from its first entry on, and
// stops at the first that does not read it as the program writes it.
template <typename Visitors> Reading readPasses(durable::File& Open, const Visitors& Passes)
{
    Reading reading;
    for (EntryVisitor* pass : Passes) {
        if (!Open.seek(0)) {
            reading.What = Reading::Outcome::Failed;
            break;
        }
        const ByteSource source = [&Open](char* Buffer, std::size_t Count) { return Open.read(Buffer, Count); };
        reading = pass->wantsFields() ? readEntries(source, *pass) : scanEntries(source, *pass);
        // Where the quick reading found the file not as written, the whole one tells where.
        if (reading.What == Reading::Outcome::NotTheLayout && !pass->wantsFields() && Open.seek(0)) {
            NothingWanted nothing;
            reading = readEntries(source, nothing);
            if (reading.What == Reading::Outcome::Ended)
                reading.What = Reading::Outcome::NotTheLayout;
        }
        if (reading.What != Reading::Outcome::Done && reading.What != Reading::Outcome::Ended)
            break;
    }
    return reading;
}

// Where a file that is not an entries file leaves the layout, if it begins
// as XML does; else a reading that tells nothing.
Reading whereTheLayoutEnds(durable::File& Open)
{
    char first = '\0';
    if (!Open.readAt(0, &first, 1) || first != '<')
        return Reading();
    NothingWanted nothing;
    Reading stopped = readPasses(Open, std::initializer_list<EntryVisitor*>{&nothing});
    if (stopped.What == Reading::Outcome::Ended)  // whole entries, and no closing line
        stopped.What = Reading::Outcome::NotTheLayout;
    return stopped;
}

}  // namespace

bool readsAsWritten(durable::File& Open)
{
    NothingWanted nothing;
    return isEntriesFile(Open) &&
           readPasses(Open, std::initializer_list<EntryVisitor*>{&nothing}).What == Reading::Outcome::Ended;
}

namespace {

Reading readAlone(durable::File& Open, std::int64_t Number, std::int64_t Offset, std::int64_t Length, Fields& Entry,
                  const std::vector<EntryVisitor*>& Visitors);

}  // namespace

FileReading readFile(durable::File& Open, const char* Path, const durable::WaitNotice& OnLongWait,
                     std::initializer_list<EntryVisitor*> Passes, ThenTheChosen* Then)
{
    // Held back while the lock is held, as while a file is changed: a reader
    // suspended with its lock (Ctrl-Z) would hold up every session that
    // waits to change the file. The wait for the lock itself can be ended.
    std::optional<durable::UninterruptedSection> whileLocked;
    durable::FileLock lock(Open);
    const durable::OpenResult locked = lock.acquire(Path, OnLongWait, fsys::LockKind::Shared);
    if (locked == durable::OpenResult::Opened)
        whileLocked.emplace();
    FileReading reading;
    std::int64_t size = -1;
    switch (foundIn(lock, locked, size)) {
    case Found::Nothing:
        reading.What = FileReading::Outcome::Missing;
        break;
    case Found::Unreadable:
        reading.What = FileReading::Outcome::Unreadable;
        break;
    case Found::EntriesFile:
        reading.What = FileReading::Outcome::Read;
        break;
    case Found::EmptyFile:
        reading.What = FileReading::Outcome::NotEntriesFile;
        break;
    case Found::OtherFile:
        reading.What = FileReading::Outcome::NotEntriesFile;
        reading.Entries = whereTheLayoutEnds(Open);
        break;
    }
    if (reading.What == FileReading::Outcome::Read)
        reading.Entries = readPasses(Open, Passes);
    const bool passed =
        reading.Entries.What == Reading::Outcome::Done || reading.Entries.What == Reading::Outcome::Ended;
    std::int64_t number = 0;
    if (reading.What == FileReading::Outcome::Read && passed && Then != nullptr)
        if (const Fields* chosen = Then->Chosen(number))
            reading.Entries = readAlone(Open, number, chosen->Offset, chosen->Length, Then->Entry, Then->Visitors);
    return reading;
}

namespace {

Look lookUnder(durable::FileLock& Lock, durable::OpenResult Locked)
{
    Look look;
    look.What = foundIn(Lock, Locked, look.Size);
    Lock.release();
    return look;
}

fsys::Access accessFor(Opening How) { return How == Opening::ToChange ? fsys::Access::ReadWrite : fsys::Access::Read; }

}  // namespace

Look lookAt(durable::File& Open, const char* Path, Opening How, const durable::WaitNotice& OnLongWait, Seeing What)
{
    bool told = false;
    const durable::WaitNotice onceOnly = [&told, &OnLongWait] {
        if (!told && OnLongWait)
            OnLongWait();
        told = true;
    };
    durable::FileLock lock(Open);
    if (What == Seeing::Kind) {
        const Look asItStands = lookUnder(lock, lock.acquireAsItStands(Path, onceOnly, accessFor(How)));
        if (asItStands.What != Found::EmptyFile && asItStands.What != Found::OtherFile)
            return {asItStands.What, -1};
    }
    return lookUnder(lock, lock.acquire(Path, onceOnly, fsys::LockKind::Shared, accessFor(How)));
}

namespace {

void writeEmptyDocument(durable::FileReplacement& Replacement)
{
    Replacement.write(text::toDisk(std::string(header) + closingLine));
}

bool replaceWithEmptyDocument(durable::FileReplacement& Replacement, const char* Path)
{
    if (!Replacement.begin(Path))
        return false;
    writeEmptyDocument(Replacement);
    return true;
}

}  // namespace

bool createEmptyDocument(const char* Path)
{
    durable::FileReplacement replacement;
    return replaceWithEmptyDocument(replacement, Path) &&
           replacement.commitIfMissing() != durable::FileReplacement::Creation::Failed;
}

Reset reset(const char* Path, const durable::WaitNotice& OnLongWait)
{
    for (;;) {
        durable::FileLock lock;
        switch (lock.acquire(Path, OnLongWait)) {
        case durable::OpenResult::Missing: {
            durable::FileReplacement replacement;
            if (!replaceWithEmptyDocument(replacement, Path))
                return Reset::Failed;
            switch (replacement.commitIfMissing()) {
            case durable::FileReplacement::Creation::Created:
                return Reset::Done;
            case durable::FileReplacement::Creation::Exists:
                continue;  // another session made it first: lock that one
            case durable::FileReplacement::Creation::Failed:
                return Reset::Failed;
            }
            return Reset::Failed;
        }
        case durable::OpenResult::Refused:
        case durable::OpenResult::Failed:
            return Reset::Failed;
        case durable::OpenResult::Opened:
            break;
        }
        std::int64_t size = -1;
        if (foundIn(lock, durable::OpenResult::Opened, size) == Found::OtherFile)
            return Reset::NotEntriesFile;
        durable::FileReplacement replacement;
        if (!replacement.begin(lock))
            return Reset::Failed;
        writeEmptyDocument(replacement);
        return replacement.commit() ? Reset::Done : Reset::Failed;
    }
}

namespace {

// An element in its disk form, wherever it is held: Size bytes, read Count
// at a time at At.
struct ElementBytes {
    std::int64_t Size;
    std::function<bool(std::int64_t At, char* Buffer, std::size_t Count)> Read;
};

ElementBytes bytesOf(const std::string& OnDisk)
{
    return {static_cast<std::int64_t>(OnDisk.size()), [&OnDisk](std::int64_t At, char* Buffer, std::size_t Count) {
                std::memcpy(Buffer, OnDisk.data() + At, Count);
                return true;
            }};
}

ElementBytes bytesOf(const MadeElement& Element)
{
    return {Element.Size, [&Element](std::int64_t At, char* Buffer, std::size_t Count) {
                return Element.Made.readAt(At, Buffer, Count);
            }};
}

constexpr std::size_t kPiece = 1 << 16;

// Hands Put the bytes, a piece at a time, with the offset of each.
template <typename Write> bool writeInPieces(const ElementBytes& Bytes, Write&& Put)
{
    std::string piece;
    for (std::int64_t at = 0; at < Bytes.Size; at += static_cast<std::int64_t>(piece.size())) {
        piece.resize(static_cast<std::size_t>(std::min<std::int64_t>(kPiece, Bytes.Size - at)));
        if (!Bytes.Read(at, &piece[0], piece.size()) || !Put(at, piece))
            return false;
    }
    return true;
}

// Count bytes at At of the element followed by the closing line.
bool readOfElementAndClosing(const ElementBytes& Element, const std::string& Closing, std::int64_t At, char* Buffer,
                             std::size_t Count)
{
    const auto fromElement =
        static_cast<std::size_t>(std::clamp<std::int64_t>(Element.Size - At, 0, static_cast<std::int64_t>(Count)));
    if (fromElement > 0 && !Element.Read(At, Buffer, fromElement))
        return false;
    if (fromElement < Count)
        Closing.copy(Buffer + fromElement, Count - fromElement,
                     static_cast<std::size_t>(At + static_cast<std::int64_t>(fromElement) - Element.Size));
    return true;
}

// The entry goes over the closing line in place, so the file is never
// copied. A crash may keep any part of what was not yet synced; the undo
// record, synced first, lets the next lock cut such a file back.
bool appendBytes(const char* Path, const ElementBytes& Element, const durable::WaitNotice& OnLongWait, bool* LockLost)
{
    durable::FileLock lock;
    if (lock.acquire(Path, OnLongWait) != durable::OpenResult::Opened)
        return false;
    durable::File& file = lock.file();
    const std::int64_t size = lock.facts().Size;
    if (!isEntriesFile(file, size))
        return false;
    durable::UninterruptedSection whileAppending;
    const std::int64_t at = size - closingBytes;
    const std::string closing = text::toDisk(closingLine);
    const ElementBytes change = {Element.Size + closingBytes, [&](std::int64_t At, char* Buffer, std::size_t Count) {
                                     return readOfElementAndClosing(Element, closing, At, Buffer, Count);
                                 }};
    durable::UndoRecord undo;
    if (!undo.begin(lock, size, at, change.Size, change.Read))
        return false;
    // The record goes before the entry is reported. Its removal is not
    // synced: should a crash bring it back, the next lock finds the entry
    // whole and removes it.
    const bool written = writeInPieces(
        change, [&file, at](std::int64_t At, const std::string& Piece) { return file.writeAt(at + At, Piece); });
    if (!written || !file.sync() || !undo.finish()) {
        if (undo.takeBack())
            undo.finish();
        return false;
    }
    // The entry is synced through the handle that held the lock, which a
    // lock lost to a broken connection makes fail: a lock that cannot be let
    // go now stands in the way of nothing written. A failed close is told,
    // as every failure to write is.
    const durable::FileLock::Ending ended = lock.releaseAndClose();
    if (LockLost != nullptr)
        *LockLost = ended == durable::FileLock::Ending::LockLost;
    return ended != durable::FileLock::Ending::CloseFailed;
}

bool postBytes(const char* Path, const ElementBytes& Element, const durable::WaitNotice& OnLongWait)
{
    durable::FileLock lock;
    if (lock.acquire(Path, OnLongWait) != durable::OpenResult::Opened || !isEntriesFile(lock.file()) ||
        !lock.file().seek(headerBytes))
        return false;
    durable::FileReplacement replacement;
    if (!replacement.begin(lock))
        return false;
    replacement.write(text::toDisk(header));
    if (!writeInPieces(Element, [&replacement](std::int64_t, const std::string& Piece) {
            replacement.write(Piece);
            return true;
        }))
        return false;
    replacement.copyRest(lock.file());
    return replacement.commit();
}

}  // namespace

bool append(const char* Path, const std::string& Element, const durable::WaitNotice& OnLongWait, bool* LockLost)
{
    const std::string onDisk = text::toDisk(Element);
    return appendBytes(Path, bytesOf(onDisk), OnLongWait, LockLost);
}

bool append(const char* Path, const MadeElement& Element, const durable::WaitNotice& OnLongWait, bool* LockLost)
{
    return appendBytes(Path, bytesOf(Element), OnLongWait, LockLost);
}

bool post(const char* Path, const std::string& Element, const durable::WaitNotice& OnLongWait)
{
    const std::string onDisk = text::toDisk(Element);
    return postBytes(Path, bytesOf(onDisk), OnLongWait);
}

bool post(const char* Path, const MadeElement& Element, const durable::WaitNotice& OnLongWait)
{
    return postBytes(Path, bytesOf(Element), OnLongWait);
}

namespace {

// Writes what takes the place of Entry, which Old holds.
using WriteInstead = std::function<void(durable::FileReplacement& Into, durable::File& Old, const Fields& Entry)>;

// Entry Number, Length bytes at Offset, read alone by Visitors and into
// Entry whole: Ended when it reads as the program writes it.
Reading readAlone(durable::File& Open, std::int64_t Number, std::int64_t Offset, std::int64_t Length, Fields& Entry,
                  const std::vector<EntryVisitor*>& Visitors)
{
    class Whole final : public EntryVisitor {
    public:
        explicit Whole(Fields& Entry) : Entry(Entry) {}
        void messageLine(std::int64_t, std::string_view) override {}
        bool wantsMessage(std::int64_t) const override { return false; }
        bool entryRead(std::int64_t, const Fields& Read) override
        {
            Entry = Read;
            return true;
        }

    private:
        Fields& Entry;
    } whole(Entry);
    std::vector<EntryVisitor*> visitors = Visitors;
    visitors.insert(visitors.begin(), &whole);
    Reading reading;
    for (EntryVisitor* visitor : visitors) {
        std::int64_t at = Offset;
        const ByteSource source = [&](char* Buffer, std::size_t Count) -> std::int64_t {
            const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(Offset + Length - at, Count));
            if (piece > 0 && !Open.readAt(at, Buffer, piece))
                return -1;
            at += static_cast<std::int64_t>(piece);
            return static_cast<std::int64_t>(piece);
        };
        reading = readEntryAt(source, Number, Offset, *visitor);
        // A visitor that wants no more than this entry ends the reading at its end.
        if (reading.What == Reading::Outcome::Done && visitor != &whole)
            reading.What = Reading::Outcome::Ended;
        if (reading.What != Reading::Outcome::Ended)
            break;
    }
    return reading;
}

EntryChanged changeEntry(const char* Path, const EntryChoice& Choice, const durable::WaitNotice& OnLongWait,
                         const WriteInstead& Write)
{
    EntryChanged changed;
    durable::FileLock lock;
    switch (lock.acquire(Path, OnLongWait)) {
    case durable::OpenResult::Missing:
        changed.What = EntryChanged::Outcome::Missing;
        return changed;
    case durable::OpenResult::Refused:
    case durable::OpenResult::Failed:
        changed.What = EntryChanged::Outcome::CannotWrite;
        return changed;
    case durable::OpenResult::Opened:
        break;
    }
    // A session suspended here would hold the lock that every other waits for.
    durable::UninterruptedSection whileLocked;
    durable::File& file = lock.file();
    if (!isEntriesFile(file)) {
        changed.What = EntryChanged::Outcome::NotEntriesFile;
        changed.Entries = whereTheLayoutEnds(file);
        return changed;
    }
    changed.Entries = readPasses(file, Choice.Passes);
    switch (changed.Entries.What) {
    case Reading::Outcome::Done:
    case Reading::Outcome::Ended:
        break;
    case Reading::Outcome::NotTheLayout:
        changed.What = EntryChanged::Outcome::NotTheLayout;
        return changed;
    case Reading::Outcome::Failed:
        return changed;
    }
    std::int64_t number = 0;
    const Fields* chosen = Choice.Chosen(number);
    if (chosen == nullptr) {
        changed.What = EntryChanged::Outcome::NoSuchEntry;
        return changed;
    }
    Fields entry;
    changed.Entries = readAlone(file, number, chosen->Offset, chosen->Length, entry, Choice.OfTheEntry);
    if (changed.Entries.What != Reading::Outcome::Ended) {
        if (changed.Entries.What == Reading::Outcome::NotTheLayout)
            changed.What = EntryChanged::Outcome::NotTheLayout;
        return changed;
    }
    if (Choice.MayChange && !Choice.MayChange())
        return changed;
    durable::FileReplacement replacement;
    if (!replacement.begin(lock))
        return changed;
    replacement.copy(file, 0, entry.Offset);
    Write(replacement, file, entry);
    replacement.copy(file, entry.Offset + entry.Length, -1);
    if (replacement.commit())
        changed.What = EntryChanged::Outcome::Done;
    return changed;
}

std::string fieldOnDisk(const char* Tag, const std::optional<std::string>& Given, const std::string& Stored)
{
    return text::toDisk(fieldLine(Tag, Given ? Given->c_str() : Stored.c_str()));
}

}  // namespace

EntryChanged remove(const char* Path, const EntryChoice& Choice, const durable::WaitNotice& OnLongWait)
{
    return changeEntry(Path, Choice, OnLongWait, [](durable::FileReplacement&, durable::File&, const Fields&) {});
}

// The fields not given are written again from their stored text: the
// reader takes only what escaped() writes, so they come out byte for byte
// as they were. The message is copied as it stands.
EntryChanged replace(const char* Path, const EntryChoice& Choice, const Correction& New,
                     const durable::WaitNotice& OnLongWait)
{
    return changeEntry(Path, Choice, OnLongWait,
                       [&New](durable::FileReplacement& Into, durable::File& Old, const Fields& Entry) {
                           Into.write(text::toDisk(entryStart));
                           Into.write(fieldOnDisk("title", New.Title, Entry.Title));
                           if (New.Message)
                               Into.copy(New.Message->Made, 0, New.Message->Size);
                           else
                               Into.copy(Old, Entry.MessageOffset, Entry.MessageLength);
                           Into.write(fieldOnDisk("email", New.Email, Entry.Email));
                           Into.write(fieldOnDisk("user", New.User, Entry.User));
                           Into.write(fieldOnDisk("date", New.Date, Entry.Date));
                           Into.write(text::toDisk(entryEnd));
                       });
}

}  // namespace entries
