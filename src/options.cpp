// The options, each a function, answered without the menu: what they read
// and write is what the menu's commands read and write for the same answers.
#include "options.h"

#include "console.h"
#include "entries.h"
#include "entries_listing.h"
#include "main.h"
#include "mount_check.h"
#include "program_settings.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// What goes wrong in an option is said on standard error, in one line.
int failed(const std::string& reason)
{
    std::fprintf(stderr, "quillet: %s\n", reason.c_str());
    return 1;
}

int wrongUsage(const std::string& problem)
{
    std::fprintf(stderr, "quillet: %s (quillet --help tells the ones there are)\n", problem.c_str());
    return 2;
}

// Done, unless standard output would not take what was printed.
int printedAll() { return console::printed() ? 0 : failed("standard output cannot be written"); }

durable::WaitNotice waitingQuietlyFor(const char* path)
{
    return [shownPath = std::string(path)] {
        std::fprintf(stderr, "quillet: waiting for another session to finish with \"%s\"...\n", shownPath.c_str());
    };
}

// The entries file that settings.ini names, as the menu finds it; without a
// settings file, the first run's default. No file is made.
bool entriesFileOfTheSettings(std::string& path)
{
    switch (settingsFile.read(waitingQuietlyFor(kSettingsFile))) {
    case SettingsFile::Found::Read:
        path = outputFileSetting();
        return true;
    case SettingsFile::Found::Missing:
        path = "entries.xml";
        return true;
    case SettingsFile::Found::Unreadable:
        break;
    }
    failed("\"settings.ini\" holds no settings that can be read");
    return false;
}

// Reads the entries file once for each pass; 0 when all of it was read.
int readEntries(const std::string& path, std::initializer_list<entries::EntryVisitor*> passes)
{
    const entries::FileReading reading = entries::readFile(fp, path.c_str(), waitingQuietlyFor(path.c_str()), passes);
    switch (reading.What) {
    case entries::FileReading::Outcome::Missing:
        return failed("File \"" + path + "\" doesn't exist.");
    case entries::FileReading::Outcome::Unreadable:
        return failed("File \"" + path + "\" cannot be read.");
    case entries::FileReading::Outcome::NotEntriesFile:
        return failed("File \"" + path + "\" is not an entries file.");
    case entries::FileReading::Outcome::Read:
        break;
    }
    switch (reading.Entries.What) {
    case entries::Reading::Outcome::Done:
    case entries::Reading::Outcome::Ended:
        return 0;
    case entries::Reading::Outcome::Failed:
        return failed("File \"" + path + "\" cannot be read.");
    case entries::Reading::Outcome::NotTheLayout:
        break;
    }
    return failed("File \"" + path + "\" is not as this program writes it: entry " +
                  std::to_string(reading.Entries.Entry) + ", byte " + std::to_string(reading.Entries.Offset));
}

int listEntries(const std::string& text)
{
    std::string path;
    if (!entriesFileOfTheSettings(path))
        return 1;
    entries::Listing listing(text, console::printsToTerminal(), console::print);
    const int read = readEntries(path, {&listing});
    return read != 0 ? read : printedAll();
}

// The entry's fields first, then its message, read again under the same
// lock: the message comes before the fields that are shown above it.
int showEntry(std::int64_t number)
{
    std::string path;
    if (!entriesFileOfTheSettings(path))
        return 1;
    const bool toTerminal = console::printsToTerminal();
    entries::EntryFinder finder(number);
    entries::MessagePrinter message(number, toTerminal, console::print);
    struct FieldsFirst final : entries::EntryVisitor {
        FieldsFirst(entries::EntryFinder& Finder, bool ToTerminal) : Finder(Finder), ToTerminal(ToTerminal) {}
        void messageLine(std::int64_t, std::string_view) override {}
        bool wantsMessage(std::int64_t) const override { return false; }
        bool entryRead(std::int64_t Number, const entries::Fields& Entry) override
        {
            if (Finder.entryRead(Number, Entry))
                return true;
            console::print(entries::shownFields(Entry, ToTerminal));
            return false;
        }
        entries::EntryFinder& Finder;
        bool ToTerminal;
    } fieldsFirst(finder, toTerminal);
    const int read = readEntries(path, {&fieldsFirst, &message});
    if (read != 0)
        return read;
    if (!finder.Found)
        return failed("there is no entry " + std::to_string(number) + " in \"" + path + "\"");
    return printedAll();
}

// ---- --check ------------------------------------------------------------------

const char* reachOf(mounts::Reach locks)
{
    switch (locks) {
    case mounts::Reach::ThisMachine:
        return "kept by this machine, as for a disk of its own";
    case mounts::Reach::EveryMachine:
        return "kept by the server, for every machine that mounts the folder";
    case mounts::Reach::ThisMachineOnly:
        return "kept by each machine for itself: sessions on two machines at once can lose entries";
    case mounts::Reach::Unknown:
        break;
    }
    return "unknown: they may keep apart only the sessions of one machine";
}

// What can be told of the entries file's folder: 0 when nothing is known
// to lose entries there.
int checkFolder()
{
    std::string path;
    if (!entriesFileOfTheSettings(path))
        return 1;
    const std::string folder = fsys::folderOf(path);
    const mounts::Assessment found = mounts::assess(folder);
    std::string report = "Entries file: \"" + path + "\"\nFile system: " + found.Kind;
    if (!found.Mount.Type.empty())
        report += " (" + found.Mount.Type + ", " + found.Mount.Source + " at " + found.Mount.Point + ")";
    report += std::string("\nLocks: ") + reachOf(found.Locks) + "\n";
    for (const std::string& change : found.Changes)
        report += "To change: " + change + "\n";
    for (const std::string& note : found.Notes)
        report += "Note: " + note + "\n";
    if (found.Locks != mounts::Reach::ThisMachine)
        report += "README, \"Several sessions at once\", says which file systems keep every entry.\n";
    console::print(report);
    const int printed = printedAll();
    return printed != 0 ? printed : found.losesEntries() ? 1 : 0;
}

// ---- --add --------------------------------------------------------------------

// The menu's limits, kept by refusing rather than cutting: a field is one
// line of 255 bytes at most, a Windows-style message one line of 4,095, a
// Unix-style message line 319 and never a line the menu takes for "@" or
// ".h". NUL bytes are dropped, as the menu drops them.
constexpr std::size_t kLongestField = kAnswerSize - 1;
constexpr std::size_t kLongestWindowsMessage = sizeof(Entry::message) - 1;
constexpr std::size_t kLongestMessageLine = kMessageLineSize - 1;

std::string withoutNul(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

// CR LF and LF end lines alike, and a last line end adds no empty line.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        else if (end > at && text[end - 1] == '\r')
            --end;
        lines.push_back(text.substr(at, end - at));
        at = next;
    }
    return lines;
}

// Empty when the answers are what the menu could have been given.
std::string refusalOf(const entries::Answers& typed, bool unix)
{
    const std::pair<const char*, const std::string*> fields[] = {
        {"title", &typed.Title}, {"email", &typed.Email}, {"user", &typed.User}, {"date", &typed.Date}};
    for (const auto& [name, value] : fields) {
        if (value->find('\n') != std::string::npos)
            return std::string("--") + name + " is more than one line";
        if (value->size() > kLongestField)
            return std::string("--") + name + " is longer than " + std::to_string(kLongestField) + " bytes";
    }
    if (!unix && typed.Message.size() > 1)
        return "a Windows-style message is one line";
    for (const std::string& line : typed.Message) {
        if (!unix && line.size() > kLongestWindowsMessage)
            return "a Windows-style message is longer than " + std::to_string(kLongestWindowsMessage) + " bytes";
        if (unix && line.size() > kLongestMessageLine)
            return "a message line is longer than " + std::to_string(kLongestMessageLine) + " bytes";
        if (unix && (line == "@" || line == ".h"))
            return "a message line \"" + line + "\" is what the menu takes for a command";
    }
    return std::string();
}

bool messageOf(const Request& request, std::string& message)
{
    const auto file = request.Entry.find("message-file");
    if (file == request.Entry.end()) {
        const auto given = request.Entry.find("message");
        message = given == request.Entry.end() ? std::string() : given->second;
        return true;
    }
    if (file->second == "-")
        return console::readAllInput(message);
    durable::File source;
    if (source.openForReading(file->second.c_str()) != durable::OpenResult::Opened)
        return false;
    char chunk[1 << 16];
    for (std::int64_t got = 0; (got = source.read(chunk, sizeof chunk)) != 0;) {
        if (got < 0)
            return false;
        message.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

// The entries file as A and P find it at the menu, said with their words.
int addTo(const char* path, const std::string& element, bool top)
{
    const entries::Found found =
        entries::lookAt(fp, path, entries::Opening::ToChange, waitingQuietlyFor(path), entries::Seeing::Kind).What;
    switch (entries::routeFor(found, top ? entries::Adding::Posting : entries::Adding::Appending)) {
    case entries::Route::NothingToPostOn:
        return failed(std::string("File \"") + path + "\" doesn't exist.\nPerform the \"nuke\" option and try again.");
    case entries::Route::NotEntriesFile:
        return failed(std::string("File \"") + path + "\" is not an entries file.");
    case entries::Route::Create:
        warnOfLossySettings(path);
        if (!entries::createEmptyDocument(path))
            return failed("File cannot be written.");
        break;
    case entries::Route::CannotWrite:
        return failed("File cannot be written.");
    case entries::Route::Append:
    case entries::Route::Post:
        break;
    }
    warnOfLossySettings(path);
    bool lockLost = false;
    const bool written = top ? entries::post(path, element, waitingQuietlyFor(path))
                             : entries::append(path, element, waitingQuietlyFor(path), &lockLost);
    if (lockLost)
        sayLockLost(path);
    return written ? 0 : failed("Entry could not be written.");
}

// One entry, without the menu: the bytes A (or P, with --top) writes for
// the same answers, in the message style the settings name.
int addEntry(const Request& request)
{
    const SettingsFile::Found settings = settingsFile.read(waitingQuietlyFor(kSettingsFile));
    if (settings == SettingsFile::Found::Unreadable)
        return failed("\"settings.ini\" holds no settings that can be read");
    const bool unix = settings == SettingsFile::Found::Missing || unixStyle();
    std::string message;
    if (!messageOf(request, message))
        return failed("the message cannot be read");
    entries::Answers typed;
    typed.Title = withoutNul(request.Entry.at("title"));
    typed.Email = withoutNul(request.Entry.at("email"));
    typed.User = withoutNul(request.Entry.at("user"));
    typed.Date = withoutNul(request.Entry.at("date"));
    typed.Message = linesOf(withoutNul(message));
    if (const std::string refusal = refusalOf(typed, unix); !refusal.empty())
        return failed(refusal);
    // A first run's defaults are saved, as a session saves them.
    if (settings == SettingsFile::Found::Missing &&
        settingsFile.load(waitingQuietlyFor(kSettingsFile)) == SettingsFile::Loaded::NotSaved)
        return failed("Settings could not be saved.");
    return addTo(outputFileSetting(), entries::elementOf(typed, unix), request.Top);
}

}  // namespace

void sayLockLost(const char* path)
{
    std::fprintf(stderr,
                 "quillet: the entry is in \"%s\", but its lock could not be let go: the file system may have lost "
                 "it (README, \"Several sessions at once\")\n",
                 path);
}

void warnOfLossySettings(const char* path)
{
    static bool warned = false;
    if (warned)
        return;
    warned = true;
    const std::vector<std::string> changes = mounts::lossySettingsOf(fsys::folderOf(path));
    if (changes.empty())
        return;
    std::string list;
    for (const std::string& change : changes)
        list += (list.empty() ? "" : "; ") + change;
    std::fprintf(stderr,
                 "quillet: \"%s\" is on GlusterFS with settings under which entries were lost; change them: %s "
                 "(README, \"Several sessions at once\")\n",
                 path, list.c_str());
}

int answerRequest(const Request& request)
{
    switch (request.What) {
    case Request::Action::Help:
        console::print(kUsage);
        return printedAll();
    case Request::Action::Version:
        console::print(kVersion);
        return printedAll();
    case Request::Action::List:
        return listEntries(request.Text);
    case Request::Action::Show:
        return showEntry(request.Number);
    case Request::Action::Add:
        return addEntry(request);
    case Request::Action::Check:
        return checkFolder();
    case Request::Action::WrongUsage:
    case Request::Action::Menu:
        break;
    }
    return wrongUsage(request.Problem);
}
