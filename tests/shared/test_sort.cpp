// Sorting against std::sort / std::stable_sort on many shapes and element
// sizes, the comparison context, the exchange sort and pivot thresholds, the
// stable variant's index array, and the binary search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "shared/gen_sort.h"
#include "support/alloc_count.h"


namespace {

// An element is `size` bytes: byte 0 holds the key, the following bytes (up to
// four) the element's initial position, little-endian.
struct Context {
  size_t calls = 0;
  bool descending = false;
};

// Keys are bytes read as unsigned, so the difference stays within -255 to 255 and cannot overflow.
// Descending swaps the operands and still gives 0 for equal keys, so the stable sort can be
// checked in both directions.
int compare_key(void *context, const void *a, const void *b) {
  auto *ctx = static_cast<Context *>(context);
  ++ctx->calls;
  const int ka = *static_cast<const unsigned char *>(a), kb = *static_cast<const unsigned char *>(b);
  return ctx->descending ? kb - ka : ka - kb;
}

// Size 1 leaves no room for a position, size 3 gives two bytes, and sizes 8 and 12 the full four.
// A size of 0 would wrap around in the subtraction and must not be passed.
size_t position_bytes(size_t size) { return std::min<size_t>(size - 1, 4); }

std::vector<unsigned char> make_elements(size_t count, size_t size, int shape, std::mt19937 &rng) {
  std::vector<unsigned char> v(count * size, 0);
  for (size_t k = 0; k < count; ++k) {
    unsigned key = 0;
    switch (shape) {
      case 0: key = rng() % 256; break;                                       // random
      case 1: key = static_cast<unsigned>(k * 255 / (count ? count : 1)); break;  // ascending
      case 2: key = static_cast<unsigned>(255 - k * 255 / (count ? count : 1)); break;  // descending
      case 3: key = 7; break;                                                  // all equal
      // Keys rise to the middle and fall again. With 1000 elements the middle reaches 499, which
      // the remainder wraps to 243, so larger arrays hold several ridges.
      case 4: key = static_cast<unsigned>(std::min(k, count - 1 - k) % 256); break;  // organ pipe
      case 5: key = rng() % 3; break;                                          // few keys
    }
    unsigned char *e = v.data() + k * size;
    e[0] = static_cast<unsigned char>(key);
    // The low byte goes first: element 300 gets 44, then 1. Two bytes are enough for the largest
    // count used, 5000.
    for (size_t b = 0; b < position_bytes(size); ++b) e[1 + b] = static_cast<unsigned char>(k >> (8 * b));
    // The filler depends on element and offset, so an exchange that moves only part of an element
    // is noticed.
    for (size_t b = 1 + position_bytes(size); b < size; ++b) e[b] = static_cast<unsigned char>(k * 31 + b);
  }
  return v;
}

using Element = std::vector<unsigned char>;

// Cuts the flat bytes into one vector per element, so that the standard algorithms can move whole
// elements and the checks can compare them.
std::vector<Element> split(const unsigned char *data, size_t count, size_t size) {
  std::vector<Element> out;
  for (size_t k = 0; k < count; ++k) out.emplace_back(data + k * size, data + (k + 1) * size);
  return out;
}

const char *const kShapes[] = {"random", "ascending", "descending", "equal", "organ pipe", "few keys"};

TEST(Sort, MatchesTheStandardSortsOnManyShapesAndSizes) {
  std::mt19937 rng(2024);
  // The counts sit on both sides of the steps that the later tests pin down: the exchange sort at
  // 5, medians of three from 36, and an index array for the stable sort above 64.
  const size_t counts[] = {0, 1, 2, 3, 5, 6, 7, 35, 36, 37, 63, 64, 65, 100, 1000, 5000};
  const size_t sizes[] = {1, 3, 4, 8, 12};
  for (size_t size : sizes) {
    for (size_t count : counts) {
      for (int shape = 0; shape < 6; ++shape) {
        for (bool descending : {false, true}) {
          SCOPED_TRACE(::testing::Message() << kShapes[shape] << " count " << count << " size "
                                            << size << (descending ? " descending" : ""));
          auto original = make_elements(count, size, shape, rng);
          auto by_key = [descending](const Element &a, const Element &b) {
            return descending ? a[0] > b[0] : a[0] < b[0];
          };

          auto stable = original;
          Context ctx;
          ctx.descending = descending;
          gen_sort_stable(&ctx, stable.data(), count, size, compare_key, nullptr);
          auto expect = split(original.data(), count, size);
          std::stable_sort(expect.begin(), expect.end(), by_key);
          // The position bytes take part in this comparison, so equal keys in the wrong order
          // fail. At size 1 there are none, and only the keys count.
          ASSERT_EQ(split(stable.data(), count, size), expect) << "stable order";

          auto plain = original;
          gen_sort(&ctx, plain.data(), count, size, compare_key, nullptr);
          auto got = split(plain.data(), count, size);
          // gen_sort may reorder equal keys, as may std::sort, so at first only the key sequences
          // are compared.
          auto keys_of = [](const std::vector<Element> &v) {
            std::vector<unsigned char> k;
            for (auto &e : v) k.push_back(e[0]);
            return k;
          };
          auto expect_unstable = split(original.data(), count, size);
          std::sort(expect_unstable.begin(), expect_unstable.end(), by_key);
          ASSERT_EQ(keys_of(got), keys_of(expect_unstable)) << "key order";
          // Both results are then sorted by all their bytes, which removes the order among equal
          // keys; an element lost, doubled or damaged still makes them differ.
          std::sort(got.begin(), got.end());
          std::sort(expect_unstable.begin(), expect_unstable.end());
          ASSERT_EQ(got, expect_unstable) << "the same elements";
        }
      }
    }
  }
}

// 4-byte elements at an address that is not 4-aligned take the byte exchange;
// both exchanges sort alike.
TEST(Sort, UnalignedElementsSortAlike) {
  std::mt19937 rng(3);
  for (size_t size : {size_t{4}, size_t{8}}) {
    auto original = make_elements(500, size, 0, rng);
    // One spare byte lets the second copy start at data() + 1, an odd address, since the vector's
    // storage itself begins aligned.
    std::vector<unsigned char> aligned(original), unaligned(original.size() + 1);
    std::memcpy(unaligned.data() + 1, original.data(), original.size());
    Context ctx;
    gen_sort_stable(&ctx, aligned.data(), 500, size, compare_key, nullptr);
    gen_sort_stable(&ctx, unaligned.data() + 1, 500, size, compare_key, nullptr);
    EXPECT_EQ(std::memcmp(aligned.data(), unaligned.data() + 1, aligned.size()), 0) << size;
  }
}

// Comparison and exchange recorded by element position.
struct Recorder {
  // The exchange callback has no context argument, so the record is kept in static members, shared
  // by the tests that use this type.
  static inline std::vector<std::pair<int, int>> compared;
  static inline int exchanges = 0;
  // Start of the array being sorted; positions are counted from it, so reset() has to name the
  // right array before each sort.
  static inline const int *base = nullptr;
  static int compare(void *context, const void *a, const void *b) {
    EXPECT_EQ(context, &compared) << "the caller's context";
    const int *x = static_cast<const int *>(a), *y = static_cast<const int *>(b);
    // Positions come from the addresses, which makes sense only while the sort compares elements
    // in place and not copies held elsewhere.
    compared.emplace_back(static_cast<int>(x - base), static_cast<int>(y - base));
    return (*x > *y) - (*x < *y);
  }
  static void exchange(void *a, void *b, size_t size) {
    EXPECT_EQ(size, sizeof(int));
    ++exchanges;
    std::swap(*static_cast<int *>(a), *static_cast<int *>(b));
  }
  static void reset(const int *b) {
    compared.clear();
    exchanges = 0;
    base = b;
  }
};

TEST(Sort, CountsZeroAndOneTouchNothing) {
  int one[1] = {5};
  for (size_t count : {size_t{0}, size_t{1}}) {
    Recorder::reset(one);
    // The address of the record serves as context, and compare() checks that it arrives unchanged.
    gen_sort(&Recorder::compared, one, count, sizeof(int), Recorder::compare, Recorder::exchange);
    gen_sort_stable(&Recorder::compared, one, count, sizeof(int), Recorder::compare,
                    Recorder::exchange);
    EXPECT_TRUE(Recorder::compared.empty());
    EXPECT_EQ(Recorder::exchanges, 0);
  }
}

TEST(Sort, FiveElementsUseOnlyTheExchangeSort) {
  int v[5] = {4, 2, 5, 1, 3};
  Recorder::reset(v);
  gen_sort(&Recorder::compared, v, 5, sizeof(int), Recorder::compare, Recorder::exchange);
  EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{1, 2, 3, 4, 5}));
  // Every pair (i, j), i < j, once and in order: 10 comparisons.
  std::vector<std::pair<int, int>> pairs;
  // Gives (0, 1), (0, 2) and so on to (3, 4), which is 4 + 3 + 2 + 1 = 10 pairs.
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 5; ++j) pairs.emplace_back(i, j);
  }
  EXPECT_EQ(Recorder::compared, pairs);
}

TEST(Sort, SixElementsChooseAPivotFromFirstMiddleAndLast) {
  int v[6] = {6, 1, 5, 2, 4, 3};
  Recorder::reset(v);
  gen_sort(&Recorder::compared, v, 6, sizeof(int), Recorder::compare, Recorder::exchange);
  EXPECT_EQ(std::vector<int>(v, v + 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // median(F=0, M=3, L=5): 6 > 2, then 2 < 3, then 6 > 3: the pivot is element 5.
  ASSERT_GE(Recorder::compared.size(), 3u);
  EXPECT_EQ(Recorder::compared[0], std::make_pair(0, 3));
  EXPECT_EQ(Recorder::compared[1], std::make_pair(3, 5));
  EXPECT_EQ(Recorder::compared[2], std::make_pair(0, 5));
  // The partition then compares against the pivot (element 5) first.
  ASSERT_GE(Recorder::compared.size(), 4u);
  EXPECT_EQ(Recorder::compared[3], std::make_pair(0, 5));
}

TEST(Sort, ThirtySixElementsUseMediansOfThree) {
  std::vector<int> v(36);
  // Falling values settle each median with two comparisons, as the first exceeds the second and
  // the second the third. The three triples therefore take six entries, and their medians are
  // compared among themselves after that.
  std::iota(v.begin(), v.end(), 0);
  std::reverse(v.begin(), v.end());
  Recorder::reset(v.data());
  gen_sort(&Recorder::compared, v.data(), 36, sizeof(int), Recorder::compare, Recorder::exchange);
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  // d = 4; the first medians: (0, 4, 8), (14, 18, 22), (27, 31, 35).
  ASSERT_GE(Recorder::compared.size(), 9u);
  EXPECT_EQ(Recorder::compared[0], std::make_pair(0, 4));
  EXPECT_EQ(Recorder::compared[1], std::make_pair(4, 8));
  EXPECT_EQ(Recorder::compared[2], std::make_pair(14, 18));
  EXPECT_EQ(Recorder::compared[3], std::make_pair(18, 22));
  EXPECT_EQ(Recorder::compared[4], std::make_pair(27, 31));
  EXPECT_EQ(Recorder::compared[5], std::make_pair(31, 35));

  // One element fewer changes the first comparison from (0, 4) to (0, 18), first against middle,
  // so 36 is the smallest count with the wider choice.
  std::vector<int> w(35);
  std::iota(w.begin(), w.end(), 0);
  std::reverse(w.begin(), w.end());
  Recorder::reset(w.data());
  gen_sort(&Recorder::compared, w.data(), 35, sizeof(int), Recorder::compare, Recorder::exchange);
  EXPECT_TRUE(std::is_sorted(w.begin(), w.end()));
  ASSERT_GE(Recorder::compared.size(), 1u);
  EXPECT_EQ(Recorder::compared[0], std::make_pair(0, 18)) << "35: a plain median of three";
}

TEST(Sort, EqualElementsKeepTheirOrderInTheStableSort) {
  struct Item {
    int key, order;
  };
  // 200 elements are above the 64 where the stable sort starts to use its index array.
  std::vector<Item> items(200);
  for (int k = 0; k < 200; ++k) items[k] = {1, k};
  auto cmp = [](void *, const void *a, const void *b) {
    return static_cast<const Item *>(a)->key - static_cast<const Item *>(b)->key;
  };
  gen_sort_stable(nullptr, items.data(), items.size(), sizeof(Item), cmp, nullptr);
  for (int k = 0; k < 200; ++k) EXPECT_EQ(items[k].order, k);
  // The plain sort promises no order among equal keys; sorting the numbers afterwards shows that
  // each of 0 to 199 is present once.
  gen_sort(nullptr, items.data(), items.size(), sizeof(Item), cmp, nullptr);
  std::vector<int> orders;
  for (auto &it : items) orders.push_back(it.order);
  std::sort(orders.begin(), orders.end());
  for (int k = 0; k < 200; ++k) EXPECT_EQ(orders[k], k);
}

// Few distinct keys drive the partition into lopsided splits; such ranges are
// finished by the heap sort, so this stays quick.
TEST(Sort, LargeArraysOfEveryShape) {
  std::mt19937 rng(77);
  for (int shape = 0; shape < 6; ++shape) {
    std::vector<uint32_t> v(200000);
    for (size_t k = 0; k < v.size(); ++k) {
      switch (shape) {
        case 0: v[k] = rng(); break;
        case 1: v[k] = static_cast<uint32_t>(k); break;
        case 2: v[k] = static_cast<uint32_t>(v.size() - k); break;
        case 3: v[k] = 1; break;
        case 4: v[k] = static_cast<uint32_t>(std::min(k, v.size() - k)); break;
        case 5: v[k] = rng() % 4; break;
      }
    }
    auto expect = v;
    std::sort(expect.begin(), expect.end());
    auto cmp = [](void *, const void *a, const void *b) {
      const uint32_t x = *static_cast<const uint32_t *>(a), y = *static_cast<const uint32_t *>(b);
      // A difference of two 32-bit unsigned values does not fit an int: 3000000000 against 0 would
      // come out negative.
      return (x > y) - (x < y);
    };
    auto plain = v;
    gen_sort(nullptr, plain.data(), plain.size(), 4, cmp, nullptr);
    EXPECT_EQ(plain, expect) << kShapes[shape];
    gen_sort_stable(nullptr, v.data(), v.size(), 4, cmp, nullptr);
    EXPECT_EQ(v, expect) << kShapes[shape];
  }
}

class SortAllocTest : public h7ftest::AllocCheckedTest {};

TEST_F(SortAllocTest, StableSortAllocatesItsIndexArrayAbove64Elements) {
  for (size_t count : {size_t{64}, size_t{65}, size_t{1000}}) {
    std::vector<int> v(count);
    // At most eleven distinct values arise, so equal elements occur at each of the three counts.
    for (size_t k = 0; k < count; ++k) v[k] = static_cast<int>((k * 37) % 11);
    auto cmp = [](void *, const void *a, const void *b) {
      return *static_cast<const int *>(a) - *static_cast<const int *>(b);
    };
    const int before = alloc().allocations();
    gen_sort_stable(nullptr, v.data(), count, sizeof(int), cmp, nullptr);
    EXPECT_EQ(alloc().allocations() - before, count > 64 ? 1 : 0) << count;
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    gen_sort(nullptr, v.data(), count, sizeof(int), cmp, nullptr);
    // The same starting count is used, so the total must not have grown since the stable sort.
    EXPECT_EQ(alloc().allocations() - before, count > 64 ? 1 : 0) << "gen_sort allocates nothing";
  }
}

TEST(Sort, BinarySearch) {
  std::vector<int> v = {1, 3, 5, 7, 9, 11, 13};
  // Being static, it is reached by the lambda without a capture, which lets the lambda be passed
  // as a plain function pointer. Its address doubles as the context.
  static int key_seen = 0;
  auto cmp = [](void *context, const void *key, const void *element) {
    EXPECT_EQ(context, &key_seen);
    ++key_seen;
    return *static_cast<const int *>(key) - *static_cast<const int *>(element);
  };
  // Every prefix from empty to all seven values is searched, with keys below, between, on and
  // above the elements; std::binary_search over the same prefix gives the expected answer.
  for (size_t n = 0; n <= v.size(); ++n) {
    for (int key = 0; key <= 14; ++key) {
      const int *found = static_cast<const int *>(gen_bsearch(&key_seen, &key, v.data(), n, sizeof(int), cmp));
      const bool present = std::binary_search(v.begin(), v.begin() + static_cast<long>(n), key);
      ASSERT_EQ(found != nullptr, present) << "n " << n << " key " << key;
      if (found) {
        EXPECT_EQ(*found, key);
      }
    }
  }
  key_seen = 0;
  int key = 3;
  EXPECT_EQ(gen_bsearch(&key_seen, &key, v.data(), 0, sizeof(int), cmp), nullptr);
  EXPECT_EQ(key_seen, 0) << "an empty array calls no comparison";
  // The key is always the first argument, even when its type differs.
  struct Named {
    const char *name;
    int value;
  } table[] = {{"alpha", 1}, {"beta", 2}, {"gamma", 3}};
  // The key is a bare string while the elements are records, so swapped arguments would read a
  // name out of the wrong type. The table has to be in the order this comparison defines.
  auto by_name = [](void *, const void *key, const void *element) {
    return std::strcmp(static_cast<const char *>(key), static_cast<const Named *>(element)->name);
  };
  auto *hit = static_cast<Named *>(gen_bsearch(nullptr, "beta", table, 3, sizeof(Named), by_name));
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->value, 2);
  // The key falls between beta and gamma, so the search ends inside the table without a match.
  EXPECT_EQ(gen_bsearch(nullptr, "delta", table, 3, sizeof(Named), by_name), nullptr);
}

TEST(Sort, StringPointerComparison) {
  const char *names[] = {"pear", nullptr, "apple", "", "Zebra", "\xE9t\xE9", "apple"};
  // The comparison receives addresses of the array's slots, not the strings. NULL and the empty
  // text compare equal, so their order below rests on the stable sort.
  gen_sort_stable(nullptr, names, 7, sizeof(const char *), gen_compare_string_pointers, nullptr);
  EXPECT_EQ(names[0], nullptr);   // NULL counts as "" and stays before the real ""
  EXPECT_STREQ(names[1], "");
  // Byte values decide, not the alphabet: Z (0x5A) sorts before a (0x61).
  EXPECT_STREQ(names[2], "Zebra");
  EXPECT_STREQ(names[3], "apple");
  EXPECT_STREQ(names[4], "apple");
  EXPECT_STREQ(names[5], "pear");
  EXPECT_STREQ(names[6], "\xE9t\xE9");  // unsigned bytes: 0xE9 after ASCII
  const char *a = "x", *b = nullptr;
  EXPECT_GT(gen_compare_string_pointers(nullptr, &a, &b), 0);
}

}  // namespace
