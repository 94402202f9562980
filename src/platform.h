// The seam between the program and the operating system: files opened as
// raw bytes, a safe way to replace a file's whole content, and the console.
// Everything above this header calls no system function directly.
#ifndef QUILLET_PLATFORM_H
#define QUILLET_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Only a file that does not exist may be created in the place of one that
// failed to open; any other failure leaves the file alone.
enum class OpenResult { Opened, Missing, Failed };

// True when nothing exists at the path (following symbolic links).
bool isMissing(const char* path);

// A file opened as raw bytes. Offsets and sizes count bytes on disk.
// Closed by its destructor; close() reports whether closing succeeded.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    OpenResult openForReading(const char* path);
    // Reading and writing; the file must exist and nothing is truncated.
    OpenResult openForUpdate(const char* path);
    bool isOpen() const { return Handle >= 0; }

    std::int64_t size() const;  // -1 on failure
    // Reads up to Count bytes from the current position; returns the number
    // read, 0 at the end, -1 on failure.
    std::int64_t read(char* Buffer, std::size_t Count);
    // Reads exactly Count bytes at Offset; false on failure or a short file.
    bool readAt(std::int64_t Offset, char* Buffer, std::size_t Count);
    bool writeAt(std::int64_t Offset, std::string_view Bytes);
    bool seek(std::int64_t Offset);
    bool truncate(std::int64_t Size);
    bool sync();
    bool close();

private:
    friend class FileReplacement;
    int Handle = -1;
};

// Gives a file new content so that it holds either exactly its old content or
// exactly the new one, never anything between, whatever fails or interrupts.
//
// The new content goes to a new file beside the old one, which is flushed to
// disk and renamed over the old file only when complete; it keeps the old
// file's permission bits, owner and group. A symbolic link is followed: the
// file it points to is replaced and the link stays a link. Where no new file
// can be made beside it, or the file has several hard links, the content is
// first made completely elsewhere and then copied over the file in place.
// A replacement that is not committed leaves no file behind.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Prepares to replace (or create) the file at Path; false when that is
    // impossible, for instance for a directory or a path in a missing folder.
    bool begin(const char* Path);
    // Appends raw bytes to the new content. Failures are remembered and
    // reported by commit().
    void write(std::string_view Bytes);
    // Appends the bytes of Source from its current position to its end.
    void copyRest(File& Source);
    // Puts the new content in place; false when any step failed, in which
    // case the old file is as it was.
    bool commit();

private:
    bool flushBuffer();
    bool stageElsewhere();
    bool commitBeside();
    bool commitInPlace();
    void discard();

    std::string Target;
    std::string StagingPath;  // empty when staged elsewhere, unnamed
    int Staging = -1;
    bool InPlace = false;
    bool Failed = false;
    std::string Buffer;
};

// Blocks the signals a user sends to interrupt (Ctrl-C and the like) while a
// file is being rewritten, so that the rewrite is not cut short.
class UninterruptedSection {
public:
    UninterruptedSection();
    ~UninterruptedSection();
    UninterruptedSection(const UninterruptedSection&) = delete;
    UninterruptedSection& operator=(const UninterruptedSection&) = delete;
};

namespace console {

enum class Input {
    Line,     // a whole line was read (a line longer than the buffer is cut)
    Partial,  // the buffer is full and the line goes on: the next read continues it
    Ended,    // the input has ended; the buffer holds an empty text
};

// Reads one line into Buffer of Size bytes: at most Size-1 bytes and a NUL,
// cut so that no UTF-8 character is split; the rest of a longer line is
// skipped. The line end (LF, or CR LF) is not stored. Prompts written before
// are flushed first. Once the input has ended every read returns Ended.
Input readLine(char* Buffer, std::size_t Size);
// As readLine, but a line longer than the buffer is delivered in pieces:
// Partial, then the rest at the next call.
Input readPiece(char* Buffer, std::size_t Size);

void write(std::string_view Text);
void flush();

// Prints "Press any key to continue . . . " and, on a terminal, waits for one
// key press; elsewhere it reads nothing. Then ends the line.
void pause();

}  // namespace console

}  // namespace platform

#endif
