// The settings store: named groups of named text items, kept in byte order of
// their names, read from and written to INI files.
//
// File syntax, one line at a time after its leading spaces: "//" begins a
// comment, "[name]" a group, "name = data" an item of the last group; other
// lines, and items before the first group, are ignored. Save writes every
// group as its header line, one "name = data" line per item and an empty line.
//
// Every string handed in is copied; the strings handed out stay the store's
// own and stay valid until that name or data is set again or its element is
// removed. Nothing is thrown or printed; results tell what happened.
#ifndef QUILLET_MINI_H
#define QUILLET_MINI_H

#include "MLinkedList.h"
#include "textlines.h"

namespace durable {
class FileLock;
class FileReplacement;
}  // namespace durable

class MItem {
public:
    MItem() = default;
    ~MItem();
    MItem(const MItem&) = delete;
    MItem& operator=(const MItem&) = delete;

    // Replace the text by a copy; false, with the old text kept, when no
    // memory is left for the copy.
    bool SetName(const char* NewName);
    bool SetData(const char* NewData);

    char* Name = nullptr;
    char* Data = nullptr;
};

class MGroup {
public:
    MGroup();
    ~MGroup();
    MGroup(const MGroup&) = delete;
    MGroup& operator=(const MGroup&) = delete;

    bool SetName(const char* NewName);

    char* Name = nullptr;
    MLinkedList<MItem> Item;
};

// Plain byte-wise comparisons of the names, as unsigned bytes.
int CompareItems(MItem* Item1, MItem* Item2);
int CompareGroups(MGroup* Group1, MGroup* Group2);

class MIni {
public:
    MIni();
    ~MIni();
    MIni(const MIni&) = delete;
    MIni& operator=(const MIni&) = delete;

    int GetNrOfGroups() const;
    // -1 when there is no such group.
    int GetNrOfItems(const char* GroupName);

    // Adds what the file holds to the store. False when the file cannot be
    // opened or reading it fails part way (what was read by then stays).
    bool Load(const char* FileName);
    // The same from any source of the file's bytes.
    bool Load(const text::LineReader::Source& Bytes);
    // True when the file last loaded held no group header and a line that is
    // neither blank, a comment nor an item: some other kind of file, which a
    // save would overwrite.
    bool LastLoadFoundNoSettings() const;
    // Writes the whole store to the file. False when anything fails; the file
    // is then exactly as it was. Leaves every cursor on the last element.
    bool Save(const char* FileName);
    // The same for the file that Locked, an exclusive lock, holds: the new
    // file takes its place only while that lock is still held.
    bool Save(durable::FileLock& Locked);
    // The same where nothing is at FileName yet: a file there is never
    // replaced. False when it was there first, or anything fails.
    bool SaveNew(const char* FileName);

    bool AddGroup(const char* GroupName);
    // Sets the item's data, adding the item, and its group, when missing.
    bool AddItem(const char* GroupName, const char* ItemName, const char* ItemData);
    bool DeleteGroup(const char* GroupName);
    bool DeleteItem(const char* GroupName, const char* ItemName);
    bool FindGroup(const char* GroupName);
    bool FindItem(const char* GroupName, const char* ItemName);
    char* GetData(const char* GroupName, const char* ItemName);

    bool PointAtFirstGroup();
    bool PointAtLastGroup();
    bool PointAtNextGroup();
    bool PointAtPrevGroup();
    char* GetCurrentGroup();
    // Renames in place: the group keeps its position and no duplicate test is made.
    bool RenameCurrentGroup(const char* NewName);
    bool DeleteCurrentGroup();

    // The item operations act on the current group's own item cursor.
    bool PointAtFirstItem();
    bool PointAtLastItem();
    bool PointAtNextItem();
    bool PointAtPrevItem();
    char* GetCurrentItem();
    char* GetCurrentData();
    bool RenameCurrentItem(const char* NewName);
    bool DeleteCurrentItem();
    bool SetCurrentData(const char* NewData);

    void DeleteAll();

private:
    MGroup* FindGroupByName(const char* GroupName);
    MItem* FindItemByName(MGroup* TempGroup, const char* ItemName);
    bool IsItem(char* String, char** Where);
    MItem* CurrentItem();
    // Writes every group, and every item in it, to the replacement of a file.
    void WriteTo(durable::FileReplacement& File);

    MLinkedList<MGroup> Group;
    bool NoSettingsFound = false;
};

#endif
