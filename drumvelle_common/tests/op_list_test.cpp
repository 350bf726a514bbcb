/*
 * Tests a list of untyped pointers. Values are appended or prepended, walked by iterators going
 * either way, removed at either end or under an iterator, cleared and sorted. The fixture's values
 * are addresses into values_, so Walk reads the int behind each pointer and compares orders as
 * plain vectors. Clearing drops nodes but leaves the pointed-to values alone. Removing under an
 * iterator moves that iterator on in its own direction, so a loop can remove nodes while walking.
 */
#include "drumvelle_common/op_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Values are the addresses of the elements of a fixed array.
class OpListTest : public ::testing::Test {
  protected:
    // Appends in the given order, so the list order equals the sequence.
    void Fill(OpList& list, std::initializer_list<int> order) {
        for (int i : order) list.Append(&values_[i]);
    }
    // A forward of 1 walks from head to tail, and 0 walks from tail to head.
    std::vector<int> Walk(const OpList& list, int forward) {
        std::vector<int> out;
        for (OpListIterator it = list.Begin(forward); it.IsValid(); it.Next()) {
            out.push_back(*static_cast<int*>(it.Value()));
        }
        return out;
    }
    // Index i holds i, so a walk reads back the indexes of the stored addresses.
    int values_[8] = {0, 1, 2, 3, 4, 5, 6, 7};
};

TEST_F(OpListTest, EmptyList) {
    OpList list;
    EXPECT_EQ(list.Count(), 0);
    // Removing from an empty list returns nullptr instead of failing.
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.RemoveTail(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
    // An iterator on an empty list starts invalid: its Value is nullptr and Next returns 0.
    OpListIterator it = list.Begin(1);
    EXPECT_FALSE(it.IsValid());
    EXPECT_EQ(it.Value(), nullptr);
    EXPECT_EQ(it.Next(), 0);
    // Removing under an invalid iterator changes nothing.
    list.Remove(it);
    EXPECT_EQ(list.Count(), 0);
    // Sorting an empty list must return without touching anything, whatever the comparator says.
    list.Sort([](void*, void*) { return true; });
}

TEST_F(OpListTest, EndsAndWalks) {
    OpList list;
    list.Append(&values_[2]);
    // Interleaving Prepend and Append builds 0,1,2,3 from the middle outward.
    list.Prepend(&values_[1]);
    list.Append(&values_[3]);
    list.Prepend(&values_[0]);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(Walk(list, 1), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Walk(list, 0), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(list.Tail(), &values_[3]);
    EXPECT_EQ(list.RemoveHead(), &values_[0]);
    EXPECT_EQ(list.RemoveTail(), &values_[3]);
    EXPECT_EQ(Walk(list, 1), (std::vector<int>{1, 2}));
    EXPECT_EQ(list.RemoveTail(), &values_[2]);
    EXPECT_EQ(list.RemoveTail(), &values_[1]);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Tail(), nullptr);
    list.Append(&values_[5]);  // usable again after emptying
    EXPECT_EQ(Walk(list, 0), (std::vector<int>{5}));
}

TEST_F(OpListTest, IteratorCopiesAndDirection) {
    OpList list;
    Fill(list, {0, 1, 2});
    // A default iterator is invalid until Attach binds it to a list.
    OpListIterator it;
    EXPECT_FALSE(it.IsValid());
    // Attaching with direction 0 starts at the tail, which holds 2.
    it.Attach(list, 0);
    EXPECT_EQ(it.Value(), &values_[2]);
    OpListIterator copy;
    // A copy walks on its own: moving copy leaves it on 2.
    copy = it;
    // Next returns 1 while it lands on a node.
    EXPECT_EQ(copy.Next(), 1);
    EXPECT_EQ(copy.Value(), &values_[1]);
    EXPECT_EQ(it.Value(), &values_[2]);
    // The direction can flip mid-walk, so from 1 a forward step reaches 2.
    copy.SetForward(1);
    copy.Next();
    EXPECT_EQ(copy.Value(), &values_[2]);
    // A forward step from the tail goes past the end, and further steps stay there.
    EXPECT_EQ(copy.Next(), 0);
    EXPECT_EQ(copy.Next(), 0);  // stays past the end
}

TEST_F(OpListTest, RemoveUnderIterator) {
    // Steps are counted from the iterator's start. In "head backward" the walk starts at 3 and
    // three steps reach 0. Removing 0 moves the iterator backward past the end, so it becomes
    // invalid.
    struct Case {
        const char* name;
        int forward;
        int steps;  // steps from the start before removing
        std::vector<int> left;
        int value_after;  // -1: past the end
    } cases[] = {
        {"last node forward", 1, 3, {0, 1, 2}, -1}, {"head forward", 1, 0, {1, 2, 3}, 1},
        {"middle forward", 1, 1, {0, 2, 3}, 2},     {"head backward", 0, 3, {1, 2, 3}, -1},
        {"tail backward", 0, 0, {0, 1, 2}, 2},      {"middle backward", 0, 1, {0, 1, 3}, 1},
    };
    for (const Case& c : cases) {
        OpList list;
        Fill(list, {0, 1, 2, 3});
        OpListIterator it = list.Begin(c.forward);
        for (int i = 0; i < c.steps; ++i) it.Next();
        list.Remove(it);
        EXPECT_EQ(list.Count(), 3) << c.name;
        EXPECT_EQ(Walk(list, 1), c.left) << c.name;
        // The backward walk checks that the links in the other direction stayed consistent after
        // removal.
        EXPECT_EQ(Walk(list, 0), std::vector<int>(c.left.rbegin(), c.left.rend())) << c.name;
        if (c.value_after < 0) {
            EXPECT_FALSE(it.IsValid()) << c.name;
        } else {
            ASSERT_TRUE(it.IsValid()) << c.name;
            EXPECT_EQ(*static_cast<int*>(it.Value()), c.value_after) << c.name;
        }
    }
}

TEST_F(OpListTest, RemoveEveryNodeWhileWalking) {
    OpList list;
    Fill(list, {0, 1, 2, 3, 4});
    OpListIterator it = list.Begin(1);
    // Next is called only when nothing was removed, since Remove already moves the iterator on.
    // Calling both would skip a node: 0, 2 and 4 go, leaving 1 and 3.
    while (it.IsValid()) {
        if (*static_cast<int*>(it.Value()) % 2 == 0) {
            list.Remove(it);
        } else {
            it.Next();
        }
    }
    EXPECT_EQ(Walk(list, 1), (std::vector<int>{1, 3}));
}

// The list holds pointers only, and the same pointer may be stored twice.
TEST_F(OpListTest, ClearKeepsValues) {
    OpList list;
    std::string a("alive");
    list.Append(&a);
    list.Append(&a);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(a, "alive");
    // IsValid returns an int, so it is compared with 0.
    EXPECT_EQ(list.Begin(1).IsValid(), 0);
}

TEST_F(OpListTest, Sort) {
    // The comparator returns whether its first value is smaller than its second. The cases show
    // this gives ascending order.
    auto less = [](void* later, void* earlier) { return *static_cast<int*>(later) < *static_cast<int*>(earlier); };
    struct Case {
        std::vector<int> in;
        std::vector<int> out;
    } cases[] = {
        {{3, 1, 2}, {1, 2, 3}},       {{7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{0, 1, 2}, {0, 1, 2}},       {{5}, {5}},
        {{2, 2, 1, 1}, {1, 1, 2, 2}}, {{1, 0}, {0, 1}},
    };
    for (const Case& c : cases) {
        OpList list;
        for (int i : c.in) list.Append(&values_[i]);
        list.Sort(less);
        EXPECT_EQ(Walk(list, 1), c.out);
        // Sorting keeps every node.
        EXPECT_EQ(list.Count(), static_cast<int32_t>(c.in.size()));
    }
}

}  // namespace
