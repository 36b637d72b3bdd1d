/*
 * Drives the attribute file parser through small texts written to a temporary directory and
 * compares the resulting tree, the captured messages and the list of files read. Most cases go
 * through `parse`, which builds a fresh context for each call and hands back plain copies, so
 * cases share no state. Two tables cover accepted and refused inputs; the later tests cover
 * merging, nesting and expansion limits, macros carried between reads, and host callbacks. Tests
 * that need the context itself, to write it out or to query attributes and macros, build one
 * directly and capture its messages around it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "attrfile_dump.h"
#include "shared/gen_viewpath.h"
#include "shared/indgen.h"
#include "shared/indgen_path.h"
#include "support/message_capture.h"
#include "shared/libcxxutil/ut_attrfile.h"
#include "support/tempdir.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// One bit per parser switch, so a table row can combine them with |; 0 leaves all four off.
enum : unsigned { kIntLists = 1, kSizes = 2, kRaw = 4, kKeep = 8 };

// Replaces from left to right and steps over each inserted text, so a replacement that contains
// `from` is not scanned again. `from` must not be empty: an empty match is found at every position
// and the loop would not end.
std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Holds copies rather than pointers into the tree, because the context and the temporary directory
// are gone when `parse` returns.
struct Outcome {
  bool ok = false;
  bool hasError = false;
  std::string dump;
  // The captured messages joined by newlines, each starting with its level: "E:" for errors, "W:"
  // for warnings, "I:" for information.
  std::string messages;  // "$D" stands for the temporary directory
  // Paths in the order the context recorded them, with "$D" put in as in the messages, so they
  // compare equal whatever directory the run was given.
  std::vector<std::string> filesRead;
};

// Every switch is set on each call, so a bit missing from `modes` turns its switch off instead of
// leaving the context's default.
void setModes(AttributeFile &file, unsigned modes) {
  file.setIntLists(modes & kIntLists);
  file.setSizeSuffixes(modes & kSizes);
  file.setRawMode(modes & kRaw);
  file.setKeepMacros(modes & kKeep);
}

// Writes the files, then parses each of `order` (default: the first file)
// into one context.
Outcome parse(const Files &files, unsigned modes = 0, std::vector<std::string> order = {}) {
  // Declared before the context and so destroyed after it: the files stay on disk for as long as
  // the context lives.
  h7ftest::TempDir dir;
  for (const auto &f : files) dir.write(f.first, f.second);
  // `files` must hold at least one entry when no order is given, since front() of an empty vector
  // is undefined. Files beyond the first are then written but read only if something includes
  // them.
  if (order.empty()) order.push_back(files.front().first);
  h7ftest::MessageCapture capture;
  AttributeFile context("test", nullptr, false);
  setModes(context, modes);
  Outcome out;
  out.ok = true;
  // parseFile stands to the left of && so that every file is still read after an earlier one
  // failed. With the operands swapped, the first failure would skip the rest. A failure followed
  // by a success still leaves `ok` false.
  for (const std::string &name : order) out.ok = context.parseFile(dir.file(name).c_str()) && out.ok;
  out.hasError = context.hasError();
  // The dump lists a node's attributes before its children, so the text does not follow the source
  // line by line: "a.x = 1" followed by "y = 2" gives y first, then a/ and a.x.
  out.dump = h7ftest::dumpTree(&context);
  out.messages = replaceAll(capture.joined(), dir.path(), "$D");
  for (UTStringListNode *n = context.filesRead()->head(); n; n = n->next)
    out.filesRead.push_back(replaceAll(n->value.c_str(), dir.path(), "$D"));
  return out;
}

// One accepted text with its exact dump. `messages` may still hold an error, because a failed read
// can leave a complete tree behind.
struct ValidCase {
  const char *name;
  Files files;
  unsigned modes;
  const char *dump;
  const char *messages;
};

// Compares the whole dump instead of single attributes, so a stray node, a wrong type or a
// duplicate record fails the case as well.
TEST(AttributeFileParse, ValidInputs) {
  // Some rows rest on arithmetic. 0xFFFFFFFF fits 32 bits and is stored as int32 -1, so negating
  // it gives 1, while 4294967296 needs int64. 18014398509481983K is (2^54 - 1) * 1024 = 2^64 -
  // 1024, which reads as int64 -1024. Subtraction in %eval groups from the right: 10-3-2 is
  // 10-(3-2) = 9. The NUL row passes its length, 7, because a plain C string would end at the NUL;
  // its literal is split so that "\0" and "2" do not form one octal escape.
  const ValidCase cases[] = {
      {"dotted path", {{"f", "a.b.c = 5"}}, 0, "a/\na.b/\na.b.c:int32=5\n", ""},
      {"descent lasts to the end of the line", {{"f", "a.x = 1 y = 2"}}, 0,
       "a/\na.x:int32=1\na.y:int32=2\n", ""},
      {"descent ends with the line", {{"f", "a.x = 1\ny = 2"}}, 0, "y:int32=2\na/\na.x:int32=1\n", ""},
      {"semicolon does not end a descent", {{"f", "a.x = 1 ; b = 2"}}, 0,
       "a/\na.x:int32=1\na.b:int32=2\n", ""},
      {"blocks of one name merge", {{"f", "a { x = 1 }\nb = 0\na { y = 2 }"}}, 0,
       "b:int32=0\na/\na.x:int32=1\na.y:int32=2\n", ""},
      {"block closed before a statement on its line", {{"f", "x { a = 1 } b = 2"}}, 0,
       "b:int32=2\nx/\nx.a:int32=1\n", ""},
      {"dotted block returns to the root", {{"f", "a.b { } c = 1"}}, 0, "c:int32=1\na/\na.b/\n", ""},
      {"value on the next line", {{"f", "x =\n5"}}, 0, "x:int32=5\n", ""},
      {"number forms",
       {{"f", "a = 0xFFFFFFFF\nb = 4294967296\nc = 0x100000000\nd = - 5\ne = 010\nf = 0x80000000"}}, 0,
       "a:int32=-1\nb:int64=4294967296\nc:int64=4294967296\nd:int32=-5\ne:int32=8\nf:int32=-2147483648\n",
       ""},
      {"truth words",
       {{"f", "a = FALSE\nb = None\nc = onward\nd = Yesterday\ne = off\nf = true\ng = no\nh = ON"}}, 0,
       "a:int32=0\nb:int32=0\nc:int32=1\nd:int32=1\ne:int32=0\nf:int32=1\ng:int32=0\nh:int32=1\n", ""},
      {"size suffixes", {{"f", "x = 4K\ny = 4194304K\nz = 2m\nw = 3"}}, kSizes,
       "x:int32=4096\ny:int64=4294967296\nz:int32=2097152\nw:int32=3\n", ""},
      {"negated bit patterns", {{"f", "x = - 0xFFFFFFFF\ny = - 4294967296\nz = - 0x80000000"}}, 0,
       "x:int32=1\ny:int64=-4294967296\nz:int32=-2147483648\n", ""},
      {"largest suffixed value", {{"f", "x = 18014398509481983K"}}, kSizes, "x:int64=-1024\n", ""},
      {"unterminated string runs to the end of the line", {{"f", "x = \"abc\ny = 1"}}, 0,
       "x:str=\"abc\"\ny:int32=1\n", ""},
      {"appending", {{"f", "x = 1\nx += 2\ns = \"a\"\ns += \"b\"\nt += \"new\""}}, 0,
       "x:int32=1\nx:int32=2\ns:str=\"ab\"\nt:str=\"new\"\n", ""},
      {"set replaces whatever type", {{"f", "x = \"s\"\nx = 3"}}, 0, "x:int32=3\n", ""},
      {"string list", {{"f", "l = { \"a\", \"b\" }\nl += { \"c\" }"}}, 0, "l:str_list=[\"a\",\"b\",\"c\"]\n", ""},
      {"int list", {{"f", "l = { - 1, 2 }\nm = { 0x10 }"}}, kIntLists, "l:int32_list=[-1,2]\nm:int32_list=[16]\n",
       ""},
      {"list continued on later lines", {{"f", "l = { \"a\"\n, \"b\"\n}"}}, 0, "l:str_list=[\"a\",\"b\"]\n", ""},
      {"closing braces of a list and a block together", {{"f", "b { l = { \"a\" }}\nc = 1"}}, 0,
       "c:int32=1\nb/\nb.l:str_list=[\"a\"]\n", ""},
      {"raw mode keeps texts", {{"f", "x = 0x10\ny = \"a b\"\nz = yes"}}, kRaw,
       "x:str=\"0x10\"\ny:str=\"a b\"\nz:str=\"yes\"\n", ""},
      {"quoted names", {{"f", "\"a-b\" = 1\n\"c d\" { x = \"\\t\" }"}}, 0,
       "a-b:int32=1\nc d/\nc d.x:str=\"\\x09\"\n", ""},
      {"names with slashes and digits", {{"f", "a/b = 1\n9x = 2"}}, 0, "a/b:int32=1\n9x:int32=2\n", ""},
      {"comments", {{"f", "# whole line\nx = 1 # tail\ny = \"a#b\"#c"}}, 0, "x:int32=1\ny:str=\"a#b\"\n", ""},
      {"continued and CR line ends", {{"f", "x = \\\n5\ry = 1\r\nz = 2\n"}}, 0,
       "x:int32=5\ny:int32=1\nz:int32=2\n", ""},
      {"NUL bytes are dropped", {{"f", std::string("x = 1\0" "2", 7)}}, 0, "x:int32=12\n", ""},
      {"macros in values and strings",
       {{"f", "%define V 7\n%define L \"q\"\nx = ${V}\ny = \"$V ${V} $W ${W}\"\nz = ${L}"}}, 0,
       "x:int32=7\ny:str=\"7 7 $W W\"\nz:str=\"q\"\n", "E:macro not defined(W) ..."},
      {"macro value with an identifier naming a macro", {{"f", "%define A B-x\n%define B 2\ns = \"$A\""}}, 0,
       "s:str=\"2-x\"\n", ""},
      {"conditionals",
       {{"f", "%if 0\nx = 1\n%elif 1\ny = 1\n%elif 1\nz = 1\n%else\nw = 1\n%endif\n"}}, 0, "y:int32=1\n", ""},
      {"nested false conditional", {{"f", "%if 0\n%if UNDEFINED\na = 1\n%else\nb = 1\n%endif\n%endif\nc = 1"}},
       0, "c:int32=1\n", ""},
      {"ifdef", {{"f", "%define D\n%ifdef D\na = 1\n%endif\n%ifdef E\nb = 1\n%else\nc = 1\n%endif"}}, 0,
       "a:int32=1\nc:int32=1\n", ""},
      {"define with comment", {{"f", "%define X 5 # c\n%define Q \"a # b\" # c\nx = ${X}\nq = ${Q}"}}, 0,
       "x:int32=5\nq:str=\"a # b\"\n", ""},
      {"eval", {{"f", "%eval N 2*8\n%eval R 10-3-2\nn = ${N}\nr = \"${R}\""}}, 0, "n:int32=16\nr:str=\"0x9\"\n",
       ""},
      {"expression functions",
       {{"f", "%define S abc\n%define E\n%eval A defined(S) + defined(Z)*2\n%eval B streq(S, abc) + strpref(S, \"ab\")\n"
              "%eval C notempty(E) + istrue(S) + definedtoval(S, 0)\nv = \"${A} ${B} ${C}\""}},
       0, "v:str=\"0x1 0x2 0x1\"\n", ""},
      {"info message", {{"f", "%info hello there\nx = 1"}}, 0, "x:int32=1\n", "I: hello there"},
      {"warning message", {{"f", "%warning careful\nx = 1"}}, 0, "x:int32=1\n", "W: careful"},
      {"include relative to the includer",
       {{"main.odb", "%include \"sub/inc.odb\"\nafter = 1"},
        {"sub/inc.odb", "%include \"deeper.odb\"\ninc = 2"},
        {"sub/deeper.odb", "deep = 3"}},
       0, "deep:int32=3\ninc:int32=2\nafter:int32=1\n", ""},
      {"include in angle brackets", {{"main.odb", "%include <inc.odb>\nb = 2"}, {"inc.odb", "a = 1"}}, 0,
       "a:int32=1\nb:int32=2\n", ""},
      {"include inside a false conditional is ignored",
       {{"main.odb", "%if 0\n%include \"missing.odb\"\n%endif\nb = 2"}}, 0, "b:int32=2\n", ""},
      {"include built on __DIR__", {{"d/main.odb", "%include \"${__DIR__}/inc.odb\""}, {"d/inc.odb", "a = 1"}},
       0, "a:int32=1\n", ""},
      {"include_many in path order, extension ignoring case",
       {{"main.odb", "order = \"0\"\n%include_many \"parts/*.cfg\"\nend = 1"},
        {"parts/b.cfg", "order += \"b\""},
        {"parts/a.CFG", "order += \"a\""},
        {"parts/c.txt", "order += \"c\""},
        {"parts/CVS/x.cfg", "order += \"x\""},
        {"parts/sub.cfg/y.cfg", "order += \"y\""}},
       0, "order:str=\"0ab\"\nend:int32=1\n", ""},
      {"include_many without matches", {{"main.odb", "%include_many \"*.none\"\nb = 1"}}, 0, "b:int32=1\n", ""},
  };
  for (const ValidCase &c : cases) {
    Outcome o = parse(c.files, c.modes);
    EXPECT_EQ(o.dump, c.dump) << c.name;
    EXPECT_EQ(o.messages, c.messages) << c.name;
    // Success is derived from the expected messages: an "E:" anywhere means the read must report
    // failure, while "I:" and "W:" leave it successful. The row with the undefined macro W is the
    // one that takes the failing path here, and its dump must still be complete.
    bool clean = std::string(c.messages).find("E:") == std::string::npos;
    EXPECT_EQ(o.ok, clean) << c.name;
    EXPECT_EQ(o.hasError, !clean) << c.name;
  }
}

// An including file is recorded before the files it includes, and nested includes come before the
// includer's next directive. The two parts are written as 2 then 1 but expected as 1 then 2, so
// the result cannot come from creation order.
TEST(AttributeFileParse, FilesReadInOpeningOrder) {
  Outcome o = parse({{"main.odb", "%include \"sub/inc.odb\"\n%include_many \"parts/*.p\""},
                     {"sub/inc.odb", "%include \"deeper.odb\""},
                     {"sub/deeper.odb", ""},
                     {"parts/2.p", ""},
                     {"parts/1.p", ""}});
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.filesRead, (std::vector<std::string>{"$D/main.odb", "$D/sub/inc.odb", "$D/sub/deeper.odb",
                                                   "$D/parts/1.p", "$D/parts/2.p"}));
}

// A later file overrides an earlier one attribute by attribute, not block by block. midr of chip a
// is 1 from user, then 2 from site, while name survives because no later file sets it.
TEST(AttributeFileParse, MergesThreeFilesInOrder) {
  Files files = {
      {"user/flash/flash_chips_h7f.odb", "chips { a { midr = 1 name = \"user\" } }"},
      {"site/flash/flash_chips_h7f.odb", "chips { a { midr = 2 } b { midr = 3 } }"},
      {"defaults/flash/flash_chips_h7f.odb", "chips { c { midr = 4 } a { extra = 5 } }"},
  };
  // The order matters: reading site before user would leave midr at 1. Children stay in order of
  // first appearance, so a keeps its place although the last file adds to it after c.
  Outcome o = parse(files, 0,
                    {"user/flash/flash_chips_h7f.odb", "site/flash/flash_chips_h7f.odb",
                     "defaults/flash/flash_chips_h7f.odb"});
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.dump,
            "chips/\nchips.a/\nchips.a.midr:int32=2\nchips.a.name:str=\"user\"\nchips.a.extra:int32=5\n"
            "chips.b/\nchips.b.midr:int32=3\nchips.c/\nchips.c.midr:int32=4\n");
  EXPECT_EQ(o.filesRead.size(), 3u);
}

// Runs includes, macros, expressions, conditionals, appends and nested blocks together in one
// text. 4*64K becomes 0x40000 = 262144 although the size suffix switch is off, so suffixes in
// %eval do not depend on it.
TEST(AttributeFileParse, SampleChipDatabase) {
  Files files = {
      {"flash/flash_chips_h7f.odb",
       "# sample H7F chip database\n"
       "%include \"h7f_common.inc\"           # resolved in this file's directory\n"
       "%define SHADOW 0x00FFFC00\n"
       "%eval   R1_AT 4*64K                 # R1_AT = \"0x40000\"\n"
       "h7f_chips {\n"
       "    chip_a {\n"
       "        midr        = 0x5554\n"
       "        flash_rev   = \"B2\"\n"
       "        shadow_base = ${SHADOW}\n"
       "        cpu_name    = \"${FAMILY} part A\"\n"
       "        cpu_name   += \", rev B\"\n"
       "        geometry {\n"
       "            r0 { count = 4  size = \"16KB\" }\n"
       "            r1 {\n"
       "                count      = 2\n"
       "                size       = 0x10000\n"
       "                address    = ${R1_AT}\n"
       "                page_bytes = 32\n"
       "                valid      = yes\n"
       "            }\n"
       "        }\n"
       "    }\n"
       "%if defined(WITH_OLD) && WITH_OLD != 0\n"
       "    chip_old { midr = 0x5553  flash_rev = \"A\"  shadow_base = ${SHADOW} }\n"
       "%else\n"
       "    chip_old.midr = 0x5553\n"
       "    chip_old.flash_rev = \"B\"\n"
       "    chip_old.shadow_base = ${SHADOW}\n"
       "%endif\n"
       "}\n"},
      {"flash/h7f_common.inc",
       "%if !defined(FAMILY)\n%define FAMILY DemoCPU\n%endif\n%info common chip definitions loaded\n"},
  };
  // WITH_OLD is undefined, yet no error is expected: the right side of && must stay quiet once
  // defined() is false, whereas a bare "%if X" reports X. The %else branch then builds chip_old
  // from three dotted lines that merge into one node under h7f_chips.
  Outcome o = parse(files);
  EXPECT_TRUE(o.ok);
  // Exactly one message also shows that the included file's %if was true, or at least raised no
  // complaint, before its %info ran.
  EXPECT_EQ(o.messages, "I: common chip definitions loaded");
  EXPECT_EQ(o.dump,
            "h7f_chips/\n"
            "h7f_chips.chip_a/\n"
            "h7f_chips.chip_a.midr:int32=21844\n"
            "h7f_chips.chip_a.flash_rev:str=\"B2\"\n"
            "h7f_chips.chip_a.shadow_base:int32=16776192\n"
            "h7f_chips.chip_a.cpu_name:str=\"DemoCPU part A, rev B\"\n"
            "h7f_chips.chip_a.geometry/\n"
            "h7f_chips.chip_a.geometry.r0/\n"
            "h7f_chips.chip_a.geometry.r0.count:int32=4\n"
            "h7f_chips.chip_a.geometry.r0.size:str=\"16KB\"\n"
            "h7f_chips.chip_a.geometry.r1/\n"
            "h7f_chips.chip_a.geometry.r1.count:int32=2\n"
            "h7f_chips.chip_a.geometry.r1.size:int32=65536\n"
            "h7f_chips.chip_a.geometry.r1.address:int32=262144\n"
            "h7f_chips.chip_a.geometry.r1.page_bytes:int32=32\n"
            "h7f_chips.chip_a.geometry.r1.valid:int32=1\n"
            "h7f_chips.chip_old/\n"
            "h7f_chips.chip_old.midr:int32=21843\n"
            "h7f_chips.chip_old.flash_rev:str=\"B\"\n"
            "h7f_chips.chip_old.shadow_base:int32=16776192\n");
  // The include was named without a directory and is found next to the file that includes it.
  EXPECT_EQ(o.filesRead,
            (std::vector<std::string>{"$D/flash/flash_chips_h7f.odb", "$D/flash/h7f_common.inc"}));
}

// One refused text. There is no column for a dump, because what was stored before the error is
// checked by a separate test.
struct BadCase {
  // A std::string rather than a literal pointer, since one row builds its text at run time with
  // 5000 opening parentheses.
  std::string content;
  unsigned modes;
  const char *messages;  // $F is the file's path
};

TEST(AttributeFileParse, MalformedInputs) {
  const BadCase cases[] = {
      {"x : 5", 0, "E:\"$F\", line 1: parse error: unknown operator sequence \":\" "},
      {"x -= 1", 0, "E:\"$F\", line 1: parse error: unknown operator sequence \"-=\" "},
      {"a b = 1", 0, "E:\"$F\", line 1: parse error: unknown operator sequence \"b\" "},
      {"chip", 0, "E:\"$F\", line 1: parse error: unexpected end of line"},
      // A name whose line ends inside a macro that expands to nothing.
      {"%define E\na${E}", 0, "E:\"$F\", At end of source: parse error: unexpected end of line"},
      {"%define E\nx = -${E}", 0, "E:\"$F\", At end of source: parse error: unexpected end of line"},
      {"%define E\nl = {${E}", 0, "E:\"$F\", At end of source: parse error: unexpected end of line"},
      {"%define E\nl = { \"a\",${E}", 0, "E:\"$F\", At end of source: parse error: unexpected end of line"},
      {"ok = 1\nchip\n{", 0, "E:\"$F\", line 2: parse error: unexpected end of line"},
      {"}", 0, "E:\"$F\", line 1: parse error: unexpected '}'"},
      {"a {", 0, "E:\"$F\", At end of source: parse error: expected '}'"},
      {"= 5", 0, "E:\"$F\", line 1: parse error: empty attribute name"},
      {"x =", 0, "E:\"$F\", At end of source: parse error: empty attribute value"},
      {"cpu_name = Demo", 0, "E:\"$F\", line 1: parse error: "},
      {"x = fals", 0, "E:\"$F\", line 1: parse error: "},
      {"x = +5", 0, "E:\"$F\", line 1: parse error: "},
      {"x = 0x", 0, "E:\"$F\", line 1: parse error: "},
      {"x = -", 0, "E:\"$F\", line 1: parse error: unexpected end of line"},
      {"x = \"a\" \"b\"", 0, "E:\"$F\", line 1: parse error: unexpected end of line"},
      {"x = 1.5", 0, "E:\"$F\", line 1: parse error: unexpected end of line"},
      {"l = { 1, 2 }", 0, "E:\"$F\", line 1: parse error: expected a string"},
      {"l = { }", 0, "E:\"$F\", line 1: parse error: expected a string"},
      {"l = {", 0, "E:\"$F\", line 1: parse error: unexpected end of line"},
      {"l = { \"a\",", 0, "E:\"$F\", line 1: parse error: unexpected end of line"},
      {"l = { \"a\" \"b\" }", 0, "E:\"$F\", line 1: parse error: expected '}'"},
      {"l = { 1, - 2 }", kIntLists, "E:\"$F\", line 1: parse error: expected an integer"},
      {"l = { x }", kIntLists, "E:\"$F\", line 1: parse error: expected an integer or string"},
      {"l = { \"a\", 1 }", kIntLists, "E:\"$F\", line 1: parse error: expected a string"},
      // Numbers followed by more text in one token are refused, not cut.
      {"size = 16KB", 0, "E:\"$F\", line 1: parse error: unexpected text after the number \"16KB\""},
      {"count = 08", 0, "E:\"$F\", line 1: parse error: unexpected text after the number \"08\""},
      {"size = 4KB", kSizes, "E:\"$F\", line 1: parse error: unexpected text after the number \"4KB\""},
      {"l = { 1x }", kIntLists, "E:\"$F\", line 1: parse error: unexpected text after the number \"1x\""},
      {"x = 99999999999999999999", 0, "E:\"$F\", line 1: parse error: number too large \"99999999999999999999\""},
      // A size suffix that carries the value past 64 bits, and int32 list
      // elements that need more than 32, are refused too.
      {"x = 18014398509481984K", kSizes, "E:\"$F\", line 1: parse error: number too large \"18014398509481984K\""},
      {"l = { 4294967296 }", kIntLists, "E:\"$F\", line 1: parse error: number too large \"4294967296\""},
      {"l = { 1, 99999999999999999999 }", kIntLists,
       "E:\"$F\", line 1: parse error: number too large \"99999999999999999999\""},
      // The name of an empty "${}" is an empty token: no operator to show.
      {"${}", 0, "E:macro not defined() ...\nE:\"$F\", line 1: parse error: unknown operator sequence \"\" "},
      {"x = 1 \\\n }", 0, "E:\"$F\", line 1: parse error: unexpected '}'"},
      {"a = \\\n1\n}", 0, "E:\"$F\", line 3: parse error: unexpected '}'"},
      {"%ifndef X\nx = 1\n%endif", 0, "E:illegal directive: \"%ifndef X\"\nE:unexpected directive: endif"},
      {"%else", 0, "E:unexpected directive: else"},
      {"%elif 1", 0, "E:unexpected directive: elif"},
      {"%endif", 0, "E:unexpected directive: endif"},
      {"%if 1\n%else\n%else\n%endif", 0, "E:unexpected directive: else"},
      {"%if 1\nx = 1", 0, "E:unclosed if or ifdef, opened on line:\n\t\"%if 1\"."},
      {"%if X\n%endif", 0, "E:macro not defined(X) ..."},
      {"%if 7/2\n%endif", 0, "E:parse error: near: \"7/2\""},
      {"%if 1 # c\n%endif", 0, "E:parse error: near: \"1 # c\""},
      {"%if defined X\n%endif", 0, "E:macro not defined(defined) ...\nE:parse error: near: \"defined X\""},
      {"%if " + std::string(5000, '(') + "1\n%endif", 0, "E:parse error: expression nested more than 1000 deep"},
      {"%ifdef A B\n%endif", 0, "E:Unexpected token(s): B\n"},
      {"%undef A B", 0, "E:Unexpected token(s): B\n"},
      {"%eval R f(1)", 0, "E:unknown function: f"},
      {"%eval R defined(a, b)", 0, "E:too many arguments defined"},
      {"%eval R streq(a)", 0, "E:too few arguments streq"},
      {"%eval R strange(a)", 0, "E:unknown function: strange"},
      {"%include \"missing.odb\"\nx = 1", 0, "E:\"$F\", line 1: error: could not open \"$D/missing.odb\" "},
      {"%include_many \"sub/x.odb\"", 0, "E:\"$F\", line 1: error: Unsupported format for include_tarvo"},
      {"%include_many \"nodir/*.odb\"", 0, "E:\"$F\", line 1: error: could not open directory \"$D/nodir\" "},
      {"%include \"\"", 0, "E:illegal directive: \"%include \"\"\""},
      {"%include foo", 0, "E:illegal directive: \"%include foo\""},
      {"%define", 0, "E:illegal directive: \"%define\""},
      {"%if 0\n%bogus\n%endif", 0, "E:illegal directive: \"%bogus\""},
      {"%error stop here\nx = 1", 0, "E: stop here"},
      {"%define A ${A}\nx = ${A}", 0,
       "E:\"$F\", line 2: error: macro recursion detected for: \"A\"\nE:\"$F\", line 2: parse error: "},
      {"x = ${U}", 0, "E:macro not defined(U) ...\nE:\"$F\", line 1: parse error: "},
  };
  for (const BadCase &c : cases) {
    Outcome o = parse({{"f.odb", c.content}}, c.modes);
    // `parse` has already turned the real directory into "$D", so "$F" is expanded to that form
    // and not to a real path.
    std::string expect = replaceAll(c.messages, "$F", "$D/f.odb");
    EXPECT_EQ(o.messages, expect) << c.content;
    EXPECT_FALSE(o.ok) << c.content;
    EXPECT_TRUE(o.hasError) << c.content;
  }
}

// The chip database as the flash driver reads it: the name
// "flash\flash_chips_h7f.odb" joined to each directory, only readable
// copies parsed into one context with owned default hooks, and warnings
// naming a node by its path.
TEST(AttributeFileParse, ChipDatabaseFoundThroughItsJoinedName) {
  h7ftest::TempDir dir;
  // Only the user directory gets a copy; the loop below also tries site, where there is nothing to
  // find.
  dir.write("user/flash/flash_chips_h7f.odb", "h7f_chips { chip_a { midr = 0x5554 } }");
  h7ftest::MessageCapture capture;
  AttributeFile db("flash chips", new ut_config_hooks(), true);
  for (const char *sub : {"user", "site"}) {
    // The file was written under user/flash with a forward slash, so the join has to turn the
    // backslash of the name into one, or the file would not be found.
    char *path = gen_path_join(dir.file(sub).c_str(), "flash\\flash_chips_h7f.odb");
    // The check is needed because parsing a missing file marks the context as failed, which would
    // break the hasError expectation after the loop.
    if (V_access(path, 4) == 0) {
      EXPECT_TRUE(db.parseFile(path));
    }
    // The joined path is an allocated block owned by this loop, released in each round whether or
    // not the file was parsed.
    gen_free_hook(path);
  }
  // Checked before the lookups, so it speaks for the parse alone.
  EXPECT_FALSE(db.hasError());
  AttributeNode *chip = db.root()->findChild("h7f_chips")->findChild("chip_a");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->getRequiredInt("midr", -1), 0x5554);
  // A missing required attribute gives back the caller's default and also logs a warning. The
  // lookup of midr above succeeds and adds no message.
  EXPECT_EQ(chip->getRequiredInt("flash_rev", -1), -1);
  EXPECT_EQ(replaceAll(capture.joined(), dir.path(), "$D"),
            "W:\"$D/user/flash/flash_chips_h7f.odb:h7f_chips.chip_a\": is missing required int32 attribute "
            "\"flash_rev\"");
}

// The router's registry file: written with the two int32 attributes at the
// root, read back under the same description.
TEST(AttributeFileParse, RegistryFileReadsBack) {
  h7ftest::TempDir dir;
  std::string path = dir.file("svc");
  {
    // The inner block destroys the writing context before the file is read, so the values checked
    // below can come only from the file.
    AttributeFile registry("Service Router", nullptr, false);
    registry.addInt("Port", 5000);
    registry.addInt("Pid", 12);
    ASSERT_TRUE(registry.writeFile(path.c_str()));
  }
  AttributeFile back("Service Router", nullptr, false);
  EXPECT_TRUE(back.parseFile(path.c_str()));
  // The default -1 differs from both stored values, so an attribute lost on the way shows up as a
  // mismatch.
  EXPECT_EQ(back.getInt("Port", -1), 5000);
  EXPECT_EQ(back.getInt("Pid", -1), 12);
}

TEST(AttributeFileParse, StoredBeforeAnErrorStays) {
  Outcome o = parse({{"f.odb", "a = 1\nb = 2 }\nc = 3"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.dump, "a:int32=1\nb:int32=2\n");
}

// The top file counts as the first level, so 64 openings succeed and the 65th is refused. The list
// of files keeps repeated paths, which is why one file appears 64 times. The refusal is reported
// once and not again by each level on the way out.
TEST(AttributeFileParse, SelfIncludeStopsAtTheDepthLimit) {
  Outcome o = parse({{"self.odb", "%include \"self.odb\"\nx = 1"}});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.filesRead.size(), 64u);
  EXPECT_EQ(o.messages, "E:\"$D/self.odb\", line 1: error: includes nested more than 64 deep, not opening "
                        "\"$D/self.odb\" ");
}

// repeat("a{", 3) gives "a{a{a{"; a count of zero or less gives an empty text.
std::string repeat(const std::string &text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Blocks and dotted names open at most kMaxBlockDepth levels; the statement
// that would open one more is refused, whether the levels come from "{",
// from ".", from both, or from a block continued later. What was stored
// before stays, and a level closed again may be opened anew.
TEST(AttributeFileParse, BlockDepthIsBounded) {
  const int max = AttributeFile::kMaxBlockDepth;
  // The expected message spells out 1000, so a changed limit stops here first instead of failing
  // row by row.
  ASSERT_EQ(max, 1000);
  const std::string tooDeep = "E:\"$D/f.odb\", line 1: parse error: blocks nested more than 1000 deep";
  // Each row sits at the limit or one level past it. Mixed forms add up: 500 blocks and 501 dotted
  // names make 1001 and are refused. Opening 1000 blocks, closing them and opening 1000 others is
  // accepted, so the limit applies to levels open at once and not to the total in a file.
  struct Case {
    std::string text;
    bool ok;
    std::string messages;
  } cases[] = {
      {repeat("a{", max) + "x = 1" + repeat("}", max), true, ""},
      {repeat("a.", max) + "x = 1", true, ""},
      {repeat("a{", max - 1) + "a.x = 1" + repeat("}", max - 1), true, ""},
      {repeat("a{", max) + repeat("}", max) + repeat("b{", max) + repeat("}", max), true, ""},
      {repeat("a{", max + 1) + "x = 1" + repeat("}", max + 1), false, tooDeep},
      {repeat("a.", max + 1) + "x = 1", false, tooDeep},
      {repeat("a{", max / 2) + repeat("a.", max / 2 + 1) + "x = 1", false, tooDeep},
      {repeat("a{", max) + "a.x = 1", false, tooDeep},
      // The same block reopened on a later line starts from the root again,
      // so its depth is its own.
      {repeat("a{", max) + repeat("}", max) + "\n" + repeat("a.", max) + "x = 1\n" + repeat("a{", 1) + "}",
       true, ""},
  };
  for (const Case &c : cases) {
    // The texts run to thousands of characters, so a failure shows only the first 40.
    SCOPED_TRACE(c.text.substr(0, 40));
    Outcome o = parse({{"f.odb", c.text}});
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.messages, c.messages);
  }
  // The deepest level still holds what was stored before the refusal.
  Outcome o = parse({{"f.odb", repeat("a.", max) + "x = 1 " + repeat("a.", max + 1) + "y = 2"}});
  // A dotted descent lasts to the end of its line, so after x the parser is still 1000 levels
  // down, and the first further "a." is already one too many.
  EXPECT_FALSE(o.ok);
  // Searches for the value alone, because the full line would carry a path of 1000 names.
  EXPECT_NE(o.dump.find(":int32=1\n"), std::string::npos);
  EXPECT_EQ(o.dump.find(":int32=2\n"), std::string::npos);
}

// A hostile file of 300,000 nested blocks (1.2 MB) is refused at once, and
// the tree read up to the refusal writes back in a bounded size.
TEST(AttributeFileParse, DeeplyNestedFileIsRefusedAndItsTreeWritesSmall) {
  h7ftest::TempDir dir;
  std::string in = dir.write("deep.odb", repeat("a { ", 300000));
  h7ftest::MessageCapture capture;
  AttributeFile context("test", nullptr, false);
  // Only the error matters here; the levels opened before it stay in the context and are written
  // out below.
  EXPECT_FALSE(context.parseFile(in.c_str()));
  EXPECT_EQ(replaceAll(capture.joined(), dir.path(), "$D"),
            "E:\"$D/deep.odb\", line 1: parse error: blocks nested more than 1000 deep");
  std::string out = dir.file("out.odb");
  // Writing must work on a context whose read has failed. Indentation grows with depth, so the
  // size grows roughly with the square of the depth; the bound below comes to 8,020,000 bytes.
  ASSERT_TRUE(context.writeFile(out.c_str()));
  // Each of the 1000 levels writes two lines of at most 4000 blanks.
  EXPECT_LT(h7ftest::TempDir::read(out).size(), 2u * 1000u * 4010u);
}

// A file of 1.2 KB whose quoted values each expand a macro doubling to 1 MB:
// one read stores at most 4 MiB of expanded text, not as much as the file
// asks for, and reports the bound once.
TEST(AttributeFileParse, QuotedExpansionsOfOneReadAreBounded) {
  // S0 is 1000 characters and each later macro names the previous one twice, so S10 expands to
  // 1000 * 2^10 = 1,024,000 characters while the file itself stays small.
  std::string text = "%define S0 " + std::string(1000, 'x') + "\n";
  for (int i = 1; i <= 10; ++i)
    text += "%define S" + std::to_string(i) + " ${S" + std::to_string(i - 1) + "}${S" + std::to_string(i - 1) + "}\n";
  // Eight values would need 8,192,000 characters, about twice the bound.
  for (int i = 0; i < 8; ++i) text += "v" + std::to_string(i) + " = \"${S10}\"\n";
  h7ftest::TempDir dir;
  std::string in = dir.write("doubling.odb", text);
  h7ftest::MessageCapture capture;
  AttributeFile context("test", nullptr, false);
  EXPECT_FALSE(context.parseFile(in.c_str()));
  size_t stored = 0;
  // The empty default makes a value that was not stored count as zero, so the sum covers just what
  // the read kept.
  for (int i = 0; i < 8; ++i) stored += std::strlen(context.getString(("v" + std::to_string(i)).c_str(), ""));
  EXPECT_EQ(std::strlen(context.getString("v3", "")), 1024000u);
  EXPECT_LE(stored, 4u << 20);
  EXPECT_EQ(replaceAll(capture.joined(), dir.path(), "$D"),
            "E:\"$D/doubling.odb\", line 16: error: macro expansions in one read longer than 4194304 bytes, "
            "\"S0\" not expanded");
}

// A missing top-level file fails without any message, unlike a missing include, which is reported
// with its line. The caller learns of it from the return value and hasError, and the file is not
// listed as read.
TEST(AttributeFileParse, MissingTopLevelFile) {
  h7ftest::TempDir dir;
  h7ftest::MessageCapture capture;
  AttributeFile context("test", nullptr, false);
  EXPECT_FALSE(context.parseFile(dir.file("none.odb").c_str()));
  EXPECT_TRUE(context.hasError());
  EXPECT_EQ(capture.joined(), "");
  EXPECT_EQ(context.filesRead()->count(), 0);
}

TEST(AttributeFileParse, KeepMacrosCarriesDefinitionsToLaterReads) {
  Outcome o = parse({{"a.odb", "%define K 9"}, {"b.odb", "k = ${K}"}}, kKeep, {"a.odb", "b.odb"});
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.dump, "k:int32=9\n");
  // The same two files without the switch: K is forgotten between the reads, so the second file
  // refers to an undefined macro and fails.
  Outcome plain = parse({{"a.odb", "%define K 9"}, {"b.odb", "k = ${K}"}}, 0, {"a.odb", "b.odb"});
  EXPECT_FALSE(plain.ok);
}

TEST(AttributeFileMacros, DefinitionsAndLookups) {
  h7ftest::MessageCapture capture;
  AttributeFile context("test", nullptr, false);
  context.defineMacro("A", "1");
  // The text splits at the first "=" only, so B gets "x=y". Without any "=", as for C, the macro
  // is defined with an empty value.
  context.defineMacroText("B=x=y");
  context.defineMacroText("C");
  context.defineMacroInt("D", -7);
  EXPECT_STREQ(context.lookupMacro("A", true), "1");
  EXPECT_STREQ(context.lookupMacro("B", true), "x=y");
  EXPECT_STREQ(context.lookupMacro("C", true), "");
  EXPECT_STREQ(context.lookupMacro("D", true), "-7");
  EXPECT_EQ(context.lookupMacro("E", false), nullptr);
  // Has to come before the next lookups: it shows that a lookup with false as its second argument
  // stays silent, and the following ones pass true and do log.
  EXPECT_EQ(capture.joined(), "");
  EXPECT_EQ(context.lookupMacro("E", true), nullptr);
  // A null name is accepted and treated as not found; the message then shows empty parentheses.
  EXPECT_EQ(context.lookupMacro(nullptr, true), nullptr);
  EXPECT_EQ(capture.joined(), "E:macro not defined(E) ...\nE:macro not defined() ...");

  AttributeNode node("n");
  node.setString("S", "text");
  node.setInt("I", 5);
  // String attributes become macros with their text. An integer attribute still defines its macro,
  // but with an empty value and not "5".
  context.defineMacrosFrom(&node);
  context.defineMacrosFrom(nullptr);
  EXPECT_STREQ(context.lookupMacro("S", false), "text");
  EXPECT_STREQ(context.lookupMacro("I", false), "");

  AttributeFile other("other", nullptr, false);
  other.defineMacro("A", "other");
  other.defineMacro("F", "f");
  // Merging adds only names that are not defined yet: A keeps "1" although the other context has
  // its own A, and F is taken over.
  context.mergeMacros(&other);
  context.mergeMacros(nullptr);
  EXPECT_STREQ(context.lookupMacro("A", false), "1");
  EXPECT_STREQ(context.lookupMacro("F", false), "f");

  // Predefined directory macros exist (possibly empty).
  for (const char *name : {"_TARVO_DIR", "__TARVO_DIR__", "__TARVO_DEFAULTS_DIR__", "__TARVO_TARGET_DIR__",
                           "__TOOLS_DIR__", "__TARGET_DIR__", "__TOOLS_DEFAULTS_DIR__", "__TARVO_HOST__"})
    EXPECT_NE(context.lookupMacro(name, false), nullptr) << name;
  EXPECT_STREQ(context.lookupMacro("__TARVO_HOST__", false), "linux64");
}

// Hooks: macro values from the host, include vetoes and opens.
struct HookLog {
  // Filled through the user pointer that every callback receives. The log must outlive the hooks,
  // because destroyHook still writes to it when they go away.
  std::vector<std::string> events;
};

// Claims a single name, in step with getValue, which has a value for just that one.
bool hasValue(void *, const char *name) { return std::string(name) == "HOSTV"; }
const char *getValue(void *, const char *name) { return std::string(name) == "HOSTV" ? "42" : nullptr; }
// Returning false keeps the file from being opened. `includer` is null for a top-level file, so
// entries read "top main.odb 0" or "inc inc.odb 1". A path without a slash is logged whole, since
// npos + 1 wraps to 0.
bool filter(void *user, const char *includer, const char *path, int32_t depth) {
  std::string p = path;
  static_cast<HookLog *>(user)->events.push_back(std::string(includer ? "inc " : "top ") +
                                                  p.substr(p.rfind('/') + 1) + " " + std::to_string(depth));
  return p.find("vetoed") == std::string::npos;
}
// Logs the mode the parser asked for but opens with its own, in which "e" is the glibc flag that
// closes the descriptor on exec.
FILE *openHook(void *user, const char *path, const char *mode) {
  std::string p = path;
  static_cast<HookLog *>(user)->events.push_back("open " + p.substr(p.rfind('/') + 1) + " " + mode);
  return std::fopen(path, "re");
}
// Frees nothing, because the log is a local variable of the test; the entry only shows when the
// call came.
void destroyHook(void *user) { static_cast<HookLog *>(user)->events.push_back("destroy"); }

TEST(AttributeFileHooks, HostCallbacks) {
  h7ftest::TempDir dir;
  dir.write("main.odb", "%include \"vetoed.odb\"\n%include \"inc.odb\"\nv = ${HOSTV}\n%eval E env(HOSTV)\ne = ${E}");
  dir.write("inc.odb", "i = 1");
  dir.write("vetoed.odb", "never = 1");
  HookLog log;
  h7ftest::MessageCapture capture;
  {
    // Allocated with new because the context, created with true, takes ownership and deletes it at
    // the end of this block.
    auto *hooks = new ut_config_hooks(&log, destroyHook, hasValue, getValue, nullptr, filter, openHook, nullptr);
    AttributeFile context("hooks", hooks, true);
    EXPECT_TRUE(context.parseFile(dir.file("main.odb").c_str()));
    // The host's value arrives both through ${HOSTV} and through env() in an expression. The
    // attribute of the vetoed file is absent, yet the parse succeeded.
    EXPECT_EQ(h7ftest::dumpTree(&context), "i:int32=1\nv:int32=42\ne:int32=42\n");
  }
  EXPECT_EQ(capture.joined(), "");
  // Compared after the block so that "destroy" is included. The vetoed file has a filter entry but
  // no open entry, which shows that the filter is asked first.
  EXPECT_EQ(log.events, (std::vector<std::string>{"top main.odb 0", "open main.odb rt", "inc vetoed.odb 1",
                                                  "inc inc.odb 1", "open inc.odb rt", "destroy"}));
}

TEST(AttributeFileHooks, TopLevelVetoReadsNothing) {
  h7ftest::TempDir dir;
  dir.write("vetoed.odb", "x = 1");
  HookLog log;
  // A local object passed with false, so the context must not delete it; it is declared first and
  // therefore outlives the context.
  ut_config_hooks hooks(&log, nullptr, nullptr, nullptr, nullptr, filter, nullptr, nullptr);
  AttributeFile context("hooks", &hooks, false);
  // A veto counts as success and not as a missing file: the result is true, the tree stays empty
  // and no error is set.
  EXPECT_TRUE(context.parseFile(dir.file("vetoed.odb").c_str()));
  EXPECT_EQ(h7ftest::dumpTree(&context), "");
  EXPECT_FALSE(context.hasError());
}

}  // namespace

