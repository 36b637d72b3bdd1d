// The configuration text reader: turns configuration text into tokens for a
// parser such as the attribute-file parser. It keeps a stack of open files
// (an include is read in place of its line), joins physical lines that end in
// a backslash, hands lines that begin with "%" to the directive preprocessor
// and skips what a false conditional covers, expands "${NAME}" references,
// drops "#" comments and cuts the rest into tokens.
//
// A token is a pointer into the reader's token storage and stays valid until
// the next logical line is read (whatever macro expansions do to the line's
// length); a parser that needs a token across a line end copies it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shared/libcxxutil/ut_macro.h"
#include "shared/libcxxutil/ut_preproc.h"
#include "shared/libcxxutil/ut_stringlist.h"

class ut_config_reader {
 public:
  struct FileEntry;

  // Includes nested deeper than this are refused with an error: a file that
  // includes itself would otherwise nest until the process runs out of files.
  static const int32_t kMaxIncludeDepth = 64;
  // Macro expansions allowed on one logical line: a chain of macros that each
  // use the previous one twice would otherwise grow without bound.
  static const uint32_t kMaxExpansionsPerLine = 100000;
  // Bytes of macro values expanded on one logical line: a few long values
  // used twice by each of a few more would otherwise exhaust memory well
  // within the count above. A line of configuration needs nowhere near this.
  static const uint64_t kMaxExpansionBytesPerLine = 1u << 20;
  // The same over the reader's whole life (one read and its includes): a
  // short file of many lines, each within the bounds above, would otherwise
  // still take minutes. The bytes bound is also what a read of a few
  // kilobytes may cost at most in time and memory (4 MiB of text).
  static const uint32_t kMaxExpansionsPerRead = 4 * kMaxExpansionsPerLine;
  static const uint64_t kMaxExpansionBytesPerRead = 4 * kMaxExpansionBytesPerLine;
  // Macro values nested inside one another (a macro whose value uses the next
  // one, and so on): deeper chains are refused with an error, so that a long
  // chain of definitions neither exhausts the stack (inline expansion in
  // strings recurses) nor makes every expansion's recursion check crawl.
  static const int32_t kMaxMacroDepth = 200;

  ut_config_reader(bool errorsFatal, bool namesMode, ut_macro_table *outerMacros,
                   ut_config_hooks *hooks);
  ~ut_config_reader();
  ut_config_reader(const ut_config_reader &) = delete;
  ut_config_reader &operator=(const ut_config_reader &) = delete;

  bool open(const char *path);
  FileEntry *openFile(const char *path, bool silent);

  const char *nextToken();
  bool atEndOfLine();
  bool atEnd();
  void skipLine();
  bool accept(const char *text);
  int acceptEither(const char *a, const char *b);
  const char *nextTokenUnless(const char *text);
  const char *nextTokenUnlessEither(const char *a, const char *b);
  const char *readUntil(const char *delimiter);
  const char *readUntilUnless(const char *delimiter, const char *stop);
  const char *restOfLine();
  bool expect(const char *text);
  uint32_t expectNumber();
  char *unquote(const char *token);

  void error(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void warning(const char *format, ...) __attribute__((format(printf, 2, 3)));
  const char *positionText();

  UTStringList *filesRead() { return filesRead_; }
  ut_macro_table *preprocessorMacros() { return preprocessor_->macroTable(); }
  int32_t includeDepth() const;

  // Reports the conditionals the preprocessor still holds open; the
  // destructor does it when this was not called.
  void finish();
  // Messages at level error given by the reader, the preprocessor and the
  // evaluator during this read.
  uint32_t errorCount() const { return errors_ + preprocessor_->errorCount(); }

 private:
  struct Frame;
  struct Chunk;

  bool readPhysicalLine(FileEntry *entry, int32_t *count);
  bool nextLine();
  FileEntry *nextFile();
  bool handleInclude();
  bool hasToken();
  bool expandMacro(const char *name, bool inlineForm, bool complain);
  void pushFrame(const char *macro, const char *text, size_t length);
  void popFrame();
  void releaseEntry(FileEntry *entry);
  void defineDir(FileEntry *entry);
  const char *storeToken(const char *bytes, size_t length);
  void resetTokens(size_t lineLength);
  void appendBuilder(const char *bytes, size_t length);
  void appendInline(const char *value);
  const char *scanString();
  void report(uint32_t code, const char *kind, const char *format, va_list args);

  bool errorsFatal_;
  bool namesMode_;
  bool noNewLine_ = false;
  bool errorSeen_ = false;
  bool finished_ = false;
  bool openCalled_ = false;
  bool expansionLimitReported_ = false;
  bool readLimitReported_ = false;  // a bound of the whole read was reported
  char *topName_ = nullptr;
  char *positionCache_ = nullptr;
  UTStringList *filesRead_;
  FileEntry *files_ = nullptr;
  Frame *frames_ = nullptr;
  Frame *freeFrames_ = nullptr;
  char *line_ = nullptr;         // the current logical line
  size_t lineLength_ = 0;
  size_t lineCapacity_ = 0;
  Chunk *tokens_ = nullptr;      // token storage of the current line, newest first
  char *builder_ = nullptr;      // a token being assembled
  size_t builderLength_ = 0;
  size_t builderCapacity_ = 0;
  const char *lastToken_ = nullptr;
  uint32_t expansions_ = 0;
  uint64_t expansionBytes_ = 0;
  uint32_t readExpansions_ = 0;
  uint64_t readExpansionBytes_ = 0;
  uint32_t errors_ = 0;
  simple_preprocessor *preprocessor_;
  ut_config_hooks *hooks_;
};
