// Received Pravik2 texts: JSON parsing, every message's decode, re-encoding
// and the trace masking must survive any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pravik2/pravik2_msg.h"
#include "pravik2/pravik2_trace_text.h"

namespace {

// A re-encoded message must never carry a raw NUL: the framing would cut it.
template <typename M>
void decodeAndEncode(const Json::Value& root, const std::string& text) {
  M m;
  m.decode(root);
  std::string out;
  m.encode(out);
  if (out.find('\0') != std::string::npos || out.empty() || out.back() != '\n') std::abort();
  M p;
  p.parse(text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2047) return 0;  // the longest text the framing hands on
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));  // a received text never holds a NUL

  const std::string shown = cm::redactPravik2Secrets(text);
  (void)shown;

  Json::Value root;
  std::string errors;
  cm::parsePravik2Json(text.data(), text.data() + text.size(), &root, &errors);
  decodeAndEncode<cm::Pravik2Login>(root, text);
  decodeAndEncode<cm::Pravik2LoginRsp>(root, text);
  decodeAndEncode<cm::Pravik2Setup>(root, text);
  decodeAndEncode<cm::Pravik2SetupRsp>(root, text);
  decodeAndEncode<cm::Pravik2Hangup>(root, text);
  decodeAndEncode<cm::Pravik2HangupRsp>(root, text);
  decodeAndEncode<cm::Pravik2Update>(root, text);
  decodeAndEncode<cm::Pravik2Notify>(root, text);
  return 0;
}
