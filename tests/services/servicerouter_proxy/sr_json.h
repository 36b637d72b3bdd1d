// A small JSON value for talking to the stand-in router's control channel:
// parses the event lines it prints and writes the command lines it reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace h7ftest {

// Holds one JSON value of any kind and converts between it and text. Parsing is recursive descent:
// one cursor, passed by reference through the private helpers, moves forward over the text, and
// malformed input that a helper detects is thrown as std::runtime_error. Dumping walks the value
// the same way and appends to a single string. The read accessors do not throw on a wrong kind or
// an absent key; they return a neutral value, so a test can chain lookups on an event without
// checking each step.
class Json {
 public:
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject };
  using Object = std::vector<std::pair<std::string, Json>>;
  using Array = std::vector<Json>;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : type_(kBool), bool_(b) {}
  Json(int v) : type_(kNumber), number_(v) {}
  Json(int64_t v) : type_(kNumber), number_(static_cast<double>(v)) {}
  Json(double v) : type_(kNumber), number_(v) {}
  // Without this overload a string literal would convert to bool rather than to std::string. A
  // null pointer becomes a JSON null.
  Json(const char *s) : type_(s ? kString : kNull), string_(s ? s : "") {}
  Json(const std::string &s) : type_(kString), string_(s) {}
  Json(Array a) : type_(kArray), array_(std::move(a)) {}
  Json(Object o) : type_(kObject), object_(std::move(o)) {}
  static Json array(std::initializer_list<Json> items) { return Json(Array(items)); }
  static Json object(std::initializer_list<std::pair<const char *, Json>> items) {
    Object o;
    for (const auto &i : items) o.emplace_back(i.first, i.second);
    return Json(std::move(o));
  }

  Type type() const { return type_; }
  bool isNull() const { return type_ == kNull; }
  bool asBool() const { return type_ == kBool ? bool_ : type_ == kNumber ? number_ != 0 : false; }
  // Fractions are cut toward zero (2.9 gives 2), a bool gives 1 or 0, and other kinds give 0.
  // Numbers are held as double, so integers beyond 2^53 may already have been rounded.
  int64_t asInt() const { return type_ == kNumber ? static_cast<int64_t>(number_) : type_ == kBool ? bool_ : 0; }
  const std::string &str() const { return string_; }
  const Array &items() const { return array_; }
  const Object &members() const { return object_; }
  // Counts elements or members; a string gives 0, not its length.
  size_t size() const { return type_ == kArray ? array_.size() : type_ == kObject ? object_.size() : 0; }
  bool has(const std::string &key) const {
    for (const auto &m : object_)
      if (m.first == key) return true;
    return false;
  }
  // Absent keys and indexes give null.
  const Json &operator[](const std::string &key) const {
    // A linear search in which the first match wins. The parser keeps repeated keys, so
    // {"a":1,"a":2} gives 1 here, while dump() writes both.
    for (const auto &m : object_)
      if (m.first == key) return m.second;
    return none();
  }
  const Json &operator[](size_t i) const { return i < array_.size() ? array_[i] : none(); }
  // Replaces the value in place, so the member keeps its position, or appends a new member.
  // Appending turns a null value into an object.
  void set(const std::string &key, Json value) {
    for (auto &m : object_)
      if (m.first == key) {
        m.second = std::move(value);
        return;
      }
    type_ = kObject;
    object_.emplace_back(key, std::move(value));
  }
  void push(Json value) {
    type_ = kArray;
    array_.push_back(std::move(value));
  }

  std::string dump() const {
    std::string out;
    write(out);
    return out;
  }

  // Accepts exactly one value: blanks may surround it, but anything else after it throws.
  static Json parse(const std::string &text) {
    size_t at = 0;
    Json v = parseValue(text, at);
    skipBlanks(text, at);
    if (at != text.size()) throw std::runtime_error("json: trailing text");
    return v;
  }

 private:
  // A single static null, so the reference returned for an absent key or index stays valid and can
  // itself be indexed again.
  static const Json &none() {
    static const Json n;
    return n;
  }
  void write(std::string &out) const {
    switch (type_) {
      case kNull: out += "null"; break;
      case kBool: out += bool_ ? "true" : "false"; break;
      case kNumber: {
        char buf[40];
        // Whole numbers are written without a fraction or exponent, so 5.0 becomes 5. Others get
        // 17 significant digits, enough to read the same double back: 0.1 becomes
        // 0.10000000000000001.
        if (number_ == static_cast<double>(static_cast<int64_t>(number_)))
          std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(number_));
        else
          std::snprintf(buf, sizeof buf, "%.17g", number_);
        out += buf;
        break;
      }
      case kString: writeString(out, string_); break;
      case kArray:
        out += '[';
        for (size_t i = 0; i < array_.size(); ++i) {
          if (i) out += ',';
          array_[i].write(out);
        }
        out += ']';
        break;
      case kObject:
        out += '{';
        for (size_t i = 0; i < object_.size(); ++i) {
          if (i) out += ',';
          writeString(out, object_[i].first);
          out += ':';
          object_[i].second.write(out);
        }
        out += '}';
        break;
    }
  }
  static void writeString(std::string &out, const std::string &s) {
    out += '"';
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c >= 0x7f) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  static void skipBlanks(const std::string &t, size_t &at) {
    while (at < t.size() && (t[at] == ' ' || t[at] == '\t' || t[at] == '\n' || t[at] == '\r')) ++at;
  }
  // Expects the cursor at or before a value, and leaves it just past that value without skipping
  // the blanks that follow.
  static Json parseValue(const std::string &t, size_t &at) {
    skipBlanks(t, at);
    if (at >= t.size()) throw std::runtime_error("json: unexpected end");
    char c = t[at];
    if (c == '{') {
      ++at;
      // Built from an empty Object rather than by default, so that {} stays an object and does not
      // turn into null.
      Json o(Object{});
      skipBlanks(t, at);
      if (at < t.size() && t[at] == '}') return ++at, o;
      for (;;) {
        skipBlanks(t, at);
        std::string key = parseString(t, at);
        skipBlanks(t, at);
        if (at >= t.size() || t[at] != ':') throw std::runtime_error("json: ':' expected");
        ++at;
        o.object_.emplace_back(key, parseValue(t, at));
        skipBlanks(t, at);
        if (at < t.size() && t[at] == ',') {
          ++at;
          // After a comma another key must follow, so {"a":1,} throws in parseString.
          continue;
        }
        if (at < t.size() && t[at] == '}') return ++at, o;
        throw std::runtime_error("json: ',' or '}' expected");
      }
    }
    if (c == '[') {
      ++at;
      Json a(Array{});
      skipBlanks(t, at);
      if (at < t.size() && t[at] == ']') return ++at, a;
      for (;;) {
        // A trailing comma, as in [1,], fails here, because ] starts no value.
        a.array_.push_back(parseValue(t, at));
        skipBlanks(t, at);
        if (at < t.size() && t[at] == ',') {
          ++at;
          continue;
        }
        if (at < t.size() && t[at] == ']') return ++at, a;
        throw std::runtime_error("json: ',' or ']' expected");
      }
    }
    if (c == '"') return Json(parseString(t, at));
    // The comparison stops at the end of the text, so a short rest such as "nu" simply does not
    // match.
    if (t.compare(at, 4, "null") == 0) return at += 4, Json();
    if (t.compare(at, 4, "true") == 0) return at += 4, Json(true);
    if (t.compare(at, 5, "false") == 0) return at += 5, Json(false);
    // NaN is not standard JSON, but Python's json module prints it. It is read as 0 and must be
    // tested before strtod, which would accept it as a real NaN.
    if (t.compare(at, 3, "NaN") == 0) return at += 3, Json(0.0);
    const char *start = t.c_str() + at;
    char *end = nullptr;
    double v = std::strtod(start, &end);
    // strtod reports how far it read; no progress means that the text here is no value at all.
    if (end == start) throw std::runtime_error("json: bad value");
    at += static_cast<size_t>(end - start);
    return Json(v);
  }
  static std::string parseString(const std::string &t, size_t &at) {
    if (at >= t.size() || t[at] != '"') throw std::runtime_error("json: string expected");
    ++at;
    std::string out;
    while (at < t.size() && t[at] != '"') {
      char c = t[at++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= t.size()) break;
      char e = t[at++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned code = static_cast<unsigned>(std::strtoul(t.substr(at, 4).c_str(), nullptr, 16));
          at += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        // Covers the escaped quote, backslash and slash, which stand for themselves.
        default: out += e; break;
      }
    }
    ++at;
    return out;
  }

  // Selects which of the fields below carries the value; the constructors leave the others at
  // their defaults, which is why str() on a number is empty.
  Type type_ = kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  Array array_;
  Object object_;
};

}  // namespace h7ftest
