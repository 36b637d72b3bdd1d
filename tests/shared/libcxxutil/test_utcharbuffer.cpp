// UTCharBuffer: capacity after every growth step, the zeroed tail, the token
// arena, consuming and trimming, under counting allocation hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/alloc_count.h"
#include "shared/libcxxutil/ut_charbuffer.h"

namespace {

using h7ftest::AllocCheckedTest;

class UTCharBufferTest : public AllocCheckedTest {};

// The length comes from end minus start, so NULs inside the live text survive into the string, and
// text already skipped at the front is left out.
std::string live(const UTCharBuffer &b) { return std::string(b.start, b.end - b.start); }

// The invariant every operation keeps: end < limit and zeros from end on.
void expectZeroTail(const UTCharBuffer &b) {
  // The strict comparison guarantees at least one zero byte after the live text. A failing ASSERT
  // in this helper returns from the helper only, so the calling test carries on with its next
  // statement.
  ASSERT_LT(b.end, b.limit);
  for (const char *p = b.end; p < b.limit; ++p) ASSERT_EQ(*p, '\0') << "at " << (p - b.base);
}

struct Step {
  // Printed when a check fails, since the steps share one loop and would otherwise be hard to tell
  // apart.
  const char *what;
  std::function<void(UTCharBuffer &)> op;
  const char *live;  // expected live text (may hold NULs: see length)
  int length;
  int capacity;
};

// The steps run in order on one buffer, so each row's text and capacity build on the row before,
// and inserting or moving a row changes the expectations after it. Appending n characters that do
// not fit grows the capacity to twice the old one plus n: 11 live characters plus 6 would fill all
// 17 bytes, so the block becomes 2x17+6 = 40. The later reserve(40) needs 41 bytes, one more than
// there are, and gives 2x40+1 = 81.
TEST_F(UTCharBufferTest, GrowthTable) {
  const Step steps[] = {
      {"7 characters fit", [](UTCharBuffer &b) { b.append("abcdefg"); }, "abcdefg", 7, 8},
      {"the 8th grows to 2x8+1", [](UTCharBuffer &b) { b.append('h'); }, "abcdefgh", 8, 17},
      {"NUL appends nothing", [](UTCharBuffer &b) { b.append('\0'); }, "abcdefgh", 8, 17},
      {"prefix of a text", [](UTCharBuffer &b) { b.append("xyz", 2); }, "abcdefghxy", 10, 17},
      {"stops at a NUL", [](UTCharBuffer &b) { b.append("p\0q", 3); }, "abcdefghxyp", 11, 17},
      {"zero and -1 append nothing",
       [](UTCharBuffer &b) {
         b.append("zz", 0);
         b.append("zz", -1);
         b.append(static_cast<const char *>(nullptr));
       },
       "abcdefghxyp", 11, 17},
      {"6 more would leave no NUL slot: grows by 6", [](UTCharBuffer &b) { b.append("123456"); },
       "abcdefghxyp123456", 17, 40},
      {"reserve below capacity", [](UTCharBuffer &b) { b.reserve(30); }, "abcdefghxyp123456", 17,
       40},
      {"reserve compares capacity", [](UTCharBuffer &b) { b.reserve(40); },
       "abcdefghxyp123456", 17, 81},
      {"clear zeroes the block", [](UTCharBuffer &b) { b.clear(); }, "", 0, 81},
  };
  UTCharBuffer b;
  EXPECT_EQ(b.capacity(), 8);
  for (const Step &s : steps) {
    s.op(b);
    EXPECT_EQ(b.length(), s.length) << s.what;
    EXPECT_EQ(live(b), std::string(s.live, s.length)) << s.what;
    EXPECT_EQ(b.capacity(), s.capacity) << s.what;
    expectZeroTail(b);
  }
}

// A buffer built from text gets exactly the copied length plus one for the NUL, so "abcdef"
// limited to 3 has capacity 4. A size of zero or less still yields one byte, which keeps end below
// limit.
TEST_F(UTCharBufferTest, ConstructionCapacities) {
  struct {
    // Each factory returns a heap object that the loop below must delete.
    std::function<UTCharBuffer *()> make;
    const char *live;
    int capacity;
  } const cases[] = {
      {[] { return new UTCharBuffer(); }, "", 8},
      {[] { return new UTCharBuffer(0); }, "", 1},
      {[] { return new UTCharBuffer(-5); }, "", 1},
      {[] { return new UTCharBuffer(32); }, "", 32},
      {[] { return new UTCharBuffer("abc"); }, "abc", 4},
      {[] { return new UTCharBuffer(static_cast<const char *>(nullptr)); }, "", 1},
      {[] { return new UTCharBuffer("abcdef", 3); }, "abc", 4},
      {[] { return new UTCharBuffer("ab", 10); }, "ab", 3},
      {[] { return new UTCharBuffer("ab", -1); }, "", 1},
      {[] { return new UTCharBuffer(UTString("hello")); }, "hello", 6},
  };
  for (const auto &c : cases) {
    UTCharBuffer *b = c.make();
    EXPECT_EQ(live(*b), c.live);
    EXPECT_EQ(b->capacity(), c.capacity) << c.live;
    expectZeroTail(*b);
    delete b;
  }
}

TEST_F(UTCharBufferTest, CopyAndAssign) {
  UTCharBuffer a("xxabcd");
  a.skip(2);
  UTCharBuffer copy(a);
  EXPECT_EQ(live(copy), "abcd");
  // Only the live text is copied: "xxabcd" after skip(2) leaves 4 characters plus the NUL, and the
  // copy starts at its own base.
  EXPECT_EQ(copy.capacity(), 5);
  EXPECT_EQ(copy.start, copy.base);

  UTCharBuffer b(64);
  b.assign(a);
  EXPECT_EQ(live(b), "abcd");
  // Assigning does not keep the larger block: the capacity drops from 64 to the 5 bytes the text
  // needs.
  EXPECT_EQ(b.capacity(), 5);
  b.assign(b);
  EXPECT_EQ(live(b), "abcd");
  b.assign("longer text");
  EXPECT_EQ(live(b), "longer text");
  EXPECT_EQ(b.capacity(), 12);
  b.assign(static_cast<const char *>(nullptr));
  EXPECT_EQ(b.length(), 0);
  EXPECT_EQ(b.capacity(), 1);

  // A text from inside the buffer itself.
  UTCharBuffer c("0123456789");
  // The source lies in the block being replaced, so its text has to be copied before that block is
  // released or overwritten.
  c.assign(c.base + 4);
  EXPECT_EQ(live(c), "456789");
  expectZeroTail(c);
  UTCharBuffer d = a;
  d = copy;
  EXPECT_EQ(live(d), "abcd");
}

TEST_F(UTCharBufferTest, AppendFromItselfAcrossGrowth) {
  UTCharBuffer b("abc");  // capacity 4: the next append must grow
  // The argument points into the block that this append must replace, since 3 + 3 characters and a
  // NUL exceed 4 bytes. The source must therefore stay readable until it has been copied.
  b.append(b.start, 3);
  EXPECT_EQ(live(b), "abcabc");
  b.appendQuoted(b.start, 2);
  EXPECT_EQ(live(b), "abcabc\"ab\"");
  expectZeroTail(b);
}

// reserve compares the capacity (not the free space) with n + 1.
TEST_F(UTCharBufferTest, ReserveTable) {
  // The characters already used do not count: with 6 used, reserve(5) leaves 8 although 11
  // characters would not fit. For n = 20 the 21 bytes needed exceed 8 by 13, so the capacity
  // becomes 2x8+13 = 29.
  struct {
    int used, n, capacity;
  } const cases[] = {
      {0, 5, 8}, {0, 7, 8}, {0, 8, 17}, {0, 20, 29}, {6, 5, 8}, {6, 0, 8}, {0, -3, 8},
  };
  for (const auto &c : cases) {
    UTCharBuffer b;
    b.append("abcdefg", c.used);
    b.reserve(c.n);
    EXPECT_EQ(b.capacity(), c.capacity) << c.used << "," << c.n;
    EXPECT_EQ(live(b), std::string("abcdefg", c.used));
    expectZeroTail(b);
  }
}

TEST_F(UTCharBufferTest, QuotedAppendOfItsOwnTextPastItsNul) {
  UTCharBuffer b(32);
  b.append("a\\b");
  // The opening quote lands on the NUL that ends the source, so the source length must be settled
  // before anything is written; otherwise the copy would run on into its own output.
  b.appendQuoted(b.start, 100);  // fits: written in place over the NUL
  EXPECT_EQ(live(b), "a\\b\"a\\\\b\"");
  EXPECT_EQ(b.capacity(), 32);
  expectZeroTail(b);
}

TEST_F(UTCharBufferTest, QuotedAppends) {
  // The conditional form quotes for a space or an apostrophe but not for a tab, and looks only at
  // the characters within the count: "ab cd" limited to 2 stays bare. A null text adds nothing,
  // not even an empty pair of quotes.
  struct {
    std::function<void(UTCharBuffer &)> op;
    const char *expect;
  } const cases[] = {
      {[](UTCharBuffer &b) { b.appendQuoted("a\\b"); }, "\"a\\\\b\""},
      {[](UTCharBuffer &b) { b.appendQuoted("say \"hi\""); }, "\"say \\\"hi\\\"\""},
      {[](UTCharBuffer &b) { b.appendQuoted("abcd", 2); }, "\"ab\""},
      {[](UTCharBuffer &b) { b.appendQuoted("a\0b", 3); }, "\"a\""},
      {[](UTCharBuffer &b) { b.appendQuoted(static_cast<const char *>(nullptr)); }, ""},
      {[](UTCharBuffer &b) { b.appendQuotedIfNeeded("a b"); }, "\"a b\""},
      {[](UTCharBuffer &b) { b.appendQuotedIfNeeded("ab"); }, "ab"},
      {[](UTCharBuffer &b) { b.appendQuotedIfNeeded("a\tb"); }, "a\tb"},
      {[](UTCharBuffer &b) { b.appendQuotedIfNeeded("it's"); }, "\"it's\""},
      {[](UTCharBuffer &b) { b.appendQuotedIfNeeded("ab cd", 2); }, "ab"},
      {[](UTCharBuffer &b) { b.appendQuotedIfNeeded(static_cast<const char *>(nullptr)); }, ""},
  };
  for (const auto &c : cases) {
    UTCharBuffer b;
    c.op(b);
    EXPECT_EQ(live(b), c.expect);
    expectZeroTail(b);
  }
  UTCharBuffer b;
  b.appendQuoted("a\\b");
  EXPECT_EQ(b.length(), 6);
}

TEST_F(UTCharBufferTest, ConsumingAndTrimming) {
  UTCharBuffer b("abcd");
  b.skip(2);
  EXPECT_EQ(b.length(), 2);
  // Positions count from start, not base, so 'd' is at 1 after the skip and the skipped 'a' is no
  // longer found.
  EXPECT_EQ(b.find('d', 0), 1);
  EXPECT_EQ(b.find('a', 0), -1);
  EXPECT_EQ(b.find("cd"), 0);
  EXPECT_EQ(b.peek(), 'c');
  b.erase(0, 1);
  EXPECT_EQ(live(b), "d");
  expectZeroTail(b);
  // Skipping more than is left stops at end; the calls that follow must then leave the empty
  // buffer as it is.
  b.skip(10);
  EXPECT_EQ(b.length(), 0);
  EXPECT_EQ(b.peek(), '\0');
  EXPECT_EQ(b.lastChar(), '\0');
  b.dropLast();
  b.advance();
  EXPECT_EQ(b.start, b.end);

  UTCharBuffer t("ab \t ");
  t.trimTrailing();
  EXPECT_EQ(live(t), "ab");
  EXPECT_EQ(t.lastChar(), 'b');
  expectZeroTail(t);
  t.dropLast();
  EXPECT_EQ(live(t), "a");

  UTCharBuffer s(" \tab");
  s.skipBlanks();
  EXPECT_EQ(live(s), "ab");
  s.advance();
  EXPECT_EQ(live(s), "b");
}

TEST_F(UTCharBufferTest, EraseTable) {
  // A count of -1 means up to the end and a larger count is cut there, while other negative
  // counts, a negative position or a position at the end change nothing.
  struct {
    int pos, count;
    const char *expect;
  } const cases[] = {
      {1, -1, "a"}, {1, 10, "a"}, {1, 2, "ad"}, {4, 1, "abcd"}, {0, 0, "abcd"},
      {-1, 1, "abcd"}, {1, -2, "abcd"}, {0, 4, ""}, {3, 1, "abc"},
  };
  for (const auto &c : cases) {
    UTCharBuffer b("abcd");
    b.erase(c.pos, c.count);
    EXPECT_EQ(live(b), c.expect) << c.pos << "," << c.count;
    expectZeroTail(b);
  }
}

TEST_F(UTCharBufferTest, TokenArena) {
  UTCharBuffer b;
  b.append("ab");
  b.terminate();
  b.append("cd");
  // The terminating NUL counts as live text: 2 + 1 + 2 = 5.
  EXPECT_EQ(b.length(), 5);
  EXPECT_EQ(std::memcmp(b.base, "ab\0cd\0", 6), 0);

  // The reader's way: each token starts where the previous one ended.
  UTCharBuffer arena;
  const char *words[] = {"one", "two", "three"};
  std::vector<std::string> tokens;
  for (const char *w : words) {
    // Skipping the whole length moves start past the previous token and its NUL, so start always
    // reads as the current token alone.
    arena.skip(arena.length());
    arena.append(w);
    arena.terminate();
    // The token is copied out at once because a later append may move the block.
    tokens.emplace_back(arena.start);
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"one", "two", "three"}));
  // The 14 bytes outgrow the initial 8, so growth must also carry along the consumed tokens in
  // front of start.
  EXPECT_EQ(std::memcmp(arena.base, "one\0two\0three\0", 14), 0);
  expectZeroTail(arena);
}

TEST_F(UTCharBufferTest, SubstrAndCopyOut) {
  UTCharBuffer b("abcd");
  // An empty result has the default capacity of 8, any other its length plus one.
  struct {
    int pos, count;
    const char *expect;
    int capacity;
  } const cases[] = {
      {1, 2, "bc", 3}, {4, 1, "", 8}, {0, 0, "", 8},  {-1, 2, "", 8},
      {0, -1, "abcd", 5}, {0, 9, "abcd", 5}, {2, -1, "cd", 3}, {1, -2, "", 8},
  };
  for (const auto &c : cases) {
    UTCharBuffer s = b.substr(c.pos, c.count);
    EXPECT_EQ(live(s), c.expect) << c.pos << "," << c.count;
    EXPECT_EQ(s.capacity(), c.capacity) << c.pos << "," << c.count;
  }
  char out[8];
  std::memset(out, '#', sizeof out);
  // The count comes before the position here, the reverse of substr: everything from position 1
  // gives 3 characters.
  EXPECT_EQ(b.copyOut(out, -1, 1), 3);
  EXPECT_EQ(std::string(out, 4), "bcd#");  // no NUL added
  EXPECT_EQ(b.copyOut(out, 2, 0), 2);
  EXPECT_EQ(std::string(out, 2), "ab");
  EXPECT_EQ(b.copyOut(out, 10, 3), 1);
}

TEST_F(UTCharBufferTest, DetachHandsOverTheBlock) {
  UTCharBuffer b("xxlive");
  b.skip(2);
  // The returned pointer is freed directly, so it must be the start of the block, with the live
  // text moved down over the skipped "xx".
  char *block = b.detach(false);
  EXPECT_STREQ(block, "live");
  EXPECT_EQ(b.base, nullptr);
  gen_free_hook(block);

  auto *h = new UTCharBuffer("heap");
  h->advance();
  // With true the call also disposes of the heap object, so no delete follows and h must not be
  // used again.
  block = h->detach(true);
  EXPECT_STREQ(block, "eap");
  gen_free_hook(block);
}

}  // namespace
