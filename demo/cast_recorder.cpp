/*
 * Turns units and PCM blocks into Matroska packets with times in milliseconds counted from the
 * first recorded key unit. writeVideo() opens the file through openFile() at that unit, then holds
 * packets in pendingVideo_ until enough later ones are known for writeOldestVideo() to settle a
 * decoding time. writeAudio() writes at once, but only to a file that video has opened. finish()
 * drains the waiting packets before the trailer; lock_ covers all three entry points, and the
 * private methods rely on their caller holding it.
 */
#include "cast_recorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "annexb.h"
#include "audio_fifo.h"
#include "console.h"

namespace demo {

namespace {

constexpr int kVideoStream = 0;
constexpr int kAudioStream = 1;

// The stamp is taken when the recorder is constructed, not when the file is opened.
std::string fileName(const std::string& dir, int sessionId) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  return dir + "/cast-" + std::to_string(sessionId) + "-" + stamp + ".mkv";
}

// The picture size from the unit's sequence parameter set.
bool pictureSize(const uint8_t* data, size_t length, int* w, int* h) {
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  bool ok = false;
  if (parser != nullptr && ctx != nullptr) {
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;  // one whole unit: no waiting for the next
    std::vector<uint8_t> padded(data, data + length);
    // libavcodec's parsers may read past the end of their input, so zeroed padding follows the
    // unit; the length passed on leaves it out.
    padded.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    uint8_t* outData = nullptr;
    int outSize = 0;
    av_parser_parse2(parser, ctx, &outData, &outSize, padded.data(), static_cast<int>(length),
                     AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    *w = parser->width;
    *h = parser->height;
    ok = *w > 0 && *h > 0;
  }
  avcodec_free_context(&ctx);
  av_parser_close(parser);
  return ok;
}

}  // namespace

CastRecorder::CastRecorder(const std::string& dir, int sessionId)
    : path_(fileName(dir, sessionId)) {}

CastRecorder::~CastRecorder() { finish(); }

bool CastRecorder::openFile(const uint8_t* keyUnit, size_t length) {
  const std::vector<uint8_t> sets = parameterSets(keyUnit, length);
  int w = 0;
  int h = 0;
  // Not marked as failed: without parameter sets or a size the next key unit gets another try,
  // while an error further down ends recording for good.
  if (sets.empty() || !pictureSize(keyUnit, length, &w, &h)) return false;
  if (avformat_alloc_output_context2(&out_, nullptr, "matroska", path_.c_str()) < 0) {
    out_ = nullptr;
    failed_ = true;
    return false;
  }
  AVStream* video = avformat_new_stream(out_, nullptr);
  AVStream* audio = avformat_new_stream(out_, nullptr);
  bool ok = video != nullptr && audio != nullptr;
  if (ok) {
    // Packet times are computed in milliseconds and written without rescaling.
    video->time_base = AVRational{1, 1000};
    AVCodecParameters* vp = video->codecpar;
    vp->codec_type = AVMEDIA_TYPE_VIDEO;
    vp->codec_id = AV_CODEC_ID_H264;
    vp->width = w;
    vp->height = h;
    // The muxer turns Annex B parameter sets into its avcC record.
    vp->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    ok = vp->extradata != nullptr;
    if (ok) {
      std::memcpy(vp->extradata, sets.data(), sets.size());
      vp->extradata_size = static_cast<int>(sets.size());
    }
    audio->time_base = AVRational{1, 1000};
    AVCodecParameters* ap = audio->codecpar;
    ap->codec_type = AVMEDIA_TYPE_AUDIO;
    ap->codec_id = AV_CODEC_ID_PCM_S16LE;
    ap->sample_rate = kAudioRate;
    av_channel_layout_default(&ap->ch_layout, kAudioChannels);
    ap->bits_per_coded_sample = 16;
    ap->block_align = kAudioFrameBytes;
    ap->bit_rate = kAudioRate * kAudioFrameBytes * 8;
  }
  ok = ok && avio_open(&out_->pb, path_.c_str(), AVIO_FLAG_WRITE) >= 0;
  ok = ok && avformat_write_header(out_, nullptr) >= 0;
  if (!ok) {
    error("cannot record to %s", path_.c_str());
    closeFile();
    failed_ = true;
    return false;
  }
  report("recording cast to %s", path_.c_str());
  std::fflush(stdout);
  return true;
}

void CastRecorder::writeVideo(const uint8_t* data, size_t length, int64_t timestampUs) {
  std::lock_guard<std::mutex> g(lock_);
  if (failed_ || finished_ || length == 0) return;
  const bool key = hasIdrSlice(data, length);
  if (out_ == nullptr) {
    if (!key || !openFile(data, length)) return;
    // Time zero of both streams: a unit stamped 5,040,000 us against a base of 5,000,000 gets a
    // pts of 40.
    baseUs_ = timestampUs;
  }
  AVPacket* pkt = av_packet_alloc();
  if (pkt == nullptr) return;
  if (av_new_packet(pkt, static_cast<int>(length)) != 0) {
    av_packet_free(&pkt);
    return;
  }
  std::memcpy(pkt->data, data, length);
  pkt->pts = (timestampUs - baseUs_) / 1000;
  pkt->stream_index = kVideoStream;
  if (key) pkt->flags |= AV_PKT_FLAG_KEY;
  pendingVideo_.push_back(pkt);
  // The ninth unit pushes out the first, which then has eight successors to compare with.
  if (pendingVideo_.size() > kReorderLookahead) writeOldestVideo();
}

void CastRecorder::writeOldestVideo() {
  AVPacket* pkt = pendingVideo_.front();
  pendingVideo_.pop_front();
  // The earliest presentation among this unit and the ones decoded after
  // it: a picture shown before this one is decoded no later than it.
  int64_t dts = pkt->pts;
  // With waiting times 120, 40, 80 the unit at 120 gets dts 40 and keeps pts 120. The two max()
  // calls then hold the order the muxer needs: dts not below the previous one and pts not below
  // dts.
  for (const AVPacket* later : pendingVideo_) dts = std::min(dts, later->pts);
  dts = std::max(dts, lastVideoDtsMs_);
  lastVideoDtsMs_ = dts;
  pkt->dts = dts;
  pkt->pts = std::max(pkt->pts, dts);
  av_interleaved_write_frame(out_, pkt);  // takes the data; pkt stays ours
  av_packet_free(&pkt);
}

void CastRecorder::writeAudio(const uint8_t* pcm, size_t length, int64_t timestampUs) {
  std::lock_guard<std::mutex> g(lock_);
  if (out_ == nullptr || finished_ || length < kAudioFrameBytes) return;
  if (timestampUs < baseUs_) return;  // sound from before the first picture
  // A trailing partial sample is cut: 1923 bytes become 1920, which is 480 samples or a duration
  // of 10 ms.
  length -= length % kAudioFrameBytes;
  AVPacket* pkt = av_packet_alloc();
  if (pkt == nullptr) return;
  if (av_new_packet(pkt, static_cast<int>(length)) == 0) {
    std::memcpy(pkt->data, pcm, length);
    // Never earlier than the previous block, so a timestamp that steps back is written at the last
    // time used.
    const int64_t ms = std::max<int64_t>((timestampUs - baseUs_) / 1000, lastAudioMs_);
    lastAudioMs_ = ms;
    pkt->pts = pkt->dts = ms;
    pkt->duration = static_cast<int64_t>(length / kAudioFrameBytes) * 1000 / kAudioRate;
    pkt->stream_index = kAudioStream;
    pkt->flags |= AV_PKT_FLAG_KEY;
    audioSamples_ += static_cast<int64_t>(length / kAudioFrameBytes);
    av_interleaved_write_frame(out_, pkt);
  }
  av_packet_free(&pkt);
}

void CastRecorder::finish() {
  std::lock_guard<std::mutex> g(lock_);
  if (finished_) return;
  finished_ = true;
  if (out_ != nullptr) {
    while (!pendingVideo_.empty()) writeOldestVideo();
    // The trailer must follow the last packet and needs the file still open.
    av_write_trailer(out_);
    report("recording finished: %s", path_.c_str());
  }
  closeFile();
}

void CastRecorder::closeFile() {
  for (AVPacket*& unit : pendingVideo_) av_packet_free(&unit);
  pendingVideo_.clear();
  if (out_ == nullptr) return;
  // pb is null when avio_open() failed after the context was made.
  if (out_->pb != nullptr) avio_closep(&out_->pb);
  avformat_free_context(out_);
  out_ = nullptr;
}

}  // namespace demo
