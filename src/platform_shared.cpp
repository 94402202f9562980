// The part of the platform layer that is the same on every platform: how a
// replacement is staged and committed, and how the console is read.
#include "platform.h"

#include "platform_io.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace platform {

namespace {
constexpr std::size_t kCopyChunk = 1 << 16;
}  // namespace

// ---- File -------------------------------------------------------------------

File::~File() { close(); }

bool File::close()
{
    if (Handle < 0)
        return true;
    const bool closed = io::closeHandle(Handle);
    Handle = -1;
    return closed;
}

// ---- FileLock -------------------------------------------------------------

FileLock::~FileLock() { release(); }

namespace {

constexpr const char* kBackup = ".bak";
constexpr const char* kUndo = ".undo";
constexpr std::size_t kLargestUndo = 1 << 16;

// The whole of a small kept file; false when it cannot be read or is larger.
bool readKept(int Handle, std::string& Content)
{
    std::vector<char> chunk(kLargestUndo + 1);
    std::int64_t got;
    while ((got = io::readSome(Handle, chunk.data(), chunk.size())) > 0) {
        Content.append(chunk.data(), static_cast<std::size_t>(got));
        if (Content.size() > kLargestUndo)
            return false;
    }
    return got == 0;
}

// An undo record is the offset in decimal, a line end, and the tail.
std::string undoRecord(std::int64_t Offset, std::string_view Tail)
{
    return std::to_string(Offset) + "\n" + std::string(Tail);
}

bool applyUndoRecord(const std::string& Record, int Target)
{
    const std::size_t lineEnd = Record.find('\n');
    if (lineEnd == std::string::npos || lineEnd == 0 ||
        Record.find_first_not_of("0123456789") != lineEnd)
        return false;
    const std::int64_t offset = std::stoll(Record.substr(0, lineEnd));
    const std::string_view tail = std::string_view(Record).substr(lineEnd + 1);
    return io::truncateTo(Target, offset) && io::writeAllAt(Target, offset, tail.data(), tail.size()) &&
           io::syncHandle(Target);
}

// Puts back what the kept file of one kind says, then removes it.
bool undoWith(const std::string& Target, bool Beside, const char* Kind)
{
    const std::string name = io::keptPath(Target, Beside, Kind);
    const int kept = name.empty() ? io::kNothingKept : io::openKept(name, Target);
    if (kept == io::kNothingKept)
        return true;
    if (kept < 0)
        return false;
    UninterruptedSection whileUndoing;
    const int target = io::openExisting(Target);
    bool undone = target >= 0;
    if (undone && Kind == kBackup) {
        undone = io::copyWholeFile(kept, target);
    } else if (undone) {
        std::string record;
        undone = readKept(kept, record) && applyUndoRecord(record, target);
    }
    io::closeHandle(kept);
    if (target >= 0 && !io::closeHandle(target))
        undone = false;
    return undone && io::removeDurably(name);
}

}  // namespace

bool finishInterruptedChanges(const std::string& Target)
{
    for (const char* kind : {kBackup, kUndo})
        for (bool beside : {true, false})
            if (!undoWith(Target, beside, kind))
                return false;
    return true;
}

// ---- UndoRecord -------------------------------------------------------------

bool UndoRecord::begin(const char* Path, std::int64_t Offset, std::string_view Tail)
{
    const std::string target = io::finalPath(Path);
    const std::string record = undoRecord(Offset, Tail);
    for (bool beside : {true, false}) {
        Record = target.empty() ? std::string() : io::keptPath(target, beside, kUndo);
        if (!Record.empty() && io::publishBytes(record, Record))
            return true;
    }
    Record.clear();
    return false;
}

bool UndoRecord::finish()
{
    const bool removed = !Record.empty() && io::removeDurably(Record);
    Record.clear();
    return removed;
}

// ---- FileReplacement --------------------------------------------------------

FileReplacement::~FileReplacement() { discard(); }

bool FileReplacement::stageElsewhere()
{
    InPlace = true;
    Staging = io::anonymousFile();
    return Staging >= 0;
}

void FileReplacement::write(std::string_view Bytes)
{
    Buffer.append(Bytes.data(), Bytes.size());
    if (Buffer.size() >= kCopyChunk)
        flushBuffer();
}

void FileReplacement::copyRest(File& Source)
{
    if (!flushBuffer() || io::copyInSystem(Source.Handle, Staging, Failed))
        return;
    std::vector<char> chunk(kCopyChunk);
    for (;;) {
        const std::int64_t got = Source.read(chunk.data(), chunk.size());
        if (got < 0)
            Failed = true;
        if (got <= 0)
            return;
        write(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    }
}

bool FileReplacement::flushBuffer()
{
    if (!Failed && (Staging < 0 || !io::writeAll(Staging, Buffer.data(), Buffer.size())))
        Failed = true;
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
    return io::removeDurably(backup);
}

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
    Uninterrupted.reset();
}

// ---- UninterruptedSection ---------------------------------------------------

namespace {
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

bool inputEnded = false;
// Where an editor shows the prompts, the text after the last line end
// written is held back: it is the prompt of the next line read.
std::string heldPrompt;

bool startEditing()
{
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
        char* const end = std::remove(Buffer, Buffer + got, '\0');
        if (end != Buffer)
            return end - Buffer;
    }
}

Input readInto(char* Buffer, std::size_t Size, text::LineReader::Rest Longer)
{
    startEditing();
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

void dropTypedAhead()
{
    while (standardInput().hasBuffered())
        standardInput().dropOneBuffered();
}

Input readLine(char* Buffer, std::size_t Size) { return readInto(Buffer, Size, text::LineReader::Rest::Skipped); }

Input readPiece(char* Buffer, std::size_t Size) { return readInto(Buffer, Size, text::LineReader::Rest::Kept); }

void write(std::string_view Text)
{
    if (!startEditing()) {
        std::fwrite(Text.data(), 1, Text.size(), stdout);
        return;
    }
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
    heldPrompt.clear();
    std::fflush(stdout);
}

}  // namespace console

}  // namespace platform
