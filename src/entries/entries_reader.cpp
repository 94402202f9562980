#include "entries_reader.h"

#include "entries_id.h"
#include "utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace entries {

namespace {

// No line the program writes comes near this: a field of 255 typed bytes is
// at most five times as long escaped.
constexpr std::size_t kLongestLine = 1 << 16;
constexpr std::size_t kChunk = 1 << 16;

// The file's lines, without their line ends, each with the offset where it
// begins; only the line being read is held.
class Lines {
public:
    explicit Lines(const ByteSource& Source, std::int64_t Start = 0) : Source(Source), Offset(Start) {}

    // Where the next line begins.
    std::int64_t offset() const { return Offset; }

    // The bytes from the start of the last line taken on are hashed, up to
    // hashToHere(): at once where they are held whole, as most entries are.
    void hashFromLastLine(EntryHash& Into)
    {
        Into.restart();
        Hashing = &Into;
        HashFrom = LastStart;
        Streamed = false;
    }
    // Their hash, to the end of the last line taken.
    std::uint64_t hashToHere()
    {
        const std::string_view rest(Buffer.data() + HashFrom, Start - HashFrom);
        EntryHash* const hash = Hashing;
        Hashing = nullptr;
        if (!Streamed)
            return hashOf(rest);
        hash->add(rest);
        return hash->value();
    }

    enum class Got { Line, End, NotALine, Failed };  // NotALine: too long, or not ended by CR LF
    Got next(std::string_view& Line, std::int64_t& At)
    {
        for (;;) {
            const std::size_t end = Buffer.find('\n', Start);
            if (end != std::string::npos)
                return take(end, end + 1, Line, At);
            At = Offset;
            if (Ended)
                return Start == Buffer.size() ? Got::End : Got::NotALine;  // a last line without its end
            if (Hashing != nullptr) {
                Hashing->add(std::string_view(Buffer.data() + HashFrom, Start - HashFrom));
                HashFrom = 0;  // where Start goes
                Streamed = true;
            }
            Buffer.erase(0, Start);
            Start = 0;
            if (Buffer.size() > kLongestLine)
                return Got::NotALine;
            const std::size_t had = Buffer.size();
            Buffer.resize(had + kChunk);
            const std::int64_t got = Source(&Buffer[had], kChunk);
            Buffer.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
            if (got < 0)
                return Got::Failed;
            Ended = got == 0;
        }
    }

private:
    // Every line the program writes ends in CR LF.
    Got take(std::size_t End, std::size_t Next, std::string_view& Line, std::int64_t& At)
    {
        At = Offset;
        if (End == Start || Buffer[End - 1] != '\r')
            return Got::NotALine;
        Line = std::string_view(Buffer.data() + Start, End - 1 - Start);
        Offset += static_cast<std::int64_t>(Next - Start);
        LastStart = Start;
        Start = Next;
        return Got::Line;
    }

    const ByteSource& Source;
    std::string Buffer;
    std::size_t Start = 0;
    std::size_t LastStart = 0;  // of the last line taken
    std::int64_t Offset = 0;    // of Buffer[Start] in the file
    bool Ended = false;
    EntryHash* Hashing = nullptr;
    std::size_t HashFrom = 0;
    bool Streamed = false;  // part of what is hashed was added before the buffer moved on
};

// Where the next "&", "<" or ">" is, or the end: most text has none, and
// the library's search is many times faster than a byte at a time.
std::size_t firstMarkup(std::string_view Text, std::size_t From)
{
    const char* start = Text.data() + From;
    const std::size_t count = Text.size() - From;
    std::size_t first = count;
    for (const char c : {'&', '<', '>'})
        if (const void* found = std::memchr(start, c, first))
            first = static_cast<std::size_t>(static_cast<const char*>(found) - start);
    return From + first;
}

// True when the eight bytes at Bytes are all printable ASCII: no byte is
// below a space (which borrows into its top bit) or has its top bit set.
bool eightPrintable(const unsigned char* Bytes)
{
    constexpr std::uint64_t kSpaces = 0x2020202020202020;
    constexpr std::uint64_t kTopBits = 0x8080808080808080;
    std::uint64_t word = 0;
    std::memcpy(&word, Bytes, sizeof word);
    return (((word - kSpaces) | word) & kTopBits) == 0;
}

// True for a text the program writes: no control character but tab (CR is
// written as a reference), well-formed UTF-8, and neither U+FFFE nor U+FFFF,
// which it writes as U+FFFD. Eight bytes of printable ASCII are passed at a
// time: most text is nothing else.
bool asWritten(std::string_view Stored)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(Stored.data());
    const std::size_t length = Stored.size();
    for (std::size_t at = 0; at < length;) {
        if (at + 8 <= length && eightPrintable(bytes + at)) {
            at += 8;
            continue;
        }
        const unsigned char c = bytes[at];
        if ((c >= 0x20 && c < 0x80) || c == '\t') {
            ++at;
            continue;
        }
        if (c < 0x20)
            return false;
        const utf8::Character character = utf8::characterAt(bytes, length, at);
        if (!character.WellFormed || utf8::isNonCharacter(bytes + at, character.Length))
            return false;
        at += character.Length;
    }
    return true;
}

// The text as typed: the four entities the program writes turned back; any
// other markup is not of its layout.
bool unescape(std::string_view Stored, std::string* Text)
{
    static constexpr struct {
        std::string_view Entity;
        char Character;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#13;", '\r'}};
    if (Text != nullptr)
        Text->clear();
    if (!asWritten(Stored))
        return false;
    for (std::size_t at = 0; at < Stored.size();) {
        const std::size_t markup = firstMarkup(Stored, at);
        if (Text != nullptr)
            Text->append(Stored.data() + at, markup - at);
        if (markup == Stored.size())
            break;
        if (Stored[markup] != '&')
            return false;
        at = std::string_view::npos;
        for (const auto& entity : kEntities) {
            if (Stored.compare(markup, entity.Entity.size(), entity.Entity) == 0) {
                if (Text != nullptr)
                    *Text += entity.Character;
                at = markup + entity.Entity.size();
                break;
            }
        }
        if (at == std::string_view::npos)
            return false;
    }
    return true;
}

bool startsWith(std::string_view Text, std::string_view Start) { return Text.substr(0, Start.size()) == Start; }

bool endsWith(std::string_view Text, std::string_view End)
{
    return Text.size() >= End.size() && Text.substr(Text.size() - End.size()) == End;
}

// A field's line, "\t\t<Tag>text</Tag>".
struct Tag {
    explicit Tag(const char* Name) : Open(std::string("\t\t<") + Name + ">"), Close(std::string("</") + Name + ">") {}
    // The text of Line, unescaped into Text unless it is null.
    bool read(std::string_view Line, std::string* Text) const
    {
        return Line.size() >= Open.size() + Close.size() && startsWith(Line, Open) && endsWith(Line, Close) &&
               unescape(Line.substr(Open.size(), Line.size() - Open.size() - Close.size()), Text);
    }
    std::string Open;
    std::string Close;
};

const Tag kTitle("title");
const Tag kMessage("message");
const Tag kEmail("email");
const Tag kUser("user");
const Tag kDate("date");

class Parser {
public:
    Parser(const ByteSource& Source, EntryVisitor& Visitor, std::int64_t Start = 0)
        : File(Source, Start), Visitor(Visitor)
    {
    }

    Reading read()
    {
        for (const char* expected : {"<?xml version=\"1.0\"?>", "", "<entries>"})
            if (!nextIs(expected))
                return stopped();
        for (;;) {
            if (!next())
                return stopped();
            if (Line == "</entries>") {
                std::int64_t at = 0;
                const Lines::Got after = File.next(Line, at);
                Result.What = after == Lines::Got::End      ? Reading::Outcome::Ended
                              : after == Lines::Got::Failed ? Reading::Outcome::Failed
                                                            : Reading::Outcome::NotTheLayout;
                return Result;
            }
            if (!entry())
                return Result;
        }
    }

    // The source holds entry Number alone.
    Reading readOne(std::int64_t Number)
    {
        Result.Entry = Number - 1;
        if (!next())
            return stopped();
        if (!entry())
            return Result;
        std::int64_t at = 0;
        if (File.next(Line, at) != Lines::Got::End)
            return stopped();
        Result.What = Reading::Outcome::Ended;
        return Result;
    }

private:
    // The entry whose first line was just read; false where the reading
    // ends, Result then saying how.
    bool entry()
    {
        if (Line != "\t<entry>") {
            stopped();
            return false;
        }
        ++Result.Entry;
        Entry.Offset = Result.Offset;
        File.hashFromLastLine(Hash);
        if (!readEntry()) {
            stopped();
            return false;
        }
        Entry.Hash = File.hashToHere();
        Entry.Length = File.offset() - Entry.Offset;
        if (!Visitor.entryRead(Result.Entry, Entry)) {
            Result.What = Reading::Outcome::Done;
            return false;
        }
        return true;
    }

    // Title, message, e-mail address, user and date, in the order A writes them.
    bool readEntry()
    {
        if (!nextField(kTitle, Entry.Title))
            return false;
        Entry.MessageOffset = File.offset();
        if (!next())
            return false;
        std::string* const message = Visitor.wantsMessage(Result.Entry) ? &Text : nullptr;
        Entry.UnixStyle = Line == "\t\t<message>";
        if (Entry.UnixStyle) {
            for (;;) {
                if (!next())
                    return false;
                if (Line == "\t\t</message>")
                    break;
                if (!unescape(Line, message))
                    return false;
                if (message != nullptr)
                    Visitor.messageLine(Result.Entry, Text);
            }
        } else {
            if (!kMessage.read(Line, message))
                return false;
            if (message != nullptr)
                Visitor.messageLine(Result.Entry, Text);
        }
        Entry.MessageLength = File.offset() - Entry.MessageOffset;
        return nextField(kEmail, Entry.Email) && nextField(kUser, Entry.User) && nextField(kDate, Entry.Date) &&
               nextIs("\t</entry>");
    }

    bool next()
    {
        switch (File.next(Line, Result.Offset)) {
        case Lines::Got::Line:
            return true;
        case Lines::Got::Failed:
            Failed = true;
            return false;
        case Lines::Got::End:
        case Lines::Got::NotALine:
            break;
        }
        return false;
    }

    bool nextIs(std::string_view Expected) { return next() && Line == Expected; }
    bool nextField(const Tag& Field, std::string& Text) { return next() && Field.read(Line, &Text); }

    Reading stopped()
    {
        Result.What = Failed ? Reading::Outcome::Failed : Reading::Outcome::NotTheLayout;
        return Result;
    }

    Lines File;
    EntryVisitor& Visitor;
    Reading Result;
    std::string_view Line;
    std::string Text;
    Fields Entry;
    EntryHash Hash;
    bool Failed = false;
};

}  // namespace

Reading readEntries(const ByteSource& Source, EntryVisitor& Visitor) { return Parser(Source, Visitor).read(); }

Reading readEntryAt(const ByteSource& Source, std::int64_t Number, std::int64_t Offset, EntryVisitor& Visitor)
{
    return Parser(Source, Visitor, Offset).readOne(Number);
}

namespace {

// The file in large blocks, from a place that only moves on.
class Blocks {
public:
    explicit Blocks(const ByteSource& Source) : Source(Source) {}

    // At least Count bytes from here on are held; false where the file ends first.
    bool have(std::size_t Count)
    {
        while (Held.size() - At < Count)
            if (!more())
                return false;
        return true;
    }
    bool more()
    {
        if (Ended)
            return false;
        Base += static_cast<std::int64_t>(At);
        Held.erase(0, At);
        At = 0;
        const std::int64_t got = Source(Piece.data(), kBlock);
        if (got > 0)
            Held.append(Piece.data(), static_cast<std::size_t>(got));
        Failed = got < 0;
        Ended = got <= 0;
        return got > 0;
    }
    bool startsWith(std::string_view Text) const { return Held.compare(At, Text.size(), Text) == 0; }
    // Where Text begins from here on in what is held, or npos.
    using Searcher = std::boyer_moore_horspool_searcher<std::string_view::const_iterator>;
    std::size_t find(const Searcher& Text, std::size_t From) const
    {
        const auto found = std::search(Held.begin() + static_cast<std::ptrdiff_t>(From), Held.end(), Text);
        return found == Held.end() ? std::string::npos : static_cast<std::size_t>(found - Held.begin());
    }
    std::string_view upTo(std::size_t End) const { return std::string_view(Held).substr(At, End - At); }
    void moveTo(std::size_t End) { At = End; }
    std::size_t here() const { return At; }
    std::size_t held() const { return Held.size(); }
    std::int64_t offset() const { return Base + static_cast<std::int64_t>(At); }
    bool failed() const { return Failed; }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;

    const ByteSource& Source;
    std::vector<char> Piece = std::vector<char>(kBlock);  // read into, then added to what is held
    std::string Held;
    std::size_t At = 0;
    std::int64_t Base = 0;  // the offset of Held[0]
    bool Ended = false;
    bool Failed = false;
};

}  // namespace

Reading scanEntries(const ByteSource& Source, EntryVisitor& Visitor)
{
    static constexpr std::string_view kHeader = "<?xml version=\"1.0\"?>\r\n\r\n<entries>\r\n";
    static constexpr std::string_view kStart = "\t<entry>\r\n";
    static constexpr std::string_view kClosing = "</entries>\r\n";
    // The last line of an entry with the line end before it, which no
    // line inside an entry can hold: its "<" would be escaped.
    static constexpr std::string_view kEnd = "\r\n\t</entry>\r\n";
    static const Blocks::Searcher endSearcher(kEnd.begin(), kEnd.end());
    Blocks file(Source);
    Reading reading;
    const auto stopped = [&]() {
        reading.What = file.failed() ? Reading::Outcome::Failed : Reading::Outcome::NotTheLayout;
        reading.Offset = file.offset();
        return reading;
    };
    if (!file.have(kHeader.size()) || !file.startsWith(kHeader))
        return stopped();
    file.moveTo(file.here() + kHeader.size());
    EntryHash hash;
    Fields entry;
    for (;;) {
        if (!file.have(kClosing.size()))
            return stopped();
        if (file.startsWith(kClosing)) {
            file.moveTo(file.here() + kClosing.size());
            if (file.have(1) || file.failed())
                return stopped();
            reading.What = Reading::Outcome::Ended;
            return reading;
        }
        if (!file.have(kStart.size()) || !file.startsWith(kStart))
            return stopped();
        ++reading.Entry;
        entry.Offset = file.offset();
        hash.restart();
        bool streamed = false;  // the entry did not fit what was held, and its hash is taken in parts
        // The CR LF of the first line may be the start of the last one's.
        std::size_t from = file.here() + kStart.size() - 2;
        for (;;) {
            const std::size_t found = file.find(endSearcher, from);
            if (found != std::string::npos) {
                const std::size_t end = found + kEnd.size();
                if (streamed)
                    hash.add(file.upTo(end));
                entry.Hash = streamed ? hash.value() : hashOf(file.upTo(end));
                file.moveTo(end);
                break;
            }
            streamed = true;
            // All but the bytes that may begin the last line are the entry's.
            const std::size_t safe = std::max(from, file.held() - std::min(file.held(), kEnd.size() - 1));
            hash.add(file.upTo(safe));
            file.moveTo(safe);
            if (!file.more())
                return stopped();
            from = file.here();
        }
        entry.Length = file.offset() - entry.Offset;
        if (!Visitor.entryRead(reading.Entry, entry)) {
            reading.What = Reading::Outcome::Done;
            return reading;
        }
    }
}

}  // namespace entries
