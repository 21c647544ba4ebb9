/*
 * Takes a cast's units and sound in on one thread, decodes on a second and leaves pictures and
 * sound for a third to fetch. decodeVideo() queues a copy of each unit, decodeLoop() pops it and
 * onPicture() moves the result into pool_; pushAudio() feeds audio_ once setAudioOpen() has been
 * told of a device. Pictures and pointer changes are announced through a pending flag, raised by
 * the producer and cleared by the reader before it looks. Call start() once, and stop() before the
 * output goes away.
 */
#include "cast_player.h"

#include "annexb.h"
#include "console.h"
#include "timing_log.h"

namespace demo {

bool channelStats(int sessionId, PravikChannelStats* out) {
  *out = PravikChannelStats{};
  // Set after the clearing above, which would zero it again.
  out->size = sizeof(PravikChannelStats);
  return PravikGetChannelStats(sessionId, out) == 0;
}

CastPlayer::CastPlayer(int sessionId, std::string address, PlayerSettings settings)
    : sessionId_(sessionId),
      address_(std::move(address)),
      settings_(std::move(settings)),
      queue_(kDecodeQueueUnits),
      audio_(kAudioQueueBytes),
      display_(settings_.display) {
  if (!settings_.recordDir.empty()) {
    recorder_ = std::make_unique<CastRecorder>(settings_.recordDir, sessionId_);
  }
}

CastPlayer::~CastPlayer() { stop(); }

void CastPlayer::setSender(std::string name, std::string address) {
  senderName_ = name.empty() ? "cast " + std::to_string(sessionId_) : std::move(name);
  senderAddress_ = address.empty() ? address_ : std::move(address);
}

void CastPlayer::cursorPosition(int x, int y) {
  {
    std::lock_guard<std::mutex> g(cursorLock_);
    cursor_.known = true;
    cursor_.x = x;
    cursor_.y = y;
  }
  // The signal goes out after cursorLock_ is released, so an output that calls cursor() straight
  // from it does not deadlock. Until cursor() clears the flag, further moves only update cursor_.
  if (!cursorPending_.exchange(true) && settings_.output != nullptr && display_) {
    settings_.output->cursorChanged(sessionId_);
  }
}

void CastPlayer::cursorImage(const uint8_t* image, int length) {
  if (image == nullptr || length <= 0) return;
  {
    std::lock_guard<std::mutex> g(cursorLock_);
    cursor_.known = true;
    cursor_.hidden = false;
    cursor_.image.assign(image, image + length);
    ++cursor_.imageSerial;
  }
  if (!cursorPending_.exchange(true) && settings_.output != nullptr && display_) {
    settings_.output->cursorChanged(sessionId_);
  }
}

void CastPlayer::cursorHidden() {
  {
    std::lock_guard<std::mutex> g(cursorLock_);
    cursor_.known = true;
    cursor_.hidden = true;
  }
  if (!cursorPending_.exchange(true) && settings_.output != nullptr && display_) {
    settings_.output->cursorChanged(sessionId_);
  }
}

CursorState CastPlayer::cursor(uint64_t haveSerial) {
  // Cleared before the copy: a change that lands in between signals once more than needed, while
  // clearing afterwards could swallow the signal of a change the copy missed.
  cursorPending_ = false;
  std::lock_guard<std::mutex> g(cursorLock_);
  CursorState c;
  c.known = cursor_.known;
  c.hidden = cursor_.hidden;
  c.x = cursor_.x;
  c.y = cursor_.y;
  c.imageSerial = cursor_.imageSerial;
  if (c.imageSerial != haveSerial) c.image = cursor_.image;
  return c;
}

bool CastPlayer::audioClock(int64_t nowUs, int64_t* timestamp) const {
  return audioOpen_ && audio_.clock(nowUs, timestamp);
}

bool CastPlayer::start() {
  decoder_ = std::make_unique<H264Decoder>(sessionId_);
  if (!decoder_->open()) decoder_.reset();
  thread_ = std::thread([this] { decodeLoop(); });
  return true;
}

// close() comes before join() because the decoding thread may be waiting in pop(). The join also
// means stop() must not be called from pictureReady(), which runs on that thread.
void CastPlayer::stop() {
  std::call_once(stopped_, [this] {
    queue_.close();
    if (thread_.joinable()) thread_.join();
    if (recorder_ != nullptr) recorder_->finish();
  });
}

void CastPlayer::decodeVideo(const uint8_t* data, int length, int64_t timestamp) {
  if (data == nullptr || length <= 0) return;
  videoBytes_ += static_cast<uint64_t>(length);
  // Recorded ahead of the queue, so a unit the queue drops is still handed to the recorder.
  if (recorder_ != nullptr) recorder_->writeVideo(data, static_cast<size_t>(length), timestamp);
  AccessUnit au;
  au.bytes.assign(data, data + length);
  au.timestamp = timestamp;
  au.key = hasIdrSlice(data, static_cast<size_t>(length));
  queue_.push(std::move(au));
}

void CastPlayer::pushAudio(const uint8_t* pcm, int length, int64_t timestamp) {
  if (pcm == nullptr || length <= 0) return;
  ++audioBlocks_;
  if (recorder_ != nullptr) recorder_->writeAudio(pcm, static_cast<size_t>(length), timestamp);
  if (!settings_.audio || !display_) return;
  if (audioOpen_) {
    audio_.push(pcm, static_cast<size_t>(length), timestamp);
  } else if (!audioAsked_.exchange(true) && settings_.output != nullptr) {
    // Sound before the device is open (no window yet) is not kept.
    settings_.output->audioWanted(sessionId_);
  }
}

void CastPlayer::setAudioOpen(bool open) {
  audioOpen_ = open;
  // Not opened (no window yet): a later block asks again.
  if (!open) audioAsked_ = false;
}

void CastPlayer::detachOutput() {
  display_ = false;
  audioOpen_ = false;
}

void CastPlayer::decodeLoop() {
  AccessUnit au;
  while (queue_.pop(&au)) {
    if (decoder_ == nullptr) continue;
    const int64_t began = monotonicUs();
    decoder_->decode(au.bytes.data(), au.bytes.size(), au.timestamp,
                     [this](const AVFrame* pic) { onPicture(pic); });
    // A running mean over about the last 16 units.
    const int64_t took = monotonicUs() - began;
    const int64_t mean = decodeUs_;
    // With a mean of 4000 us, a unit of 8000 us moves it by 4000 / 16 to 4250. The first measured
    // unit sets the mean directly, as 0 stands for no value yet.
    decodeUs_ = mean == 0 ? took : mean + (took - mean) / 16;
  }
}

void CastPlayer::onPicture(const AVFrame* pic) {
  ++decoded_;
  width_ = pic->width;
  height_ = pic->height;
  if (!display_) return;
  FrameRef f = pool_.getFree(PictureConverter::bufferBytesFor(pic));
  if (f == nullptr) {
    ++lostPictures_;
    return;
  }
  if (!converter_.put(pic, f.get())) {
    ++lostPictures_;
    pool_.putFree(std::move(f));
    return;
  }
  // Ready first, flag second: a display woken by the signal finds the picture in the pool.
  pool_.putReady(std::move(f));
  if (!picturePending_.exchange(true) && settings_.output != nullptr) {
    settings_.output->pictureReady(sessionId_);
  }
}

CastFigures CastPlayer::figures() const {
  CastFigures f;
  f.decoded = decoded_;
  f.shown = shown_;
  // Units lost before decoding, pictures the pool gave up and pictures that never got into it;
  // late ones are counted apart.
  f.dropped = queue_.dropped() + pool_.counters().dropped + lostPictures_;
  f.videoBytes = videoBytes_;
  f.audioBlocks = audioBlocks_;
  f.late = late_;
  return f;
}

bool CastPlayer::network(PravikChannelStats* out) const {
  std::lock_guard<std::mutex> g(netLock_);
  if (haveNet_) *out = net_;
  return haveNet_;
}

bool CastPlayer::sampleNetwork() {
  PravikChannelStats s;
  // Asked outside netLock_, so network() does not wait on the library; on failure the previous
  // figures stay.
  if (!channelStats(sessionId_, &s)) return false;
  std::lock_guard<std::mutex> g(netLock_);
  net_ = s;
  haveNet_ = true;
  return true;
}

}  // namespace demo
