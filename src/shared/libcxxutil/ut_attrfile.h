// Attribute files: text files of named attributes in nested named blocks,
// such as the chip database and the router's registry file. AttributeFile is
// the context that reads them into a tree of AttributeNode objects and writes
// the tree back; the context is itself the root node of its tree.
//
// Reading is layered: the configuration reader gives tokens (with the
// preprocessor's directives, includes, comments and macros already handled)
// and this unit owns the statement syntax on top of them.
//
// The context owns its tree, its description, its macro table and its list of
// files read; the hooks record only when it was built to own it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "shared/libcxxutil/ut_attribute.h"
#include "shared/libcxxutil/ut_config_reader.h"
#include "shared/libcxxutil/ut_macro.h"
#include "shared/libcxxutil/ut_stringlist.h"

class AttributeFile : public AttributeNode {
 public:
  AttributeFile(const char *description, ut_config_hooks *hooks, bool ownsHooks);
  ~AttributeFile();
  AttributeFile(const AttributeFile &) = delete;
  AttributeFile &operator=(const AttributeFile &) = delete;

  AttributeNode *root() { return this; }
  const AttributeNode *root() const { return this; }

  // Levels of blocks and dotted names below the root that a read may open;
  // one more is a parse error. Real files nest a handful of levels; without a
  // bound a short file ("a{" repeated) nests as deep as it is long, and the
  // nested form indents each level four more blanks, so writing the tree
  // back would grow with the square of the depth (a 1.2 MB file gave 43 GB).
  static const int32_t kMaxBlockDepth = 1000;
  const char *getDescription() const { return description_; }

  // Reads one file, with its directives and includes, into the root. Later
  // files add to and override the same tree. False when the file could not be
  // opened, a statement was in error, or the reader, the preprocessor or the
  // evaluator reported an error during the read (the input was then cut short
  // or misread).
  bool parseFile(const char *path);
  bool hasError() const { return openFailed_ || parseError_ || inputError_; }
  UTStringList *filesRead() { return filesRead_; }
  const UTStringList *filesRead() const { return filesRead_; }

  // The writer (nested form, or the flat form in raw mode).
  bool write(FILE *file);
  bool writeFile(const char *path);
  static void writeNode(const AttributeNode *node, FILE *file, const char *prefix, bool raw,
                        ut_config_hooks *hooks);
  static char *writeName(const char *name);

  void setRawMode(bool on) { rawMode_ = on; }
  void setSizeSuffixes(bool on) { sizeSuffixes_ = on; }
  void setIntLists(bool on) { intLists_ = on; }
  void setKeepMacros(bool on) { keepMacros_ = on; }

  void defineMacro(const char *name, const char *value);
  void defineMacroText(const char *text);
  void defineMacroInt(const char *name, int32_t value);
  void defineMacrosFrom(const AttributeNode *node);
  void mergeMacros(const AttributeFile *other);
  const char *lookupMacro(const char *name, bool complain);
  ut_macro_table *macros() { return macros_; }

 private:
  bool parseStatements(ut_config_reader *reader, AttributeNode *target);
  bool parseValue(ut_config_reader *reader, AttributeNode *node, const char *name, bool append);
  bool parseNumber(ut_config_reader *reader, AttributeNode *node, const char *name, bool append,
                   const char *token);
  bool parseList(ut_config_reader *reader, AttributeNode *node, const char *name, bool append);
  bool reportParseError(const char *format, ...) __attribute__((format(printf, 2, 3)));

  char *description_;          // copy of the description given at construction
  ut_macro_table *macros_;     // outer macro table of every read
  ut_config_reader *reader_;   // the read in progress; NULL between reads
  UTStringList *filesRead_;    // every file opened by the reads so far
  ut_config_hooks *hooks_;     // host callbacks; may be NULL
  bool openFailed_ = false;    // a top-level file could not be opened
  bool parseError_ = false;    // a statement error was reported
  bool inputError_ = false;    // the reader or preprocessor reported an error
  bool rawMode_ = false;       // every value a str; the writer's flat form
  bool sizeSuffixes_ = false;  // integers may end in K or M
  bool intLists_ = false;      // lists of unquoted first element are int32 lists
  bool ownsHooks_;             // the context destroys hooks_
  bool keepMacros_ = false;    // a file's own definitions stay for later reads
};
