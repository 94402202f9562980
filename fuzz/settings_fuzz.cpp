// Feeds arbitrary bytes to the settings store as a settings file and checks
// that what it holds stays ordered and counted, and that saving and loading
// back settles: the second and third saves of a chain are identical.
#include "MIni.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        char pattern[] = "/tmp/quillet-fuzz.XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    return folder;
}

[[noreturn]] void Broken(const char* what)
{
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Groups and items stand in strict byte order of their names, and the counts
// the store reports match a walk.
void CheckInvariants(MIni& ini)
{
    int groups = 0;
    std::string previousGroup;
    for (bool group = ini.PointAtFirstGroup(); group; group = ini.PointAtNextGroup(), ++groups) {
        const std::string name = ini.GetCurrentGroup();
        if (groups > 0 && !(previousGroup < name))
            Broken("groups out of order");
        previousGroup = name;
        int items = 0;
        std::string previousItem;
        for (bool item = ini.PointAtFirstItem(); item; item = ini.PointAtNextItem(), ++items) {
            const std::string itemName = ini.GetCurrentItem();
            if (items > 0 && !(previousItem < itemName))
                Broken("items out of order");
            if (ini.GetCurrentData() == nullptr)
                Broken("item without data");
            previousItem = itemName;
        }
        if (ini.GetNrOfItems(name.c_str()) != items)
            Broken("item count differs from a walk");
    }
    if (ini.GetNrOfGroups() != groups)
        Broken("group count differs from a walk");
}

std::string CheckSave(MIni& ini, const std::string& to)
{
    CheckInvariants(ini);
    if (!ini.Save(to.c_str()))
        Broken("save failed");
    return ReadWhole(to);
}

std::string LoadCheckSave(const std::string& from, const std::string& to)
{
    MIni ini;
    if (!ini.Load(from.c_str()))
        Broken("load of an existing file failed");
    return CheckSave(ini, to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MIni ini;
    std::size_t at = 0;
    const bool loaded = ini.Load([&](char* Buffer, std::size_t Count) {
        const std::size_t taken = std::min(Count, size - at);
        std::memcpy(Buffer, data + at, taken);
        at += taken;
        return static_cast<std::int64_t>(taken);
    });
    if (!loaded)
        Broken("load of whole bytes failed");
    CheckSave(ini, ScratchFolder() + "/first.ini");
    const std::string second = LoadCheckSave(ScratchFolder() + "/first.ini", ScratchFolder() + "/second.ini");
    const std::string third = LoadCheckSave(ScratchFolder() + "/second.ini", ScratchFolder() + "/third.ini");
    if (second != third)
        Broken("saving what was loaded back does not settle");
    return 0;
}
