#include "settings_file.h"

#include "MIni.h"

#include <optional>
#include <string>

// The one rule: a settings file that is there and was not loaded, or that
// holds no settings at all, is never saved over.
void SettingsFile::noteLoad(bool Loaded)
{
    Unreadable = (!Loaded && !durable::isMissing(Path.c_str())) || Store.LastLoadFoundNoSettings();
}

void SettingsFile::reload()
{
    Store.DeleteAll();
    noteLoad(Store.Load(Path.c_str()));
}

// The lock's own handle is read: the file is opened once.
void SettingsFile::loadThrough(durable::File& Locked)
{
    noteLoad(Locked.seek(0) &&
             Store.Load([&Locked](char* Buffer, std::size_t Count) { return Locked.read(Buffer, Count); }));
}

void SettingsFile::reloadThrough(durable::File& Locked)
{
    Store.DeleteAll();
    loadThrough(Locked);
}

void SettingsFile::putDefaults()
{
    Store.AddGroup(kGroup);
    Store.AddItem(kGroup, "file", "entries.xml");
    Store.AddItem(kGroup, "message_style", "1");
}

// Made only while nothing is there: where another session made the file
// first, its settings are the ones in force, since it may have changed one
// of them already.
bool SettingsFile::createDefaults(const durable::WaitNotice& OnLongWait)
{
    putDefaults();
    const bool made = Store.SaveNew(Path.c_str());
    Store.DeleteAll();
    const Found found = read(OnLongWait);
    if (found != Found::Read) {
        Store.DeleteAll();
        putDefaults();
    }
    return made || found == Found::Read;
}

SettingsFile::Loaded SettingsFile::load(const durable::WaitNotice& OnLongWait)
{
    if (read(OnLongWait) != Found::Missing)
        return Loaded::Read;
    return createDefaults(OnLongWait) ? Loaded::Created : Loaded::NotSaved;
}

// Read under the shared lock, so that a save in place by another session is
// never seen half made.
SettingsFile::Found SettingsFile::read(const durable::WaitNotice& OnLongWait)
{
    durable::FileLock lock;
    switch (lock.acquire(Path.c_str(), OnLongWait, fsys::LockKind::Shared)) {
    case durable::OpenResult::Opened:
        loadThrough(lock.file());
        return Unreadable ? Found::Unreadable : Found::Read;
    case durable::OpenResult::Missing:
        return Found::Missing;
    case durable::OpenResult::Refused:
    case durable::OpenResult::Failed:
        break;
    }
    noteLoad(false);
    return Found::Unreadable;
}

bool SettingsFile::change(const char* Item, const char* Value, const durable::WaitNotice& OnLongWait)
{
    durable::FileLock lock;
    const bool exists = lock.acquire(Path.c_str(), OnLongWait) != durable::OpenResult::Missing;
    if (exists)
        reloadThrough(lock.file());
    const char* held = Store.GetData(kGroup, Item);
    const std::optional<std::string> before = held != nullptr ? std::optional<std::string>(held) : std::nullopt;
    setItem(Item, Value);
    const bool saved = !Unreadable && (lock.held() ? Store.Save(lock) : Store.Save(Path.c_str()));
    if (saved || exists) {
        reload();
        return saved;
    }
    // No file to read the settings in force back from (a first run that
    // could not save its defaults): they stay as they were.
    if (before)
        setItem(Item, before->c_str());
    else
        Store.DeleteItem(kGroup, Item);
    return false;
}

void SettingsFile::setItem(const char* Item, const char* Value)
{
    Store.DeleteItem(kGroup, Item);
    Store.AddItem(kGroup, Item, Value);
}
