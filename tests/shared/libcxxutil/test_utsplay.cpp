// UTSplayMap: the exact root shapes of the top-down splay, the ring through
// the end sentinel, and long random operation sequences against std::set /
// std::map / an address-ordered multiset, with the tree walked in order and
// compared with the ring after every step.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/alloc_count.h"
#include "shared/libcxxutil/ut_splay.h"

namespace {

using IntSet = UTSplayMap<int32_t>;
using PtrSet = UTSplayMap<void *>;
using IntMap = UTSplayMap<int32_t, int32_t>;
// The equal-key policy of the child index, over integer keys.
using IntMulti = UTSplayMap<int32_t, int32_t, UTSplayOrder<int32_t>, true>;

// A set is the map with void as its value type. Being checked at compile time, a change of this
// policy stops the build.
static_assert(!UTSplayAllowsEqual<int32_t, void>::value, "sets refuse equal keys");

// Counts live blocks for every test. The maps are locals of the test bodies, so they are destroyed
// before TearDown runs, and any block still live by then was leaked.
class SplayTest : public ::testing::Test {
 protected:
  h7ftest::AllocCount blocks;
  void TearDown() override { EXPECT_EQ(blocks.live(), 0u) << "nodes leaked"; }
};

// Checks every invariant and returns the nodes in ring order: the in-order
// walk of the tree equals the ring from end.next to end, the backward ring is
// its mirror, keys ascend (equal keys by ascending node address where
// allowed), the count matches and the sentinel has no children.
template <class M>
std::vector<typename M::Node *> check(M &m, bool allowEqual = false) {
  using Node = typename M::Node;
  std::vector<Node *> inorder, ring, back;
  std::vector<Node *> stack;
  // Bounds the walks below, so that a cycle made by a wrong link ends in a failure instead of an
  // endless loop.
  size_t guard = size_t(m.count()) + 2;
  // In-order walk with an explicit stack: go left as far as possible while pushing, pop and visit,
  // then move to the right child. It reads only left and right, so it is independent of the ring
  // it is compared with.
  for (Node *t = m.root(); t || !stack.empty();) {
    while (t) {
      stack.push_back(t);
      t = t->left;
      if (stack.size() > guard) {
        ADD_FAILURE() << "tree deeper than its count";
        return {};
      }
    }
    t = stack.back();
    stack.pop_back();
    inorder.push_back(t);
    if (inorder.size() > guard) {
      ADD_FAILURE() << "tree larger than its count";
      return {};
    }
    t = t->right;
  }
  for (Node *n = m.first(); n != m.end() && ring.size() <= guard; n = n->next) {
    // For the last node, next is the sentinel, so this also checks that end.prev is the last node.
    EXPECT_EQ(n->next->prev, n);
    ring.push_back(n);
  }
  for (Node *n = m.last(); n != m.end() && back.size() <= guard; n = n->prev) back.push_back(n);
  EXPECT_EQ(inorder, ring);
  std::vector<Node *> mirrored(back.rbegin(), back.rend());
  EXPECT_EQ(ring, mirrored);
  // A ring that never returns to end stops at guard + 1 entries, which is more than the count, so
  // this check fails for it.
  EXPECT_EQ(ring.size(), size_t(m.count()));
  EXPECT_EQ(m.root() == nullptr, m.count() == 0);
  EXPECT_EQ(m.end()->left, nullptr);
  EXPECT_EQ(m.end()->right, nullptr);
  // Closes the ring on the front side. In an empty map first() is the sentinel itself, whose prev
  // must then point back to it.
  EXPECT_EQ(m.first()->prev, m.end());
  for (size_t i = 1; i < ring.size(); ++i) {
    int c = UTSplayOrder<decltype(ring[i]->key)>::compare(ring[i - 1]->key, ring[i]->key);
    if (allowEqual) {
      // Equal keys need a strictly rising node address, which also rules out the same node
      // standing twice in a row.
      EXPECT_TRUE(c < 0 || (c == 0 && ring[i - 1] < ring[i])) << "order broken at " << i;
    } else {
      EXPECT_LT(c, 0) << "order broken at " << i;
    }
  }
  return ring;
}

template <class M>
std::vector<int32_t> keys(M &m) {
  // Follows only the forward links, which makes it cheap enough to run after every random step;
  // check does the full job.
  std::vector<int32_t> out;
  for (auto *n = m.first(); n != m.end(); n = n->next) out.push_back(n->key);
  return out;
}

TEST_F(SplayTest, EmptyMapFindsEndAndKeepsNoRoot) {
  IntSet s;
  // The two lookups report a miss differently: splay returns end(), find returns nullptr.
  EXPECT_EQ(s.splay(3), s.end());
  EXPECT_EQ(s.find(3), nullptr);
  EXPECT_EQ(s.root(), nullptr);
  EXPECT_EQ(s.first(), s.end());
  EXPECT_EQ(s.last(), s.end());
  check(s);
  s.clear();
  check(s);
}

TEST_F(SplayTest, RootShapesFollowTheTopDownSplay) {
  IntSet s;
  EXPECT_TRUE(s.insert(5));
  EXPECT_TRUE(s.insert(1));
  EXPECT_TRUE(s.insert(3));
  EXPECT_EQ(keys(s), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(s.first()->key, 1);
  EXPECT_EQ(s.last()->key, 5);
  // The new node becomes the root, with the smaller keys on its left and the greater ones on its
  // right, here 3(1,5).
  EXPECT_EQ(s.root()->key, 3);
  EXPECT_FALSE(s.insert(3));
  EXPECT_EQ(s.count(), 3);
  EXPECT_EQ(s.root()->key, 3);
  EXPECT_EQ(s.splay(4), s.end());
  // A miss still reshapes the tree. The search for 4 goes from 3 right to 5, finds no left child
  // there and stops, so 5 becomes the root and 3 moves below it.
  EXPECT_EQ(s.root()->key, 5);
  IntSet::Node *three = s.splay(3);
  ASSERT_NE(three, s.end());
  EXPECT_EQ(three->key, 3);
  EXPECT_EQ(s.root(), three);
  EXPECT_EQ(three->left->key, 1);
  EXPECT_EQ(three->right->key, 5);
  check(s);
}

// The tree's shape as text: key(left,right), an empty side left out.
template <class N>
std::string shape(const N *n) {
  if (!n) return "";
  std::string out = std::to_string(n->key);
  // The comma stays when one side is empty, so 6(7,) and 6(,7) remain distinct; a leaf is its key
  // alone.
  if (n->left || n->right) out += "(" + shape(n->left) + "," + shape(n->right) + ")";
  return out;
}

// The same-side double rotations are what make splaying halve a long path:
// ascending inserts leave a chain down the left side, and reaching its far
// end rotates every pair on the way (right rotations), so the depth halves;
// the far end of the right side then does the same with left rotations.
// Without them the splay still finds every key, only the shapes differ.
TEST_F(SplayTest, SameSideRotationsHalveALongPath) {
  IntSet s;
  for (int32_t k = 1; k <= 7; ++k) EXPECT_TRUE(s.insert(k));
  // Each new key is greater than all present ones, so the whole old tree becomes the left child of
  // the new root.
  EXPECT_EQ(shape(s.root()), "7(6(5(4(3(2(1,),),),),),)");
  ASSERT_NE(s.splay(1), s.end());
  // The walk takes the pairs 7 and 6, 5 and 4, 3 and 2. Each is rotated right and hung on the left
  // of the pair before, giving 6(..,7), 4(..,5) and 2(,3), and then 1 becomes the root. Seven
  // levels become five.
  EXPECT_EQ(shape(s.root()), "1(,6(4(2(,3),5),7))");
  ASSERT_NE(s.splay(7), s.end());
  // Here 1 and 6 are the pair: a left rotation puts 6 above 1, both go to the left tree, and 7
  // becomes the root.
  EXPECT_EQ(shape(s.root()), "7(6(1(,4(2(,3),5)),),)");
  // A key beyond the end: the walk still rotates before it stops.
  EXPECT_EQ(s.splay(0), s.end());
  // 7 and 6 are rotated, then the walk stops at 1, which has no left child. So 1 is the root
  // although 0 was not found.
  EXPECT_EQ(shape(s.root()), "1(,6(4(2(,3),5),7))");
  // Erasing the root splays its left subtree for its greatest node.
  ASSERT_NE(s.splay(5), s.end());
  std::string before = shape(s.root());
  s.eraseRoot();
  // The path 1, 6, 4, 5 changes direction at each step, so no pair is rotated: 1 and 4 are linked
  // to the left tree, 6 to the right one.
  EXPECT_EQ(before, "5(1(,4(2(,3),)),6(,7))");
  // In the left subtree 1(,4(2(,3),)) the greatest key is 4. Once splayed to the top it has no
  // right child, so the old right subtree 6(,7) can be hung there without breaking the order.
  EXPECT_EQ(shape(s.root()), "4(1(,2(,3)),6(,7))");
  check(s);
}

TEST_F(SplayTest, SignedAndUnsignedKeyOrders) {
  IntSet s;
  // Both ends of the range are included because an order computed by subtraction would overflow
  // between them.
  for (int32_t k : {0, -1, INT32_MIN, INT32_MAX, 7}) s.insert(k);
  EXPECT_EQ(keys(s), (std::vector<int32_t>{INT32_MIN, -1, 0, 7, INT32_MAX}));
  check(s);
  PtrSet p;
  // With the top bit set this address would be negative as a signed number and sort first;
  // pointers must compare unsigned, which puts it last. The addresses serve only as keys and are
  // never dereferenced.
  void *high = reinterpret_cast<void *>(uintptr_t(1) << 63 | 0x10);
  void *low = reinterpret_cast<void *>(uintptr_t(0x7fffffffffff0000));
  void *small = reinterpret_cast<void *>(uintptr_t(0x1000));
  for (void *k : {high, small, low}) EXPECT_TRUE(p.insert(k));
  EXPECT_FALSE(p.insert(low));
  std::vector<void *> got;
  for (auto *n = p.first(); n != p.end(); n = n->next) got.push_back(n->key);
  EXPECT_EQ(got, (std::vector<void *>{small, low, high}));
  check(p);
}

TEST_F(SplayTest, EraseRootOfTheOnlyNodeClosesTheRing) {
  IntSet s;
  s.insert(9);
  ASSERT_NE(s.splay(9), s.end());
  s.eraseRoot();
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.root(), nullptr);
  // Both neighbours of the only node are the sentinel, so unlinking it must leave the sentinel
  // linked to itself.
  EXPECT_EQ(s.end()->next, s.end());
  EXPECT_EQ(s.end()->prev, s.end());
  check(s);
}

TEST_F(SplayTest, EraseRootOfAnEmptyMapDoesNothing) {
  IntSet s;
  s.eraseRoot();
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.root(), nullptr);
  check(s);
  // An insert after the empty erase shows that the count and the sentinel links were left usable.
  EXPECT_TRUE(s.insert(1));
  check(s);
}

TEST_F(SplayTest, EraseByKeyAndEraseOfEndDoNothingWrong) {
  IntSet s;
  for (int32_t k : {4, 2, 6}) s.insert(k);
  // A miss may change the shape of the tree but must remove nothing.
  EXPECT_FALSE(s.eraseKey(5));
  EXPECT_TRUE(s.eraseKey(2));
  // The sentinel is what a failed splay returns, so erasing it has to leave the ring and the count
  // alone.
  s.erase(s.end());
  EXPECT_EQ(keys(s), (std::vector<int32_t>{4, 6}));
  check(s);
}

TEST_F(SplayTest, EqualKeysStandInNodeAddressOrder) {
  IntMulti m;
  std::vector<IntMulti::Node *> made;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(m.insert({7, i}));
    // insert returns only a bool, but it leaves the new node at the root, which is how the test
    // learns its address.
    made.push_back(m.root());
    EXPECT_EQ(m.root()->value, i);
  }
  m.insert({3, 30});
  m.insert({9, 90});
  std::vector<IntMulti::Node *> ring = check(m, true);
  ASSERT_EQ(ring.size(), 5u);
  // The ring is 3, 7, 7, 7, 9, so positions 1 to 3 hold the sevens.
  std::vector<IntMulti::Node *> sevens(ring.begin() + 1, ring.begin() + 4);
  std::vector<IntMulti::Node *> sorted = made;
  // Blocks need not be handed out at rising addresses, so the order of insertion cannot serve as
  // the expected order.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sevens, sorted);
  IntMulti::Node *middle = sorted[1];
  // This node has an equal key on either side. The erase must remove exactly this node, not
  // whichever 7 a search by key would reach first.
  m.erase(middle);
  ring = check(m, true);
  // ring was reassigned just above, so ring[0] and ring[3] are the 3 and the 9 of the shorter
  // ring.
  EXPECT_EQ(ring, (std::vector<IntMulti::Node *>{ring[0], sorted[0], sorted[2], ring[3]}));
  IntMulti::Node *f = m.find(7);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->key, 7);
}

TEST_F(SplayTest, IndexOperatorInsertsOnceWithADefaultValue) {
  // This map accepts equal keys, yet the index operator must look for the key first: a plain
  // insert of 4 would add a second entry.
  UTSplayMap<int32_t, int32_t *, UTSplayOrder<int32_t>, true> m;
  int32_t *&slot = m[4];
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(m.count(), 1);
  int32_t x = 0;
  slot = &x;
  int32_t *&again = m[4];
  // Same address, not just same value: a reference to a value stays good across a later lookup
  // because splaying relinks nodes and does not move their contents.
  EXPECT_EQ(&again, &slot);
  EXPECT_EQ(again, &x);
  EXPECT_EQ(m.count(), 1);
  check(m, true);
}

TEST_F(SplayTest, UniqueMapKeepsThePresentEntry) {
  IntMap m;
  EXPECT_TRUE(m.insertEntry(1, 10));
  EXPECT_FALSE(m.insertEntry(1, 11));
  EXPECT_FALSE(m.insert({1, 12}));
  // Both refused inserts must leave the value 10 alone; only assignment through the index operator
  // replaces a value.
  EXPECT_EQ(m.find(1)->value, 10);
  EXPECT_EQ(m.count(), 1);
  m[2] = 20;
  EXPECT_EQ(m.find(2)->value, 20);
  check(m);
  m.clear();
  check(m);
  // Clearing a map that is already empty must be harmless.
  m.clear();
}

TEST_F(SplayTest, ClearFreesEveryNode) {
  IntSet s;
  // 7 and 101 have no common factor, so the 100 keys are all different and arrive out of order: 0,
  // 7, 14, up to 98, then 4 and so on.
  for (int32_t k = 0; k < 100; ++k) s.insert(k * 7 % 101);
  // One block for each node and none for the sentinel.
  EXPECT_EQ(blocks.live(), 100u);
  s.clear();
  EXPECT_EQ(blocks.live(), 0u);
  check(s);
  EXPECT_TRUE(s.insert(1));
  check(s);
}

// Integer set against std::set: insert, lookup, erase by key, erase of a
// given node, and erasing while walking the ring (next taken first).
TEST_F(SplayTest, RandomIntegerSetAgreesWithStdSet) {
  // The range sets how often keys repeat: 8 gives only the keys -8 to 7, so most are soon present,
  // while 1 << 20 makes nearly every key new.
  for (int32_t range : {8, 64, 1 << 20}) {
    // A fixed seed for each range makes a failing step repeatable.
    std::mt19937 rng(uint32_t(range) * 31u + 7u);
    IntSet s;
    std::set<int32_t> model;
    for (int step = 0; step < 6000; ++step) {
      int32_t k = int32_t(rng() % uint32_t(2 * range)) - range;
      // Of ten draws four insert, two look up and one erases by key. The sweep and the full clear
      // are thinned out further, so the set has time to grow between them.
      int op = rng() % 10;
      if (op <= 3) {
        EXPECT_EQ(s.insert(k), model.insert(k).second);
        // Holds for a refused insert too: the node already present is brought to the root.
        EXPECT_EQ(s.root()->key, k);
      } else if (op <= 5) {
        IntSet::Node *n = s.splay(k);
        if (model.count(k)) {
          ASSERT_NE(n, s.end());
          EXPECT_EQ(n->key, k);
          EXPECT_EQ(s.root(), n);
        } else {
          EXPECT_EQ(n, s.end());
        }
      } else if (op == 6) {
        EXPECT_EQ(s.eraseKey(k), model.erase(k) == 1);
      } else if (op == 7 && !model.empty()) {
        // Erase a node found by walking the ring, not by key.
        int idx = int(rng() % model.size());
        IntSet::Node *n = s.first();
        for (int i = 0; i < idx; ++i) n = n->next;
        // The model goes first because the key is read from the node, which s.erase then frees.
        model.erase(n->key);
        s.erase(n);
      } else if (op == 8 && rng() % 8 == 0) {
        int32_t mod = int32_t(rng() % 3) + 2;
        for (IntSet::Node *n = s.first(); n != s.end();) {
          // Read before the erase, since n may be gone afterwards. The node after it stays valid
          // because erase frees only the node it is given.
          IntSet::Node *following = n->next;
          if (n->key % mod == 0) {
            model.erase(n->key);
            s.erase(n);
          }
          n = following;
        }
      } else if (op == 9 && rng() % 50 == 0) {
        s.clear();
        model.clear();
      }
      std::vector<int32_t> want(model.begin(), model.end());
      // The order is compared after every step; the full check of tree and links runs on every
      // sixteenth to save time.
      ASSERT_EQ(keys(s), want) << "range " << range << " step " << step;
      if (step % 16 == 0) check(s);
    }
    check(s);
  }
}

TEST_F(SplayTest, RandomPointerSetAgreesWithStdSet) {
  std::mt19937_64 rng(99);
  PtrSet s;
  // Keeping the addresses as unsigned integers gives the model the order the map must have.
  std::set<uintptr_t> model;
  for (int step = 0; step < 5000; ++step) {
    // Small pool of addresses, half of them with the top bit set.
    uintptr_t a = (rng() % 64) * 0x1000 + ((rng() & 1) ? (uintptr_t(1) << 63) : 0);
    // The address can come out as 0, so a null pointer is used as an ordinary key here.
    void *k = reinterpret_cast<void *>(a);
    switch (rng() % 4) {
      case 0:
      case 1:
        EXPECT_EQ(s.insert(k), model.insert(a).second);
        break;
      case 2:
        EXPECT_EQ(s.contains(k), model.count(a) == 1);
        break;
      case 3:
        EXPECT_EQ(s.eraseKey(k), model.erase(a) == 1);
        break;
    }
    std::vector<uintptr_t> got;
    for (auto *n = s.first(); n != s.end(); n = n->next)
      got.push_back(reinterpret_cast<uintptr_t>(n->key));
    ASSERT_EQ(got, std::vector<uintptr_t>(model.begin(), model.end())) << step;
  }
  check(s);
}

TEST_F(SplayTest, RandomUniqueMapAgreesWithStdMap) {
  std::mt19937 rng(4242);
  IntMap m;
  std::map<int32_t, int32_t> model;
  for (int step = 0; step < 6000; ++step) {
    int32_t k = int32_t(rng() % 200) - 100;
    int32_t v = int32_t(rng());
    switch (rng() % 5) {
      case 0:
        // std::map::emplace also keeps the present value and reports false, so both results and
        // both values can be compared.
        EXPECT_EQ(m.insertEntry(k, v), model.emplace(k, v).second);
        break;
      case 1:
        m[k] = v;
        // Unlike case 0, assignment overwrites the value in both containers.
        model[k] = v;
        break;
      case 2: {
        IntMap::Node *n = m.find(k);
        auto it = model.find(k);
        // Must stop the test on a mismatch, because it->second is read next.
        ASSERT_EQ(n != nullptr, it != model.end());
        if (n) {
          EXPECT_EQ(n->value, it->second);
        }
        break;
      }
      case 3:
        EXPECT_EQ(m.eraseKey(k), model.erase(k) == 1);
        break;
      case 4:
        if (IntMap::Node *n = m.find(k)) {
          m.erase(n);
          model.erase(k);
        }
        break;
    }
    std::vector<std::pair<int32_t, int32_t>> got;
    for (auto *n = m.first(); n != m.end(); n = n->next) got.emplace_back(n->key, n->value);
    ASSERT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>(model.begin(), model.end()))) << step;
  }
  check(m);
}

// Equal keys allowed: the model is the set of (key, node address) pairs, which
// is exactly the order the map must keep in its ring.
TEST_F(SplayTest, RandomEqualKeyMapAgreesWithAddressOrderedMultiset) {
  std::mt19937 rng(777);
  IntMulti m;
  std::set<std::pair<int32_t, uintptr_t>> model;
  for (int step = 0; step < 8000; ++step) {
    int32_t k = int32_t(rng() % 12);
    int op = rng() % 6;
    if (op <= 2) {
      EXPECT_TRUE(m.insert({k, step}));
      IntMulti::Node *n = m.root();
      EXPECT_EQ(n->key, k);
      EXPECT_EQ(n->value, step);
      // The node's address is the second half of its model key. A freed address may be reused, but
      // its pair left the model together with the node, so pairs stay unique.
      model.emplace(k, reinterpret_cast<uintptr_t>(n));
    } else if (op == 3 && !model.empty()) {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      // The stored address leads back to the exact node, which a key alone could not single out
      // among equals.
      m.erase(reinterpret_cast<IntMulti::Node *>(it->second));
      model.erase(it);
    } else if (op == 4) {
      IntMulti::Node *n = m.find(k);
      // No node has address 0, so this finds the first pair with key k, if there is one.
      auto lo = model.lower_bound({k, 0});
      bool present = lo != model.end() && lo->first == k;
      ASSERT_EQ(n != nullptr, present);
      if (n) {
        EXPECT_EQ(n->key, k);
        // find may return any of the equal nodes, so the test asks only that the node is a live
        // one with that key.
        EXPECT_EQ(model.count({k, reinterpret_cast<uintptr_t>(n)}), 1u);
      }
    } else if (op == 5) {
      // Erase every entry of one key while walking the ring.
      for (IntMulti::Node *n = m.first(); n != m.end();) {
        IntMulti::Node *following = n->next;
        // The extra draw spares about half of the matching nodes, so erased and surviving nodes
        // with the same key stand side by side.
        if (n->key == k && rng() % 2) {
          model.erase({k, reinterpret_cast<uintptr_t>(n)});
          m.erase(n);
        }
        n = following;
      }
    }
    std::vector<std::pair<int32_t, uintptr_t>> got;
    for (auto *n = m.first(); n != m.end(); n = n->next)
      got.emplace_back(n->key, reinterpret_cast<uintptr_t>(n));
    // The addresses are compared as well, so two equal keys in the wrong order fail even though
    // their keys look right.
    ASSERT_EQ(got, (std::vector<std::pair<int32_t, uintptr_t>>(model.begin(), model.end())))
        << step;
    if (step % 16 == 0) check(m, true);
  }
  check(m, true);
}

// ---- Maps keyed by UTString ---------------------------------------------------

using ChildIndex = UTSplayMap<UTString, AttributeNode *>;
// A value that owns a string, so the map must copy and release values properly. The flag shows
// whether a refused insert changed part of an entry.
struct MacroLike {
  UTString value;
  uint8_t flag;
};
using MacroMap = UTSplayMap<UTString, MacroLike>;
static_assert(UTSplayAllowsEqual<UTString, AttributeNode *>::value, "the child index takes equal names");
// Both maps have UTString keys, so it is the value type that decides whether equal keys are
// accepted.
static_assert(!UTSplayAllowsEqual<UTString, MacroLike>::value, "other string maps refuse them");

// Makes distinct, non-null, aligned pointers for n above 0: fake(1) is 16, fake(2) is 32. They are
// only stored and compared, never dereferenced.
AttributeNode *fake(uintptr_t n) { return reinterpret_cast<AttributeNode *>(n * 16); }

std::vector<std::string> names(ChildIndex &m) {
  std::vector<std::string> out;
  for (auto *n = m.first(); n != m.end(); n = n->next) out.push_back(n->key.c_str());
  return out;
}

TEST_F(SplayTest, ChildIndexKeepsEqualNamesInAddressOrder) {
  ChildIndex m;
  m.insert({UTString("b"), fake(1)});
  for (int i = 0; i < 3; ++i) m.insert({UTString("x"), fake(10 + i)});
  m.insert({UTString("a"), fake(2)});
  std::vector<ChildIndex::Node *> ring = check(m, true);
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_EQ(names(m), (std::vector<std::string>{"a", "b", "x", "x", "x"}));
  // The names alone cannot tell the three x nodes apart, so their addresses are compared.
  EXPECT_LT(ring[2], ring[3]);
  EXPECT_LT(ring[3], ring[4]);
  ChildIndex::Node *middle = ring[3];
  m.erase(middle);
  std::vector<ChildIndex::Node *> after = check(m, true);
  EXPECT_EQ(after, (std::vector<ChildIndex::Node *>{ring[0], ring[1], ring[2], ring[4]}));
  ChildIndex::Node *x = m.find("x");
  ASSERT_NE(x, nullptr);
  // Either remaining x is a correct answer, since the shape of the tree decides which one is
  // reached first.
  EXPECT_TRUE(x == ring[2] || x == ring[4]);
  EXPECT_EQ(m.find("y"), nullptr);
  EXPECT_EQ(m.find(UTString("a"))->value, fake(2));
}

TEST_F(SplayTest, ChildIndexOperatorInsertsANullSlotOnce) {
  ChildIndex m;
  AttributeNode *&slot = m["name"];
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(m.count(), 1);
  slot = fake(5);
  // Looking up by UTString and by C string must reach the same slot, and neither may add a second
  // "name" although this map takes equal names.
  EXPECT_EQ(&m[UTString("name")], &slot);
  EXPECT_EQ(m["name"], fake(5));
  EXPECT_EQ(m.count(), 1);
  EXPECT_STREQ(m.first()->key.c_str(), "name");
  check(m, true);
}

TEST_F(SplayTest, MacroMapKeepsTheFirstValueAndFlag) {
  MacroMap m;
  EXPECT_TRUE(m.insertEntry(UTString("N"), MacroLike{UTString("one"), 0}));
  // The refused entry carries its own strings, which must still be released; the leak check after
  // the test covers that.
  EXPECT_FALSE(m.insertEntry(UTString("N"), MacroLike{UTString("two"), 1}));
  MacroMap::Node *n = m.find("N");
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->value.value.c_str(), "one");
  EXPECT_EQ(n->value.flag, 0);
  EXPECT_EQ(m.count(), 1);
}

TEST_F(SplayTest, StringKeysFollowTheStringOrder) {
  MacroMap m;
  // A first byte of 0x80 is negative as a signed char: it sorts first; after
  // the first byte the rest compares unsigned, so "a\x80" follows "aa".
  for (const char *k : {"b", "aa", "a\x80", "\x80", "", "a"})
    m.insertEntry(UTString(k), MacroLike{UTString(k), 0});
  std::vector<std::string> got;
  for (auto *n = m.first(); n != m.end(); n = n->next) got.push_back(n->key.c_str());
  // The empty string starts with its terminator 0, which is above the signed value -128 of 0x80,
  // so it comes second.
  EXPECT_EQ(got, (std::vector<std::string>{"\x80", "", "a", "aa", "a\x80", "b"}));
  check(m);
}

TEST_F(SplayTest, ClearAndDestructionReleaseEveryString) {
  {
    MacroMap m;
    for (int i = 0; i < 50; ++i) {
      // 37 and 50 have no common factor, so all 50 keys from key0 to key49 occur once, in mixed
      // order.
      std::string k = "key" + std::to_string(i * 37 % 50);
      m.insertEntry(UTString(k.c_str()), MacroLike{UTString(("value" + k).c_str()), 0});
    }
    // The nodes alone would make 50 blocks; the larger number shows that the strings are counted
    // too, so the zero after clear covers them.
    EXPECT_GT(blocks.live(), 100u);
    m.clear();
    EXPECT_EQ(blocks.live(), 0u);
    // Leaves one entry in the map, so that the destructor has something to release at the end of
    // the block.
    m.insertEntry(UTString("again"), MacroLike{UTString("v"), 0});
  }
  EXPECT_EQ(blocks.live(), 0u);
}

// String order as the string class defines it, for the model.
struct StringOrder {
  // The usual order of std::string compares bytes as unsigned and would put keys that begin with
  // 0xE9 last, so the model has to borrow the map's own comparison.
  bool operator()(const std::string &a, const std::string &b) const {
    return UTString::compare(a.c_str(), b.c_str()) < 0;
  }
};

TEST_F(SplayTest, RandomStringMapAgreesWithStdMap) {
  std::mt19937 rng(2024);
  MacroMap m;
  std::map<std::string, std::string, StringOrder> model;
  const char alphabet[] = {'a', 'b', 'Z', char(0xE9), '_'};
  for (int step = 0; step < 5000; ++step) {
    std::string k;
    // Lengths 0 to 3 over five characters give 1 + 5 + 25 + 125 = 156 possible keys, the empty one
    // included, so 5000 steps meet many duplicates.
    for (int len = int(rng() % 4); len > 0; --len) k += alphabet[rng() % 5];
    // The step number makes each value unique, so a refused insert that replaced the old value
    // would be noticed.
    std::string v = std::to_string(step);
    switch (rng() % 4) {
      case 0:
      case 1:
        EXPECT_EQ(m.insertEntry(UTString(k.c_str()), MacroLike{UTString(v.c_str()), 0}),
                  model.emplace(k, v).second);
        break;
      case 2: {
        MacroMap::Node *n = m.find(k.c_str());
        auto it = model.find(k);
        ASSERT_EQ(n != nullptr, it != model.end()) << k;
        if (n) {
          EXPECT_EQ(it->second, n->value.value.c_str());
        }
        break;
      }
      case 3:
        EXPECT_EQ(m.eraseKey(k.c_str()), model.erase(k) == 1);
        break;
    }
    std::vector<std::pair<std::string, std::string>> got;
    for (auto *n = m.first(); n != m.end(); n = n->next)
      got.emplace_back(n->key.c_str(), n->value.value.c_str());
    // Compares keys, values and order at every step; the tree itself is checked once, after the
    // loop.
    ASSERT_EQ(got, (std::vector<std::pair<std::string, std::string>>(model.begin(), model.end())))
        << step;
  }
  check(m);
}

}  // namespace
