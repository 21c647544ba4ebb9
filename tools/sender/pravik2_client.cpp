#include "sender/pravik2_client.h"

#include <algorithm>
#include <string>

namespace sender {

bool Pravik2Client::sendText(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return sendAll(bytes.data(), bytes.size());
}

int Pravik2Client::cut(std::vector<uint8_t>& in, Pravik2Message* out) {
  for (;;) {
    auto nul = std::find(in.begin(), in.end(), uint8_t{0});
    if (nul == in.end()) return 0;
    std::string text(in.begin(), nul);
    in.erase(in.begin(), nul + 1);
    if (text.empty()) continue;
    std::string why;
    if (decodeReceiverMessage(text, out, &why)) return 1;
    ++badMessages_;
  }
}

bool Pravik2Client::inputSound(const std::vector<uint8_t>& in) {
  if (in.size() <= kMaxMessage || std::find(in.begin(), in.end(), uint8_t{0}) != in.end())
    return true;
  failure_ = "receiver message too long";
  return false;
}

bool Pravik2Client::waitFor(const std::string& type, int timeoutMs, Pravik2Message* out) {
  return ControlConnection::waitFor([&type](const Pravik2Message& m) { return m.msg == type; },
                                    timeoutMs, out, "no " + type + " from the receiver");
}

bool Pravik2Client::login(const std::string& user, const std::string& pass, int timeoutMs,
                          Pravik2Message* rsp) {
  failure_.clear();
  if (!sendText(encodeLogin(user, pass, seq_++))) return false;
  if (!waitFor("login_rsp", timeoutMs, rsp)) return false;
  // A refused login also clears the token of an earlier one.
  token_ = rsp->error == 0 ? rsp->tokon : std::string();
  return true;
}

bool Pravik2Client::setup(Pravik2SetupRequest request, int timeoutMs, Pravik2Message* rsp) {
  failure_.clear();
  request.tokon = token_;
  request.seq = seq_++;
  if (!sendText(encodeSetup(request))) return false;
  if (!waitFor("setup_rsp", timeoutMs, rsp)) return false;
  if (rsp->error == 0) session_ = rsp->session;
  return true;
}

bool Pravik2Client::sendUpdate(int ctrl, int value) {
  return sendText(encodeUpdate(token_, seq_++, session_, ctrl, value));
}

bool Pravik2Client::hangup() { return sendText(encodeHangup(token_, seq_++, session_)); }

}  // namespace sender
