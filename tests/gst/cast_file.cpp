/*
 * Demuxes one file, decodes its first video stream and works out which generated test picture each
 * decoded picture shows. Packets are handled in file order: video goes through the decoder and is
 * matched by luma PSNR, while sound is only timed and counted, never decoded. Each match sets
 * where the search for the next one begins, so pictures must be handled in the decoder's output
 * order.
 */
#include "cast_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>

#include "sender/test_pattern.h"
#include "sender/video_frame.h"

namespace gst_test {

namespace {

// How many pattern numbers on from the last match a picture is looked for.
constexpr int64_t kSearch = 4;

// A size mismatch scores 0 dB. Identical planes score 99, which avoids dividing by zero; a mean
// squared error of 65.025 gives 30 dB.
double lumaPsnr(const AVFrame* frame, const sender::YuvFrame& want) {
  if (frame->width != want.width || frame->height != want.height) return 0;
  double sum = 0;
  for (int y = 0; y < want.height; ++y) {
    // Decoder rows may be padded, so they are stepped by linesize, while the pattern's rows are
    // packed at its width.
    const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
    for (int x = 0; x < want.width; ++x) {
      const double d =
          static_cast<double>(row[x]) - want.y[static_cast<size_t>(y) * want.width + x];
      sum += d * d;
    }
  }
  const double mse = sum / (static_cast<double>(want.width) * want.height);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

CastFile readCastFile(const std::string& path, int patternWidth, int patternHeight) {
  CastFile r;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) != 0) return r;
  if (avformat_find_stream_info(in, nullptr) < 0) {
    avformat_close_input(&in);
    return r;
  }
  r.opened = true;
  int videoIndex = -1;
  int audioIndex = -1;
  AVCodecContext* dec = nullptr;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* p = in->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) {
      videoIndex = static_cast<int>(i);
      r.videoCodec = p->codec_id;
      r.width = p->width;
      r.height = p->height;
      const AVCodec* codec = avcodec_find_decoder(p->codec_id);
      dec = avcodec_alloc_context3(codec);
      avcodec_parameters_to_context(dec, p);
      dec->thread_count = 1;
      // On failure dec becomes null again: video packets are then skipped and no pictures are
      // reported.
      if (avcodec_open2(dec, codec, nullptr) != 0) avcodec_free_context(&dec);
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && audioIndex < 0) {
      audioIndex = static_cast<int>(i);
      r.audioCodec = p->codec_id;
      r.sampleRate = p->sample_rate;
      r.channels = p->ch_layout.nb_channels;
    }
  }
  const sender::TestPattern pattern(patternWidth, patternHeight);
  sender::YuvFrame want;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(dec, frame) == 0) {
      if (frame->decode_error_flags != 0) ++r.decodeErrors;
      const AVRational tb = in->streams[videoIndex]->time_base;
      r.pictureUs.push_back(av_rescale_q(frame->best_effort_timestamp, tb, AVRational{1, 1000000}));
      // After a match of 7, numbers 8 to 11 are tried, so the numbers found strictly increase.
      const int64_t first = r.patternNumber.empty() ? 0 : r.patternNumber.back() + 1;
      int64_t best = first;
      // Below any possible score, so the first candidate is always taken; ties keep the lowest
      // number.
      double bestPsnr = -1;
      for (int64_t n = first; n < first + kSearch; ++n) {
        pattern.render(static_cast<uint64_t>(n), &want);
        const double psnr = lumaPsnr(frame, want);
        if (psnr > bestPsnr) {
          best = n;
          bestPsnr = psnr;
        }
      }
      r.patternNumber.push_back(best);
      r.patternPsnr.push_back(bestPsnr);
    }
  };
  while (av_read_frame(in, pkt) == 0) {
    if (pkt->stream_index == videoIndex && dec != nullptr) {
      if (avcodec_send_packet(dec, pkt) != 0) ++r.decodeErrors;
      // Emptying the decoder after each packet leaves it ready to accept the next one.
      drain();
    } else if (pkt->stream_index == audioIndex && r.channels > 0) {
      AudioPacket a;
      a.ptsUs = av_rescale_q(pkt->pts, in->streams[audioIndex]->time_base, AVRational{1, 1000000});
      // Counts two bytes per sample: 1920 bytes of stereo make 480 samples per channel.
      a.samples = pkt->size / (2 * r.channels);
      r.audio.push_back(a);
    }
    av_packet_unref(pkt);
  }
  if (dec != nullptr) {
    // A null packet flushes out the pictures the decoder still holds back.
    avcodec_send_packet(dec, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&in);
  return r;
}

}  // namespace gst_test
