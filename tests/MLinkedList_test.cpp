/*
 * Checks MLinkedList: where its flags place or refuse an element, how its cursor and the
 * remembered neighbours behave, who destroys the elements, and what ordered work costs. Small
 * tests fix single rules by hand. Then plain::List, a vector searched by plain scans, takes the
 * same random steps as the list, and results, cursor and length are compared as they go. Both hold
 * the same Named objects by address, but only the list destroys them, so the model must finish
 * with a name before the list deletes its element.
 */
#include "MLinkedList.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// An element that counts its own destruction.
struct Named {
    // Destroyed may be null when nobody counts; otherwise the counter must outlive the element,
    // whose destructor writes to it.
    Named(std::string Name, int* Destroyed = nullptr) : Name(std::move(Name)), Destroyed(Destroyed) {}
    ~Named()
    {
        if (Destroyed != nullptr)
            ++*Destroyed;
    }
    std::string Name;
    int* Destroyed;
};

int ByName(Named* a, Named* b) { return a->Name.compare(b->Name); }

std::string Forward(MLinkedList<Named>& list)
{
    std::string names;
    // The walk leaves the cursor on the last element, so tests read the cursor before calling this
    // or set it again afterwards.
    for (bool more = list.PointAtFirstNode(); more; more = list.PointAtNextNode())
        names += list.GetCurrentData()->Name;
    return names;
}

std::string Backward(MLinkedList<Named>& list)
{
    std::string names;
    for (bool more = list.PointAtLastNode(); more; more = list.PointAtPrevNode())
        names += list.GetCurrentData()->Name;
    return names;
}

// Names are one letter each, so the expected order and the refusals can be written as plain
// strings. The key matters only where the list does not order by comparator.
struct OrderCase {
    char flags;
    bool comparator;
    std::vector<std::pair<std::string, int>> added;  // name and key
    std::string expected;                            // names in list order
    std::string refused;                             // names whose Add returned false
};

class Order : public testing::TestWithParam<OrderCase> {};

TEST_P(Order, AddPlacesAndRefusesAsTheFlagsSay)
{
    const OrderCase& c = GetParam();
    MLinkedList<Named> list;
    list.SetFlags(c.flags);
    if (c.comparator)
        list.SetExternalComparator(ByName);
    std::string refused;
    for (const auto& [name, key] : c.added) {
        auto* element = new Named(name);
        if (!list.Add(element, key)) {
            refused += name;
            // A refused element still belongs to the caller; an accepted one is destroyed by the
            // list.
            delete element;
        }
    }
    EXPECT_EQ(Forward(list), c.expected);
    // The walk back must give the exact reverse, which shows that the links in both directions
    // agree.
    std::string reversed(c.expected.rbegin(), c.expected.rend());
    EXPECT_EQ(Backward(list), reversed);
    EXPECT_EQ(list.Length(), static_cast<int>(c.expected.size()));
    EXPECT_EQ(refused, c.refused);
}

// In the descending case A2 comes first, B7 goes before it, and C2 finds nothing smaller and goes
// to the end, after its equal A. D5 then goes before A, the first smaller key, which gives BDAC.
// In the case with a comparator but no FlagUseComparator, both "a" are accepted because their
// keys, 2 and 1, differ.
INSTANTIATE_TEST_SUITE_P(
    Flags, Order,
    testing::Values(
        // Default flags: each element goes in front, keys are not tested.
        OrderCase{FlagAllowDuplicates, false, {{"A", 1}, {"B", 1}, {"C", 1}}, "CBA", ""},
        OrderCase{FlagAllowDuplicates | FlagAddToEnd, false, {{"A", 1}, {"B", 1}, {"C", 1}}, "ABC", ""},
        // Sorted by key, duplicates refused by key.
        OrderCase{FlagSorted, false, {{"a", 5}, {"b", 1}, {"c", 3}, {"d", 3}}, "bca", "d"},
        // Descending with duplicates: the second 2 lands after the first.
        OrderCase{FlagSorted | FlagDescending | FlagAllowDuplicates,
                  false,
                  {{"A", 2}, {"B", 7}, {"C", 2}, {"D", 5}},
                  "BDAC",
                  ""},
        OrderCase{FlagSorted | FlagAllowDuplicates, false, {{"x", -1}, {"y", -5}, {"z", 0}}, "yxz", ""},
        // Sorted by comparator, a duplicate name refused.
        OrderCase{FlagSorted | FlagUseComparator, true, {{"b", 0}, {"a", 0}, {"c", 0}, {"b", 0}}, "abc", "b"},
        OrderCase{FlagSorted | FlagUseComparator | FlagDescending, true, {{"b", 0}, {"a", 0}, {"c", 0}}, "cba", ""},
        // FlagUseComparator without a comparator works by key.
        OrderCase{FlagSorted | FlagUseComparator, false, {{"a", 2}, {"b", 1}, {"c", 2}}, "ba", "c"},
        // A comparator without FlagUseComparator: Add still works by key.
        OrderCase{FlagSorted, true, {{"a", 2}, {"a", 1}}, "aa", ""},
        // FlagAddToEnd is ignored when sorting; FlagDescending without sorting.
        OrderCase{FlagSorted | FlagAddToEnd | FlagAllowDuplicates, false, {{"b", 2}, {"a", 1}}, "ab", ""},
        OrderCase{FlagDescending | FlagAllowDuplicates, false, {{"a", 1}, {"b", 2}}, "ba", ""}));

TEST(MLinkedList, NewListIsEmptyWithDefaultFlags)
{
    MLinkedList<Named> list;
    EXPECT_EQ(list.Length(), 0);
    EXPECT_EQ(list.GetFlags(), FlagAllowDuplicates);
    EXPECT_FALSE(list.PointAtFirstNode());
    EXPECT_FALSE(list.PointAtLastNode());
    EXPECT_FALSE(list.PointAtNextNode());
    EXPECT_FALSE(list.PointAtPrevNode());
    EXPECT_EQ(list.GetCurrentData(), nullptr);
}

TEST(MLinkedList, NullElementIsRefusedInEveryFlagCombination)
{
    // Runs through every setting of the low seven bits, so ownership differs from round to round.
    for (int flags = 0; flags < 128; ++flags) {
        auto* stored = new Named("a");
        {
            MLinkedList<Named> list;
            list.SetFlags(static_cast<char>(flags));
            list.SetExternalComparator(ByName);
            EXPECT_FALSE(list.Add(nullptr, 0));
            list.Add(stored, 1);
            EXPECT_FALSE(list.Add(nullptr, 2)) << flags;
            EXPECT_EQ(list.Length(), 1);
            EXPECT_FALSE(list.Find(nullptr));
            EXPECT_EQ(list.Get(nullptr), nullptr);
            EXPECT_FALSE(list.Delete(nullptr));
        }
        if (flags & FlagKeepData)
            delete stored;
    }
}

TEST(MLinkedList, FirstAddBecomesCurrentAndLaterAddsDoNotMoveTheCursor)
{
    MLinkedList<Named> list;
    list.SetFlags(FlagSorted | FlagUseComparator);
    list.SetExternalComparator(ByName);
    auto* b = new Named("b");
    list.Add(b, 0);
    EXPECT_EQ(list.GetCurrentData(), b);
    list.Add(new Named("a"), 0);
    list.Add(new Named("c"), 0);
    EXPECT_EQ(list.GetCurrentData(), b);
    // "c" was added after "b" became current, so the step reaches it only if each Add refreshes
    // the cursor's neighbours.
    ASSERT_TRUE(list.PointAtNextNode());
    EXPECT_EQ(list.GetCurrentData()->Name, "c");
}

struct Abc {
    Abc()
    {
        list.SetFlags(FlagSorted | FlagUseComparator);
        list.SetExternalComparator(ByName);
        // The member initializers below have already run when the constructor's body starts, so a,
        // b and c exist here. From then on the list owns them, and after a Delete the matching
        // pointer must not be followed.
        for (auto* element : {a, b, c})
            list.Add(element, 0);
    }
    MLinkedList<Named> list;
    Named* a = new Named("a");
    Named* b = new Named("b");
    Named* c = new Named("c");
};

TEST(MLinkedList, StepsContinueFromTheRemovedCurrentNode)
{
    for (bool forward : {true, false}) {
        Abc abc;
        abc.list.PointAtFirstNode();
        abc.list.PointAtNextNode();
        // Deleting the current element leaves the cursor on nothing but keeps both neighbours, so
        // a step either way goes on as if "b" were still there.
        ASSERT_TRUE(abc.list.Delete(abc.b));
        EXPECT_EQ(abc.list.GetCurrentData(), nullptr);
        ASSERT_TRUE(forward ? abc.list.PointAtNextNode() : abc.list.PointAtPrevNode());
        EXPECT_EQ(abc.list.GetCurrentData(), forward ? abc.c : abc.a);
    }
}

TEST(MLinkedList, AddAfterRemovingTheCurrentNodeClearsTheRememberedNeighbours)
{
    Abc abc;
    abc.list.PointAtFirstNode();
    abc.list.Delete(abc.a);
    // Before this Add a step forward would have reached "b". An Add with no current element
    // forgets the remembered neighbours, so both steps now fail until the cursor is set from an
    // end.
    abc.list.Add(new Named("d"), 0);
    EXPECT_FALSE(abc.list.PointAtNextNode());
    EXPECT_FALSE(abc.list.PointAtPrevNode());
    EXPECT_TRUE(abc.list.PointAtFirstNode());
}

TEST(MLinkedList, StepPastEitherEndKeepsTheCursor)
{
    Abc abc;
    abc.list.PointAtLastNode();
    EXPECT_FALSE(abc.list.PointAtNextNode());
    EXPECT_EQ(abc.list.GetCurrentData(), abc.c);
    abc.list.PointAtFirstNode();
    EXPECT_FALSE(abc.list.PointAtPrevNode());
    EXPECT_EQ(abc.list.GetCurrentData(), abc.a);
}

TEST(MLinkedList, RemovingARememberedNeighbourNeverLeavesTheCursorOnIt)
{
    // With a current node the neighbours are refreshed.
    Abc abc;
    abc.list.PointAtFirstNode();
    abc.list.PointAtNextNode();  // on b
    abc.list.Delete(abc.c);
    EXPECT_FALSE(abc.list.PointAtNextNode());
    EXPECT_EQ(abc.list.GetCurrentData(), abc.b);

    // Without one, the step goes on past the removed neighbour.
    Abc again;
    again.list.PointAtFirstNode();  // on a
    again.list.Delete(again.a);     // no current node, next remembered: b
    again.list.Delete(again.b);
    ASSERT_TRUE(again.list.PointAtNextNode());
    EXPECT_EQ(again.list.GetCurrentData(), again.c);
    // "a" and "b" are both gone, so "c" is now the first element and has nothing before it.
    EXPECT_FALSE(again.list.PointAtPrevNode());
}

TEST(MLinkedList, DeleteWithoutComparatorMatchesOnlyTheVeryObject)
{
    int destroyed = 0;
    MLinkedList<Named> list;
    auto* stored = new Named("a", &destroyed);
    list.Add(stored, 0);
    Named equal("a");
    // Without a comparator only the address counts, so nothing is removed, yet the result is true.
    // A caller cannot tell from it whether an element went; the length tells.
    EXPECT_TRUE(list.Delete(&equal));
    EXPECT_EQ(list.Length(), 1);
    EXPECT_TRUE(list.Find(stored));
    EXPECT_FALSE(list.Find(&equal));
    EXPECT_TRUE(list.Delete(stored));
    EXPECT_EQ(list.Length(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(MLinkedList, DeleteByComparatorRemovesFirstOrAllMatches)
{
    for (bool all : {false, true}) {
        int destroyed = 0;
        MLinkedList<Named> list;
        // The flags are combined as int, so the result is cast back to the char that SetFlags is
        // given. From x, y, x the first match alone leaves "yx", and all matches leave "y".
        list.SetFlags(static_cast<char>(FlagAllowDuplicates | FlagAddToEnd | (all ? FlagDeleteAllMatches : 0)));
        list.SetExternalComparator(ByName);
        for (const char* name : {"x", "y", "x"})
            list.Add(new Named(name, &destroyed), 0);
        Named probe("x");
        EXPECT_TRUE(list.Delete(&probe));
        EXPECT_EQ(Forward(list), all ? "y" : "yx");
        EXPECT_EQ(destroyed, all ? 2 : 1);
        Named missing("q");
        EXPECT_TRUE(list.Delete(&missing));
    }
}

TEST(MLinkedList, DeleteAllMatchesWithAStoredProbeDestroysItLast)
{
    int destroyed = 0;
    MLinkedList<Named> list;
    list.SetFlags(FlagAllowDuplicates | FlagAddToEnd | FlagDeleteAllMatches);
    list.SetExternalComparator(ByName);
    auto* first = new Named("x", &destroyed);
    list.Add(first, 0);
    list.Add(new Named("y", &destroyed), 0);
    list.Add(new Named("x", &destroyed), 0);
    // The probe is itself the first match, and it is still needed for comparison with the later
    // elements. Destroying it on the spot would leave the rest of the search reading a dead
    // object.
    EXPECT_TRUE(list.Delete(first));  // the sanitizer build catches any use after free
    EXPECT_EQ(Forward(list), "y");
    EXPECT_EQ(destroyed, 2);
}

TEST(MLinkedList, KeepDataLeavesElementsWithTheCaller)
{
    int destroyed = 0;
    Named a("a", &destroyed);
    Named b("b", &destroyed);
    Named c("c", &destroyed);
    {
        // The elements leave the list in three ways, "a" by Delete, "b" by DeleteAll and "c" with
        // the list's destructor, and none may destroy them: they are on the stack.
        MLinkedList<Named> list;
        list.SetFlags(FlagAllowDuplicates | FlagKeepData);
        list.Add(&a, 0);
        list.Add(&b, 0);
        list.Delete(&a);
        list.DeleteAll();
        list.Add(&c, 0);
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(a.Name + b.Name + c.Name, "abc");
}

TEST(MLinkedList, DeleteAllKeepsFlagsAndComparator)
{
    Abc abc;
    abc.list.DeleteAll();
    EXPECT_EQ(abc.list.Length(), 0);
    EXPECT_EQ(abc.list.GetCurrentData(), nullptr);
    abc.list.Add(new Named("b"), 0);
    abc.list.Add(new Named("a"), 0);
    // Still refused after DeleteAll, so the ban on duplicates and the comparator that finds them
    // are both in force.
    auto* duplicate = new Named("a");
    EXPECT_FALSE(abc.list.Add(duplicate, 0));
    delete duplicate;
    EXPECT_EQ(Forward(abc.list), "ab");
}

TEST(MLinkedList, DeleteCurrentNodeRemovesExactlyTheCurrentOne)
{
    // Two elements compare equal; only the current one, the second, may go.
    MLinkedList<Named> list;
    list.SetFlags(FlagAllowDuplicates | FlagAddToEnd | FlagKeepData);
    list.SetExternalComparator(ByName);
    Named first("x");
    Named second("x");
    Named last("z");
    for (Named* element : {&first, &second, &last})
        list.Add(element, 0);
    list.PointAtFirstNode();
    list.PointAtNextNode();
    ASSERT_EQ(list.GetCurrentData(), &second);
    // Deleting by comparison would take the first "x". The two addresses checked below show that
    // the one under the cursor went.
    ASSERT_TRUE(list.DeleteCurrentNode());
    list.PointAtFirstNode();
    EXPECT_EQ(list.GetCurrentData(), &first);
    list.PointAtNextNode();
    EXPECT_EQ(list.GetCurrentData(), &last);
    EXPECT_EQ(list.Length(), 2);
    EXPECT_FALSE(MLinkedList<Named>().DeleteCurrentNode());
}

TEST(MLinkedList, EveryBitSetTurnsOnEveryFlag)
{
    // Sorted descending by comparator, duplicates allowed, elements kept: the
    // list frees none of these stack objects.
    MLinkedList<Named> list;
    // FlagAddToEnd is set as well but gives way to the sorting, so "b" goes before the first "a"
    // and the second "a" after it.
    list.SetFlags(static_cast<char>(0xFF));
    list.SetExternalComparator(ByName);
    Named low("a");
    Named high("b");
    Named equal("a");
    for (Named* element : {&low, &high, &equal})
        EXPECT_TRUE(list.Add(element, 0));
    EXPECT_EQ(Forward(list), "baa");
    Named probe("a");
    list.Delete(&probe);  // FlagDeleteAllMatches
    EXPECT_EQ(Forward(list), "b");
}

}  // namespace

// ---- The index against the plain walk ---------------------------------------
//
// A vector that does what the list's rules say, one scan at a time, is the
// reference: random runs of every operation, with repeated names and keys,
// renames in place and changes of flags, must leave the indexed list with
// the same elements in the same order, the same results and the same cursor.

namespace plain {

struct Element {
    Named* Stored;
    int Key;
};

// The plain walk of every operation, over elements identified by address.
class List {
public:
    char Flags = 0;
    std::vector<Element> Elements;
    // While Current is set, the two remembered elements are its neighbours. When it is null, they
    // are those of the current element that was removed, or null.
    Named* Current = nullptr;
    Named* RememberedNext = nullptr;
    Named* RememberedPrev = nullptr;

    bool Add(Named* Data, int Key)
    {
        const bool byName = Flags & FlagUseComparator;
        // Looks through all elements instead of stopping at a greater one, since a rename or a
        // change of flags may have left them out of order.
        if (!(Flags & FlagAllowDuplicates)) {
            for (const Element& e : Elements)
                if (byName ? e.Stored->Name == Data->Name : e.Key == Key)
                    return false;
        }
        // The end is the place both for FlagAddToEnd and for a sorted element that comes before
        // none of the others.
        std::size_t at = Elements.size();
        if (Flags & FlagSorted) {
            for (std::size_t i = 0; i < Elements.size(); ++i) {
                // The new element is the left side, and only a strict difference stops the scan,
                // so it lands behind its equals: with keys 1, 3, 5 a new 3 goes to index 2.
                const int order = byName ? Data->Name.compare(Elements[i].Stored->Name)
                                         : (Key < Elements[i].Key ? -1 : Key > Elements[i].Key);
                if ((Flags & FlagDescending) ? order > 0 : order < 0) {
                    at = i;
                    break;
                }
            }
        } else if (!(Flags & FlagAddToEnd)) {
            at = 0;
        }
        Elements.insert(Elements.begin() + static_cast<std::ptrdiff_t>(at), Element{Data, Key});
        if (Elements.size() == 1)
            Current = Data;
        // With no current element this clears both remembered neighbours, as the list does on an
        // Add.
        Refresh();
        return true;
    }

    Named* Get(const std::string& Name) const
    {
        // Compares names whatever the flags say, because the random test gives the list its
        // comparator in every run. The flags choose only how Add works.
        for (const Element& e : Elements)
            if (e.Stored->Name == Name)
                return e.Stored;
        return nullptr;
    }

    bool FindKey(int Key) const
    {
        for (const Element& e : Elements)
            if (e.Key == Key)
                return true;
        return false;
    }

    // Only forgets the elements: the list it is compared with destroys them.
    void Delete(const std::string& Name)
    {
        // Goes over a copy, since Remove() erases from Elements during the loop.
        for (const Element& e : std::vector<Element>(Elements)) {
            if (e.Stored->Name != Name)
                continue;
            Remove(e.Stored);
            if (!(Flags & FlagDeleteAllMatches))
                break;
        }
    }

    void Remove(Named* Data)
    {
        const std::size_t at = IndexOf(Data);
        // Both neighbours are looked up before the erasure, which shifts the indexes.
        Named* next = at + 1 < Elements.size() ? Elements[at + 1].Stored : nullptr;
        Named* prev = at > 0 ? Elements[at - 1].Stored : nullptr;
        Elements.erase(Elements.begin() + static_cast<std::ptrdiff_t>(at));
        if (Current == Data) {
            // The remembered neighbours are left alone: they already are those of the removed
            // element, and the next step starts from them.
            Current = nullptr;
            return;
        }
        if (Current != nullptr) {
            Refresh();
            return;
        }
        // With nothing current, a remembered neighbour that goes is replaced by the one beyond it.
        // In a, b, c with "a" removed while current, RememberedNext is "b"; removing "b" makes it
        // "c".
        if (RememberedNext == Data)
            RememberedNext = next;
        if (RememberedPrev == Data)
            RememberedPrev = prev;
    }

    bool First() { return PointAt(Elements.empty() ? nullptr : Elements.front().Stored); }
    bool Last() { return PointAt(Elements.empty() ? nullptr : Elements.back().Stored); }
    bool Next() { return RememberedNext != nullptr && PointAt(RememberedNext); }
    bool Prev() { return RememberedPrev != nullptr && PointAt(RememberedPrev); }

private:
    std::size_t IndexOf(Named* Data) const
    {
        // Data must be in Elements, as the loop has no other end.
        std::size_t at = 0;
        while (Elements[at].Stored != Data)
            ++at;
        return at;
    }

    bool PointAt(Named* Data)
    {
        // A null from First() or Last() on an empty list clears the cursor and, through Refresh(),
        // both neighbours.
        Current = Data;
        Refresh();
        return Data != nullptr;
    }

    void Refresh()
    {
        RememberedNext = RememberedPrev = nullptr;
        if (Current == nullptr)
            return;
        const std::size_t at = IndexOf(Current);
        RememberedNext = at + 1 < Elements.size() ? Elements[at + 1].Stored : nullptr;
        RememberedPrev = at > 0 ? Elements[at - 1].Stored : nullptr;
    }
};

}  // namespace plain

// Both lists in order, from a walk that leaves both cursors on the last one.
void ExpectSameElements(MLinkedList<Named>& list, plain::List& reference, const std::string& step)
{
    std::vector<Named*> walked;
    for (bool more = list.PointAtFirstNode(); more; more = list.PointAtNextNode())
        walked.push_back(list.GetCurrentData());
    std::vector<Named*> expected;
    for (const plain::Element& e : reference.Elements)
        expected.push_back(e.Stored);
    ASSERT_EQ(walked, expected) << step;
    // The walk left the list's cursor on its last element; the model follows, so that later steps
    // start from the same place.
    reference.Last();
}

TEST(MLinkedList, IndexedListDoesWhatThePlainWalkDoes)
{
    // The elements are single chars, so sizeof gives their number where it is used below. None of
    // the sets has FlagKeepData, so the list destroys what it removes.
    const char flagSets[] = {
        FlagSorted | FlagUseComparator,
        FlagSorted | FlagUseComparator | FlagAllowDuplicates,
        FlagSorted | FlagUseComparator | FlagDescending | FlagAllowDuplicates,
        FlagSorted | FlagUseComparator | FlagAllowDuplicates | FlagDeleteAllMatches,
        FlagSorted,
        FlagSorted | FlagAllowDuplicates | FlagDescending,
        FlagAllowDuplicates,
    };
    std::mt19937 random(7);
    auto pick = [&random](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
    for (int run = 0; run < 300; ++run) {
        MLinkedList<Named> list;
        list.SetExternalComparator(ByName);
        plain::List reference;
        reference.Flags = flagSets[run % sizeof flagSets];
        list.SetFlags(reference.Flags);
        // At most 31 names, from 'a' up to 'a' + 30 = 127, which still fits a signed char. So few
        // names make duplicates and matches frequent.
        const int names = 2 + pick(30);
        auto someName = [&] { return std::string(1, static_cast<char>('a' + pick(names))); };
        for (int step = 0; step < 200; ++step) {
            const std::string where = "run " + std::to_string(run) + " step " + std::to_string(step);
            switch (pick(12)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                auto element = std::make_unique<Named>(someName());
                // Keys run on both sides of zero: 10 names give -5 to 4.
                const int key = pick(names) - names / 2;
                const bool added = list.Add(element.get(), key);
                ASSERT_EQ(added, reference.Add(element.get(), key)) << where;
                // Only an accepted element passes to the list; a refused one is freed by its
                // unique_ptr at the end of the case.
                if (added)
                    element.release();
                break;
            }
            case 4: {
                Named probe(someName());
                ASSERT_EQ(list.Get(&probe), reference.Get(probe.Name)) << where;
                const int key = pick(names) - names / 2;
                ASSERT_EQ(list.FindKey(key), reference.FindKey(key)) << where;
                break;
            }
            case 5: {
                Named probe(someName());
                reference.Delete(probe.Name);  // first, while the names are there to read
                list.Delete(&probe);
                ASSERT_EQ(list.GetCurrentData(), reference.Current) << where;
                break;
            }
            case 6:
                if (Named* current = list.GetCurrentData()) {
                    current->Name = someName();  // a rename in place
                    // Tells the list that the name under its cursor has changed; the element stays
                    // in its place even if that breaks the order. The model needs no call, since
                    // it reads the name from the same object.
                    list.CurrentChanged();
                }
                break;
            case 7:
                ASSERT_EQ(list.PointAtFirstNode(), reference.First()) << where;
                break;
            case 8:
                ASSERT_EQ(list.PointAtNextNode(), reference.Next()) << where;
                break;
            case 9:
                ASSERT_EQ(list.PointAtPrevNode(), reference.Prev()) << where;
                break;
            case 10:
                // One time in twenty of these steps. The elements stay as they lie, so a list
                // filled unsorted may go on under sorting flags, and both sides must then place
                // new elements by the same scan from the front.
                if (pick(20) == 0) {
                    // New flags change later operations only.
                    reference.Flags = flagSets[pick(sizeof flagSets)];
                    list.SetFlags(reference.Flags);
                } else {
                    ASSERT_EQ(list.PointAtLastNode(), reference.Last()) << where;
                }
                break;
            // The full comparison moves both cursors to the end, so it is one random step among
            // the others and not done after each.
            default:
                ExpectSameElements(list, reference, where);
                break;
            }
            ASSERT_EQ(list.GetCurrentData(), reference.Current) << where;
            ASSERT_EQ(list.Length(), static_cast<int>(reference.Elements.size())) << where;
        }
        ExpectSameElements(list, reference, "run " + std::to_string(run));
    }
}

// Filling and searching an ordered list costs a logarithm per element, also
// when the elements come in random order with repeats; and the comparator is
// still always given the element added or searched for first.
TEST(MLinkedList, OrderedInsertionAndSearchCostALogarithm)
{
    // Static, so the comparator can use them without a capture; they are set to zero below because
    // they would keep their values if the test ran again.
    static long calls;
    static long stored_first;
    static Named* incoming;
    calls = stored_first = 0;
    auto counted = [](Named* a, Named* b) {
        ++calls;
        // Counts the calls whose first argument is not the element being added or searched for, so
        // incoming has to be set before each operation.
        stored_first += a != incoming;
        return a->Name.compare(b->Name);
    };
    const int count = 20000;
    MLinkedList<Named> list;
    list.SetFlags(FlagSorted | FlagUseComparator);
    list.SetExternalComparator(counted);
    std::mt19937 random(3);
    for (int i = 0; i < count; ++i) {
        // 20000 draws from 15000 names are sure to repeat, and the repeats are refused. The probes
        // come from 20000 names, so some of them can never be found.
        auto element = std::make_unique<Named>(std::to_string(random() % (count * 3 / 4)));
        incoming = element.get();
        if (list.Add(element.get(), 0))
            element.release();
        Named probe(std::to_string(random() % count));
        incoming = &probe;
        list.Find(&probe);
        if (i % 3 == 0)
            list.Delete(&probe);
    }
    // A walk would take some count * count / 4 calls; a tree some
    // 4 * count * log2(count).
    EXPECT_LT(calls, 10L * count * 15);
    EXPECT_EQ(stored_first, 0);
}
