#include "pravik2/pravik2_trace_text.h"

#include <cstddef>

namespace cm {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Index of the first byte at or after `i` that is neither white space nor
// part of a comment (the JSON reader accepts /* */ and // comments between
// tokens). A /* comment that is never closed runs to the end; `open` then
// gets its start, and npos otherwise.
size_t skipGap(const std::string& text, size_t i, size_t* open) {
  const size_t n = text.size();
  *open = std::string::npos;
  while (i < n) {
    if (isSpace(text[i])) {
      ++i;
    } else if (text[i] == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t close = text.find("*/", i + 2);
      if (close == std::string::npos) {
        *open = i;
        return n;
      }
      i = close + 2;
    } else if (text[i] == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
    } else {
      break;
    }
  }
  return i;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `open` is the index of an opening quote; returns the index of its closing
// quote, or text.size() when the string is not terminated.
size_t stringEnd(const std::string& text, size_t open) {
  size_t i = open + 1;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
      continue;
    }
    if (text[i] == '"') return i;
    ++i;
  }
  return text.size();
}

// The content of the string between open and close, with escapes resolved
// (enough to recognise a key: \uXXXX outside ASCII becomes '?').
std::string decodeString(const std::string& text, size_t open, size_t close) {
  std::string out;
  for (size_t i = open + 1; i < close; ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 >= close) {
      out += c;
      continue;
    }
    char e = text[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        int v = 0;
        bool ok = i + 4 < close;
        for (size_t k = 1; ok && k <= 4; ++k) {
          int h = hexValue(text[i + k]);
          ok = h >= 0;
          v = v * 16 + h;
        }
        if (ok) {
          out += v < 0x80 ? static_cast<char>(v) : '?';
          i += 4;
        } else {
          out += '?';
        }
        break;
      }
      default: out += e; break;  // \" \\ \/ and anything else
    }
  }
  return out;
}

bool isSecretKey(const std::string& key) { return key == "pass" || key == "pin"; }

bool isTokenKey(const std::string& key) { return key == "tokon"; }

constexpr size_t kTokenTail = 4;

// Index just past the value that starts at `i`.
size_t valueEnd(const std::string& text, size_t i) {
  const size_t n = text.size();
  if (i >= n) return n;
  if (text[i] == '"') {
    size_t close = stringEnd(text, i);
    return close < n ? close + 1 : n;
  }
  if (text[i] == '{' || text[i] == '[') {
    int depth = 0;
    while (i < n) {
      char c = text[i];
      if (c == '"') {
        i = stringEnd(text, i);
        if (i < n) ++i;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return n;
  }
  while (i < n && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isSpace(text[i])) ++i;
  return i;
}

}  // namespace

std::string redactPravik2Secrets(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    const size_t close = stringEnd(text, i);
    const std::string content = decodeString(text, i, close);
    const size_t after = close < n ? close + 1 : n;
    out.append(text, i, after - i);
    i = after;
    bool secret = isSecretKey(content);
    if (!secret && isTokenKey(content)) {
      size_t open = std::string::npos;
      size_t k = skipGap(text, i, &open);
      if (k < n && text[k] == ':') k = skipGap(text, k + 1, &open);
      if (open != std::string::npos || k >= n) {
        out.append(text, i, (open != std::string::npos ? open : n) - i);
        if (open != std::string::npos) out += "***";
        i = n;
        continue;
      }
      out.append(text, i, k - i);
      const size_t end = valueEnd(text, k);
      if (text[k] == '"' && end > k + 1 && text[end - 1] == '"' && end - 1 > k) {
        // The tail of the raw text; an escape cut in two shows as bytes only.
        out += '"' + shownToken(text.substr(k + 1, end - k - 2)) + '"';
      } else if (end > k) {
        out += "***";
      }
      i = end;
      continue;
    }
    while (secret) {
      size_t open = std::string::npos;
      size_t k = skipGap(text, i, &open);
      if (k < n && text[k] == ':') k = skipGap(text, k + 1, &open);
      if (open != std::string::npos) {
        // What follows an unclosed comment is hidden as if it were the value.
        out.append(text, i, open - i);
        out += "***";
        i = n;
        break;
      }
      out.append(text, i, k - i);
      const size_t end = valueEnd(text, k);
      // A masked string that is itself a secret key name ("pin":"pin":"x")
      // is followed by a value to mask as well.
      secret = k < n && text[k] == '"' && isSecretKey(decodeString(text, k, stringEnd(text, k)));
      if (end > k) out += "***";
      i = end;
    }
  }
  return out;
}

std::string shownToken(const std::string& token) {
  if (token.size() <= kTokenTail) return "***";
  return "***" + token.substr(token.size() - kTokenTail);
}

}  // namespace cm
