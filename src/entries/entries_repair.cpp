// Hand-edited files read with expat, a streaming XML parser: the file is
// read a piece at a time and each entry written out as soon as it is read
// whole, so that only the entry being read is held.
#include "entries_repair.h"

#include "entries.h"
#include "textlines.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

namespace entries {

// entries_repair_unavailable.cpp defines this and repair() too, so a build links one of the two
// files, never both.
bool canRepair() { return true; }

namespace {

constexpr std::size_t kPiece = 1 << 16;
constexpr const char* kFields[] = {"title", "message", "email", "user", "date"};

bool isField(const std::string& Name)
{
    // Name is a std::string, so the comparison is of the characters, not of pointers, and it is
    // case-sensitive: "Title" is no field.
    return std::find_if(std::begin(kFields), std::end(kFields), [&Name](const char* Field) { return Name == Field; }) !=
           std::end(kFields);
}

// True for empty text too. The four characters are the ones XML counts as white space.
bool blank(std::string_view Text) { return Text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// A message as the layout holds it: on lines of its own (Unix style) when
// its text holds a line end, after the one that follows "<message>" and
// without the indentation before "</message>"; else its one line.
Answers answersOf(std::map<std::string, std::string>& Texts, bool& UnixStyle)
{
    // The map's operator[] adds an empty text for a field the entry lacked, so a missing field
    // comes out empty; writeEntry() must look for missing fields before it calls this.
    Answers typed;
    typed.Title = Texts["title"];
    typed.Email = Texts["email"];
    typed.User = Texts["user"];
    typed.Date = Texts["date"];
    std::string message = Texts["message"];
    // Looking for LF is enough, as an XML parser hands on a CR LF of the file as a single LF.
    UnixStyle = message.find('\n') != std::string::npos;
    if (!UnixStyle) {
        typed.Message = {message};
        return typed;
    }
    if (message.front() == '\n')
        message.erase(0, 1);
    // "\nab\n\ncd\n\t\t" loses its first LF and gives "ab", "" and "cd"; the tail "\t\t" is blank
    // and dropped. Empty lines inside the message stay, and a tail with text, as in "ab\ncd", is
    // kept as the last line.
    std::size_t start = 0;
    for (std::size_t end; (end = message.find('\n', start)) != std::string::npos; start = end + 1)
        typed.Message.push_back(message.substr(start, end - start));
    if (!blank(message.substr(start)))
        typed.Message.push_back(message.substr(start));
    return typed;
}

// One pass over one file. read() feeds expat, whose callbacks come back through the static
// functions to start(), characters() and end(); Depth tells them where they are, Texts gathers the
// fields of the open entry, and end() has it written. The first refusal stops the parser. What is
// written to Into before that counts for nothing, since repair() commits only a Repaired outcome.
class HandEdited {
public:
    HandEdited(durable::File& Old, durable::FileReplacement& Into)
        // The encoding the document declares is honoured; the text comes out in UTF-8.
        : Parser(XML_ParserCreate(nullptr), &XML_ParserFree), Old(Old), Into(Into)
    {
    }

    Repair read()
    {
        if (!Parser) {
            Found.What = Repair::Outcome::Failed;
            return Found;
        }
        // Every callback gets this pointer back as its first argument, and self() makes the object
        // of it.
        XML_SetUserData(Parser.get(), this);
        XML_SetElementHandler(Parser.get(), &HandEdited::started, &HandEdited::ended);
        XML_SetCharacterDataHandler(Parser.get(), &HandEdited::text);
        // Comments are only counted, for the notes at the end. One inside a field does not split
        // it: "a<!-- x -->b" is gathered as "ab".
        XML_SetCommentHandler(Parser.get(), [](void* Self, const XML_Char*) { ++self(Self).Comments; });
        XML_SetProcessingInstructionHandler(
            Parser.get(), [](void* Self, const XML_Char*, const XML_Char*) { ++self(Self).Instructions; });
        // Declarations could make an entity stand for anything, from afar.
        XML_SetStartDoctypeDeclHandler(Parser.get(),
                                       [](void* Self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
                                           self(Self).refuse("a document type declaration is not taken");
                                       });
        Into.write(text::toDisk(header));
        std::string piece(kPiece, '\0');
        for (;;) {
            const std::int64_t got = Old.read(&piece[0], piece.size());
            if (got < 0) {
                Found.What = Repair::Outcome::Failed;
                return Found;
            }
            // A read of 0 bytes is passed on as the final piece, which makes expat check that the
            // document is complete: a file cut short, or an empty one, fails here and not at the
            // loop's break.
            if (XML_Parse(Parser.get(), piece.data(), static_cast<int>(got), got == 0) == XML_STATUS_ERROR) {
                // A refusal by a callback also makes XML_Parse fail, and its Problem is already
                // set; only an error of expat's own needs its text fetched.
                if (Found.Problem.empty())
                    refuse(XML_ErrorString(XML_GetErrorCode(Parser.get())));
                Found.What = Found.What == Repair::Outcome::Failed ? Found.What : Repair::Outcome::Refused;
                return Found;
            }
            if (got == 0)
                break;
        }
        Into.write(text::toDisk(closingLine));
        noteLeftOut(Comments, "comment");
        noteLeftOut(Instructions, "processing instruction");
        Found.What = Repair::Outcome::Repaired;
        return Found;
    }

private:
    static HandEdited& self(void* Self) { return *static_cast<HandEdited*>(Self); }

    static void XMLCALL started(void* Self, const XML_Char* Name, const XML_Char** Attributes)
    {
        self(Self).start(Name, Attributes);
    }
    static void XMLCALL ended(void* Self, const XML_Char* Name) { self(Self).end(Name); }
    static void XMLCALL text(void* Self, const XML_Char* Text, int Length)
    {
        self(Self).characters(std::string_view(Text, static_cast<std::size_t>(Length)));
    }

    // Keeps the first problem alone, because expat may still make a callback after XML_StopParser.
    // Expat counts columns from 0, so its column 0 is told as column 1.
    void refuse(const std::string& Why)
    {
        if (!Found.Problem.empty())
            return;
        Found.Problem = "line " + std::to_string(XML_GetCurrentLineNumber(Parser.get())) + ", column " +
                        std::to_string(XML_GetCurrentColumnNumber(Parser.get()) + 1) + ": " + Why;
        Found.What = Repair::Outcome::Refused;
        XML_StopParser(Parser.get(), XML_FALSE);
    }

    void start(const std::string& Name, const XML_Char** Attributes)
    {
        // Expat gives names and values in turn, ended by a null; a null in first place means no
        // attributes.
        if (Attributes[0] != nullptr)
            return refuse("<" + Name + "> has attributes, which this program does not keep");
        // Depth 1 is <entries>, 2 an <entry>, 3 a field; 4 is markup inside a field, and nothing
        // deeper is reached because it is refused.
        ++Depth;
        if (Depth == 1 && Name != "entries")
            return refuse("the document is <" + Name + ">, not <entries>");
        if (Depth == 2) {
            if (Name != "entry")
                return refuse("<" + Name + "> stands among the entries");
            ++Found.Entries;
            Texts.clear();
            // The byte of the "<" of "<entry>" in the file as stored, for the comparison in
            // sameAsBefore().
            EntryStart = XML_GetCurrentByteIndex(Parser.get());
        }
        if (Depth == 3) {
            if (!isField(Name))
                return refuse("entry " + std::to_string(Found.Entries) + " holds <" + Name +
                              ">, which this program does not keep");
            if (Texts.count(Name) != 0)
                return refuse("entry " + std::to_string(Found.Entries) + " holds <" + Name + "> twice");
            Field = Name;
            // Makes the key even if no text follows, so that "<title/>" counts as present, and a
            // second title is noticed.
            Texts[Field];
        }
        if (Depth == 4)
            refuse("<" + Field + "> holds markup");
    }

    void characters(std::string_view Text)
    {
        // Expat may hand over one text in several pieces, hence the append. Between elements only
        // white space passes, the indentation.
        if (Depth == 3)
            Texts[Field].append(Text.data(), Text.size());
        else if (!blank(Text))
            refuse("text stands outside the fields of an entry");
    }

    void end(const std::string& Name)
    {
        --Depth;
        // Index and count are those of the end tag, so their sum is the byte just past it:
        // "</entry>" at byte 200 gives 208.
        if (Depth == 1 && Name == "entry")
            writeEntry(XML_GetCurrentByteIndex(Parser.get()) + XML_GetCurrentByteCount(Parser.get()));
    }

    void writeEntry(std::int64_t End)
    {
        const std::string number = "Entry " + std::to_string(Found.Entries);
        for (const char* field : kFields) {
            if (Texts.count(field) == 0)
                Found.Changes.push_back(number + " has no <" + field + ">: it is written empty.");
            else if (std::string(field) != "message" && Texts[field].find('\n') != std::string::npos)
                return refuse("entry " + std::to_string(Found.Entries) + ": its <" + field +
                              "> holds a line end, which no field can");
        }
        bool unixStyle = false;
        const Answers typed = answersOf(Texts, unixStyle);
        const std::string element = text::toDisk(elementOf(typed, unixStyle));
        // The element as the file held it, from "<entry>" to "</entry>".
        const std::string_view written(element.data() + 1, element.size() - 3);
        if (!sameAsBefore(written, EntryStart, End))
            Found.Changes.push_back(number + " is written in this program's layout.");
        Into.write(element);
    }

    bool sameAsBefore(std::string_view Written, std::int64_t Start, std::int64_t End)
    {
        // Differing lengths settle it without reading the file again.
        if (End - Start != static_cast<std::int64_t>(Written.size()))
            return false;
        std::string piece;
        // Runs inside XML_Parse, between two reads of read(), so it reads by offset. An element of
        // 150000 bytes is compared as 65536, 65536 and 18928. A failed read counts as a
        // difference, which only adds a note.
        for (std::size_t at = 0; at < Written.size(); at += piece.size()) {
            piece.resize(std::min(kPiece, Written.size() - at));
            if (!Old.readAt(Start + static_cast<std::int64_t>(at), &piece[0], piece.size()) ||
                Written.compare(at, piece.size(), piece) != 0)
                return false;
        }
        return true;
    }

    void noteLeftOut(std::int64_t Count, const std::string& What)
    {
        // 1 gives "1 comment is left out.", 3 gives "3 comments are left out.", and 0 no note.
        if (Count > 0)
            Found.Changes.push_back(std::to_string(Count) + " " + What + (Count > 1 ? "s are" : " is") + " left out.");
    }

    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> Parser;
    durable::File& Old;
    durable::FileReplacement& Into;
    Repair Found;
    int Depth = 0;
    std::string Field;
    std::map<std::string, std::string> Texts;
    std::int64_t EntryStart = 0;
    std::int64_t Comments = 0;
    std::int64_t Instructions = 0;
};

}  // namespace

// The lock is taken before the file is looked at and held until the return, so the file checked,
// read and replaced is the same one. Replacement is declared after the lock and so is destroyed
// before it.
Repair repair(const char* Path, const durable::WaitNotice& OnLongWait)
{
    Repair repaired;
    durable::FileLock lock;
    switch (lock.acquire(Path, OnLongWait)) {
    case durable::OpenResult::Missing:
        repaired.What = Repair::Outcome::Missing;
        return repaired;
    case durable::OpenResult::Refused:
    case durable::OpenResult::Failed:
        repaired.What = Repair::Outcome::CannotWrite;
        return repaired;
    case durable::OpenResult::Opened:
        break;
    }
    durable::UninterruptedSection whileLocked;
    durable::File& file = lock.file();
    if (readsAsWritten(file)) {
        repaired.What = Repair::Outcome::AlreadyInLayout;
        return repaired;
    }
    durable::FileReplacement replacement;
    // The layout check has read from the file, so reading starts over at byte 0. On failure here
    // the outcome is still Failed, the default of Repair.
    if (!file.seek(0) || !replacement.begin(lock))
        return repaired;
    repaired = HandEdited(file, replacement).read();
    // Only a file read to its end without a refusal replaces the old one. If the commit fails,
    // Changes stays filled, so a caller must go by What.
    if (repaired.What == Repair::Outcome::Repaired && !replacement.commit())
        repaired.What = Repair::Outcome::Failed;
    return repaired;
}

}  // namespace entries
