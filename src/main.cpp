// Quillet: keeps posted entries in an XML file. The user picks commands from a
// one-letter menu and types the fields of each entry; two settings, the path
// of the entries file and the message style, live in "settings.ini".
//
// The menu and its commands are here, a function each; the options are in
// options.cpp, and the settings are read as program_settings.h says.
#include "main.h"

#include "MIni.h"
#include "command_line.h"
#include "console.h"
#include "durable.h"
#include "entries.h"
#include "options.h"
#include "program_settings.h"
#include "settings_file.h"
#include "text_shown.h"
#include "textlines.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using console::Input;

class MIni MIni;
durable::File fp;
SettingsFile settingsFile(MIni, kSettingsFile);
Entry msg;
char u_first;

namespace {

constexpr const char* kBanner = "Quillet Update ver. 0.1.6 Build 186\n";
void say(std::string_view text) { console::write(text); }

// A path comes from settings.ini, which whoever shares the folder may have
// written: it is escaped as entries are, and any other path shows as it is.
void sayQuoted(const char* before, const char* path, const char* after)
{
    say(before);
    say(text::shown(path, text::Shown::Inline));
    say(after);
}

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

// The one failure that ends the program, which says so to whatever ran it.
[[noreturn]] void cannotWrite()
{
    say("File cannot be written.");
    console::holdLastMessage();
    std::exit(1);
}

// ---- the settings -----------------------------------------------------------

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

using entries::Route;

// Looks at the entries file to decide between appending to it and creating
// it, and tells the user which. Only a missing file is created; one that
// exists but cannot be opened for writing ends the program untouched.
Route chooseRoute(const char* path)
{
    const entries::Found found = lookAt(path, entries::Opening::ToChange, entries::Seeing::Kind).What;
    const Route route = entries::routeFor(found, entries::Adding::Appending);
    switch (route) {
    case Route::Create:
        sayQuoted("File \"", path, "\" doesn't exist.\nCreating...\n");
        break;
    case Route::CannotWrite:
        cannotWrite();
    case Route::Append:
        sayQuoted("File \"", path, "\" already exists.\nAppending...\n");
        break;
    default:
        sayNotAnEntriesFile(path);
        break;
    }
    return route;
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
    if (route != Route::Create && route != Route::Append)
        return;
    if (!unix || route == Route::Create)
        say(unix ? "Message Mode: UNIX\n" : "Message Mode: WINDOWS\n");
    if (route == Route::Create) {
        warnOfLossySettings(path);
        createEntriesFile(path);
    }
    const char* titlePrompt = !unix && route == Route::Append ? "Message Title: " : "Title: ";
    const std::string element = composedEntry(titlePrompt, unix);
    warnOfLossySettings(path);
    bool lockLost = false;
    sayOutcome(entries::append(path, element, waitingFor(path), &lockLost));
    if (lockLost)
        sayLockLost(path);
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
    warnOfLossySettings(path);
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
    switch (entries::routeFor(look.What, entries::Adding::Posting)) {
    case Route::Post:
        break;
    case Route::NotEntriesFile:
        sayNotAnEntriesFile(path);
        return;
    default:
        sayQuoted("File \"", path, "\" doesn't exist.\nPerform the \"nuke\" option and try again.\n");
        return;
    }
    const std::int64_t size = look.Size;
    say("Whole file: " + std::to_string(size) + "\n");
    say("Header: " + std::to_string(entries::splitPoint) + "\n");
    say("Whole file - Header: " + std::to_string(size - entries::splitPoint) + "\n");
    sayQuoted("File \"", path, "\" already exists.\nPosting...\n");
    const std::string element = composedEntry("Title: ", unixStyle());
    warnOfLossySettings(path);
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

// A file replaced by a command frees its blocks when its last handle closes,
// which is put off until the user has been told how the command went, and
// comes before any wait for the user.
void toldTheOutcome()
{
    if (!durable::releasedFilesWait())
        return;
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
    durable::beforeEveryWait(console::flush);  // what was said shows while another session keeps this one waiting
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
