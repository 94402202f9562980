// The settings file's protocol: how the program's store of settings is read
// from "settings.ini", made on the first run, and changed one setting at a
// time, so that sessions at once never see a half-made file nor lose one
// another's change, and a file that could not be read is never saved over.
#ifndef QUILLET_SETTINGS_FILE_H
#define QUILLET_SETTINGS_FILE_H

#include "durable.h"

#include <string>

class MIni;

class SettingsFile {
public:
    static constexpr const char* kGroup = "SETTINGS";

    SettingsFile(MIni& Store, std::string Path) : Store(Store), Path(std::move(Path)) {}

    // Fills the store from the file, under the shared lock. Where there is
    // no file the defaults are put in the store and saved as the new file:
    // Created (or made by another session meanwhile, and read), or NotSaved
    // when that failed (the defaults stay in force).
    enum class Loaded { Read, Created, NotSaved };
    Loaded load(const durable::WaitNotice& OnLongWait);

    // Fills the store from the file, under the shared lock, and makes no
    // file: Missing where there is none, Unreadable where it is there but
    // cannot be read or holds no settings.
    enum class Found { Read, Missing, Unreadable };
    Found read(const durable::WaitNotice& OnLongWait);

    // Sets Item of the settings group to Value in the file as it is now,
    // under its exclusive lock, so that another session's change to another
    // setting is kept; then reads the file back. False when it was not saved:
    // the settings in force then stay in force.
    bool change(const char* Item, const char* Value, const durable::WaitNotice& OnLongWait);

private:
    void noteLoad(bool Loaded);
    void setItem(const char* Item, const char* Value);
    void reload();
    void loadThrough(durable::File& Locked);
    void reloadThrough(durable::File& Locked);
    void putDefaults();
    bool createDefaults(const durable::WaitNotice& OnLongWait);

    MIni& Store;
    std::string Path;
    // Set while the last load of an existing file failed, or found a file
    // that holds no settings: saving the store then would replace the file
    // with the little the store holds.
    bool Unreadable = false;
};

#endif
