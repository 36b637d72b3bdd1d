// UTList: every operation is followed by a full walk in both directions that
// must agree with the count; a counting allocation hook proves each node is
// freed exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <random>
#include <regex>
#include <set>
#include <vector>

#include "shared/indgen.h"
#include "shared/libcxxutil/ut_list.h"
#include "support/alloc_count.h"
#include "support/child.h"

namespace {

// Exercises a doubly linked list whose untyped base links nodes while the typed UTList<T> converts
// values to and from them. A test builds a list, applies an operation and hands the list to
// walk(), which checks the links and returns the raw 64-bit slots to compare. Lists are emptied
// before their test ends, since TearDown() expects no live allocation, and a node that was
// unlinked by hand belongs to the test until it is freed or linked again. The last test runs
// random operations on a pair of lists and on std::list models side by side.
class ListTest : public ::testing::Test {
 protected:
  h7ftest::AllocCount blocks;
  void TearDown() override { EXPECT_EQ(blocks.live(), 0u) << "nodes leaked"; }
};

// Walks forward and backward; both walks must see count nodes, the same
// nodes, and end at tail/head with NULL outer links. Returns the values.
std::vector<uint64_t> walk(const UTListBase &list) {
  std::vector<UTListNode *> fwd, bwd;
  if (list.head()) {
    EXPECT_EQ(list.head()->prev, nullptr);
  }
  if (list.tail()) {
    EXPECT_EQ(list.tail()->next, nullptr);
  }
  // An empty list has both ends null; one null end alone means that an operation forgot the other.
  EXPECT_EQ(list.head() == nullptr, list.tail() == nullptr);
  UTListNode *last = nullptr;
  // The size test allows one node more than the count, so a ring of links ends the loop and shows
  // up as a wrong size: with a count of 3 it stops after 4 nodes.
  for (UTListNode *n = list.head(); n && fwd.size() <= size_t(list.count()); n = n->next) {
    if (last) {
      EXPECT_EQ(n->prev, last);
    }
    fwd.push_back(n);
    last = n;
  }
  EXPECT_EQ(last, list.tail());
  for (UTListNode *n = list.tail(); n && bwd.size() <= size_t(list.count()); n = n->prev)
    bwd.push_back(n);
  EXPECT_EQ(fwd.size(), size_t(list.count()));
  std::reverse(bwd.begin(), bwd.end());
  // Node addresses are compared, not values, so equal values cannot hide a node that is linked in
  // the wrong place.
  EXPECT_EQ(fwd, bwd);
  std::vector<uint64_t> values;
  // These are raw slots: an int32_t of -2 appears as 0xFFFFFFFE.
  for (UTListNode *n : fwd) values.push_back(n->value);
  return values;
}

using V = std::vector<uint64_t>;

// Appends to what the list already holds and does not clear it first.
void fill(UTList<int32_t> &list, std::initializer_list<int32_t> values) {
  for (int32_t v : values) list.pushBackInt(&v);
}

// An index equal to the count gives null, which the list calls take as the end; a larger one would
// read through null.
UTListNode *nodeAt(const UTListBase &list, int i) {
  UTListNode *n = list.head();
  while (i-- > 0) n = n->next;
  return n;
}

TEST_F(ListTest, EmptyListAndSingleNodeLinks) {
  UTList<void *> list;
  EXPECT_EQ(walk(list), V{});
  EXPECT_TRUE(list.empty());
  UTListNode *n = UTListBase::allocNode(8);
  n->value = 7;
  list.pushFront(n);
  EXPECT_EQ(list.head(), n);
  EXPECT_EQ(list.tail(), n);
  EXPECT_EQ(walk(list), V{7});
  // Unlinking does not free, so the node is the caller's again and has to be released below.
  list.unlink(n);
  EXPECT_EQ(walk(list), V{});
  EXPECT_EQ(list.head(), nullptr);
  UTListBase::freeNode(n);
}

TEST_F(ListTest, InsertBeforeNullAppendsAndBeforeHeadPrepends) {
  UTList<int32_t> list;
  fill(list, {1, 2});
  UTListNode *a = UTListBase::allocNode(8);
  a->value = 9;
  // A null position means the end of the list, so the tail has to move to the new node.
  list.insertBefore(nullptr, a);
  EXPECT_EQ(walk(list), (V{1, 2, 9}));
  UTListNode *b = UTListBase::allocNode(8);
  b->value = 8;
  list.insertBefore(list.head(), b);
  EXPECT_EQ(walk(list), (V{8, 1, 2, 9}));
  UTListNode *c = UTListBase::allocNode(8);
  c->value = 5;
  // Index 2 of 8, 1, 2, 9 is the node with 2, so 5 lands between 1 and 2.
  list.insertBefore(nodeAt(list, 2), c);
  EXPECT_EQ(walk(list), (V{8, 1, 5, 2, 9}));
  list.clear();
  EXPECT_EQ(walk(list), V{});
}

TEST_F(ListTest, UnlinkKeepsTheNodesOwnLinks) {
  UTList<int32_t> list;
  fill(list, {1, 2, 3});
  UTListNode *mid = nodeAt(list, 1);
  UTListNode *first = list.head(), *last = list.tail();
  list.unlink(mid);
  EXPECT_EQ(walk(list), (V{1, 3}));
  // The neighbours no longer point to the node, but it still points to them, so a caller who holds
  // it can go on walking from there.
  EXPECT_EQ(mid->prev, first);
  EXPECT_EQ(mid->next, last);
  UTListBase::freeNode(mid);
  list.clear();
}

TEST_F(ListTest, PushBackIntStoresTheLowThirtyTwoBits) {
  UTList<int32_t> list;
  int32_t v = -1;
  UTListNode *n = list.pushBackInt(&v);
  EXPECT_EQ(n, list.tail());
  // The upper half of the slot is zero, not a copy of the sign: -1 is stored as 0x00000000FFFFFFFF
  // and narrows back to -1.
  EXPECT_EQ(n->value, 0xFFFFFFFFull);
  EXPECT_EQ(UTList<int32_t>::valueOf(n), -1);
  list.clear();
}

TEST_F(ListTest, EraseReturnsFollowerAndRangeErasesUpToLast) {
  UTList<int32_t> list;
  fill(list, {1, 2, 3, 4, 5});
  // The tail has no follower, so the result is null, which ends a loop that erases as it walks.
  EXPECT_EQ(list.erase(list.tail()), nullptr);
  EXPECT_EQ(walk(list), (V{1, 2, 3, 4}));
  UTListNode *four = list.tail();
  UTListNode *three = nodeAt(list, 2);
  EXPECT_EQ(list.erase(nodeAt(list, 1)), three);
  EXPECT_EQ(walk(list), (V{1, 3, 4}));
  // The range is half open: 1 and 3 go, while 4, the node given as last, stays and is returned.
  EXPECT_EQ(list.eraseRange(list.head(), four), four);
  EXPECT_EQ(walk(list), (V{4}));
  fill(list, {6, 7});
  // A null last erases to the end, here 4, 6 and 7.
  EXPECT_EQ(list.eraseRange(list.head(), nullptr), nullptr);
  EXPECT_EQ(walk(list), V{});
}

TEST_F(ListTest, EraseWhileWalking) {
  UTList<int32_t> list;
  fill(list, {1, 2, 3, 4, 5, 6});
  // The next node comes from erase() when the current one goes, because reading n->next afterwards
  // would touch freed memory.
  for (UTListNode *n = list.head(); n;) n = (n->value % 2 == 0) ? list.erase(n) : n->next;
  EXPECT_EQ(walk(list), (V{1, 3, 5}));
  list.clear();
}

struct ValuesCase {
  std::vector<int32_t> in;
  int32_t remove;
  // Each equal value goes, wherever it stands: removing 3 from 3, 3, 1, 3, 3 leaves 1.
  V afterRemove;
  // Only equal neighbours are joined: 1, 1, 1, 2, 2 becomes 1, 2, but 1, 2, 1 stays because its
  // equals are not adjacent.
  V afterUnique;
};

TEST_F(ListTest, RemoveValueAndUniqueTable) {
  const ValuesCase cases[] = {
      {{}, 1, {}, {}},
      {{1, 1}, 2, {1, 1}, {1}},
      {{1, 2, 1}, 1, {2}, {1, 2, 1}},
      {{1, 1, 1, 2, 2}, 1, {2, 2}, {1, 2}},
      {{3, 3, 1, 3, 3}, 3, {1}, {3, 1, 3}},
      {{5}, 5, {}, {5}},
  };
  for (const ValuesCase &c : cases) {
    // Both operations change the list, so each gets its own copy of the input.
    UTList<int32_t> a, b;
    for (int32_t v : c.in) {
      a.pushBackInt(&v);
      b.pushBackInt(&v);
    }
    a.removeValue(c.remove);
    EXPECT_EQ(walk(a), c.afterRemove);
    b.unique();
    EXPECT_EQ(walk(b), c.afterUnique);
    a.clear();
    b.clear();
  }
}

TEST_F(ListTest, FindValueAndFindIf) {
  UTList<int32_t> list;
  fill(list, {4, 7, 9, 7});
  // Two nodes hold 7; the search runs from the head and gives the first.
  EXPECT_EQ(list.findValue(int32_t{7}), nodeAt(list, 1));
  EXPECT_EQ(list.findValue(int32_t{8}), nullptr);
  int32_t limit = 8;
  // The function has no captures, so the limit reaches it through the context pointer. With 8 the
  // first larger value is 9, at index 2.
  UTListNode *big = list.findIf(&limit, [](UTListNode *n, void *arg) {
    return UTList<int32_t>::valueOf(n) > *static_cast<int32_t *>(arg);
  });
  EXPECT_EQ(big, nodeAt(list, 2));
  limit = 100;
  EXPECT_EQ(list.findIf(&limit, [](UTListNode *n, void *arg) {
    return UTList<int32_t>::valueOf(n) > *static_cast<int32_t *>(arg);
  }),
            nullptr);
  list.clear();
}

TEST_F(ListTest, ReverseExchangesLinksAndEnds) {
  UTList<int32_t> list;
  // Reversing must also work with no node and with a single one, whose links are both null.
  list.reverse();
  fill(list, {1});
  list.reverse();
  EXPECT_EQ(walk(list), (V{1}));
  fill(list, {2, 3});
  UTListNode *one = list.head(), *three = list.tail();
  list.reverse();
  EXPECT_EQ(walk(list), (V{3, 2, 1}));
  // The nodes themselves change ends instead of swapping values, so pointers held from outside
  // keep their value.
  EXPECT_EQ(list.head(), three);
  EXPECT_EQ(list.tail(), one);
  list.clear();
}

TEST_F(ListTest, SortByValuesRelinksTheNodes) {
  UTList<int32_t> list;
  fill(list, {3, 1, 2});
  // Remembers the node addresses, to show below that sorting relinks these nodes and makes no new
  // ones.
  std::set<UTListNode *> nodes{list.head(), list.head()->next, list.tail()};
  list.sort(false, nullptr, UTListBase::compareValues);
  EXPECT_EQ(walk(list), (V{1, 2, 3}));
  EXPECT_EQ(list.head()->prev, nullptr);
  EXPECT_EQ(list.tail()->next, nullptr);
  EXPECT_EQ((std::set<UTListNode *>{list.head(), list.head()->next, list.tail()}), nodes);
  list.clear();
}

TEST_F(ListTest, CompareByValueCallsTheContextFunction) {
  UTList<int32_t> list;
  fill(list, {1, 5, 3, 4});
  // The signs are turned round, so larger values come first.
  UTListValueCompare descending = [](uint64_t a, uint64_t b) { return a < b ? 1 : (a > b ? -1 : 0); };
  // The context carries the comparison function itself, and compareByValue calls it with the two
  // slots: 1, 5, 3, 4 becomes 5, 4, 3, 1.
  list.sort(true, reinterpret_cast<void *>(descending), UTListBase::compareByValue);
  EXPECT_EQ(walk(list), (V{5, 4, 3, 1}));
  list.clear();
}

// At 24 bytes a record does not fit in one 64-bit slot. The values from walk() cannot show it
// whole, so for records walk() serves to check the links and valueOf() to read the content.
struct Record {
  int32_t key;
  int32_t seq;
  uint64_t payload[2];
};

TEST_F(ListTest, StableSortOfRecordsKeepsEqualsInOrder) {
  UTList<Record> list;
  const int32_t keys[] = {2, 1, 2, 0, 1, 2, 0, 1, 1, 2};
  for (int32_t i = 0; i < 10; ++i) list.pushBackValue(Record{keys[i], i, {uint64_t(i), ~uint64_t(i)}});
  walk(list);
  // As with qsort(), the arguments point to the elements, and the elements are node pointers,
  // hence the double indirection.
  list.sort(true, nullptr, [](void *, const void *a, const void *b) {
    const Record &ra = UTList<Record>::valueOf(*static_cast<UTListNode *const *>(a));
    const Record &rb = UTList<Record>::valueOf(*static_cast<UTListNode *const *>(b));
    // The keys are 0 to 2, so the difference cannot overflow.
    return ra.key - rb.key;
  });
  walk(list);
  std::vector<std::pair<int32_t, int32_t>> got;
  for (UTListNode *n = list.head(); n; n = n->next) {
    const Record &r = UTList<Record>::valueOf(n);
    // The whole record has to stay together with its key.
    EXPECT_EQ(r.payload[1], ~uint64_t(r.seq));
    got.emplace_back(r.key, r.seq);
  }
  // Key 0 was pushed at positions 3 and 6, key 1 at 1, 4, 7 and 8, and key 2 at 0, 2, 5 and 9.
  // Within a key the positions rise, which is what a stable sort promises.
  std::vector<std::pair<int32_t, int32_t>> want{{0, 3}, {0, 6}, {1, 1}, {1, 4}, {1, 7},
                                                {1, 8}, {2, 0}, {2, 2}, {2, 5}, {2, 9}};
  EXPECT_EQ(got, want);
  list.clear();
}

struct SpliceCase {
  std::vector<int32_t> dst, src;
  int pos;  // index in dst, -1 for NULL
  V want;
};

TEST_F(ListTest, SpliceTable) {
  const SpliceCase cases[] = {
      {{}, {1, 2}, -1, {1, 2}},
      {{1, 2}, {}, -1, {1, 2}},
      {{1, 2}, {3, 4}, -1, {1, 2, 3, 4}},
      {{1, 2}, {3, 4}, 0, {3, 4, 1, 2}},
      {{1, 2, 5}, {3, 4}, 2, {1, 2, 3, 4, 5}},
      {{1, 2}, {3}, 1, {1, 3, 2}},
  };
  for (const SpliceCase &c : cases) {
    UTList<int32_t> dst, src;
    for (int32_t v : c.dst) dst.pushBackInt(&v);
    for (int32_t v : c.src) src.pushBackInt(&v);
    // The nodes of src go in front of the given position: with 1, 2, 5 and index 2, the nodes 3
    // and 4 land before 5.
    dst.splice(c.pos < 0 ? nullptr : nodeAt(dst, c.pos), src);
    EXPECT_EQ(walk(dst), c.want);
    // The nodes have moved to dst, so src has to forget them, or they would be freed twice.
    EXPECT_EQ(walk(src), V{});
    EXPECT_EQ(src.head(), nullptr);
    dst.clear();
  }
}

// Splicing a list into itself would corrupt it; the check ends the process.
TEST(ListDeathTest, SpliceIntoItselfIsRefused) {
  h7ftest::ChildResult r = h7ftest::runInChild([] {
    UTList<int32_t> list;
    int32_t v = 1;
    list.pushBackInt(&v);
    list.splice(nullptr, list);
  });
  // The check ends the process by an ordinary exit with code 1, not by a signal as abort() would.
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  // The line number is left open, so edits to the list's source do not break the test.
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("Assertion \\(&other != this\\) failed in "
                        "'\\.\\./src/shared/libcxxutil/ut_list\\.cpp' on line [0-9]+\n")))
      << r.err;
}

TEST_F(ListTest, AppendCopiesAndAssignIncludingSelf) {
  UTList<int32_t> list;
  fill(list, {1, 2});
  // Copying has to stop at the node that was last when the call began; following the growing list
  // would never end.
  list.appendCopies(&list);
  EXPECT_EQ(walk(list), (V{1, 2, 1, 2}));
  list.appendCopies(nullptr);
  EXPECT_EQ(walk(list), (V{1, 2, 1, 2}));
  UTListNode *head = list.head();
  // The head is still the same node afterwards, so assigning a list to itself neither frees nor
  // copies.
  list.assign(&list);
  EXPECT_EQ(list.head(), head);
  EXPECT_EQ(walk(list), (V{1, 2, 1, 2}));
  UTList<int32_t> other;
  fill(other, {9});
  // The old 9 is gone and the copies are nodes of their own, so each list can be cleared
  // separately.
  other.assign(&list);
  EXPECT_EQ(walk(other), (V{1, 2, 1, 2}));
  EXPECT_NE(other.head(), list.head());
  other.assign(nullptr);
  EXPECT_EQ(walk(other), V{});
  list.clear();
}

TEST_F(ListTest, IntegerListCopyMakesNewNodes) {
  // The cast selects the constructor that takes a pointer; null makes an empty list.
  UTList<int32_t> empty(static_cast<const UTList<int32_t> *>(nullptr));
  EXPECT_EQ(walk(empty), V{});
  UTList<int32_t> src;
  fill(src, {5, 7});
  UTList<int32_t> copy(&src);
  EXPECT_EQ(walk(copy), (V{5, 7}));
  EXPECT_NE(copy.head(), src.head());
  // Copying by reference has to duplicate the nodes as well; shared ones would be freed twice by
  // the clears below.
  UTList<int32_t> copy2(src);
  EXPECT_EQ(walk(copy2), (V{5, 7}));
  src.clear();
  copy.clear();
  copy2.clear();
}

TEST_F(ListTest, PointerListPushesAndRemovesByPointer) {
  int a = 0, b = 0, c = 0;
  UTList<int *> list;
  list.pushBackValue(&a);
  list.pushBackValue(&b);
  list.pushFrontValue(&c);
  list.insertValueBefore(list.tail(), &a);
  walk(list);
  EXPECT_EQ(UTList<int *>::valueOf(list.head()), &c);
  // The list is c, a, a, b here, and both entries for a go. All three integers are 0, so comparing
  // what the pointers point to would have removed everything.
  list.removeValue(&a);
  walk(list);
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(UTList<int *>::valueOf(list.head()), &c);
  EXPECT_EQ(UTList<int *>::valueOf(list.tail()), &b);
  EXPECT_EQ(list.findValue(&b), list.tail());
  list.clear();
}

// The plain push names take a value as well as a node: a value gets a node of
// its own, a node pointer is linked as it is.
TEST_F(ListTest, PlainPushNamesTakeValuesAndNodes) {
  UTList<int32_t> ints;
  // A literal 0 is also a null pointer constant, yet it has to be taken as a value and get a node.
  UTListNode *zero = ints.pushBack(0);
  ints.pushBack(-2);
  ints.pushFront(7);
  EXPECT_EQ(UTList<int32_t>::valueOf(zero), 0);
  EXPECT_EQ(walk(ints), (V{7, 0, 0xFFFFFFFEull}));
  UTListNode *own = UTListBase::allocNode(8);
  own->value = 9;
  EXPECT_EQ(ints.pushBack(own), own);
  EXPECT_EQ(walk(ints), (V{7, 0, 0xFFFFFFFEull, 9}));
  ints.clear();

  int a = 0, b = 0;
  UTList<void *> ptrs;
  UTListNode *n = UTListBase::allocNode(8);
  n->value = 3;
  // A node pointer converts to void * as well, so in this list the overload for nodes has to win
  // over the one for values.
  EXPECT_EQ(ptrs.pushBack(n), n) << "a node pointer is linked, not stored as a value";
  ptrs.pushBack(&a);
  ptrs.pushFront(&b);
  ASSERT_EQ(ptrs.count(), 3);
  EXPECT_EQ(UTList<void *>::valueOf(ptrs.head()), &b);
  EXPECT_EQ(ptrs.head()->next, n);
  EXPECT_EQ(UTList<void *>::valueOf(ptrs.tail()), &a);
  walk(ptrs);
  ptrs.clear();

  UTList<Record> records;
  records.pushBack(Record{1, 2, {3, 4}});
  records.pushFront(Record{5, 6, {7, 8}});
  EXPECT_EQ(UTList<Record>::valueOf(records.head()).key, 5);
  EXPECT_EQ(UTList<Record>::valueOf(records.tail()).payload[1], 4u);
  walk(records);
  records.clear();
}

// Random sequences of every operation against std::list, with the full
// invariant walk after each step.
TEST_F(ListTest, RandomOperationsAgreeWithStdList) {
  // The fixed seed gives the same sequence on each run, so a failing step can be reproduced.
  std::mt19937 rng(12345);
  UTList<int32_t> list, other;
  std::list<uint64_t> model, otherModel;
  auto pick = [&](const UTListBase &l, std::list<uint64_t> &m, int idx, UTListNode *&node,
                  std::list<uint64_t>::iterator &it) {
    // Moves a node pointer and a model iterator to the same index; when idx equals the count, node
    // is null and the iterator is end(), both meaning the end.
    node = l.head();
    it = m.begin();
    for (int i = 0; i < idx && node; ++i) {
      node = node->next;
      ++it;
    }
  };
  for (int step = 0; step < 20000; ++step) {
    int op = rng() % 14;
    // Just eight values, -2 to 5, so duplicates are frequent and removing or joining them has
    // something to do.
    int32_t v = int32_t(rng() % 8) - 2;
    uint64_t slot = UTList<int32_t>::slotOf(v);
    int idx = list.count() ? int(rng() % (list.count() + 1)) : 0;
    UTListNode *node;
    std::list<uint64_t>::iterator it;
    pick(list, model, idx, node, it);
    switch (op) {
      case 0:
      case 1:
        list.pushBackInt(&v);
        model.push_back(slot);
        break;
      case 2:
        list.pushFrontValue(v);
        model.push_front(slot);
        break;
      case 3:
        list.insertValueBefore(node, v);
        model.insert(it, slot);
        break;
      case 4:
        if (node) {
          list.erase(node);
          model.erase(it);
        }
        break;
      case 5: {
        UTListNode *last = node;
        auto mlast = it;
        // The range starts at the head and ends up to two nodes past the chosen one. The loop
        // stops at null, where mlast has reached end() too.
        int extra = int(rng() % 3);
        for (int i = 0; i < extra && last; ++i) {
          last = last->next;
          ++mlast;
        }
        UTListNode *first = list.head();
        list.eraseRange(first, last);
        model.erase(model.begin(), mlast);
        break;
      }
      case 6:
        list.removeValue(v);
        model.remove(slot);
        break;
      case 7:
        list.unique();
        model.unique();
        break;
      case 8:
        list.reverse();
        model.reverse();
        break;
      case 9:
        // The model sorts unsigned slots, so negative numbers come last: -1 is 0xFFFFFFFF. Equal
        // slots cannot be told apart, so the random first argument must not change the result.
        list.sort(rng() % 2, nullptr, UTListBase::compareValues);
        model.sort();
        break;
      case 10:
        other.pushBackInt(&v);
        otherModel.push_back(slot);
        // Splicing one time in three lets the second list grow longer in between.
        if (rng() % 3 == 0) {
          list.splice(node, other);
          model.splice(it, otherModel);
        }
        break;
      case 11:
        if (rng() % 4 == 0) {
          list.appendCopies(&list);
          // std::list does not accept a range of its own elements for insertion, so the model goes
          // through a copy.
          std::list<uint64_t> copy = model;
          model.insert(model.end(), copy.begin(), copy.end());
        } else {
          list.appendCopies(&other);
          model.insert(model.end(), otherModel.begin(), otherModel.end());
        }
        break;
      case 12:
        if (list.count() > 40) {
          list.clear();
          model.clear();
        }
        break;
      case 13:
        if (node) {
          list.unlink(node);
          model.erase(it);
          // The same node moves to the other list without a new allocation, so ownership goes with
          // it.
          other.pushFront(node);
          // The node's own value is needed here, since slot belongs to the fresh random number.
          otherModel.push_front(node->value);
        }
        break;
    }
    // Stops at the first difference and names the step and the operation; once the lists disagree,
    // later steps say nothing.
    ASSERT_EQ(walk(list), V(model.begin(), model.end())) << "step " << step << " op " << op;
    ASSERT_EQ(walk(other), V(otherModel.begin(), otherModel.end())) << "step " << step;
    // Appending a list to itself doubles it, so without a limit the full walk after each step
    // would become very slow.
    if (list.count() > 200) {
      list.clear();
      model.clear();
    }
  }
  list.clear();
  other.clear();
}

}  // namespace
