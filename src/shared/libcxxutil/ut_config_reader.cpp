/*
 * Turns configuration files into tokens through two stacks: files_ decides where the next line
 * comes from, frames_ where the next character comes from. Token requests go through hasToken,
 * which drops used-up frames and, once none is left, calls nextLine to read a line, obey
 * directives and push the base frame. Outside quotes expandMacro pushes a macro's value as a
 * further frame, so it is cut into tokens like the line itself; inside quotes the value is
 * appended to builder_ and stays part of one token. The base frame points straight into line_, so
 * a new line may be read only when frames_ is empty.
 */
#include "shared/libcxxutil/ut_config_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "shared/gen_format.h"
#include "shared/gen_mbstring.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgen_number.h"
#include "shared/indgen_string.h"
#include "shared/libcxxutil/ut_config_lex.h"
#include "shared/libcxxutil/ut_config_sys.h"

// One open file, or (pending set, no file) the rest of an include_many list.
struct ut_config_reader::FileEntry {
  char *name;          // the path as opened (owned)
  char **pending;      // include_many: full paths still to be opened (owned)
  int32_t pendingCount;
  int32_t pendingNext; // index of the next path to open
  // Includes written in this file are resolved against this directory, and __DIR__ is derived from
  // it.
  char *dir;           // gen_dirname of the path; NULL without a directory part
  FILE *file;          // the open stream; NULL for a list entry
  FileEntry *next;     // the entry below (the includer)
  int32_t line;        // first physical line of the current logical line
  int32_t nextLine;    // number of the next physical line, from 1
};

// The text being read as tokens: the base line, or a macro's value.
struct ut_config_reader::Frame {
  char *macro;         // the macro whose value this is (owned); NULL for the base line
  char *owned;         // storage of a macro value
  size_t ownedCapacity;
  // Points into line_ for the base line and into owned for a macro value, so neither buffer may be
  // refilled while the frame is on the stack.
  const char *cursor;  // next unread character
  Frame *next;
};

// Token storage: tokens of one logical line are appended and never moved, so
// every token of the line stays valid however long the expansions make it.
struct ut_config_reader::Chunk {
  Chunk *next;
  size_t capacity;
  size_t used;
  // The block is allocated with capacity extra bytes, so the text runs on past this one-element
  // array.
  char data[1];
};

namespace {

// Falls back to 1 when gen_mblen finds no longer character, so a scan that steps by this length
// moves forward even over malformed bytes.
int charLength(const char *p) {
  if (static_cast<unsigned char>(*p) < 0x80) return 1;
  int n = gen_mblen(p);
  return n >= 2 ? n : 1;
}

// The zeroed extra byte ends the copy; the caller releases it through gen_free_hook. An empty
// range gives an empty text.
char *copyRange(const char *from, const char *to) {
  size_t n = static_cast<size_t>(to - from);
  char *out = static_cast<char *>(gen_calloc_hook(1, n + 1));
  if (n) std::memcpy(out, from, n);
  return out;
}

bool isNameRunChar(int c) { return ut_is_ident_char(c) || c == '/'; }

const size_t kMinTokenRoom = 16000;

}  // namespace

ut_config_reader::ut_config_reader(bool errorsFatal, bool namesMode, ut_macro_table *outerMacros,
                                   ut_config_hooks *hooks)
    : errorsFatal_(errorsFatal),
      namesMode_(namesMode),
      filesRead_(new UTStringList()),
      preprocessor_(ut_create_simple_preprocessor('%', outerMacros, hooks)),
      hooks_(hooks) {}

// finish comes first because it still needs the preprocessor. skipLine must run before the loop
// over freeFrames_, since it moves the live frames to that list and releases their macro names on
// the way. hooks_ is not released here: it belongs to the caller.
ut_config_reader::~ut_config_reader() {
  finish();
  while (files_) {
    FileEntry *e = files_;
    files_ = e->next;
    releaseEntry(e);
  }
  skipLine();
  while (freeFrames_) {
    Frame *f = freeFrames_;
    freeFrames_ = f->next;
    if (f->owned) gen_free_hook(f->owned);
    gen_free_hook(f);
  }
  while (tokens_) {
    Chunk *c = tokens_;
    tokens_ = c->next;
    gen_free_hook(c);
  }
  if (builder_) gen_free_hook(builder_);
  if (line_) gen_free_hook(line_);
  if (topName_) gen_free_hook(topName_);
  if (positionCache_) gen_free_hook(positionCache_);
  delete filesRead_;
  delete preprocessor_;
}

// Sets the flag before doing the work, so a later call, including the destructor's, does not
// report the open conditionals twice.
void ut_config_reader::finish() {
  if (finished_) return;
  finished_ = true;
  preprocessor_->closeConditionals();
}

// Starts at pendingNext because nextFile has already released the paths before it.
void ut_config_reader::releaseEntry(FileEntry *e) {
  if (e->file) std::fclose(e->file);
  for (int32_t i = e->pendingNext; i < e->pendingCount; ++i) gen_free_hook(e->pending[i]);
  if (e->pending) gen_free_hook(e->pending);
  if (e->dir) gen_free_hook(e->dir);
  gen_free_hook(e->name);
  gen_free_hook(e);
}

// Entries that only hold an include_many list count as a level too, so such an include uses two
// levels while one of its files is open.
int32_t ut_config_reader::includeDepth() const {
  int32_t n = 0;
  for (FileEntry *e = files_; e; e = e->next) ++n;
  return n;
}

// __DIR__ is the absolute directory of the file being read, so that an
// include written as "${__DIR__}/x" names the same file whatever the current
// directory and whether the file was opened by a relative path.
void ut_config_reader::defineDir(FileEntry *entry) {
  char *absolute = gen_absolute_path(entry->dir ? entry->dir : ".");
  preprocessor_->define("__DIR__", absolute ? absolute : "");
  if (absolute) gen_free_hook(absolute);
}

// Works once per reader: a failed attempt also uses up the call. The failure is returned without a
// message, and topName_ is kept so that positionText can still name the source after the last file
// is closed.
bool ut_config_reader::open(const char *path) {
  if (openCalled_ || files_ || !path) return false;
  openCalled_ = true;
  if (!openFile(path, true)) return false;
  topName_ = gen_strdup(path);
  return true;
}

// Puts the file on top of files_, so the next nextLine call reads from it and the includer resumes
// after its include line. The depth is checked before the file is opened, and with 64 entries on
// the stack a further one is refused. filesRead_ receives only paths that could be opened.
ut_config_reader::FileEntry *ut_config_reader::openFile(const char *path, bool silent) {
  if (includeDepth() >= kMaxIncludeDepth) {
    error("includes nested more than %d deep, not opening \"%s\" ", static_cast<int>(kMaxIncludeDepth),
          path);
    return nullptr;
  }
  FILE *file = ut_config_hooks::openFile(hooks_, path, "rt");
  if (!file) {
    if (!silent) error("could not open \"%s\" ", path);
    return nullptr;
  }
  filesRead_->pushBack(path);
  FileEntry *e = static_cast<FileEntry *>(gen_calloc_hook(1, sizeof(FileEntry)));
  e->name = gen_strdup(path);
  e->dir = gen_dirname(path);
  e->file = file;
  e->nextLine = 1;
  e->next = files_;
  files_ = e;
  defineDir(e);
  return e;
}

// Reads one logical line into line_ and stores in count how many physical lines it took. The line
// "a \" followed by "b" becomes "a b" with a count of 2, which nextLine adds to nextLine so that
// later positions stay right. Returns false only when the file had nothing left to give.
bool ut_config_reader::readPhysicalLine(FileEntry *entry, int32_t *count) {
  lineLength_ = 0;
  int32_t lines = 0;
  bool partial = false;
  FILE *f = entry->file;
  for (;;) {
    int ch = std::getc(f);
    if (ch == EOF) {
      // A last line without a line end still counts; without this its text would be taken for the
      // end of the file.
      if (partial) ++lines;
      break;
    }
    if (ch == '\n' || ch == '\r') {
      if (ch == '\r') {
        int after = std::getc(f);
        // LF, CR and CR LF each end one line, so a character after CR that is not LF belongs to
        // the next line and is put back.
        if (after != '\n' && after != EOF) std::ungetc(after, f);
      }
      ++lines;
      partial = false;
      if (lineLength_ > 0 && line_[lineLength_ - 1] == '\\') {
        --lineLength_;
        continue;
      }
      break;
    }
    partial = true;
    // line_ is handled as a C string, so a zero byte kept here would cut off the rest of the line.
    if (ch == 0) continue;
    // Asks for two free bytes: one for this character and one for the terminating NUL.
    if (lineLength_ + 2 > lineCapacity_) {
      lineCapacity_ = lineCapacity_ ? 2 * lineCapacity_ : 256;
      line_ = static_cast<char *>(gen_realloc_hook(line_, static_cast<int64_t>(lineCapacity_)));
    }
    line_[lineLength_++] = static_cast<char>(ch);
  }
  // An empty first line allocates nothing in the loop, yet the terminator below needs a buffer.
  if (!line_) {
    lineCapacity_ = 256;
    line_ = static_cast<char *>(gen_calloc_hook(1, lineCapacity_));
  }
  line_[lineLength_] = 0;
  *count = lines;
  return lines > 0;
}

// Loops until there is a line for the parser; directive lines and lines under a false conditional
// are used up here. Returns false when no file is left, and also when an include fails.
bool ut_config_reader::nextLine() {
  for (;;) {
    FileEntry *top = files_;
    if (!top) return false;
    if (!top->file) {
      if (!nextFile()) return false;
      continue;
    }
    top->line = top->nextLine;
    int32_t count = 0;
    if (!readPhysicalLine(top, &count)) {
      if (!nextFile()) return false;
      continue;
    }
    top->nextLine += count;
    // The per-line budgets start again here, while the readExpansions_ and readExpansionBytes_
    // totals run on for the reader's whole life.
    expansions_ = 0;
    expansionBytes_ = 0;
    expansionLimitReported_ = false;
    const char *p = line_;
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    if (*p == '%') {
      // Directives are handed over even while lines are being skipped, because the one that ends
      // the skipping is itself a directive.
      preprocessor_->handleDirective(p);
      if (preprocessor_->isSkipping()) continue;
      if (preprocessor_->includePending() && !handleInclude()) return false;
      continue;
    }
    if (preprocessor_->isSkipping()) continue;
    // Tokens of the previous line become invalid at this point.
    resetTokens(lineLength_);
    pushFrame(nullptr, nullptr, 0);
    frames_->cursor = line_;
    return true;
  }
}

bool ut_config_reader::handleInclude() {
  const char *name = preprocessor_->includeName();
  FileEntry *current = files_;
  char *path = gen_path_join_abs(current ? current->dir : nullptr, name);
  if (!preprocessor_->includeIsMany()) {
    bool ok = true;
    if (ut_config_hooks::includeFilter(hooks_, current ? current->name : nullptr, path,
                                       includeDepth()))
      ok = openFile(path, false) != nullptr;
    gen_free_hook(path);
    return ok;
  }

  const char *base = gen_basename(path);
  if (!base || std::strncmp(base, "*.", 2) != 0) {
    error("Unsupported format for include_tarvo");
    gen_free_hook(path);
    return false;
  }
  const char *ext = base + 2;
  char *dir = gen_dirname(path);
  char **found = nullptr;
  int32_t count = 0;
  const char *listed = dir ? dir : ".";
  if (!ut_config_list_files(listed, ext, &found, &count)) {
    error("could not open directory \"%s\" ", listed);
    if (dir) gen_free_hook(dir);
    gen_free_hook(path);
    return false;
  }
  if (dir) gen_free_hook(dir);
  if (count == 0) {
    if (found) gen_free_hook(found);
    gen_free_hook(path);
    return true;
  }
  // Sorted by bytes, so the files are read in the same order whatever order the directory listing
  // gives.
  std::sort(found, found + count, [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
  FileEntry *e = static_cast<FileEntry *>(gen_calloc_hook(1, sizeof(FileEntry)));
  // The entry takes over path and found, so they are not released here; releaseEntry does that.
  e->name = path;
  e->pending = found;
  e->pendingCount = count;
  e->dir = current && current->dir ? gen_strdup(current->dir) : nullptr;
  // An error about a listed file that cannot be opened is reported while this entry is on top, so
  // it needs the line of the include.
  e->line = current ? current->line : 0;
  e->next = files_;
  files_ = e;
  return nextFile() != nullptr;
}

// Closes the finished file, then takes the next path of a list entry if one lies beneath, or
// returns to the includer once the list is used up. NULL means that no file is left or that a
// listed file could not be opened.
ut_config_reader::FileEntry *ut_config_reader::nextFile() {
  FileEntry *top = files_;
  if (top && top->file) {
    files_ = top->next;
    releaseEntry(top);
  }
  top = files_;
  if (top && !top->file) {
    if (top->pendingNext < top->pendingCount) {
      // pendingNext moves on before the path is opened and released, so releaseEntry will not
      // release it a second time.
      char *name = top->pending[top->pendingNext++];
      FileEntry *opened = openFile(name, false);
      gen_free_hook(name);
      return opened;
    }
    files_ = top->next;
    releaseEntry(top);
  }
  // The includer is being read again, so __DIR__ must change back from the included file's
  // directory to its own.
  if (files_) defineDir(files_);
  return files_;
}

// Reuses a spare frame with its value buffer where possible, which keeps repeated expansions from
// allocating each time. The value is copied. Without text the cursor is left on an empty string
// and the caller sets it.
void ut_config_reader::pushFrame(const char *macro, const char *text, size_t length) {
  Frame *f = freeFrames_;
  if (f) {
    freeFrames_ = f->next;
  } else {
    f = static_cast<Frame *>(gen_calloc_hook(1, sizeof(Frame)));
  }
  f->macro = macro ? gen_strdup(macro) : nullptr;
  if (text) {
    if (f->ownedCapacity < length + 1) {
      if (f->owned) gen_free_hook(f->owned);
      f->ownedCapacity = length + 1;
      f->owned = static_cast<char *>(gen_calloc_hook(1, f->ownedCapacity));
    }
    std::memcpy(f->owned, text, length);
    f->owned[length] = 0;
    f->cursor = f->owned;
  } else {
    f->cursor = "";
  }
  f->next = frames_;
  frames_ = f;
}

// Keeps the owned buffer for the next pushFrame but clears macro, so the spare frame no longer
// names a macro.
void ut_config_reader::popFrame() {
  Frame *f = frames_;
  if (!f) return;
  frames_ = f->next;
  if (f->macro) gen_free_hook(f->macro);
  f->macro = nullptr;
  f->next = freeFrames_;
  freeFrames_ = f;
}

void ut_config_reader::skipLine() {
  while (frames_) popFrame();
}

// Keeps only the oldest chunk, and only if it is large enough. A line of 100 characters asks for 3
// * 100 + 512 = 812 bytes and gets the minimum of 16000; one of 10000 characters asks for 30512.
void ut_config_reader::resetTokens(size_t lineLength) {
  size_t want = std::max(3 * lineLength + 512, kMinTokenRoom);
  while (tokens_ && tokens_->next) {
    Chunk *c = tokens_;
    tokens_ = c->next;
    gen_free_hook(c);
  }
  if (tokens_ && tokens_->capacity < want) {
    gen_free_hook(tokens_);
    tokens_ = nullptr;
  }
  if (!tokens_) {
    tokens_ = static_cast<Chunk *>(gen_calloc_hook(1, sizeof(Chunk) + want));
    tokens_->capacity = want;
  }
  tokens_->used = 0;
  lastToken_ = nullptr;
}

const char *ut_config_reader::storeToken(const char *bytes, size_t length) {
  // A full chunk is not enlarged, because reallocating could move tokens the parser still holds; a
  // new chunk goes in front instead.
  if (!tokens_ || tokens_->capacity - tokens_->used < length + 1) {
    size_t room = std::max(length + 1, kMinTokenRoom);
    Chunk *c = static_cast<Chunk *>(gen_calloc_hook(1, sizeof(Chunk) + room));
    c->capacity = room;
    c->next = tokens_;
    tokens_ = c;
  }
  char *out = tokens_->data + tokens_->used;
  std::memcpy(out, bytes, length);
  out[length] = 0;
  tokens_->used += length + 1;
  lastToken_ = out;
  return out;
}

// Grows by at least doubling. bytes must not point into builder_, since the reallocation may move
// it.
void ut_config_reader::appendBuilder(const char *bytes, size_t length) {
  if (builderLength_ + length + 1 > builderCapacity_) {
    size_t want = std::max(builderCapacity_ * 2, builderLength_ + length + 1);
    if (want < 256) want = 256;
    builder_ = static_cast<char *>(gen_realloc_hook(builder_, static_cast<int64_t>(want)));
    builderCapacity_ = want;
  }
  std::memcpy(builder_ + builderLength_, bytes, length);
  builderLength_ += length;
  builder_[builderLength_] = 0;
}

// Leaves the cursor of the top frame on the first unread character that is neither a blank nor the
// start of a comment. A "#" ends only its own frame: if X has the value "a # b", then "${X} c"
// gives the tokens a and c. A reference not yet expanded counts as a token, even if its value
// turns out to be empty.
bool ut_config_reader::hasToken() {
  for (;;) {
    Frame *f = frames_;
    if (!f) {
      if (noNewLine_ || !nextLine()) return false;
      continue;
    }
    const char *p = ut_skip_blanks(f->cursor);
    f->cursor = p;
    if (*p == 0 || *p == '#') {
      popFrame();
      continue;
    }
    return true;
  }
}

bool ut_config_reader::atEndOfLine() {
  // Stops hasToken from moving on to the next line, so the current tokens stay valid; it must be
  // cleared again or the reader would appear to have ended.
  noNewLine_ = true;
  bool token = hasToken();
  noNewLine_ = false;
  return !token;
}

bool ut_config_reader::atEnd() { return !hasToken(); }

// Returns true when the value was pushed as a frame, or with inlineForm when it was appended to
// builder_. On false nothing was added, and the caller decides which text stands in for the
// reference.
bool ut_config_reader::expandMacro(const char *name, bool inlineForm, bool complain) {
  // Counts attempts, including names that turn out not to be macros, so a value with many plain
  // words also uses up this budget inside a string.
  if (++expansions_ > kMaxExpansionsPerLine) {
    if (!expansionLimitReported_) {
      expansionLimitReported_ = true;
      error("more than %u macro expansions on one line, \"%s\" not expanded",
            static_cast<unsigned>(kMaxExpansionsPerLine), name);
    }
    return false;
  }
  // Past a bound of the whole read nothing more is expanded; it is reported once.
  if (readExpansions_ == kMaxExpansionsPerRead) {
    if (!readLimitReported_) {
      readLimitReported_ = true;
      error("more than %u macro expansions in one read, \"%s\" not expanded",
            static_cast<unsigned>(kMaxExpansionsPerRead), name);
    }
    return false;
  }
  const char *value = preprocessor_->lookup(name, complain);
  if (!value) return false;
  size_t length = std::strlen(value);
  // A refused value is not charged: with 1000000 of the 1048576 bytes used, one of 60000 is
  // refused, but a later one of 40000 still fits.
  if (expansionBytes_ + length > kMaxExpansionBytesPerLine) {
    if (!expansionLimitReported_) {
      expansionLimitReported_ = true;
      error("macro expansions on one line longer than %u bytes, \"%s\" not expanded",
            static_cast<unsigned>(kMaxExpansionBytesPerLine), name);
    }
    return false;
  }
  if (readExpansionBytes_ + length > kMaxExpansionBytesPerRead) {
    if (!readLimitReported_) {
      readLimitReported_ = true;
      error("macro expansions in one read longer than %u bytes, \"%s\" not expanded",
            static_cast<unsigned>(kMaxExpansionBytesPerRead), name);
    }
    return false;
  }
  ++readExpansions_;
  expansionBytes_ += length;
  readExpansionBytes_ += length;
  int32_t depth = 0;
  // The frames on the stack are the macros now being expanded. With A as "${B}" and B as "${A}",
  // the second "${A}" finds A's frame and is refused. "${A}${A}" is no recursion, because hasToken
  // drops the first A's frame before the second reference is reached.
  for (Frame *f = frames_; f; f = f->next) {
    if (!f->macro) continue;
    if (!std::strcmp(f->macro, name)) {
      error("macro recursion detected for: \"%s\"", name);
      return false;
    }
    ++depth;
  }
  if (depth >= kMaxMacroDepth) {
    error("macros nested more than %d deep, \"%s\" not expanded", static_cast<int>(kMaxMacroDepth), name);
    return false;
  }
  pushFrame(name, value, length);
  if (!inlineForm) return true;
  // Inline, the frame serves the recursion and depth checks and holds the text. Nested expansions
  // take other frames, so this value stays unchanged while it is walked.
  Frame *mine = frames_;
  appendInline(mine->owned);
  // Inner inline expansions pop their own frames, so this one is on top.
  popFrame();
  return true;
}

// Appends a macro value for use inside quotes. Unlike nextToken it also expands bare identifiers:
// if A is "B 1" and B is "x", the string "$A" yields x 1, while ${A} outside quotes yields the
// tokens B and 1. A name that cannot be expanded is kept as written, without an unknown-name
// complaint, since most text may be plain words.
void ut_config_reader::appendInline(const char *value) {
  const char *p = value;
  while (*p) {
    int n = charLength(p);
    if (n > 1) {
      appendBuilder(p, static_cast<size_t>(n));
      p += n;
      continue;
    }
    if (ut_is_ident_start(static_cast<unsigned char>(*p))) {
      const char *end = ut_scan_ident(p);
      char *name = copyRange(p, end);
      if (!expandMacro(name, true, false)) appendBuilder(p, static_cast<size_t>(end - p));
      gen_free_hook(name);
      p = end;
      continue;
    }
    if (ut_is_digit(static_cast<unsigned char>(*p))) {
      // A number is copied whole, so letters that belong to it are not looked up as macro names.
      const char *end = ut_scan_number(p);
      if (end == p) end = p + 1;
      appendBuilder(p, static_cast<size_t>(end - p));
      p = end;
      continue;
    }
    if (p[0] == '$' && p[1] == '{') {
      const char *close = std::strchr(p + 2, '}');
      if (close) {
        char *name = copyRange(p + 2, close);
        if (!expandMacro(name, true, false)) appendBuilder(p, static_cast<size_t>(close + 1 - p));
        gen_free_hook(name);
        p = close + 1;
        continue;
      }
    }
    // The value lands inside a quoted token that is decoded later, so bytes with an escape letter
    // are written in escaped form.
    char letter = ut_escape_letter(static_cast<unsigned char>(*p));
    if (letter) {
      char pair[2] = {'\\', letter};
      appendBuilder(pair, 2);
    } else {
      appendBuilder(p, 1);
    }
    ++p;
  }
}

// A string token: quotes and escapes kept as written, "$NAME" and "${NAME}"
// expanded inline.
const char *ut_config_reader::scanString() {
  // Expansions push and pop frames above this one, so the frame is remembered and its cursor set
  // once the string has been read.
  Frame *frame = frames_;
  const char *p = frame->cursor;
  builderLength_ = 0;
  appendBuilder(p, 1);
  ++p;
  while (*p) {
    if (*p == '\\') {
      // The pair is copied together, so an escaped quote does not end the string and an escaped
      // "$" starts no expansion.
      appendBuilder(p, p[1] ? 2 : 1);
      p += p[1] ? 2 : 1;
      continue;
    }
    int n = charLength(p);
    if (n > 1) {
      appendBuilder(p, static_cast<size_t>(n));
      p += n;
      continue;
    }
    if (*p == '"') {
      appendBuilder(p, 1);
      ++p;
      break;
    }
    if (*p == '$' && p[1] == '{') {
      // The search also stops at a quote, so a "${" without its brace cannot reach past the end of
      // the string; the "$" is then copied as an ordinary character.
      const char *close = p + 2;
      while (*close && *close != '}' && *close != '"') ++close;
      if (*close == '}') {
        char *name = copyRange(p + 2, close);
        // A failed "${NAME}" leaves NAME without the braces, whereas a failed "$NAME" below keeps
        // its "$".
        if (!expandMacro(name, true, true)) appendBuilder(name, std::strlen(name));
        gen_free_hook(name);
        p = close + 1;
        continue;
      }
    } else if (*p == '$' && ut_is_ident_start(static_cast<unsigned char>(p[1]))) {
      const char *end = ut_scan_ident(p + 1);
      char *name = copyRange(p + 1, end);
      if (!expandMacro(name, true, false)) appendBuilder(p, static_cast<size_t>(end - p));
      gen_free_hook(name);
      p = end;
      continue;
    }
    appendBuilder(p, 1);
    ++p;
  }
  frame->cursor = p;
  return storeToken(builder_, builderLength_);
}

// Outside quotes only the "${NAME}" form is expanded. With namesMode_ a run such as a/b/1 is one
// token; otherwise it is cut at each slash.
const char *ut_config_reader::nextToken() {
  for (;;) {
    if (!hasToken()) return nullptr;
    Frame *frame = frames_;
    const char *p = frame->cursor;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') return scanString();
    if (c == '$' && p[1] == '{') {
      const char *close = std::strchr(p + 2, '}');
      if (!close) {
        frame->cursor = p + 1;
        return storeToken(p, 1);
      }
      char *name = copyRange(p + 2, close);
      // The cursor passes the reference before the value is pushed, so reading resumes behind it
      // once the value is used up.
      frame->cursor = close + 1;
      if (expandMacro(name, false, true)) {
        gen_free_hook(name);
        continue;  // the first token of the value
      }
      const char *token = storeToken(name, std::strlen(name));
      gen_free_hook(name);
      return token;
    }
    const char *end = p + 1;
    if (namesMode_ && isNameRunChar(c)) {
      while (isNameRunChar(static_cast<unsigned char>(*end))) ++end;
    } else if (ut_is_ident_start(c)) {
      end = ut_scan_ident(p);
    } else if (ut_is_digit(c)) {
      end = ut_scan_number(p);
      if (end == p) end = p + 1;
    } else {
      char d = p[1];
      // Joins "&&", "||", "++" and "--", and an operator of the list below with a following "=".
      // Other pairs stay apart: "==" and "<=" each arrive as two tokens.
      if (d == static_cast<char>(c) && (c == '&' || c == '|' || c == '+' || c == '-'))
        end = p + 2;
      else if (d == '=' && std::strchr("%&*+-/^|", c))
        end = p + 2;
    }
    frame->cursor = end;
    return storeToken(p, static_cast<size_t>(end - p));
  }
}

// Compares raw text at the cursor, not a whole token: accept("ab") also takes the start of "abc",
// and a macro reference is not expanded first. On a mismatch only blanks, comments and line ends
// before the text have been passed.
bool ut_config_reader::accept(const char *text) {
  if (!text || !hasToken()) return false;
  size_t n = std::strlen(text);
  if (std::strncmp(frames_->cursor, text, n) != 0) return false;
  frames_->cursor += n;
  return true;
}

// a is tried first, so when it is a prefix of b, such as "+" and "++", b can no longer match.
int ut_config_reader::acceptEither(const char *a, const char *b) {
  if (accept(a)) return 1;
  if (accept(b)) return 2;
  return 0;
}

// NULL means either that text comes next, which is left unread, or that the input has ended; atEnd
// tells the two apart.
const char *ut_config_reader::nextTokenUnless(const char *text) {
  if (!hasToken()) return nullptr;
  if (text && !std::strncmp(frames_->cursor, text, std::strlen(text))) return nullptr;
  return nextToken();
}

const char *ut_config_reader::nextTokenUnlessEither(const char *a, const char *b) {
  if (!hasToken()) return nullptr;
  if (a && !std::strncmp(frames_->cursor, a, std::strlen(a))) return nullptr;
  if (b && !std::strncmp(frames_->cursor, b, std::strlen(b))) return nullptr;
  return nextToken();
}

// Without the delimiter in the rest of the frame, the rest of the frame.
const char *ut_config_reader::readUntil(const char *delimiter) {
  if (!delimiter || !hasToken()) return nullptr;
  const char *p = frames_->cursor;
  const char *hit = std::strstr(p, delimiter);
  if (!hit) hit = p + std::strlen(p);
  frames_->cursor = hit;
  return storeToken(p, static_cast<size_t>(hit - p));
}

const char *ut_config_reader::readUntilUnless(const char *delimiter, const char *stop) {
  if (!hasToken()) return nullptr;
  if (stop && !std::strncmp(frames_->cursor, stop, std::strlen(stop))) return nullptr;
  return readUntil(delimiter);
}

// Covers only the top frame and returns a pointer into its text rather than into token storage, so
// the result must be used before the reader moves on.
const char *ut_config_reader::restOfLine() {
  if (!frames_) return nullptr;
  const char *p = ut_skip_blanks(frames_->cursor);
  frames_->cursor = p + std::strlen(p);
  return p;
}

// Consumes the token even when it does not match, and compares it whole, unlike accept.
bool ut_config_reader::expect(const char *text) {
  const char *token = nextToken();
  if (token && text && !std::strcmp(token, text)) return true;
  error("expected \"%s\", got \"%s\"", text ? text : "", token ? token : "");
  return false;
}

// Keeps the low 32 bits, so 4294967297 gives 1. The 0 returned after an error looks like a real 0;
// errorCount shows the difference.
uint32_t ut_config_reader::expectNumber() {
  const char *token = nextToken();
  if (token && ut_is_digit(static_cast<unsigned char>(token[0])))
    return static_cast<uint32_t>(gen_strtoull(token, nullptr, 0));
  error("expected a number, got \"%s\"", token ? token : "");
  return 0;
}

// Decodes in place, so the quoted form is lost, and accepts only the token stored last; anything
// else gives NULL.
char *ut_config_reader::unquote(const char *token) {
  if (!token || token != lastToken_ || token[0] != '"') return nullptr;
  char *text = const_cast<char *>(token);
  ut_decode_quoted(text, text);
  return text;
}

// The result belongs to the reader and is replaced by the next call, which each error or warning
// also makes.
const char *ut_config_reader::positionText() {
  if (positionCache_) gen_free_hook(positionCache_);
  if (files_)
    positionCache_ = gen_asprintf("\"%s\", line %d", files_->name, static_cast<int>(files_->line));
  else if (topName_)
    positionCache_ = gen_asprintf("\"%s\", At end of source", topName_);
  else
    positionCache_ = gen_strdup("");
  return positionCache_;
}

void ut_config_reader::report(uint32_t code, const char *kind, const char *format, va_list args) {
  char *message = gen_vasprintf(format, args);
  const char *position = positionText();
  // With errorsFatal_ set, warnings take this path too; only error goes on to exit.
  if (errorsFatal_)
    gen_print("%s: %s: %s", position, kind, message ? message : "");
  else if (code == 3)
    gen_error("%s: %s: %s", position, kind, message ? message : "");
  else
    gen_warning("%s: %s: %s", position, kind, message ? message : "");
  if (message) gen_free_hook(message);
}

void ut_config_reader::error(const char *format, ...) {
  errorSeen_ = true;
  ++errors_;
  va_list args;
  va_start(args, format);
  report(3, "error", format, args);
  va_end(args);
  if (errorsFatal_) gen_exit_hook(1);
}

void ut_config_reader::warning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report(4, "warning", format, args);
  va_end(args);
}

