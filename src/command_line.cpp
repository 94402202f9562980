/*
 * Turns the argument list into a single Request and holds the usage and version texts. requestOf
 * makes a Parser for one pass from left to right, in which an option may also take the argument
 * after it as its value. What is gathered goes into one Request, and rules about which options go
 * together are checked only after the pass, so those options may come in either order. A problem
 * is stored as text in the Request, and the walk goes on; the first one found is the one reported.
 */
#include "command_line.h"

#include "entries_id.h"
#include "textlines.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

// Adjacent literals are joined into one string, so each line has to carry its own \n. Backslashes
// the reader is to see are doubled: \\x1b in the source prints as \x1b.
const char* const kUsage = "Usage: quillet\n"
                           "       quillet [--wait SECONDS] --list [--json] [TEXT]\n"
                           "       quillet [--wait SECONDS] --show [--raw | --json] ENTRY\n"
                           "       quillet [--wait SECONDS] --add [--top] FIELD...\n"
                           "       quillet [--wait SECONDS] --replace ENTRY FIELD...\n"
                           "       quillet [--wait SECONDS] --remove [--quiet] ENTRY\n"
                           "       quillet [--wait SECONDS] --edit ENTRY\n"
                           "       quillet [--wait SECONDS] --repair | --check\n"
                           "       quillet --help | --version\n"
                           "Keeps posted entries in an XML file. Without arguments it shows a menu, with\n"
                           "the settings.ini of the current folder, and runs the command whose letter is\n"
                           "typed:\n"
                           "  A  appends an entry at the end of the entries file, making it if need be\n"
                           "  P  posts an entry at the top of the entries file\n"
                           "  X  resets the entries file to one without entries\n"
                           "  C  changes the path of the entries file\n"
                           "  M  changes the message style: W (one line) or U (lines, ended by @)\n"
                           "  D  shows the message style\n"
                           "  E  exits\n"
                           "Options:\n"
                           "  --list [TEXT]        lists the entries, one a line: number, date, title,\n"
                           "                       user, e-mail address and name; with TEXT, those whose\n"
                           "                       title or message holds it (ASCII letters in any case)\n"
                           "  --show ENTRY         shows an entry whole\n"
                           "  --raw                with --show, exactly as typed, nothing escaped\n"
                           "  --json               with --list or --show, each entry as a line of JSON\n"
                           "  --add                adds an entry as A does, in the settings' message style;\n"
                           "                       it needs every FIELD but the message\n"
                           "  --top                with --add, first, as P does\n"
                           "  --replace ENTRY      puts the FIELDs given in the place of the entry's own\n"
                           "  --remove ENTRY       takes the entry out and prints it as --show --json does\n"
                           "  --quiet              with --remove, prints nothing\n"
                           "  --edit ENTRY         opens the entry in $VISUAL or $EDITOR; what is saved\n"
                           "                       takes its place, if nobody changed it meanwhile\n"
                           "  --repair             writes a hand-edited entries file in the program's own\n"
                           "                       layout again, once it is read as well-formed XML\n"
                           "  --check              tells whether the entries file's folder keeps sessions\n"
                           "                       on several machines apart, and what to change if not\n"
                           "  --wait SECONDS       waits that long at most for another session (0: not at\n"
                           "                       all), then gives up\n"
                           "  --help               shows this text\n"
                           "  --version            shows the program's version and licence\n"
                           "FIELDs of --add and --replace, each given once at most:\n"
                           "  --title T            the title\n"
                           "  --email E            the e-mail address\n"
                           "  --user U             the user name\n"
                           "  --date D             the date to be posted\n"
                           "  --message TEXT       the message; in Unix style a line end ends a line\n"
                           "  --message-file FILE  the message read from FILE, or from standard input for -\n"
                           "                       (--message or --message-file, not both)\n"
                           "ENTRY is the entry's number, from 1, or 6 or more digits of its name (the\n"
                           "last field of --list), which stays its own while others add entries.\n"
                           "What is shown of entries and paths has control characters and the\n"
                           "characters that reorder text escaped (\\x1b, \\u202e); on a list line\n"
                           "backslash, tab and line ends too (\\\\, \\t, \\n, \\r).\n"
                           "Exit status: 0 when done, 1 when a file or the output fails, an entry is\n"
                           "refused, a wait is given up or --check finds a folder that can lose\n"
                           "entries, 2 for wrong usage. The menu ends with 1 when a file it cannot\n"
                           "write ends it, else with 0.\n"
                           "Full documentation: man quillet, or README.txt beside quillet.exe.\n";

// QUILLET_VERSION has to be a macro that expands to a string literal, because it is joined to its
// neighbours at compile time.
const char* const kVersion = "quillet " QUILLET_VERSION "\n"
                             "Copyright (C) 2026 The Quillet authors\n"
                             "License MIT: <https://opensource.org/licenses/MIT>\n"
                             "This is free software: you are free to change and redistribute it.\n"
                             "There is NO WARRANTY, to the extent permitted by law.\n";

namespace {

// Spelled without the leading dashes, since the same words serve as keys of Request::Entry.
// checkEntry looks fields up by these spellings, so a renamed option has to change there too.
constexpr const char* kEntryOptions[] = {"title", "email", "user", "date", "message", "message-file"};

// Decimal digits only, at least 1, and no more than a count of entries holds.
bool entryNumber(const std::string& Text, std::int64_t& Number)
{
    // strtoll alone would accept leading blanks and a sign and would stop quietly at the first
    // other character, so " 5", "+5" and "5x" are refused here.
    if (Text.empty() || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoll reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would make a good number look bad.
    errno = 0;
    const long long value = std::strtoll(Text.c_str(), nullptr, 10);
    Number = value;
    // Entries count from 1, so "0" and "000" are refused although they are digits.
    return errno == 0 && value > 0;
}

// Good for one parse: Found and the flags start at their defaults and are not reset, so a second
// run would report options as repeated. The argument list is held by reference and has to outlive
// the parser.
class Parser {
public:
    explicit Parser(const std::vector<std::string>& Arguments) : Arguments(Arguments) {}

    Request parse()
    {
        bool optionsEnded = false;
        // At is a member because the option handlers step it forward when they take the next
        // argument as a value; the loop then resumes behind that value. With "--title" "--top",
        // the title is "--top" and no option is seen in it.
        for (At = 0; At < Arguments.size(); ++At) {
            const std::string& argument = Arguments[At];
            // This test precedes the prefix test, which "--" would pass too. A lone "-" is no
            // option and goes to positional, while "-5" is reported as unknown.
            if (!optionsEnded && argument == "--")
                optionsEnded = true;
            else if (!optionsEnded && argument.compare(0, 2, "--") == 0)
                option(argument);
            else if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
                wrong("unknown argument \"" + argument + "\"");
            else
                positional(argument);
        }
        // A fresh Request is returned, so neither a problem nor anything else gathered so far
        // travels with the help action. A "--help" taken as another option's value, or standing
        // after "--", does not set the flag.
        if (Help) {
            Request help;
            help.What = Request::Action::Help;
            return help;
        }
        checkEntry();
        // What is overwritten only now because checkEntry still compares it with the action that
        // was chosen.
        if (!Found.Problem.empty())
            Found.What = Request::Action::WrongUsage;
        return Found;
    }

private:
    void option(const std::string& Argument)
    {
        // Only the first equals sign splits: "--title=a=b" gives the name --title and the value
        // a=b. Without one, find returns npos and substr yields the whole argument.
        const std::size_t equals = Argument.find('=');
        const std::string name = Argument.substr(0, equals);
        // Kept apart from the value so that "--list=" differs from "--list". Options that take no
        // value test it as well, so "--quiet=1" falls through to the unknown argument branch.
        const bool valued = equals != std::string::npos;
        const std::string value = valued ? Argument.substr(equals + 1) : std::string();
        if (name == "--help" && !valued) {
            Help = true;
        } else if (name == "--version" && !valued) {
            act(Request::Action::Version, name);
        } else if (name == "--list") {
            act(Request::Action::List, name);
            // "--list=" counts as an empty text already given, so a later positional text is
            // refused rather than filling it in.
            ListTextGiven = valued;
            Found.Text = value;
        } else if (name == "--show" || name == "--edit" || name == "--remove" || name == "--replace") {
            // In "--show --raw 3" the next argument starts with two dashes, so the option is
            // remembered in EntryPendingFor and the 3 reaches entryGiven through positional.
            // "--show 3" takes the 3 at once, stepping At past it.
            act(name == "--show"     ? Request::Action::Show
                : name == "--edit"   ? Request::Action::Edit
                : name == "--remove" ? Request::Action::Remove
                                     : Request::Action::Replace,
                name);
            // The entry follows, or comes after the options that go with it.
            if (valued)
                entryGiven(name, value);
            else if (At + 1 < Arguments.size() && Arguments[At + 1].compare(0, 2, "--") != 0)
                entryGiven(name, Arguments[++At]);
            else
                EntryPendingFor = name;
        } else if (name == "--quiet" && !valued) {
            if (Found.Quiet)
                wrong("--quiet is given twice");
            Found.Quiet = true;
        } else if (name == "--raw" && !valued) {
            if (Found.Raw)
                wrong("--raw is given twice");
            Found.Raw = true;
        } else if (name == "--json" && !valued) {
            if (Found.Json)
                wrong("--json is given twice");
            Found.Json = true;
        } else if (name == "--wait") {
            waitOption(valued, value);
        } else if (name == "--check" && !valued) {
            act(Request::Action::Check, name);
        } else if (name == "--repair" && !valued) {
            act(Request::Action::Repair, name);
        } else if (name == "--add" && !valued) {
            act(Request::Action::Add, name);
        } else if (name == "--top" && !valued) {
            if (Found.Top)
                wrong("--top is given twice");
            Found.Top = true;
        } else if (isEntryOption(name)) {
            // The two dashes are cut off so that the key in Found.Entry is the bare name that
            // checkEntry looks up.
            entryOption(name.substr(2), valued, value);
        } else {
            wrong("unknown argument \"" + Argument + "\"");
        }
    }

    // Seconds, whole or with a fraction: "0", "5", "0.25".
    void waitOption(bool Valued, const std::string& Value)
    {
        // The optional is tested for presence, not for its value, so a second --wait is refused
        // even after "--wait 0".
        if (Found.WaitMilliseconds)
            return wrong("--wait is given twice");
        if (!Valued && At + 1 >= Arguments.size())
            return wrong("--wait needs a number of seconds");
        // The next argument is taken whatever it looks like: in "--wait --list" the complaint is
        // that "--list" is no number of seconds.
        const std::string seconds = Valued ? Value : Arguments[++At];
        const std::size_t point = seconds.find('.');
        const std::string whole = seconds.substr(0, point);
        const std::string fraction = point == std::string::npos ? std::string() : seconds.substr(point + 1);
        // Nine digits at most keep stoll from throwing and the product in range: 999999999 becomes
        // 999999999000 milliseconds. Both sides of a point need digits, so "5." and ".5" are
        // refused; in "1.2.3" the second point lands in the fraction and fails the digit test.
        const bool digits = !whole.empty() && whole.size() <= 9 &&
                            whole.find_first_not_of("0123456789") == std::string::npos &&
                            fraction.find_first_not_of("0123456789") == std::string::npos &&
                            (point == std::string::npos || !fraction.empty());
        if (!digits)
            return wrong("--wait needs a number of seconds, not \"" + seconds + "\"");
        std::int64_t milliseconds = std::stoll(whole) * 1000;
        // The first three fraction digits weigh 100, 10 and 1; then scale reaches 0 and the rest
        // are dropped, not rounded. "0.25" gives 200 + 50 = 250, and "0.0009" gives 0, the same as
        // no wait at all.
        std::int64_t scale = 100;
        for (std::size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10)
            milliseconds += (fraction[i] - '0') * scale;
        Found.WaitMilliseconds = milliseconds;
    }

    static bool isEntryOption(const std::string& Name)
    {
        // Whole names are compared, so a shortened option such as "--mess" does not match.
        for (const char* option : kEntryOptions)
            if (Name == std::string("--") + option)
                return true;
        return false;
    }

    void entryOption(const std::string& Name, bool Valued, const std::string& Value)
    {
        // Presence of the key counts, not its content: "--title=" stores an empty title, and
        // another --title after it is a repeat.
        if (Found.Entry.count(Name) != 0)
            return wrong("--" + Name + " is given twice");
        if (!Valued && At + 1 >= Arguments.size())
            return wrong("--" + Name + " needs a value");
        // The next argument is taken even if it begins with dashes, which lets a title or message
        // start with them.
        Found.Entry[Name] = Valued ? Value : Arguments[++At];
    }

    // The fields go with --add, every one of them, and one message at most,
    // or with --replace, one at least; --raw goes with --show, --quiet with
    // --remove, --wait with an option that reads the files.
    void checkEntry()
    {
        // Still set after the walk only if no positional argument came to supply the entry, as in
        // "--show --raw" alone.
        if (!EntryPendingFor.empty())
            return wrong(EntryPendingFor + " needs the number of an entry or its name");
        if (Found.Raw && Found.What != Request::Action::Show)
            return wrong("--raw goes with --show");
        if (Found.Json && Found.What != Request::Action::List && Found.What != Request::Action::Show)
            return wrong("--json goes with --list and --show");
        if (Found.Json && Found.Raw)
            return wrong("--json and --raw at once");
        if (Found.Quiet && Found.What != Request::Action::Remove)
            return wrong("--quiet goes with --remove");
        // Menu also stands for no action option at all, so "--wait 5" by itself ends here.
        if (Found.WaitMilliseconds && (Found.What == Request::Action::Menu || Found.What == Request::Action::Version))
            return wrong("--wait goes with --list, --show, --add, --edit, --remove, --replace, --repair and --check");
        const bool adding = Found.What == Request::Action::Add;
        const bool replacing = Found.What == Request::Action::Replace;
        if (!adding && Found.Top)
            return wrong("--top goes with --add");
        if (!adding && !replacing && !Found.Entry.empty())
            return wrong("the fields of an entry go with --add and --replace");
        // Only presence is required, so an empty value passes. The loop reports the first field
        // missing in this order, and the message may be left out.
        if (adding)
            for (const char* field : {"title", "email", "user", "date"})
                if (Found.Entry.count(field) == 0)
                    return wrong(std::string("--add needs --") + field);
        if (replacing && Found.Entry.empty())
            return wrong("--replace needs a field to put right: --title, --email, --user, --date or a message");
        if (Found.Entry.count("message") != 0 && Found.Entry.count("message-file") != 0)
            wrong("--message and --message-file at once");
    }

    void act(Request::Action What, const std::string& Name)
    {
        // Tested before the general conflict, which would also catch a repeat but with a less
        // exact message. Menu is never passed in, so it can mark that no action was chosen yet; a
        // refused second action leaves the first in place.
        if (Found.What == What)
            return wrong(Name + " is given twice");
        if (Found.What != Request::Action::Menu)
            return wrong(
                "one of --list, --show, --add, --edit, --remove, --replace, --repair, --check and --version at a time");
        Found.What = What;
    }

    // A number, or the start of a name (digits alone may be either).
    void entryGiven(const std::string& Option, const std::string& Given)
    {
        // Once cleared, a further positional argument cannot replace the entry: in "--show --raw 3
        // 4" the 4 is reported as unknown.
        EntryPendingFor.clear();
        std::string name = Given;
        // The digit test below knows lower case only, so letters are lowered in a copy; the
        // problem text still quotes what was typed.
        std::transform(name.begin(), name.end(), name.begin(), text::lowerAscii);
        if (name.size() >= entries::kShortestId && name.size() <= entries::kIdDigits &&
            name.find_first_not_of("0123456789abcdef") == std::string::npos)
            Found.Name = name;
        // entryNumber has to come first because it also fills Found.Number, and && would skip it
        // if a name had been found. Digits long enough to be a name therefore set both Number and
        // Name, while "abc123" leaves Number at 0.
        if (!entryNumber(Given, Found.Number) && Found.Name.empty())
            wrong(Option + " needs the number of an entry or its name, not \"" + Given + "\"");
    }

    // Only --list takes a text of its own, and --show (--edit, --remove,
    // --replace) its entry.
    void positional(const std::string& Argument)
    {
        // An entry still awaited has first claim on a positional argument, whichever other options
        // stood in between.
        if (!EntryPendingFor.empty())
            return entryGiven(EntryPendingFor, Argument);
        // What has to be List already, so a text placed before --list is refused, as is a second
        // text.
        if (Found.What == Request::Action::List && !ListTextGiven) {
            ListTextGiven = true;
            Found.Text = Argument;
            return;
        }
        wrong("unknown argument \"" + Argument + "\"");
    }

    void wrong(const std::string& Problem)
    {
        // Later problems are often consequences of the first, so they are dropped. An empty
        // Problem means none was found, so the text passed in must not be empty. Callers write
        // "return wrong(...)" to record and leave in one statement.
        if (Found.Problem.empty())
            Found.Problem = Problem;
    }

    const std::vector<std::string>& Arguments;
    std::size_t At = 0;
    Request Found;
    bool Help = false;
    // Separate from Found.Text, because a text that was given may be empty.
    bool ListTextGiven = false;
    std::string EntryPendingFor;  // the option whose entry is yet to come
};

}  // namespace

// The parser is a temporary that lasts until the end of this expression, so its reference to
// Arguments stays valid throughout, and the Request is returned by value.
Request requestOf(const std::vector<std::string>& Arguments) { return Parser(Arguments).parse(); }
