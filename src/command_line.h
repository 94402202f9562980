// The program's options: without any it runs its menu; the options read
// the entries back or tell about the program, GNU style (--show=N and
// --show N alike, no abbreviations, "--" ends the options).
#ifndef QUILLET_COMMAND_LINE_H
#define QUILLET_COMMAND_LINE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct Request {
    enum class Action {
        Menu,
        Help,
        Version,
        List,
        Show,
        Add,
        Remove,
        Replace,
        Edit,
        Repair,
        Check,
        WrongUsage
    } What = Action::Menu;
    std::string Text;  // what --list looks for; empty for every entry
    // The entry --show, --edit, --remove or --replace is given, from 1; 0 where it
    // is given by its name.
    std::int64_t Number = 0;
    std::string Name;  // or the start of the entry's name, where what is given can be one
    // --add's and --replace's: "title", "email", "user", "date", and
    // "message" or "message-file" ("-" for standard input), as given.
    std::map<std::string, std::string> Entry;
    bool Top = false;    // --add --top posts the entry first, as P does
    bool Raw = false;    // --show --raw prints the entry as typed, unescaped
    bool Json = false;   // --list --json and --show --json print JSON Lines
    bool Quiet = false;  // --remove --quiet prints nothing of the entry it took out
    // --wait: how long an option waits for another session, at most; none
    // for as long as it takes.
    std::optional<std::int64_t> WaitMilliseconds;
    std::string Problem;  // what is wrong with the usage, in one line
};

// Arguments without the program's name. --help wins over everything else.
Request requestOf(const std::vector<std::string>& Arguments);

extern const char* const kUsage;
// GNU form: the name and version, then the copyright and the licence.
extern const char* const kVersion;

#endif
