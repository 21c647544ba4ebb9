/*
 * Measures what it costs different receivers to take in a replayed cast, and prints the figures as
 * a table and, if asked, as CSV. For each bitrate runDriver loads a capture and starts each
 * receiver as a child process, then replays the capture at each rate. Packet counts come from a
 * shared block or from the kernel's drop counts, CPU from the child's process time. Idle cost is
 * measured before and after the runs, and the smaller figure is subtracted once both are known. A
 * four-channel scale run, a trace test and real players follow, each started after the previous
 * child has been stopped.
 */
#include "driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "capture.h"
#include "frame_marker.h"
#include "platform/byte_io.h"
#include "proc_stats.h"
#include "replayer.h"
#include "screen_probe.h"
#include "sender/pravik2_client.h"
#include "shared_block.h"

namespace bench {
namespace {

// The last lines of a child's log, so that a failure report says why
// without a look into the data folder (which a CI run does not keep).
std::string logTail(const std::string& path, size_t maxLines = 8) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) {
    lines.push_back(line);
    // Keeps a sliding window: once a ninth line is read with the default of 8, the oldest goes.
    if (lines.size() > maxLines) lines.erase(lines.begin());
  }
  std::string tail;
  // Each line starts with its own line break and indent, so the result can be appended straight to
  // an error message. A log that cannot be opened gives an empty string.
  for (const auto& line : lines) tail += "\n    " + line;
  return tail;
}

// Player modes of a Pravik2 set-up: 0 delivers each unit as it completes,
// 1 plays out through the jitter buffer with a 200 ms video span.
constexpr int kPlayerDirect = 0;
constexpr int kPlayerBuffered = 1;
// Used for the wait in run() and for the table's legend. The set-up request built here carries a
// name and a mode but no span, so changing this number does not change the player.
constexpr double kBufferedTargetMs = 200;

enum class Kind {
  kFloorMsg,
  kFloorMmsg,
  kPravikDirect,
  kPravikBuffered,
  kGst,
  kGstJitter,
  kFfmpeg
};

struct ReceiverInfo {
  Kind kind;
  const char* key;    // name on the command line
  const char* label;  // name in the table
};

// runDriver walks this array in order, so it sets the order of the runs and of the table's rows.
// The keys are matched against the wanted receivers and also name the log files.
const ReceiverInfo kReceivers[] = {
    {Kind::kFloorMsg, "recvmsg", "floor recvmsg"},
    {Kind::kFloorMmsg, "recvmmsg", "floor recvmmsg"},
    {Kind::kPravikDirect, "pravik0", "Pravik mode 0"},
    {Kind::kPravikBuffered, "pravik1", "Pravik mode 1 (jb)"},
    {Kind::kGst, "gst", "GStreamer"},
    {Kind::kGstJitter, "gstjb", "GStreamer+jitterbuf"},
    {Kind::kFfmpeg, "ffmpeg", "FFmpeg -c copy"},
};

bool isPravik(Kind k) { return k == Kind::kPravikDirect || k == Kind::kPravikBuffered; }
bool isFloor(Kind k) { return k == Kind::kFloorMsg || k == Kind::kFloorMmsg; }

// Tries each colon-separated entry of PATH. For "/usr/bin:/bin" start goes 0, 9, 14; the last
// entry ends at the string's size, 13, so start then passes it and the loop ends.
bool onPath(const char* tool) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string p(path);
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    const std::string file = p.substr(start, end - start) + "/" + tool;
    if (access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A child process; stdin and stdout are pipes when asked for, stderr (and
// otherwise stdout) go to a log file.
struct Child {
  // -1 stands for no process and no pipe. stop() puts the fields back to it, and returns at once
  // when there is no process.
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;

  bool spawn(const std::vector<std::string>& argv, const std::string& log, bool pipes,
             const std::vector<int>& cpus) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipes && (pipe(in) != 0 || pipe(out) != 0)) return false;
    // Close-on-exec applies to this descriptor only. The copies dup2 makes in the child do not
    // inherit the flag, so the program keeps its output while the extra descriptor disappears.
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // execvp wants a null-terminated array. The pointers borrow the strings in argv, which outlive
    // the call.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Done in the child, so the driver and its replayer stay unpinned. The affinity survives
      // exec and is inherited by the threads the receiver creates.
      if (!cpus.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : cpus) CPU_SET(c, &set);
        sched_setaffinity(0, sizeof set, &set);
      }
      const int devnull = ::open("/dev/null", O_RDWR);
      dup2(pipes ? in[0] : devnull, STDIN_FILENO);
      dup2(pipes ? out[1] : (logFd >= 0 ? logFd : devnull), STDOUT_FILENO);
      dup2(logFd >= 0 ? logFd : devnull, STDERR_FILENO);
      if (pipes) {
        // The copies on stdin and stdout are in place, so the originals must go: with in[1] still
        // open in the child, its stdin would not reach end of file when the driver closes its end.
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
      }
      execvp(args[0], args.data());
      // Reached when exec failed. _exit skips the exit handlers and stdio buffers copied from the
      // driver. spawn() has returned true to the parent by then or will do so, so a missing
      // program shows up later, through alive() or readByte().
      _exit(127);
    }
    if (logFd >= 0) close(logFd);
    if (pipes) {
      // The parent gives up the child's ends. With its own copy of out[1] open, a read from a
      // child that died would see no end of file and readByte() would sit out its whole timeout.
      close(in[0]);
      close(out[1]);
      toChild = in[1];
      fromChild = out[0];
    }
    return true;
  }

  // Reads one byte within timeoutMs; 0 on timeout or end.
  char readByte(int timeoutMs) const {
    // Anything but one ready descriptor counts as nothing read, an interrupted or failed poll
    // included. As 0 means failure, it cannot serve as an answer from the child.
    pollfd p{fromChild, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return 0;
    char c = 0;
    return read(fromChild, &c, 1) == 1 ? c : 0;
  }

  // The child acknowledges a command by sending the same byte back. Callers read results from the
  // shared block only after this returns true.
  bool command(char c, int timeoutMs) const {
    return toChild >= 0 && write(toChild, &c, 1) == 1 && readByte(timeoutMs) == c;
  }

  // waitpid gives 0 while the child runs. Once it has ended, this call reaps it and later calls
  // get an error, so the answer stays false.
  bool alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

  // The gentle way sends 'q' down the pipe, with SIGTERM if the write fails; the other way is
  // SIGTERM at once. The child then has 300 looks 10 ms apart, about 3 s, before SIGKILL.
  void stop(bool gentle) {
    if (pid <= 0) return;
    if (gentle && toChild >= 0) {
      const char q = 'q';
      if (write(toChild, &q, 1) != 1) kill(pid, SIGTERM);
    } else {
      kill(pid, SIGTERM);
    }
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      sleepMs(10);
    }
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    for (int* fd : {&toChild, &fromChild}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
};

// One run of one receiver at one rate.
struct Figures {
  bool done = false;
  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t drops = 0;
  double sendRate = 0;  // packets/s achieved
  double cpuMs = 0;     // idle cost subtracted
  double nsPerPacket = 0;
  uint64_t unitsSent = 0;
  uint64_t unitsOut = 0;  // onVideo calls (Pravik only)
  std::vector<double> latencyUs;
  // Kept as measured, with the window below, so that the idle cost can be subtracted again when a
  // smaller idle rate turns up.
  double rawCpuNs = 0;  // CPU over the run's window, idle cost included
  double windowNs = 0;

  // May be called repeatedly, as each call starts from rawCpuNs. Example: 500 ms of CPU over a 2 s
  // window at 10 ms/s idle leaves 480 ms; with 100000 packets received that is 4800 ns each. With
  // none received the figure is NAN, which fmt() prints as a dash.
  void subtractIdle(double idleNsPerSec) {
    const double cpuNs = rawCpuNs - idleNsPerSec * windowNs / 1e9;
    cpuMs = cpuNs / 1e6;
    nsPerPacket = received > 0 ? cpuNs / static_cast<double>(received) : NAN;
  }
};

struct RateSpec {
  std::string label;
  double rate;       // packets/s; 0 flat out
  uint64_t packets;  // for fixed rates
  double seconds;    // for the live pace
  bool live;
  bool videoOnly = false;   // the audio packets left out
  bool pravikOnly = false;  // a row for the bench host alone
};

// Takes a copy, since it sorts. Of four values, q 0.5 picks index 2, and q 1.0 would give index 4
// but is held to 3, the maximum. An empty list gives NAN.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  return v[i];
}

// A receiver under test, started for a series of runs.
class Receiver {
 public:
  Receiver(const DriverOptions& o, Kind kind) : o_(o), kind_(kind) {}
  // Ends the child on the paths that leave early, such as a failed start() in runDriver.
  ~Receiver() { stop(); }

  // Starts the process (pinned to `cpus` when given) with `channels` casts.
  bool start(int channels, const std::vector<int>& cpus, std::string* error) {
    const std::string shm = o_.dataDir + "/shared-block";
    // Mapped before the child exists: the floor and the bench host get the same path through
    // --shared, and run() reads their counts from this mapping.
    block_ = mapSharedBlock(shm, true);
    if (block_ == nullptr) {
      *error = "cannot map " + shm;
      return false;
    }
    const std::string log = logPath();
    // Audio sits two ports above video. runDriver passes the same pair to addStream() for
    // receivers other than the bench host, so both places must agree.
    const int v = o_.udpPort, a = o_.udpPort + 2;
    std::vector<std::string> argv;
    switch (kind_) {
      case Kind::kFloorMsg:
      case Kind::kFloorMmsg:
        // Both floors are this same program, told apart by the batch size of 1 or 64.
        argv = {o_.self,    "floor",
                "--ports",  std::to_string(v) + "," + std::to_string(a),
                "--batch",  kind_ == Kind::kFloorMsg ? "1" : "64",
                "--shared", shm};
        break;
      case Kind::kPravikDirect:
      case Kind::kPravikBuffered:
        // No media ports are known yet for the bench host. Each channel's set-up reply names them,
        // and openChannel() stores them.
        argv = {o_.self,
                "host",
                "--lib",
                o_.library,
                "--base-port",
                std::to_string(o_.basePort),
                "--media-port-min",
                std::to_string(o_.mediaPortMin),
                "--shared",
                shm};
        break;
      case Kind::kGst:
      case Kind::kGstJitter: {
        // udpsrc cannot tell what the datagrams hold, so the caps spell out the RTP format for the
        // depayloader. The audio port is read into a fakesink of its own, so its packets are part
        // of the cost as well.
        argv = {"gst-launch-1.0",
                "-q",
                "udpsrc",
                "port=" + std::to_string(v),
                "caps=application/x-rtp,media=(string)video,clock-rate=(int)90000,"
                "encoding-name=(string)H264,payload=(int)96",
                "!"};
        if (kind_ == Kind::kGstJitter) {
          argv.insert(argv.end(), {"rtpjitterbuffer", "latency=200", "!"});
        }
        argv.insert(argv.end(), {"rtph264depay", "!", "fakesink", "sync=false", "udpsrc",
                                 "port=" + std::to_string(a), "!", "fakesink", "sync=false"});
        break;
      }
      case Kind::kFfmpeg: {
        const std::string sdp = o_.dataDir + "/cast.sdp";
        // ffmpeg learns ports and formats from this file. The stream is closed at the end of the
        // case block, so the text is complete on disk before the child is spawned below.
        std::ofstream f(sdp);
        f << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=pravik bench\r\nc=IN IP4 127.0.0.1\r\n"
             "t=0 0\r\n"
          << "m=video " << v << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
          << "a=fmtp:96 packetization-mode=1\r\n"
          << "m=audio " << a << " RTP/AVP 37\r\na=rtpmap:37 mpeg4-generic/48000/2\r\n"
          << "a=fmtp:37 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;"
             "indexlength=3;indexdeltalength=3;config=B99100\r\n";
        // Without the whitelist ffmpeg refuses to open udp and rtp from a local SDP file. Copying
        // into the null muxer leaves out decoding and writes no output.
        argv = {"ffmpeg",       "-nostdin", "-hide_banner",
                "-loglevel",    "error",    "-protocol_whitelist",
                "file,udp,rtp", "-i",       sdp,
                "-c",           "copy",     "-f",
                "null",         "-"};
        break;
      }
    }
    const bool pipes = isPravik(kind_);
    if (!child_.spawn(argv, log, pipes, cpus)) {
      *error = "cannot start " + argv[0];
      return false;
    }
    if (pipes) {
      // The bench host sends 'R' when it is up; openChannel() connects to it right after. The
      // other receivers have no such signal and are watched through their ports.
      if (child_.readByte(10000) != 'R') {
        *error = "the bench host did not start (see " + log + ")" + logTail(log);
        return false;
      }
      return addChannels(channels, error);
    }
    ports_ = {v, a};
    return waitBound(error);
  }

  // Sets up `n` more Pravik2 channels (bench host only).
  bool addChannels(int n, std::string* error) {
    // Numbering goes on from the channels already open, so names stay distinct when channels are
    // added later, as the scale run does after starting with none.
    const int first = static_cast<int>(controls_.size());
    for (int c = first; c < first + n; ++c) {
      if (!openChannel(c, error)) return false;
    }
    // Waits at most 200 * 10 ms for the host to count the new sessions, then goes on to the port
    // check either way.
    for (int i = 0; i < 200 && block_->sessionCount.load() < first + n; ++i) sleepMs(10);
    return waitBound(error);
  }

  // Ready once every port is bound.
  bool waitBound(std::string* error) {
    const std::string log = logPath();
    // Looks at the ports from outside, so it also works for programs that report nothing. Without
    // ports, as with zero channels, the first look succeeds. A receiver that has died ends the
    // wait early.
    for (int i = 0; i < 1000; ++i) {
      bool all = true;
      for (const auto& s : udpPortStates(ports_)) all = all && s.found;
      if (all) break;
      if (!child_.alive()) {
        *error = "the receiver ended (see " + log + ")";
        return false;
      }
      sleepMs(10);
    }
    sleepMs(o_.smoke ? 50 : 200);
    return true;
  }

  void stop() {
    // Hanging up comes first, while the host is still there to take it. The child is stopped next,
    // and the block it writes to is unmapped last.
    for (auto& c : controls_) c->hangup();
    controls_.clear();
    child_.stop(isPravik(kind_));
    unmapSharedBlock(block_);
    block_ = nullptr;
  }

  pid_t pid() const { return child_.pid; }
  const std::vector<int>& ports() const { return ports_; }
  const std::vector<std::pair<int, int>>& channelPorts() const { return channelPorts_; }

  // CPU the process spends per second while nothing arrives: the least of
  // four windows, so that the tail of its start-up work is not taken for
  // its idle cost.
  double measureIdle(int ms) {
    // Negative means no window has been measured yet.
    double least = -1;
    for (int w = 0; w < 4; ++w) {
      const int64_t c0 = processCpuNs(pid()), t0 = monotonicNs();
      // A request of 600 ms becomes four windows of 150 ms; no window is shorter than 10 ms.
      sleepMs(std::max(10, ms / 4));
      const int64_t c1 = processCpuNs(pid()), t1 = monotonicNs();
      // CPU nanoseconds per second of wall time: 3 ms used in a 150 ms window gives 2e7, that is
      // 20 ms/s.
      const double rate = (c1 - c0) * 1e9 / static_cast<double>(t1 - t0);
      if (std::getenv("PRAVIK_BENCH_DEBUG"))
        std::fprintf(stderr, "idle window %.2f ms/s\n", rate / 1e6);
      if (least < 0 || rate < least) least = rate;
    }
    // run() subtracts this value from its figures at once; runDriver later repeats the subtraction
    // with the smaller of two such measurements.
    idleNsPerSec_ = least;
    return idleNsPerSec_;
  }

  // Packets the application took in: the floor's and the library's own
  // counts where there are any, otherwise what the kernel did not drop.
  bool appCount(uint64_t* out) {
    if (isFloor(kind_)) {
      *out = block_->datagrams[0].load() + block_->datagrams[1].load();
      return true;
    }
    // The stats are read once the host has echoed 's'. If it does not answer or has no stats, the
    // caller falls back on sent minus dropped.
    if (isPravik(kind_) && child_.command('s', 5000) && block_->statsAvailable) {
      *out = block_->stats.rtpPacketsReceived;
      return true;
    }
    return false;
  }

  // Takes a snapshot of every counter, replays the capture, waits until the receiver has drained
  // its sockets, and reports the differences. The counters run on from one run to the next, so
  // only differences mean anything.
  Figures run(Replayer* replayer, const RateSpec& rate) {
    Figures f;
    pollControls();
    const auto before = udpPortStates(ports_);
    uint64_t app0 = 0;
    // Remembered because a difference needs both ends: if either count fails, the drop counts are
    // used.
    const bool counted = appCount(&app0);
    const uint64_t events0 = isPravik(kind_) ? block_->eventCount.load() : 0;
    std::vector<SendMark> marks;
    // Read after the 's' command above, so answering that command is not charged to the run. For
    // the same reason cpu1 is read before the second appCount().
    const int64_t cpu0 = processCpuNs(pid()), t0 = monotonicNs();
    // One replayer serves all rates, so the flag is put back after the replay.
    replayer->setVideoOnly(rate.videoOnly);
    const ReplayResult r = rate.live ? replayer->runLive(rate.seconds, &marks)
                                     : replayer->runAtRate(rate.rate, rate.packets, &marks);
    replayer->setVideoOnly(false);
    // Drained once the receive queues stayed empty for 20 ms.
    int quiet = 0;
    // Two empty looks in a row are needed, because a queue may be empty for a moment between
    // packets. After 500 looks, about 5 s, it goes on regardless.
    for (int i = 0; i < 500 && quiet < 2; ++i) {
      sleepMs(10);
      bool empty = true;
      for (const auto& s : udpPortStates(ports_)) empty = empty && s.rxQueue == 0;
      quiet = empty ? quiet + 1 : 0;
    }
    // Buffered units leave the jitter buffer up to its span later.
    if (kind_ == Kind::kPravikBuffered) sleepMs(static_cast<int>(kBufferedTargetMs * 2));
    // The window includes the drain and the play-out wait. The idle cost of that extra time goes
    // out again, as subtractIdle() scales by the window's length.
    const int64_t cpu1 = processCpuNs(pid()), t1 = monotonicNs();
    const auto after = udpPortStates(ports_);
    // Entries are paired by index, so before and after must list the ports in the same order.
    for (size_t i = 0; i < ports_.size(); ++i) f.drops += after[i].drops - before[i].drops;
    f.sent = r.sent;
    f.sendRate = r.seconds > 0 ? static_cast<double>(r.sent) / r.seconds : 0;
    uint64_t app1 = 0;
    if (counted && appCount(&app1)) {
      f.received = app1 - app0;
    } else {
      // Guards the unsigned subtraction: more drops than sends, possible when other traffic hits
      // the port, gives 0 and not a huge number.
      f.received = f.sent > f.drops ? f.sent - f.drops : 0;
    }
    f.rawCpuNs = static_cast<double>(cpu1 - cpu0);
    f.windowNs = static_cast<double>(t1 - t0);
    f.subtractIdle(idleNsPerSec_);
    f.unitsSent = r.videoUnits;
    if (isPravik(kind_)) {
      // The acquire order keeps matchLatency()'s reads of the event ring from moving ahead of this
      // load.
      const uint64_t events1 = block_->eventCount.load(std::memory_order_acquire);
      f.unitsOut = events1 - events0;
      matchLatency(marks, events0, events1, &f.latencyUs);
    }
    f.done = true;
    return f;
  }

  long rssKb() const { return residentKb(pid()); }
  SharedBlock* block() { return block_; }
  bool command(char c, int timeoutMs) { return child_.command(c, timeoutMs); }

 private:
  // Connects to the control port, two above the base port, logs in and asks for a player. A call
  // can succeed and still carry a refusal, hence the test of rsp.error each time. Members change
  // only at the end, so a failed attempt leaves no half-open channel in the lists.
  bool openChannel(int index, std::string* error) {
    auto c = std::make_unique<sender::Pravik2Client>();
    sender::Pravik2Message rsp;
    if (!c->connect("127.0.0.1", static_cast<uint16_t>(o_.basePort + 2), 3000) ||
        !c->login("mavel", "", 3000, &rsp) || rsp.error != 0) {
      *error = "login to the bench host failed: " + c->failure();
      return false;
    }
    sender::Pravik2SetupRequest setup;
    setup.name = "bench-" + std::to_string(index);
    setup.playerMode = kind_ == Kind::kPravikBuffered ? kPlayerBuffered : kPlayerDirect;
    if (!c->setup(setup, 3000, &rsp) || rsp.error != 0) {
      *error = "setup refused by the bench host: " + c->failure() + " error " +
               std::to_string(rsp.error);
      return false;
    }
    // ports_ is the flat list for the kernel's counters; channelPorts_ keeps video and audio
    // paired for addStream().
    ports_.push_back(rsp.vport);
    ports_.push_back(rsp.aport);
    channelPorts_.emplace_back(rsp.vport, rsp.aport);
    controls_.push_back(std::move(c));
    return true;
  }

  // Key-frame requests and other receiver messages: read and let go.
  void pollControls() {
    for (auto& c : controls_) {
      sender::Pravik2Message m;
      // A timeout of 0 takes what has already arrived and does not wait for more.
      while (c->poll(0, &m)) {
      }
    }
  }

  // Pairs each onVideo of the first channel with the send of the packet that
  // ended its unit (the unit's number is in its last four bytes). Units sent
  // in an earlier run and played out late are left out.
  void matchLatency(const std::vector<SendMark>& marks, uint64_t from, uint64_t to,
                    std::vector<double>* out) {
    // sendNs_ outlives the run on purpose: a unit buffered in one run and delivered in the next is
    // still recognised by its number and can be sorted out below.
    for (const SendMark& m : marks) {
      if (m.stream == 0) sendNs_[m.unit] = m.ns;
    }
    // Units sent before this moment belong to an earlier run. Without any marks the limit is so
    // high that no event counts.
    const int64_t runStart = marks.empty() ? INT64_MAX : marks.front().ns;
    // The ring holds the latest kEventRing events, older ones having been overwritten, so pairing
    // starts at the oldest one still there.
    if (to - from > kEventRing) from = to - kEventRing;
    for (uint64_t e = from; e < to; ++e) {
      const VideoEvent& ev = block_->events[e % kEventRing];
      auto it = sendNs_.find(platform::loadBe32(ev.tail + 4));
      if (it == sendNs_.end()) continue;
      if (it->second >= runStart) out->push_back((ev.ns - it->second) / 1e3);
      // Erased whether counted or not, so a unit is paired once and the map does not grow with
      // delivered units.
      sendNs_.erase(it);
    }
  }

  // The receiver's stdout and stderr (the last capture's run).
  std::string logPath() const {
    for (const auto& r : kReceivers) {
      if (r.kind == kind_) return o_.dataDir + "/" + r.key + ".log";
    }
    return o_.dataDir + "/receiver.log";
  }

  // A reference: the options must outlive the receiver.
  const DriverOptions& o_;
  Kind kind_;
  Child child_;
  SharedBlock* block_ = nullptr;
  std::vector<int> ports_;
  std::vector<std::pair<int, int>> channelPorts_;
  std::vector<std::unique_ptr<sender::Pravik2Client>> controls_;
  double idleNsPerSec_ = 0;
  std::unordered_map<uint32_t, int64_t> sendNs_;  // unit number -> send time
};

// ---- The player rows: what a user would run, decoding and presenting ----

struct PlayerRow {
  std::string label;
  // When this stays false, error says why, and the table prints that text in place of figures.
  bool done = false;
  std::string error;
  double castSeconds = 0;
  double cpuMsPerSec = 0;   // CPU over the cast, per second of cast
  double idleMsPerSec = 0;  // before the cast
  uint64_t shown = 0;       // pictures presented (pravik_demo's timing log)
  std::vector<double> latencyUs;
  bool probed = false;  // the screen probe watched the player's window
  uint64_t seen = 0;    // pictures the screen probe saw
  std::vector<double> screenLatencyUs;
  // Filled by screenLatency() and read by playerLatency() to line up the timing log with the units
  // sent.
  std::map<size_t, int64_t> seenNs;  // video unit (0: the first sent) -> seen on the screen
};

// The latencies the screen probe saw: each new picture number paired with
// the latest send, before the sighting, of a unit whose picture carries
// that number (unit u, counted from 1 by the replay, is picture u - 1 of
// the capture's loop). Pictures from before the run have no such send.
void screenLatency(const std::vector<ScreenSighting>& seen, const std::vector<SendMark>& marks,
                   uint64_t unitsPerLoop, PlayerRow* row) {
  row->probed = true;
  row->seen = seen.size();
  if (unitsPerLoop == 0) return;
  for (const ScreenSighting& s : seen) {
    int64_t best = -1;
    size_t unit = 0;
    // Counts the video marks just as playerLatency() collects them, so k - 1 is the same unit's
    // index in its sendNs. The two filters must stay alike.
    size_t k = 0;  // video marks so far
    for (const SendMark& m : marks) {
      if (m.stream != 0) continue;
      ++k;
      // Unit 0 would wrap around in the subtraction below, and a picture cannot be seen before it
      // was sent.
      if (m.unit == 0 || m.ns > s.ns) continue;
      // With 240 units a loop, unit 241 is picture 0 again. The second remainder folds the picture
      // number into the range the marker can show.
      const uint64_t picture = (m.unit - 1) % unitsPerLoop % kMarkerNumbers;
      // Numbers repeat, so several sends may fit; the latest one before the sighting is taken.
      if (static_cast<int>(picture) == s.number && m.ns > best) {
        best = m.ns;
        unit = k - 1;
      }
    }
    if (best < 0) continue;
    row->screenLatencyUs.push_back((s.ns - best) / 1e3);
    // emplace keeps the first sighting when a unit turns up twice.
    row->seenNs.emplace(unit, s.ns);
  }
}

// The latencies of pravik_demo's timing log: each presented picture paired
// with the send of its unit's last packet. Units are 1/60 s apart on the
// play clock; the first picture shown is one of the first few units sent.
// With the screen probe's sightings, the offset is the one that puts each
// presented picture closest to the moment the screen showed that unit;
// without, the first that leaves no latency negative (which is a unit late
// when the first unit sent was not shown).
void playerLatency(const std::string& timingLog, const std::vector<SendMark>& marks, int fps,
                   PlayerRow* row) {
  std::ifstream in(timingLog);
  std::vector<std::pair<int64_t, int64_t>> shown;  // shown_us, timestamp_us
  std::string kind;
  // The first word of a line tells its kind. Lines other than video are skipped whole; of a video
  // line three numbers are used and the rest is dropped.
  while (in >> kind) {
    std::string rest;
    if (kind != "video") {
      std::getline(in, rest);
      continue;
    }
    long long cast = 0, at = 0, ts = 0;
    in >> cast >> at >> ts;
    std::getline(in, rest);
    shown.emplace_back(at, ts);
  }
  row->shown = shown.size();
  std::vector<int64_t> sendNs;
  for (const SendMark& m : marks) {
    if (m.stream == 0) sendNs.push_back(m.ns);
  }
  if (shown.empty() || sendNs.empty()) return;
  const double frameUs = 1e6 / fps;
  // Turns a play timestamp into an index in sendNs, counted from the first picture shown. At 60
  // fps a timestamp 50000 us later is three units on, so offset 1 gives index 4. Rounding absorbs
  // timestamps cut to whole microseconds.
  auto unitOf = [&](int64_t ts, size_t offset) {
    return std::llround(static_cast<double>(ts - shown.front().second) / frameUs) +
           static_cast<long long>(offset);
  };
  if (!row->seenNs.empty()) {
    double bestGap = 0;
    int bestOffset = -1;
    for (size_t offset = 0; offset < 4; ++offset) {
      std::vector<double> gaps;
      for (const auto& [at, ts] : shown) {
        const long long k = unitOf(ts, offset);
        // A negative index is caught before the cast, which would turn it into a huge key.
        auto it = k < 0 ? row->seenNs.end() : row->seenNs.find(static_cast<size_t>(k));
        if (it != row->seenNs.end()) gaps.push_back(std::fabs(it->second / 1e3 - at));
      }
      // An offset for which fewer than half of the shown pictures have a sighting is not judged,
      // as a few chance matches could make it look best.
      if (gaps.size() < shown.size() / 2) continue;
      // The median, so that single stray sightings do not decide.
      const double gap = percentile(gaps, 0.5);
      if (bestOffset < 0 || gap < bestGap) {
        bestGap = gap;
        bestOffset = static_cast<int>(offset);
      }
    }
    // If no offset had enough sightings, the method without the probe below takes over.
    if (bestOffset >= 0) {
      for (const auto& [at, ts] : shown) {
        const long long k = unitOf(ts, static_cast<size_t>(bestOffset));
        if (k < 0 || static_cast<size_t>(k) >= sendNs.size()) continue;
        row->latencyUs.push_back(at - sendNs[static_cast<size_t>(k)] / 1e3);
      }
      return;
    }
  }
  // If every offset tried leaves a negative latency, latencyUs stays empty and the table gives the
  // number of pictures alone.
  for (size_t offset = 0; offset < 4 && offset < sendNs.size(); ++offset) {
    std::vector<double> lat;
    bool negative = false;
    for (const auto& [at, ts] : shown) {
      const long long k = unitOf(ts, offset);
      if (k < 0 || static_cast<size_t>(k) >= sendNs.size()) continue;
      const double us = at - sendNs[static_cast<size_t>(k)] / 1e3;
      if (us < 0) negative = true;
      lat.push_back(us);
    }
    if (!negative) {
      row->latencyUs = std::move(lat);
      return;
    }
  }
}

// Runs the capture at its own pace into each player for `seconds`.
std::vector<PlayerRow> runPlayers(const DriverOptions& o, const Capture& cap,
                                  std::vector<std::string>* problems) {
  std::vector<PlayerRow> rows;
  // A path without a slash makes rfind return npos, and npos + 1 is 0, so dir is empty and the
  // demo is looked for in the working directory.
  const std::string dir = o.self.substr(0, o.self.rfind('/') + 1);
  const std::string demo = dir + "pravik_demo";
  const int v = o.udpPort, a = o.udpPort + 2;
  const std::string sdp = o.dataDir + "/player.sdp";
  {
    // The inner block closes the file before any player reads it.
    std::ofstream f(sdp);
    f << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=pravik bench\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      << "m=video " << v << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
      << "a=fmtp:96 packetization-mode=1\r\n"
      << "m=audio " << a << " RTP/AVP 37\r\na=rtpmap:37 mpeg4-generic/48000/2\r\n"
      << "a=fmtp:37 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;"
         "indexlength=3;indexdeltalength=3;config=B99100\r\n";
  }
  // A display of our own for the players that present.
  const std::string display = ":" + std::to_string(70 + (o.basePort % 20));
  // The display number follows from the base port and lies between :70 and :89; base port 7005
  // gives :75.
  Child xvfb;
  const bool haveX = onPath("Xvfb") && xvfb.spawn({"Xvfb", display, "-screen", "0", "1920x1080x24",
                                                   "-nolisten", "tcp"},
                                                  o.dataDir + "/xvfb.log", false, {});
  // The X server gets a fixed half second to open its display before the first player needs it.
  sleepMs(500);
  struct Spec {
    const char* label;
    const char* key;
    bool pravik;
    bool needsX;
    std::vector<std::string> argv;
  };
  const std::string timing = o.dataDir + "/player-timing.log";
  const std::vector<std::string> demoArgs = {
      demo,
      "--port",
      std::to_string(o.basePort),
      "--ns-port",
      std::to_string(o.basePort + 9),
      "--media-ports",
      std::to_string(o.mediaPortMin) + "-" + std::to_string(o.mediaPortMin + 999),
      "--quiet",
      "--no-audio",
      "--timing-log",
      timing};
  // Its window at the picture's size, as GStreamer's X sink and ffplay open
  // theirs: every player draws the same pixels 1:1 (the player's own default
  // window, 1280x720, would have it scale each picture down and draw less).
  std::vector<std::string> demoXArgs = demoArgs;
  demoXArgs.push_back("--window");
  demoXArgs.push_back(std::to_string(cap.spec.width) + "x" + std::to_string(cap.spec.height));
  std::vector<std::string> headless = demoArgs;
  headless.push_back("--headless");
  const std::vector<Spec> specs = {
      {"pravik_demo (Xvfb)", "demo", true, true, demoXArgs},
      {"pravik_demo --headless", "demo-headless", true, false, headless},
      {"ffplay nobuffer",
       "ffplay",
       false,
       true,
       {"ffplay", "-hide_banner", "-loglevel", "error", "-fflags", "nobuffer", "-flags",
        "low_delay", "-framedrop", "-protocol_whitelist", "file,udp,rtp", "-i", sdp}},
      {"gst avdec_h264 (X sink)",
       "gst-play",
       false,
       true,
       {"gst-launch-1.0", "-q", "udpsrc", "port=" + std::to_string(v),
        "caps=application/x-rtp,media=(string)video,clock-rate=(int)90000,"
        "encoding-name=(string)H264,payload=(int)96",
        "!", "rtph264depay", "!", "avdec_h264", "!", "videoconvert", "!", "autovideosink"}},
  };
  for (const Spec& spec : specs) {
    PlayerRow row;
    row.label = spec.label;
    // A player that is not installed gets a row in the table but no entry among the problems.
    if ((spec.needsX && !haveX) || (!spec.pravik && !onPath(spec.argv[0].c_str())) ||
        (spec.pravik && access(demo.c_str(), X_OK) != 0)) {
      row.error = "not available";
      rows.push_back(row);
      continue;
    }
    std::fprintf(stderr, "bench: player, %s\n", spec.label);
    // Both demo rows log to the same file. With the old one gone, playerLatency() cannot take the
    // figures of the previous player for this one's.
    std::remove(timing.c_str());
    if (spec.needsX) {
      // Children inherit the environment, so it is set in the driver just before the spawn and
      // cleared just after, which keeps it from later children.
      setenv("DISPLAY", display.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Child child;
    const bool started =
        child.spawn(spec.argv, o.dataDir + "/player-" + spec.key + ".log", false, {});
    unsetenv("DISPLAY");
    unsetenv("SDL_AUDIODRIVER");
    if (!started) {
      row.error = "cannot start";
      rows.push_back(row);
      continue;
    }
    Replayer replayer(cap);
    std::string error;
    std::unique_ptr<sender::Pravik2Client> control;
    int vport = v, aport = a;
    if (spec.pravik) {
      control = std::make_unique<sender::Pravik2Client>();
      sender::Pravik2Message rsp;
      sender::Pravik2SetupRequest setup;
      setup.name = "bench-player";
      setup.playerMode = kPlayerDirect;
      // The player opens its ports once it has started up.
      bool connected = false;
      // Up to 100 attempts, 100 ms apart after a failure, given up early if the player has ended.
      for (int i = 0; i < 100 && !connected && child.alive(); ++i) {
        connected = control->connect("127.0.0.1", static_cast<uint16_t>(o.basePort + 2), 1000);
        if (!connected) sleepMs(100);
      }
      if (!connected || !control->login("mavel", "", 3000, &rsp) || rsp.error != 0 ||
          !control->setup(setup, 3000, &rsp) || rsp.error != 0) {
        row.error = "set-up failed: " + control->failure();
      }
      // After a failed set-up these ports go unused: row.error is set, and the steps below all
      // test for that.
      vport = rsp.vport;
      aport = rsp.aport;
    }
    sleepMs(1000);  // the peers bind and probe; the player settles
    if (row.error.empty() && !replayer.open(&error)) row.error = error;
    if (row.error.empty() && child.alive()) {
      replayer.addStream(static_cast<uint16_t>(vport), static_cast<uint16_t>(aport));
      const int64_t i0 = processCpuNs(child.pid), w0 = monotonicNs();
      sleepMs(600);
      // The factors turn nanoseconds into ms of CPU per second: 12 ms used in 600 ms is 12000 /
      // 600 = 20.
      row.idleMsPerSec = (processCpuNs(child.pid) - i0) / 1e3 / ((monotonicNs() - w0) / 1e6);
      std::vector<SendMark> marks;
      ScreenProbe probe;
      const bool probing =
          spec.needsX &&
          probe.start(display, static_cast<double>(cap.spec.width) / cap.spec.height, &error);
      // A probe that does not start is reported, but the run goes on without screen figures.
      if (spec.needsX && !probing) problems->push_back("player " + row.label + ": " + error);
      const int64_t c0 = processCpuNs(child.pid), t0 = monotonicNs();
      const ReplayResult r = replayer.runLive(5.0 * o.scale, &marks);
      sleepMs(300);  // the last pictures
      const int64_t c1 = processCpuNs(child.pid), t1 = monotonicNs();
      // Has to come before playerLatency(), which uses the sightings stored in the row to choose
      // its offset.
      if (probing) screenLatency(probe.stop(), marks, cap.videoUnits, &row);
      (void)t1;
      (void)t0;
      row.castSeconds = r.seconds;
      // Includes the idle cost, unlike the receiver rows; the idle rate is printed beside it.
      row.cpuMsPerSec = r.seconds > 0 ? (c1 - c0) / 1e6 / r.seconds : 0;
      // A player that fell over during the cast has no figures to show.
      row.done = child.alive();
      if (!row.done) {
        row.error =
            "the player ended during the cast (see player-" + std::string(spec.key) + ".log)";
      }
      if (spec.pravik) playerLatency(timing, marks, cap.spec.fps, &row);
    } else if (row.error.empty()) {
      row.error = "the player ended (see player-" + std::string(spec.key) + ".log)";
    }
    if (control) control->hangup();
    // These children were started without pipes, so they are ended by signal.
    child.stop(false);
    if (!row.error.empty()) problems->push_back("player " + row.label + ": " + row.error);
    rows.push_back(row);
  }
  xvfb.stop(false);
  return rows;
}

// The format must take exactly one double. NAN stands for no figure throughout and prints as a
// dash.
std::string fmt(const char* f, double v) {
  if (std::isnan(v)) return "-";
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// Chosen from the CPUs this process is allowed to use, not from the machine's total: with 0 to 7
// allowed, n = 2 gives 6 and 7. If the mask cannot be read the list is empty, and spawn() then
// does not pin.
std::vector<int> lastCpus(int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> all;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) all.push_back(c);
  }
  if (static_cast<int>(all.size()) <= n) return all;
  return std::vector<int>(all.end() - n, all.end());
}

struct ScaleFigures {
  bool done = false;
  std::string error;
  long rss0 = -1, rss4 = -1;
  Figures f;
  double cpuPercent = 0;
};

}  // namespace

int runDriver(const DriverOptions& o) {
  // The machine is shared: a higher priority (inherited by every receiver)
  // keeps other work from moving the figures as much. Ignored if refused.
  errno = 0;
  // -1 is a valid priority as well as the error return, so errno, cleared just above, tells the
  // two apart.
  const int niceness = getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && niceness > -10) setpriority(PRIO_PROCESS, 0, -10);
  std::vector<std::string> wanted = o.receivers;
  // The smoke run defaults to the receivers that need no outside tools.
  if (wanted.empty() && o.smoke) wanted = {"recvmsg", "recvmmsg", "pravik0", "pravik1"};
  std::vector<ReceiverInfo> chosen;
  for (const auto& r : kReceivers) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), r.key) == wanted.end()) continue;
    if ((r.kind == Kind::kGst || r.kind == Kind::kGstJitter) && !onPath("gst-launch-1.0")) {
      std::fprintf(stderr, "bench: gst-launch-1.0 not found, GStreamer rows skipped\n");
      continue;
    }
    if (r.kind == Kind::kFfmpeg && !onPath("ffmpeg")) {
      std::fprintf(stderr, "bench: ffmpeg not found, FFmpeg rows skipped\n");
      continue;
    }
    chosen.push_back(r);
  }
  const double k = o.smoke ? 0.02 : o.scale;
  // Scaled, but at least 50 packets: in a smoke run 1500 * 0.02 = 30 becomes 50, and 30000 gives
  // 600.
  auto packets = [&](double n) { return static_cast<uint64_t>(std::max(50.0, n * k)); };
  // First a video-only cast at live pace: without audio the jitter buffer
  // plays video by its own span, the case mode 1's target is for.
  std::vector<RateSpec> rates = {
      {"live-v", 0, 0, std::max(0.3, 2.0 * k), true, true, true},
      {"live", 0, 0, std::max(0.3, 2.0 * k), true},
      {"1k/s", 1000, packets(1500), 0, false},
      {"20k/s", 20000, packets(30000), 0, false},
      {"50k/s", 50000, packets(75000), 0, false},
      {"200k/s", 200000, packets(300000), 0, false},
      {"max", 0, packets(300000), 0, false},
  };
  // Picks 1k/s and 20k/s by position, so a change to the order of the list above must be carried
  // over here.
  if (o.smoke) rates = {rates[2], rates[3]};
  if (!o.rates.empty()) {
    std::vector<RateSpec> picked;
    for (const RateSpec& r : rates) {
      if (std::find(o.rates.begin(), o.rates.end(), r.label) != o.rates.end()) picked.push_back(r);
    }
    rates = picked;
  }

  // results[capture][rate][receiver]
  std::map<int, std::map<size_t, std::map<Kind, Figures>>> results;
  // A std::map keeps its elements in place, so a reference to one capture stays valid while others
  // are added.
  std::map<int, Capture> captures;
  // ms of CPU a second with nothing arriving, before and after the runs
  std::map<int, std::map<Kind, std::pair<double, double>>> idle;
  int status = 0;
  std::vector<std::string> problems;
  for (int kbps : o.bitratesKbps) {
    CaptureSpec spec;
    spec.bitrateKbps = kbps;
    if (o.smoke) {
      spec.width = 320;
      spec.height = 180;
      spec.seconds = 0.5;
    }
    // The name tells captures apart by size and bitrate. Differences in the other settings are
    // found by loadOrEncode(), which compares the file's header with the spec.
    const std::string path = o.dataDir + "/cast-" + std::to_string(spec.width) + "x" +
                             std::to_string(spec.height) + "-" + std::to_string(kbps) + "k.cap";
    std::string error;
    std::fprintf(stderr, "bench: capture %s\n", path.c_str());
    // Without its capture nothing can be replayed, so this ends the whole run, while a failing
    // receiver is noted and skipped.
    if (!loadOrEncode(spec, path, &captures[kbps], &error)) {
      std::fprintf(stderr, "bench: %s\n", error.c_str());
      return 1;
    }
    const Capture& cap = captures[kbps];
    for (const auto& info : chosen) {
      std::fprintf(stderr, "bench: %d kbit/s, %s\n", kbps, info.label);
      Receiver rx(o, info.kind);
      Replayer replayer(cap);
      if (!rx.start(1, {}, &error) || !replayer.open(&error)) {
        problems.push_back(std::string(info.label) + ": " + error);
        status = 1;
        continue;
      }
      // The bench host's ports come from its set-up reply; the others listen on the fixed pair
      // from start().
      const auto& cp = isPravik(info.kind) ? rx.channelPorts().front()
                                           : std::make_pair(o.udpPort, o.udpPort + 2);
      replayer.addStream(static_cast<uint16_t>(cp.first), static_cast<uint16_t>(cp.second));
      const double idleBefore = rx.measureIdle(o.smoke ? 100 : 600);
      for (size_t ri = 0; ri < rates.size(); ++ri) {
        if (rates[ri].pravikOnly && !isPravik(info.kind)) continue;
        // Of several runs the one with the median CPU per packet stands.
        std::vector<Figures> runs;
        for (int rep = 0; rep < std::max(1, o.repeat); ++rep)
          runs.push_back(rx.run(&replayer, rates[ri]));
        // The middle of the sorted runs is kept: index 1 of three, and the upper one of two.
        std::sort(runs.begin(), runs.end(),
                  [](const Figures& a, const Figures& b) { return a.nsPerPacket < b.nsPerPacket; });
        Figures f = std::move(runs[runs.size() / 2]);
        if (f.received == 0) {
          problems.push_back(std::string(info.label) + " at " + rates[ri].label +
                             ": nothing received");
          status = 1;
        }
        results[kbps][ri][info.kind] = std::move(f);
      }
      // Idle again now that the cast has stopped: where the process costs
      // less once media has flowed, the smaller figure is the one taken.
      const double idleAfter = rx.measureIdle(o.smoke ? 100 : 600);
      const double idleNs = std::min(idleBefore, idleAfter);
      idle[kbps][info.kind] = {idleBefore / 1e6, idleAfter / 1e6};
      // run() subtracted the idle rate known at that time. This repeats it from the raw figures
      // with the smaller rate, so all rates of one receiver use the same idle cost.
      for (auto& [ri, byKind] : results[kbps]) {
        auto it = byKind.find(info.kind);
        if (it != byKind.end()) it->second.subtractIdle(idleNs);
      }
      rx.stop();
    }
  }

  // Scale: four casts into one host pinned to two cores, buffering off and
  // on; resident memory before the channels and with them.
  const std::vector<int> scaleCpus = lastCpus(2);
  std::map<Kind, ScaleFigures> scale;
  // Takes the first bitrate of the list, which must not be empty.
  const int scaleKbps = o.bitratesKbps.front();
  for (Kind kind : {Kind::kPravikDirect, Kind::kPravikBuffered}) {
    bool wanted = false;
    for (const auto& c : chosen) wanted = wanted || c.kind == kind;
    if (!wanted) continue;
    std::fprintf(stderr, "bench: scale, %s\n", kind == Kind::kPravikDirect ? "mode 0" : "mode 1");
    // A reference into the map: on a failure below the entry remains with done false, and the
    // printing skips it.
    ScaleFigures& s = scale[kind];
    Receiver rx(o, kind);
    Replayer replayer(captures[scaleKbps]);
    if (!rx.start(0, scaleCpus, &s.error) || !replayer.open(&s.error)) {
      problems.push_back("scale: " + s.error);
      status = 1;
      continue;
    }
    // The result is not used; the second measurement below replaces it. The call lets 300 ms or so
    // pass before the memory without channels is read.
    rx.measureIdle(o.smoke ? 100 : 300);
    s.rss0 = rx.rssKb();
    Receiver& rx4 = rx;
    if (!rx4.addChannels(4, &s.error)) {
      problems.push_back("scale: " + s.error);
      status = 1;
      continue;
    }
    for (const auto& cp : rx4.channelPorts())
      replayer.addStream(static_cast<uint16_t>(cp.first), static_cast<uint16_t>(cp.second));
    const double idleBefore = rx4.measureIdle(o.smoke ? 100 : 600);
    RateSpec live{"live x4", 0, 0, o.smoke ? 0.2 : 3.0 * o.scale, true};
    s.f = rx4.run(&replayer, live);
    s.rss4 = rx4.rssKb();
    s.f.subtractIdle(std::min(idleBefore, rx4.measureIdle(o.smoke ? 100 : 600)));
    // Sent packets over the send rate gives the seconds of sending: 300 ms of CPU over 3 s is 10%
    // of one core.
    s.cpuPercent = s.f.sendRate > 0 ? 100.0 * s.f.cpuMs / 1e3 / (s.f.sent / s.f.sendRate) : 0;
    s.done = true;
    rx4.stop();
  }

  // Trace: lines per second through the public interface.
  double traceCalls = NAN, traceLines = NAN, traceRejected = NAN;
  {
    // Needs no channels. The block's scope ends the host before the players start, which matters
    // because pravik_demo listens on the same base port.
    Receiver rx(o, Kind::kPravikDirect);
    std::string error;
    // The trace figures are ready once the host has echoed 't', for which it gets 20 s.
    if (rx.start(0, {}, &error) && rx.command('t', 20000)) {
      traceCalls = rx.block()->traceCallsPerSec;
      traceLines = rx.block()->traceLinesPerSec;
      traceRejected = rx.block()->traceRejectedPerSec;
    } else {
      problems.push_back("trace: " + error);
      status = 1;
    }
  }

  // Players: the 1080p60 capture at its own pace into what a user would run.
  std::vector<PlayerRow> players;
  const int playerKbps = o.bitratesKbps.front();
  if (o.players && !o.smoke) players = runPlayers(o, captures[playerKbps], &problems);

  // The table.
  char when[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::printf("\npravik bench, %s, %ld cores, library %s, %d run(s) a cell (median)\n", when,
              sysconf(_SC_NPROCESSORS_ONLN), o.library.c_str(), std::max(1, o.repeat));
  for (int kbps : o.bitratesKbps) {
    const Capture& cap = captures[kbps];
    std::printf(
        "capture %d kbit/s: %dx%d@%d, %.1f s a loop, %llu video packets in %llu units, %llu "
        "audio packets, %.1f Mbit/s on the wire\n",
        kbps, cap.spec.width, cap.spec.height, cap.spec.fps, cap.spec.seconds,
        static_cast<unsigned long long>(cap.videoPackets),
        static_cast<unsigned long long>(cap.videoUnits),
        static_cast<unsigned long long>(cap.audioPackets),
        cap.payloadBytes * 8 / cap.spec.seconds / 1e6);
  }
  std::printf(
      "CPU: receiving process, idle cost subtracted; xfloor: ns/pkt over the recvmsg floor's; "
      "xPravik: over Pravik mode 0's.\nlatency (mode 0): send of a unit's last packet to onVideo; "
      "mode 1: play-out delay (target %.0f ms).\n\n",
      kBufferedTargetMs);
  // The column widths here and in the row format below have to be changed together.
  std::printf("%-6s %-7s %-20s %8s %9s %8s %8s %8s %7s %7s %7s %10s %10s %10s\n", "kbit/s", "rate",
              "receiver", "sent", "sent/s", "recv", "drops", "cpu ms", "ns/pkt", "xfloor",
              "xPravik", "AUs out", "lat p50", "p99 / max");
  // Null when no path was given or the file cannot be opened; the table is printed either way.
  FILE* csv = o.csv.empty() ? nullptr : std::fopen(o.csv.c_str(), "w");
  if (csv != nullptr) {
    std::fprintf(csv,
                 "kbps,rate,receiver,sent,sent_per_s,recv,drops,cpu_ms,ns_per_pkt,x_floor,x_pravik,"
                 "units_out,units_sent,lat_p50_us,lat_p99_us,lat_max_us\n");
  }
  for (int kbps : o.bitratesKbps) {
    for (auto& [ri, byKind] : results[kbps]) {
      // The test with count() keeps operator[] from adding an empty entry, which would then show
      // up as a row. Without the floor the ratio is NAN and prints as a dash.
      const double floorNs =
          byKind.count(Kind::kFloorMsg) ? byKind[Kind::kFloorMsg].nsPerPacket : NAN;
      const double pravikNs =
          byKind.count(Kind::kPravikDirect) ? byKind[Kind::kPravikDirect].nsPerPacket : NAN;
      for (const auto& info : chosen) {
        if (!byKind.count(info.kind)) continue;
        const Figures& f = byKind[info.kind];
        std::string units = "-", p50 = "-", tail = "-";
        if (isPravik(info.kind)) {
          units = std::to_string(f.unitsOut) + "/" + std::to_string(f.unitsSent);
          // Latencies are held in microseconds; buffered rows are shown in milliseconds, the
          // direct ones as they are.
          const bool ms = info.kind == Kind::kPravikBuffered;
          const double div = ms ? 1e3 : 1.0;
          const char* unit = ms ? "%.1fms" : "%.0fus";
          p50 = fmt(unit, percentile(f.latencyUs, 0.5) / div);
          tail = fmt(unit, percentile(f.latencyUs, 0.99) / div) + " / " +
                 fmt(unit, percentile(f.latencyUs, 1.0) / div);
        }
        std::printf(
            "%-6d %-7s %-20s %8llu %9.0f %8llu %8llu %8.1f %7s %7s %7s %10s %10s %s\n", kbps,
            rates[ri].label.c_str(), info.label, static_cast<unsigned long long>(f.sent),
            f.sendRate, static_cast<unsigned long long>(f.received),
            static_cast<unsigned long long>(f.drops), f.cpuMs, fmt("%.0f", f.nsPerPacket).c_str(),
            fmt("%.2f", f.nsPerPacket / floorNs).c_str(),
            fmt("%.2f", f.nsPerPacket / pravikNs).c_str(), units.c_str(), p50.c_str(),
            tail.c_str());
        if (csv != nullptr) {
          // The latency columns are in microseconds for both modes here, so rows can be compared
          // without regard to units.
          std::fprintf(
              csv, "%d,%s,%s,%llu,%.0f,%llu,%llu,%.3f,%.1f,%.3f,%.3f,%llu,%llu,%.1f,%.1f,%.1f\n",
              kbps, rates[ri].label.c_str(), info.key, static_cast<unsigned long long>(f.sent),
              f.sendRate, static_cast<unsigned long long>(f.received),
              static_cast<unsigned long long>(f.drops), f.cpuMs, f.nsPerPacket,
              f.nsPerPacket / floorNs, f.nsPerPacket / pravikNs,
              static_cast<unsigned long long>(f.unitsOut),
              static_cast<unsigned long long>(f.unitsSent), percentile(f.latencyUs, 0.5),
              percentile(f.latencyUs, 0.99), percentile(f.latencyUs, 1.0));
        }
      }
    }
  }
  if (csv != nullptr) std::fclose(csv);
  for (int kbps : o.bitratesKbps) {
    std::printf(
        "idle cost (%d kbit/s), CPU ms a second before/after the runs (the lesser is "
        "subtracted):",
        kbps);
    for (const auto& info : chosen) {
      if (!idle[kbps].count(info.kind)) continue;
      std::printf(" %s %.2f/%.2f;", info.key, idle[kbps][info.kind].first,
                  idle[kbps][info.kind].second);
    }
    std::printf("\n");
  }
  std::printf("\nscale: 4 casts of %d kbit/s at live pace into one bench host on cores", scaleKbps);
  for (int c : scaleCpus) std::printf(" %d", c);
  std::printf("\n");
  for (const auto& [kind, s] : scale) {
    if (!s.done) continue;
    // Memory per channel is the growth shared by four, in MiB: 40960 KiB more is 10 MiB each.
    std::printf(
        "  %-20s sent %llu, recv %llu, drops %llu, CPU %.1f%% of one core, %s ns/pkt; RSS %ld KiB "
        "with 0 channels, %ld KiB with 4 (%.1f MiB a channel)\n",
        kind == Kind::kPravikDirect ? "Pravik mode 0" : "Pravik mode 1 (jb)",
        static_cast<unsigned long long>(s.f.sent), static_cast<unsigned long long>(s.f.received),
        static_cast<unsigned long long>(s.f.drops), s.cpuPercent,
        fmt("%.0f", s.f.nsPerPacket).c_str(), s.rss0, s.rss4, (s.rss4 - s.rss0) / 4.0 / 1024.0);
  }
  std::printf(
      "\ntrace (public interface, SetTraceFilter lines): %s lines/s written, %s lines/s into "
      "the sink, %s calls/s with the filter rejecting\n",
      fmt("%.0f", traceCalls).c_str(), fmt("%.0f", traceLines).c_str(),
      fmt("%.0f", traceRejected).c_str());
  if (!players.empty()) {
    const Capture& pc = captures[playerKbps];
    std::printf(
        "\nplayer: the %d kbit/s capture (%dx%d@%d) at its own pace, %.1f s, one cast; CPU of "
        "the player process per second of cast (its idle rate before); latency: send of a "
        "unit's last packet to its picture, on the screen (the screen probe: the picture's "
        "number read from the display) and, for pravik_demo, presented (its --timing-log)\n",
        playerKbps, pc.spec.width, pc.spec.height, pc.spec.fps, 5.0 * o.scale);
    for (const PlayerRow& r : players) {
      if (!r.done) {
        std::printf("  %-24s %s\n", r.label.c_str(), r.error.c_str());
        continue;
      }
      std::printf("  %-24s CPU %6.1f ms/s (idle %.1f ms/s)", r.label.c_str(), r.cpuMsPerSec,
                  r.idleMsPerSec);
      if (r.probed) {
        std::printf(", screen: %llu pictures", static_cast<unsigned long long>(r.seen));
        if (!r.screenLatencyUs.empty()) {
          std::printf(", latency p50 %.1f ms, p99 %.1f ms",
                      percentile(r.screenLatencyUs, 0.5) / 1e3,
                      percentile(r.screenLatencyUs, 0.99) / 1e3);
        }
      }
      // Three cases: latencies that could be paired, pictures logged but not paired, and no timing
      // log, where nothing is added.
      if (!r.latencyUs.empty()) {
        std::printf("; timing log: %llu pictures, latency p50 %.1f ms, p99 %.1f ms",
                    static_cast<unsigned long long>(r.shown), percentile(r.latencyUs, 0.5) / 1e3,
                    percentile(r.latencyUs, 0.99) / 1e3);
      } else if (r.shown > 0) {
        std::printf("; timing log: %llu pictures", static_cast<unsigned long long>(r.shown));
      }
      std::printf("\n");
    }
  }

  for (const auto& p : problems) std::printf("problem: %s\n", p.c_str());
  std::fflush(stdout);
  // 1 if a receiver, the scale run or the trace test failed. Problems with players are listed
  // above but do not change it.
  return status;
}

}  // namespace bench
