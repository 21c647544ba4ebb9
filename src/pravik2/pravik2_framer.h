// Cuts a Pravik2 byte stream into message texts. On the wire every text is
// followed by one NUL byte; there is no length prefix:
//
//   {"msg":"login",...}\n \0 {"msg":"setup",...}\n \0 ...
//
// Bytes are gathered in a fixed 2048-byte buffer, so one text can be at most
// 2047 bytes. Empty texts (a NUL with nothing before it) are dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace cm {

class Pravik2Framer {
 public:
  static constexpr size_t kBufferSize = 2048;

  enum class Result {
    kOk,        // every byte taken; a partial text may wait in the buffer
    kStopped,   // the text handler asked to stop; the rest was not looked at
    kOverflow,  // 2048 bytes without a NUL: the stream cannot be framed
  };

  // Hands every complete text to `onText`, in order, as soon as its NUL is
  // in. `onText` returns false to stop at once (its owner has gone away); the
  // framer then touches nothing more. Traces a WARNING when the input does
  // not fit into the buffer in one piece.
  Result feed(const char* data, size_t length, const std::function<bool(std::string&)>& onText);

  size_t fill() const { return fill_; }

 private:
  char buffer_[kBufferSize] = {};
  size_t fill_ = 0;
};

}  // namespace cm
