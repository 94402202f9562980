// Every write path through a file system that fails: each call of each
// primitive failed once, and from then on; and every state a crash could
// leave, rebuilt from what was written and synced. After each, the next lock
// on the files must find each of them holding its old content or its new one.
#include "MIni.h"
#include "entries.h"
#include "faulty_filesystem.h"
#include "platform.h"
#include "records.h"
#include "test_support.h"
#include "textlines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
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
           entries::entryEnd;
}

std::string document(const std::vector<std::string>& Elements)
{
    std::string text = entries::header;
    for (const std::string& one : Elements)
        text += one;
    return text::toDisk(text + entries::closingLine);
}

const std::string kOldEntries = document({element("old", 200), element("older", 600)});

bool isRecord(const std::string& Name)
{
    static const std::regex record(R"(^\.qlt-[0-9a-f]{16}\.[0-9]+\.undo$)");
    return std::regex_match(Name, record);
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

bool changeSetting(const std::string& Folder, const char* Item, const char* Value)
{
    const std::string settings = Folder + "/settings.ini";
    platform::FileLock lock;
    if (lock.acquire(settings.c_str(), nullptr) != platform::OpenResult::Opened)
        return false;
    MIni store;
    if (!store.Load(settings.c_str()))
        return false;  // the program saves no store it could not read
    store.DeleteItem("SETTINGS", Item);
    store.AddItem("SETTINGS", Item, Value);
    return store.Save(settings.c_str());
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
        {"C", usual,
         [](const std::string& Folder, FaultyFileSystem&) { return changeSetting(Folder, "file", "a.xml"); }},
        {"M", usual,
         [](const std::string& Folder, FaultyFileSystem&) { return changeSetting(Folder, "message_style", "0"); }},
        {"the first run",
         {{"entries.xml", kEmptyDocument}},
         [](const std::string& Folder, FaultyFileSystem&) {
             MIni store;
             store.AddGroup("SETTINGS");
             store.AddItem("SETTINGS", "file", "entries.xml");
             store.AddItem("SETTINGS", "message_style", "1");
             return store.Save((Folder + "/settings.ini").c_str());
         }},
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
        emptyFolder(folder());
        emptyFolder(temporary());
        for (const auto& [name, content] : Path.Before)
            WriteFile(folder() + "/" + name, content);
        if (Path.Twin != nullptr)
            std::filesystem::create_hard_link(folder() + "/entries.xml", folder() + "/" + Path.Twin);
    }

    // What the next command on the files does first: lock them.
    void lockEach()
    {
        for (const char* name : {"entries.xml", "settings.ini"}) {
            platform::FileLock lock;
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
        const Files old = filesIn(folder());
        Disk.startCounting();
        ASSERT_TRUE(path.Run(folder(), Disk)) << path.Name;
        const auto calls = Disk.calls();
        const Files made = filesIn(folder());
        ASSERT_NE(made, old) << path.Name;
        ASSERT_TRUE(filesIn(temporary()).empty()) << path.Name;
        for (const auto& [primitive, number] : calls) {
            for (const Fault& fault : faults) {
                SCOPED_TRACE(std::string(path.Name) + ": " + primitive + " #" + std::to_string(number) +
                             (fault.Lasting ? " and after" : "") + " fails with " +
                             std::to_string(static_cast<int>(fault.What)));
                setUp(path);
                Disk.failAt(primitive, number, fault.What, fault.Lasting);
                const bool done = path.Run(folder(), Disk);
                Disk.healed();
                lockEach();
                ++runs;
                const Files after = filesIn(folder());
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
                for (const auto& [name, content] : filesIn(temporary()))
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

// For each instant: everything made kept; each change not yet synced lost
// alone; the last unsynced write torn at each sector; all unsynced content
// lost with the names kept.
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
        }
        for (auto last = unsynced.rbegin(); last != unsynced.rend(); ++last) {
            const DiskChange& write = Changes[*last];
            if (write.What != DiskChange::Kind::Write)
                continue;
            const std::int64_t end = write.Offset + static_cast<std::int64_t>(write.Bytes.size());
            for (std::int64_t boundary = (write.Offset / kSector + 1) * kSector; boundary < end; boundary += kSector)
                states.push_back({made, *last, static_cast<std::size_t>(boundary - write.Offset), finished});
            break;
        }
        std::vector<std::size_t> namesKept;
        for (std::size_t i : made)
            if (!isContentChange(Changes[i]) || lasts(Changes, i, happened))
                namesKept.push_back(i);
        states.push_back({namesKept, SIZE_MAX, 0, finished});
    }
    return states;
}

TEST_F(DurableLayer, EveryCrashStateRecoversToOldOrNew)
{
    const std::string further = element("further", 300);
    long explored = 0;
    for (const WritePath& path : writePaths()) {
        SCOPED_TRACE(path.Name);
        setUp(path);
        Disk.startCounting();
        DiskState before;
        for (const auto& [name, content] : filesIn(folder())) {
            const int file = Disk.fileNumberOf(folder() + "/" + name);
            before.Names[{0, name}] = file;
            before.Contents[file] = content;
        }
        const Files old = filesIn(folder());
        ASSERT_TRUE(path.Run(folder(), Disk));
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
            ++explored;
            // The state on disk, hard links as links.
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
            // The next session: the settings file is locked by C or M, an
            // entry appended by A.
            lockEach();
            const std::string entriesFile = folder() + "/entries.xml";
            if (!std::filesystem::exists(entriesFile)) {
                ASSERT_TRUE(entries::createEmptyDocument(entriesFile.c_str()));
            }
            ASSERT_TRUE(entries::append(entriesFile.c_str(), further, nullptr));
            const Files after = filesIn(folder());
            std::vector<std::string> bases;
            if (!crash.Finished && old.count("entries.xml"))
                bases.push_back(old.at("entries.xml"));
            if (!crash.Finished && path.Midway)
                bases.push_back(*path.Midway);
            if (!crash.Finished && !old.count("entries.xml"))
                bases.push_back(kEmptyDocument);
            bases.push_back(made.at("entries.xml"));
            bool fits = false;
            for (const std::string& base : bases) {
                const std::string stem = base.substr(0, base.size() - 12);
                fits = fits || after.at("entries.xml") == stem + text::toDisk(further + entries::closingLine);
            }
            ASSERT_TRUE(fits) << "entries.xml neither old nor new: " << after.at("entries.xml");
            std::set<std::string> settings = {made.at("settings.ini")};
            if (!crash.Finished)
                settings.insert(old.count("settings.ini") ? old.at("settings.ini") : std::string());
            const std::string settingsNow = after.count("settings.ini") ? after.at("settings.ini") : std::string();
            ASSERT_TRUE(settings.count(settingsNow)) << "settings.ini neither old nor new: " << settingsNow;
            for (const std::string& place : {folder(), temporary()})
                for (const auto& [name, content] : filesIn(place))
                    ASSERT_FALSE(isRecord(name)) << "left behind: " << name;
        }
    }
    std::printf("in-process crash states explored: %ld\n", explored);
}

}  // namespace

// ---- records that do not belong ---------------------------------------------

class Records : public testing::Test {
protected:
    std::string path(const std::string& Name) const { return Scratch.Path(Name); }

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

    std::vector<std::string> recordsLeft() const
    {
        std::vector<std::string> left;
        for (const std::string& name : Scratch.Entries())
            if (isRecord(name))
                left.push_back(name);
        return left;
    }

    bool appendShortEntry() { return entries::append(path("entries.xml").c_str(), element("later", 5), nullptr); }

    ScratchFolder Scratch;
};

std::string appended(const std::string& Document, const std::string& Element)
{
    return Document.substr(0, Document.size() - 12) + text::toDisk(Element + entries::closingLine);
}

TEST_F(Records, ATornAppendIsTakenBackBeforeTheNextOne)
{
    WriteFile(path("entries.xml"), kOldEntries);
    const std::string next = appended(kOldEntries, element("torn", 900));
    killedBefore("entries.xml", static_cast<std::int64_t>(kOldEntries.size()) - 12, next);
    // A crash kept its first sectors.
    WriteFile(path("entries.xml"), next.substr(0, (kOldEntries.size() / 512 + 1) * 512));
    ASSERT_TRUE(appendShortEntry());
    EXPECT_EQ(ReadFile(path("entries.xml")), appended(kOldEntries, element("later", 5)));
    EXPECT_EQ(recordsLeft(), std::vector<std::string>());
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
        EXPECT_EQ(recordsLeft(), std::vector<std::string>()) << "a stale record is removed";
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

// A record as another program might leave it: the numbers given, and the
// check right for the text.
std::string forgedRecord(std::int64_t Offset, std::int64_t OldSize, std::int64_t NewSize, std::int64_t Pieces,
                         const std::string& OldBytes)
{
    std::string record = "quillet-undo 1\r\nidentity 0 0\r\noffset " + std::to_string(Offset) + "\r\nold-size " +
                         std::to_string(OldSize) + "\r\nnew-size " + std::to_string(NewSize) + "\r\npieces " +
                         std::to_string(Pieces) + "\r\n";
    for (std::int64_t i = 0; i < std::min<std::int64_t>(Pieces, 4); ++i)
        record += "0000000000000000\r\n";
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : record)
        hash = (hash ^ c) * 1099511628211ull;
    char check[64];
    std::snprintf(check, sizeof check, "check %016llx\r\n", static_cast<unsigned long long>(hash));
    return record + check + OldBytes;
}

TEST_F(Records, ARecordWhoseNumbersDoNotFitTheFileIsStale)
{
    const std::int64_t size = static_cast<std::int64_t>(kOldEntries.size());
    const std::string closing = "</entries>\r\n";
    const std::int64_t huge = std::int64_t{100} << 30;
    struct Forged {
        const char* Name;
        std::string Record;
    };
    const Forged cases[] = {
        {"a new size of 100 GB", forgedRecord(size - 12, size, huge, 3, closing)},
        {"more old bytes than it holds", forgedRecord(0, huge, size, 3, closing)},
        {"an offset past the end", forgedRecord(size + 5000, size + 5012, size + 6000, 2, closing)},
        {"the largest numbers", forgedRecord(INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, closing)},
        {"a piece count that is not the change's", forgedRecord(size - 12, size, size + 600, 1, closing)},
        {"not a record", "quillet-undo 1\r\nidentity zz\r\n"},
    };
    for (const Forged& forged : cases) {
        SCOPED_TRACE(forged.Name);
        WriteFile(path("entries.xml"), kOldEntries);
        killedBefore("entries.xml", size - 12, appended(kOldEntries, element("x", 900)));
        ASSERT_EQ(recordsLeft().size(), 1u);
        WriteFile(path(recordsLeft()[0]), forged.Record);
        EXPECT_TRUE(appendShortEntry());
        EXPECT_EQ(ReadFile(path("entries.xml")), appended(kOldEntries, element("later", 5)));
        EXPECT_EQ(recordsLeft(), std::vector<std::string>());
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
