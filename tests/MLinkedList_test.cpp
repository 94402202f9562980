#include "MLinkedList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An element that counts its own destruction.
struct Named {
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
            delete element;
        }
    }
    EXPECT_EQ(Forward(list), c.expected);
    std::string reversed(c.expected.rbegin(), c.expected.rend());
    EXPECT_EQ(Backward(list), reversed);
    EXPECT_EQ(list.Length(), static_cast<int>(c.expected.size()));
    EXPECT_EQ(refused, c.refused);
}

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
    ASSERT_TRUE(list.PointAtNextNode());
    EXPECT_EQ(list.GetCurrentData()->Name, "c");
}

struct Abc {
    Abc()
    {
        list.SetFlags(FlagSorted | FlagUseComparator);
        list.SetExternalComparator(ByName);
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
    EXPECT_FALSE(again.list.PointAtPrevNode());
}

TEST(MLinkedList, DeleteWithoutComparatorMatchesOnlyTheVeryObject)
{
    int destroyed = 0;
    MLinkedList<Named> list;
    auto* stored = new Named("a", &destroyed);
    list.Add(stored, 0);
    Named equal("a");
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
