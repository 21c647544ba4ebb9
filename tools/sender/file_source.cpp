#include "sender/file_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstring>

#include "sender/aac_encoder.h"

namespace sender {
namespace {
// Bounds on what decoding ahead may keep: pictures read while looking for
// sound and sound read while looking for pictures.
constexpr size_t kMaxQueuedPictures = 30;
constexpr size_t kMaxQueuedSamples = 5 * kAacSampleRate * kAacChannels;
}  // namespace

struct FileSource::Impl {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  int videoIndex = -1;
  int audioIndex = -1;
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int width = 0;
  int height = 0;
  bool eof = false;
  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(sws);
    swr_free(&swr);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_close_input(&fmt);
  }
};

FileSource::FileSource() = default;
FileSource::~FileSource() = default;

static AVCodecContext* openDecoder(AVFormatContext* fmt, int index) {
  const AVCodecParameters* par = fmt->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr) return nullptr;
  if (avcodec_parameters_to_context(c, par) < 0 || avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

bool FileSource::open(const std::string& path, int width, int height) {
  av_log_set_level(AV_LOG_ERROR);
  impl_.reset();
  auto impl = std::make_unique<Impl>();
  impl->width = width;
  impl->height = height;
  if (avformat_open_input(&impl->fmt, path.c_str(), nullptr, nullptr) < 0) {
    error_ = "cannot open " + path;
    return false;
  }
  if (avformat_find_stream_info(impl->fmt, nullptr) < 0) {
    error_ = "cannot read the streams of " + path;
    return false;
  }
  impl->videoIndex = av_find_best_stream(impl->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  impl->audioIndex = av_find_best_stream(impl->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (impl->videoIndex >= 0) impl->video = openDecoder(impl->fmt, impl->videoIndex);
  if (impl->audioIndex >= 0) impl->audio = openDecoder(impl->fmt, impl->audioIndex);
  if (impl->video == nullptr) {
    error_ = "no decodable video stream in " + path;
    return false;
  }
  if (impl->audio != nullptr) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&impl->swr, &stereo, AV_SAMPLE_FMT_S16, kAacSampleRate,
                            &impl->audio->ch_layout, impl->audio->sample_fmt,
                            impl->audio->sample_rate, 0, nullptr) < 0 ||
        swr_init(impl->swr) < 0) {
      swr_free(&impl->swr);
      avcodec_free_context(&impl->audio);  // go on without the file's sound
    }
  }
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (!impl->packet || !impl->frame) {
    error_ = "out of memory";
    return false;
  }
  impl_ = std::move(impl);
  return true;
}

bool FileSource::hasVideo() const { return impl_ && impl_->video != nullptr; }
bool FileSource::hasAudio() const { return impl_ && impl_->audio != nullptr; }

bool FileSource::pump() {
  Impl& m = *impl_;
  if (m.eof) return false;
  int rc = av_read_frame(m.fmt, m.packet);
  AVCodecContext* dec = nullptr;
  if (rc < 0) {
    m.eof = true;  // drain both decoders
    if (m.video) avcodec_send_packet(m.video, nullptr);
    if (m.audio) avcodec_send_packet(m.audio, nullptr);
  } else {
    if (m.packet->stream_index == m.videoIndex) dec = m.video;
    if (m.packet->stream_index == m.audioIndex) dec = m.audio;
    if (dec != nullptr && avcodec_send_packet(dec, m.packet) < 0) dec = nullptr;
    av_packet_unref(m.packet);
  }
  AVCodecContext* decoders[2] = {m.video, m.audio};
  for (AVCodecContext* d : decoders) {
    if (d == nullptr || (!m.eof && d != dec)) continue;
    while (avcodec_receive_frame(d, m.frame) == 0) {
      if (d == m.video) {
        m.sws = sws_getCachedContext(m.sws, m.frame->width, m.frame->height,
                                     static_cast<AVPixelFormat>(m.frame->format), m.width, m.height,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (m.sws != nullptr) {
          YuvFrame pic;
          pic.allocate(m.width, m.height);
          uint8_t* dst[3] = {pic.y.data(), pic.u.data(), pic.v.data()};
          int strides[3] = {m.width, m.width / 2, m.width / 2};
          sws_scale(m.sws, m.frame->data, m.frame->linesize, 0, m.frame->height, dst, strides);
          if (pictures_.size() >= kMaxQueuedPictures) pictures_.pop_front();
          pictures_.push_back(std::move(pic));
        }
      } else if (m.swr != nullptr) {
        int outCount = swr_get_out_samples(m.swr, m.frame->nb_samples);
        if (outCount > 0) {
          std::vector<int16_t> buf(static_cast<size_t>(outCount) * kAacChannels);
          uint8_t* out[1] = {reinterpret_cast<uint8_t*>(buf.data())};
          int got =
              swr_convert(m.swr, out, outCount, const_cast<const uint8_t**>(m.frame->extended_data),
                          m.frame->nb_samples);
          if (got > 0) samples_.insert(samples_.end(), buf.begin(), buf.begin() + got * 2);
          while (samples_.size() > kMaxQueuedSamples) samples_.pop_front();
        }
      }
      av_frame_unref(m.frame);
    }
  }
  return true;
}

bool FileSource::nextPicture(YuvFrame* out) {
  if (!impl_) return false;
  while (pictures_.empty() && pump()) {
  }
  if (pictures_.empty()) return false;
  *out = std::move(pictures_.front());
  pictures_.pop_front();
  return true;
}

bool FileSource::nextAudioFrame(int16_t* pcm) {
  if (!hasAudio()) return false;
  const size_t need = static_cast<size_t>(kAacFrameSamples) * kAacChannels;
  while (samples_.size() < need && pump()) {
  }
  if (samples_.size() < need) return false;
  for (size_t i = 0; i < need; ++i) pcm[i] = samples_[i];
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<long>(need));
  return true;
}

}  // namespace sender
