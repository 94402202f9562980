/*
 * Pins down how MIni keeps groups and items in order, moves its cursors, reads lines and writes
 * files. Dump turns a store into one string, so that content and order are compared at once. The
 * random test gives the same operations to MIni and to a model made of plain vectors, then
 * compares the two, cursors included. Tests that need the disk work in a ScratchFolder of their
 * own, and those about size limits, owners and links are built only where POSIX calls exist.
 */
#include "MIni.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::WriteFile;

// The store as text: "[group]name=data;name=data" per group, in order.
std::string Dump(MIni& ini)
{
    // The walk uses the store's own cursors and so moves them: afterwards the last group is
    // current, and so is the last item of each group that has one. A test that needs a cursor
    // elsewhere must place it again after a dump.
    std::string out;
    for (bool group = ini.PointAtFirstGroup(); group; group = ini.PointAtNextGroup()) {
        out += "[" + std::string(ini.GetCurrentGroup()) + "]";
        bool first = true;
        for (bool item = ini.PointAtFirstItem(); item; item = ini.PointAtNextItem()) {
            out += (first ? "" : ";") + std::string(ini.GetCurrentItem()) + "=" + ini.GetCurrentData();
            first = false;
        }
    }
    return out;
}

TEST(MIni, NewStoreIsEmpty)
{
    MIni ini;
    EXPECT_EQ(ini.GetNrOfGroups(), 0);
    // A count of -1 means that there is no such group.
    EXPECT_EQ(ini.GetNrOfItems("SETTINGS"), -1);
    EXPECT_FALSE(ini.PointAtFirstGroup());
    EXPECT_FALSE(ini.PointAtFirstItem());
    EXPECT_EQ(ini.GetCurrentGroup(), nullptr);
    EXPECT_EQ(ini.GetCurrentItem(), nullptr);
    EXPECT_EQ(ini.GetCurrentData(), nullptr);
    EXPECT_FALSE(ini.DeleteCurrentGroup());
    EXPECT_FALSE(ini.SetCurrentData("x"));
}

TEST(MIni, GroupsAndItemsByName)
{
    MIni ini;
    EXPECT_TRUE(ini.AddGroup("b"));
    EXPECT_EQ(std::string(ini.GetCurrentGroup()), "b");  // first group is current at once
    EXPECT_FALSE(ini.AddGroup("b"));
    EXPECT_TRUE(ini.AddGroup("a"));
    EXPECT_TRUE(ini.AddGroup("B"));
    EXPECT_EQ(ini.GetNrOfGroups(), 3);
    // Names are ordered by byte value, so "B" (0x42) comes before "a" (0x61), and names that
    // differ only in case are different groups.
    EXPECT_EQ(Dump(ini), "[B][a][b]");

    EXPECT_TRUE(ini.AddItem("new", "x", "1"));  // creates the group
    EXPECT_EQ(ini.GetNrOfGroups(), 4);
    EXPECT_EQ(ini.GetNrOfItems("new"), 1);
    EXPECT_TRUE(ini.AddItem("new", "x", "2"));  // replaces the data
    EXPECT_EQ(ini.GetNrOfItems("new"), 1);
    EXPECT_EQ(std::string(ini.GetData("new", "x")), "2");
    EXPECT_TRUE(ini.FindItem("new", "x"));
    EXPECT_FALSE(ini.FindItem("new", "y"));
    EXPECT_FALSE(ini.FindItem("none", "x"));

    EXPECT_FALSE(ini.DeleteItem("new", "y"));
    EXPECT_FALSE(ini.DeleteItem("none", "x"));
    EXPECT_TRUE(ini.DeleteItem("new", "x"));
    EXPECT_EQ(ini.GetData("new", "x"), nullptr);

    // The items go with their group: after "a" is deleted and made again by AddItem, its count is
    // 1, so "k" has not come back.
    ini.AddItem("a", "k", "v");
    EXPECT_TRUE(ini.DeleteGroup("a"));
    EXPECT_FALSE(ini.DeleteGroup("a"));
    EXPECT_EQ(ini.GetNrOfItems("a"), -1);
    ini.AddItem("a", "other", "w");
    EXPECT_EQ(ini.GetNrOfItems("a"), 1);
}

TEST(MIni, ItemCursorOfAGroup)
{
    MIni ini;
    ini.AddItem("G", "b", "2");
    EXPECT_EQ(std::string(ini.GetCurrentItem()), "b");  // first item is current at once
    ini.AddItem("G", "a", "1");
    ini.PointAtFirstGroup();
    ASSERT_TRUE(ini.PointAtFirstItem());
    EXPECT_EQ(std::string(ini.GetCurrentData()), "1");
    ASSERT_TRUE(ini.PointAtNextItem());
    // A step past the end fails but leaves the cursor on the last item, which is why the data read
    // next is still "2".
    EXPECT_FALSE(ini.PointAtNextItem());
    EXPECT_EQ(std::string(ini.GetCurrentData()), "2");
    EXPECT_TRUE(ini.SetCurrentData("3"));
    EXPECT_EQ(std::string(ini.GetData("G", "b")), "3");
    EXPECT_TRUE(ini.DeleteCurrentItem());
    // Deleting the current item leaves no item current rather than moving to a neighbour. A step
    // back from there still finds the item that is left.
    EXPECT_EQ(ini.GetCurrentItem(), nullptr);
    EXPECT_TRUE(ini.PointAtPrevItem());
    EXPECT_EQ(std::string(ini.GetCurrentItem()), "a");
}

TEST(MIni, RenameKeepsThePlaceAndDeleteCurrentRemovesExactlyIt)
{
    MIni ini;
    for (const char* name : {"a", "b", "c"})
        ini.AddGroup(name);
    ini.AddItem("a", "keep", "1");
    ini.PointAtLastGroup();
    // A rename neither moves the group nor looks for another of that name, so the list is now a,
    // b, a.
    EXPECT_TRUE(ini.RenameCurrentGroup("a"));  // now two groups are named a
    EXPECT_EQ(Dump(ini), "[a]keep=1[b][a]");
    ini.PointAtLastGroup();
    // The deletion has to go by the cursor and not by the name: a search for "a" would find the
    // first group and take "keep" with it.
    EXPECT_TRUE(ini.DeleteCurrentGroup());
    EXPECT_EQ(ini.GetCurrentGroup(), nullptr);
    EXPECT_EQ(Dump(ini), "[a]keep=1[b]");

    ini.AddItem("b", "x", "1");
    ini.AddItem("b", "y", "2");
    ini.PointAtLastGroup();
    ini.PointAtLastItem();
    // Both items are now called "x", with data 1 and 2. Deleting the current one must remove the
    // second, so x=1 is what remains.
    EXPECT_TRUE(ini.RenameCurrentItem("x"));
    EXPECT_TRUE(ini.DeleteCurrentItem());
    EXPECT_EQ(Dump(ini), "[a]keep=1[b]x=1");
}

// A rename may break the order, so later additions scan from the front
// again: the names land exactly where that scan puts them.
TEST(MIni, AdditionsAfterARenamePlaceAsTheFrontScanDoes)
{
    MIni ini;
    for (const char* name : {"b", "d"})
        ini.AddGroup(name);
    ini.PointAtFirstGroup();
    ASSERT_TRUE(ini.RenameCurrentGroup("x"));  // x, d: out of order
    // The first name greater than "e" is "x", so "e" goes in front of it. A search from the back
    // would have stopped at "d" and given x, d, e.
    ini.AddGroup("e");
    EXPECT_EQ(Dump(ini), "[e][x][d]");

    ini.AddItem("g", "b", "1");
    ini.AddItem("g", "d", "2");
    ini.PointAtLastGroup();
    ini.PointAtFirstGroup();
    // RenameCurrentItem works on the current item of the current group, so the group cursor has to
    // stand on "g" first.
    while (std::string(ini.GetCurrentGroup()) != "g")
        ini.PointAtNextGroup();
    ini.PointAtFirstItem();
    ASSERT_TRUE(ini.RenameCurrentItem("x"));
    ini.AddItem("g", "e", "3");
    // The items are e, x, d at this point. A search that gave up at "x", the first name greater
    // than "d", would miss the existing "d" and add a second one.
    ini.AddItem("g", "d", "4");  // found by the scan: replaced, not added
    EXPECT_EQ(Dump(ini), "[e][g]e=3;x=1;d=4[x][d]");
}

// One file and the dump expected of it. The name becomes part of the test's name, so it must be
// unique and made of letters, digits and underscores only.
struct LoadCase {
    const char* name;
    std::string file;
    std::string expected;
};

class Load : public testing::TestWithParam<LoadCase> {};

// The file's bytes, a few at a time, as a file gives them.
text::LineReader::Source bytesOf(const std::string& Content) { return testsupport::Trickle(Content, 7); }

TEST_P(Load, ReadsTheLineKinds)
{
    MIni ini;
    EXPECT_TRUE(ini.Load(bytesOf(GetParam().file)));
    EXPECT_EQ(Dump(ini), GetParam().expected);
}

// This is the longest line that is read whole. In the case below, "a=", 4092 letters and "z" make
// exactly 4095 bytes, and the "z" survives. The longer line has 4100 bytes, so "a=" and 4093
// letters are kept and the rest is dropped without becoming a line of its own.
const std::string kLong(4095, 'x');

// Some cases turn on a single byte. Leading spaces are skipped but a tab is text, so "\t[G]" is no
// header. A "[" alone is no header either, while "[]" opens a group with an empty name. The
// separator is looked for after the first character: "=x" therefore has none and is ignored, and
// "= n = v" gives the name "= n". Lines before the first header belong to no group and are
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Lines, Load,
    testing::Values(LoadCase{"empty", "", ""},
                    LoadCase{"sections_merge", "[G]\r\na = 1\r\n[H]\r\nb = 2\r\n[G]\r\nc = 3\r\n", "[G]a=1;c=3[H]b=2"},
                    LoadCase{"before_first_header", "a = 1\r\n[G]\r\nb = 2\r\n", "[G]b=2"},
                    LoadCase{"leading_spaces", "   [G]\r\n  // c = 1\r\n   a = 1\r\n", "[G]a=1"},
                    LoadCase{"tab_is_text", "\t[G]\r\n[H]\r\n\ta = 1\r\n", "[H]\ta=1"},
                    LoadCase{"lone_bracket", "[\r\na = 1\r\n[]\r\nb = 2\r\n", "[]b=2"},
                    LoadCase{"header_without_bracket", "[G  \r\na=1\r\n[H] tail\r\nb=2\r\n", "[G  ]a=1[H]b=2"},
                    LoadCase{"comment_and_slash_item", "[G]\r\n//x=y\r\n/x=y\r\n", "[G]/x=y"},
                    LoadCase{"spacing_variants", "[G]\r\na=1\r\nb = 2\r\n   c   =   3   \r\n", "[G]a=1;b=2;c=3"},
                    LoadCase{"first_equals_separates", "[G]\r\na = b = c\r\n", "[G]a=b = c"},
                    LoadCase{"leading_equals", "[G]\r\n=x\r\n= n = v\r\n", "[G]= n=v"},
                    LoadCase{"empty_data", "[G]\r\na =   \r\n", "[G]a="},
                    LoadCase{"repeated_item_last_wins", "[G]\r\na = 1\r\na = 2\r\n", "[G]a=2"},
                    LoadCase{"no_separator_ignored", "[G]\r\njust text\r\nx\r\n", "[G]"},
                    LoadCase{"lone_lf_and_last_line_without_end", "[G]\na = 1\nb = 2", "[G]a=1;b=2"},
                    LoadCase{"byte_order_mark", "\xEF\xBB\xBF[G]\r\na = 1\r\n", "[G]a=1"},
                    LoadCase{"line_of_4095_read_whole", "[G]\r\na=" + kLong.substr(3) + "z\r\nb=2\r\n",
                             "[G]a=" + kLong.substr(3) + "z;b=2"},
                    LoadCase{"longer_line_cut_and_next_read", "[G]\r\na=" + kLong + "yyy\r\nb = 2\r\n",
                             "[G]a=" + kLong.substr(2) + ";b=2"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// ---- Loading against the plain walk ------------------------------------------
//
// A store of plain vectors that finds the first name equal from the front and
// inserts in front of the first name greater, as the lists' rules say, with
// the same cursors. Random files with repeated groups and items, loaded into
// stores that renames and deletions have left in or out of order, must give
// the same groups, items, data and cursors.

namespace plain {

struct Item {
    std::string Name, Data;
};

// The items are held by pointer so that Current stays valid when the vector grows or shifts its
// elements. Whoever erases the current item must clear Current first.
struct Group {
    std::string Name;
    std::vector<std::unique_ptr<Item>> Items;
    Item* Current = nullptr;
};

// The first element named Name, or the end.
template <class Elements> auto FirstNamed(Elements& List, const std::string& Name)
{
    return std::find_if(List.begin(), List.end(), [&](const auto& e) { return e->Name == Name; });
}

// Where the walk puts a new Name: in front of the first one greater.
template <class Elements> auto PlaceOf(Elements& List, const std::string& Name)
{
    // The comparison is strict, so a new name goes behind those equal to it. In a list that a
    // rename left as x, d, the name "e" lands in front of "x", whatever follows.
    return std::find_if(List.begin(), List.end(),
                        [&](const auto& e) { return std::strcmp(Name.c_str(), e->Name.c_str()) < 0; });
}

template <class Elements, class Element>
Element* Insert(Elements& List, std::unique_ptr<Element> Added, Element*& Current)
{
    // The plain pointer is taken first because Added is empty once the vector owns the element.
    Element* added = Added.get();
    List.insert(PlaceOf(List, added->Name), std::move(Added));
    // Only the first element of an empty list becomes current by being added. If the current one
    // was deleted while others remain, later additions leave the cursor empty.
    if (List.size() == 1)
        Current = added;
    return added;
}

struct Store {
    std::vector<std::unique_ptr<Group>> Groups;
    Group* Current = nullptr;

    void AddItem(const std::string& GroupName, const std::string& Name, const std::string& Data)
    {
        auto group = FirstNamed(Groups, GroupName);
        // Insert makes the iterator invalid, so from here on the group is reached through g. New
        // data for an existing item changes neither its place nor the cursor.
        Group* g = group != Groups.end()
                       ? group->get()
                       : Insert(Groups, std::make_unique<Group>(Group{GroupName, {}, nullptr}), Current);
        auto item = FirstNamed(g->Items, Name);
        if (item != g->Items.end())
            (*item)->Data = Data;
        else
            Insert(g->Items, std::make_unique<Item>(Item{Name, Data}), g->Current);
    }

    void AddGroup(const std::string& Name)
    {
        if (FirstNamed(Groups, Name) == Groups.end())
            Insert(Groups, std::make_unique<Group>(Group{Name, {}, nullptr}), Current);
    }

    // What Dump's walk leaves: every cursor on the last element.
    void Walked()
    {
        Current = Groups.empty() ? nullptr : Groups.back().get();
        for (auto& g : Groups)
            g->Current = g->Items.empty() ? nullptr : g->Items.back().get();
    }
};

}  // namespace plain

// The cursor getters return null when nothing is current, and a std::string must not be built from
// null.
std::string Named(const char* Name) { return Name != nullptr ? Name : "(none)"; }

// The store's groups, items and data, with the current group and each group's
// current item; leaves every cursor on the last element, as Dump does.
std::string DumpWithCursors(MIni& ini)
{
    // The current group has to be noted before the walk moves the cursor. For the same reason each
    // group's current item is noted before PointAtFirstItem.
    std::string out = "current " + Named(ini.GetCurrentGroup()) + ":";
    for (bool group = ini.PointAtFirstGroup(); group; group = ini.PointAtNextGroup()) {
        out += " [" + std::string(ini.GetCurrentGroup()) + "] current " + Named(ini.GetCurrentItem());
        for (bool item = ini.PointAtFirstItem(); item; item = ini.PointAtNextItem())
            out += " " + std::string(ini.GetCurrentItem()) + "=" + ini.GetCurrentData();
    }
    return out;
}

std::string DumpWithCursors(plain::Store& store)
{
    std::string out = "current " + (store.Current != nullptr ? store.Current->Name : "(none)") + ":";
    for (const auto& g : store.Groups) {
        out += " [" + g->Name + "] current " + (g->Current != nullptr ? g->Current->Name : "(none)");
        for (const auto& item : g->Items)
            out += " " + item->Name + "=" + item->Data;
    }
    // Dumping a MIni moves its cursors, so the model has to follow. Otherwise the next comparison
    // would differ although both stores had done the same.
    store.Walked();
    return out;
}

TEST(MIni, LoadingBuildsWhatThePlainWalkBuilds)
{
    // The seed is fixed and the generator's output is laid down by the C++ standard, so a failing
    // run and step can be repeated. Taking the remainder also avoids the library's distributions,
    // whose results may differ between implementations.
    std::mt19937 random(11);
    auto pick = [&random](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
    for (int run = 0; run < 200; ++run) {
        MIni ini;
        plain::Store reference;
        // Each run has 2 to 41 names, few enough that files of up to 299 lines repeat them often.
        // They are numbers written as text, so "10" sorts before "2".
        const int names = 2 + pick(40);
        auto someName = [&] { return std::to_string(pick(names)); };
        for (int step = 0; step < 12; ++step) {
            const std::string where = "run " + std::to_string(run) + " step " + std::to_string(step);
            switch (pick(6)) {
            case 0: {  // a rename in place, which may leave a list out of order
                const std::string name = someName();
                // The model decides whether there is anything to rename, so MIni is asked only
                // when a current group or item exists. If there is none, the step does nothing to
                // either store.
                if (pick(2) == 0 && reference.Current != nullptr) {
                    ini.RenameCurrentGroup(name.c_str());
                    reference.Current->Name = name;
                } else if (reference.Current != nullptr && reference.Current->Current != nullptr) {
                    ini.RenameCurrentItem(name.c_str());
                    reference.Current->Current->Name = name;
                }
                break;
            }
            case 1: {  // deletions by name
                const std::string group = someName(), item = someName();
                ini.DeleteItem(group.c_str(), item.c_str());
                auto g = plain::FirstNamed(reference.Groups, group);
                if (g != reference.Groups.end()) {
                    auto i = plain::FirstNamed((*g)->Items, item);
                    if (i != (*g)->Items.end()) {
                        // The cursor is cleared before the erase frees the item it points to. The
                        // group stays, even when this was its last item.
                        if ((*g)->Current == i->get())
                            (*g)->Current = nullptr;
                        (*g)->Items.erase(i);
                    }
                }
                break;
            }
            // Four of the six picks load a file, so most steps add to what the renames and
            // deletions have left behind.
            default: {
                std::string file;
                // The group starts empty for every file: lines ahead of the first header are
                // dropped even if an earlier load ended inside a group.
                std::string group;
                for (int line = pick(300); line > 0; --line) {
                    if (pick(8) == 0) {
                        group = someName();
                        file += "[" + group + "]\r\n";
                        reference.AddGroup(group);
                    } else {
                        const std::string name = someName(), data = someName();
                        file += name + " = " + data + "\r\n";
                        if (!group.empty())
                            reference.AddItem(group, name, data);
                    }
                }
                ASSERT_TRUE(ini.Load(bytesOf(file)));
                break;
            }
            }
            // Comparing puts the cursors on the last elements. Doing it only now and then lets
            // cursors left by loads, renames and deletions live on through several steps.
            if (pick(3) == 0) {
                ASSERT_EQ(DumpWithCursors(ini), DumpWithCursors(reference)) << where;
            }
        }
        ASSERT_EQ(DumpWithCursors(ini), DumpWithCursors(reference)) << "run " << run;
    }
}

TEST(MIni, LoadAddsToTheStoreAndFailsOnAMissingFile)
{
    ScratchFolder folder;
    const std::string path = folder.Path("settings.ini");
    MIni ini;
    ini.AddItem("G", "a", "old");
    ini.AddItem("K", "k", "kept");
    // The file does not exist yet. The failed load must leave the store as it was, old data
    // included.
    EXPECT_FALSE(ini.Load(path.c_str()));
    EXPECT_EQ(Dump(ini), "[G]a=old[K]k=kept");
    WriteFile(path, "[G]\r\na = new\r\n");
    EXPECT_TRUE(ini.Load(path.c_str()));
    EXPECT_EQ(Dump(ini), "[G]a=new[K]k=kept");
    EXPECT_FALSE(ini.Load(folder.Path("").c_str()));  // a folder cannot be read
}

TEST(MIni, SaveWritesTheExactForm)
{
    ScratchFolder folder;
    const std::string path = folder.Path("settings.ini");
    MIni ini;
    EXPECT_TRUE(ini.Save(path.c_str()));
    EXPECT_EQ(ReadFile(path), "");
    ini.AddGroup("Lonely");
    EXPECT_TRUE(ini.Save(path.c_str()));
    // A group without items still gets its header and the empty line that ends each group.
    EXPECT_EQ(ReadFile(path), "[Lonely]\r\n\r\n");
    ini.DeleteAll();
    ini.AddItem("SETTINGS", "message_style", "1");
    ini.AddItem("SETTINGS", "file", "entries.xml");
    ini.AddItem("A", "empty", "");
    EXPECT_TRUE(ini.Save(path.c_str()));
    // The order is that of the store, not of the calls: "A" was added last but comes first, and
    // "file" comes before "message_style". Empty data still has the separator and its spaces
    // before the line end.
    EXPECT_EQ(ReadFile(path), "[A]\r\nempty = \r\n\r\n[SETTINGS]\r\nfile = entries.xml\r\nmessage_style = 1\r\n\r\n");
    // The cursors rest on the last group and its last item.
    EXPECT_EQ(std::string(ini.GetCurrentGroup()), "SETTINGS");
    EXPECT_EQ(std::string(ini.GetCurrentItem()), "message_style");

    MIni back;
    EXPECT_TRUE(back.Load(path.c_str()));
    EXPECT_EQ(Dump(back), Dump(ini));
    // The save leaves no other file beside the one it was asked for.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"settings.ini"});
}

#ifndef _WIN32
// File-size limits, owners and links are POSIX matters.
TEST(MIni, FailedSaveLeavesTheFileAsItWas)
{
    ScratchFolder folder;
    const std::string path = folder.Path("settings.ini");
    const std::string before = "// mine\r\n[SETTINGS]\r\nfile = a.xml\r\n";
    WriteFile(path, before);
    MIni ini;
    // The data alone is 5000 bytes, far more than the limit of 100, so the save cannot complete.
    // The old content must survive in full, with its comment line, and no partial file may stay in
    // the folder.
    ini.AddItem("SETTINGS", "file", std::string(5000, 'p').c_str());
    EXPECT_FALSE(testsupport::WithFileSizeLimit(100, [&] { return ini.Save(path.c_str()); }));
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"settings.ini"});
}

TEST(MIni, SaveKeepsModeOwnerLinksAndHardLinks)
{
    ScratchFolder folder;
    const std::string real = folder.Path("real.ini");
    const std::string link = folder.Path("settings.ini");
    WriteFile(real, "old\r\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const bool otherOwner = ::geteuid() == 0;  // only root may give a file away
    if (otherOwner) {
        ASSERT_EQ(::chown(real.c_str(), 1234, 4321), 0);
    }
    // The link's target is relative, so it is looked up in the folder that holds the link.
    ASSERT_EQ(::symlink("real.ini", link.c_str()), 0);
    MIni ini;
    ini.AddItem("G", "a", "1");
    ASSERT_TRUE(ini.Save(link.c_str()));
    struct stat status;
    // lstat looks at the link itself, to show that the save did not put a plain file in its place.
    // stat below follows it to the real file.
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &status), 0);
    // The mask drops the bits for the file's type and leaves the permission bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_uid, otherOwner ? 1234u : ::geteuid());
    EXPECT_EQ(status.st_gid, otherOwner ? 4321u : ::getegid());
    EXPECT_EQ(ReadFile(real), "[G]\r\na = 1\r\n\r\n");

    const std::string twin = folder.Path("twin.ini");
    ASSERT_EQ(::link(real.c_str(), twin.c_str()), 0);
    ini.AddItem("G", "b", "2");
    ASSERT_TRUE(ini.Save(real.c_str()));
    // Both names must still lead to the same file. A save that put a new file in place of
    // "real.ini" would leave the old content under "twin.ini".
    EXPECT_EQ(ReadFile(twin), "[G]\r\na = 1\r\nb = 2\r\n\r\n");
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"real.ini", "settings.ini", "twin.ini"}));
}
#endif

TEST(MIni, SaveIntoAMissingFolderFails)
{
    ScratchFolder folder;
    MIni ini;
    ini.AddItem("G", "a", "1");
    EXPECT_FALSE(ini.Save(folder.Path("missing/settings.ini").c_str()));
    // This path is the folder itself, which cannot be written as a file. Neither failure may leave
    // anything behind.
    EXPECT_FALSE(ini.Save(folder.Path("").c_str()));
    EXPECT_TRUE(folder.Entries().empty());
}

}  // namespace
