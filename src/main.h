#ifndef QUILLET_MAIN_H
#define QUILLET_MAIN_H

#include <cstddef>

// The entry being composed. In Unix style `message` holds one message line at
// a time; every field is read afresh before it is written.
struct Entry {
    char title[256];
    char message[4096];
    char email[256];
    char user[256];
    char date[256];
};

// What one answer at the console holds, and a Unix-style message line.
constexpr std::size_t kAnswerSize = 256;
constexpr std::size_t kMessageLineSize = 320;

#endif
