// What each platform's implementation provides to the part of the platform
// layer that all of them share. Handles are the C runtime's descriptors.
#ifndef QUILLET_PLATFORM_IO_H
#define QUILLET_PLATFORM_IO_H

#include "textlines.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::io {

std::int64_t readSome(int Handle, char* Buffer, std::size_t Count);  // -1 on failure
bool writeAll(int Handle, const char* Bytes, std::size_t Count);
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
std::int64_t readStandardInput(char* Buffer, std::size_t Count);

}  // namespace platform::io

namespace platform::console {

text::LineReader& standardInput();
bool inputHasEnded();

}  // namespace platform::console

#endif
