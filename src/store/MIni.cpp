// The INI store: groups of items kept in byte order of their names on the
// ordered lists, read from and written to a settings file in the store's own
// syntax (MIni.h), through the durable layer so that a save is whole or not
// made at all.
#include "MIni.h"

#include "durable.h"
#include "textlines.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Both lists, the groups and the items in each group, get these flags together with a comparator
// in their owner's constructor, before anything is added.
constexpr char kFlagsByName = FlagSorted | FlagUseComparator;
// Load uses this size for its line buffer and its group name buffer. A group name is cut out of a
// line after its "[", so it fits with its terminator.
constexpr std::size_t kLineSize = 4096;

// Replaces *Text by a copy of NewText. The copy is made before the old text
// is freed, so passing the object's own text is safe.
bool ReplaceText(char*& Text, const char* NewText)
{
    const std::size_t length = std::strlen(NewText);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr)
        return false;
    std::memcpy(copy, NewText, length + 1);
    // Text is still null the first time a name or data is set; delete[] accepts that, so first use
    // needs no case of its own.
    delete[] Text;
    Text = copy;
    return true;
}

// Case counts: "Zoom" sorts before "apple", because 'Z' is 0x5A and 'a' is 0x61, and "File" and
// "file" are two different names.
int CompareNames(const char* Name1, const char* Name2)
{
    return std::strcmp(Name1, Name2);  // strcmp compares as unsigned bytes
}

// Only the space character is skipped; a tab counts as text. The loop ends at the terminator at
// the latest.
char* SkipSpaces(char* Text)
{
    while (*Text == ' ')
        ++Text;
    return Text;
}

// End points one past the last character to look at and is itself overwritten when nothing is cut.
// For "file = entries.xml" Load passes the "=" as End: one step back over the space, and the
// terminator lands right after "file".
void CutTrailingSpaces(char* Text, char* End)
{
    while (End > Text && End[-1] == ' ')
        --End;
    *End = '\0';
}

// A group or item that lends a name to a search without copying it, so that
// a look-up allocates nothing.
template <class Element> class NameProbe {
public:
    explicit NameProbe(const char* Name) { element.Name = const_cast<char*>(Name); }
    // The element's own destructor runs after this body and calls delete[] on Name. The borrowed
    // text must be taken out first, or the caller's string would be freed.
    ~NameProbe() { element.Name = nullptr; }
    NameProbe(const NameProbe&) = delete;
    NameProbe& operator=(const NameProbe&) = delete;
    Element* get() { return &element; }

private:
    Element element;
};

// strncmp stops at a terminator, so a line shorter than three bytes is not read past its end.
bool StartsWithByteOrderMark(const char* Line) { return std::strncmp(Line, "\xEF\xBB\xBF", 3) == 0; }

}  // namespace

// ---- MItem and MGroup -------------------------------------------------------

MItem::~MItem()
{
    delete[] Name;
    delete[] Data;
    Name = Data = nullptr;
}

bool MItem::SetName(const char* NewName) { return ReplaceText(Name, NewName); }

bool MItem::SetData(const char* NewData) { return ReplaceText(Data, NewData); }

MGroup::MGroup()
{
    Item.SetFlags(kFlagsByName);
    Item.SetExternalComparator(CompareItems);
}

MGroup::~MGroup()
{
    delete[] Name;
    Name = nullptr;
    Item.DeleteAll();
}

bool MGroup::SetName(const char* NewName) { return ReplaceText(Name, NewName); }

// Only the names are compared, so a probe needs no data. Both names must be set: an element gets
// its name before it is added or searched for.
int CompareItems(MItem* Item1, MItem* Item2) { return CompareNames(Item1->Name, Item2->Name); }

int CompareGroups(MGroup* Group1, MGroup* Group2) { return CompareNames(Group1->Name, Group2->Name); }

// ---- MIni: construction and look-ups ----------------------------------------

MIni::MIni()
{
    Group.SetFlags(kFlagsByName);
    Group.SetExternalComparator(CompareGroups);
}

MIni::~MIni() { Group.DeleteAll(); }

int MIni::GetNrOfGroups() const { return Group.Length(); }

int MIni::GetNrOfItems(const char* GroupName)
{
    MGroup* group = FindGroupByName(GroupName);
    return group != nullptr ? group->Item.Length() : -1;
}

MGroup* MIni::FindGroupByName(const char* GroupName)
{
    if (GroupName == nullptr)
        return nullptr;
    NameProbe<MGroup> probe(GroupName);
    return Group.Get(probe.get());
}

MItem* MIni::FindItemByName(MGroup* TempGroup, const char* ItemName)
{
    // Accepting a null group lets callers pass the result of FindGroupByName straight in; a
    // missing group then reads as a missing item.
    if (TempGroup == nullptr || ItemName == nullptr)
        return nullptr;
    NameProbe<MItem> probe(ItemName);
    return TempGroup->Item.Get(probe.get());
}

bool MIni::FindGroup(const char* GroupName) { return FindGroupByName(GroupName) != nullptr; }

bool MIni::FindItem(const char* GroupName, const char* ItemName)
{
    return FindItemByName(FindGroupByName(GroupName), ItemName) != nullptr;
}

// Null means there is no such item, while an item with empty data gives "". SettingsFile::change
// copies the text before it sets the item, since that deletes the element which owns it.
char* MIni::GetData(const char* GroupName, const char* ItemName)
{
    MItem* item = FindItemByName(FindGroupByName(GroupName), ItemName);
    return item != nullptr ? item->Data : nullptr;
}

// ---- MIni: changes ----------------------------------------------------------

bool MIni::AddGroup(const char* GroupName)
{
    MGroup* group = new (std::nothrow) MGroup;
    if (group == nullptr)
        return false;
    // The name is set before Add because the sorted list places the group by it. Until Add
    // succeeds the group still belongs to this function, which therefore deletes it on failure.
    if (!group->SetName(GroupName) || !Group.Add(group, 0)) {
        delete group;
        return false;
    }
    return true;
}

bool MIni::AddItem(const char* GroupName, const char* ItemName, const char* ItemData)
{
    MGroup* group = FindGroupByName(GroupName);
    if (group == nullptr) {
        if (!AddGroup(GroupName))
            return false;
        // AddGroup tells only whether it worked, so the new group is looked up. It stays in the
        // store, empty, if a later step here fails.
        group = FindGroupByName(GroupName);
        if (group == nullptr)
            return false;
    }
    MItem* item = new (std::nothrow) MItem;
    if (item == nullptr)
        return false;
    if (!item->SetName(ItemName) || !item->SetData(ItemData)) {
        delete item;
        return false;
    }
    // An item that sorts after every stored one (as each does when a file
    // that Save wrote is loaded) cannot be there already.
    if (!group->Item.SortsAfterLast(item)) {
        // With "file" and "message_style" stored, setting "file" again does not sort after the
        // last item, so the search runs and finds it. The stored item takes the new data in place,
        // its position unchanged because the names are equal, and the new one is dropped.
        if (MItem* existing = FindItemByName(group, ItemName)) {
            delete item;
            return existing->SetName(ItemName) && existing->SetData(ItemData);
        }
    }
    if (!group->Item.Add(item, 0)) {
        delete item;
        return false;
    }
    return true;
}

bool MIni::DeleteGroup(const char* GroupName)
{
    MGroup* group = FindGroupByName(GroupName);
    return group != nullptr && Group.Delete(group);
}

bool MIni::DeleteItem(const char* GroupName, const char* ItemName)
{
    MGroup* group = FindGroupByName(GroupName);
    MItem* item = FindItemByName(group, ItemName);
    // A found item implies a found group, so group is not null where it is used.
    return item != nullptr && group->Item.Delete(item);
}

void MIni::DeleteAll() { Group.DeleteAll(); }

// ---- MIni: the cursor -------------------------------------------------------

bool MIni::PointAtFirstGroup() { return Group.PointAtFirstNode(); }
bool MIni::PointAtLastGroup() { return Group.PointAtLastNode(); }
bool MIni::PointAtNextGroup() { return Group.PointAtNextNode(); }
bool MIni::PointAtPrevGroup() { return Group.PointAtPrevNode(); }

char* MIni::GetCurrentGroup()
{
    MGroup* group = Group.GetCurrentData();
    return group != nullptr ? group->Name : nullptr;
}

bool MIni::RenameCurrentGroup(const char* NewName)
{
    MGroup* group = Group.GetCurrentData();
    if (group == nullptr || !group->SetName(NewName))
        return false;
    // The name was changed through the element and not through the list, so the list is told
    // afterwards. A failed SetName returns earlier, as nothing changed.
    Group.CurrentChanged();
    return true;
}

bool MIni::DeleteCurrentGroup() { return Group.DeleteCurrentNode(); }

bool MIni::PointAtFirstItem()
{
    MGroup* group = Group.GetCurrentData();
    return group != nullptr && group->Item.PointAtFirstNode();
}

bool MIni::PointAtLastItem()
{
    MGroup* group = Group.GetCurrentData();
    return group != nullptr && group->Item.PointAtLastNode();
}

bool MIni::PointAtNextItem()
{
    MGroup* group = Group.GetCurrentData();
    return group != nullptr && group->Item.PointAtNextNode();
}

bool MIni::PointAtPrevItem()
{
    MGroup* group = Group.GetCurrentData();
    return group != nullptr && group->Item.PointAtPrevNode();
}

// Null when no group is current, or when the current group has no current item. Each group's list
// has its own cursor, so a group has to be chosen before its items can be walked.
MItem* MIni::CurrentItem()
{
    MGroup* group = Group.GetCurrentData();
    return group != nullptr ? group->Item.GetCurrentData() : nullptr;
}

char* MIni::GetCurrentItem()
{
    MItem* item = CurrentItem();
    return item != nullptr ? item->Name : nullptr;
}

char* MIni::GetCurrentData()
{
    MItem* item = CurrentItem();
    return item != nullptr ? item->Data : nullptr;
}

bool MIni::RenameCurrentItem(const char* NewName)
{
    MItem* item = CurrentItem();
    if (item == nullptr || !item->SetName(NewName))
        return false;
    // CurrentItem returned an item, so there is a current group here.
    Group.GetCurrentData()->Item.CurrentChanged();
    return true;
}

bool MIni::DeleteCurrentItem()
{
    MGroup* group = Group.GetCurrentData();
    return group != nullptr && group->Item.DeleteCurrentNode();
}

bool MIni::SetCurrentData(const char* NewData)
{
    MItem* item = CurrentItem();
    // The list needs no notice as it does after a rename: order depends on the name alone.
    return item != nullptr && item->SetData(NewData);
}

// ---- MIni: files ------------------------------------------------------------

// The separator of an item line: the first "=" from the second character on.
bool MIni::IsItem(char* String, char** Where)
{
    if (String == nullptr)
        return false;
    *Where = nullptr;
    // The search starts at the second character, which in an empty string would lie beyond the
    // terminator.
    if (String[0] == '\0')
        return false;
    // "a=b=c" splits into "a" and "b=c"; "=a=b" splits into "=a" and "b", since a leading "="
    // belongs to the name.
    char* separator = std::strchr(String + 1, '=');
    if (separator == nullptr)
        return false;
    *Where = separator;
    return true;
}

// What the store already holds is kept, so a caller that wants only the file's contents calls
// DeleteAll first, as SettingsFile::reload does. The flag is cleared before opening, so that a
// file that cannot be opened does not inherit the answer of an earlier load.
bool MIni::Load(const char* FileName)
{
    durable::File file;
    NoSettingsFound = false;
    if (file.openForReading(FileName) != durable::OpenResult::Opened)
        return false;
    return Load([&file](char* Buffer, std::size_t Count) { return file.read(Buffer, Count); }) && file.close();
}

bool MIni::Load(const text::LineReader::Source& Bytes)
{
    text::LineReader lines(Bytes);
    char line[kLineSize];
    char currentGroupName[kLineSize];
    bool groupAdded = false;
    bool malformedLine = false;  // neither blank, a comment, a header nor an item
    bool firstLine = true;
    text::LineReader::Result result;
    while ((result = lines.read(line, sizeof line, text::LineReader::Rest::Skipped, text::LineReader::Cut::AnyByte)) ==
           text::LineReader::Result::Line) {
        char* text = line;
        // Left in place, the mark would hide a "[" behind it: the first header would not be
        // recognised and the items under it would be dropped.
        if (firstLine && StartsWithByteOrderMark(text))
            text += 3;
        firstLine = false;
        text = SkipSpaces(text);
        // A single character cannot form a comment, header or item, so it is skipped like a blank
        // line and does not count as malformed. Testing text[0] first keeps text[1] within the
        // string.
        if (text[0] == '\0' || text[1] == '\0')
            continue;
        if (text[0] == '/' && text[1] == '/')
            continue;
        if (text[0] == '[') {
            // For "[SETTINGS]" the length is 8. Without a "]" the name runs to the end of the
            // line, and text after the "]" is ignored.
            const std::size_t nameLength = std::strcspn(text + 1, "]");
            std::memcpy(currentGroupName, text + 1, nameLength);
            currentGroupName[nameLength] = '\0';
            // The result is not needed: AddItem finds the group by name, or tries again to create
            // it.
            AddGroup(currentGroupName);
            groupAdded = true;
            continue;
        }
        char* separator = nullptr;
        if (!IsItem(text, &separator)) {
            malformedLine = true;
            continue;
        }
        // An item before the first header has no group to go to. It is dropped, yet not counted as
        // malformed.
        if (!groupAdded)
            continue;
        char* name = text;
        char* data = SkipSpaces(separator + 1);
        CutTrailingSpaces(name, separator);
        CutTrailingSpaces(data, data + std::strlen(data));
        AddItem(currentGroupName, name, data);
    }
    // One header is enough to accept the file. An empty file, or one with only comments, is
    // accepted too, so SettingsFile may still save over it; a page of prose without a header is
    // not.
    NoSettingsFound = !groupAdded && malformedLine;
    // The loop also ends when reading fails, and only End means that the whole source was read.
    return result == text::LineReader::Result::End;
}

bool MIni::LastLoadFoundNoSettings() const { return NoSettingsFound; }

bool MIni::Save(const char* FileName)
{
    durable::FileReplacement file;
    if (!file.begin(FileName))
        return false;
    // WriteTo reports nothing; whether the save worked is known from commit.
    WriteTo(file);
    return file.commit();
}

// SettingsFile::change rereads the file through the same lock before calling this, so the text
// written includes changes other sessions saved earlier.
bool MIni::Save(durable::FileLock& Locked)
{
    durable::FileReplacement file;
    if (!file.begin(Locked))
        return false;
    WriteTo(file);
    return file.commit();
}

bool MIni::SaveNew(const char* FileName)
{
    durable::FileReplacement file;
    if (!file.begin(FileName))
        return false;
    WriteTo(file);
    // Whether a file is there is decided at the commit and not before writing, so one made by
    // another session meanwhile gives false.
    return file.commitIfMissing() == durable::FileReplacement::Creation::Created;
}

// Walks with the store's own cursors, so a caller's place in the groups and items is lost. An
// empty store writes nothing.
void MIni::WriteTo(durable::FileReplacement& File)
{
    std::string part;
    for (bool group = PointAtFirstGroup(); group; group = PointAtNextGroup()) {
        part = "[";
        part += GetCurrentGroup();
        part += "]\n";
        for (bool item = PointAtFirstItem(); item; item = PointAtNextItem()) {
            part += GetCurrentItem();
            part += " = ";
            // AddItem sets name and data before an item enters the list, so neither is null here.
            part += GetCurrentData();
            part += "\n";
        }
        part += "\n";
        // Each group goes out in one write, for example "[SETTINGS]", "file = entries.xml",
        // "message_style = 1" and an empty line.
        File.write(text::toDisk(part));
    }
}
