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

bool finishInterruptedRewrite(const std::string& Target)
{
    for (bool beside : {true, false}) {
        const std::string name = io::backupPath(Target, beside);
        const int backup = name.empty() ? io::kNoBackup : io::openBackup(name, Target);
        if (backup == io::kNoBackup)
            continue;
        if (backup < 0)
            return false;
        UninterruptedSection whileRestoring;
        const int target = io::openExisting(Target);
        const bool restored = target >= 0 && io::copyWholeFile(backup, target);
        io::closeHandle(backup);
        if (target >= 0 && !io::closeHandle(target))
            return false;
        if (!restored || !io::removeDurably(name))
            return false;
    }
    return true;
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
        backup = target < 0 ? std::string() : io::backupPath(Target, beside);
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
        finishInterruptedRewrite(Target);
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

Input readInto(char* Buffer, std::size_t Size, bool KeepRest)
{
    startEditing();
    if (standardInput().hasBuffered())
        flush();  // the editor shows a prompt only when it reads a line
    std::fflush(stdout);
    if (!inputEnded) {
        switch (standardInput().read(Buffer, Size, KeepRest, true)) {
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

Input readLine(char* Buffer, std::size_t Size) { return readInto(Buffer, Size, false); }

Input readPiece(char* Buffer, std::size_t Size) { return readInto(Buffer, Size, true); }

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
