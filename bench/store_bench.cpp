// Microbenchmarks of the settings store: the ordered list's insertion and
// search, and loading and saving settings files of growing size.
#include "MIni.h"
#include "MLinkedList.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A list element that is nothing but its name, so the list benchmarks time the list without the
// store around it.
struct Named {
    std::string Name;
};

// The list passes the element being added or searched for first. The sign gives the order, and
// zero counts as a match or a duplicate.
int ByName(Named* a, Named* b) { return a->Name.compare(b->Name); }

std::vector<std::string> ShuffledNames(int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back("item" + std::to_string(i));
    // The fixed seed gives the same order on each run, so timings of different runs compare the
    // same insertions.
    std::shuffle(names.begin(), names.end(), std::mt19937(42));
    return names;
}

// Times building a whole list. Allocating the elements and destroying the list at the end of the
// loop body are part of the measurement.
void SortedAdd(benchmark::State& state)
{
    const auto names = ShuffledNames(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MLinkedList<Named> list;
        // Flags and comparator are set while the list is empty: setting either on a filled list
        // drops its index, and additions would then walk.
        list.SetFlags(FlagSorted | FlagUseComparator);
        list.SetExternalComparator(ByName);
        // The names are all different, so no Add is refused as a duplicate, which would leave the
        // new element with this function instead of the list.
        for (const auto& name : names)
            list.Add(new Named{name}, 0);
        benchmark::DoNotOptimize(list.Length());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SortedAdd)->Arg(10)->Arg(100)->Arg(1000);

// The list is built once outside the timed loop, so an iteration is one look-up plus the making of
// its probe.
void Find(benchmark::State& state)
{
    const auto names = ShuffledNames(static_cast<int>(state.range(0)));
    MLinkedList<Named> list;
    list.SetFlags(FlagSorted | FlagUseComparator);
    list.SetExternalComparator(ByName);
    for (const auto& name : names)
        list.Add(new Named{name}, 0);
    std::size_t next = 0;
    for (auto _ : state) {
        // Stepping through the names in turn makes each search a hit. The probe can live on the
        // stack because Find only compares it.
        Named probe{names[next++ % names.size()]};
        benchmark::DoNotOptimize(list.Find(&probe));
    }
}
BENCHMARK(Find)->Arg(10)->Arg(100)->Arg(1000);

std::string ScratchFile(const char* name)
{
    // Made on the first call and shared by all later ones. mkdtemp fills in the X characters in
    // place, so the pattern has to be a writable array.
    static const std::string folder = [] {
        char pattern[] = "/tmp/quillet-bench.XXXXXX";
        return std::string(::mkdtemp(pattern));
    }();
    return folder + "/" + name;
}

// A settings file of `items` items spread over groups of at most 100.
std::string SettingsFile(int items)
{
    const std::string path = ScratchFile(("settings" + std::to_string(items) + ".ini").c_str());
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < items; ++i) {
        // Headers come at items 0, 100, 200 and so on, so 10000 items make 100 groups. The one at
        // 0 matters: Load drops items that precede any header.
        if (i % 100 == 0)
            out << "[group" << i / 100 << "]\r\n";
        out << "item" << i << " = value number " << i << "\r\n";
    }
    return path;
}

// A new store for each iteration, because Load adds to what is held: a reused store would time the
// replacing of existing data.
void Load(benchmark::State& state)
{
    const std::string path = SettingsFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MIni ini;
        benchmark::DoNotOptimize(ini.Load(path.c_str()));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Load)->Arg(2)->Arg(100)->Arg(10000);

// One group of N items in the order Save writes them: each item sorts after
// the one before, which is what keeps loading linear.
std::string OneGroupFile(int items)
{
    const std::string path = ScratchFile(("group" + std::to_string(items) + ".ini").c_str());
    std::vector<std::string> names;
    for (int i = 0; i < items; ++i)
        names.push_back("item" + std::to_string(i));
    // Byte order puts item10 before item2. In numeric order, items such as item10 would miss the
    // append at the end and need an index search.
    std::sort(names.begin(), names.end());
    std::ofstream out(path, std::ios::binary);
    out << "[SETTINGS]\r\n";
    for (const auto& name : names)
        out << name << " = value of " << name << "\r\n";
    return path;
}

void LoadOneGroup(benchmark::State& state)
{
    const std::string path = OneGroupFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MIni ini;
        benchmark::DoNotOptimize(ini.Load(path.c_str()));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(LoadOneGroup)->RangeMultiplier(4)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

// N items in random order, with every tenth name repeated, in one group or
// spread over N / 100 groups whose headers come back in random order.
std::string RandomFile(int items, bool manyGroups)
{
    const std::string path = ScratchFile(("random" + std::to_string(items) + (manyGroups ? "g" : "") + ".ini").c_str());
    std::mt19937 random(9);
    // 1000 items give 10 groups. The lower bound of 1 keeps the modulo below from dividing by zero
    // for fewer than 100 items.
    const int groups = manyGroups ? std::max(1, items / 100) : 1;
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < items; ++i) {
        if (i % 100 == 0)
            out << "[group" << random() % groups << "]\r\n";
        // For 1000 items the names run from item0 to item900, so at least 99 lines repeat an
        // earlier name. Within one group, those lines replace data instead of adding an item.
        out << "item" << random() % (items - items / 10 + 1) << " = value " << i << "\r\n";
    }
    return path;
}

void LoadRandom(benchmark::State& state, bool manyGroups)
{
    const std::string path = RandomFile(static_cast<int>(state.range(0)), manyGroups);
    for (auto _ : state) {
        MIni ini;
        benchmark::DoNotOptimize(ini.Load(path.c_str()));
    }
    state.SetComplexityN(state.range(0));
}

// The fit is against N log N because an item out of order costs a logarithmic search of the index.
BENCHMARK_CAPTURE(LoadRandom, OneGroup, false)
    ->RangeMultiplier(4)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK_CAPTURE(LoadRandom, ManyGroups, true)
    ->RangeMultiplier(4)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// Loading happens once, outside the timing. Save changes only the cursors, so each iteration
// writes the same content to the same path.
void Save(benchmark::State& state)
{
    MIni ini;
    ini.Load(SettingsFile(static_cast<int>(state.range(0))).c_str());
    const std::string path = ScratchFile("saved.ini");
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.Save(path.c_str()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Save)->Arg(2)->Arg(100)->Arg(10000);

}  // namespace
