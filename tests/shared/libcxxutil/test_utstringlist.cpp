// UTStringList: building, split/join/sort/removeAll/subtract tables, copies,
// and the list invariant (forward and backward walks agree with the count)
// after every change; the counting hooks prove that values and nodes are
// all released.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/alloc_count.h"
#include "shared/libcxxutil/ut_stringlist.h"

namespace {

using S = std::vector<std::string>;
const char *const kNull = "<null>";

class StringListTest : public ::testing::Test {
 protected:
  h7ftest::AllocCount blocks;
  void TearDown() override {
    // Lists and strings local to a test body are destroyed before TearDown runs, so a block still
    // live here was lost by the list code.
    EXPECT_EQ(blocks.live(), 0u) << "nodes or strings leaked";
  }
};

// The texts in list order after checking the links both ways; a null value
// shows as "<null>".
S walk(const UTStringList &list) {
  std::vector<const UTStringListNode *> fwd, bwd;
  const UTStringListNode *last = nullptr;
  // The bound lets the walk go one node beyond the count. A list whose links form a ring therefore
  // ends after count + 1 steps and fails the size check below, instead of looping forever.
  for (const UTStringListNode *n = list.head(); n && fwd.size() <= size_t(list.count());
       n = n->next) {
    EXPECT_EQ(n->prev, last);
    fwd.push_back(n);
    last = n;
  }
  EXPECT_EQ(last, list.tail());
  for (const UTStringListNode *n = list.tail(); n && bwd.size() <= size_t(list.count());
       n = n->prev)
    bwd.push_back(n);
  std::reverse(bwd.begin(), bwd.end());
  EXPECT_EQ(fwd, bwd);
  EXPECT_EQ(fwd.size(), size_t(list.count()));
  S out;
  for (const UTStringListNode *n : fwd) out.push_back(n->value.isNull() ? kNull : n->value.c_str());
  return out;
}

// Values are added behind what the list already holds; nothing is cleared first.
void fill(UTStringList &list, const S &values) {
  for (const std::string &v : values) list.pushBack(v == kNull ? nullptr : v.c_str());
}

TEST_F(StringListTest, PushFormsAndInsertBefore) {
  UTStringList list;
  list.pushBack("b");
  list.pushBack(UTString("c"));
  // The forms with two or three texts store one joined value, not several. A null part is skipped,
  // so this adds "d", while two nulls together add a null value.
  list.pushBack("d", nullptr);
  list.pushBack("e", "f", "g");
  list.pushFront("a");
  list.pushFront(nullptr, nullptr);
  list.pushFront("x", "y");
  list.pushFront(nullptr);
  EXPECT_EQ(walk(list), (S{kNull, "xy", kNull, "a", "b", "c", "d", "efg"}));
  list.insertBefore(list.head()->next, "i");
  // With no node to insert before, the value goes to the end of the list.
  list.insertBefore(nullptr, UTString("z"));
  EXPECT_EQ(walk(list), (S{kNull, "i", "xy", kNull, "a", "b", "c", "d", "efg", "z"}));
  // As one part is not null, the joined value is empty but not null, a difference that walk()
  // shows as "" against "<null>".
  list.pushFront("", nullptr, "");
  EXPECT_EQ(walk(list).front(), "");
  EXPECT_FALSE(list.head()->value.isNull());
}

TEST_F(StringListTest, ValuesAreSharedNotCopied) {
  UTString s("shared text");
  UTStringList list;
  list.pushBack(s);
  EXPECT_TRUE(list.head()->value.sharesWith(s));
  UTStringList copy(list);
  EXPECT_TRUE(copy.head()->value.sharesWith(s));
  // clone() returns a list that the caller must delete, and its nodes are new while the texts are
  // shared. A null source gives null and not an empty list.
  UTStringList *heap = UTStringList::clone(&list);
  ASSERT_NE(heap, nullptr);
  EXPECT_TRUE(heap->head()->value.sharesWith(s));
  delete heap;
  EXPECT_EQ(UTStringList::clone(nullptr), nullptr);
}

TEST_F(StringListTest, EraseAndPopBack) {
  UTStringList list;
  fill(list, {"a", "b", "c"});
  // erase() returns the node after the removed one, so a loop can go on from its result; after the
  // tail that is null.
  EXPECT_EQ(list.erase(list.head()->next), list.tail());
  EXPECT_EQ(walk(list), (S{"a", "c"}));
  EXPECT_EQ(list.erase(list.tail()), nullptr);
  list.popBack();
  EXPECT_EQ(walk(list), S{});
  // popBack() on an empty list does nothing, so callers need not check first.
  list.popBack();
  EXPECT_EQ(walk(list), S{});
}

struct SplitCase {
  const char *separators;
  const char *text;
  S want;
};

TEST_F(StringListTest, SplitTable) {
  // Each character of the separator string separates on its own, and runs of them yield no empty
  // pieces: "a, b,,c " gives three values. With a null or empty separator the whole text becomes
  // one value, and empty text adds none.
  const SplitCase cases[] = {
      {", ", "a, b,,c ", {"a", "b", "c"}},
      {"", "a, b", {"a, b"}},
      {nullptr, "a b", {"a b"}},
      {", ", "", {}},
      {", ", nullptr, {}},
      {",", ",,,", {}},
      {",", "x", {"x"}},
      {":;", ":a;b::c;", {"a", "b", "c"}},
  };
  for (const SplitCase &c : cases) {
    UTStringList list;
    list.split(UTString(c.separators), UTString(c.text));
    EXPECT_EQ(walk(list), c.want) << (c.text ? c.text : "NULL");
  }
  UTStringList list;
  fill(list, {"keep"});
  list.split(UTString(" "), UTString("p q"));
  EXPECT_EQ(walk(list), (S{"keep", "p", "q"})) << "split does not clear first";
}

struct JoinCase {
  S values;
  const char *separator;
  const char *out;  // initial value of out (NULL: a null string)
  const char *want;
};

TEST_F(StringListTest, JoinTable) {
  // The first value gets a separator in front only if out held text before the call. Between
  // values it is written regardless, so two empty values give "-"; testing out for emptiness at
  // each step would lose that one.
  const JoinCase cases[] = {
      {{"a", "b", "c"}, "-", nullptr, "a-b-c"},
      {{"a", "b", "c"}, "-", "", "a-b-c"},
      {{"a", "b", "c"}, "-", "x", "x-a-b-c"},
      {{"a", "b", "c"}, nullptr, "x", "xabc"},
      {{"a", "b"}, ", ", "", "a, b"},
      {{"a", "b"}, ", ", "x", "x, a, b"},
      {{}, "-", "x", "x"},
      {{"", ""}, "-", nullptr, "-"},
      {{"only"}, "--", nullptr, "only"},
  };
  for (const JoinCase &c : cases) {
    UTStringList list;
    fill(list, c.values);
    UTString out(c.out);
    list.join(c.separator, &out);
    EXPECT_STREQ(out.c_str(), c.want);
  }
  UTStringList list;
  fill(list, {"a"});
  list.join("-", nullptr);  // no out string: nothing happens
}

TEST_F(StringListTest, JoinReservesOnceAndLeavesEmptyListAlone) {
  UTStringList list;
  UTString out;
  // An empty list must not touch out at all: a null string stays null and does not become an empty
  // one.
  list.join("-", &out);
  EXPECT_TRUE(out.isNull());
  fill(list, {"aa", "bbb", "c"});
  list.join(" + ", &out);
  EXPECT_STREQ(out.c_str(), "aa + bbb + c");
  EXPECT_EQ(out.length(), 12);
}

// out may be one of the list's own values, and the separator may lie in out's
// text; both joins read what was there before.
TEST_F(StringListTest, JoinIntoItsOwnValueOrWithOutsOwnSeparator) {
  UTStringList list;
  fill(list, {"a", "b"});
  // The value grows while it is also an item to be joined. The text in front and the first item
  // are both the old "a", which gives "a" + "-" + "a" + "-" + "b".
  list.join("-", &list.head()->value);
  EXPECT_EQ(walk(list), (S{"a-a-b", "b"}));
  list.join("+", &list.tail()->value);
  EXPECT_EQ(walk(list), (S{"a-a-b", "b+a-a-b+b"}));
  UTString out("x, ");
  UTStringList ab;
  fill(ab, {"a", "b"});
  // The separator ", " points into out, whose block may be replaced or overwritten during the
  // join, so its text has to survive until the last use. The result is "x, " followed by ", a" and
  // ", b".
  ab.join(out.c_str() + 1, &out);
  EXPECT_STREQ(out.c_str(), "x, , a, b");
}

struct SortCase {
  S in;
  bool unique;
  S want;
};

TEST_F(StringListTest, SortTable) {
  const SortCase cases[] = {
      {{"b", "a", "b", "a"}, true, {"a", "b"}},
      {{"b", "a", "b", "a"}, false, {"a", "a", "b", "b"}},
      {{"x", "x"}, true, {"x"}},
      {{"x"}, true, {"x"}},
      {{}, true, {}},
      {{"c", "", "b", ""}, true, {"", "b", "c"}},
      {{"B", "a", "A", "b"}, false, {"A", "B", "a", "b"}},
  };
  for (bool stable : {false, true}) {
    for (const SortCase &c : cases) {
      UTStringList list;
      fill(list, c.in);
      // The addresses are noted before sorting. Values move between nodes while the nodes keep
      // their places, and with unique set the surplus nodes go from the end, so only the first
      // want.size() addresses are compared.
      std::vector<const UTStringListNode *> nodes;
      for (const UTStringListNode *n = list.head(); n; n = n->next) nodes.push_back(n);
      list.sort(stable, c.unique);
      EXPECT_EQ(walk(list), c.want);
      // The nodes stay in place: the first kept nodes are the original ones.
      const UTStringListNode *n = list.head();
      for (size_t i = 0; i < c.want.size(); ++i, n = n->next) EXPECT_EQ(n, nodes[i]);
    }
  }
}

TEST_F(StringListTest, StableSortWithOwnComparatorKeepsTies) {
  UTStringList list;
  fill(list, {"b1", "a1", "b2", "a2", "b3", "a3"});
  // Only the first letter is compared, which makes a1, a2 and a3 equal; the digits then show
  // whether ties kept their input order. The comparator gets pointers to UTString values, and its
  // context is null when none is passed.
  list.sort(true, false, [](void *ctx, const void *a, const void *b) {
    EXPECT_EQ(ctx, nullptr);
    return int(static_cast<const UTString *>(a)->c_str()[0]) -
           int(static_cast<const UTString *>(b)->c_str()[0]);
  });
  EXPECT_EQ(walk(list), (S{"a1", "a2", "a3", "b1", "b2", "b3"}));
}

struct RemoveCase {
  S in;
  const char *text;
  S want;
};

TEST_F(StringListTest, RemoveAllTable) {
  // Null and "" are the same text for removal, so either argument takes out both null and empty
  // values.
  const RemoveCase cases[] = {
      {{"a", "b", "a"}, "a", {"b"}},
      {{"a", "a"}, "a", {}},
      {{"a", kNull, "", "b"}, nullptr, {"a", "b"}},
      {{"a", kNull, "", "b"}, "", {"a", "b"}},
      {{"a", "b"}, "c", {"a", "b"}},
  };
  for (const RemoveCase &c : cases) {
    UTStringList list;
    fill(list, c.in);
    list.removeAll(c.text);
    EXPECT_EQ(walk(list), c.want);
  }
  UTStringList list;
  fill(list, {"a", "b"});
  list.removeAll(UTString("b"));
  EXPECT_EQ(walk(list), (S{"a"}));
}

// The text to remove may be a value of the list itself, even one whose only
// references are in nodes that go.
TEST_F(StringListTest, RemoveAllOfTheListsOwnValue) {
  UTStringList list;
  fill(list, {"a", "b", "a", "a"});
  // The argument refers to a value inside the first node to be deleted. The text must be held on
  // to during the whole walk, or the later "a" nodes would be compared with freed memory.
  list.removeAll(list.head()->value);
  EXPECT_EQ(walk(list), (S{"b"}));
  UTStringList shared;
  UTString s("x");
  shared.pushBack(s);
  shared.pushBack("y");
  shared.pushBack(s);
  // Dropping the local reference leaves the two nodes as the only holders. Without this step s
  // would keep the block alive and the case would prove nothing.
  s.setNull();
  shared.removeAll(shared.tail()->value.c_str());
  EXPECT_EQ(walk(shared), (S{"y"}));
}

struct SubtractCase {
  S in, other;
  S want;
};

TEST_F(StringListTest, SubtractTable) {
  const SubtractCase cases[] = {
      {{"a", "b", "c", "b"}, {"b", "c"}, {"a"}},
      {{"a", "b"}, {}, {"a", "b"}},
      {{}, {"a"}, {}},
      {{"a", "A"}, {"a"}, {"A"}},
  };
  for (const SubtractCase &c : cases) {
    UTStringList list, other;
    fill(list, c.in);
    fill(other, c.other);
    list.subtract(&other);
    EXPECT_EQ(walk(list), c.want);
  }
  UTStringList list;
  fill(list, {"a", "b", "a"});
  list.subtract(nullptr);
  EXPECT_EQ(walk(list), (S{"a", "b", "a"}));
  // Here the list being read is also the one that shrinks, so the walk over the other list must
  // not rely on nodes just removed.
  list.subtract(&list);
  EXPECT_EQ(walk(list), S{});
}

TEST_F(StringListTest, FindAndEquals) {
  UTStringList a, b;
  fill(a, {"x", "y", "y"});
  fill(b, {"y", "x", "y"});
  EXPECT_EQ(a.find("y"), a.head()->next);
  EXPECT_EQ(a.find(UTString("x")), a.head());
  EXPECT_EQ(a.find("z"), nullptr);
  // Both lists hold the same values the same number of times, so this shows that order counts.
  EXPECT_FALSE(a.equals(b));
  UTStringList c(&a);
  EXPECT_TRUE(a.equals(c));
  c.popBack();
  EXPECT_FALSE(a.equals(c));
}

TEST_F(StringListTest, AssignAndAppendIncludingSelf) {
  UTStringList list;
  fill(list, {"a", "b"});
  // The copy has to stop at the node that was last when the call began; following the links to
  // their end would append forever.
  list.appendList(&list);
  EXPECT_EQ(walk(list), (S{"a", "b", "a", "b"}));
  list.appendList(nullptr);
  const UTStringListNode *head = list.head();
  // Assigning a list to itself must return before clearing, or the values would be gone before
  // they could be copied. The unchanged head shows that no node was rebuilt.
  list.assign(&list);
  EXPECT_EQ(list.head(), head);
  EXPECT_EQ(walk(list), (S{"a", "b", "a", "b"}));
  UTStringList other;
  fill(other, {"z"});
  other.assign(&list);
  EXPECT_EQ(walk(other), (S{"a", "b", "a", "b"}));
  other.assign(nullptr);
  EXPECT_EQ(walk(other), S{});
  other = list;
  EXPECT_TRUE(other.equals(list));
  UTStringList empty(static_cast<const UTStringList *>(nullptr));
  EXPECT_EQ(walk(empty), S{});
}

}  // namespace
