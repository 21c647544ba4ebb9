// The recording of a cast: H.264 copied as received, the sound as PCM, in a
// Matroska file that FFmpeg reads back.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "annexb.h"
#include "cast_recorder.h"
#include "recording_reader.h"
#include "sender/h264_encoder.h"

namespace demo {
namespace {

// Encodes a bright column that moves 4 pixels to the right per picture and wraps at the width, so
// successive pictures differ. A failed open or encode is reported here, and callers check the
// number of units.
std::vector<sender::EncodedAccessUnit> encodePictures(int count, int w, int h) {
  sender::H264Encoder enc;
  sender::H264EncoderConfig cfg;
  cfg.width = w;
  cfg.height = h;
  cfg.bitrateKbps = 300;
  cfg.gopFrames = 10;
  EXPECT_TRUE(enc.open(cfg)) << enc.error();
  std::vector<sender::EncodedAccessUnit> units;
  for (int i = 0; i < count; ++i) {
    sender::YuvFrame f;
    f.allocate(w, h);
    // Rows are w bytes apart in this frame, so the column is set at the same offset in every row.
    // 235 is white in limited-range video.
    for (int y = 0; y < h; ++y) f.y[static_cast<size_t>(y) * w + (i * 4) % w] = 235;
    EXPECT_TRUE(enc.encode(f, i, &units));
  }
  return units;
}

// An H.264 stream with B-frames (libx264 through libavcodec), in decode
// order; each unit's pts counts pictures in presentation order.
std::vector<sender::EncodedAccessUnit> encodeWithBFrames(int count, int w, int h) {
  std::vector<sender::EncodedAccessUnit> units;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  // Without libx264 the list is empty, and the caller's check of the unit count reports it.
  if (codec == nullptr) return units;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  ctx->width = w;
  ctx->height = h;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one picture, so a pts equals the picture's index.
  ctx->time_base = AVRational{1, 30};
  ctx->framerate = AVRational{30, 1};
  ctx->gop_size = 12;
  ctx->max_b_frames = 3;  // with x264's B-pyramid: reordered over 2 units
  av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
  av_opt_set(ctx->priv_data, "x264-params", "b-adapt=0:scenecut=0", 0);  // every GOP alike
  // Takes the packets that are ready, which may be none while the encoder holds pictures back for
  // reordering. The bytes are copied because av_packet_unref drops the packet's hold on them.
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      sender::EncodedAccessUnit u;
      u.data.assign(pkt->data, pkt->data + pkt->size);
      u.pts = pkt->pts;
      u.idr = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      units.push_back(std::move(u));
      av_packet_unref(pkt);
    }
  };
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    av_frame_get_buffer(frame, 0);
    for (int i = 0; i < count; ++i) {
      // The encoder may still hold a reference to the last picture's buffer. This gives the frame
      // a buffer of its own when needed, so drawing does not change a queued picture.
      av_frame_make_writable(frame);
      for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? h : h / 2;
        // Fills whole lines with their padding, as linesize may exceed the width. 16 is black for
        // luma and 128 is no colour for chroma, whose planes have half the rows.
        std::memset(frame->data[p], p == 0 ? 16 : 128,
                    static_cast<size_t>(frame->linesize[p]) * rows);
      }
      for (int y = 0; y < h; ++y) frame->data[0][y * frame->linesize[0] + (i * 4) % w] = 235;
      frame->pts = i;
      avcodec_send_frame(ctx, frame);
      drain();
    }
    // A null frame ends the input; without it the pictures still held back would be missing from
    // the result.
    avcodec_send_frame(ctx, nullptr);
    drain();
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return units;
}

// The presentation times of the file's video packets in ms, in file order.
std::vector<int64_t> videoTimesMs(const std::string& path) {
  std::vector<int64_t> times;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) != 0) return times;
  const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVPacket* pkt = av_packet_alloc();
  // A file without a video stream gives an empty list, as av_find_best_stream returns a negative
  // value. Packets are not decoded, so the order is that of the file.
  while (video >= 0 && av_read_frame(in, pkt) == 0) {
    if (pkt->stream_index == video) {
      times.push_back(av_rescale_q(pkt->pts, in->streams[video]->time_base, AVRational{1, 1000}));
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&in);
  return times;
}

// Returns an empty string on failure. The name is copied into the string before the local array
// goes away.
std::string tempDir() {
  char pattern[] = "/tmp/pravik-record-XXXXXX";
  const char* d = mkdtemp(pattern);
  return d != nullptr ? d : "";
}

// Skips names that start with a dot, which covers "." and "..". The order is the one readdir
// gives, so callers must not rely on it.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  return out;
}

TEST(AnnexB, FindsIdrSlicesAndParameterSets) {
  // The type is the low five bits of the byte after the start code: 0x65 gives 5 and 0x41 gives 1.
  const std::vector<uint8_t> idrUnit = {
      0, 0, 0, 1,    0x67, 0x42, 0x1E,  // SPS (type 7), 4-byte start code
      0, 0, 1, 0x68, 0xCE,              // PPS (type 8), 3-byte start code
      0, 0, 0, 1,    0x06, 0x05,        // SEI (type 6)
      0, 0, 0, 1,    0x65, 0x88, 0x80   // IDR slice (type 5)
  };
  const std::vector<uint8_t> pUnit = {0, 0, 0, 1, 0x41, 0x9A, 0x00};  // non-IDR slice
  EXPECT_TRUE(hasIdrSlice(idrUnit.data(), idrUnit.size()));
  EXPECT_FALSE(hasIdrSlice(pUnit.data(), pUnit.size()));
  EXPECT_FALSE(hasIdrSlice(nullptr, 0));
  // The PPS came with a 3-byte start code and is expected with 4 bytes, so parameterSets writes
  // its own start codes and does not copy the input's. The SEI and the slice are left out.
  const std::vector<uint8_t> sets = {0, 0, 0, 1, 0x67, 0x42, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};
  EXPECT_EQ(parameterSets(idrUnit.data(), idrUnit.size()), sets);
  EXPECT_TRUE(parameterSets(pUnit.data(), pUnit.size()).empty());
}

TEST(CastRecorder, FileHoldsThePicturesAndTheSoundThatWereCast) {
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  const auto units = encodePictures(30, 320, 240);
  ASSERT_EQ(units.size(), 30u);
  std::string path;
  {
    CastRecorder rec(dir, 7);
    path = rec.path();
    // rfind with position 0 tests for a prefix; the rest of the name is left open.
    EXPECT_EQ(path.rfind(dir + "/cast-7-", 0), 0u) << path;
    const std::vector<uint8_t> pcm(2048, 0x11);
    const int64_t base = 5000000;  // the channel's play clock need not start at 0
    // Sound from before the first picture is left out.
    rec.writeAudio(pcm.data(), pcm.size(), base - 20000);
    for (size_t i = 0; i < units.size(); ++i) {
      // Pictures are 33333 us apart. Three sound blocks of 10667 us nearly fill that time.
      const int64_t ts = base + static_cast<int64_t>(i) * 33333;
      rec.writeVideo(units[i].data.data(), units[i].data.size(), ts);
      rec.writeAudio(pcm.data(), pcm.size(), ts);
      rec.writeAudio(pcm.data(), pcm.size(), ts + 10667);
      rec.writeAudio(pcm.data(), pcm.size(), ts + 21333);
    }
    rec.finish();
    rec.writeVideo(units[0].data.data(), units[0].data.size(), base + 2000000);  // ignored
  }
  ASSERT_EQ(filesIn(dir).size(), 1u);

  const demo_test::Recording r = demo_test::readRecording(path);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.streams, 2);
  EXPECT_EQ(r.videoCodec, AV_CODEC_ID_H264);
  EXPECT_EQ(r.width, 320);
  EXPECT_EQ(r.height, 240);
  EXPECT_EQ(r.audioCodec, AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(r.sampleRate, 48000);
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.pictures, 30);
  EXPECT_EQ(r.decodeErrors, 0);
  // Times in the file count from the first picture, although the cast's clock started at 5000000.
  EXPECT_EQ(r.firstVideoMs, 0);
  EXPECT_NEAR(r.lastVideoMs, 29 * 33333 / 1000, 1) << "the callbacks' timestamps, in ms";
  // The exact count shows that the early block was dropped and no other: 90 blocks of 2048 bytes
  // make 184320.
  EXPECT_EQ(r.audioBytes, 30 * 3 * 2048);
  EXPECT_GT(r.durationUs, 900000) << "finished: the container knows its duration";
  std::vector<int64_t> cast;
  // The division cuts and does not round: picture 3 is at 99999 us and is expected at 99 ms, not
  // 100.
  for (size_t i = 0; i < units.size(); ++i) cast.push_back(static_cast<int64_t>(i) * 33333 / 1000);
  EXPECT_EQ(videoTimesMs(path), cast) << "without reordering: the callbacks' times as they came";
  for (const std::string& f : filesIn(dir)) unlink(f.c_str());
  rmdir(dir.c_str());
}

// Units in decode order whose times step back (B-frames) keep their own
// presentation times in the file, which decodes whole.
TEST(CastRecorder, BFramesKeepTheirOwnPresentationTimes) {
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  const auto units = encodeWithBFrames(40, 320, 240);
  ASSERT_EQ(units.size(), 40u) << "libx264 through libavcodec";
  ASSERT_TRUE(units[0].idr);
  int backSteps = 0;
  // Adds 1 for each unit that is shown before the one decoded just ahead of it. Without such steps
  // the test would prove nothing about reordering.
  for (size_t i = 1; i < units.size(); ++i) backSteps += units[i].pts < units[i - 1].pts;
  ASSERT_GT(backSteps, 5) << "the stream reorders";
  const int64_t base = 7000000;
  std::string path;
  {
    CastRecorder rec(dir, 3);
    path = rec.path();
    // Units go in by decode order, but each carries its presentation time: pts 4 is passed as base
    // + 133332 and must read back as 133 ms, even if pts 2 follows at 66 ms.
    for (const auto& u : units) rec.writeVideo(u.data.data(), u.data.size(), base + u.pts * 33333);
    rec.finish();
  }
  std::vector<int64_t> cast;
  for (const auto& u : units) cast.push_back(u.pts * 33333 / 1000);
  EXPECT_EQ(videoTimesMs(path), cast) << "decode order, each unit at its own time";
  const demo_test::Recording r = demo_test::readRecording(path);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.pictures, 40);
  EXPECT_EQ(r.decodeErrors, 0);
  // The last picture starts at 39 * 33333 = 1299987 us, so a complete file is longer than this
  // limit.
  EXPECT_GT(r.durationUs, 1200000);
  // rmdir removes only an empty directory, so the files go first.
  for (const std::string& f : filesIn(dir)) unlink(f.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace demo
