// What each platform's implementation provides to the part of the platform
// layer that all of them share. Handles are the C runtime's descriptors.
#ifndef QUILLET_PLATFORM_IO_H
#define QUILLET_PLATFORM_IO_H

#include "platform.h"
#include "textlines.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::io {

// The piece in which files are copied and replacements are written.
constexpr std::size_t kCopyChunk = 1 << 16;

// A regular file, for reading or also for writing; -1 on failure, with
// errno ENOENT for a path where nothing is. Never waits (a FIFO fails).
int openRegularFile(const char* Path, bool Writable);
bool seekTo(int Handle, std::int64_t Offset);

std::int64_t readSome(int Handle, char* Buffer, std::size_t Count);  // -1 on failure
bool writeAll(int Handle, const char* Bytes, std::size_t Count);
bool writeAllAt(int Handle, std::int64_t Offset, const char* Bytes, std::size_t Count);
bool truncateTo(int Handle, std::int64_t Size);
std::int64_t sizeOf(int Handle);  // -1 on failure
bool readAllAt(int Handle, std::int64_t Offset, char* Bytes, std::size_t Count);
bool syncHandle(int Handle);
// Copies the whole of From over To from the start, cuts To to the same
// length and flushes it to disk.
bool copyWholeFile(int From, int To);
// Copies From's rest to To inside the system; false when the platform
// cannot, leaving both where they were. Sets Failed when copying failed.
bool copyInSystem(int From, int To, bool& Failed);
int openExisting(const std::string& Path);  // for reading and writing; -1 on failure
bool closeHandle(int Handle);
void removeFile(const std::string& Path);
// A new file in the system's temporary folder that nobody else can reach and
// that goes when it is closed.
int anonymousFile();
void blockInterruptions();
void allowInterruptions();
// Reads console input. Where lines are edited, a line at a time, shown
// after Prompt; elsewhere the prompt has been written already.
std::int64_t readStandardInput(char* Buffer, std::size_t Count, const std::string& Prompt);
// Starts line editing when the console is a terminal that allows it; true
// when it is then the editor that shows each prompt.
bool startLineEditing();

// The path of the file that Path finally names, symbolic links followed even
// to a file that does not exist yet; empty when that cannot be told.
std::string finalPath(const char* Path);
// Where an unfinished change of Target keeps what undoes it (Kind ".bak"
// for the old content of an in-place rewrite, ".undo" for how to take back
// an append): a short name beside Target, or one in the temporary folder,
// both derived from the file's identity. Empty when Target cannot be examined.
std::string keptPath(const std::string& Target, bool Beside, const char* Kind);
// Makes a file at Path, readable by its owner alone, holding a synced copy of
// the whole of From. The name appears only once the copy is whole, and never
// in the place of a file that is there.
bool publishCopy(int From, const std::string& Path);
// Leaves a short note at Path, lasting once this returns, made whole in the
// one step that names it and never in the place of a file that is there.
bool publishNote(std::string_view Text, const std::string& Path);
// The note at Path if one is there that this user can trust for Target:
// kNothingKept when none is, -1 when it cannot be read, 0 with Text.
int readNote(const std::string& Path, const std::string& Target, std::string& Text);
// The kept file at Path, open for reading, if one is there that this user
// can trust for Target; kNothingKept when none is, -1 when it cannot be read.
constexpr int kNothingKept = -2;
int openKept(const std::string& Path, const std::string& Target);
// Removes Path and makes the removal last.
bool removeDurably(const std::string& Path);

}  // namespace platform::io

namespace platform {

// What an open that gave Handle (-1 on failure, errno set) comes to.
OpenResult openResult(int Handle);

// Undoes what a change of Target that was cut short left: copies back the
// old content an in-place rewrite kept aside, takes back a half-made append.
// False when something is left and cannot be undone.
bool finishInterruptedChanges(const std::string& Target);

}  // namespace platform

namespace platform::console {

text::LineReader& standardInput();
bool inputHasEnded();
// Drops what the program has read of the console input and not yet used.
void dropTypedAhead();

}  // namespace platform::console

#endif
