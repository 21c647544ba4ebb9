// Media from third-party encoders and packetisers through the receive path.
//
// Video: libx264 access units are put into RTP by FFmpeg's own RTP muxer
// (payload type 96, FU-A and STAP-A as it chooses), the packets go through
// the reorder list (which converts the header to host order, as the
// transports do) into the H.264 stream, and the access units that come out
// must equal the encoder's (NAL for NAL, whatever start-code form) and decode
// with libavcodec without a single error, also when packets are reordered or
// one is lost.
//
// Audio: AAC-LD units from fdk-aac's encoder, each behind an RTP header (with
// and without CSRCs and a header extension) and the RFC 3640 AU header
// section, go through the AAC stream into the render filter and must give
// the same PCM as decoding the units directly.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <ace/Event_Handler.h>
#include <ace/Time_Value.h>
#include <fdk-aac/aacenc_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/callback_registry.h"
#include "core/timer_scheduler.h"
#include "media/aac_decoder.h"
#include "media/aac_rtp_stream.h"
#include "media/h264_rtp_stream.h"
#include "media/jitter_buffer.h"
#include "media/render_filter.h"
#include "media/rtp_channel.h"
#include "media/rtp_header.h"
#include "media_core_fakes.h"
#include "platform/byte_io.h"
#include "platform/tick_clock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using media_test::FakeOwner;
using media_test::RecordingSink;

constexpr int kReorderDepth = 10;
constexpr int kFrames = 30;
constexpr int kGop = 10;

// ---------------------------------------------------------------- video

struct EncodedVideo {
  EncodedVideo() : par(avcodec_parameters_alloc()) {}
  ~EncodedVideo() { avcodec_parameters_free(&par); }
  AVCodecParameters* par;
  AVRational timeBase{1, 25};
  std::vector<Bytes> units;  // Annex B, as the encoder gave them
  std::vector<bool> key;
};

// kFrames pictures of a moving gradient with a noisy block, so that key
// frames and most other pictures take several packets.
std::unique_ptr<EncodedVideo> encodeVideo(const char* x264Params) {
  auto v = std::make_unique<EncodedVideo>();
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = 320;
  c->height = 240;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = v->timeBase;
  c->framerate = {25, 1};
  c->gop_size = kGop;
  c->keyint_min = kGop;
  c->max_b_frames = 0;
  c->thread_count = 1;
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "x264-params", x264Params, 0);
  if (avcodec_open2(c, codec, nullptr) != 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  avcodec_parameters_from_context(v->par, c);
  AVFrame* f = av_frame_alloc();
  f->format = c->pix_fmt;
  f->width = c->width;
  f->height = c->height;
  av_frame_get_buffer(f, 0);
  AVPacket* pkt = av_packet_alloc();
  uint32_t rnd = 0x12345678;
  for (int i = 0; i <= kFrames; ++i) {
    AVFrame* in = nullptr;
    if (i < kFrames) {
      av_frame_make_writable(f);
      for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? c->width : c->width / 2;
        const int h = p == 0 ? c->height : c->height / 2;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            uint8_t value = static_cast<uint8_t>(x + 2 * y + 5 * i + 40 * p);
            if (x < w / 3 && y < h / 3) {
              rnd = rnd * 1103515245u + 12345u;
              value = static_cast<uint8_t>(rnd >> 24);
            }
            f->data[p][y * f->linesize[p] + x] = value;
          }
        }
      }
      f->pts = i;
      in = f;
    }
    avcodec_send_frame(c, in);
    while (avcodec_receive_packet(c, pkt) == 0) {
      v->units.emplace_back(pkt->data, pkt->data + pkt->size);
      v->key.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
      av_packet_unref(pkt);
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&c);
  return v;
}

int collectPacket(void* opaque, uint8_t* buf, int size) {
  static_cast<std::vector<Bytes>*>(opaque)->emplace_back(buf, buf + size);
  return size;
}

// The RTP packets FFmpeg's RTP muxer makes of the access units (its RTCP
// sender reports, which share the output, left out).
std::vector<Bytes> packetize(const EncodedVideo& v, int maxPacket, int firstSeq) {
  std::vector<Bytes> out;
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "rtp", nullptr) < 0) return out;
  AVStream* st = avformat_new_stream(oc, nullptr);
  avcodec_parameters_copy(st->codecpar, v.par);
  st->time_base = v.timeBase;
  auto* buf = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(maxPacket)));
  oc->pb = avio_alloc_context(buf, maxPacket, 1, &out, nullptr, &collectPacket, nullptr);
  oc->pb->max_packet_size = maxPacket;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "payload_type", "96", 0);
  av_dict_set(&opts, "ssrc", "305419896", 0);
  av_dict_set(&opts, "seq", std::to_string(firstSeq).c_str(), 0);
  const int header = avformat_write_header(oc, &opts);
  EXPECT_EQ(0, header);
  av_dict_free(&opts);
  AVPacket* pkt = av_packet_alloc();
  for (size_t i = 0; header == 0 && i < v.units.size(); ++i) {
    av_new_packet(pkt, static_cast<int>(v.units[i].size()));
    std::memcpy(pkt->data, v.units[i].data(), v.units[i].size());
    pkt->pts = pkt->dts = static_cast<int64_t>(i);
    if (v.key[i]) pkt->flags |= AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(pkt, v.timeBase, st->time_base);
    EXPECT_EQ(0, av_write_frame(oc, pkt));
    av_packet_unref(pkt);
  }
  if (header == 0) av_write_trailer(oc);
  av_packet_free(&pkt);
  av_freep(&oc->pb->buffer);
  avio_context_free(&oc->pb);
  avformat_free_context(oc);
  out.erase(std::remove_if(out.begin(), out.end(),
                           [](const Bytes& p) { return p.size() < 12 || (p[1] & 0x7F) != 96; }),
            out.end());
  return out;
}

uint32_t networkTimestamp(const Bytes& p) { return platform::loadBe32(p.data() + 4); }

// Index of the access unit each packet belongs to (packets of one access
// unit share the RTP timestamp).
std::vector<int> unitOfPacket(const std::vector<Bytes>& packets) {
  std::vector<int> unit;
  int index = -1;
  uint32_t last = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const uint32_t ts = networkTimestamp(packets[i]);
    if (i == 0 || ts != last) ++index;
    last = ts;
    unit.push_back(index);
  }
  return unit;
}

// The NAL units of an Annex B buffer, without start codes and without the
// zero bytes that may trail a unit before a 4-byte start code.
std::vector<Bytes> nalUnits(const Bytes& au) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<Bytes> nals;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
    while (end > starts[k] && au[end - 1] == 0) --end;
    nals.emplace_back(au.begin() + static_cast<long>(starts[k]),
                      au.begin() + static_cast<long>(end));
  }
  return nals;
}

// Every NAL unit of an access unit the receiver hands out must carry the
// 4-byte start code.
bool allStartCodesLong(const Bytes& au) {
  size_t expected = 0;
  for (const Bytes& nal : nalUnits(au)) {
    if (expected + 4 > au.size() || au[expected] != 0 || au[expected + 1] != 0 ||
        au[expected + 2] != 0 || au[expected + 3] != 1)
      return false;
    expected += 4 + nal.size();
  }
  return expected == au.size();
}

int gLibavErrors = 0;
void countErrors(void*, int level, const char*, va_list) {
  if (level <= AV_LOG_ERROR) ++gLibavErrors;
}

struct DecodeResult {
  int pictures = 0;
  int errors = 0;
};

DecodeResult decodeAll(const std::vector<Bytes>& aus) {
  DecodeResult r;
  gLibavErrors = 0;
  av_log_set_callback(&countErrors);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_count = 1;
  avcodec_open2(c, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(c, frame) == 0) {
      ++r.pictures;
      if (frame->decode_error_flags != 0) ++r.errors;
      av_frame_unref(frame);
    }
  };
  for (const Bytes& au : aus) {
    av_new_packet(pkt, static_cast<int>(au.size()));
    std::memcpy(pkt->data, au.data(), au.size());
    if (avcodec_send_packet(c, pkt) < 0) ++r.errors;
    av_packet_unref(pkt);
    drain();
  }
  avcodec_send_packet(c, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&c);
  av_log_set_callback(&av_log_default_callback);
  r.errors += gLibavErrors;
  return r;
}

struct Received {
  std::vector<media_test::Unit> units;
  int keyFrameRequests = 0;
};

// The receive path of one UDP payload type: reorder list, then the stream.
Received receiveVideo(const std::vector<Bytes>& packets) {
  FakeOwner owner;
  RecordingSink sink;
  cm::H264RtpStream stream(&owner, &sink);
  EXPECT_EQ(0, stream.setupDepacketizer());
  cm::RtpChannel channel(&stream, kReorderDepth);
  for (const Bytes& p : packets) channel.receive(cm::RtpPacket::copyOf(p.data(), p.size()));
  return {sink.units, owner.recorder.keyFrameRequests};
}

enum class Network {
  kInOrder,
  kReordered,      // packets swapped within the reorder depth (the first comes first)
  kDuplicated,     // some packets arrive twice, at once or a few packets later
  kLossInPicture,  // the second packet of a picture in mid group is lost
  kLossInKeyFrame  // the second packet of the second key frame is lost
};

struct VideoCase {
  const char* name;
  const char* x264Params;
  int maxPacket;
  int firstSeq;
  Network network;
};

class ThirdPartyVideoTest : public ::testing::TestWithParam<VideoCase> {
 protected:
  static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
};

TEST_P(ThirdPartyVideoTest, AccessUnitsComeOutWholeAndDecode) {
  const VideoCase& tc = GetParam();
  const std::unique_ptr<EncodedVideo> video = encodeVideo(tc.x264Params);
  ASSERT_TRUE(video != nullptr) << "libx264 not available";
  ASSERT_EQ(static_cast<size_t>(kFrames), video->units.size());
  ASSERT_TRUE(video->key[0] && video->key[kGop] && video->key[2 * kGop]);

  std::vector<Bytes> packets = packetize(*video, tc.maxPacket, tc.firstSeq);
  const std::vector<int> unit = unitOfPacket(packets);
  ASSERT_EQ(kFrames - 1, unit.back());
  // The muxer fragmented the pictures: this is the FU-A path, not only
  // single NAL unit packets.
  ASSERT_GT(packets.size(), static_cast<size_t>(2 * kFrames));

  // Which access units must come out: all of them, or, after a loss in
  // picture `lost`, those before it and those from the next key frame on.
  std::vector<int> expected;
  int lostUnit = -1;
  if (tc.network == Network::kLossInPicture || tc.network == Network::kLossInKeyFrame) {
    lostUnit = tc.network == Network::kLossInPicture ? kGop / 2 : kGop;
    const auto first = std::find(unit.begin(), unit.end(), lostUnit) - unit.begin();
    ASSERT_EQ(lostUnit, unit[static_cast<size_t>(first) + 1]) << "picture has one packet only";
    packets.erase(packets.begin() + first + 1);
  }
  if (tc.network == Network::kReordered) {
    for (size_t i = 1; i + 3 < packets.size(); i += 5) std::swap(packets[i], packets[i + 3]);
  }
  if (tc.network == Network::kDuplicated) {
    std::vector<Bytes> twice;
    for (size_t i = 0; i < packets.size(); ++i) {
      twice.push_back(packets[i]);
      if (i % 7 == 3) twice.push_back(packets[i]);
      if (i % 11 == 5 && i >= 4) twice.push_back(packets[i - 4]);
    }
    packets.swap(twice);
  }
  const int resume = lostUnit < 0 ? -1 : (lostUnit / kGop + 1) * kGop;
  for (int i = 0; i < kFrames; ++i) {
    if (lostUnit < 0 || i < lostUnit || i >= resume) expected.push_back(i);
  }

  const Received got = receiveVideo(packets);
  ASSERT_EQ(expected.size(), got.units.size());
  uint32_t lastTs = 0;
  std::vector<Bytes> aus;
  for (size_t k = 0; k < got.units.size(); ++k) {
    const media_test::Unit& u = got.units[k];
    const int i = expected[k];
    EXPECT_EQ(0, u.type);
    EXPECT_EQ(nalUnits(video->units[static_cast<size_t>(i)]), nalUnits(u.bytes)) << "unit " << i;
    EXPECT_TRUE(allStartCodesLong(u.bytes)) << "unit " << i;
    // 25 pictures per second on the 90 kHz clock.
    if (k > 0) {
      EXPECT_EQ(3600u * static_cast<uint32_t>(i - expected[k - 1]),
                static_cast<uint32_t>(u.timestamp) - lastTs);
    }
    lastTs = static_cast<uint32_t>(u.timestamp);
    aus.push_back(u.bytes);
  }
  if (lostUnit < 0) {
    EXPECT_EQ(0, got.keyFrameRequests);
  } else {
    EXPECT_GE(got.keyFrameRequests, 1);
  }
  const DecodeResult decoded = decodeAll(aus);
  EXPECT_EQ(static_cast<int>(aus.size()), decoded.pictures);
  EXPECT_EQ(0, decoded.errors);
}

INSTANTIATE_TEST_SUITE_P(
    FfmpegRtpMuxer, ThirdPartyVideoTest,
    ::testing::Values(
        VideoCase{"OneSliceSequenceWraps", "", 1200, 65520, Network::kInOrder},
        VideoCase{"TwoSlices", "slices=2", 1200, 100, Network::kInOrder},
        VideoCase{"SmallPackets", "slices=4", 400, 9, Network::kInOrder},
        VideoCase{"ReorderedWithinDepth", "slices=2", 1200, 65530, Network::kReordered},
        VideoCase{"Duplicates", "slices=2", 1200, 65000, Network::kDuplicated},
        VideoCase{"LossInPicture", "", 1200, 1, Network::kLossInPicture},
        VideoCase{"LossInPictureOfSlices", "slices=3", 1200, 1, Network::kLossInPicture},
        VideoCase{"LossInKeyFrameOfSlices", "slices=3", 1200, 1, Network::kLossInKeyFrame},
        VideoCase{"DelimitersAndLossInKeyFrame", "aud=1:slices=2", 1200, 7,
                  Network::kLossInKeyFrame}),
    [](const ::testing::TestParamInfo<VideoCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- audio

std::vector<Bytes> encodeAacLd(int frames) {
  std::vector<Bytes> units;
  HANDLE_AACENCODER enc = nullptr;
  if (aacEncOpen(&enc, 0, 2) != AACENC_OK) return units;
  aacEncoder_SetParam(enc, AACENC_AOT, AOT_ER_AAC_LD);
  aacEncoder_SetParam(enc, AACENC_SAMPLERATE, 48000);
  aacEncoder_SetParam(enc, AACENC_CHANNELMODE, MODE_2);
  aacEncoder_SetParam(enc, AACENC_GRANULE_LENGTH, 512);
  aacEncoder_SetParam(enc, AACENC_TRANSMUX, TT_MP4_RAW);
  aacEncoder_SetParam(enc, AACENC_BITRATE, 96000);
  aacEncEncode(enc, nullptr, nullptr, nullptr, nullptr);
  for (int f = 0; f < frames; ++f) {
    INT_PCM pcm[1024];
    for (int i = 0; i < 512; ++i) {
      const double t = (f * 512 + i) / 48000.0;
      pcm[2 * i] = static_cast<INT_PCM>(9000 * std::sin(2 * M_PI * 440 * t));
      pcm[2 * i + 1] = static_cast<INT_PCM>(9000 * std::sin(2 * M_PI * 660 * t));
    }
    uint8_t out[2048];
    void* inPtr = pcm;
    void* outPtr = out;
    INT inId = IN_AUDIO_DATA, outId = OUT_BITSTREAM_DATA;
    INT inSize = sizeof(pcm), outSize = sizeof(out);
    INT inElem = sizeof(INT_PCM), outElem = 1;
    AACENC_BufDesc in = {1, &inPtr, &inId, &inSize, &inElem};
    AACENC_BufDesc outDesc = {1, &outPtr, &outId, &outSize, &outElem};
    AACENC_InArgs inArgs = {};
    inArgs.numInSamples = 1024;
    AACENC_OutArgs outArgs = {};
    if (aacEncEncode(enc, &in, &outDesc, &inArgs, &outArgs) != AACENC_OK) break;
    if (outArgs.numOutBytes > 0) units.emplace_back(out, out + outArgs.numOutBytes);
  }
  aacEncClose(&enc);
  return units;
}

// An RTP packet in network order as a sender writes it: fixed header,
// CSRCs, optional extension, then AU-headers-length (16 bits, in bits) and
// one AU header (13-bit size, 3-bit index), then the unit.
Bytes aacRtpPacket(uint16_t seq, uint32_t ts, const Bytes& unit, int csrcs, int extWords) {
  Bytes p = {static_cast<uint8_t>(0x80 | (extWords >= 0 ? 0x10 : 0) | csrcs),
             static_cast<uint8_t>(0x80 | 37),
             static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq),
             static_cast<uint8_t>(ts >> 24),
             static_cast<uint8_t>(ts >> 16),
             static_cast<uint8_t>(ts >> 8),
             static_cast<uint8_t>(ts),
             0xCA,
             0xFE,
             0xBA,
             0xBE};
  for (int i = 0; i < 4 * csrcs; ++i) p.push_back(static_cast<uint8_t>(0x10 + i));
  if (extWords >= 0) {
    const Bytes ext = {0xBE, 0xDE, static_cast<uint8_t>(extWords >> 8),
                       static_cast<uint8_t>(extWords)};
    p.insert(p.end(), ext.begin(), ext.end());
    for (int i = 0; i < 4 * extWords; ++i) p.push_back(0x5A);
  }
  const Bytes au = {0x00, 0x10, static_cast<uint8_t>(unit.size() >> 5),
                    static_cast<uint8_t>((unit.size() & 0x1F) << 3)};
  p.insert(p.end(), au.begin(), au.end());
  p.insert(p.end(), unit.begin(), unit.end());
  return p;
}

struct AudioCall {
  int session;
  int length;
  int64_t timestamp;
};
std::vector<AudioCall> gAudioCalls;
Bytes gPcm;

int onAudio(int session, const uint8_t* pcm, int length, int64_t ts) {
  gAudioCalls.push_back({session, length, ts});
  gPcm.insert(gPcm.end(), pcm, pcm + length);
  return 0;
}

struct AudioCase {
  const char* name;
  int csrcs;
  int extWords;  // -1: no extension
};

class ThirdPartyAudioTest : public ::testing::TestWithParam<AudioCase> {};

TEST_P(ThirdPartyAudioTest, UnitsDecodeAsTheyWereEncoded) {
  const AudioCase& tc = GetParam();
  const std::vector<Bytes> units = encodeAacLd(20);
  ASSERT_GE(units.size(), 10u);

  // What the units decode to on their own.
  Bytes reference;
  std::unique_ptr<cm::AacDecoderState> direct = cm::createAacDecoder();
  for (const Bytes& u : units) {
    cm::decodeAacUnit(direct.get(), u.data(), u.size(), [&](const uint8_t* pcm, int bytes) {
      reference.insert(reference.end(), pcm, pcm + bytes);
    });
  }
  ASSERT_EQ(units.size() * 2048, reference.size());

  gAudioCalls.clear();
  gPcm.clear();
  PravikConfig config{};
  config.onAudio = &onAudio;
  cm::CallbackRegistry callbacks(&config);
  {
    FakeOwner owner(33);
    cm::RenderFilter render(&owner, &callbacks);
    cm::AacRtpStream stream(&owner, &render);
    cm::RtpChannel channel(&stream, kReorderDepth);
    const uint32_t firstTs = 0xFFFFF000u;  // wraps on the way
    for (size_t i = 0; i < units.size(); ++i) {
      const Bytes p =
          aacRtpPacket(static_cast<uint16_t>(65530 + i), firstTs + 512u * static_cast<uint32_t>(i),
                       units[i], tc.csrcs, tc.extWords);
      channel.receive(cm::RtpPacket::copyOf(p.data(), p.size()));
    }
    ASSERT_EQ(units.size(), gAudioCalls.size());
    for (size_t i = 0; i < gAudioCalls.size(); ++i) {
      EXPECT_EQ(33, gAudioCalls[i].session);
      EXPECT_EQ(2048, gAudioCalls[i].length);
      EXPECT_EQ(static_cast<uint32_t>(firstTs + 512u * i),
                static_cast<uint32_t>(gAudioCalls[i].timestamp));
    }
  }
  EXPECT_EQ(reference, gPcm);
}

INSTANTIATE_TEST_SUITE_P(
    FdkAacLd, ThirdPartyAudioTest,
    ::testing::Values(AudioCase{"PlainHeader", 0, -1}, AudioCase{"TwoCsrcs", 2, -1},
                      AudioCase{"Extension", 0, 1}, AudioCase{"CsrcsAndExtension", 3, 2},
                      AudioCase{"EmptyExtension", 1, 0}),
    [](const ::testing::TestParamInfo<AudioCase>& info) { return info.param.name; });

// ------------------------------------------------- the whole receive chain

class OneTimer : public cm::ITimerScheduler {
 public:
  int scheduleTimer(ACE_Event_Handler* h, const void* a, const ACE_Time_Value&, bool) override {
    handler = h;
    arg = a;
    return 1;
  }
  int cancelTimer(int) override {
    handler = nullptr;
    return 1;
  }
  ACE_Event_Handler* handler = nullptr;
  const void* arg = nullptr;
};

std::vector<Bytes> gVideoUnits;
std::vector<int64_t> gVideoTs;
int onVideo(int, const uint8_t* data, int length, int64_t ts) {
  gVideoUnits.emplace_back(data, data + length);
  gVideoTs.push_back(ts);
  return 0;
}

// Video and audio as a sender sends them, in real time order, through the
// reorder lists, the streams, the jitter buffer with buffering on (its 20 ms
// timer fired by hand on a manual clock) and the render filter: every access
// unit and every PCM frame reaches the application once, in order, with
// rising play times.
TEST(ThirdPartyPipeline, BufferedCastReachesTheApplicationWhole) {
  av_log_set_level(AV_LOG_ERROR);
  const std::unique_ptr<EncodedVideo> video = encodeVideo("slices=2");
  ASSERT_TRUE(video != nullptr);
  const std::vector<Bytes> videoPackets = packetize(*video, 1200, 40000);
  const std::vector<int> unit = unitOfPacket(videoPackets);
  const std::vector<Bytes> audioUnits = encodeAacLd(110);  // 1.17 s, as long as the video
  ASSERT_GE(audioUnits.size(), 100u);
  Bytes reference;
  std::unique_ptr<cm::AacDecoderState> direct = cm::createAacDecoder();
  for (const Bytes& u : audioUnits) {
    cm::decodeAacUnit(direct.get(), u.data(), u.size(), [&](const uint8_t* pcm, int bytes) {
      reference.insert(reference.end(), pcm, pcm + bytes);
    });
  }

  gVideoUnits.clear();
  gVideoTs.clear();
  gAudioCalls.clear();
  gPcm.clear();
  PravikConfig config{};
  config.onAudio = &onAudio;
  config.onVideo = &onVideo;
  cm::CallbackRegistry callbacks(&config);
  {
    FakeOwner owner(5);
    OneTimer timer;
    platform::ManualTickSource clock(1000);
    cm::RenderFilter render(&owner, &callbacks);
    cm::JitterBuffer jitter(&owner, 1000000, &timer, &clock);
    jitter.setSink(0, 0, &render);
    jitter.setPlayerMode(0);
    jitter.setPendingEnable(true);
    cm::H264RtpStream h264(&owner, &jitter);
    ASSERT_EQ(0, h264.setupDepacketizer());
    cm::AacRtpStream aac(&owner, &jitter);
    cm::RtpChannel videoChannel(&h264, kReorderDepth);
    cm::RtpChannel audioChannel(&aac, kReorderDepth);

    size_t nextVideo = 0;
    size_t nextAudio = 0;
    for (int ms = 0; ms < 2000; ms += 20) {
      // Everything captured up to now: a picture every 40 ms, an audio
      // frame every 10.67 ms.
      while (nextVideo < videoPackets.size() && unit[nextVideo] * 40 <= ms) {
        const Bytes& p = videoPackets[nextVideo++];
        videoChannel.receive(cm::RtpPacket::copyOf(p.data(), p.size()));
      }
      while (nextAudio < audioUnits.size() &&
             nextAudio * 512 * 1000 / 48000 <= static_cast<size_t>(ms)) {
        const uint32_t ts = 7777u + 512u * static_cast<uint32_t>(nextAudio);
        const Bytes p =
            aacRtpPacket(static_cast<uint16_t>(nextAudio), ts, audioUnits[nextAudio], 0, -1);
        audioChannel.receive(cm::RtpPacket::copyOf(p.data(), p.size()));
        ++nextAudio;
      }
      clock.advance(20);
      ASSERT_TRUE(timer.handler != nullptr) << "buffering is on";
      timer.handler->handle_timeout(ACE_Time_Value::zero, timer.arg);
    }
    EXPECT_EQ(0, owner.recorder.keyFrameRequests);
    EXPECT_EQ(0u, jitter.queuedAudio());
    EXPECT_EQ(0u, jitter.queuedVideo());
  }

  ASSERT_EQ(video->units.size(), gVideoUnits.size());
  for (size_t i = 0; i < gVideoUnits.size(); ++i) {
    EXPECT_EQ(nalUnits(video->units[i]), nalUnits(gVideoUnits[i])) << "unit " << i;
    if (i > 0) {
      EXPECT_GT(gVideoTs[i], gVideoTs[i - 1]);
    }
  }
  const DecodeResult decoded = decodeAll(gVideoUnits);
  EXPECT_EQ(static_cast<int>(gVideoUnits.size()), decoded.pictures);
  EXPECT_EQ(0, decoded.errors);
  EXPECT_EQ(reference, gPcm);
  for (size_t i = 1; i < gAudioCalls.size(); ++i) {
    EXPECT_GT(gAudioCalls[i].timestamp, gAudioCalls[i - 1].timestamp);
  }
}

}  // namespace
