#include "support/e2e_receiver.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "support/loopback.h"

namespace testing_support {

namespace {

// The line SetTraceFilter writes at the APICALL level.
constexpr const char* kMarkerText = "SetTraceFilter(filter=";

}  // namespace

// Searches the kept units one at a time, so a needle split over two units is not found, nor one
// that came after kKeptUnits was reached.
bool CastEvents::hasVideoWith(const Bytes& needle) const {
  for (const VideoUnit& v : video) {
    if (std::search(v.bytes.begin(), v.bytes.end(), needle.begin(), needle.end()) != v.bytes.end())
      return true;
  }
  return false;
}

std::vector<Bytes> CastEvents::videoBytes() const {
  std::vector<Bytes> out;
  out.reserve(video.size());
  for (const VideoUnit& v : video) out.push_back(v.bytes);
  return out;
}

// ---- CastRecorder ----

CastRecorder& CastRecorder::instance() {
  static CastRecorder* recorder = new CastRecorder();  // outlives the library's threads
  return *recorder;
}

void CastRecorder::install(PravikConfig* config) {
  config->onStart = &CastRecorder::onStart;
  config->onVideo = &CastRecorder::onVideo;
  config->onAudio = &CastRecorder::onAudio;
  config->onStop = &CastRecorder::onStop;
}

void CastRecorder::clear() {
  std::lock_guard<std::mutex> l(lock_);
  events_ = CastEvents();
}

bool CastRecorder::waitFor(const std::function<bool(const CastEvents&)>& done, int timeoutMs) {
  return waitUntil(done, deadlineIn(timeoutMs));
}

// done runs with the lock held and must look only at the events it is given; calling snapshot() or
// a count method from it would lock the same mutex twice.
bool CastRecorder::waitUntil(const std::function<bool(const CastEvents&)>& done,
                             Clock::time_point deadline) {
  std::unique_lock<std::mutex> l(lock_);
  return changed_.wait_until(l, deadline, [&] { return done(events_); });
}

CastEvents CastRecorder::snapshot() {
  std::lock_guard<std::mutex> l(lock_);
  return events_;
}

size_t CastRecorder::videoCount() {
  std::lock_guard<std::mutex> l(lock_);
  return events_.videoCount;
}
size_t CastRecorder::audioCount() {
  std::lock_guard<std::mutex> l(lock_);
  return events_.audioCount;
}
size_t CastRecorder::startCount() {
  std::lock_guard<std::mutex> l(lock_);
  return events_.starts.size();
}
size_t CastRecorder::stopCount() {
  std::lock_guard<std::mutex> l(lock_);
  return events_.stops.size();
}

int CastRecorder::onStart(int session, const char* address) {
  CastRecorder& r = instance();
  std::lock_guard<std::mutex> l(r.lock_);
  r.events_.starts.push_back({session, address != nullptr ? address : "", Clock::now()});
  r.changed_.notify_all();
  return 0;
}

int CastRecorder::onVideo(int session, const uint8_t* data, int length, int64_t timestamp) {
  CastRecorder& r = instance();
  std::lock_guard<std::mutex> l(r.lock_);
  // The count goes on rising after storage stops at kKeptUnits, so in a long run videoCount
  // exceeds video.size().
  ++r.events_.videoCount;
  if (r.events_.video.size() < CastEvents::kKeptUnits) {
    Bytes bytes;
    if (data != nullptr && length > 0) bytes.assign(data, data + length);
    r.events_.video.push_back({session, std::move(bytes), timestamp, Clock::now()});
  }
  r.changed_.notify_all();
  return 0;
}

int CastRecorder::onAudio(int session, const uint8_t* pcm, int length, int64_t timestamp) {
  CastRecorder& r = instance();
  std::lock_guard<std::mutex> l(r.lock_);
  ++r.events_.audioCount;
  if (r.events_.audio.size() < CastEvents::kKeptUnits) {
    Bytes bytes;
    if (pcm != nullptr && length > 0) bytes.assign(pcm, pcm + length);
    r.events_.audio.push_back({session, length, timestamp, Clock::now(), std::move(bytes)});
  }
  r.changed_.notify_all();
  return 0;
}

void CastRecorder::onStop(int session) {
  CastRecorder& r = instance();
  std::lock_guard<std::mutex> l(r.lock_);
  r.events_.stops.push_back({session, Clock::now()});
  r.changed_.notify_all();
}

// ---- TraceLog ----

TraceLog& TraceLog::instance() {
  static TraceLog* log = new TraceLog();  // outlives the trace thread
  return *log;
}

void TraceLog::install(int filter) {
  {
    // The filter is remembered for drain, which sets the same one again. The lock is released
    // before the library calls because onTrace takes it too.
    std::lock_guard<std::mutex> l(lock_);
    filter_ = filter;
  }
  SetTraceFilter(filter);
  SetTraceCallback(&TraceLog::onTrace);
}

// markers_ keeps its value: drain compares it with an earlier reading, and a reset in between
// would make it wait for extra lines.
void TraceLog::clear() {
  std::lock_guard<std::mutex> l(lock_);
  lines_.clear();
  severe_.clear();
  total_ = 0;
}

void TraceLog::onTrace(const char* line) {
  TraceLog& t = instance();
  std::lock_guard<std::mutex> l(t.lock_);
  ++t.total_;
  const std::string s(line);
  if (s.find(kMarkerText) != std::string::npos) ++t.markers_;
  if (s.find("assert") != std::string::npos && t.severe_.size() < kKeptSevere)
    t.severe_.push_back(s);
  if (t.lines_.size() < kKeptLines) t.lines_.push_back(s);
  t.changed_.notify_all();
}

bool TraceLog::waitLocked(const std::function<bool()>& done, int timeoutMs) {
  std::unique_lock<std::mutex> l(lock_);
  return changed_.wait_for(l, std::chrono::milliseconds(timeoutMs), done);
}

bool TraceLog::waitForCount(const std::string& text, size_t n, int timeoutMs) {
  return waitLocked(
      [&] {
        size_t c = 0;
        for (const std::string& l : lines_)
          if (l.find(text) != std::string::npos) ++c;
        return c >= n;
      },
      timeoutMs);
}

bool TraceLog::waitFor(const std::string& level, const std::string& text, int timeoutMs) {
  return waitLocked(
      [&] {
        // rfind at position 0 matches only the start, so level must open the line while text may
        // stand anywhere in it.
        for (const std::string& l : lines_)
          if (l.rfind(level, 0) == 0 && l.find(text) != std::string::npos) return true;
        return false;
      },
      timeoutMs);
}

// Setting the unchanged filter writes one more marker line, and its arrival shows that the lines
// written before it are in, provided they arrive in order. With 3 markers seen, it waits for the
// fourth. The count is read before the call, as the new line could otherwise be included in it and
// the wait would time out.
bool TraceLog::drain(int timeoutMs) {
  size_t before;
  int filter;
  {
    std::lock_guard<std::mutex> l(lock_);
    before = markers_;
    filter = filter_;
  }
  SetTraceFilter(filter);
  return waitLocked([&] { return markers_ > before; }, timeoutMs);
}

size_t TraceLog::count(const std::string& text) {
  std::lock_guard<std::mutex> l(lock_);
  size_t c = 0;
  for (const std::string& line : lines_)
    if (line.find(text) != std::string::npos) ++c;
  return c;
}

std::vector<std::string> TraceLog::lines() {
  std::lock_guard<std::mutex> l(lock_);
  return lines_;
}

std::vector<std::string> TraceLog::severe() {
  std::lock_guard<std::mutex> l(lock_);
  return severe_;
}

size_t TraceLog::total() {
  std::lock_guard<std::mutex> l(lock_);
  return total_;
}

// ---- ReceiverTest ----

namespace {

// Puts a port block's ports into the options; false when the block lacks
// one they need.
bool usePortBlock(const PortBlock& block, ReceiverOptions* options) {
  if (block.base == 0 || block.mediaMin == 0) return false;
  options->basePort = block.base;
  if (!options->freeNameServicePort) {
    if (block.nameService == 0) return false;
    options->nameServicePort = block.nameService;
  }
  options->mediaPortMin = std::to_string(block.mediaMin);
  options->mediaPortMax = std::to_string(block.mediaMin + 40);
  return true;
}

bool setMediaPortRange(const ReceiverOptions& options) {
  return (options.mediaPortMin.empty() ||
          PravikSetOption("media_port_min", options.mediaPortMin.c_str()) == 0) &&
         (options.mediaPortMax.empty() ||
          PravikSetOption("media_port_max", options.mediaPortMax.c_str()) == 0);
}

}  // namespace

void ReceiverTest::startReceiver(const ReceiverOptions& given) {
  ReceiverOptions options = given;
  if (options.portBlock) {
    ports_ = choosePortBlock();
    ASSERT_TRUE(usePortBlock(ports_, &options));
  }
  recordingTrace_ = options.recordTrace;
  if (options.recordTrace) {
    trace().install();
    trace().clear();
  }
  ASSERT_TRUE(setMediaPortRange(options));
  // A port found free can be taken by another test process before the
  // receiver binds it (a free name-service port is one of the kernel's
  // ephemeral ports, which any process's next socket may get); InitPravik
  // then fails, leaving nothing running, and the receiver tries other
  // ports. A port the test chose is not moved, but tried again: the one
  // taken may have been another.
  // A port block is only probed free, so a test process that probed at
  // the same moment may hold it now: a failed start chooses the block again
  // (the probe then passes over the ports now taken).
  int rc = -1;
  for (int attempt = 0; attempt < 20 && rc != 0; ++attempt) {
    if (attempt > 0 && given.portBlock) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
      ports_ = choosePortBlock();
      ASSERT_TRUE(usePortBlock(ports_, &options));
      ASSERT_TRUE(setMediaPortRange(options));
    }
    uint16_t ns = options.nameServicePort;
    if (ns == 0 && options.freeNameServicePort) ns = freePort(SOCK_DGRAM);
    if (ns != 0) {
      ASSERT_EQ(PravikSetOption("name_service_port", std::to_string(ns).c_str()), 0);
      nameServicePort_ = ns;
      changedNameServicePort_ = true;
    }
    base_ = options.basePort != 0 ? options.basePort : freeBasePort();
    ASSERT_NE(base_, 0);
    std::memset(&config_, 0, sizeof(config_));
    config_.listenPort = base_;
    std::snprintf(config_.receiverName, sizeof(config_.receiverName), "%s", options.name.c_str());
    CastRecorder::install(&config_);
    recorder().clear();
    rc = InitPravik(&config_);
  }
  ASSERT_EQ(rc, 0);
  running_ = true;
  if (options.waitForListener) waitUntilListening(pravik2Port());
}

void ReceiverTest::startOnPortBlock(const std::string& name, bool recordTrace) {
  ReceiverOptions o;
  o.name = name;
  o.portBlock = true;
  o.recordTrace = recordTrace;
  o.waitForListener = true;
  startReceiver(o);
}

// Reuses config_ as startReceiver left it, so port, name and callbacks stay the same, and events
// recorded so far are kept.
int ReceiverTest::restartReceiver() {
  const int rc = InitPravik(&config_);
  running_ = rc == 0;
  return rc;
}

ScopedOption::ScopedOption(std::string name, const std::string& value, std::string restore)
    : name_(std::move(name)), restore_(std::move(restore)) {
  EXPECT_EQ(PravikSetOption(name_.c_str(), value.c_str()), 0) << name_ << "=" << value;
}

ScopedOption::~ScopedOption() { PravikSetOption(name_.c_str(), restore_.c_str()); }

int ReceiverTest::stopReceiver() {
  running_ = false;
  return UninitPravik();
}

void ReceiverTest::stopPromptly(size_t channels) {
  // Earlier stops are subtracted: with 2 on record and channels at 1, the total must be 3 once
  // UninitPravik has returned.
  const size_t before = recorder().stopCount();
  const auto t0 = Clock::now();
  EXPECT_EQ(stopReceiver(), 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(recorder().stopCount() - before, channels);
  if (!recordingTrace_) return;
  // Draining first brings in lines still on their way, so that severe() also holds an assert line
  // written during the stop.
  EXPECT_TRUE(trace().drain());
  for (const std::string& line : trace().severe()) ADD_FAILURE() << line;
}

void ReceiverTest::TearDown() {
  // running_ is already false after stopReceiver or a failed restart, which keeps UninitPravik
  // from being called again here.
  if (running_) stopReceiver();
  if (changedNameServicePort_)
    PravikSetOption("name_service_port", std::to_string(PRAVIK_DEFAULT_NAME_SERVICE_PORT).c_str());
}

}  // namespace testing_support
