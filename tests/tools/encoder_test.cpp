// The sender's encoders, and their output carried through RTP into the
// receiver's depacketiser and back into decoders.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <fdk-aac/aacdecoder_lib.h>

#include <vector>

#include "media/h264_depacketizer.h"
#include "media/rtp_header.h"
#include "sender/aac_encoder.h"
#include "sender/aac_rtp.h"
#include "sender/h264_encoder.h"
#include "sender/h264_packetizer.h"
#include "sender/rtp_packet_builder.h"
#include "sender/test_pattern.h"

namespace sender {
namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the NAL units' order in the stream, so a caller can check by index that parameter sets
// come first.
std::vector<uint8_t> nalTypes(const Bytes& au) {
  std::vector<uint8_t> t;
  for (const NalUnit& n : splitAnnexB(au.data(), au.size())) t.push_back(n.type());
  return t;
}

// Encodes `frames` pictures of the test pattern at 320x240, with the picture number as pts. The
// default `forceAt` of -1 matches no index, so IDRs then come from the encoder alone. The checks
// are EXPECT because gtest's ASSERT macros need a function returning void.
std::vector<EncodedAccessUnit> encodePattern(int frames, int gop, int forceAt = -1) {
  H264Encoder enc;
  H264EncoderConfig cfg;
  cfg.width = 320;
  cfg.height = 240;
  cfg.fps = 30;
  cfg.bitrateKbps = 800;
  cfg.gopFrames = gop;
  EXPECT_TRUE(enc.open(cfg)) << enc.error();
  TestPattern pattern(cfg.width, cfg.height);
  YuvFrame pic;
  std::vector<EncodedAccessUnit> out;
  for (int i = 0; i < frames; ++i) {
    // The request goes in ahead of encode() so that it takes effect on picture i itself, not on
    // the next one.
    if (i == forceAt) enc.forceIdr();
    pattern.render(static_cast<uint64_t>(i), &pic);
    // encode() appends to `out`, so the growth over this one call shows whether the picture came
    // out at once.
    size_t before = out.size();
    EXPECT_TRUE(enc.encode(pic, i, &out)) << enc.error();
    EXPECT_EQ(out.size(), before + 1) << "one access unit per picture, no delay";
  }
  return out;
}

TEST(H264Encoder, IdrWithParameterSetsOnGopAndOnRequest) {
  std::vector<EncodedAccessUnit> aus = encodePattern(25, 10, 14);
  ASSERT_EQ(aus.size(), 25u);
  for (size_t i = 0; i < aus.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    // A forced IDR restarts the GOP count: with a GOP of 10, picture 10 is regular, 14 is forced,
    // and the next regular one is 14 + 10 = 24, not 20.
    bool expectIdr = i == 0 || i == 10 || i == 14 || i == 24;
    EXPECT_EQ(aus[i].idr, expectIdr);
    EXPECT_EQ(aus[i].pts, static_cast<int64_t>(i));
    std::vector<uint8_t> types = nalTypes(aus[i].data);
    ASSERT_FALSE(types.empty());
    int slices = 0;
    // In H.264, type 1 is a slice of a non-IDR picture and type 5 a slice of an IDR picture;
    // parameter sets and other units add nothing to the sum.
    for (uint8_t t : types) slices += (t == 1 || t == 5);
    EXPECT_EQ(slices, 1) << "one slice per picture";
    if (expectIdr) {
      ASSERT_GE(types.size(), 3u);
      EXPECT_EQ(types[0], kNalTypeSps);  // SPS and PPS in-band before every IDR
      EXPECT_EQ(types[1], kNalTypePps);
    } else {
      EXPECT_NE(types[0], kNalTypeSps);
    }
    // 4-byte start code before every NAL unit.
    EXPECT_EQ(normalizeAnnexB(aus[i].data.data(), aus[i].data.size()), aus[i].data);
  }
}

// Packetises each access unit, carries it in RTP, converts the header to host
// order as the receive paths do, and rebuilds it with the receiver's
// depacketiser.
std::vector<Bytes> throughReceiverDepacketizer(const std::vector<EncodedAccessUnit>& aus,
                                               size_t maxPayload) {
  // Packetiser, RTP builder and depacketiser live across all access units, so state left over from
  // one unit would show up in the next.
  H264Packetizer pk(maxPayload);
  RtpPacketBuilder rtp(kH264PayloadType, 0x5EED, 65530);  // wraps during the run
  cm::H264Depacketizer depacketizer;
  std::vector<Bytes> rebuilt;
  for (const EncodedAccessUnit& au : aus) {
    // pts counts pictures, and H.264 over RTP uses a 90 kHz clock: at 30 fps one picture is 90000
    // / 30 = 3000 ticks, so picture 2 gets 6000.
    uint32_t ts = static_cast<uint32_t>(au.pts * 3000);
    for (const RtpPayload& p : pk.packetize(au.data.data(), au.data.size())) {
      Bytes pkt = rtp.build(p.bytes.data(), p.bytes.size(), ts, p.marker);
      cm::rtpHeaderToHostOrder(pkt.data());
      cm::H264AccessUnit out;
      int rc = depacketizer.addPacket(pkt.data(), pkt.size(), &out);
      if (rc == cm::kFrameComplete && out.length > 0) {
        // The bytes are copied because `out` lasts for one packet and the depacketiser ends with
        // this function.
        rebuilt.emplace_back(out.data, out.data + out.length);
        EXPECT_EQ(out.timestamp, ts);
        EXPECT_TRUE(p.marker);
      } else {
        // Also catches a unit reported complete but empty: it fails the length test above and
        // lands here with the wrong code.
        EXPECT_EQ(rc, cm::kFrameIncomplete);
      }
    }
  }
  return rebuilt;
}

TEST(H264Encoder, AccessUnitsSurviveTheReceiverDepacketizerAndDecode) {
  std::vector<EncodedAccessUnit> aus = encodePattern(40, 15);
  // At 800 kbit/s and 30 fps a picture averages about 3300 bytes, so a limit of 200 spreads a
  // typical one over many packets.
  for (size_t maxPayload : {kDefaultMaxRtpPayload, size_t{200}}) {
    SCOPED_TRACE("max payload " + std::to_string(maxPayload));
    std::vector<Bytes> rebuilt = throughReceiverDepacketizer(aus, maxPayload);
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(rebuilt.size(), aus.size());
    for (size_t i = 0; i < aus.size(); ++i) EXPECT_EQ(rebuilt[i], aus[i].data) << i;

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    // Makes the decoder report damaged input as an error; it has to be set before avcodec_open2.
    dec->err_recognition = AV_EF_EXPLODE;
    ASSERT_EQ(avcodec_open2(dec, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int decoded = 0;
    for (Bytes& au : rebuilt) {
      pkt->data = au.data();
      pkt->size = static_cast<int>(au.size());
      ASSERT_EQ(avcodec_send_packet(dec, pkt), 0);
      while (avcodec_receive_frame(dec, frame) == 0) {
        EXPECT_EQ(frame->width, 320);
        EXPECT_EQ(frame->height, 240);
        EXPECT_EQ(frame->decode_error_flags, 0);
        ++decoded;
      }
    }
    // No flush packet is sent, so equal counts also mean that the decoder held no picture back.
    EXPECT_EQ(decoded, static_cast<int>(rebuilt.size()));
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
  }
}

TEST(AacEncoder, LowDelayStereoUnitsDecodeWithTheReceiverConfiguration) {
  AacEncoder enc;
  ASSERT_TRUE(enc.open()) << enc.error();
  EXPECT_EQ(enc.audioSpecificConfig(), (Bytes{0xB9, 0x91, 0x00}));

  HANDLE_AACDECODER dec = aacDecoder_Open(TT_MP4_RAW, 1);
  UCHAR asc[] = {0xB9, 0x91, 0x00};
  UCHAR* conf[] = {asc};
  UINT confLen[] = {3};
  // Raw access units carry no configuration of their own, so the decoder must be given it before
  // the first unit.
  ASSERT_EQ(aacDecoder_ConfigRaw(dec, conf, confLen), AAC_DEC_OK);

  ToneGenerator tone;
  int16_t pcm[kAacFrameSamples * kAacChannels];
  INT_PCM out[2048];
  int frames = 0;
  int loud = 0;
  for (int i = 0; i < 30; ++i) {
    tone.next(pcm);
    Bytes unit;
    ASSERT_TRUE(enc.encode(pcm, &unit)) << enc.error();
    // A successful encode may yield no unit yet; the count after the loop allows at most two such
    // calls out of 30.
    if (unit.empty()) continue;
    Bytes payload = aacRtpPayload(unit.data(), unit.size());
    ASSERT_EQ(payload.size(), unit.size() + kAuHeaderSectionSize);
    // What the receiver hands to its decoder: the bytes behind the AU headers.
    UCHAR* in[] = {payload.data() + kAuHeaderSectionSize};
    UINT size[] = {static_cast<UINT>(unit.size())};
    // aacDecoder_Fill reads this as the number of bytes on offer and writes back how many it left
    // unread, so it is set afresh for each unit.
    UINT valid = size[0];
    ASSERT_EQ(aacDecoder_Fill(dec, in, size, &valid), AAC_DEC_OK);
    ASSERT_EQ(aacDecoder_DecodeFrame(dec, out, 2048, 0), AAC_DEC_OK) << "unit " << i;
    CStreamInfo* info = aacDecoder_GetStreamInfo(dec);
    EXPECT_EQ(info->frameSize, kAacFrameSamples);
    EXPECT_EQ(info->numChannels, 2);
    EXPECT_EQ(info->sampleRate, 48000);
    ++frames;
    int peak = 0;
    for (int s = 0; s < 1024; ++s) peak = std::max(peak, std::abs(static_cast<int>(out[s])));
    // Counts the units whose peak passes 1000, about 3% of 16-bit full scale; near-silent ones at
    // the start add 0.
    loud += peak > 1000;
  }
  EXPECT_GE(frames, 28);
  EXPECT_GE(loud, 20) << "the tone is audible after the codec delay";
  aacDecoder_Close(dec);
}

}  // namespace
}  // namespace sender
