// Scratch folders, whole-file reads and writes, a source of bytes in small
// pieces, and running code in a child process whose files may not grow past
// a limit.
#ifndef QUILLET_TEST_SUPPORT_H
#define QUILLET_TEST_SUPPORT_H

#include "durable.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        do
            Folder = (base / ("quillet-test." + std::to_string(random()))).string();
        while (!std::filesystem::create_directory(Folder));
    }
    // The handles of released locks go first, as the program lets them go
    // after each command: a system that removes no open file would refuse.
    ~ScratchFolder()
    {
        durable::closeReleasedFiles();
        std::filesystem::remove_all(Folder);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string Path(const std::string& Name) const { return Folder + "/" + Name; }

    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string Folder;
};

// A source that hands out Text a few bytes at a time, as a file or a pipe
// may, so that lines, line ends and characters cross the reader's refills.
inline std::function<std::int64_t(char*, std::size_t)> Trickle(std::string Text, std::size_t Step)
{
    return [Text = std::move(Text), Step, at = std::size_t{0}](char* Buffer, std::size_t Count) mutable {
        const std::size_t taken = Text.copy(Buffer, std::min({Step, Count, Text.size() - at}), at);
        at += taken;
        return static_cast<std::int64_t>(taken);
    };
}

inline std::string ReadFile(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void WriteFile(const std::string& Path, const std::string& Content)
{
    std::ofstream(Path, std::ios::binary) << Content;
}

#ifndef _WIN32
// Runs Work in a child process whose files cannot grow past Limit bytes and
// returns its result.
template <class Function> bool WithFileSizeLimit(rlim_t Limit, Function Work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{Limit, Limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(Work() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

}  // namespace testsupport

#endif
