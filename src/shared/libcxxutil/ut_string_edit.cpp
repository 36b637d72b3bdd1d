// In-place editing of UTString: every edit first owns a builder of its own,
// so other holders of the old text never see the change.
#include <cstring>

#include "shared/libcxxutil/ut_string.h"
#include "shared/libcxxutil/ut_string_rep.h"

using namespace ut_string_rep;

void UTString::makeUnique() {
  if (countWord(_text) == kUniqueBuilder) return;
  int64_t len = textLength(_text);
  char *rep = newBuilder(len + 1);
  std::memcpy(rep, _text, static_cast<size_t>(len));
  replaceRep(rep);
}

void UTString::setCharAt(int pos, char c) { replaceCharAt(pos, c); }

char UTString::replaceCharAt(int pos, char c) {
  makeUnique();
  int64_t len = endOf(_text) - _text;
  if (pos < 0 || pos >= len) return 0;
  char previous = _text[pos];
  _text[pos] = c;
  if (c == '\0') endOf(_text) = _text + pos;
  return previous;
}

void UTString::erase(int pos, int count) {
  makeUnique();
  int64_t len = endOf(_text) - _text;
  // A count below -1 is refused like any other out-of-range argument.
  if (count == 0 || count < -1 || pos < 0 || pos >= len) return;
  if (count == -1 || pos + static_cast<int64_t>(count) >= len) {
    _text[pos] = '\0';
    endOf(_text) = _text + pos;
    return;
  }
  std::memmove(_text + pos, _text + pos + count, static_cast<size_t>(len - pos - count + 1));
  endOf(_text) -= count;
}

void UTString::replace(int pos, int count, const char *text) {
  int64_t len = length();
  if (pos < 0 || pos > len || count < -1) return;
  if (count == -1 || count > len - pos) count = static_cast<int>(len - pos);
  if (!text) text = "";
  int t = static_cast<int>(std::strlen(text));
  // The edit moves the characters it would read: take a copy first.
  UTString copy;
  if (text >= _text && text <= _text + len) {
    copy.assign(text, t);
    text = copy.c_str();
  }
  if (t <= count) {
    erase(pos, count - t);
    std::memcpy(_text + pos, text, static_cast<size_t>(t));
    return;
  }
  char *old;
  reserveTail(t - count, &old);
  std::memmove(_text + pos + t, _text + pos + count, static_cast<size_t>(len - pos - count));
  std::memcpy(_text + pos, text, static_cast<size_t>(t));
  release(old);
}

char *UTString::resetPlain(int n) {
  char *rep = allocPlain(n > 0 ? n : 0);
  replaceRep(rep);
  return rep;
}
