// Every write path through a file system that fails: each call of each
// primitive failed once, and from then on; and every state a crash could
// leave, rebuilt from what was written and synced. After each, the next lock
// on the files must find each of them holding its old content or its new one.
#include "MIni.h"
#include "durable.h"
#include "entries.h"
#include "entries_listing.h"
#include "faulty_filesystem.h"
#include "settings_file.h"
#include "test_support.h"
#include "textlines.h"
#include "undo_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::DiskChange;
using testsupport::FaultyFileSystem;
using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::WriteFile;

constexpr std::int64_t kSector = 512;
const std::string kEmptyDocument = text::toDisk(std::string(entries::header) + entries::closingLine);
const std::string kSettings = "[SETTINGS]\r\nfile = entries.xml\r\nmessage_style = 1\r\n\r\n";

std::string element(const std::string& Title, std::size_t MessageLength)
{
    return std::string(entries::entryStart) + entries::fieldLine("title", Title.c_str()) + entries::messageStart +
           std::string(MessageLength, 'm') + "\n" + entries::messageEnd + entries::fieldLine("email", "e") +
           entries::fieldLine("user", "u") + entries::fieldLine("date", "d") + entries::entryEnd;
}

std::string document(const std::vector<std::string>& Elements)
{
    std::string text = entries::header;
    for (const std::string& one : Elements)
        text += one;
    return text::toDisk(text + entries::closingLine);
}

const std::string kOldEntries = document({element("old", 200), element("older", 600)});

std::string appended(const std::string& Document, const std::string& Element)
{
    return Document.substr(0, Document.size() - 12) + text::toDisk(Element + entries::closingLine);
}

// A record beside the file, or one in the temporary folder.
bool isRecord(const std::string& Name)
{
    static const std::regex record(R"(^(\.qlt-|quillet-[0-9a-f]{16}-)[0-9a-f]{16}\.[0-9]+\.undo$)");
    return std::regex_match(Name, record);
}

std::uint64_t fnv(const std::string& Text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : Text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

std::string hex16(std::uint64_t Number)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Number));
    return text;
}

// Gives a record's identity line and check the identity of Rebuilt.
void renumberIdentity(std::string& Record, const fsys::Facts& Rebuilt)
{
    const std::size_t at = Record.find("identity ");
    const std::size_t end = Record.find("\r\n", at);
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "%llx %llx", static_cast<unsigned long long>(Rebuilt.Volume),
                  static_cast<unsigned long long>(Rebuilt.Index));
    Record.replace(at, end - at, std::string("identity ") + numbers);
    const std::size_t check = Record.find("\r\ncheck ") + 2;
    Record.replace(check, 24, "check " + hex16(fnv(Record.substr(0, check))) + "\r\n");
}

// A crash keeps every file's identity, and a state rebuilt here gives its
// files new ones. So each record is renumbered for the rebuilt file it
// names, as if that were the very file: its identity line, its check and
// its name. New content that took a name among a file's records, and a
// record cut short before its first line, have only that name to renumber;
// without that, whether the next lock finds them would hang on whether a
// rebuilt file got its old index back. IdentityOf gives the rebuilt file of
// an identity, if any.
void renumberRecords(const std::string& Folder,
                     const std::function<std::optional<fsys::Facts>(std::uint64_t, std::uint64_t)>& IdentityOf)
{
    fsys::Facts folder;
    EXPECT_TRUE(fsys::nativeFileSystem().factsAt(Folder, folder));
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
        const std::string name = entry.path().filename().string();
        if (!isRecord(name))
            continue;
        std::string text = ReadFile(entry.path().string());
        const bool beside = name[0] == '.';
        unsigned long long volume = folder.Volume;
        unsigned long long index = 0;
        const std::size_t at = text.find("identity ");
        const bool isNewContent = text.compare(0, 14, "quillet-undo 1") != 0;
        // What is not a record yet is known by its name alone.
        const bool named = beside ? std::sscanf(name.c_str(), ".qlt-%16llx.", &index) == 1
                                  : std::sscanf(name.c_str(), "quillet-%16llx-%16llx.", &volume, &index) == 2;
        if (isNewContent
                ? !named
                : at == std::string::npos || std::sscanf(text.c_str() + at, "identity %llx %llx", &volume, &index) != 2)
            continue;
        const std::optional<fsys::Facts> rebuilt = IdentityOf(volume, index);
        if (!rebuilt)
            continue;
        if (!isNewContent)
            renumberIdentity(text, *rebuilt);
        const std::string number = name.substr(name.find('.', beside ? 5 : 25));
        std::filesystem::remove(entry.path());
        WriteFile(Folder + "/" +
                      (beside ? ".qlt-" + hex16(rebuilt->Index)
                              : "quillet-" + hex16(rebuilt->Volume) + "-" + hex16(rebuilt->Index)) +
                      number,
                  text);
    }
}

// A record whose change was synced whole, kept for the next change.
bool isRecordAtRest(const std::string& Name, const std::string& Content)
{
    return isRecord(Name) && Content.compare(0, 16, "quillet-rest 1\r\n") == 0;
}

bool isStaging(const std::string& Name) { return Name.compare(0, 4, ".qlt") == 0 && !isRecord(Name); }

using Files = std::map<std::string, std::string>;

Files filesIn(const std::string& Folder)
{
    Files found;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        found[entry.path().filename().string()] = ReadFile(entry.path().string());
    return found;
}

// The files that hold something: a record at rest may come or go with any
// change, and takes nothing back.
Files filesKept(const std::string& Folder)
{
    Files found = filesIn(Folder);
    for (auto file = found.begin(); file != found.end();)
        file = isRecordAtRest(file->first, file->second) ? found.erase(file) : std::next(file);
    return found;
}

void emptyFolder(const std::string& Folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        std::filesystem::remove_all(entry.path());
}

// One write path: the files before it and what it does.
struct WritePath {
    const char* Name;
    Files Before;
    std::function<bool(const std::string& Folder, FaultyFileSystem& Disk)> Run;
    const char* Twin = nullptr;              // a second name of entries.xml
    std::optional<std::string> Midway = {};  // an entries file a crash may also leave
};

// C and M as the program runs them, and its first run.
bool changeSetting(const std::string& Folder, const char* Item, const char* Value)
{
    MIni store;
    return SettingsFile(store, Folder + "/settings.ini").change(Item, Value, nullptr);
}

bool firstRun(const std::string& Folder)
{
    MIni store;
    return SettingsFile(store, Folder + "/settings.ini").load(nullptr) == SettingsFile::Loaded::Created;
}

// --remove and --replace of an entry given by its number.
bool removeEntry(const std::string& Path, std::int64_t Number)
{
    entries::EntryFinder finder(Number);
    return entries::remove(Path.c_str(), {{&finder}, [&finder](std::int64_t& N) { return finder.chosen(N); }}, nullptr)
               .What == entries::EntryChanged::Outcome::Done;
}

bool replaceEntry(const std::string& Path, std::int64_t Number)
{
    entries::EntryFinder finder(Number);
    entries::Correction correction;
    correction.Title = "corrected";
    correction.Date = "tomorrow";
    return entries::replace(Path.c_str(), {{&finder}, [&finder](std::int64_t& N) { return finder.chosen(N); }},
                            correction, nullptr)
               .What == entries::EntryChanged::Outcome::Done;
}

std::vector<WritePath> writePaths()
{
    const Files usual = {{"settings.ini", kSettings}, {"entries.xml", kOldEntries}};
    auto entriesPath = [](const std::string& Folder) { return Folder + "/entries.xml"; };
    return {
        {"A within a sector", usual,
         [=](const std::string& Folder, FaultyFileSystem&) {
             return entries::append(entriesPath(Folder).c_str(), element("new", 10), nullptr);
         }},
        {"A across sectors", usual,
         [=](const std::string& Folder, FaultyFileSystem&) {
             return entries::append(entriesPath(Folder).c_str(), element("new", 1500), nullptr);
         }},
        {"A across sectors twice, the second over the first one's record", usual,
         [=](const std::string& Folder, FaultyFileSystem&) {
             return entries::append(entriesPath(Folder).c_str(), element("first", 1500), nullptr) &&
                    entries::append(entriesPath(Folder).c_str(), element("new", 1400), nullptr);
         },
         nullptr, appended(kOldEntries, element("first", 1500))},
        {"A by the create route",
         {{"settings.ini", kSettings}},
         [=](const std::string& Folder, FaultyFileSystem&) {
             const std::string path = entriesPath(Folder);
             return entries::createEmptyDocument(path.c_str()) &&
                    entries::append(path.c_str(), element("new", 700), nullptr);
         },
         nullptr,
         kEmptyDocument},
        {"P beside", usual,
         [=](const std::string& Folder, FaultyFileSystem&) {
             return entries::post(entriesPath(Folder).c_str(), element("new", 700), nullptr);
         }},
        {"P elsewhere", usual,
         [=](const std::string& Folder, FaultyFileSystem& Disk) {
             Disk.refuseNewFiles(true);
             const bool posted = entries::post(entriesPath(Folder).c_str(), element("new", 700), nullptr);
             Disk.refuseNewFiles(false);
             return posted;
         }},
        {"P in place", usual,
         [=](const std::string& Folder, FaultyFileSystem&) {
             return entries::post(entriesPath(Folder).c_str(), element("new", 700), nullptr);
         },
         "twin.xml"},
        {"X", usual,
         [=](const std::string& Folder, FaultyFileSystem&) {
             return entries::reset(entriesPath(Folder).c_str(), nullptr) == entries::Reset::Done;
         }},
        {"X in place", usual,
         [=](const std::string& Folder, FaultyFileSystem&) {
             return entries::reset(entriesPath(Folder).c_str(), nullptr) == entries::Reset::Done;
         },
         "twin.xml"},
        {"removing an entry beside", usual,
         [=](const std::string& Folder, FaultyFileSystem&) { return removeEntry(entriesPath(Folder), 1); }},
        {"removing an entry in place", usual,
         [=](const std::string& Folder, FaultyFileSystem&) { return removeEntry(entriesPath(Folder), 2); }, "twin.xml"},
        {"replacing an entry beside", usual,
         [=](const std::string& Folder, FaultyFileSystem&) { return replaceEntry(entriesPath(Folder), 2); }},
        {"replacing an entry in place", usual,
         [=](const std::string& Folder, FaultyFileSystem&) { return replaceEntry(entriesPath(Folder), 1); },
         "twin.xml"},
        {"C", usual,
         [](const std::string& Folder, FaultyFileSystem&) { return changeSetting(Folder, "file", "a.xml"); }},
        {"M", usual,
         [](const std::string& Folder, FaultyFileSystem&) { return changeSetting(Folder, "message_style", "0"); }},
        {"the first run",
         {{"entries.xml", kEmptyDocument}},
         [](const std::string& Folder, FaultyFileSystem&) { return firstRun(Folder); }},
    };
}

class DurableLayer : public testing::Test {
protected:
    DurableLayer() : Disk(Scratch.Path("files"), Scratch.Path("temporary"))
    {
        std::filesystem::create_directory(Scratch.Path("files"));
        std::filesystem::create_directory(Scratch.Path("temporary"));
        fsys::use(&Disk);
    }
    ~DurableLayer() override { fsys::use(nullptr); }

    std::string folder() const { return Scratch.Path("files"); }
    std::string temporary() const { return Scratch.Path("temporary"); }

    void setUp(const WritePath& Path)
    {
        durable::closeReleasedFiles();  // as the program does after each command
        emptyFolder(folder());
        emptyFolder(temporary());
        for (const auto& [name, content] : Path.Before)
            WriteFile(folder() + "/" + name, content);
        if (Path.Twin != nullptr)
            std::filesystem::create_hard_link(folder() + "/entries.xml", folder() + "/" + Path.Twin);
    }

    std::string firstBrokenCrashState(const WritePath& Path, long& Explored);

    // What the next command on the files does first: lock them.
    void lockEach()
    {
        for (const char* name : {"entries.xml", "settings.ini"}) {
            durable::FileLock lock;
            lock.acquire((folder() + "/" + name).c_str(), nullptr);
        }
    }

    ScratchFolder Scratch;
    FaultyFileSystem Disk;
};

// ---- failing calls ----------------------------------------------------------

TEST_F(DurableLayer, EveryCallFailingLeavesEachFileOldOrNew)
{
    struct Fault {
        fsys::Failure What;
        bool Lasting;
    };
    const Fault faults[] = {
        {fsys::Failure::Other, false}, {fsys::Failure::Refused, false}, {fsys::Failure::Other, true}};
    long runs = 0;
    for (const WritePath& path : writePaths()) {
        setUp(path);
        const Files old = filesKept(folder());
        Disk.startCounting();
        ASSERT_TRUE(path.Run(folder(), Disk)) << path.Name;
        const auto calls = Disk.calls();
        const Files made = filesKept(folder());
        ASSERT_NE(made, old) << path.Name;
        ASSERT_TRUE(filesKept(temporary()).empty()) << path.Name;
        for (const auto& [primitive, number] : calls) {
            for (const Fault& fault : faults) {
                SCOPED_TRACE(std::string(path.Name) + ": " + primitive + " #" + std::to_string(number) +
                             (fault.Lasting ? " and after" : "") + " fails with " +
                             std::to_string(static_cast<int>(fault.What)));
                setUp(path);
                Disk.failAt(primitive, number, fault.What, fault.Lasting);
                const bool done = path.Run(folder(), Disk);
                SCOPED_TRACE(Disk.injected());
                Disk.healed();
                lockEach();
                ++runs;
                const Files after = filesKept(folder());
                // A staging file that can never be removed stays, harmless.
                const bool removalFails = fault.Lasting && primitive == "remove";
                for (const auto& [name, content] : after) {
                    if (removalFails && isStaging(name))
                        continue;
                    ASSERT_TRUE(old.count(name) || made.count(name)) << "a stray file: " << name;
                    std::set<std::string> allowed;
                    if (old.count(name))
                        allowed.insert(old.at(name));
                    if (made.count(name))
                        allowed.insert(made.at(name));
                    if (path.Midway && name == "entries.xml")
                        allowed.insert(*path.Midway);
                    ASSERT_TRUE(allowed.count(content)) << name << " is neither old nor new";
                }
                if (done) {
                    ASSERT_EQ(after, made) << "success reported before the new content was in place";
                }
                for (const auto& [name, content] : filesKept(temporary()))
                    ASSERT_TRUE(removalFails && isStaging(name)) << "a stray file: " << name;
            }
        }
    }
    std::printf("in-process fault runs: %ld\n", runs);
}

// ---- crashes ----------------------------------------------------------------

// Names (folder, name) and contents of numbered files.
struct DiskState {
    std::map<std::pair<int, std::string>, int> Names;
    std::map<int, std::string> Contents;

    void apply(const DiskChange& Change)
    {
        switch (Change.What) {
        case DiskChange::Kind::Write: {
            std::string& content = Contents[Change.File];
            const std::size_t end = static_cast<std::size_t>(Change.Offset) + Change.Bytes.size();
            if (content.size() < end)
                content.resize(end, '\0');
            content.replace(static_cast<std::size_t>(Change.Offset), Change.Bytes.size(), Change.Bytes);
            break;
        }
        case DiskChange::Kind::Truncate:
            Contents[Change.File].resize(static_cast<std::size_t>(Change.Offset), '\0');
            break;
        case DiskChange::Kind::Link:
            Names[{Change.Folder, Change.Name}] = Change.File;
            break;
        case DiskChange::Kind::Rename: {
            const auto from = Names.find({Change.Folder, Change.Name});
            if (from != Names.end()) {
                const int file = from->second;
                Names.erase(from);
                Names[{Change.Folder, Change.OtherName}] = file;
            }
            break;
        }
        case DiskChange::Kind::Unlink:
            Names.erase({Change.Folder, Change.Name});
            break;
        case DiskChange::Kind::Sync:
        case DiskChange::Kind::SyncFolder:
            break;
        }
    }
};

bool isContentChange(const DiskChange& Change)
{
    return Change.What == DiskChange::Kind::Write || Change.What == DiskChange::Kind::Truncate;
}

bool isNameChange(const DiskChange& Change)
{
    return Change.What == DiskChange::Kind::Link || Change.What == DiskChange::Kind::Rename ||
           Change.What == DiskChange::Kind::Unlink;
}

// Whether the change at Index is on disk once the first Happened changes have
// been made: a later sync of its file, or of its folder for a name.
bool lasts(const std::vector<DiskChange>& Changes, std::size_t Index, std::size_t Happened)
{
    const DiskChange& change = Changes[Index];
    for (std::size_t later = Index + 1; later < Happened; ++later) {
        const DiskChange& sync = Changes[later];
        if (isContentChange(change) && sync.What == DiskChange::Kind::Sync && sync.File == change.File)
            return true;
        if (isNameChange(change) && sync.What == DiskChange::Kind::SyncFolder && sync.Folder == change.Folder)
            return true;
    }
    return false;
}

// A state a crash may leave: which changes were kept, and the one write of
// which only its first bytes were.
struct CrashState {
    std::vector<std::size_t> Kept;
    std::size_t Torn = SIZE_MAX;
    std::size_t TornAt = 0;
    bool Finished = false;  // the write path had returned
};

// The states in which the last write of Unsynced is torn at each sector
// boundary, with Kept (which holds it) otherwise kept.
void tearLastWrite(const std::vector<DiskChange>& Changes, const std::vector<std::size_t>& Unsynced,
                   const std::vector<std::size_t>& Kept, bool Finished, std::vector<CrashState>& States)
{
    for (auto last = Unsynced.rbegin(); last != Unsynced.rend(); ++last) {
        const DiskChange& write = Changes[*last];
        if (write.What != DiskChange::Kind::Write)
            continue;
        if (std::find(Kept.begin(), Kept.end(), *last) == Kept.end())
            return;
        const std::int64_t end = write.Offset + static_cast<std::int64_t>(write.Bytes.size());
        for (std::int64_t boundary = (write.Offset / kSector + 1) * kSector; boundary < end; boundary += kSector)
            States.push_back({Kept, *last, static_cast<std::size_t>(boundary - write.Offset), Finished});
        return;
    }
}

// For each instant: everything made kept; each change not yet synced lost
// alone, and lost while the last unsynced write is torn at each sector; all
// unsynced content lost with the names kept.
std::vector<CrashState> crashStates(const std::vector<DiskChange>& Changes)
{
    std::vector<CrashState> states;
    for (std::size_t happened = 0; happened <= Changes.size(); ++happened) {
        const bool finished = happened == Changes.size();
        std::vector<std::size_t> made;
        std::vector<std::size_t> unsynced;
        for (std::size_t i = 0; i < happened; ++i) {
            if (!isContentChange(Changes[i]) && !isNameChange(Changes[i]))
                continue;
            made.push_back(i);
            if (!lasts(Changes, i, happened))
                unsynced.push_back(i);
        }
        states.push_back({made, SIZE_MAX, 0, finished});
        for (std::size_t lost : unsynced) {
            std::vector<std::size_t> kept;
            for (std::size_t i : made)
                if (i != lost)
                    kept.push_back(i);
            states.push_back({kept, SIZE_MAX, 0, finished});
            tearLastWrite(Changes, unsynced, kept, finished, states);
        }
        tearLastWrite(Changes, unsynced, made, finished, states);
        std::vector<std::size_t> namesKept;
        for (std::size_t i : made)
            if (!isContentChange(Changes[i]) || lasts(Changes, i, happened))
                namesKept.push_back(i);
        states.push_back({namesKept, SIZE_MAX, 0, finished});
    }
    return states;
}

// Runs one write path and rebuilds every state a crash could leave of it;
// after the next session on each, every file must hold its old content or its
// new one and no record may be left. Returns the first state that breaks
// this, empty when none does, and counts the states explored.
std::string DurableLayer::firstBrokenCrashState(const WritePath& Path, long& Explored)
{
    const std::string further = element("further", 300);
    setUp(Path);
    Disk.startCounting();
    DiskState before;
    for (const auto& [name, content] : filesIn(folder())) {
        const int file = Disk.fileNumberOf(folder() + "/" + name);
        before.Names[{0, name}] = file;
        before.Contents[file] = content;
    }
    const Files old = filesIn(folder());
    if (!Path.Run(folder(), Disk))
        return "the write path failed";
    const Files made = filesIn(folder());
    const std::vector<DiskChange> changes = Disk.changes();
    std::set<std::string> seen;
    for (const CrashState& crash : crashStates(changes)) {
        DiskState state = before;
        for (std::size_t i : crash.Kept) {
            DiskChange change = changes[i];
            if (i == crash.Torn)
                change.Bytes.resize(crash.TornAt);
            state.apply(change);
        }
        std::string key = crash.Finished ? "finished|" : "|";
        for (const auto& [name, file] : state.Names)
            key += std::to_string(name.first) + name.second + "=" + state.Contents[file] + "|";
        if (!seen.insert(key).second)
            continue;
        ++Explored;
        // The state on disk, hard links as links.
        durable::closeReleasedFiles();
        emptyFolder(folder());
        emptyFolder(temporary());
        std::map<int, std::string> madeAt;
        for (const auto& [name, file] : state.Names) {
            const std::string at = (name.first == 0 ? folder() : temporary()) + "/" + name.second;
            if (madeAt.count(file))
                std::filesystem::create_hard_link(madeAt[file], at);
            else
                WriteFile(at, state.Contents[file]);
            madeAt[file] = at;
        }
        for (const std::string& place : {folder(), temporary()})
            renumberRecords(place, [&](std::uint64_t Volume, std::uint64_t Index) -> std::optional<fsys::Facts> {
                const int number = Disk.numberOfIdentity(Volume, Index);
                fsys::Facts facts;
                if (!madeAt.count(number) || !fsys::nativeFileSystem().factsAt(madeAt[number], facts))
                    return std::nullopt;
                return facts;
            });
        // The next session: the settings file is locked by C or M, an
        // entry appended by A.
        lockEach();
        const std::string entriesFile = folder() + "/entries.xml";
        if (!std::filesystem::exists(entriesFile) && !entries::createEmptyDocument(entriesFile.c_str()))
            return "no entries file could be made";
        if (!entries::append(entriesFile.c_str(), further, nullptr))
            return "the next append failed on " + ReadFile(entriesFile);
        const Files after = filesIn(folder());
        std::vector<std::string> bases;
        if (!crash.Finished && old.count("entries.xml"))
            bases.push_back(old.at("entries.xml"));
        if (!crash.Finished && Path.Midway)
            bases.push_back(*Path.Midway);
        if (!crash.Finished && !old.count("entries.xml"))
            bases.push_back(kEmptyDocument);
        bases.push_back(made.at("entries.xml"));
        bool fits = false;
        for (const std::string& base : bases) {
            const std::string stem = base.substr(0, base.size() - 12);
            fits = fits || after.at("entries.xml") == stem + text::toDisk(further + entries::closingLine);
        }
        if (!fits)
            return "entries.xml neither old nor new: " + after.at("entries.xml");
        std::set<std::string> settings = {made.at("settings.ini")};
        if (!crash.Finished)
            settings.insert(old.count("settings.ini") ? old.at("settings.ini") : std::string());
        const std::string settingsNow = after.count("settings.ini") ? after.at("settings.ini") : std::string();
        if (!settings.count(settingsNow))
            return "settings.ini neither old nor new: " + settingsNow;
        for (const std::string& place : {folder(), temporary()})
            for (const auto& [name, content] : filesKept(place))
                if (isRecord(name))
                    return "left behind: " + name;
    }
    return std::string();
}

TEST_F(DurableLayer, EveryCrashStateRecoversToOldOrNew)
{
    long explored = 0;
    for (const WritePath& path : writePaths())
        EXPECT_EQ(firstBrokenCrashState(path, explored), "") << path.Name;
    std::printf("in-process crash states explored: %ld\n", explored);
}

// The explorer must catch a writer that changes the file in place without a
// record: its crash states hold entries torn part way.
TEST_F(DurableLayer, TheCrashExplorerCatchesAWriterWithoutARecord)
{
    const WritePath careless = {
        "an append across sectors, in place and unrecorded",
        {{"settings.ini", kSettings}, {"entries.xml", kOldEntries}},
        [](const std::string& Folder, FaultyFileSystem& Disk) {
            fsys::Handle file = fsys::kNoHandle;
            if (!Disk.open(Folder + "/entries.xml", fsys::Access::ReadWrite, file))
                return false;
            const std::string change = text::toDisk(element("new", 1500) + entries::closingLine);
            const bool written =
                Disk.writeAt(file, static_cast<std::int64_t>(kOldEntries.size()) - 12, change) && Disk.sync(file);
            Disk.close(file);
            return written;
        }};
    long explored = 0;
    EXPECT_NE(firstBrokenCrashState(careless, explored), "");
}

// Once a file has a record at rest, an append across sectors syncs the
// record and the file, and makes, removes and syncs no name; P and X, where
// they give the path a new file, take the record at rest of the old one
// away, and where they rewrite it in place (Windows) leave it to the file.
TEST_F(DurableLayer, AppendsAfterTheFirstMakeNoNameAndReplacementsLeaveNoRecordAtRest)
{
    const std::string entriesFile = folder() + "/entries.xml";
    auto recordsAtRest = [this] {
        int count = 0;
        for (const auto& [name, content] : filesIn(folder()))
            count += isRecordAtRest(name, content) ? 1 : 0;
        return count;
    };
    const std::vector<std::pair<const char*, std::function<bool()>>> replacements = {
        {"P", [&] { return entries::post(entriesFile.c_str(), element("posted", 10), nullptr); }},
        {"X", [&] { return entries::reset(entriesFile.c_str(), nullptr) == entries::Reset::Done; }},
    };
    for (const auto& [name, replace] : replacements) {
        SCOPED_TRACE(name);
        setUp(writePaths()[0]);
        ASSERT_TRUE(entries::append(entriesFile.c_str(), element("first", 1500), nullptr));
        Disk.startCounting();
        ASSERT_TRUE(entries::append(entriesFile.c_str(), element("second", 1500), nullptr));
        std::map<DiskChange::Kind, int> made;
        for (const DiskChange& change : Disk.changes())
            ++made[change.What];
        EXPECT_EQ(made[DiskChange::Kind::Sync], 2);
        EXPECT_EQ(made[DiskChange::Kind::SyncFolder] + made[DiskChange::Kind::Link] + made[DiskChange::Kind::Rename] +
                      made[DiskChange::Kind::Unlink],
                  0);
        EXPECT_EQ(recordsAtRest(), 1);
        fsys::Facts before;
        fsys::Facts after;
        ASSERT_TRUE(fsys::nativeFileSystem().factsAt(entriesFile, before));
        ASSERT_TRUE(replace());
        ASSERT_TRUE(fsys::nativeFileSystem().factsAt(entriesFile, after));
        EXPECT_EQ(recordsAtRest(), after.sameFileAs(before) ? 1 : 0);
    }
}

}  // namespace

// ---- records that do not belong ---------------------------------------------

class Records : public testing::Test {
protected:
    std::string path(const std::string& Name) const { return Scratch.Path(Name); }

    static fsys::Facts identityOf(const std::string& Path)
    {
        fsys::Facts facts;
        EXPECT_TRUE(fsys::nativeFileSystem().factsAt(Path, facts));
        return facts;
    }

    // Leaves what a session killed just before it changed the file leaves:
    // the record of a change of the bytes from Offset on into New.
    void killedBefore(const std::string& Name, std::int64_t Offset, const std::string& New)
    {
        fsys::FileSystem& disk = fsys::nativeFileSystem();
        fsys::Handle file = fsys::kNoHandle;
        fsys::Facts facts;
        ASSERT_TRUE(disk.open(path(Name), fsys::Access::ReadWrite, file));
        ASSERT_TRUE(disk.facts(file, facts));
        records::Change change;
        change.Target = path(Name);
        change.File = file;
        change.Offset = Offset;
        change.OldSize = facts.Size;
        change.NewSize = static_cast<std::int64_t>(New.size());
        change.New = [&New](std::int64_t At, char* Buffer, std::size_t Count) {
            New.copy(Buffer, Count, static_cast<std::size_t>(At));
            return fsys::Status();
        };
        EXPECT_FALSE(records::keep(change).empty());
        disk.close(file);
    }

    // The records that may take a change back: not those at rest.
    std::vector<std::string> recordsLeft() const
    {
        std::vector<std::string> left;
        for (const std::string& name : Scratch.Entries())
            if (isRecord(name) && !isRecordAtRest(name, ReadFile(path(name))))
                left.push_back(name);
        return left;
    }

    bool appendShortEntry() { return entries::append(path("entries.xml").c_str(), element("later", 5), nullptr); }

    // What a crash during an append across a sector leaves: the synced
    // record of the change, and only the change's first sector in the file.
    // Returns that torn content.
    std::string tornAppend(std::size_t Length = 900)
    {
        WriteFile(path("entries.xml"), kOldEntries);
        const std::string next = appended(kOldEntries, element("torn", Length));
        killedBefore("entries.xml", static_cast<std::int64_t>(kOldEntries.size()) - 12, next);
        const std::string torn = next.substr(0, (kOldEntries.size() / 512 + 1) * 512);
        WriteFile(path("entries.xml"), torn);
        return torn;
    }

    ScratchFolder Scratch;
};

TEST_F(Records, ATornAppendIsTakenBackBeforeTheNextOne)
{
    tornAppend();
    ASSERT_TRUE(appendShortEntry());
    EXPECT_EQ(ReadFile(path("entries.xml")), appended(kOldEntries, element("later", 5)));
    EXPECT_EQ(recordsLeft(), std::vector<std::string>());
}

// The fingerprints of a long change's pieces take more than one piece of
// the record's text to write.
TEST_F(Records, ATornAppendOfAnyLengthIsTakenBack)
{
    tornAppend(3 << 20);
    ASSERT_TRUE(appendShortEntry());
    EXPECT_EQ(ReadFile(path("entries.xml")), appended(kOldEntries, element("later", 5)));
    EXPECT_EQ(recordsLeft(), std::vector<std::string>());
}

TEST_F(Records, AReaderPutsATornChangeBackUnderTheExclusiveLockOnly)
{
    tornAppend();
    FaultyFileSystem disk(Scratch.Path(""), Scratch.Path("temporary"));
    fsys::use(&disk);
    durable::FileLock lock;
    const durable::OpenResult locked = lock.acquire(path("entries.xml").c_str(), nullptr, fsys::LockKind::Shared);
    lock.release();
    fsys::use(nullptr);
    EXPECT_EQ(locked, durable::OpenResult::Opened);
    EXPECT_EQ(ReadFile(path("entries.xml")), kOldEntries);
    EXPECT_EQ(disk.changesUnderTheSharedLock(), 0) << "a reader could have seen the file half put back";
    EXPECT_EQ(recordsLeft(), std::vector<std::string>());
}

// Only a reader who may not write the file reads it as it stands; any other
// failure to take the exclusive lock that would put it back fails the lock.
TEST_F(Records, OnlyAReaderWhoMayNotWriteTheFileReadsItAsItStands)
{
    const struct {
        fsys::Failure Opening;
        durable::OpenResult Locked;
    } cases[] = {
        {fsys::Failure::Refused, durable::OpenResult::Opened},
        {fsys::Failure::Other, durable::OpenResult::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Opening));
        const std::string torn = tornAppend();
        const std::vector<std::string> kept = recordsLeft();
        FaultyFileSystem disk(Scratch.Path(""), Scratch.Path("temporary"));
        disk.failAt("open", 2, c.Opening, false);  // the open for writing, for the exclusive lock
        fsys::use(&disk);
        durable::FileLock lock;
        const durable::OpenResult locked = lock.acquire(path("entries.xml").c_str(), nullptr, fsys::LockKind::Shared);
        char first[8] = {};
        const std::int64_t read = lock.file().read(first, sizeof first);
        const fsys::LockKind kind = lock.kind();
        lock.release();
        fsys::use(nullptr);
        EXPECT_EQ(locked, c.Locked);
        if (locked == durable::OpenResult::Opened) {
            EXPECT_EQ(kind, fsys::LockKind::Shared);
            EXPECT_EQ(read, static_cast<std::int64_t>(sizeof first)) << "the file is read through the shared lock";
        }
        EXPECT_EQ(ReadFile(path("entries.xml")), torn);
        EXPECT_EQ(recordsLeft(), kept);
        for (const std::string& record : kept)
            std::remove(path(record).c_str());
    }
}

// The version before named a record for the name the file was reached by,
// beside it, or for its path in the system's temporary folder: a change it
// cut short before an upgrade is taken back after it.
TEST_F(Records, ARecordOfTheVersionBeforeIsApplied)
{
    auto formerName = [](const std::string& Named) {
        std::string lower = Named;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return hex16(fnv(lower));
    };
    std::filesystem::create_directory(path("temporary"));
    const std::string file = path("Entries.xml");
    WriteFile(file, kOldEntries);
    std::string resolved;  // the path as the system spells it, which named the record
    ASSERT_TRUE(fsys::nativeFileSystem().resolve(file, resolved));
    const struct {
        const char* Name;
        std::string Record;
    } places[] = {
        {"beside the file", path(".qlt-" + formerName("Entries.xml") + ".0.undo")},
        {"in the temporary folder", path("temporary/quillet-" + formerName(resolved) + ".0.undo")},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.Name);
        WriteFile(file, kOldEntries);
        const std::string next = appended(kOldEntries, element("torn", 900));
        killedBefore("Entries.xml", static_cast<std::int64_t>(kOldEntries.size()) - 12, next);
        ASSERT_EQ(recordsLeft().size(), 1u);
        std::filesystem::rename(path(recordsLeft()[0]), place.Record);
        WriteFile(file, next.substr(0, (kOldEntries.size() / 512 + 1) * 512));
        FaultyFileSystem disk(Scratch.Path(""), Scratch.Path("temporary"));
        fsys::use(&disk);
        const bool added = entries::append(file.c_str(), element("later", 5), nullptr);
        fsys::use(nullptr);
        EXPECT_TRUE(added);
        EXPECT_EQ(ReadFile(file), appended(kOldEntries, element("later", 5)));
        EXPECT_FALSE(std::filesystem::exists(place.Record));
    }
}

TEST_F(Records, ARecordOfAnotherStateOfTheFileIsNeverApplied)
{
    const std::string torn = appended(kOldEntries, element("torn", 900));
    std::vector<std::string> ten;
    for (int i = 1; i <= 10; ++i)
        ten.push_back(element(std::to_string(i), 100));
    const std::string tenEntries = document(ten);
    struct Later {
        const char* Name;
        std::string Content;  // what the file holds when the next session comes
    };
    const Later cases[] = {
        // The user removed the file and started afresh; a file system may give
        // the new file the old one's number.
        {"a new file", kEmptyDocument},
        // A copy put back over the file, of a size between the sizes the
        // record knows, so that only its bytes tell.
        {"a restored copy", tenEntries.substr(0, 36) + std::string(torn.size() - 60 - 36, 'x') +
                                tenEntries.substr(tenEntries.size() - 24)},
        {"the file after later entries", appended(torn, element("after", 5))},
    };
    for (const Later& later : cases) {
        SCOPED_TRACE(later.Name);
        WriteFile(path("entries.xml"), kOldEntries);
        killedBefore("entries.xml", static_cast<std::int64_t>(kOldEntries.size()) - 12, torn);
        if (std::string(later.Name) == "a new file")
            std::filesystem::remove(path("entries.xml"));
        WriteFile(path("entries.xml"), later.Content);
        ASSERT_TRUE(appendShortEntry());
        EXPECT_EQ(ReadFile(path("entries.xml")), appended(later.Content, element("later", 5)));
        // A new file whose number is not the old one's has records of its
        // own: the old file's is another file's, which no session removes.
        if (std::string(later.Name) != "a new file" || recordsLeft().empty() ||
            recordsLeft()[0].find(hex16(identityOf(path("entries.xml")).Index)) != std::string::npos) {
            EXPECT_EQ(recordsLeft(), std::vector<std::string>()) << "a stale record is removed";
        }
        for (const std::string& left : recordsLeft())
            std::filesystem::remove(path(left));
    }
}

TEST_F(Records, TheBackupOfAFileWhoseNamesAreGoneBringsNothingBack)
{
    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(element("entry " + std::to_string(i), 200));
    const std::string big = document(many);
    WriteFile(path("entries.xml"), big);
    std::filesystem::create_hard_link(path("entries.xml"), path("twin.xml"));
    // A P killed part way through its rewrite in place.
    killedBefore("entries.xml", 0, document({element("new", 10)}) + big.substr(36));
    std::filesystem::remove(path("entries.xml"));
    std::filesystem::remove(path("twin.xml"));
    ASSERT_TRUE(entries::createEmptyDocument(path("entries.xml").c_str()));
    ASSERT_TRUE(appendShortEntry());
    EXPECT_EQ(ReadFile(path("entries.xml")), appended(kEmptyDocument, element("later", 5)));
}

std::string identityLineOf(const fsys::Facts& File)
{
    char identity[64];
    std::snprintf(identity, sizeof identity, "identity %llx %llx\r\n", static_cast<unsigned long long>(File.Volume),
                  static_cast<unsigned long long>(File.Index));
    return identity;
}

// A record as another program might leave it for the file of this
// identity: the numbers given, and the check right for the text.
std::string forgedRecord(const fsys::Facts& File, std::int64_t Offset, std::int64_t OldSize, std::int64_t NewSize,
                         std::int64_t Pieces, const std::string& OldBytes)
{
    std::string record = "quillet-undo 1\r\n" + identityLineOf(File) + "offset " + std::to_string(Offset) +
                         "\r\nold-size " + std::to_string(OldSize) + "\r\nnew-size " + std::to_string(NewSize) +
                         "\r\npieces " + std::to_string(Pieces) + "\r\n";
    for (std::int64_t i = 0; i < std::min<std::int64_t>(Pieces, 4); ++i)
        record += "0000000000000000\r\n";
    return record + "check " + hex16(fnv(record)) + "\r\n" + OldBytes;
}

TEST_F(Records, ARecordWhoseNumbersDoNotFitTheFileIsStale)
{
    const std::int64_t size = static_cast<std::int64_t>(kOldEntries.size());
    const std::string closing = "</entries>\r\n";
    const std::int64_t huge = std::int64_t{100} << 30;
    WriteFile(path("entries.xml"), kOldEntries);
    const fsys::Facts file = identityOf(path("entries.xml"));
    fsys::Facts another = file;
    another.Index += 1;
    const std::string identityLine = identityLineOf(file);
    // An append of 600 bytes over the closing line, of which no byte was
    // written yet: its three pieces hold zeros.
    const std::string unwritten = kOldEntries.substr(0, kOldEntries.size() - 12) + std::string(612, '\0');
    // One piece for each sector the new bytes touch, and one more where the
    // old end cuts a sector.
    const std::int64_t pieces = (size + 599) / kSector - (size - 12) / kSector + 1 + (size % kSector != 0 ? 1 : 0);
    ASSERT_LE(pieces, 4);
    struct Forged {
        const char* Name;
        std::string Record;
        std::string File;  // what the file holds when the record is found
    };
    const Forged cases[] = {
        // The one that fits: the forged format is the program's own, so
        // every other row is stale by its numbers alone.
        {"a record that fits", forgedRecord(file, size - 12, size, size + 600, pieces, closing), unwritten},
        {"a new size of 100 GB", forgedRecord(file, size - 12, size, huge, 3, closing), kOldEntries},
        {"more old bytes than it holds", forgedRecord(file, 0, huge, size, 3, closing), kOldEntries},
        {"an offset past the end", forgedRecord(file, size + 5000, size + 5012, size + 6000, 2, closing), kOldEntries},
        {"the largest numbers", forgedRecord(file, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, closing), kOldEntries},
        {"a piece count that is not the change's", forgedRecord(file, size - 12, size, size + 600, 1, closing),
         kOldEntries},
        {"not a record", "quillet-undo 1\r\n" + identityLine + "offset zz\r\n", kOldEntries},
    };
    for (const Forged& forged : cases) {
        SCOPED_TRACE(forged.Name);
        WriteFile(path("entries.xml"), kOldEntries);
        killedBefore("entries.xml", size - 12, appended(kOldEntries, element("x", 900)));
        ASSERT_EQ(recordsLeft().size(), 1u);
        WriteFile(path(recordsLeft()[0]), forged.Record);
        WriteFile(path("entries.xml"), forged.File);
        EXPECT_TRUE(appendShortEntry());
        EXPECT_EQ(ReadFile(path("entries.xml")), appended(kOldEntries, element("later", 5)));
        EXPECT_EQ(recordsLeft(), std::vector<std::string>());
    }
    // The same record that fits, of another file, is that file's alone:
    // never applied, never removed.
    killedBefore("entries.xml", size - 12, appended(kOldEntries, element("x", 900)));
    const std::string foreign = path(recordsLeft()[0]);
    WriteFile(foreign, forgedRecord(another, size - 12, size, size + 600, pieces, closing));
    WriteFile(path("entries.xml"), unwritten);
    EXPECT_FALSE(appendShortEntry()) << "the torn file is no entries file to append to";
    EXPECT_EQ(ReadFile(path("entries.xml")), unwritten);
    EXPECT_EQ(recordsLeft(), std::vector<std::string>{fsys::nameOf(foreign)});
}

// Who made a record, who owns the file and who may write it, as the system
// tells it: a record is applied only when its maker could have written the
// file, and an untrusted one is never applied nor removed.
TEST_F(Records, ARecordIsAppliedOnlyWhenItsMakerCouldHaveWrittenTheFile)
{
    using Kind = fsys::AccessEntry::Kind;
    using fsys::Failure;
    const fsys::Account owner{"1000"};
    const fsys::Account maker{"1001"};
    const fsys::Account root{"0", true};
    auto bits = [](bool OwnerWrites, bool GroupWrites, bool OthersWrite) {
        return std::vector<fsys::AccessEntry>{{Kind::Owner, "1000", OwnerWrites},
                                              {Kind::OwningGroup, "1000", GroupWrites},
                                              {Kind::Others, "", OthersWrite}};
    };
    auto with = [](std::vector<fsys::AccessEntry> Entries, std::vector<fsys::AccessEntry> More) {
        Entries.insert(Entries.end(), More.begin(), More.end());
        return Entries;
    };
    const fsys::Account windowsOwner{"S-1-5-21-1-2-3-1000"};
    const fsys::Account windowsMaker{"S-1-5-21-1-2-3-1001"};
    const fsys::Account administrators{"S-1-5-32-544", true};
    const fsys::Account nobody;  // an account the system cannot name
    struct Case {
        const char* Name;
        testsupport::PretendAccounts Accounts;
        bool Applied;
    };
    const Case cases[] = {
        {"made by root",
         {{root, "0"}, {owner, "1000"}, owner, Failure::None, {"0"}, Failure::None, bits(1, 0, 0)},
         true},
        {"made by the file's owner",
         {{owner, "1000"}, {owner, "1000"}, maker, Failure::None, {}, Failure::None, bits(1, 0, 0)},
         true},
        {"made by the user running now",
         {{maker, "1001"}, {owner, "1000"}, maker, Failure::None, {}, Failure::None, bits(1, 0, 0)},
         true},
        {"another user, the file his to read only",
         {{maker, "1001"}, {owner, "1000"}, owner, Failure::None, {"1001"}, Failure::None, bits(1, 1, 0)},
         false},
        // The record took the folder's group, the file's own: that proves nothing.
        {"another user, the record of the file's group",
         {{maker, "1000"}, {owner, "1000"}, owner, Failure::None, {"1001"}, Failure::None, bits(1, 1, 0)},
         false},
        {"a member of the file's group through the user database",
         {{maker, "1001"}, {owner, "1000"}, owner, Failure::None, {"1001", "1000"}, Failure::None, bits(1, 1, 0)},
         true},
        {"anyone, when anyone may write it",
         {{maker, "1001"}, {owner, "1000"}, owner, Failure::None, {"1001"}, Failure::None, bits(1, 0, 1)},
         true},
        {"a user the database does not know, when anyone may write it",
         {{maker, "1001"}, {owner, "1000"}, owner, Failure::Missing, {}, Failure::None, bits(1, 0, 1)},
         true},
        {"a group that may not write keeps its members out, whatever others may",
         {{maker, "1001"}, {owner, "1000"}, owner, Failure::None, {"1000"}, Failure::None, bits(1, 0, 1)},
         false},
        {"a user of the access list",
         {{maker, "1001"},
          {owner, "1000"},
          owner,
          Failure::None,
          {"1001"},
          Failure::None,
          with(bits(1, 0, 0), {{Kind::User, "1001", true}, {Kind::Mask, "", true}})},
         true},
        {"a user of the access list that its mask stops",
         {{maker, "1001"},
          {owner, "1000"},
          owner,
          Failure::None,
          {"1001"},
          Failure::None,
          with(bits(1, 0, 0), {{Kind::User, "1001", true}, {Kind::Mask, "", false}})},
         false},
        {"a group of the access list",
         {{maker, "1001"},
          {owner, "1000"},
          owner,
          Failure::None,
          {"1001", "2000"},
          Failure::None,
          with(bits(1, 0, 0), {{Kind::Group, "2000", true}, {Kind::Mask, "", true}})},
         true},
        {"a group of the access list the maker is not in",
         {{maker, "1001"},
          {owner, "1000"},
          owner,
          Failure::None,
          {"1001"},
          Failure::None,
          with(bits(1, 0, 0), {{Kind::Group, "2000", true}, {Kind::Mask, "", true}})},
         false},
        // A program that cannot ask the user database trusts only the owner, root and the user running.
        {"memberships unknown",
         {{maker, "1001"}, {owner, "1000"}, owner, Failure::Unsupported, {}, Failure::None, bits(1, 1, 1)},
         false},
        {"an access list that cannot be read",
         {{maker, "1001"}, {owner, "1000"}, owner, Failure::None, {"1001"}, Failure::Other, {}},
         false},
        {"Windows: the file's owner",
         {{windowsOwner, ""}, {windowsOwner, ""}, windowsMaker, Failure::Unsupported, {}, Failure::Unsupported, {}},
         true},
        {"Windows: an administrator",
         {{administrators, ""}, {windowsOwner, ""}, windowsMaker, Failure::Unsupported, {}, Failure::Unsupported, {}},
         true},
        {"Windows: another user",
         {{windowsMaker, ""}, {windowsOwner, ""}, windowsOwner, Failure::Unsupported, {}, Failure::Unsupported, {}},
         false},
        // Under wine every other user's file has the anonymous owner: no account, whoever runs.
        {"Windows: an owner the system cannot name",
         {{nobody, ""}, {nobody, ""}, nobody, Failure::Unsupported, {}, Failure::Unsupported, {}},
         false},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.Name);
        const std::string tornAt = tornAppend();
        const std::vector<std::string> kept = recordsLeft();
        FaultyFileSystem disk(Scratch.Path(""), Scratch.Path("temporary"));
        disk.pretend(one.Accounts);
        fsys::use(&disk);
        const bool added = appendShortEntry();
        fsys::use(nullptr);
        if (one.Applied) {
            EXPECT_TRUE(added);
            EXPECT_EQ(ReadFile(path("entries.xml")), appended(kOldEntries, element("later", 5)));
            EXPECT_EQ(recordsLeft(), std::vector<std::string>());
        } else {
            EXPECT_FALSE(added) << "the torn file is no entries file to append to";
            EXPECT_EQ(ReadFile(path("entries.xml")), tornAt);
            EXPECT_EQ(recordsLeft(), kept) << "an untrusted record is never touched";
        }
        for (const std::string& left : recordsLeft())
            std::filesystem::remove(path(left));
    }
}

// A record that cannot be written whole ends the append: its file system
// may have lost the connection, and the lock with it; a record kept in the
// temporary folder instead would lie where another machine's session does
// not look.
TEST_F(Records, ARecordThatCannotBeWrittenEndsTheAppendAndGoesNowhereElse)
{
    std::filesystem::create_directories(Scratch.Path("temporary"));
    WriteFile(path("entries.xml"), kOldEntries);
    FaultyFileSystem disk(Scratch.Path(""), Scratch.Path("temporary"));
    disk.failAt("writeAt", 1, fsys::Failure::Other, false);  // the record's first write: nothing is before it
    fsys::use(&disk);
    const bool added = entries::append(path("entries.xml").c_str(), element("long", 900), nullptr);
    fsys::use(nullptr);
    EXPECT_FALSE(added);
    EXPECT_EQ(ReadFile(path("entries.xml")), kOldEntries);
    EXPECT_EQ(recordsLeft(), std::vector<std::string>());
    EXPECT_TRUE(std::filesystem::is_empty(Scratch.Path("temporary")));
}

// A lock lost to a broken connection makes its handle fail: P asks that
// handle just before its rename, and one that fails there replaces nothing.
TEST_F(Records, APostWhoseLockedHandleFailsBeforeItsRenameReplacesNothing)
{
#ifdef _WIN32
    GTEST_SKIP() << "the lock's own handle keeps a file from being renamed over: P rewrites it in place";
#endif
    WriteFile(path("entries.xml"), kOldEntries);
    FaultyFileSystem disk(Scratch.Path(""), Scratch.Path("temporary"));
    disk.failAt("sync", 2, fsys::Failure::Other, false);  // the new content's sync, then the locked handle's
    fsys::use(&disk);
    const bool posted = entries::post(path("entries.xml").c_str(), element("first", 5), nullptr);
    fsys::use(nullptr);
    EXPECT_FALSE(posted);
    EXPECT_EQ(ReadFile(path("entries.xml")), kOldEntries);
    EXPECT_EQ(Scratch.Entries(), std::vector<std::string>{"entries.xml"});
}

// An entry written and synced through the handle that held the lock stands
// when the lock cannot be let go after: it is added, and the lock's loss told.
TEST_F(Records, AnEntryWrittenUnderTheLockStandsWhenTheLockCannotBeLetGo)
{
    WriteFile(path("entries.xml"), kOldEntries);
    FaultyFileSystem disk(Scratch.Path(""), Scratch.Path("temporary"));
    disk.failAt("unlock", 1, fsys::Failure::Other, false);
    fsys::use(&disk);
    bool lockLost = false;
    const bool added = entries::append(path("entries.xml").c_str(), element("long", 900), nullptr, &lockLost);
    fsys::use(nullptr);
    EXPECT_TRUE(added);
    EXPECT_TRUE(lockLost);
    EXPECT_EQ(ReadFile(path("entries.xml")), appended(kOldEntries, element("long", 900)));
    EXPECT_EQ(recordsLeft(), std::vector<std::string>());
}

// Where a server or a daemon keeps the lock, a call that waits for it may
// never return: a session waits by attempts, each answered at once, and
// takes the lock once it is let go. Where the kernel keeps it, the system's
// own wait serves.
TEST_F(Records, ALockKeptElsewhereIsWaitedForByAttemptsOnly)
{
    fsys::FileSystem& native = fsys::nativeFileSystem();
    for (const bool keptElsewhere : {true, false}) {
        SCOPED_TRACE(keptElsewhere ? "kept elsewhere" : "kept as the system keeps it");
        WriteFile(path("entries.xml"), kOldEntries);
        FaultyFileSystem disk(Scratch.Path(""), Scratch.Path("temporary"));
        if (keptElsewhere)
            disk.keepLocksElsewhere();
        fsys::OpenFile other;  // another session's
        ASSERT_TRUE(native.open(path("entries.xml"), fsys::Access::ReadWrite, other.receive()));
        ASSERT_TRUE(native.lock(other.get(), fsys::kLockByte, fsys::LockKind::Exclusive, 0));
        const bool waitsInside = !keptElsewhere && native.locksKeptHere(other.get());
        std::thread lettingGo([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            native.unlock(other.get(), fsys::kLockByte);
        });
        fsys::use(&disk);
        const bool added = appendShortEntry();
        fsys::use(nullptr);
        lettingGo.join();
        EXPECT_TRUE(added);
        EXPECT_EQ(disk.lockWaitedInside(), waitsInside);
        EXPECT_EQ(ReadFile(path("entries.xml")), appended(kOldEntries, element("later", 5)));
    }
}

TEST_F(Records, ANameTakenWhereARecordWouldGoIsPassedOver)
{
    WriteFile(path("entries.xml"), kOldEntries);
    // Whatever name the record would take first is taken, as by a name
    // another user planted.
    FaultyFileSystem disk(Scratch.Path(""), Scratch.Path("temporary"));
    disk.failAt("nameNew", 1, fsys::Failure::Exists, false);
    fsys::use(&disk);
    const bool added = entries::append(path("entries.xml").c_str(), element("long", 900), nullptr);
    fsys::use(nullptr);
    EXPECT_TRUE(added);
    EXPECT_EQ(ReadFile(path("entries.xml")), appended(kOldEntries, element("long", 900)));
}
