// FFmpeg's H.264 decoder for one cast: one access unit in, zero or more
// pictures out (send-packet / receive-frame). Used on the cast's decoding
// thread only.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <functional>
#include <vector>

namespace demo {

// Threads a decoder decodes the slices of a picture with: one a core, at most 8.
int decodeThreads();

class H264Decoder {
 public:
  explicit H264Decoder(int sessionId) : sessionId_(sessionId) {}
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // False (with the message printed) when the decoder cannot be opened.
  bool open();
  // Decodes one access unit; onPicture sees every picture it yields (pts =
  // the unit's timestamp). The number of pictures, or a negative error.
  int decode(const uint8_t* data, size_t length, int64_t timestamp,
             const std::function<void(const AVFrame*)>& onPicture);

 private:
  const int sessionId_;
  AVCodecContext* context_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<uint8_t> padded_;  // the unit with the decoder's input padding
  bool firstIn_ = true;
  bool firstOut_ = true;
};

}  // namespace demo
