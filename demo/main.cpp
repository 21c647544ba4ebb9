// pravik_demo: a receiver that shows every cast in a window of its own and
// plays its sound; `pravik_demo --help`. Runs until SIGINT or SIGTERM, then
// stops the library, finishes every recording and exits with 0.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cast_stats.h"
#include "console.h"
#include "demo_options.h"
#include "idle_screen_text.h"
#include "library_callbacks.h"
#include "player_registry.h"
#include "pravik/pravik.h"
#include "sdl_event_loop.h"
#include "timing_log.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitCannotStart = 1;
constexpr int kExitBadOptions = 2;

// Set by main before SetTraceCallback installs printTrace, so the first trace line is already
// filtered at the chosen level. Atomic because the library may call printTrace on a thread of its
// own.
std::atomic<int> gLogLevel{static_cast<int>(demo::LogLevel::kInfo)};

void printTrace(const char* line) {
  if (!demo::traceLineShown(line, static_cast<demo::LogLevel>(gLogLevel.load()))) return;
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// The library's pointer callbacks: the sender's pointer drawn on its cast.
void installCursorCallbacks() {
  PravikCursorCallbacks cb{};
  cb.size = sizeof(cb);
  cb.onCursorPosition = OnPravikCursorPosition;
  cb.onCursorImage = OnPravikCursorImage;
  cb.onCursorHidden = OnPravikCursorHidden;
  PravikSetCursorCallbacks(&cb);
}

// True when another socket holds TCP `port` (the receiver's listeners are
// closed again after a failed start).
bool tcpPortTaken(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const int on = 1;
  // Without this, old connections in TIME_WAIT could make the bind fail with EADDRINUSE and pass
  // for another program holding the port.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Other bind errors do not count as taken, for example EACCES on a port below 1024. errno is
  // read here because close may change it.
  const bool taken =
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 && errno == EADDRINUSE;
  close(fd);
  return taken;
}

// Run after InitPravik has failed: probes the base port and base + 2, so with 8188 it tries 8188
// and 8190 and names those in use. If neither is, the cause lies elsewhere and the general message
// is printed.
void reportStartFailure(const demo::DemoOptions& o) {
  const struct {
    int port;
    const char* what;
  } ports[] = {{o.port, "Pellor"}, {o.port + 2, "Pravik2"}};
  bool named = false;
  for (const auto& p : ports) {
    if (tcpPortTaken(p.port)) {
      demo::error("cannot start the receiver: TCP port %d (%s) is in use by another program",
                  p.port, p.what);
      named = true;
    }
  }
  if (!named) {
    demo::error("cannot start the receiver on TCP ports %d and %d (the trace says why)", o.port,
                o.port + 2);
  }
}

// Passes the options on before InitPravik. An empty string or 0 means not given and leaves the
// library's own default in place. A refusal clears ok but the remaining options are still tried,
// so one run can report several bad ones.
bool setOptions(const demo::DemoOptions& o) {
  bool ok = true;
  auto set = [&](const char* name, const std::string& value) {
    if (PravikSetOption(name, value.c_str()) != 0) {
      demo::error("the library refused %s", name);
      ok = false;
    }
  };
  if (!o.loginUser.empty()) set("login_user", o.loginUser);
  if (!o.authCode.empty()) set("auth_code", o.authCode);
  if (!o.loginPass.empty()) set("login_pass", o.loginPass);
  if (o.authCodeAll) set("auth_code_devices", "all");
  if (o.nameServicePort != 0) set("name_service_port", std::to_string(o.nameServicePort));
  if (o.mediaPortMax != 0) {
    set("media_port_min", std::to_string(o.mediaPortMin));
    set("media_port_max", std::to_string(o.mediaPortMax));
  }
  // FFmpeg conceals what a loss leaves out: keep the picture moving.
  // (Older libraries without the option always wait for a key frame.)
  PravikSetOption("video_after_loss", o.waitKeyFrame ? "wait_key_frame" : "deliver");
  return ok;
}

// Every descriptor the hard limit allows: each sender's control connection
// and media ports take some, and the library serves as many as the limit it
// starts with.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t before = limit.rlim_cur;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    // If the raise fails, go back to the old value so that the report shows the limit really in
    // force.
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  demo::report("descriptor limit %llu (was %llu): serves that many connections and media ports",
               static_cast<unsigned long long>(limit.rlim_cur),
               static_cast<unsigned long long>(before));
}

// Looks at the environment without opening a display; a variable set to an empty string counts as
// unset. SDL_VIDEODRIVER is enough by itself, since it can select a driver that needs neither X
// nor Wayland.
bool hasDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    const char* s = std::getenv(v);
    if (s != nullptr && *s != '\0') return true;
  }
  return false;
}

// --stats: one line per cast each second.
class StatsPrinter {
 public:
  void start() {
    thread_ = std::thread([this] { loop(); });
  }
  void stop() {
    {
      // done_ changes under the lock so that the change cannot slip in between loop()'s test and
      // its sleep, where the notify would be lost.
      std::lock_guard<std::mutex> g(lock_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Before {
    demo::CastFigures figures;
    PravikChannelStats net{};
    bool haveNet = false;
    int64_t at = 0;
  };

  void loop() {
    std::unique_lock<std::mutex> g(lock_);
    auto next = std::chrono::steady_clock::now();
    while (!done_) {
      // The deadline moves on from the last one, not from the present time, so the length of a
      // tick does not add up: after a tick of 30 ms the wait is about 970 ms.
      next += std::chrono::seconds(1);
      if (wake_.wait_until(g, next, [this] { return done_; })) break;
      // tick() runs unlocked so that stop() can set done_ meanwhile. before_ needs no lock, as it
      // is used on this thread alone.
      g.unlock();
      tick();
      g.lock();
    }
  }

  void tick() {
    const int64_t now = demo::monotonicUs();
    std::map<int, Before> seen;
    for (const auto& p : demo::PlayerRegistry::instance().all()) {
      Before b;
      b.at = now;
      b.figures = p->figures();
      // network() is asked only after sampleNetwork() succeeds; otherwise haveNet is false and
      // statsLine gets a null pointer.
      b.haveNet = p->sampleNetwork() && p->network(&b.net);
      auto it = before_.find(p->sessionId());
      if (it != before_.end()) {
        const Before& a = it->second;
        // Microseconds to milliseconds: 1,000,000 between ticks becomes 1000.
        demo::report("%s",
                     demo::statsLine(p->sessionId(), b.figures, a.figures, (now - a.at) / 1000,
                                     b.haveNet ? &b.net : nullptr, a.haveNet ? &a.net : nullptr)
                         .c_str());
      } else {
        // First second of the cast: everything since it began.
        demo::report("%s", demo::statsLine(p->sessionId(), b.figures, demo::CastFigures{}, 1000,
                                           b.haveNet ? &b.net : nullptr, nullptr)
                               .c_str());
      }
      seen[p->sessionId()] = b;
    }
    // seen holds just the casts present in this tick, so an ended cast drops out and the map does
    // not keep growing.
    before_.swap(seen);
  }

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::map<int, Before> before_;
};

}  // namespace

int main(int argc, char** argv) {
  demo::DemoOptions options;
  std::string problem;
  if (!demo::parseDemoOptions(std::vector<std::string>(argv + 1, argv + argc), &options,
                              &problem)) {
    demo::error("%s (see --help)", problem.c_str());
    return kExitBadOptions;
  }
  if (options.help) {
    std::fputs(demo::demoUsage().c_str(), stdout);
    return kExitOk;
  }
  if (options.version) {
    std::printf("%s\n", demo::versionLine("pravik_demo").c_str());
    return kExitOk;
  }
  demo::setConsoleLevel(static_cast<int>(options.logLevel));
  gLogLevel = static_cast<int>(options.logLevel);
  raiseDescriptorLimit();
  if (!options.recordDir.empty()) {
    // The result is ignored because the directory may already exist; the access check below
    // decides. mkdir makes the last path component only, so a missing parent ends in the error.
    mkdir(options.recordDir.c_str(), 0755);
    if (access(options.recordDir.c_str(), W_OK) != 0) {
      demo::error("cannot record to %s: %s", options.recordDir.c_str(), std::strerror(errno));
      return kExitBadOptions;
    }
  }
  demo::TimingLog timing;
  if (!options.timingLog.empty() && !timing.open(options.timingLog)) {
    demo::error("cannot write %s: %s", options.timingLog.c_str(), std::strerror(errno));
    return kExitBadOptions;
  }

  // Block the stop signals before any thread exists (the library's, SDL's),
  // so that every thread inherits the mask and only the waiter below gets them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A write to a connection the peer has closed then fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<demo::SdlEventLoop> display;
  if (!options.headless) {
    if (!hasDisplay()) {
      demo::report("no display (DISPLAY is not set): running headless");
      options.headless = true;
    } else {
      demo::ViewSettings view;
      view.windowWidth = options.windowWidth;
      view.windowHeight = options.windowHeight;
      view.rotate = options.rotate;
      view.flip = options.flip;
      view.fullscreen = options.fullscreen;
      view.grid = options.grid;
      view.idleScreen = !options.noIdleScreen;
      view.volume = options.volume;
      view.audioDevice = options.audioDevice;
      view.waitKeyFrame = options.waitKeyFrame;
      view.timing = &timing;
      display = std::make_unique<demo::SdlEventLoop>(view, !options.noAudio);
      std::string why;
      if (!display->init(&why)) {
        const char* name = std::getenv("DISPLAY");
        demo::error("cannot open the display %s: %s (--headless receives without one)",
                    name != nullptr ? name : "", why.c_str());
        display.reset();
        return kExitCannotStart;
      }
    }
  }

  // display is null when headless, which turns off sound as well as windows. configure runs before
  // InitPravik, so the settings are in place when the first callback arrives.
  demo::PlayerSettings players;
  players.display = display != nullptr;
  players.audio = display != nullptr && !options.noAudio;
  players.recordDir = options.recordDir;
  players.output = display.get();
  demo::PlayerRegistry::instance().configure(players);
  demo::PlayerRegistry::instance().setPrintTotals(options.stats);

  SetTraceFilter(demo::traceFilterFor(options.logLevel));
  SetTraceCallback(printTrace);
  installCursorCallbacks();
  if (!setOptions(options)) return kExitBadOptions;

  // Lives in main's frame until UninitPravik has returned.
  PravikConfig config;
  std::memset(&config, 0, sizeof(config));
  config.listenPort = options.port;
  // snprintf cuts a name that is too long and still ends it with a zero byte.
  std::snprintf(config.receiverName, sizeof(config.receiverName), "%s", options.name.c_str());
  config.onStart = OnPravikStart;
  config.onAudio = OnPravikAudio;
  config.onVideo = OnPravikVideo;
  config.onStop = OnPravikStop;
  if (InitPravik(&config) != 0) {
    reportStartFailure(options);
    display.reset();
    return kExitCannotStart;
  }
  demo::report("%s", demo::startupLine(options).c_str());
  if (display != nullptr) {
    demo::IdleFacts facts;
    facts.name = options.name;
    facts.port = options.port;
    facts.addresses = demo::machineIpv4Addresses();
    facts.codeRequired = !options.authCode.empty();
    facts.passwordRequired = !options.loginPass.empty();
    display->setIdleFacts(facts);
  }

  std::atomic<bool> stop{false};
  std::mutex stopLock;
  std::condition_variable stopped;
  std::thread waiter([&] {
    int sig = 0;
    // sigwait returns non-zero on an error, not on a signal, so try again until a signal is taken.
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    {
      // Taken so that stop cannot change between the headless wait's test and its sleep, which
      // would miss the notify.
      std::lock_guard<std::mutex> g(stopLock);
      stop = true;
    }
    stopped.notify_all();
    // With a window, main sits in run() and not on the condition variable, so it needs a wake of
    // its own.
    if (display != nullptr) display->wake();
  });

  StatsPrinter stats;
  if (options.stats) stats.start();

  if (display != nullptr) {
    display->run(stop);
  } else {
    std::unique_lock<std::mutex> g(stopLock);
    stopped.wait(g, [&] { return stop.load(); });
  }
  // The waiter uses stopped, stopLock and display, so it must be finished before they go away. It
  // ends when a stop signal has been taken.
  waiter.join();

  // Every channel gets its onStop: players end, recordings are finished.
  UninitPravik();
  // Once the library is down no new casts come in, so what is left can be ended. The display is
  // finished after the players, which were given a pointer to it as their output.
  demo::PlayerRegistry::instance().stopAll();
  stats.stop();
  if (display != nullptr) display->finish();
  timing.close();
  demo::report("pravik_demo stopped");
  return kExitOk;
}
