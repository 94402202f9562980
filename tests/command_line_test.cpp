/*
 * Checks how requestOf turns a list of arguments into one Request, using tables of accepted and
 * refused command lines. Accepted lines are compared by action, text and number. Refused ones must
 * give WrongUsage with a problem told in one line.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Action = Request::Action;

// GNU style: --show=N and --show N alike, "--" ends the options, --help wins.
TEST(CommandLine, ReadsTheOptionsAndTheirValues)
{
    // A field that the line does not set is expected to be empty or 0. "--list=--show" takes its
    // value as it stands, and after "--" even "-x" is text. "--help" wins although the "x" given
    // to "--show" is no number.
    const struct {
        std::vector<std::string> Arguments;
        Action What;
        std::string Text;
        std::int64_t Number;
    } cases[] = {
        {{}, Action::Menu, "", 0},
        {{"--list"}, Action::List, "", 0},
        {{"--list", "word"}, Action::List, "word", 0},
        {{"--list=--show"}, Action::List, "--show", 0},
        {{"--list", "--", "-x"}, Action::List, "-x", 0},
        {{"--show", "12"}, Action::Show, "", 12},
        {{"--show=3"}, Action::Show, "", 3},
        {{"--version"}, Action::Version, "", 0},
        {{"--check"}, Action::Check, "", 0},
        {{"--show", "x", "--help"}, Action::Help, "", 0},
        {{"--remove", "7", "--quiet"}, Action::Remove, "", 7},
        {{"--replace=2", "--date", "d"}, Action::Replace, "", 2},
    };
    for (const auto& c : cases) {
        const Request request = requestOf(c.Arguments);
        EXPECT_EQ(request.What, c.What) << request.Problem;
        EXPECT_EQ(request.Text, c.Text);
        EXPECT_EQ(request.Number, c.Number);
    }
}

TEST(CommandLine, TakesAnEntryWithEveryFieldAndOneMessage)
{
    const Request request = requestOf({"--add", "--top", "--title", "T", "--email=e@x", "--user", "u", "--date", "d",
                                       "--message", "--not-an-option"});
    // Stops the test here if the line was refused, since the fields below belong to an accepted
    // entry.
    ASSERT_EQ(request.What, Action::Add) << request.Problem;
    EXPECT_TRUE(request.Top);
    EXPECT_EQ(request.Entry.at("title"), "T");
    EXPECT_EQ(request.Entry.at("email"), "e@x");
    EXPECT_EQ(request.Entry.at("message"), "--not-an-option") << "a value may begin with two dashes";
}

// Each wrong usage is told in one line, and nothing is done.
TEST(CommandLine, RefusesWhatItCannotTell)
{
    // Numbers start at 1 and must fit 64 bits, which twenty nines do not. An added entry needs its
    // date, no field may be given twice, and "--replace" needs something to change. "--top" is
    // refused with "--replace" even when a date is given.
    const std::vector<std::vector<std::string>> wrong = {
        {"--lst"},
        {"-l"},
        {"--show"},
        {"--show", "0"},
        {"--show", "-1"},
        {"--show", "99999999999999999999"},
        {"--list", "--show", "1"},
        {"--list", "a", "b"},
        {"--version=1"},
        {"--check=now"},
        {"--check", "--list"},
        {"--title", "T"},
        {"--add", "--title", "T", "--email", "e", "--user", "u"},
        {"--add", "--title", "T", "--title", "T", "--email", "e", "--user", "u", "--date", "d"},
        {"--add", "--title", "T", "--email", "e", "--user", "u", "--date", "d", "--message", "m", "--message-file",
         "f"},
        {"--add", "--title"},
        {"--remove"},
        {"--remove", "abc"},
        {"--replace", "1"},
        {"--replace", "1", "--top", "--date", "d"},
        {"--show", "1", "--quiet"},
        {"--remove", "1", "--title", "T"},
        {"--remove", "1", "--replace", "2", "--date", "d"},
    };
    for (const auto& arguments : wrong) {
        const Request request = requestOf(arguments);
        // The first argument and their count tell which line failed, so no list in the table may
        // be empty.
        EXPECT_EQ(request.What, Action::WrongUsage) << arguments.front() << " " << arguments.size();
        EXPECT_FALSE(request.Problem.empty());
        EXPECT_EQ(request.Problem.find('\n'), std::string::npos);
    }
}
