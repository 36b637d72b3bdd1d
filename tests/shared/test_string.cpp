// String copies, builders, comparisons, searches and counted string arrays.
// Every test runs under counting allocation hooks and must leave no block.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_string.h"
#include "support/alloc_count.h"
#include "support/message_capture.h"
#include "support/take.h"

using h7ftest::takeText;
using Text = std::optional<std::string>;

namespace {

// An optional keeps a NULL result apart from an empty string, a difference that many of the tables
// below depend on.
const Text kNull = std::nullopt;

// The base class provides alloc(), which tells how many allocations were made, whether a block is
// still live and how many bytes it has.
class StringTest : public h7ftest::AllocCheckedTest {};

// ---- Copies -------------------------------------------------------------------

TEST_F(StringTest, CopiesFollowTheirNullAndCountRules) {
  struct Case {
    const char *what;
    // Kept as a callable so that the allocation happens in the loop, right where its result is
    // taken and compared.
    std::function<char *()> call;
    Text expect;
  } cases[] = {
      {"strdup", [] { return gen_strdup("abc"); }, "abc"},
      {"strdup empty", [] { return gen_strdup(""); }, ""},
      {"strdup NULL", [] { return gen_strdup(nullptr); }, kNull},
      {"strndup cut", [] { return gen_strndup("abcdef", 3); }, "abc"},
      {"strndup short", [] { return gen_strndup("ab", 5); }, "ab"},
      {"strndup 0", [] { return gen_strndup("abc", 0); }, ""},
      {"strndup -1", [] { return gen_strndup("abc", -1); }, kNull},
      {"strndup NULL", [] { return gen_strndup(nullptr, 3); }, kNull},
      {"strndup huge n", [] { return gen_strndup("xy", INT64_MAX); }, "xy"},
      {"lower", [] { return gen_strdup_lower("AbC\xC9z["); }, "abc\xC9z["},
      {"upper", [] { return gen_strdup_upper("aBc\xE9Z`{"); }, "ABC\xE9Z`{"},
      {"lower NULL", [] { return gen_strdup_lower(nullptr); }, kNull},
      {"upper NULL", [] { return gen_strdup_upper(nullptr); }, kNull},
      {"replace", [] { return gen_strreplace(gen_strdup("old"), "new"); }, "new"},
      {"replace NULL old", [] { return gen_strreplace(nullptr, "new"); }, "new"},
      {"replace by NULL", [] { return gen_strreplace(gen_strdup("old"), nullptr); }, kNull},
      {"nreplace", [] { return gen_strnreplace(gen_strdup("old"), "newer", 3); }, "new"},
      {"nreplace -1", [] { return gen_strnreplace(gen_strdup("old"), "newer", -1); }, kNull},
      {"replace from itself",
       [] {
         // The replacement points into the old block: seven characters in, past "prefix-", starts
         // "tail". It survives only if the copy is made before the old block is freed.
         char *old = gen_strdup("prefix-tail");
         return gen_strreplace(old, old + 7);
       },
       "tail"},
  };
  for (auto &c : cases) EXPECT_EQ(takeText(c.call()), c.expect) << c.what;
}

TEST_F(StringTest, AssignWithTheHeldPointerDoesNothing) {
  char *var = gen_strdup("same");
  char *held = var;
  // The count is taken before the assignment because an equal text alone would not reveal a
  // needless copy.
  int before = alloc().allocations();
  EXPECT_EQ(gen_strassign(&var, var), held);
  EXPECT_EQ(var, held);
  EXPECT_EQ(alloc().allocations(), before) << "no copy";
  EXPECT_TRUE(alloc().isLive(held)) << "not freed";

  gen_strassign(&var, "other");
  EXPECT_STREQ(var, "other");
  EXPECT_FALSE(alloc().isLive(held)) << "previous value freed";
  // Assigning NULL frees the held text and leaves the variable NULL, so nothing is left to release
  // at the end.
  gen_strassign(&var, nullptr);
  EXPECT_EQ(var, nullptr);

  char *nvar = gen_strdup("abc");
  char *nheld = nvar;
  gen_strnassign(&nvar, nvar, 2);  // no same-pointer test: copies, then frees
  EXPECT_STREQ(nvar, "ab");
  // The old block is still allocated while the copy is made, so the copy cannot land at the same
  // address.
  EXPECT_NE(nvar, nheld);
  // A negative count acts like a NULL source: the old text is freed and the variable becomes NULL.
  gen_strnassign(&nvar, "xyz", -1);
  EXPECT_EQ(nvar, nullptr);
}

// ---- Builders -----------------------------------------------------------------

TEST_F(StringTest, BuildersFollowTheirNullAndEmptyRules) {
  // The joining builders put in the character only if neither text is NULL; an empty text still
  // gets it, so "" and "x" give "/x". Character 0 joins without a separator and then follows the
  // rule of cat2. The number cases include INT32_MIN, whose text needs eleven characters with its
  // sign.
  struct Case {
    const char *what;
    std::function<char *()> call;
    Text expect;
  } cases[] = {
      {"cat2 ab", [] { return gen_strcat2("a", "b"); }, "ab"},
      {"cat2 \"\"+NULL", [] { return gen_strcat2("", nullptr); }, kNull},
      {"cat2 NULL+\"\"", [] { return gen_strcat2(nullptr, ""); }, ""},
      {"cat2 NULL+NULL", [] { return gen_strcat2(nullptr, nullptr); }, kNull},
      {"cat2 a+NULL", [] { return gen_strcat2("a", nullptr); }, "a"},
      {"cat2 a+\"\"", [] { return gen_strcat2("a", ""); }, "a"},
      {"cat2 \"\"+\"\"", [] { return gen_strcat2("", ""); }, ""},
      {"ncat2 cut", [] { return gen_strncat2("ab", "cdef", 2); }, "abcd"},
      {"ncat2 n=0", [] { return gen_strncat2("ab", "cd", 0); }, "ab"},
      {"ncat2 n<0", [] { return gen_strncat2("ab", "cd", -3); }, "ab"},
      {"ncat2 long n", [] { return gen_strncat2("ab", "c", 10); }, "abc"},
      {"ncat2 b NULL", [] { return gen_strncat2("ab", nullptr, 3); }, "ab"},
      {"ncat2 a empty", [] { return gen_strncat2("", "cdef", 2); }, "cd"},
      {"ncat2 a NULL n<0", [] { return gen_strncat2(nullptr, "x", -1); }, kNull},
      {"cat3", [] { return gen_strcat3("a", "b", "c"); }, "abc"},
      {"cat3 empty middle", [] { return gen_strcat3("a", "", "c"); }, "ac"},
      {"cat3 all NULL", [] { return gen_strcat3(nullptr, nullptr, nullptr); }, kNull},
      {"cat3 a NULL", [] { return gen_strcat3(nullptr, "b", "c"); }, "bc"},
      {"cat3 b NULL", [] { return gen_strcat3("a", nullptr, "c"); }, "ac"},
      {"cat3 c NULL", [] { return gen_strcat3("a", "b", nullptr); }, "ab"},
      {"cat3 \"\" NULL NULL", [] { return gen_strcat3("", nullptr, nullptr); }, kNull},
      {"join", [] { return gen_strjoin_char("a", '/', "b"); }, "a/b"},
      {"join empty a", [] { return gen_strjoin_char("", '/', "x"); }, "/x"},
      {"join empty b", [] { return gen_strjoin_char("a", '/', ""); }, "a/"},
      {"join ch 0", [] { return gen_strjoin_char("a", 0, "b"); }, "ab"},
      {"join a NULL", [] { return gen_strjoin_char(nullptr, '/', "b"); }, "b"},
      {"join b NULL", [] { return gen_strjoin_char("a", '/', nullptr); }, "a"},
      {"join ch 0 \"\"+NULL", [] { return gen_strjoin_char("", 0, nullptr); }, kNull},
      {"cat4 NULLs", [] { return gen_strcat4(nullptr, nullptr, nullptr, nullptr); }, ""},
      {"cat4", [] { return gen_strcat4("a", nullptr, "c", "d"); }, "acd"},
      {"cat5", [] { return gen_strcat5("1", "2", nullptr, "4", "5"); }, "1245"},
      {"cat6", [] { return gen_strcat6("1", "2", "3", "4", "5", "6"); }, "123456"},
      {"cat7", [] { return gen_strcat7(nullptr, "2", "3", "4", "5", "6", "7"); }, "234567"},
      {"cat8", [] { return gen_strcat8("1", "2", "3", "4", "5", "6", "7", "8"); }, "12345678"},
      {"cat9", [] { return gen_strcat9("1", "2", "3", "4", "5", "6", "7", "8", "9"); },
       "123456789"},
      {"cat9 NULLs",
       [] {
         return gen_strcat9(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr);
       },
       ""},
      {"cat_int", [] { return gen_strcat_int("n", -12); }, "n-12"},
      {"cat_int NULL", [] { return gen_strcat_int(nullptr, 0); }, "0"},
      {"cat_int min", [] { return gen_strcat_int("", INT32_MIN); }, "-2147483648"},
      {"join_long", [] { return gen_strjoin_char_long("v", '=', INT32_MAX); }, "v=2147483647"},
      {"join_long ch 0", [] { return gen_strjoin_char_long("v", 0, -7); }, "v-7"},
      {"join_long NULL", [] { return gen_strjoin_char_long(nullptr, '=', 5); }, "5"},
  };
  for (auto &c : cases) EXPECT_EQ(takeText(c.call()), c.expect) << c.what;
}

// Each _free twin builds from arguments that point into its first argument,
// then frees the first argument; the counting hooks catch a lost or double free.
TEST_F(StringTest, FreeTwinsBuildBeforeFreeingTheirFirstArgument) {
  struct Case {
    const char *what;
    std::function<char *(char *)> call;
    Text expect;
  } cases[] = {
      {"cat2", [](char *a) { return gen_strcat2_free(a, a + 1); }, "abcbc"},
      {"ncat2", [](char *a) { return gen_strncat2_free(a, a + 1, 1); }, "abcb"},
      {"cat3", [](char *a) { return gen_strcat3_free(a, a + 1, a + 2); }, "abcbcc"},
      {"join", [](char *a) { return gen_strjoin_char_free(a, '/', a); }, "abc/abc"},
      {"cat4", [](char *a) { return gen_strcat4_free(a, a, nullptr, a + 2); }, "abcabcc"},
      {"cat5", [](char *a) { return gen_strcat5_free(a, "1", "2", "3", a); }, "abc123abc"},
      {"cat6", [](char *a) { return gen_strcat6_free(a, "1", "2", "3", "4", a + 2); },
       "abc1234c"},
      {"cat7", [](char *a) { return gen_strcat7_free(a, "1", "2", "3", "4", "5", "6"); },
       "abc123456"},
      {"cat8", [](char *a) { return gen_strcat8_free(a, "1", "2", "3", "4", "5", "6", "7"); },
       "abc1234567"},
      {"cat9",
       [](char *a) { return gen_strcat9_free(a, "1", "2", "3", "4", "5", "6", "7", a); },
       "abc1234567abc"},
      {"cat_int", [](char *a) { return gen_strcat_int_free(a, 42); }, "abc42"},
      {"join_long", [](char *a) { return gen_strjoin_char_long_free(a, ':', -1); }, "abc:-1"},
  };
  for (auto &c : cases) {
    // Each case gets a fresh block, because the twin under test consumes it.
    char *first = gen_strdup("abc");
    EXPECT_EQ(takeText(c.call(first)), c.expect) << c.what;
    // Checked by address: the result was allocated while the first block still existed, so the two
    // cannot be confused.
    EXPECT_FALSE(alloc().isLive(first)) << c.what << ": first argument freed";
  }
  // NULL first arguments are ignored by the free.
  EXPECT_EQ(takeText(gen_strcat2_free(nullptr, "x")), Text("x"));
  // Even here the rule for four and more parts holds: the result is an allocated empty string, not
  // NULL.
  EXPECT_EQ(takeText(gen_strcat4_free(nullptr, nullptr, nullptr, nullptr)), Text(""));
}

TEST_F(StringTest, BuildersAllocateExactlyOnce) {
  int before = alloc().allocations();
  // The empty and the NULL part add nothing: the text is "abbcccdefg", ten characters in a block
  // of eleven bytes.
  char *s = gen_strcat9("a", "bb", "ccc", "", nullptr, "d", "e", "f", "g");
  EXPECT_EQ(alloc().allocations(), before + 1);
  EXPECT_EQ(alloc().bytes(s), std::strlen(s) + 1) << "length + 1 bytes";
  // One more allocation for the joined text, and the old block is freed. The two added characters
  // make it twelve long, so thirteen bytes.
  s = gen_strjoin_char_free(s, '-', "z");
  EXPECT_EQ(alloc().allocations(), before + 2);
  EXPECT_EQ(alloc().bytes(s), std::strlen(s) + 1);
  // This result does not pass through takeText, so the test has to free it itself or the fixture
  // would find a block left over.
  gen_free_hook(s);
}

// ---- Length and letter case ------------------------------------------------------

TEST_F(StringTest, LetterCaseClassifiesTheLetters) {
  struct Case {
    const char *text;
    int expect;
  } cases[] = {{"Hello", 2}, {"HELLO", 0}, {"hello", 1}, {"123", 3}, {"", 3}, {nullptr, 3},
               {"A1-B", 0},  {"x\xC9y", 1}, {"aB123", 2}};
  for (auto &c : cases) EXPECT_EQ(gen_letter_case(c.text), c.expect) << (c.text ? c.text : "NULL");
  EXPECT_EQ(gen_strlen_int("abc"), 3);
  EXPECT_EQ(gen_strlen_int(""), 0);
}

// A text longer than 2^31 - 1 bytes, made of one 64 MiB shared block mapped 32
// times and a last page, so that it costs 64 MiB of memory.
TEST_F(StringTest, StrlenIntReportsATruncatedLength) {
  const size_t block = size_t{64} << 20, page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // 32 blocks of 64 MiB are exactly 2^31 bytes; the extra page holds the end of the text.
  const size_t total = (size_t{1} << 31) + page;
  int fd = memfd_create("h7f_long_text", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The file holds just one block and the last page, and it is these that get mapped repeatedly.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(block + page)), 0);
  char *fill = static_cast<char *>(mmap(nullptr, block + page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(fill, MAP_FAILED);
  std::memset(fill, 'a', block);
  // Six bytes: five letters and the terminator, which makes the whole text 2^31 + 5 characters
  // long.
  std::memcpy(fill + block, "aaaaa", 6);
  // The content stays in the memory file, so the writable view is no longer needed once it is
  // filled.
  munmap(fill, block + page);
  // Reserves one unbroken address range first. MAP_FIXED replaces whatever lies at its address, so
  // the mappings below may only land inside a range that is already ours.
  char *area = static_cast<char *>(mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  for (size_t i = 0; i < 32; ++i) {
    // Offset 0 each time: all 32 pieces show the same physical memory, and together they read as
    // one continuous run of letters.
    ASSERT_NE(mmap(area + i * block, block, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
  }
  // The last page comes from behind the block in the file and brings the only terminator. Without
  // it strlen would run past the area.
  ASSERT_NE(mmap(area + 32 * block, page, PROT_READ, MAP_SHARED | MAP_FIXED, fd,
                 static_cast<off_t>(block)),
            MAP_FAILED);
  // The mappings keep the memory file alive after its descriptor is closed.
  close(fd);

  // Has to exist before the call so that the message the call raises is captured.
  h7ftest::MessageCapture m;
  int32_t n = gen_strlen_int(area);
  // One call removes the reserved range and every mapping placed within it. It comes before the
  // checks, so a failed assertion cannot leave the area mapped.
  munmap(area, total);

  EXPECT_EQ(n, INT32_MIN + 5) << "low 32 bits of 2^31 + 5, read as signed";
  ASSERT_EQ(m.messages().size(), 1u);
  EXPECT_EQ(m.messages()[0].code, 3u) << "level error";
  EXPECT_EQ(m.messages()[0].text, "result of strlen() call truncated");
}

// ---- Equality and ordering ----------------------------------------------------------

TEST_F(StringTest, EqualityAppliesTheNullRuleAndOptionalFolding) {
  struct Case {
    const char *a, *b;
    bool exact, nocase;
  } cases[] = {
      {nullptr, nullptr, true, true}, {nullptr, "", false, false}, {"", nullptr, false, false},
      {"", "", true, true},           {"abc", "abc", true, true},  {"abc", "ABC", false, true},
      {"abc", "abd", false, false},   {"ab", "abc", false, false}, {"\xC9", "\xE9", false, false},
      {"[", "{", false, false},       {"a@", "A`", false, false},
  };
  for (auto &c : cases) {
    EXPECT_EQ(gen_strequal_exact(c.a, c.b), c.exact) << (c.a ? c.a : "NULL") << "|" << (c.b ? c.b : "NULL");
    EXPECT_EQ(gen_strequal(c.a, c.b), c.nocase) << (c.a ? c.a : "NULL") << "|" << (c.b ? c.b : "NULL");
  }
}

// A count of zero makes different texts equal. The terminator takes part in the comparison: "abc"
// and "ab" are equal for 2 but not for 5, and a count of 99 does not read beyond the end of two
// equal texts.
TEST_F(StringTest, CountedEqualityStopsAfterNCharacters) {
  struct Case {
    const char *a, *b;
    uint64_t n;
    bool exact, nocase;
  } cases[] = {
      {"ab", "abc", 5, false, false}, {"abX", "abY", 2, true, true},  {"abX", "abY", 3, false, false},
      {"abc", "abc", 99, true, true}, {"ABC", "abd", 2, false, true}, {"x", "y", 0, true, true},
      {nullptr, nullptr, 3, true, true}, {nullptr, "a", 3, false, false}, {"abc", "ab", 5, false, false},
      {"abc", "ab", 2, true, true},   {"", "", 1, true, true},        {"", "a", 1, false, false},
  };
  for (auto &c : cases) {
    EXPECT_EQ(gen_strnequal_exact(c.a, c.b, c.n), c.exact) << (c.a ? c.a : "NULL") << " n=" << c.n;
    EXPECT_EQ(gen_strnequal(c.a, c.b, c.n), c.nocase) << (c.a ? c.a : "NULL") << " n=" << c.n;
  }
}

// Reduces a result to -1, 0 or 1, so that the table does not depend on how large a value
// gen_strcmp returns.
int sign(int v) { return (v > 0) - (v < 0); }

// Byte \xE9 is 233 unsigned but -23 signed, so it sorts after "a" in gen_strcmp and before it in
// gen_strcasecmp. The end of a text is still lowest in both: "" comes before "\xE9". Folding goes
// to small letters, which puts [ (91) before A, compared as a (97). Unlike in the equality tests,
// NULL ranks the same as "".
TEST_F(StringTest, OrderingComparesSignedCharactersExceptStrcmp) {
  struct Case {
    const char *a, *b;
    int cmp, casecmp;
  } cases[] = {
      {"abc", "ABD", 1, -1},    {"ab", "abc", -1, -1},      {"abc", "ab", 1, 1},
      {"\xE9", "a", 1, -1},     {"", "\xE9", -1, -1},       {"\xE9", "", 1, 1},
      {nullptr, "", 0, 0},      {nullptr, nullptr, 0, 0},   {"a", nullptr, 1, 1},
      {"ABC", "abc", -1, 0},    {"[", "a", -1, -1},         {"[", "A", 1, -1},
      {"same", "same", 0, 0},   {"\x80", "\xFF", -1, -1},
  };
  for (auto &c : cases) {
    std::string label = std::string(c.a ? c.a : "NULL") + "|" + (c.b ? c.b : "NULL");
    EXPECT_EQ(sign(gen_strcmp(c.a, c.b)), c.cmp) << label;
    // Compared without sign(): this function is expected to return exactly -1, 0 or 1.
    EXPECT_EQ(gen_strcasecmp(c.a, c.b), c.casecmp) << label;
  }
}

// A count of zero or less compares nothing and gives 0. The "\xE9z" case returns -1 from
// gen_strncmp too, so the counted form compares signed characters where gen_strcmp does not.
TEST_F(StringTest, CountedOrderingLooksAtNoMoreThanNCharacters) {
  struct Case {
    const char *a, *b;
    int64_t n;
    int ncmp, ncasecmp;
  } cases[] = {
      {"abc", "abd", 2, 0, 0},   {"abc", "abd", 3, -1, -1}, {"abc", "ABD", 3, 1, -1},
      {"x", "y", 0, 0, 0},       {"x", "y", -4, 0, 0},      {"ab", "abc", 2, 0, 0},
      {"ab", "abc", 3, -1, -1},  {nullptr, "a", 1, -1, -1}, {"Ab", "ab", 5, -1, 0},
      {"\xE9z", "az", 1, -1, -1},
  };
  for (auto &c : cases) {
    // The table stores the count in 64 bits for gen_strncasecmp, while this function takes 32. The
    // values used are small enough for the cast to keep them.
    EXPECT_EQ(gen_strncmp(c.a, c.b, static_cast<int32_t>(c.n)), c.ncmp) << c.a << " n=" << c.n;
    EXPECT_EQ(gen_strncasecmp(c.a, c.b, c.n), c.ncasecmp) << c.a << " n=" << c.n;
  }
}

// ---- Prefix and suffix --------------------------------------------------------------

TEST_F(StringTest, PrefixAndSuffixTests) {
  struct Case {
    const char *s, *p;
    int32_t n;
    bool prefix, nprefix, prefix_nocase, nprefix_nocase;
  } cases[] = {
      {"abc", "ab", -1, true, true, true, true},
      {"abc", "AB", -1, false, false, true, true},
      {"abc", "abd", 2, false, true, false, true},
      {"abc", "abd", -1, false, false, false, false},
      {"abc", "xyz", 0, false, true, false, true},
      {"", "xyz", 0, false, true, false, true},
      {"abc", "", 5, true, true, true, true},
      {"ab", "abc", 3, false, false, false, false},
      {"ab", "abc", 2, false, true, false, true},
      {nullptr, "a", 0, false, false, false, false},
      {nullptr, nullptr, 1, true, true, true, true},
      {"a", nullptr, 1, true, true, true, true},
  };
  for (auto &c : cases) {
    std::string label = std::string(c.s ? c.s : "NULL") + "|" + (c.p ? c.p : "NULL");
    EXPECT_EQ(gen_strprefix(c.s, c.p), c.prefix) << label;
    EXPECT_EQ(gen_strnprefix(c.s, c.p, c.n), c.nprefix) << label << " n=" << c.n;
    EXPECT_EQ(gen_strprefix_nocase(c.s, c.p), c.prefix_nocase) << label;
    EXPECT_EQ(gen_strnprefix_nocase(c.s, c.p, c.n), c.nprefix_nocase) << label << " n=" << c.n;
  }
  // NULL and empty suffixes fit any text used here, and case matters. The pair "a" and "abc"
  // guards against stepping back beyond the start of the text when the suffix is the longer one.
  struct Suffix {
    const char *s, *x;
    bool expect;
  } suffixes[] = {{"a", "abc", false}, {nullptr, nullptr, true}, {"abc", "bc", true},
                  {"abc", "BC", false}, {"abc", "", true},       {nullptr, "a", false},
                  {"abc", nullptr, true}, {"abc", "abc", true},  {"abc", "ab", false}};
  for (auto &c : suffixes) {
    EXPECT_EQ(gen_strsuffix(c.s, c.x), c.expect) << (c.s ? c.s : "NULL") << "|" << (c.x ? c.x : "NULL");
  }
}

// ---- Search ---------------------------------------------------------------------------

TEST_F(StringTest, SearchesReturnPositionsIntoTheText) {
  using Fn = char *(*)(const char *, const char *);
  // An empty needle is treated differently by each search: strstr finds nothing, strcasestr
  // returns the start unless the text is empty too, and the two backward searches return the end,
  // position 6 for "abcabc". Backward matches may overlap earlier ones: "aa" in "aaa" is found at
  // 1.
  struct Case {
    const char *name;
    Fn fn;
    const char *text, *needle;
    long offset;  // -1: NULL
  } cases[] = {
      {"strstr", gen_strstr, "abcabc", "bc", 1},
      {"strstr", gen_strstr, "abcabc", "", -1},
      {"strstr", gen_strstr, "abcabc", "BC", -1},
      {"strstr", gen_strstr, "abcab", "abc", 0},
      {"strstr", gen_strstr, "aab", "ab", 1},
      {"strstr", gen_strstr, "ab", "abc", -1},
      {"strstr", gen_strstr, "", "a", -1},
      {"strstr", gen_strstr, nullptr, "a", -1},
      {"strstr", gen_strstr, "a", nullptr, -1},
      {"strcasestr", gen_strcasestr, "xABcab", "abC", 1},
      {"strcasestr", gen_strcasestr, "abc", "", 0},
      {"strcasestr", gen_strcasestr, "", "", -1},
      {"strcasestr", gen_strcasestr, "", "a", -1},
      {"strcasestr", gen_strcasestr, "ab", "ABC", -1},
      {"strcasestr", gen_strcasestr, "a[", "A{", -1},
      {"strcasestr", gen_strcasestr, nullptr, "", -1},
      {"strrstr", gen_strrstr, "abcabc", "bc", 4},
      {"strrstr", gen_strrstr, "abcabc", "", 6},
      {"strrstr", gen_strrstr, "", "", 0},
      {"strrstr", gen_strrstr, "abc", "abcd", -1},
      {"strrstr", gen_strrstr, "abc", "abc", 0},
      {"strrstr", gen_strrstr, "abc", "BC", -1},
      {"strrstr", gen_strrstr, "aaa", "aa", 1},
      {"strrstr", gen_strrstr, nullptr, "", -1},
      {"strrcasestr", gen_strrcasestr, "abcABC", "bc", 4},
      {"strrcasestr", gen_strrcasestr, "abcxyz", "BC", 1},
      {"strrcasestr", gen_strrcasestr, "abc", "", 3},
      {"strrcasestr", gen_strrcasestr, "abc", nullptr, -1},
  };
  for (auto &c : cases) {
    const char *got = c.fn(c.text, c.needle);
    // Turning the pointer into an offset also proves that it points into the text passed in and
    // not into a copy. NULL becomes -1, which no real match can produce.
    long offset = got ? got - c.text : -1;
    EXPECT_EQ(offset, c.offset) << c.name << "(" << (c.text ? c.text : "NULL") << ", "
                                << (c.needle ? c.needle : "NULL") << ")";
  }
}

// ---- Counted string arrays ------------------------------------------------------------

TEST_F(StringTest, ArraysAppendFindAndFree) {
  // Junk values on purpose: the init call must overwrite both without reading them, since
  // following this pointer would crash.
  char **array = reinterpret_cast<char **>(1);
  int32_t count = 99;
  EXPECT_EQ(gen_strarray_init(&array, &count), &array);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);

  const char *stored = gen_strarray_append(&array, &count, "Key");
  EXPECT_STREQ(stored, "Key");
  EXPECT_EQ(array[0], stored);
  // A NULL is stored as an entry of its own and counted, so the count and not a null entry marks
  // the end of such an array.
  gen_strarray_append(&array, &count, nullptr);
  // Only the first three characters are copied, which makes this entry "key", equal to the one
  // appended next.
  gen_strarray_append_n(&array, &count, "keyboard", 3);
  gen_strarray_append(&array, &count, "key");
  ASSERT_EQ(count, 4);
  EXPECT_EQ(array[1], nullptr);
  EXPECT_STREQ(array[2], "key");

  // The search has to step over the NULL at index 1 to get here.
  EXPECT_EQ(gen_strarray_find(array, count, "key", true), 2) << "first of two equal entries";
  // Without regard to case, "Key" at index 0 already matches.
  EXPECT_EQ(gen_strarray_find(array, count, "KEY", false), 0);
  EXPECT_EQ(gen_strarray_find(array, count, "KEY", true), -1);
  // Looking for NULL finds nothing, although entry 1 is NULL.
  EXPECT_EQ(gen_strarray_find(array, count, nullptr, true), -1);
  EXPECT_EQ(gen_strarray_find(nullptr, 0, "key", true), -1);

  // Resetting both pointer and count is what makes the second call below harmless.
  gen_strarray_free(&array, &count);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(count, 0);
  gen_strarray_free(&array, &count);  // empty: nothing
}

TEST_F(StringTest, ArrayCopyCountsAndTerminates) {
  // The NULL at index 3 ends the array for a copy that counts by itself; only an explicit count
  // reaches "hidden" behind it.
  const char *source[] = {"a", "b", "a", nullptr, "hidden"};
  struct Case {
    int32_t n;
    bool terminate;
    int32_t count;
    // Number of pointer slots expected in the block. For n = -1 the three entries before the NULL
    // are counted, and a terminator makes four slots. For n = 5 the NULL is copied as an entry and
    // no slot is added.
    uint64_t entries;
  } cases[] = {{-1, true, 3, 4}, {-1, false, 3, 3}, {2, true, 2, 3}, {5, false, 5, 5}, {1, false, 1, 1}};
  for (auto &c : cases) {
    char **copy = nullptr;
    int32_t count = -7;
    gen_strarray_copy(&copy, &count, source, c.n, c.terminate);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(count, c.count);
    // Eight bytes per pointer: the first case must be exactly 32 bytes, so the copy allocates no
    // spare room.
    EXPECT_EQ(alloc().bytes(copy), c.entries * 8) << "n=" << c.n;
    for (int32_t i = 0; i < c.count; ++i) {
      if (source[i]) {
        EXPECT_STREQ(copy[i], source[i]);
        // The strings are copied as well, so the new array does not depend on the source staying
        // alive.
        EXPECT_NE(copy[i], source[i]);
      } else {
        EXPECT_EQ(copy[i], nullptr);
      }
    }
    // Without a terminator, copy[c.count] would lie outside the block, so it may be read only in
    // this case.
    if (c.terminate) {
      EXPECT_EQ(copy[c.count], nullptr);
    }
    EXPECT_EQ(gen_strarray_find(copy, count, "a", true), 0);
    gen_strarray_free(&copy, &count);
  }
  // A NULL source gives a NULL array and a count of 0, even though three entries and a terminator
  // were asked for. The junk pointer is overwritten, not freed.
  char **copy = reinterpret_cast<char **>(1);
  int32_t count = 5;
  gen_strarray_copy(&copy, &count, nullptr, 3, true);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(count, 0);
  // No entries, but a terminator was requested, so a block with a single null slot is still
  // allocated.
  gen_strarray_copy(&copy, nullptr, source, 0, true);  // count not wanted
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy[0], nullptr);
  // There are no strings in this array, so freeing the block itself is enough.
  gen_free_hook(copy);
  gen_strarray_copy(&copy, nullptr, source, -2, false);  // below -1: counted like -1
  // The copy did not hand back its count, so it is supplied by hand: three entries precede the
  // NULL in source. A smaller number would leave strings unfreed, a larger one would read past the
  // block.
  int32_t three = 3;
  gen_strarray_free(&copy, &three);
}

}  // namespace
