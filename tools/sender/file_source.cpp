/*
 * Decodes a media file into pictures of one fixed size and into 16-bit stereo sound at the AAC
 * encoder's rate, each handed out on request. open sets up the demuxer, decoders and resampler;
 * after it, nextPicture and nextAudioFrame call pump until their own queue has enough. Each pump
 * reads one packet, and takeVideoFrame or takeAudioFrame converts what its decoder gives back and
 * queues it. As both readers share the one file position, asking for pictures also queues sound
 * and the other way round, which is why both queues are bounded.
 */
#include "sender/file_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sender/aac_encoder.h"

namespace sender {
namespace {
// Bounds on what decoding ahead may keep: pictures read while looking for
// sound (the oldest go first; each keeps its time) and sound read while
// looking for pictures (30 s, 5.5 MiB: far more than any interleaving asks).
constexpr size_t kMaxQueuedPictures = 30;
// Counts single int16 values, not stereo pairs.
constexpr size_t kMaxQueuedSamples = 30 * kAacSampleRate * kAacChannels;
// A hole in the sound longer than this is filled with silence; at most
// kMaxSilenceSec of it at a time.
constexpr double kMaxAudioHoleSec = 0.02;
constexpr double kMaxSilenceSec = 10;
// Picture times never go backwards: a picture stamped at or before the one
// before it is sent this much later.
constexpr double kMinPictureStepSec = 0.001;

// 4:2:0 chroma has half the resolution, so sizes and offsets must be even: 533 becomes 532.
int evenDown(int v) { return v & ~1; }
}  // namespace

// Finds the largest centred rectangle with the source's shape. 1920x800 in 1280x720 is wider: 1280
// / 2.4 = 533, made even 532, at y = 94. 640x480 is narrower: 960 wide at x = 160. Without a
// source size the rectangle is the whole target.
FitRect fitPicture(int srcWidth, int srcHeight, int sarNum, int sarDen, int width, int height) {
  FitRect r{0, 0, width, height};
  if (srcWidth <= 0 || srcHeight <= 0) return r;
  double aspect = static_cast<double>(srcWidth) / srcHeight;
  // Pixels need not be square: 720x480 with a ratio of 8:9 is shown as 4:3, not 3:2. An unknown
  // ratio, 0, counts as square.
  if (sarNum > 0 && sarDen > 0) aspect *= static_cast<double>(sarNum) / sarDen;
  const double target = static_cast<double>(width) / height;
  if (aspect > target) {  // wider: bars above and below
    r.height = std::max(2, evenDown(static_cast<int>(std::lround(width / aspect))));
    r.y = evenDown((height - r.height) / 2);
  } else {  // narrower: bars left and right
    r.width = std::max(2, evenDown(static_cast<int>(std::lround(height * aspect))));
    r.x = evenDown((width - r.width) / 2);
  }
  return r;
}

// Owns all the library objects. The free functions in the destructor accept null, so an open that
// fails halfway cleans up just by dropping its Impl.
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
  bool stretch = false;
  bool eof = false;
  double origin = 0;             // s: the file's start
  double frameRate = 0;          // the video stream's own rate, 0: unknown
  double lastPictureTime = -1;   // s
  uint64_t samplesAppended = 0;  // stereo frames, silence included
  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(sws);
    swr_free(&swr);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avformat_close_input(&fmt);
  }
  // The frame's time in s from the file's start; NAN when it has none.
  double timeOf(const AVFrame* f, int stream) const {
    const int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return NAN;
    // Timestamps count in units of the stream's time base: 180000 at 1/90000 is 2 s, and with an
    // origin of 0.5 the result is 1.5.
    return ts * av_q2d(fmt->streams[stream]->time_base) - origin;
  }
};

FileSource::FileSource() = default;
FileSource::~FileSource() = default;

// The caller owns the returned context. Null covers both a missing decoder and one that will not
// open.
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

// Everything is built in a local Impl that becomes impl_ only at the end. After a failed open the
// source is therefore empty, even if another file was open before, and the read methods return
// false.
bool FileSource::open(const std::string& path, int width, int height, bool stretch) {
  // This level is global to the process, not to this file.
  av_log_set_level(AV_LOG_ERROR);
  impl_.reset();
  pictures_.clear();
  samples_.clear();
  auto impl = std::make_unique<Impl>();
  impl->width = width;
  impl->height = height;
  impl->stretch = stretch;
  if (avformat_open_input(&impl->fmt, path.c_str(), nullptr, nullptr) < 0) {
    error_ = "cannot open " + path;
    return false;
  }
  if (avformat_find_stream_info(impl->fmt, nullptr) < 0) {
    error_ = "cannot read the streams of " + path;
    return false;
  }
  // A negative index means there is no such stream. Video is required, while sound that is missing
  // or cannot be decoded just leaves audio null.
  impl->videoIndex = av_find_best_stream(impl->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  impl->audioIndex = av_find_best_stream(impl->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (impl->videoIndex >= 0) impl->video = openDecoder(impl->fmt, impl->videoIndex);
  if (impl->audioIndex >= 0) impl->audio = openDecoder(impl->fmt, impl->audioIndex);
  if (impl->video == nullptr) {
    error_ = "no decodable video stream in " + path;
    return false;
  }
  if (impl->fmt->start_time != AV_NOPTS_VALUE) {
    // start_time is in microseconds: 1400000 becomes 1.4 s. One origin serves both streams, so
    // their offset from each other is kept.
    impl->origin = static_cast<double>(impl->fmt->start_time) / AV_TIME_BASE;
  }
  const AVRational rate =
      av_guess_frame_rate(impl->fmt, impl->fmt->streams[impl->videoIndex], nullptr);
  if (rate.num > 0 && rate.den > 0) impl->frameRate = av_q2d(rate);
  if (impl->audio != nullptr) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&impl->swr, &stereo, AV_SAMPLE_FMT_S16, kAacSampleRate,
                            &impl->audio->ch_layout, impl->audio->sample_fmt,
                            impl->audio->sample_rate, 0, nullptr) < 0 ||
        swr_init(impl->swr) < 0) {
      swr_free(&impl->swr);
      // Null here makes hasAudio return false and pump skip the sound packets.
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
double FileSource::frameRate() const { return impl_ ? impl_->frameRate : 0; }

void FileSource::takeVideoFrame() {
  Impl& m = *impl_;
  const AVFrame* f = m.frame;
  FitRect r{0, 0, m.width, m.height};
  if (!m.stretch) {
    r = fitPicture(f->width, f->height, f->sample_aspect_ratio.num, f->sample_aspect_ratio.den,
                   m.width, m.height);
  }
  // Reuses the context while size and format stay the same and replaces it when the file changes
  // them midway.
  m.sws = sws_getCachedContext(m.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                               r.width, r.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                               nullptr, nullptr);
  if (m.sws == nullptr) return;
  Picture pic;
  // Only the fitted rectangle is written below; what stays black around it forms the bars.
  pic.frame.allocate(m.width, m.height);  // black
  const int chromaStride = m.width / 2;
  // Scaling writes straight into the rectangle's place. Its x and y are even, so halving them for
  // chroma is exact: x = 160 starts at column 80.
  uint8_t* dst[3] = {pic.frame.y.data() + r.y * m.width + r.x,
                     pic.frame.u.data() + (r.y / 2) * chromaStride + r.x / 2,
                     pic.frame.v.data() + (r.y / 2) * chromaStride + r.x / 2};
  int strides[3] = {m.width, chromaStride, chromaStride};
  sws_scale(m.sws, f->data, f->linesize, 0, f->height, dst, strides);
  double t = m.timeOf(f, m.videoIndex);
  const double step = m.frameRate > 0 ? 1.0 / m.frameRate : 1.0 / 30;
  // A frame without a time follows the last one by one frame period, or starts at 0 if it is the
  // first.
  if (std::isnan(t)) t = m.lastPictureTime < 0 ? 0 : m.lastPictureTime + step;
  if (m.lastPictureTime >= 0 && t < m.lastPictureTime + kMinPictureStepSec) {
    // After a picture at 2.000 s, one stamped 1.960 is moved to 2.001.
    t = m.lastPictureTime + kMinPictureStepSec;
  }
  m.lastPictureTime = t;
  pic.time = t;
  if (pictures_.size() >= kMaxQueuedPictures) pictures_.pop_front();
  pictures_.push_back(std::move(pic));
}

void FileSource::appendSamples(const int16_t* interleaved, size_t frames) {
  samples_.insert(samples_.end(), interleaved, interleaved + frames * kAacChannels);
  // Counts all that was ever appended, even what the next line drops, because takeAudioFrame uses
  // it as the position on the file's timeline. The limit is a multiple of the channel count, so
  // dropping from the front keeps left and right in step.
  impl_->samplesAppended += frames;
  while (samples_.size() > kMaxQueuedSamples) samples_.pop_front();
}

void FileSource::takeAudioFrame() {
  Impl& m = *impl_;
  const AVFrame* f = m.frame;  // null: drain the resampler
  const double t = f != nullptr ? m.timeOf(f, m.audioIndex) : NAN;
  const double expected = static_cast<double>(m.samplesAppended) / kAacSampleRate;
  // Silence keeps sound and pictures together across a gap: with 5.0 s appended and a frame
  // stamped 5.5, half a second of zeros goes in first. A missing time is NAN and adds none.
  if (!std::isnan(t) && t > expected + kMaxAudioHoleSec) {
    const size_t silence =
        static_cast<size_t>(std::min(t - expected, kMaxSilenceSec) * kAacSampleRate);
    std::vector<int16_t> zeros(silence * kAacChannels, 0);
    appendSamples(zeros.data(), silence);
  }
  const int inCount = f != nullptr ? f->nb_samples : 0;
  // An upper bound that includes samples the resampler still holds, so swr_convert may return
  // fewer; only those are appended.
  const int outCount = swr_get_out_samples(m.swr, inCount);
  if (outCount <= 0) return;
  std::vector<int16_t> buf(static_cast<size_t>(outCount) * kAacChannels);
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(buf.data())};
  const int got =
      swr_convert(m.swr, out, outCount,
                  f != nullptr ? const_cast<const uint8_t**>(f->extended_data) : nullptr, inCount);
  if (got > 0) appendSamples(buf.data(), static_cast<size_t>(got));
}

// Returns false only when called after the end was reached. The call that meets the end still
// returns true, since draining may have queued more.
bool FileSource::pump() {
  Impl& m = *impl_;
  if (m.eof) return false;
  int rc = av_read_frame(m.fmt, m.packet);
  AVCodecContext* dec = nullptr;
  if (rc < 0) {
    // Any read error counts as the end. The null packets below make the decoders give up the
    // frames they hold back for reordering.
    m.eof = true;  // drain both decoders
    if (m.video) avcodec_send_packet(m.video, nullptr);
    if (m.audio) avcodec_send_packet(m.audio, nullptr);
  } else {
    if (m.packet->stream_index == m.videoIndex) dec = m.video;
    if (m.packet->stream_index == m.audioIndex) dec = m.audio;
    // A packet the decoder rejects is skipped and reading goes on.
    if (dec != nullptr && avcodec_send_packet(dec, m.packet) < 0) dec = nullptr;
    av_packet_unref(m.packet);
  }
  AVCodecContext* decoders[2] = {m.video, m.audio};
  for (AVCodecContext* d : decoders) {
    // Normally only the decoder that got the packet is read; at the end both are.
    if (d == nullptr || (!m.eof && d != dec)) continue;
    // One packet may yield no frame or several, so the decoder is emptied each time, which leaves
    // it ready for the next packet.
    while (avcodec_receive_frame(d, m.frame) == 0) {
      if (d == m.video) {
        takeVideoFrame();
      } else if (m.swr != nullptr) {
        takeAudioFrame();
      }
      av_frame_unref(m.frame);
    }
  }
  if (m.eof && m.swr != nullptr) {
    AVFrame* kept = m.frame;
    // A null frame tells takeAudioFrame to flush. The pointer is put back afterwards so that the
    // destructor can free the frame.
    m.frame = nullptr;
    takeAudioFrame();  // what the resampler still holds
    m.frame = kept;
  }
  return true;
}

// False means that no file is open or its pictures are used up. time may be null.
bool FileSource::nextPicture(YuvFrame* out, double* time) {
  if (!impl_) return false;
  while (pictures_.empty() && pump()) {
  }
  if (pictures_.empty()) return false;
  *out = std::move(pictures_.front().frame);
  if (time != nullptr) *time = pictures_.front().time;
  pictures_.pop_front();
  return true;
}

// pcm must have room for kAacFrameSamples * kAacChannels values, and all of them are written.
bool FileSource::nextAudioFrame(int16_t* pcm) {
  if (!hasAudio()) return false;
  const size_t need = static_cast<size_t>(kAacFrameSamples) * kAacChannels;
  while (samples_.size() < need && pump()) {
  }
  if (samples_.empty()) return false;
  const size_t have = std::min(need, samples_.size());
  std::copy(samples_.begin(), samples_.begin() + static_cast<long>(have), pcm);
  // The last frame of the file is usually short and is filled up with silence, as the encoder
  // takes whole frames.
  std::fill(pcm + have, pcm + need, int16_t{0});
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<long>(have));
  return true;
}

}  // namespace sender
