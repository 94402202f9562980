#ifndef QUILLET_MAIN_H
#define QUILLET_MAIN_H

// The entry being composed. In Unix style `message` holds one message line at
// a time; every field is read afresh before it is written.
struct Entry {
    char title[256];
    char message[4096];
    char email[256];
    char user[256];
    char date[256];
};

#endif
