// Quillet: keeps posted entries in an XML file. The user picks commands from a
// one-letter menu and types the fields of each entry; two settings, the path
// of the entries file and the message style, live in "settings.ini".
//
// The settings are read by position: the first item of the first group is the
// entries file, the item after it the message style. That finds "file" and
// "message_style" because the store keeps names in byte order.
#include "main.h"

#include "MIni.h"
#include "command_line.h"
#include "console.h"
#include "durable.h"
#include "entries.h"
#include "entries_listing.h"
#include "settings_file.h"
#include "textlines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using console::Input;

MIni MIni;
durable::File fp;
Entry msg;
char u_first;

namespace {

constexpr const char* kBanner = "Quillet Update ver. 0.1.6 Build 186\n";
constexpr const char* kSettingsFile = "settings.ini";
constexpr std::size_t kAnswerSize = 256;
constexpr std::size_t kMessageLineSize = 320;

SettingsFile settingsFile(MIni, kSettingsFile);

void say(std::string_view text) { console::write(text); }

void sayQuoted(const char* before, const char* path, const char* after)
{
    say(before);
    say(path);
    say(after);
}

const char* shown(const char* setting) { return setting != nullptr ? setting : ""; }

// Said once, when another session has kept this one waiting a while.
durable::WaitNotice waitingFor(const char* path)
{
    return [shownPath = std::string(path)] {
        sayQuoted("Waiting for another session to finish with \"", shownPath.c_str(), "\"...\n");
        console::flush();
    };
}

// What stands at the path now, looked at through fp under the shared lock.
entries::Look lookAt(const char* path, entries::Opening how, entries::Seeing what)
{
    return entries::lookAt(fp, path, how, waitingFor(path), what);
}

// A closed terminal is no answer: what was being typed is abandoned, and
// the program ends as after any other command.
Input answered(Input input)
{
    if (input == Input::HungUp)
        std::exit(0);
    return input;
}

[[noreturn]] void cannotWrite()
{
    say("File cannot be written.");
    console::holdLastMessage();
    std::exit(0);
}

// ---- the settings -----------------------------------------------------------

const char* outputFileSetting()
{
    MIni.PointAtFirstGroup();
    MIni.PointAtFirstItem();
    return shown(MIni.GetCurrentData());
}

const char* messageStyleSetting()
{
    outputFileSetting();
    MIni.PointAtNextItem();
    return shown(MIni.GetCurrentData());
}

enum class Style { Windows, Unix, Unknown };

// A style is its leading decimal integer: 0 (or no digits) Windows, 1 Unix.
Style styleOf(const char* setting)
{
    const long value = std::strtol(setting, nullptr, 10);
    return value == 0 ? Style::Windows : value == 1 ? Style::Unix : Style::Unknown;
}

// How M and D name each style.
struct StyleWords {
    Style Is;
    const char* InM;
    const char* InD;
};
constexpr StyleWords kStyleWords[] = {
    {Style::Windows, "Windows", "Windows"}, {Style::Unix, "Unix", "Unix"}, {Style::Unknown, "Unknown", "Screwed..."}};

const StyleWords& wordsFor(Style style)
{
    for (const StyleWords& words : kStyleWords)
        if (words.Is == style)
            return words;
    return kStyleWords[2];
}

bool unixStyle() { return styleOf(messageStyleSetting()) == Style::Unix; }

void sayLoadingLine() { sayQuoted("Loading \"", outputFileSetting(), "\"...\n"); }

// The first run makes the file, with the defaults; where it cannot be made
// they stay in force for this run.
void loadSettings()
{
    const SettingsFile::Loaded loaded = settingsFile.load(waitingFor(kSettingsFile));
    if (loaded != SettingsFile::Loaded::Read)
        say("File \"settings.ini\" does not exist.\nCreating...\n");
    if (loaded == SettingsFile::Loaded::NotSaved)
        say("Settings could not be saved.\n");
    sayLoadingLine();
}

void changeSetting(const char* item, const char* value)
{
    const bool saved = settingsFile.change(item, value, waitingFor(kSettingsFile));
    say(saved ? "Settings updated.\n" : "Settings could not be saved.\n");
}

// ---- composing an entry -----------------------------------------------------

std::string typedField(const char* prompt, char* field, std::size_t size)
{
    say(prompt);
    answered(console::readLine(field, size));
    return field;
}

void sayMessageBanner()
{
    say("-=========- Entering UNIX Mode -==========-\n");
    say("    Type .h on a new line for help\n");
    say("Type @ on a new line to finish the message \n");
    say("-=========================================-\n");
    say("Message Body:\n");
}

void sayMessageHelp()
{
    say("HELP\n");
    say("--------------------\n");
    say(".h - Displays this help\n");
    say("@  - Finishes message\n");
}

// The message lines typed up to "@" (or the end of input). A line too long
// for one read goes on as the next message line; such a continuation is
// text, never "@" or ".h".
std::vector<std::string> typedMessageLines()
{
    sayMessageBanner();
    std::vector<std::string> lines;
    bool holdOn = false;
    bool continuing = false;
    while (!holdOn) {
        if (!continuing)
            say("> ");
        const Input input = answered(console::readPiece(msg.message, kMessageLineSize));
        const bool typedLine = !continuing;
        continuing = input == Input::Partial;
        if (input == Input::Ended || (typedLine && std::strcmp(msg.message, "@") == 0)) {
            say("Message finished.\n");
            holdOn = true;
        } else if (typedLine && std::strcmp(msg.message, ".h") == 0) {
            sayMessageHelp();
        } else {
            lines.emplace_back(msg.message);
        }
    }
    return lines;
}

// Reads every field of an entry, in the order the user is asked for them,
// and returns the finished entry element. Nothing is written yet.
std::string composedEntry(const char* titlePrompt, bool multiLineMessage)
{
    entries::Answers typed;
    typed.Title = typedField(titlePrompt, msg.title, sizeof msg.title);
    if (multiLineMessage)
        typed.Message = typedMessageLines();
    else
        typed.Message = {typedField("Message Body: ", msg.message, sizeof msg.message)};
    typed.Email = typedField("E-Mail Address: ", msg.email, sizeof msg.email);
    typed.User = typedField("Username: ", msg.user, sizeof msg.user);
    typed.Date = typedField("Date to be posted: ", msg.date, sizeof msg.date);
    return entries::elementOf(typed, multiLineMessage);
}

void sayNotAnEntriesFile(const char* path) { sayQuoted("File \"", path, "\" is not an entries file.\n"); }

void sayOutcome(bool written) { say(written ? "Successfully added.\n" : "Entry could not be written.\n"); }

// ---- command A --------------------------------------------------------------

enum class Route { Append, Create, Refused };

// Looks at the entries file to decide between appending to it and creating
// it, and tells the user which. Only a missing file is created; one that
// exists but cannot be opened for writing ends the program untouched.
Route chooseRoute(const char* path)
{
    switch (lookAt(path, entries::Opening::ToChange, entries::Seeing::Kind).What) {
    case entries::Found::Nothing:
        sayQuoted("File \"", path, "\" doesn't exist.\nCreating...\n");
        return Route::Create;
    case entries::Found::Unreadable:
        cannotWrite();
    case entries::Found::EntriesFile:
        sayQuoted("File \"", path, "\" already exists.\nAppending...\n");
        return Route::Append;
    case entries::Found::EmptyFile:
    case entries::Found::OtherFile:
        break;
    }
    sayNotAnEntriesFile(path);
    return Route::Refused;
}

// The new file holds the empty document at once, so that an entry abandoned
// at any prompt leaves a document the next command can use.
void createEntriesFile(const char* path)
{
    if (!entries::createEmptyDocument(path))
        cannotWrite();
}

// Windows style names its mode for every entry, Unix style only for a new
// file, where the message banner follows.
void messageMode(Style style)
{
    const bool unix = style == Style::Unix;
    const char* path = outputFileSetting();
    const Route route = chooseRoute(path);
    if (route == Route::Refused)
        return;
    if (!unix || route == Route::Create)
        say(unix ? "Message Mode: UNIX\n" : "Message Mode: WINDOWS\n");
    if (route == Route::Create)
        createEntriesFile(path);
    const char* titlePrompt = !unix && route == Route::Append ? "Message Title: " : "Title: ";
    const std::string element = composedEntry(titlePrompt, unix);
    sayOutcome(entries::append(path, element, waitingFor(path)));
}

void windowsMessageMode() { messageMode(Style::Windows); }

void unixMessageMode() { messageMode(Style::Unix); }

void appendEntry()
{
    if (unixStyle())
        unixMessageMode();
    else
        windowsMessageMode();
}

// ---- commands X and P -------------------------------------------------------

// Only an entries file, an empty file or none at all is reset: any other file
// may be something the user keeps, named here by mistake.
void nukeFile()
{
    const char* path = outputFileSetting();
    const entries::Found found = lookAt(path, entries::Opening::ToRead, entries::Seeing::Kind).What;
    if (found == entries::Found::OtherFile) {
        sayNotAnEntriesFile(path);
        return;
    }
    sayQuoted("Returning \"", path, "\" to no entries state...\n");
    if (found == entries::Found::Unreadable)
        cannotWrite();
    switch (entries::reset(path, waitingFor(path))) {
    case entries::Reset::Done:
        say("Finished nuking file.\n");
        break;
    case entries::Reset::NotEntriesFile:  // another session changed it meanwhile
        sayNotAnEntriesFile(path);
        break;
    case entries::Reset::Failed:
        cannotWrite();
    }
}

// Posts an entry at the top of the file the output file setting names.
void postEntry()
{
    const char* path = outputFileSetting();
    const entries::Look look = lookAt(path, entries::Opening::ToChange, entries::Seeing::KindAndSize);
    if (look.What == entries::Found::Nothing || look.What == entries::Found::Unreadable) {
        sayQuoted("File \"", path, "\" doesn't exist.\nPerform the \"nuke\" option and try again.\n");
        return;
    }
    if (look.What != entries::Found::EntriesFile) {
        sayNotAnEntriesFile(path);
        return;
    }
    const std::int64_t size = look.Size;
    say("Whole file: " + std::to_string(size) + "\n");
    say("Header: " + std::to_string(entries::splitPoint) + "\n");
    say("Whole file - Header: " + std::to_string(size - entries::splitPoint) + "\n");
    sayQuoted("File \"", path, "\" already exists.\nPosting...\n");
    const std::string element = composedEntry("Title: ", unixStyle());
    sayOutcome(entries::post(path, element, waitingFor(path)));
}

// ---- commands C, M and D ----------------------------------------------------

void changeOutputFile()
{
    sayQuoted("Current file is: \"", outputFileSetting(), "\".\n");
    say("New file: ");
    char answer[kAnswerSize];
    if (answered(console::readLine(answer, sizeof answer)) == Input::Ended)
        return;
    changeSetting("file", answer);
    sayLoadingLine();
}

void changeMessageStyle()
{
    sayQuoted("Current message style is: \"", wordsFor(styleOf(messageStyleSetting())).InM, "\".\n");
    say("WINDOWS - maximum of 1 line (approx. 320 chars)\n");
    say("UNIX - infinite lines, inline help, and line manipulation\n");
    say("New style [W/U]: ");
    char answer[kAnswerSize];
    if (answered(console::readLine(answer, sizeof answer)) == Input::Ended)
        return;
    u_first = text::lowerAscii(answer[0]);
    const char* stored = "0";
    if (u_first == 'u')
        stored = "1";
    else if (u_first != 'w')
        say("Invalid type.\nDefaulting to \"Windows\" style.\n");
    changeSetting("message_style", stored);
}

void showMessageStyle()
{
    const char* setting = messageStyleSetting();
    say(setting);
    say("\n");
    say(wordsFor(styleOf(setting)).InD);
    say("\n");
}

// ---- the menu ---------------------------------------------------------------

void showMenu()
{
    const char* path = outputFileSetting();
    say("A - Append Entry\n");
    sayQuoted("X - Nuke \"", path, "\" File\n");
    say("C - Change Entries' Output File\n");
    say("M - Change Message Entry Style\n");
    say("E - Exit\n");
}

void sayGoodbye() { say("You're leaving? Oh...okay...\n"); }

// ---- the options ------------------------------------------------------------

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
    if (top && (found == entries::Found::Nothing || found == entries::Found::Unreadable))
        return failed(std::string("File \"") + path + "\" doesn't exist.\nPerform the \"nuke\" option and try again.");
    if (found == entries::Found::Unreadable ||
        (found == entries::Found::Nothing && !entries::createEmptyDocument(path)))
        return failed("File cannot be written.");
    if (found == entries::Found::EmptyFile || found == entries::Found::OtherFile)
        return failed(std::string("File \"") + path + "\" is not an entries file.");
    const bool written = top ? entries::post(path, element, waitingQuietlyFor(path))
                             : entries::append(path, element, waitingQuietlyFor(path));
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

// The options: the entries read back, one added, or what the program is.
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
    case Request::Action::WrongUsage:
    case Request::Action::Menu:
        break;
    }
    return wrongUsage(request.Problem);
}

// A file replaced by a command frees its blocks when its last handle closes,
// which is put off until the user has been told how the command went, and
// comes before any wait for the user.
void toldTheOutcome()
{
    console::flush();
    durable::closeReleasedFiles();
}

// Runs the command the choice names; true when the choice ends the program.
bool runChoice(char choice)
{
    switch (choice) {
    case 'A':
        appendEntry();
        toldTheOutcome();
        console::pause();
        return false;
    case 'X':
        nukeFile();
        toldTheOutcome();
        console::pause();
        return false;
    case 'P':
        postEntry();
        return false;
    case 'C':
        changeOutputFile();
        return false;
    case 'M':
        changeMessageStyle();
        return false;
    case 'D':
        showMessageStyle();
        return false;
    case 'E':
        sayGoodbye();
        return true;
    default:
        say("Hey, nimrod, that wasn't a choice.\n");
        console::pause();
        return false;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (const Request request = requestOf(console::arguments(argc, argv)); request.What != Request::Action::Menu)
        return answerRequest(request);
    say(kBanner);
    loadSettings();
    toldTheOutcome();
    bool done = false;
    while (!done) {
        showMenu();
        char answer[kAnswerSize];
        if (answered(console::readLine(answer, sizeof answer, console::Answer::Choice)) == Input::Ended) {
            sayGoodbye();
            break;
        }
        done = runChoice(text::upperAscii(answer[0]));
        toldTheOutcome();
    }
    console::pause();
    return 0;
}
