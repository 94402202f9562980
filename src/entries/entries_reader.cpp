#include "entries_reader.h"

#include "entries_id.h"
#include "utf8.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace entries {

namespace {

// No line the program writes comes near this: a field of 255 typed bytes is
// at most five times as long escaped.
constexpr std::size_t kLongestLine = 1 << 16;
constexpr std::size_t kChunk = std::size_t{1} << 18;
constexpr std::size_t kLongestEntity = 5;     // "&amp;"
constexpr std::size_t kLongestCharacter = 4;  // in UTF-8

// Text to be taken as it stands is printable ASCII but "&", "<" and ">".
// Of eight bytes in a word, the top bit of each that may be anything else
// is set: a byte below a space borrows into its top bit, one at or above
// 0x80 has it, and, with every top bit clear, a byte that XOR makes zero
// borrows when one is taken from it ("<" and ">" differ only in the bit
// 0x02, so one test finds both). A borrow sets the top bit of the byte it
// comes out of, so the first byte marked has none coming in: it is the
// first that is not plain, where the word holds the bytes in memory order.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kTopBits = 0x8080808080808080;

std::uint64_t notPlainIn(std::uint64_t Word)
{
    return ((Word - kOnes * ' ') | Word | ((Word ^ (kOnes * '&')) - kOnes) |
            (((Word | (kOnes * 0x02)) ^ (kOnes * '>')) - kOnes)) &
           kTopBits;
}

std::uint64_t wordAt(const unsigned char* Bytes)
{
    std::uint64_t word = 0;
    std::memcpy(&word, Bytes, sizeof word);
    return word;
}

bool plainByte(unsigned char C) { return C >= 0x20 && C < 0x80 && C != '&' && C != '<' && C != '>'; }

// Where in the eight bytes at Bytes, whose word has Marks, the first that
// is not plain lies.
std::size_t firstNotPlain(const unsigned char* Bytes, std::uint64_t Marks)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static_cast<void>(Bytes);
    return static_cast<std::size_t>(__builtin_ctzll(Marks)) / 8;
#else
    static_cast<void>(Marks);
    std::size_t at = 0;
    while (plainByte(Bytes[at]))
        ++at;
    return at;
#endif
}

#if defined(__SSE2__)
// Sixteen bytes at a time where the processor has the instructions for it:
// a mark for each byte that is below a space or at or above 0x80 (negative
// as signed), or "&", "<" or ">".
__m128i notPlainMarks(const unsigned char* Bytes)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes));
    return _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'))),
        _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x02)), _mm_set1_epi8('>')));
}

std::size_t plainWords(const unsigned char* Bytes, std::size_t Length, std::size_t At, bool& Found)
{
    while (At + 64 <= Length && _mm_movemask_epi8(_mm_or_si128(
                                    _mm_or_si128(notPlainMarks(Bytes + At), notPlainMarks(Bytes + At + 16)),
                                    _mm_or_si128(notPlainMarks(Bytes + At + 32), notPlainMarks(Bytes + At + 48)))) == 0)
        At += 64;
    for (; At + 16 <= Length; At += 16) {
        if (const int marks = _mm_movemask_epi8(notPlainMarks(Bytes + At)); marks != 0) {
            Found = true;
            return At + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(marks)));
        }
    }
    return At;
}
#else
std::size_t plainWords(const unsigned char* Bytes, std::size_t Length, std::size_t At, bool& Found)
{
    while (At + 32 <= Length && (notPlainIn(wordAt(Bytes + At)) | notPlainIn(wordAt(Bytes + At + 8)) |
                                 notPlainIn(wordAt(Bytes + At + 16)) | notPlainIn(wordAt(Bytes + At + 24))) == 0)
        At += 32;
    return At;
}
#endif

// Where the first byte from At on that is not plain text lies, or Length:
// many bytes at a time where they are plain, as most text is.
std::size_t plainFrom(const unsigned char* Bytes, std::size_t Length, std::size_t At)
{
    bool found = false;
    At = plainWords(Bytes, Length, At, found);
    if (found)
        return At;
    for (; At + 8 <= Length; At += 8)
        if (const std::uint64_t marks = notPlainIn(wordAt(Bytes + At)); marks != 0)
            return At + firstNotPlain(Bytes + At, marks);
    while (At < Length && plainByte(Bytes[At]))
        ++At;
    return At;
}

// The entity at Stored[At], which begins with "&": its character, and its
// length (0 where it is none the program writes).
std::size_t entityAt(std::string_view Stored, std::size_t At, char& Character)
{
    static constexpr struct {
        std::string_view Entity;
        char Character;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#13;", '\r'}};
    for (const auto& entity : kEntities) {
        if (Stored.compare(At, entity.Entity.size(), entity.Entity) == 0) {
            Character = entity.Character;
            return entity.Entity.size();
        }
    }
    return 0;
}

// Where a text the program writes goes on after the byte at Stored[At],
// which is not plain: past a tab, past an entity (whose character Entity
// gets; else it gets 0), or past a well-formed character that is neither
// U+FFFE nor U+FFFF (written as U+FFFD). At itself where none begins there:
// a control character (CR is written as a reference) or other markup.
std::size_t pastNotPlain(std::string_view Stored, std::size_t At, char& Entity)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(Stored.data());
    const unsigned char c = bytes[At];
    Entity = 0;
    if (c == '\t')
        return At + 1;
    if (c == '&')
        return At + entityAt(Stored, At, Entity);
    if (c < 0x80)
        return At;
    const utf8::Character character = utf8::characterAt(bytes, Stored.size(), At);
    return character.WellFormed && !utf8::isNonCharacter(bytes + At, character.Length) ? At + character.Length : At;
}

// The text as typed, unescaped into Text unless it is null, where it is
// one the program writes (pastNotPlain()). One pass, many bytes at a time
// where the text is plain.
bool unescape(std::string_view Stored, std::string* Text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(Stored.data());
    const std::size_t length = Stored.size();
    if (Text != nullptr)
        Text->clear();
    std::size_t copied = 0;  // Stored up to here is in Text
    for (std::size_t at = plainFrom(bytes, length, 0); at < length; at = plainFrom(bytes, length, at)) {
        char entity = 0;
        const std::size_t after = pastNotPlain(Stored, at, entity);
        if (after == at)
            return false;
        if (entity != 0 && Text != nullptr) {
            Text->append(Stored.data() + copied, at - copied).push_back(entity);
            copied = after;
        }
        at = after;
    }
    if (Text != nullptr)
        Text->append(Stored.data() + copied, length - copied);
    return true;
}

// Reads a source's next piece on a thread of its own while the caller works
// on the one before, so that copying a long file out of the system's cache
// costs the caller no time. One read at a time, in the order asked.
class ReadAhead {
public:
    explicit ReadAhead(const ByteSource& Source) : Source(Source) {}
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead()
    {
        if (!Reader.joinable())
            return;
        {
            const std::lock_guard<std::mutex> held(Guard);
            Stopping = true;
        }
        Changed.notify_one();
        Reader.join();  // after the read under way, which writes into the caller's buffer
    }

    // Count bytes into Into, read while the caller goes on; at once where
    // no thread can be had.
    void ask(char* Into, std::size_t Count)
    {
        {
            const std::lock_guard<std::mutex> held(Guard);
            Asked = {Into, Count};
            Answered = false;
        }
        if (!Reader.joinable() && !startReader()) {
            Got = Source(Into, Count);
            Answered = true;
            return;
        }
        Changed.notify_one();
    }
    // What the read asked last returned, once it has.
    std::int64_t got()
    {
        std::unique_lock<std::mutex> held(Guard);
        Changed.wait(held, [this] { return Answered; });
        return Got;
    }

private:
    bool startReader()
    {
        try {
            Reader = std::thread(&ReadAhead::readWhatIsAsked, this);
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    void readWhatIsAsked()
    {
        std::unique_lock<std::mutex> held(Guard);
        for (;;) {
            Changed.wait(held, [this] { return Stopping || Asked.first != nullptr; });
            if (Stopping)
                return;
            const std::pair<char*, std::size_t> asked = std::exchange(Asked, {nullptr, 0});
            held.unlock();
            const std::int64_t got = Source(asked.first, asked.second);
            held.lock();
            Got = got;
            Answered = true;
            Changed.notify_one();
        }
    }

    const ByteSource& Source;
    std::mutex Guard;
    std::condition_variable Changed;
    std::pair<char*, std::size_t> Asked{nullptr, 0};
    bool Answered = false;
    std::int64_t Got = 0;
    bool Stopping = false;
    std::thread Reader;
};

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
        const std::string_view rest(Buffer + HashFrom, Start - HashFrom);
        EntryHash* const hash = Hashing;
        Hashing = nullptr;
        if (!Streamed)
            return hashOf(rest);
        hash->add(rest);
        return hash->value();
    }

    // NotALine: too long, not ended by CR LF, or (passTextLines()) not a text.
    enum class Got { Line, End, NotALine, Failed };
    Got next(std::string_view& Line, std::int64_t& At)
    {
        for (;;) {
            if (const void* found = std::memchr(Buffer + Start, '\n', Size - Start)) {
                const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - Buffer);
                return take(end, end + 1, Line, At);
            }
            At = Offset;
            if (Ended)
                return Start == Size ? Got::End : Got::NotALine;  // a last line without its end
            if (const Got read = readMore(); read != Got::Line)
                return read;
        }
    }

    // The next line, found by the pass that tells whether it is plain
    // text, as most lines of a message are; where it is not, as next()
    // finds it, Plain then false.
    Got nextText(std::string_view& Line, std::int64_t& At, bool& Plain)
    {
        const std::size_t end = plainFrom(reinterpret_cast<const unsigned char*>(Buffer), Size, Start);
        Plain = end + 1 < Size && Buffer[end] == '\r' && Buffer[end + 1] == '\n' && end - Start <= kLongestLine;
        if (!Plain)
            return next(Line, At);
        At = Offset;
        Line = std::string_view(Buffer + Start, end - Start);
        takeLine(end + 2);
        return Got::Line;
    }

    // Takes every line up to and including the line Last, each a text the
    // program writes (unescape()), and hands none on: one pass over bytes
    // that are most often plain, with no line held apart. At is where the
    // line it stopped at begins.
    Got passTextLines(std::string_view Last, std::int64_t& At)
    {
        for (;;) {  // at the start of a line
            At = Offset;
            if (Size - Start < Last.size() + 2 && !Ended) {
                if (const Got read = readMore(); read != Got::Line)
                    return read;
                continue;
            }
            if (Buffer[Start] == Last.front() && lineIs(Last)) {
                takeLine(Start + Last.size() + 2);
                return Got::Line;
            }
            if (const Got passed = passTextLine(); passed != Got::Line)
                return passed;
        }
    }

private:
    // Takes the line that begins at Start, a text.
    Got passTextLine()
    {
        for (std::size_t at = Start;;) {
            at = plainFrom(reinterpret_cast<const unsigned char*>(Buffer), Size, at);
            if (at - Start > kLongestLine)
                return Got::NotALine;
            if (Size - at < (at == Size ? 1 : bytesToTell(at))) {
                if (Ended) {
                    if (at == Size)
                        return Start == Size ? Got::End : Got::NotALine;
                } else {
                    if (const Got read = readMore(at); read != Got::Line)
                        return read;
                    continue;
                }
            }
            if (Buffer[at] == '\r' && at + 1 < Size && Buffer[at + 1] == '\n') {
                takeLine(at + 2);
                return Got::Line;
            }
            char entity = 0;
            const std::size_t after = pastNotPlain(std::string_view(Buffer, Size), at, entity);
            if (after == at)
                return Got::NotALine;
            at = after;
        }
    }

    // Every line the program writes ends in CR LF.
    Got take(std::size_t End, std::size_t Next, std::string_view& Line, std::int64_t& At)
    {
        At = Offset;
        if (End == Start || Buffer[End - 1] != '\r' || End - 1 - Start > kLongestLine)
            return Got::NotALine;
        Line = std::string_view(Buffer + Start, End - 1 - Start);
        takeLine(Next);
        return Got::Line;
    }
    void takeLine(std::size_t Next)
    {
        Offset += static_cast<std::int64_t>(Next - Start);
        LastStart = Start;
        Start = Next;
    }

    bool lineIs(std::string_view Text) const
    {
        const std::string_view held(Buffer + Start, Size - Start);
        return held.size() >= Text.size() + 2 && held.compare(0, Text.size(), Text) == 0 &&
               held.compare(Text.size(), 2, "\r\n") == 0;
    }
    // How many bytes the one at At needs held to be told: a line end's, an
    // entity's, a character's.
    std::size_t bytesToTell(std::size_t At) const
    {
        const auto c = static_cast<unsigned char>(Buffer[At]);
        return c == '\r' ? 2 : c == '&' ? kLongestEntity : c >= 0x80 ? kLongestCharacter : 1;
    }
    // The line begun goes to the front of the buffer, and the file's next
    // bytes after it; Line where some were read, At (a place in the line)
    // moving with it.
    Got readMore(std::size_t& At)
    {
        const std::size_t from = Start;
        const Got read = readMore();
        At = Start + (At - from);
        return read;
    }
    Got readMore()
    {
        if (Size - Start > kLongestLine)
            return Got::NotALine;
        if (Hashing != nullptr) {
            Hashing->add(std::string_view(Buffer + HashFrom, Start - HashFrom));
            Streamed = true;
        }
        const std::int64_t got = Ahead ? nextPieceReadAhead() : nextPiece();
        HashFrom = Start;
        if (got < 0)
            return Got::Failed;
        Size += static_cast<std::size_t>(got);
        Ended = got == 0;
        return Got::Line;
    }
    // The line begun goes to the front of the buffer, and what is read
    // after it; a file that fills the buffer is read ahead from then on.
    std::int64_t nextPiece()
    {
        std::memmove(Buffer, Buffer + Start, Size - Start);
        Size -= Start;
        Start = 0;
        const std::size_t room = kBufferSize - Size;
        const std::int64_t got = Source(Buffer + Size, room);
        if (got == static_cast<std::int64_t>(room)) {
            Pieces[1] = std::vector<char>(kBufferSize);
            Ahead = std::make_unique<ReadAhead>(Source);
            Ahead->ask(Pieces[1].data() + kPieceAt, kChunk);
        }
        return got;
    }
    // The piece read ahead comes after the line begun, which is copied to
    // just before it; the next is read into the buffer left.
    std::int64_t nextPieceReadAhead()
    {
        const std::int64_t got = Ahead->got();
        char* const next = Pieces[Buffer == Pieces[0].data() ? 1 : 0].data();
        const std::size_t begun = Size - Start;
        std::memcpy(next + kPieceAt - begun, Buffer + Start, begun);
        char* const left = Buffer;
        Buffer = next;
        Start = kPieceAt - begun;
        Size = kPieceAt;
        if (got > 0)
            Ahead->ask(left + kPieceAt, kChunk);
        return got;
    }

    // A line begun and a piece of the file after it: a line longer than
    // kLongestLine is none the program writes.
    static constexpr std::size_t kPieceAt = kLongestLine + 1;
    static constexpr std::size_t kBufferSize = kPieceAt + kChunk;
    const ByteSource& Source;
    std::vector<char> Pieces[2] = {std::vector<char>(kBufferSize), {}};  // the second once read ahead
    char* Buffer = Pieces[0].data();
    std::unique_ptr<ReadAhead> Ahead;  // after the buffers, so that a read under way ends before they go
    std::size_t Size = 0;              // of Buffer, what is held
    std::size_t Start = 0;
    std::size_t LastStart = 0;  // of the last line taken
    std::int64_t Offset = 0;    // of Buffer[Start] in the file
    bool Ended = false;
    EntryHash* Hashing = nullptr;
    std::size_t HashFrom = 0;
    bool Streamed = false;  // part of what is hashed was added before the buffer moved on
};

bool startsWith(std::string_view Text, std::string_view Start) { return Text.substr(0, Start.size()) == Start; }

bool endsWith(std::string_view Text, std::string_view End)
{
    return Text.size() >= End.size() && Text.substr(Text.size() - End.size()) == End;
}

// A field's line, "\t\t<Tag>text</Tag>".
struct Tag {
    // The text of Line, unescaped into Text unless it is null.
    bool read(std::string_view Line, std::string* Text) const
    {
        return Line.size() >= Open.size() + Close.size() && startsWith(Line, Open) && endsWith(Line, Close) &&
               unescape(Line.substr(Open.size(), Line.size() - Open.size() - Close.size()), Text);
    }
    std::string_view Open;
    std::string_view Close;
};

// Known while compiling, so that each comparison is made in place.
constexpr Tag kTitle{"\t\t<title>", "</title>"};
constexpr Tag kMessage{"\t\t<message>", "</message>"};
constexpr Tag kEmail{"\t\t<email>", "</email>"};
constexpr Tag kUser{"\t\t<user>", "</user>"};
constexpr Tag kDate{"\t\t<date>", "</date>"};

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
        if (Entry.UnixStyle && message == nullptr) {
            if (!taken(File.passTextLines("\t\t</message>", Result.Offset)))
                return false;
        } else if (Entry.UnixStyle) {
            for (;;) {
                bool plain = false;
                if (!taken(File.nextText(Line, Result.Offset, plain)))
                    return false;
                if (plain) {
                    Visitor.messageLine(Result.Entry, Line);
                    continue;
                }
                if (Line == "\t\t</message>")
                    break;
                std::string_view text;
                if (!textOf(Line, text))
                    return false;
                Visitor.messageLine(Result.Entry, text);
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

    bool next() { return taken(File.next(Line, Result.Offset)); }
    bool taken(Lines::Got What)
    {
        switch (What) {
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
    // The text of a stored line: the line itself where it is plain, as most
    // are, else unescaped into Text.
    bool textOf(std::string_view Stored, std::string_view& Typed)
    {
        if (plainFrom(reinterpret_cast<const unsigned char*>(Stored.data()), Stored.size(), 0) == Stored.size()) {
            Typed = Stored;
            return true;
        }
        if (!unescape(Stored, &Text))
            return false;
        Typed = Text;
        return true;
    }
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
