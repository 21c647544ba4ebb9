/*
 * Opens a media file, notes what its streams are, then reads it to the end, decoding the first
 * video stream and adding up the bytes of the other packets. The result is filled in as the
 * reading goes on, so a file that cannot be opened or probed comes back with its defaults and
 * `opened` false.
 */
#include "recording_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace demo_test {

Recording readRecording(const std::string& path) {
  Recording r;
  AVFormatContext* in = nullptr;
  // On failure avformat_open_input has already freed the context, so there is nothing to close
  // here, unlike after a failed probe.
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) != 0) return r;
  if (avformat_find_stream_info(in, nullptr) < 0) {
    avformat_close_input(&in);
    return r;
  }
  r.opened = true;
  r.streams = static_cast<int>(in->nb_streams);
  r.durationUs = in->duration == AV_NOPTS_VALUE ? -1 : in->duration;
  int videoIndex = -1;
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
      // avcodec_free_context also sets dec to null. Video packets are then still timed but not
      // decoded, so pictures stays 0.
      if (avcodec_open2(dec, codec, nullptr) != 0) avcodec_free_context(&dec);
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
      r.audioCodec = p->codec_id;
      r.sampleRate = p->sample_rate;
      r.channels = p->ch_layout.nb_channels;
    }
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // One packet may yield no picture or several, so this takes pictures until the decoder wants
  // more input or has ended.
  auto drain = [&] {
    while (avcodec_receive_frame(dec, frame) == 0) {
      if (frame->decode_error_flags != 0) {
        ++r.decodeErrors;
      } else {
        ++r.pictures;
      }
    }
  };
  while (av_read_frame(in, pkt) == 0) {
    if (pkt->stream_index == videoIndex && dec != nullptr) {
      const AVRational tb = in->streams[videoIndex]->time_base;
      // Converts from the stream's own time base to milliseconds.
      const int64_t ms = av_rescale_q(pkt->pts, tb, AVRational{1, 1000});
      if (r.firstVideoMs < 0) r.firstVideoMs = ms;
      r.lastVideoMs = ms;
      if (avcodec_send_packet(dec, pkt) != 0) ++r.decodeErrors;
      // Emptying the decoder after each packet keeps it ready to accept the next one.
      drain();
    } else if (pkt->stream_index != videoIndex) {
      r.audioBytes += pkt->size;
    }
    av_packet_unref(pkt);
  }
  if (dec != nullptr) {
    // A null packet puts the decoder into flush mode, which releases the pictures it was still
    // holding back for reordering or delay.
    avcodec_send_packet(dec, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&in);
  return r;
}

}  // namespace demo_test
