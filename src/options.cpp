// The options, each a function, answered without the menu: what they read
// and write is what the menu's commands read and write for the same answers.
#include "options.h"

#include "console.h"
#include "entries.h"
#include "entries_id.h"
#include "entries_listing.h"
#include "entries_repair.h"
#include "main.h"
#include "mount_check.h"
#include "program_settings.h"
#include "text_shown.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// A path as every message shows it, in quotes: made by whoever could write
// the settings, it is escaped as entries are.
std::string quoted(const std::string& path) { return "\"" + text::shown(path, text::Shown::Inline) + "\""; }

void sayOnStandardError(const std::string& said) { std::fprintf(stderr, "quillet: %s\n", said.c_str()); }

std::int64_t longestWait = -1;  // --wait's, in milliseconds; -1 for none

std::string waitingWordsFor(const std::string& path)
{
    return "waiting for another session to finish with " + quoted(path) + "...";
}

// Milliseconds as --wait takes them: "2", "0.5", "0.25".
std::string secondsOf(std::int64_t milliseconds)
{
    std::string fraction = std::to_string(1000 + milliseconds % 1000).substr(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    return std::to_string(milliseconds / 1000) + (fraction.empty() ? "" : "." + fraction);
}

// What goes wrong in an option is said on standard error, in one line. A
// failure that comes of a wait given up (--wait) is said as that.
int failed(const std::string& reason)
{
    const std::string& givenUp = durable::gaveUpWaitingFor();
    if (givenUp.empty()) {
        sayOnStandardError(reason);
        return 1;
    }
    sayOnStandardError(waitingWordsFor(givenUp) + " gave up after " + secondsOf(longestWait) + " s");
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
    return [said = waitingWordsFor(path)] { sayOnStandardError(said); };
}

// The entries file that settings.ini names, as the menu finds it, and
// whether its message style is Unix's; without a settings file, the first
// run's defaults. No file is made.
bool entriesFileOfTheSettings(std::string& path, bool* unix = nullptr)
{
    switch (settingsFile.read(waitingQuietlyFor(kSettingsFile))) {
    case SettingsFile::Found::Read:
        path = outputFileSetting();
        if (unix != nullptr)
            *unix = unixStyle();
        return true;
    case SettingsFile::Found::Missing:
        path = "entries.xml";
        if (unix != nullptr)
            *unix = true;
        return true;
    case SettingsFile::Found::Unreadable:
        break;
    }
    failed("\"settings.ini\" holds no settings that can be read");
    return false;
}

int notAsWritten(const std::string& path, const entries::Reading& stopped)
{
    const std::string mended = entries::canRepair() ? " (quillet --repair can put it back in that layout)" : "";
    return failed("File " + quoted(path) + " is not as this program writes it: entry " + std::to_string(stopped.Entry) +
                  ", byte " + std::to_string(stopped.Offset) + mended);
}

// A file that is not an entries file, or one that begins as XML does and
// leaves the layout where Stopped says.
int notEntriesFile(const std::string& path, const entries::Reading& stopped)
{
    if (stopped.What == entries::Reading::Outcome::NotTheLayout)
        return notAsWritten(path, stopped);
    return failed("File " + quoted(path) + " is not an entries file.");
}

// Reads the entries file once for each pass; 0 when all of it was read,
// Missing where there is no file.
constexpr int Missing = -1;
int readEntries(const std::string& path, std::initializer_list<entries::EntryVisitor*> passes,
                entries::ThenTheChosen* then = nullptr)
{
    const entries::FileReading reading =
        entries::readFile(fp, path.c_str(), waitingQuietlyFor(path.c_str()), passes, then);
    switch (reading.What) {
    case entries::FileReading::Outcome::Missing:
        return Missing;
    case entries::FileReading::Outcome::Unreadable:
        return failed("File " + quoted(path) + " cannot be read.");
    case entries::FileReading::Outcome::NotEntriesFile:
        return notEntriesFile(path, reading.Entries);
    case entries::FileReading::Outcome::Read:
        break;
    }
    switch (reading.Entries.What) {
    case entries::Reading::Outcome::Done:
    case entries::Reading::Outcome::Ended:
        return 0;
    case entries::Reading::Outcome::Failed:
        return failed("File " + quoted(path) + " cannot be read.");
    case entries::Reading::Outcome::NotTheLayout:
        break;
    }
    return notAsWritten(path, reading.Entries);
}

// What --list and --show print, made while they hold the shared lock on the
// file: handed to the output while it takes it. Once the output has kept the
// reading waiting 100 ms in all (a pager left open, a reader suspended, a
// FIFO nobody reads), the rest is kept in a scratch file instead and written
// once the lock is let go, so that no reader holds up a session that waits
// to change the file for longer than it takes to read it.
class HeldBackOutput {
public:
    // False once the reading is to end: the output failed, or what it
    // did not take could not be kept.
    bool print(std::string_view text)
    {
        if (keeping)
            return keep(text);
        gathered.append(text.data(), text.size());
        return gathered.size() < kPiece || handOver();
    }
    entries::Printer printer()
    {
        return [this](std::string_view text) { return print(text); };
    }

    // Once the lock is let go: 0 when everything was written.
    int finish()
    {
        if (!keeping)
            handOver();
        if (keeping && !spoolFailed)
            writeKept();
        // Said at once: the output may not take what it was handed for long.
        if (spoolFailed) {
            const int status = failed("standard output is not being read, and the rest of what it is to get "
                                      "cannot be kept in the temporary folder");
            output.finish();
            return status;
        }
        return output.finish() ? 0 : failed("standard output cannot be written");
    }

private:
    static constexpr std::size_t kPiece = 1 << 16;

    // Text goes to the output thread a piece at a time: a hand-over per
    // line would cost more than making the line.
    bool handOver()
    {
        const std::size_t taken = output.hand(gathered, patience);
        if (taken == gathered.size()) {
            gathered.clear();
            return true;
        }
        if (output.failed())
            return false;
        keeping = true;
        const std::string rest = gathered.substr(taken);
        gathered.clear();
        return keep(rest);
    }

    bool keep(std::string_view text)
    {
        spoolFailed = spoolFailed || !kept.add(text);
        return !spoolFailed;
    }
    void writeKept()
    {
        std::chrono::steady_clock::duration noEnd = std::chrono::steady_clock::duration(-1);
        const bool handed = kept.printTo([this, &noEnd](std::string_view text) {
            output.hand(text, noEnd);
            return !output.failed();
        });
        spoolFailed = !handed && !output.failed();
    }

    console::OutputThread output;
    std::chrono::steady_clock::duration patience = std::chrono::milliseconds(100);
    bool keeping = false;
    bool spoolFailed = false;
    std::string gathered;            // for the output thread, not yet handed over
    entries::HeldText kept{kPiece};  // what the output did not take in time
};

constexpr const char* kMessageNotKept = "a message cannot be kept in the temporary folder";

// Lists nothing, and succeeds, where there is no entries file yet.
int listEntries(const std::string& text, entries::Format as)
{
    std::string path;
    if (!entriesFileOfTheSettings(path))
        return 1;
    if (as == entries::Format::Json)
        console::printAsBytes();
    HeldBackOutput output;
    entries::Listing listing(text, output.printer(), as);
    const int read = readEntries(path, {&listing});
    const int written = output.finish();
    if (listing.failed())
        return failed(kMessageNotKept);
    return read > 0 ? read : written;
}

// 1 with the reason where no one entry was found for what --show was given.
int noSuchEntry(const Request& request, const std::string& path, const entries::EntryNamed* named, bool found)
{
    const std::string given = request.Name.empty() ? std::to_string(request.Number) : request.Name;
    if (named != nullptr && named->named().size() > 1) {
        std::string numbers;
        for (const std::int64_t number : named->named())
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
        return failed("\"" + given + "\" names more than one entry (" + numbers + "): give more of its digits");
    }
    return found ? 0 : failed("there is no entry " + given + " in " + quoted(path));
}

// The entry a request names, found under the lock of the reading or the
// change: by its number alone, reading up to it; by its name, in a quick
// pass over the whole file, since another entry further on may share the
// digits given. Passes given run after, told the entry.
class NamedEntry {
public:
    NamedEntry(const Request& request, std::initializer_list<entries::LooksForEntry*> told) : finder(request.Number)
    {
        if (!request.Name.empty())
            named.emplace(request.Number, request.Name, told);
        else
            for (entries::LooksForEntry* pass : told)
                pass->lookFor(request.Number);
    }
    // The pass that finds it.
    entries::EntryVisitor* pass() { return named ? static_cast<entries::EntryVisitor*>(&*named) : &finder; }
    // Once found, with its number: only its name and its place are known.
    const entries::Fields* chosen(std::int64_t& number) const
    {
        return named ? named->chosen(number) : finder.chosen(number);
    }
    // OfTheEntry read the entry alone once it is found.
    entries::EntryChoice choice(std::vector<entries::EntryVisitor*> ofTheEntry = {})
    {
        return {{pass()}, [this](std::int64_t& number) { return chosen(number); }, std::move(ofTheEntry)};
    }
    // For a reading: Visitors read the entry alone once it is found.
    entries::ThenTheChosen thenAlone(std::vector<entries::EntryVisitor*> visitors)
    {
        return {[this](std::int64_t& number) { return chosen(number); }, std::move(visitors), {}};
    }
    const entries::EntryNamed* byName() const { return named ? &*named : nullptr; }

private:
    entries::EntryFinder finder;
    std::optional<entries::EntryNamed> named;
};

// The entry given by its number or its name as a line of JSON: found in a
// pass of its own, then read alone.
int showEntryAsJson(const Request& request)
{
    std::string path;
    if (!entriesFileOfTheSettings(path))
        return 1;
    console::printAsBytes();
    HeldBackOutput output;
    entries::Listing listing(std::string(), output.printer(), entries::Format::Json);
    NamedEntry entry(request, {&listing});
    entries::ThenTheChosen then = entry.thenAlone({&listing});
    const int read = readEntries(path, {entry.pass()}, &then);
    const int written = output.finish();
    if (listing.failed())
        return failed(kMessageNotKept);
    if (read > 0)
        return read;
    const int missing = noSuchEntry(request, path, entry.byName(), listing.listed() > 0);
    return missing != 0 ? missing : written;
}

// The entry given by its number or its name, found in one pass (by its
// name at the speed of a scan), then read alone under the same lock: its
// fields, then its message, which comes before them in the file. 0 when it
// was read; Found, where given, gets its fields.
int readShown(const Request& request, const std::string& path, entries::Showing how, const entries::Printer& print,
              entries::Fields* found = nullptr)
{
    struct FieldsPrinter final : entries::EntryVisitor {
        FieldsPrinter(entries::Showing How, const entries::Printer& Print) : How(How), Print(Print) {}
        void messageLine(std::int64_t, std::string_view) override {}
        bool wantsMessage(std::int64_t) const override { return false; }
        bool entryRead(std::int64_t, const entries::Fields& Entry) override
        {
            return Print(entries::shownFields(Entry, How));
        }
        entries::Showing How;
        const entries::Printer& Print;
    } fields(how, print);
    entries::MessagePrinter message(request.Number, how, print);
    NamedEntry entry(request, {&message});
    entries::ThenTheChosen then = entry.thenAlone({&fields, &message});
    const int read = readEntries(path, {entry.pass()}, &then);
    if (read > 0)
        return read;
    std::int64_t number = 0;
    const bool chosen = entry.chosen(number) != nullptr;
    if (found != nullptr && chosen)
        *found = then.Entry;
    return noSuchEntry(request, path, entry.byName(), chosen);
}

int showEntry(const Request& request, entries::Showing how)
{
    std::string path;
    if (!entriesFileOfTheSettings(path))
        return 1;
    HeldBackOutput output;
    const int read = readShown(request, path, how, output.printer());
    const int written = output.finish();
    return read != 0 ? read : written;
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
    const auto shown = [](const std::string& told) { return text::shown(told, text::Shown::Inline); };
    std::string report = "Entries file: " + quoted(path) + "\nFile system: " + found.Kind;
    if (!found.Mount.Type.empty())
        report +=
            " (" + shown(found.Mount.Type) + ", " + shown(found.Mount.Source) + " at " + shown(found.Mount.Point) + ")";
    report += std::string("\nLocks: ") + reachOf(found.Locks) + "\n";
    for (const std::string& change : found.Changes)
        report += "To change: " + shown(change) + "\n";
    for (const std::string& note : found.Notes)
        report += "Note: " + shown(note) + "\n";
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

// Empty when the fields are what the menu could have been given.
std::string refusalOf(const entries::Answers& typed)
{
    const std::pair<const char*, const std::string*> fields[] = {
        {"title", &typed.Title}, {"email", &typed.Email}, {"user", &typed.User}, {"date", &typed.Date}};
    for (const auto& [name, value] : fields) {
        if (value->find('\n') != std::string::npos)
            return std::string("--") + name + " is more than one line";
        if (value->size() > kLongestField)
            return std::string("--") + name + " is longer than " + std::to_string(kLongestField) + " bytes";
    }
    return std::string();
}

std::size_t longestMessageLine(bool unix) { return unix ? kLongestMessageLine : kLongestWindowsMessage; }

std::string messageLineTooLong(bool unix)
{
    return (unix ? "a message line is longer than " : "a Windows-style message is longer than ") +
           std::to_string(longestMessageLine(unix)) + " bytes";
}

// Empty when the menu could have been given Line as line Number of a
// message, counted from 1.
std::string messageLineRefusal(const std::string& line, bool unix, std::int64_t number)
{
    if (!unix && number > 1)
        return "a Windows-style message is one line";
    if (line.size() > longestMessageLine(unix))
        return messageLineTooLong(unix);
    if (unix && (line == "@" || line == ".h"))
        return "a message line \"" + line + "\" is what the menu takes for a command";
    return std::string();
}

// The message, taken a piece at a time as it is read and handed on a line
// at a time, so that a message of any length takes no more memory than a
// line: CR LF and LF end lines alike, a last line end adds no empty line,
// and the first line the menu could not have been given refuses the
// message as soon as it is read.
class MessageLines {
public:
    using Sink = std::function<bool(const std::string& line)>;
    MessageLines(bool unix, Sink sink) : unix(unix), longest(longestMessageLine(unix)), sink(std::move(sink)) {}

    // False once the message is refused (refusal() says why) or the sink failed.
    bool take(std::string_view bytes)
    {
        for (const char c : bytes) {
            if (c == '\0')
                continue;
            if (c == '\n') {
                if (!endLine(true))
                    return false;
                continue;
            }
            line += c;
            // A CR may yet turn out to end the line.
            if (line.size() > longest + 1 || (line.size() == longest + 1 && c != '\r'))
                return refuse(messageLineTooLong(unix));
        }
        return true;
    }
    bool finish() { return line.empty() || endLine(false); }
    const std::string& refusal() const { return refused; }

private:
    bool refuse(const std::string& why)
    {
        refused = why;
        return false;
    }
    bool endLine(bool ended)
    {
        if (ended && !line.empty() && line.back() == '\r')
            line.pop_back();
        if (const std::string refused = messageLineRefusal(line, unix, ++lines); !refused.empty())
            return refuse(refused);
        const bool handed = sink(line);
        line.clear();
        return handed;
    }

    bool unix;
    std::size_t longest;
    Sink sink;
    std::string line;
    std::int64_t lines = 0;
    std::string refused;
};

// The element being made, in its disk form, in a scratch file of its own:
// nothing of it is held in memory but a piece on its way.
class ElementInScratch {
public:
    bool open()
    {
        pending.reserve(kPiece + kLine);  // at once, leaving no smaller buffers behind as it grows
        return file.openScratch();
    }
    bool write(const std::string& text)
    {
        pending += text::toDisk(text);
        return pending.size() < kPiece || flush();
    }
    bool flush()
    {
        if (!file.writeAt(size, pending))
            return false;
        size += static_cast<std::int64_t>(pending.size());
        pending.clear();
        return true;
    }
    // Its room goes back while the element is written where it belongs.
    entries::MadeElement made()
    {
        std::string().swap(pending);
        return {file, size};
    }

private:
    static constexpr std::size_t kPiece = 1 << 16;
    static constexpr std::size_t kLine = 1 << 12;  // more than most lines take on disk

    durable::File file;
    std::int64_t size = 0;
    std::string pending;
};

constexpr const char* kScratchFailed = "the entry cannot be made in the temporary folder";

// A message alone, for --replace and --edit, made in a scratch file in its
// disk form as it stands in an element: in Unix style its lines between the
// message's own, in Windows style its one line as a field.
class MessagePart {
public:
    explicit MessagePart(bool unix) : unix(unix) {}
    bool open() { return element.open() && (!unix || element.write(entries::unixMessageStart)); }
    // Takes each line of the message as it is read.
    MessageLines::Sink lines()
    {
        return [this](const std::string& line) {
            if (unix)
                return element.write(entries::messageLine(line));
            windowsLine = line;
            return true;
        };
    }
    bool finish()
    {
        return element.write(unix ? std::string(entries::unixMessageEnd) : entries::windowsMessage(windowsLine)) &&
               element.flush();
    }
    entries::MadeElement made() { return element.made(); }

private:
    bool unix;
    ElementInScratch element;
    std::string windowsLine;
};

int refusedBy(const MessageLines& lines) { return failed(lines.refusal().empty() ? kScratchFailed : lines.refusal()); }

// Hands Lines all that Read gives, up to its end; 0 when all of it was
// taken. CannotRead says why a read failed.
int takeAll(MessageLines& lines, const std::function<std::int64_t(char*, std::size_t)>& read,
            const std::function<std::string()>& cannotRead)
{
    char piece[1 << 16];
    for (std::int64_t got = 0; (got = read(piece, sizeof piece)) != 0;) {
        if (got < 0)
            return failed(cannotRead());
        if (!lines.take(std::string_view(piece, static_cast<std::size_t>(got))))
            return refusedBy(lines);
    }
    return lines.finish() ? 0 : refusedBy(lines);
}

// Reads the message into Lines from where --add says; 0 when all of it was
// taken.
int readMessage(const Request& request, MessageLines& lines)
{
    const auto file = request.Entry.find("message-file");
    if (file == request.Entry.end()) {
        const auto given = request.Entry.find("message");
        const bool taken = given == request.Entry.end() || lines.take(given->second);
        return taken && lines.finish() ? 0 : refusedBy(lines);
    }
    if (file->second == "-")
        return takeAll(lines, console::readInput, [] { return std::string("standard input cannot be read"); });
    const std::string named = text::shown(file->second, text::Shown::Inline);
    durable::InputFile source;
    const auto why = [&] { return named + ": " + source.reason(); };
    if (!source.open(file->second.c_str()))
        return failed(why());
    return takeAll(
        lines, [&source](char* buffer, std::size_t count) { return source.read(buffer, count); }, why);
}

// The entries file as A and P find it at the menu, said with their words.
int addTo(const char* path, const entries::MadeElement& element, bool top)
{
    const entries::Found found =
        entries::lookAt(fp, path, entries::Opening::ToChange, waitingQuietlyFor(path), entries::Seeing::Kind).What;
    switch (entries::routeFor(found, top ? entries::Adding::Posting : entries::Adding::Appending)) {
    case entries::Route::NothingToPostOn:
        return failed("File " + quoted(path) + " doesn't exist.\nPerform the \"nuke\" option and try again.");
    case entries::Route::NotEntriesFile:
        return failed("File " + quoted(path) + " is not an entries file.");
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
// the same answers, in the message style the settings name. The message is
// read, and the entry made, before any lock is taken: a slow pipe holds
// nobody up.
int addEntry(const Request& request)
{
    const SettingsFile::Found settings = settingsFile.read(waitingQuietlyFor(kSettingsFile));
    if (settings == SettingsFile::Found::Unreadable)
        return failed("\"settings.ini\" holds no settings that can be read");
    const bool unix = settings == SettingsFile::Found::Missing || unixStyle();
    entries::Answers typed;
    typed.Title = withoutNul(request.Entry.at("title"));
    typed.Email = withoutNul(request.Entry.at("email"));
    typed.User = withoutNul(request.Entry.at("user"));
    typed.Date = withoutNul(request.Entry.at("date"));
    if (const std::string refusal = refusalOf(typed); !refusal.empty())
        return failed(refusal);
    ElementInScratch element;
    if (!element.open() || !element.write(entries::elementHead(typed.Title, unix)))
        return failed(kScratchFailed);
    MessageLines lines(unix, [&](const std::string& line) {
        if (!unix) {
            typed.Message = {line};
            return true;
        }
        return element.write(entries::messageLine(line));
    });
    if (const int read = readMessage(request, lines); read != 0)
        return read;
    if (!element.write(entries::elementTail(typed, unix)) || !element.flush())
        return failed(kScratchFailed);
    // A first run's defaults are saved, as a session saves them, and stay
    // in force where they cannot be, as at the menu.
    if (settings == SettingsFile::Found::Missing &&
        settingsFile.load(waitingQuietlyFor(kSettingsFile)) == SettingsFile::Loaded::NotSaved)
        sayOnStandardError("Settings could not be saved.");
    return addTo(outputFileSetting(), element.made(), request.Top);
}

// ---- --remove and --replace ------------------------------------------------------

// What the change of an entry came to, said as the other options say it.
int changeOutcome(const Request& request, const std::string& path, const NamedEntry& entry,
                  const entries::EntryChanged& changed)
{
    switch (changed.What) {
    case entries::EntryChanged::Outcome::Done:
        return 0;
    case entries::EntryChanged::Outcome::Missing:
    case entries::EntryChanged::Outcome::NoSuchEntry:
        return noSuchEntry(request, path, entry.byName(), false);
    case entries::EntryChanged::Outcome::CannotWrite:
        return failed("File " + quoted(path) + " cannot be written.");
    case entries::EntryChanged::Outcome::NotEntriesFile:
        return notEntriesFile(path, changed.Entries);
    case entries::EntryChanged::Outcome::NotTheLayout:
        return notAsWritten(path, changed.Entries);
    case entries::EntryChanged::Outcome::Failed:
        break;
    }
    return failed("File " + quoted(path) + " could not be changed: it holds what it held before.");
}

// Takes the entry out and prints it as --show --json does, so that what
// was taken out can be put back: the line is made under the lock, before
// the change, and printed once the change is made. An entry whose line
// cannot be kept is not taken out.
int removeEntry(const Request& request)
{
    std::string path;
    if (!entriesFileOfTheSettings(path))
        return 1;
    entries::HeldText removed(std::size_t{1} << 20);
    bool kept = true;
    entries::Listing listing(
        std::string(), [&](std::string_view text) { return kept = kept && removed.add(text); }, entries::Format::Json);
    NamedEntry entry(request, {&listing});
    entries::EntryChoice choice = entry.choice();
    if (!request.Quiet)
        choice.OfTheEntry.push_back(&listing);
    choice.MayChange = [&] { return kept && !listing.failed(); };
    warnOfLossySettings(path.c_str());
    const entries::EntryChanged changed = entries::remove(path.c_str(), choice, waitingQuietlyFor(path.c_str()));
    if (!kept || listing.failed())
        return failed("the entry cannot be kept in the temporary folder to be printed, so it was not removed");
    if (const int outcome = changeOutcome(request, path, entry, changed); outcome != 0)
        return outcome;
    console::printAsBytes();
    removed.printTo([](std::string_view text) {
        console::print(text);
        return console::printed();
    });
    return printedAll();
}

// The fields given take the place of the stored ones, with the menu's bytes
// and limits; the message, where one is given, is made in the settings'
// style before the lock is taken, as --add makes it.
int replaceEntry(const Request& request)
{
    std::string path;
    bool unix = true;
    if (!entriesFileOfTheSettings(path, &unix))
        return 1;
    entries::Correction correction;
    entries::Answers typed;
    const std::pair<const char*, std::optional<std::string>*> fields[] = {{"title", &correction.Title},
                                                                          {"email", &correction.Email},
                                                                          {"user", &correction.User},
                                                                          {"date", &correction.Date}};
    for (const auto& [name, value] : fields)
        if (const auto given = request.Entry.find(name); given != request.Entry.end())
            *value = withoutNul(given->second);
    typed.Title = correction.Title.value_or("");
    typed.Email = correction.Email.value_or("");
    typed.User = correction.User.value_or("");
    typed.Date = correction.Date.value_or("");
    if (const std::string refusal = refusalOf(typed); !refusal.empty())
        return failed(refusal);
    MessagePart message(unix);
    if (request.Entry.count("message") != 0 || request.Entry.count("message-file") != 0) {
        if (!message.open())
            return failed(kScratchFailed);
        MessageLines lines(unix, message.lines());
        if (const int read = readMessage(request, lines); read != 0)
            return read;
        if (!message.finish())
            return failed(kScratchFailed);
        correction.Message.emplace(message.made());
    }
    NamedEntry entry(request, {});
    warnOfLossySettings(path.c_str());
    return changeOutcome(request, path, entry,
                         entries::replace(path.c_str(), entry.choice(), correction, waitingQuietlyFor(path.c_str())));
}

// ---- --edit -------------------------------------------------------------------

// The text --edit gives the editor, read back a piece at a time: --show's
// form, each field on its line after its label, a blank line and the
// message, escaped so that every byte reads back as it was. A BOM and CR LF
// line ends, which some editors write, are taken; each line is checked
// against the menu's limits as soon as it is read, and the message handed
// on a line at a time.
class EditedText {
public:
    EditedText(bool unix, MessageLines::Sink sink) : unix(unix), sink(std::move(sink)) {}

    // False once the text is refused (refusal() says why and where) or the
    // sink failed.
    bool take(std::string_view bytes)
    {
        for (const char c : bytes) {
            blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
            if (c == '\n') {
                if (!endLine())
                    return false;
                continue;
            }
            line += c;
            if (line.size() > kLongestLine)
                return refuse("is longer than any the entry can hold");
        }
        return true;
    }
    bool finish()
    {
        if (!line.empty() && !endLine())
            return false;
        return number >= 4 || refuse("the text ends before the E-Mail line");
    }
    // True when nothing but blanks was saved: the edit is abandoned.
    bool emptied() const { return blank; }
    const std::string& refusal() const { return refused; }
    entries::Correction fields() const { return given; }

private:
    // Four bytes of shown text at most stand for a byte.
    static constexpr std::size_t kLongestLine = 4 * (kLongestWindowsMessage + 1);

    bool refuse(const std::string& why)
    {
        refused = (number > 0 ? "line " + std::to_string(number) + " " : std::string("the text ")) + why;
        return false;
    }
    bool endLine()
    {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        const bool handled = number <= 4 ? fieldLine() : number == 5 ? blankLine() : messageLine();
        line.clear();
        return handled;
    }
    bool fieldLine()
    {
        static constexpr const char* kLabels[] = {"Title:", "Date:", "User:", "E-Mail:"};
        const std::string label = kLabels[number - 1];
        if (line.compare(0, label.size(), label) != 0)
            return refuse("is to begin with \"" + label + " \"");
        // An editor may take the space after the label of an empty field away.
        const std::size_t start = std::min(line.size(), label.size() + 1);
        std::string value;
        if (!unshownLine(line.substr(start), value))
            return false;
        if (value.find('\n') != std::string::npos)
            return refuse("holds a line end: a field is one line");
        if (value.size() > kLongestField)
            return refuse("holds more than " + std::to_string(kLongestField) + " bytes");
        std::optional<std::string>* const fields[] = {&given.Title, &given.Date, &given.User, &given.Email};
        *fields[number - 1] = value;
        return true;
    }
    bool blankLine() { return line.empty() || refuse("is to be empty: the message begins after it"); }
    bool messageLine()
    {
        std::string text;
        if (!unshownLine(line, text))
            return false;
        if (text.find('\n') != std::string::npos)
            return refuse("holds a line end: each line of the message is a line of the text");
        if (const std::string refusedLine = messageLineRefusal(text, unix, number - 5); !refusedLine.empty())
            return refuse("is refused: " + refusedLine);
        return sink(text);
    }
    bool unshownLine(const std::string& shown, std::string& text)
    {
        std::string problem;
        if (!text::unshown(shown, text, problem))
            return refuse("holds " + problem);
        text = withoutNul(text);
        return true;
    }

    bool unix;
    MessageLines::Sink sink;
    std::string line;
    std::int64_t number = 0;
    bool blank = true;
    entries::Correction given;
    std::string refused;
};

// Writes the entry as the editor gets it into Text; its fields into Found.
int writeForEditing(const Request& request, const std::string& path, durable::File& text, entries::EntryHash& hash,
                    entries::Fields& found)
{
    std::int64_t size = 0;
    bool written = true;
    const entries::Printer print = [&](std::string_view shown) {
        hash.add(shown);
        written = written && text.writeAt(size, shown);
        size += static_cast<std::int64_t>(shown.size());
        return written;
    };
    if (const int read = readShown(request, path, entries::Showing::Editable, print, &found); read != 0)
        return read;
    return written && text.close() ? 0 : failed("the entry cannot be written to the temporary folder to be edited");
}

std::string keptIn(const durable::TemporaryText& text)
{
    return "nothing was written; the edited text is kept in " + quoted(text.path());
}

// Asked at a terminal only, where a person can answer.
bool editAgain()
{
    if (!console::atTerminal())
        return false;
    console::write("Edit again? (Y/n) ");
    char answer[16];
    const console::Input got = console::readLine(answer, sizeof answer);
    return got == console::Input::Line && (answer[0] == '\0' || answer[0] == 'y' || answer[0] == 'Y');
}

// The edited entry in the place of the one that was given to the editor,
// found by its name: where it was changed or removed meanwhile, nothing is
// written.
int replaceEdited(const Request& request, const std::string& path, const entries::Fields& original,
                  const entries::Correction& correction, durable::TemporaryText& text)
{
    entries::EntryNamed named(0, entries::idOf(original.Hash), {});
    warnOfLossySettings(path.c_str());
    const entries::EntryChanged changed =
        entries::replace(path.c_str(), {{&named}, [&named](std::int64_t& number) { return named.chosen(number); }},
                         correction, waitingQuietlyFor(path.c_str()));
    if (changed.What == entries::EntryChanged::Outcome::Done)
        return 0;
    text.keep();
    if (changed.What == entries::EntryChanged::Outcome::NoSuchEntry ||
        changed.What == entries::EntryChanged::Outcome::Missing) {
        const std::string given = request.Name.empty() ? std::to_string(request.Number) : request.Name;
        return failed("entry " + given + " was changed or removed while it was edited: " + keptIn(text));
    }
    NamedEntry entry(request, {});
    changeOutcome(request, path, entry, changed);
    return failed(keptIn(text));
}

// The entry is given to the user's editor in a text of its own, with no
// lock held while the editor runs; what was saved is checked, and put in
// the entry's place only if the entry is still there as it was, wherever
// others' entries have moved it. Whatever is not written is kept.
int editEntry(const Request& request)
{
    std::string path;
    if (!entriesFileOfTheSettings(path))
        return 1;
    const std::string editor = console::chosenEditor();
    if (editor.empty())
        return failed("there is no terminal to edit at: set VISUAL or EDITOR to an editor that needs none");
    durable::TemporaryText text;
    if (!text.create("quillet-edit-", ".txt"))
        return failed("the entry cannot be written to the temporary folder to be edited");
    entries::EntryHash given;
    entries::Fields original;
    if (const int written = writeForEditing(request, path, text.file(), given, original); written != 0)
        return written;
    const std::string shownEditor = quoted(editor);
    for (;;) {
        switch (console::edit(editor, text.path())) {
        case console::Edited::Saved:
            break;
        case console::Edited::Failed:
            text.keep();
            return failed("the editor " + shownEditor + " ended with a failure: " + keptIn(text));
        case console::Edited::NotStarted:
            text.keep();
            return failed("the editor " + shownEditor + " cannot be started: " + keptIn(text));
        }
        MessagePart message(original.UnixStyle);
        if (!message.open()) {
            text.keep();
            return failed(std::string(kScratchFailed) + ": " + keptIn(text));
        }
        EditedText edited(original.UnixStyle, message.lines());
        entries::EntryHash saved;
        durable::InputFile reading;
        bool read = reading.open(text.path().c_str());
        char piece[1 << 16];
        bool taken = true;
        for (std::int64_t got = 0; read && (got = reading.read(piece, sizeof piece)) != 0;) {
            read = got > 0;
            if (read) {
                saved.add(std::string_view(piece, static_cast<std::size_t>(got)));
                taken = taken && edited.take(std::string_view(piece, static_cast<std::size_t>(got)));
            }
        }
        if (!read) {
            text.keep();
            return failed(quoted(text.path()) + ": " + reading.reason() + ": nothing was written");
        }
        taken = taken && edited.finish();
        if (saved.value() == given.value() || edited.emptied()) {
            sayOnStandardError(edited.emptied() ? "the text was emptied: nothing was changed"
                                                : "the text was saved unchanged: nothing was changed");
            return 0;
        }
        if (!taken && edited.refusal().empty()) {
            text.keep();
            return failed(std::string(kScratchFailed) + ": " + keptIn(text));
        }
        if (!taken) {
            sayOnStandardError(edited.refusal());
            if (editAgain())
                continue;
            text.keep();
            return failed(keptIn(text));
        }
        if (!message.finish()) {
            text.keep();
            return failed(std::string(kScratchFailed) + ": " + keptIn(text));
        }
        entries::Correction correction = edited.fields();
        correction.Message.emplace(message.made());
        return replaceEdited(request, path, original, correction, text);
    }
}

// ---- --repair -----------------------------------------------------------------

// The file written again in the program's layout, once, saying what changed.
int repairFile()
{
    std::string path;
    if (!entriesFileOfTheSettings(path))
        return 1;
    if (!entries::canRepair())
        return failed("--repair is not in this build: it has no XML parser to read a hand-edited file with");
    warnOfLossySettings(path.c_str());
    const entries::Repair repaired = entries::repair(path.c_str(), waitingQuietlyFor(path.c_str()));
    switch (repaired.What) {
    case entries::Repair::Outcome::Repaired:
        break;
    case entries::Repair::Outcome::AlreadyInLayout:
        console::print("File " + quoted(path) + " is in this program's layout already: nothing was changed.\n");
        return printedAll();
    case entries::Repair::Outcome::Missing:
        return failed("File " + quoted(path) + " doesn't exist.");
    case entries::Repair::Outcome::CannotWrite:
        return failed("File " + quoted(path) + " cannot be written.");
    case entries::Repair::Outcome::Refused:
        return failed("File " + quoted(path) +
                      " was left as it is: " + text::shown(repaired.Problem, text::Shown::Inline));
    case entries::Repair::Outcome::Failed:
        return failed("File " + quoted(path) + " could not be changed: it holds what it held before.");
    }
    std::string report;
    for (const std::string& change : repaired.Changes)
        report += text::shown(change, text::Shown::Inline) + "\n";
    report += "File " + quoted(path) + " is written again in this program's layout, with " +
              std::to_string(repaired.Entries) + (repaired.Entries == 1 ? " entry.\n" : " entries.\n");
    console::print(report);
    return printedAll();
}

}  // namespace

void sayLockLost(const char* path)
{
    sayOnStandardError("the entry is in " + quoted(path) +
                       ", but its lock could not be let go: the file system may have lost it (README, \"Several "
                       "sessions at once\")");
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
    sayOnStandardError(quoted(path) + " is on GlusterFS with settings under which entries were lost; change them: " +
                       text::shown(list, text::Shown::Inline) + " (README, \"Several sessions at once\")");
}

int answerRequest(const Request& request)
{
    if (request.WaitMilliseconds) {
        longestWait = *request.WaitMilliseconds;
        durable::waitAtMost(std::chrono::milliseconds(longestWait));
    }
    switch (request.What) {
    case Request::Action::Help:
        console::print(kUsage);
        return printedAll();
    case Request::Action::Version:
        console::print(kVersion);
        return printedAll();
    case Request::Action::List:
        return listEntries(request.Text, request.Json ? entries::Format::Json : entries::Format::Text);
    case Request::Action::Show:
        if (request.Json)
            return showEntryAsJson(request);
        return showEntry(request, request.Raw ? entries::Showing::Raw : entries::Showing::Escaped);
    case Request::Action::Add:
        return addEntry(request);
    case Request::Action::Remove:
        return removeEntry(request);
    case Request::Action::Replace:
        return replaceEntry(request);
    case Request::Action::Edit:
        return editEntry(request);
    case Request::Action::Repair:
        return repairFile();
    case Request::Action::Check:
        return checkFolder();
    case Request::Action::WrongUsage:
    case Request::Action::Menu:
        break;
    }
    return wrongUsage(request.Problem);
}
