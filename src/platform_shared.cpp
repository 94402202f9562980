// The part of the platform layer that is the same on every platform: how a
// replacement is staged and committed, and how the console is read.
#include "platform.h"

#include "platform_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

// ---- File -------------------------------------------------------------------

OpenResult openResult(int Handle)
{
    if (Handle >= 0)
        return OpenResult::Opened;
    // The reason is taken from errno, so nothing that may change errno can run between the open
    // and this call.
    return errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
}

File::~File() { close(); }

OpenResult File::openForReading(const char* path)
{
    // A File holds one handle at a time. Opening again without this close would lose the old
    // handle while it is still open.
    close();
    Handle = io::openRegularFile(path, false);
    return openResult(Handle);
}

OpenResult File::openForUpdate(const char* path)
{
    close();
    Handle = io::openRegularFile(path, true);
    return openResult(Handle);
}

std::int64_t File::size() const { return Handle < 0 ? -1 : io::sizeOf(Handle); }

std::int64_t File::read(char* Buffer, std::size_t Count) { return io::readSome(Handle, Buffer, Count); }

bool File::readAt(std::int64_t Offset, char* Buffer, std::size_t Count)
{
    return io::readAllAt(Handle, Offset, Buffer, Count);
}

bool File::writeAt(std::int64_t Offset, std::string_view Bytes)
{
    return io::writeAllAt(Handle, Offset, Bytes.data(), Bytes.size());
}

bool File::seek(std::int64_t Offset) { return io::seekTo(Handle, Offset); }

bool File::truncate(std::int64_t Size) { return io::truncateTo(Handle, Size); }

bool File::sync() { return io::syncHandle(Handle); }

bool File::close()
{
    if (Handle < 0)
        return true;
    const bool closed = io::closeHandle(Handle);
    // The handle is forgotten even when closing failed, so the destructor or a second close()
    // never closes the same number twice. The failure is reported just this once.
    Handle = -1;
    return closed;
}

// ---- FileLock -------------------------------------------------------------

FileLock::~FileLock() { release(); }

namespace {

constexpr const char* kBackup = ".bak";
constexpr const char* kUndo = ".undo";

std::uint64_t fingerprint(std::string_view Bytes)
{
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    // The bytes are taken as unsigned, since a negative char would be sign-extended and change the
    // upper bits of the hash.
    for (unsigned char c : Bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// An undo record: the offset, the tail in hex, the length of the change and
// its fingerprint, apart by spaces.
std::string undoRecord(std::int64_t Offset, std::string_view Tail, std::string_view Change)
{
    // For offset 1000, the tail "Hi" and a change of 5 bytes, the record reads "1000 4869 5 "
    // followed by 16 hex digits.
    static const char digits[] = "0123456789abcdef";
    std::string tail;
    for (unsigned char c : Tail) {
        tail += digits[c >> 4];
        tail += digits[c & 15];
    }
    // The longest text is two spaces, 20 decimal digits, 16 hex digits and the final NUL, 39 bytes
    // in all.
    char change[48];
    std::snprintf(change, sizeof change, " %zu %016llx", Change.size(),
                  static_cast<unsigned long long>(fingerprint(Change)));
    return std::to_string(Offset) + " " + tail + change;
}

// Tail is what the file held from Offset to its end before the change. ChangeLength and
// ChangeFingerprint describe what was to stand there instead.
struct Undo {
    std::int64_t Offset;
    std::string Tail;
    std::int64_t ChangeLength;
    std::uint64_t ChangeFingerprint;
};

// Reads the number at Text in Base, and moves Text past it and one space.
bool readNumber(const char*& Text, int Base, unsigned long long& Number)
{
    char* end = nullptr;
    // strtoull reports an overflow only through errno and leaves it alone on success, so an old
    // value has to be cleared first.
    errno = 0;
    Number = std::strtoull(Text, &end, Base);
    if (end == Text || errno != 0 || (*end != ' ' && *end != '\0'))
        return false;
    Text = *end == ' ' ? end + 1 : end;
    return true;
}

bool parseUndoRecord(const std::string& Record, Undo& Parsed)
{
    const char* text = Record.c_str();
    unsigned long long offset = 0;
    unsigned long long length = 0;
    unsigned long long print = 0;
    const char* tail = nullptr;
    if (!readNumber(text, 10, offset))
        return false;
    tail = text;
    // The tail can be far longer than a number, so its digits are only measured here. It may also
    // be empty: in "1000  5 ..." the length is 0 and text then stands on the second space.
    const std::size_t tailLength = std::strspn(tail, "0123456789abcdef");
    text = tail + tailLength;
    // The order matters, because each step moves text on to the next field. The two numbers are
    // checked against INT64_MAX before they are cast to signed values below.
    if (*text++ != ' ' || tailLength % 2 != 0 || !readNumber(text, 10, length) || !readNumber(text, 16, print) ||
        *text != '\0' || offset > INT64_MAX || length > INT64_MAX)
        return false;
    Parsed = {static_cast<std::int64_t>(offset), std::string(), static_cast<std::int64_t>(length), print};
    // Each pair of digits gives one byte, so "4869" becomes 0x48 0x69, "Hi". stoi cannot throw
    // here, as strspn let only hex digits through and their count is even.
    for (std::size_t at = 0; at < tailLength; at += 2)
        Parsed.Tail += static_cast<char>(std::stoi(std::string(tail + at, 2), nullptr, 16));
    return true;
}

// The whole change is there when the file ends with it.
bool changeIsWhole(int Target, const Undo& Record)
{
    std::string found(static_cast<std::size_t>(Record.ChangeLength), '\0');
    // The size is compared first: with offset 1000 and a change of 5 bytes, only a file of exactly
    // 1005 bytes is read and hashed.
    return io::sizeOf(Target) == Record.Offset + Record.ChangeLength &&
           io::readAllAt(Target, Record.Offset, &found[0], found.size()) &&
           fingerprint(found) == Record.ChangeFingerprint;
}

bool applyUndoRecord(const std::string& Record, int Target)
{
    Undo undo;
    if (!parseUndoRecord(Record, undo))
        return false;
    // The writer may have stopped after the change was complete but before its record was removed.
    // The change then stays, and success lets undoWith remove the record.
    if (changeIsWhole(Target, undo))
        return true;
    // The tail goes back before the file is cut, so that a failure of either
    // never leaves the file without it.
    return io::writeAllAt(Target, undo.Offset, undo.Tail.data(), undo.Tail.size()) &&
           io::truncateTo(Target, undo.Offset + static_cast<std::int64_t>(undo.Tail.size())) && io::syncHandle(Target);
}

// Puts back what was kept of one kind, then removes it.
bool undoWith(const std::string& Target, bool Beside, const char* Kind)
{
    // An empty name means there is no such place to look in, which counts as nothing to undo.
    const std::string name = io::keptPath(Target, Beside, Kind);
    if (name.empty())
        return true;
    std::string record;
    // For a backup, kept is an open handle that must be closed below; for an undo record it is
    // only a status. Kind is compared by pointer, so callers must pass kBackup or kUndo
    // themselves, not an equal string.
    const int kept = Kind == kBackup ? io::openKept(name, Target) : io::readNote(name, Target, record);
    if (kept == io::kNothingKept)
        return true;
    if (kept < 0)
        return false;
    UninterruptedSection whileUndoing;
    const int target = io::openExisting(Target);
    bool undone = target >= 0 && (Kind == kBackup ? io::copyWholeFile(kept, target) : applyUndoRecord(record, target));
    if (Kind == kBackup)
        io::closeHandle(kept);
    // A write error may show up only on closing, so a failed close counts as a failed undo.
    if (target >= 0 && !io::closeHandle(target))
        undone = false;
    // What was kept is removed only after it has been put back, so a failed attempt can be
    // repeated later.
    return undone && io::removeDurably(name);
}

}  // namespace

// Looks for both kinds in both places and stops at the first failure. True means nothing is left
// to undo, which includes the usual case that nothing was kept.
bool finishInterruptedChanges(const std::string& Target)
{
    for (const char* kind : {kBackup, kUndo})
        for (bool beside : {true, false})
            if (!undoWith(Target, beside, kind))
                return false;
    return true;
}

// ---- UndoRecord -------------------------------------------------------------

bool UndoRecord::begin(const char* Path, std::int64_t Offset, std::string_view Tail, std::string_view Change)
{
    constexpr std::int64_t kSector = 512;
    const std::int64_t end = Offset + static_cast<std::int64_t>(Change.size());
    // A change inside one sector gets no record, as it is taken to land whole or not at all. At
    // offset 1000, 20 bytes end at byte 1019, still in sector 1, but 30 bytes reach byte 1029 in
    // sector 2 and need a record. An empty change always gets one.
    if (!Change.empty() && Offset / kSector == (end - 1) / kSector)
        return true;
    const std::string target = io::finalPath(Path);
    const std::string record = undoRecord(Offset, Tail, Change);
    for (bool beside : {true, false}) {
        Record = target.empty() ? std::string() : io::keptPath(target, beside, kUndo);
        if (!Record.empty() && io::publishNote(record, Record))
            return true;
    }
    // Neither place took the record. With the name cleared, finish() has nothing to remove, and
    // false tells the caller that the change could not be undone.
    Record.clear();
    return false;
}

// Call this once the change is complete. A record that could not be removed does no harm while the
// file still ends with that change, since applyUndoRecord then leaves the file alone.
bool UndoRecord::finish()
{
    const bool removed = Record.empty() || io::removeDurably(Record);
    Record.clear();
    return removed;
}

// ---- FileReplacement --------------------------------------------------------

FileReplacement::~FileReplacement() { discard(); }

bool FileReplacement::stageElsewhere()
{
    // The anonymous file has no name that could replace the target's, so commit() has to copy its
    // content over the target.
    InPlace = true;
    Staging = io::anonymousFile();
    return Staging >= 0;
}

// Errors are not returned here. They stay in Failed, and commit() reports them.
void FileReplacement::write(std::string_view Bytes)
{
    Buffer.append(Bytes.data(), Bytes.size());
    if (Buffer.size() >= io::kCopyChunk)
        flushBuffer();
}

void FileReplacement::copyRest(File& Source)
{
    // The buffered bytes must reach the staging file first, because copyInSystem writes to it
    // directly and would otherwise put the rest ahead of them.
    if (!flushBuffer() || io::copyInSystem(Source.Handle, Staging, Failed))
        return;
    std::vector<char> chunk(io::kCopyChunk);
    for (;;) {
        const std::int64_t got = Source.read(chunk.data(), chunk.size());
        if (got < 0)
            Failed = true;
        // A short read is not the end; only 0 or an error stops the loop. A last piece smaller
        // than kCopyChunk may stay in Buffer until commit() flushes it.
        if (got <= 0)
            return;
        write(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
}

bool FileReplacement::flushBuffer()
{
    if (!Failed && (Staging < 0 || !io::writeAll(Staging, Buffer.data(), Buffer.size())))
        Failed = true;
    // The buffer is emptied after a failure too, so further writes do not pile up in memory.
    // Failed stays set, and nothing more is written to the staging file.
    Buffer.clear();
    return !Failed;
}

bool FileReplacement::commit()
{
    if (Staging < 0 || !flushBuffer()) {
        discard();
        return false;
    }
    bool committed = false;
    if (!InPlace) {
        // There are three outcomes: committed, not possible this way so that the target is
        // rewritten in place, or failed, where both flags stay false.
        const Beside beside = commitBeside();
        committed = beside == Beside::Committed;
        InPlace = beside == Beside::RewriteInPlace;
    }
    if (InPlace)
        committed = commitInPlace();
    discard();
    return committed;
}

// The new content is complete in the staging file. The old content is kept
// aside first, synced and under a name the next lock finds, so that a failure
// or a crash part way through the copy can be undone.
bool FileReplacement::commitInPlace()
{
    std::string backup;
    const int target = io::openExisting(Target);
    for (bool beside : {true, false}) {
        backup = target < 0 ? std::string() : io::keptPath(Target, beside, kBackup);
        if (!backup.empty() && io::publishCopy(target, backup))
            break;
        backup.clear();
    }
    // The target is overwritten only when a backup has been published. Without one it is left
    // untouched, and there is nothing to undo below.
    bool committed = !backup.empty() && io::copyWholeFile(Staging, target);
    if (target >= 0 && !io::closeHandle(target))
        committed = false;
    if (backup.empty())
        return false;
    if (!committed) {
        // A backup that cannot be put back now stays for the next lock.
        finishInterruptedChanges(Target);
        return false;
    }
    // A backup left behind would bring the old content back at the next finishInterruptedChanges,
    // so the commit counts only once it is gone.
    return io::removeDurably(backup);
}

// Can run any number of times, as commit() and the destructor both call it: each handle and path
// is reset once it has been dealt with.
void FileReplacement::discard()
{
    if (Staging >= 0)
        io::closeHandle(Staging);
    Staging = -1;
    if (Existing >= 0)
        io::closeHandle(Existing);
    Existing = -1;
    if (!StagingPath.empty())
        io::removeFile(StagingPath);
    StagingPath.clear();
    Buffer.clear();
    // This comes last, so that an interruption held back until now cannot strike before the
    // staging file is removed.
    Uninterrupted.reset();
}

// ---- UninterruptedSection ---------------------------------------------------

namespace {
// Sections nest, as when a failed commit calls undoWith: the count goes 0, 1, 2, 1, 0, and only
// the outermost section blocks and allows. The plain int has no protection against use from
// several threads.
int interruptionBlocks = 0;
}  // namespace

UninterruptedSection::UninterruptedSection()
{
    if (interruptionBlocks++ == 0)
        io::blockInterruptions();
}

UninterruptedSection::~UninterruptedSection()
{
    if (--interruptionBlocks == 0)
        io::allowInterruptions();
}

// ---- console ----------------------------------------------------------------

namespace console {

namespace {

// Set at the end of input or on an error and never cleared, so later reads return Input::Ended
// without asking the reader again.
bool inputEnded = false;
// Where an editor shows the prompts, the text after the last line end
// written is held back: it is the prompt of the next line read.
std::string heldPrompt;

bool startEditing()
{
    // The editor is started at the first call only, and its answer holds for the rest of the run.
    static const bool started = io::startLineEditing();
    return started;
}

// Console input with NUL bytes dropped, as if they had never been typed.
std::int64_t typedBytes(char* Buffer, std::size_t Count)
{
    for (;;) {
        std::string prompt;
        prompt.swap(heldPrompt);
        const std::int64_t got = io::readStandardInput(Buffer, Count, prompt);
        if (got <= 0)
            return got;
        // "a", NUL, "b" becomes "ab" and 2 is returned. If only NULs came, the loop reads again,
        // as a result of 0 would be taken for the end of input. The prompt has been used up by
        // then and is not shown twice.
        char* const end = std::remove(Buffer, Buffer + got, '\0');
        if (end != Buffer)
            return end - Buffer;
    }
}

Input readInto(char* Buffer, std::size_t Size, text::LineReader::Rest Longer)
{
    startEditing();
    // A line already buffered can be returned without a call to typedBytes, and the held prompt
    // would then not appear before it.
    if (standardInput().hasBuffered())
        flush();  // the editor shows a prompt only when it reads a line
    std::fflush(stdout);
    if (!inputEnded) {
        switch (standardInput().read(Buffer, Size, Longer, text::LineReader::Cut::WholeCharacters)) {
        case text::LineReader::Result::Line:
            return Input::Line;
        case text::LineReader::Result::Partial:
            return Input::Partial;
        case text::LineReader::Result::End:
        case text::LineReader::Result::Error:
            inputEnded = true;
            break;
        }
    }
    // The caller gets an empty string even at the end of input, so Size must be at least 1.
    Buffer[0] = '\0';
    return Input::Ended;
}

}  // namespace

text::LineReader& standardInput()
{
    static text::LineReader reader(typedBytes);
    return reader;
}

bool inputHasEnded() { return inputEnded; }

void dropTypedAhead() { standardInput().dropBuffered(); }

// Differs from readPiece only in a line too long for Buffer: here its rest is skipped, there it is
// kept for the next read.
Input readLine(char* Buffer, std::size_t Size) { return readInto(Buffer, Size, text::LineReader::Rest::Skipped); }

Input readPiece(char* Buffer, std::size_t Size) { return readInto(Buffer, Size, text::LineReader::Rest::Kept); }

void write(std::string_view Text)
{
    if (!startEditing()) {
        std::fwrite(Text.data(), 1, Text.size(), stdout);
        return;
    }
    // Writing "Done.\nName: " prints any held text and "Done.\n", and holds "Name: ". Text without
    // a line end is added to what is held, so a prompt can be built from several writes.
    const std::size_t lineEnd = Text.rfind('\n');
    if (lineEnd == std::string_view::npos) {
        heldPrompt.append(Text.data(), Text.size());
        return;
    }
    std::fwrite(heldPrompt.data(), 1, heldPrompt.size(), stdout);
    std::fwrite(Text.data(), 1, lineEnd + 1, stdout);
    heldPrompt.assign(Text.data() + lineEnd + 1, Text.size() - lineEnd - 1);
}

void flush()
{
    std::fwrite(heldPrompt.data(), 1, heldPrompt.size(), stdout);
    // Once printed as ordinary text, the prompt must not be handed to the editor as well, or it
    // would show twice.
    heldPrompt.clear();
    std::fflush(stdout);
}

}  // namespace console

}  // namespace platform
