// UTString against std::string: copying (sharing versus copying text),
// appending piece by piece, formatted appends and searching.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "shared/libcxxutil/ut_string.h"

namespace {

const std::string kMedium(64, 'm');  // beyond std::string's small-string buffer
const std::string kShort = "short";  // within it

// Each round makes two copies, one from the source and one from the first copy, and destroys both.
// The source outlives the loop, so its text stays held while the copies come and go.
template <class S>
void copyLoop(benchmark::State &state, const std::string &text) {
  S source(text.c_str());
  for (auto _ : state) {
    S a(source);
    S b = a;
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}

void BM_Copy64_UTString(benchmark::State &s) { copyLoop<UTString>(s, kMedium); }
void BM_Copy64_StdString(benchmark::State &s) { copyLoop<std::string>(s, kMedium); }
void BM_Copy5_UTString(benchmark::State &s) { copyLoop<UTString>(s, kShort); }
void BM_Copy5_StdString(benchmark::State &s) { copyLoop<std::string>(s, kShort); }

// The string starts empty in each round, so growing the buffer up to 1000 characters is part of
// the time. The letters cycle: i = 26 gives 'a' again.
void BM_AppendChars_UTString(benchmark::State &state) {
  for (auto _ : state) {
    UTString s;
    for (int i = 0; i < 1000; ++i) s.append(static_cast<char>('a' + i % 26));
    benchmark::DoNotOptimize(s.c_str());
  }
}
void BM_AppendChars_StdString(benchmark::State &state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 1000; ++i) s.push_back(static_cast<char>('a' + i % 26));
    benchmark::DoNotOptimize(s.data());
  }
}

// 200 pieces of 16 characters make 3200. The length is passed, so neither class has to measure the
// piece.
void BM_AppendPieces_UTString(benchmark::State &state) {
  for (auto _ : state) {
    UTString s;
    for (int i = 0; i < 200; ++i) s.append("0123456789abcdef", 16);
    benchmark::DoNotOptimize(s.c_str());
  }
}
void BM_AppendPieces_StdString(benchmark::State &state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 200; ++i) s.append("0123456789abcdef", 16);
    benchmark::DoNotOptimize(s.data());
  }
}

void BM_Appendf_UTString(benchmark::State &state) {
  for (auto _ : state) {
    UTString s;
    for (int i = 0; i < 100; ++i) s.appendf("%d:%s;", i, "value");
    benchmark::DoNotOptimize(s.c_str());
  }
}
void BM_Appendf_StdString(benchmark::State &state) {
  for (auto _ : state) {
    std::string s;
    char buf[64];
    for (int i = 0; i < 100; ++i) {
      // The longest piece, "99:value;", has 9 characters and fits the buffer, so n is exactly the
      // number of characters to append. With a longer format n could exceed what was written.
      int n = std::snprintf(buf, sizeof buf, "%d:%s;", i, "value");
      s.append(buf, static_cast<size_t>(n));
    }
    benchmark::DoNotOptimize(s.data());
  }
}

// Prose, where the needle's first letter is common, and a text in which it
// never occurs before the needle (std::string's memchr-first search wins).
std::string prose() {
  // The sentence has 40 characters and a single 'n', in "consectetur". The search therefore meets
  // 100 false starts before it matches at offset 4000.
  std::string h;
  for (int i = 0; i < 100; ++i) h += "lorem ipsum dolor sit amet, consectetur ";
  return h + "needle";
}
// 400 times 12 characters without an 'n' put the match at offset 4800, with no false start on the
// way.
std::string rareFirst() {
  std::string h;
  for (int i = 0; i < 400; ++i) h += "lorem ipsum ";
  return h + "needle";
}

// The text is copied into S before the loop, so only the search is timed.
template <class S>
void findText(benchmark::State &state, const std::string &text) {
  S s(text.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(s.find("needle", 0));
}
void BM_FindProse_UTString(benchmark::State &s) { findText<UTString>(s, prose()); }
void BM_FindProse_StdString(benchmark::State &s) { findText<std::string>(s, prose()); }
void BM_FindRareFirst_UTString(benchmark::State &s) { findText<UTString>(s, rareFirst()); }
void BM_FindRareFirst_StdString(benchmark::State &s) { findText<std::string>(s, rareFirst()); }

template <class S>
void findChar(benchmark::State &state) {
  // This text makes the search run through 4800 characters before the first 'n'. In prose() it
  // would stop at offset 30.
  S s(rareFirst().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(s.find('n', 0));
}
void BM_FindChar_UTString(benchmark::State &s) { findChar<UTString>(s); }
void BM_FindChar_StdString(benchmark::State &s) { findChar<std::string>(s); }

}  // namespace

// Registration order is report order, so each UTString result stands right above its std::string
// counterpart.
BENCHMARK(BM_Copy64_UTString);
BENCHMARK(BM_Copy64_StdString);
BENCHMARK(BM_Copy5_UTString);
BENCHMARK(BM_Copy5_StdString);
BENCHMARK(BM_AppendChars_UTString);
BENCHMARK(BM_AppendChars_StdString);
BENCHMARK(BM_AppendPieces_UTString);
BENCHMARK(BM_AppendPieces_StdString);
BENCHMARK(BM_Appendf_UTString);
BENCHMARK(BM_Appendf_StdString);
BENCHMARK(BM_FindProse_UTString);
BENCHMARK(BM_FindProse_StdString);
BENCHMARK(BM_FindRareFirst_UTString);
BENCHMARK(BM_FindRareFirst_StdString);
BENCHMARK(BM_FindChar_UTString);
BENCHMARK(BM_FindChar_StdString);

BENCHMARK_MAIN();
