#include "platform/socket_util.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/thread_util.h"

namespace platform {
namespace {

// An unconnected TCP socket; options can be set and read back without
// sending anything.
class TcpSocket {
 public:
  TcpSocket() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {}
  ~TcpSocket() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  // Returns -1 on failure. The tests expect positive option values, so a failed read cannot pass
  // for a match.
  int intOption(int levelNo, int name) const {
    int value = -1;
    socklen_t len = sizeof(value);
    if (getsockopt(fd_, levelNo, name, &value, &len) != 0) return -1;
    return value;
  }

 private:
  int fd_;
};

TEST(SocketUtilTest, SetNonBlockingSetsTheFlagAndIsIdempotent) {
  TcpSocket s;
  ASSERT_GE(s.fd(), 0);
  // A new socket starts out blocking, so the flag seen below must come from the helper.
  ASSERT_EQ(0, fcntl(s.fd(), F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(0, setNonBlocking(s.fd()));
  EXPECT_NE(0, fcntl(s.fd(), F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(0, setNonBlocking(s.fd()));
  EXPECT_NE(0, fcntl(s.fd(), F_GETFL) & O_NONBLOCK);
}

TEST(SocketUtilTest, KeepAliveRoundsMillisecondsUpToWholeSeconds) {
  struct Case {
    int idleMs, intervalMs;
    int idleS, intervalS;
  };
  // Each of the two values is rounded separately: 1001 ms goes up to 2 s while 2000 ms is already
  // whole and stays 2 s. Zero and negative values end at 1 s.
  const Case cases[] = {
      {30000, 5000, 30, 5},                // the accepted sockets' setting
      {1500, 999, 2, 1},                   // fractions round up
      {1001, 2000, 2, 2},   {0, 1, 1, 1},  // below one second becomes one second
      {-5, -1000, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.idleMs) + "/" + std::to_string(c.intervalMs));
    TcpSocket s;
    ASSERT_EQ(0, setKeepAlive(s.fd(), c.idleMs, c.intervalMs));
    EXPECT_EQ(1, s.intOption(SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_EQ(c.idleS, s.intOption(IPPROTO_TCP, TCP_KEEPIDLE));
    EXPECT_EQ(c.intervalS, s.intOption(IPPROTO_TCP, TCP_KEEPINTVL));
  }
}

TEST(SocketUtilTest, DeadPeerTimeoutSetsProbesAndUserTimeoutOfTheSameTotal) {
  TcpSocket s;
  ASSERT_EQ(0, setDeadPeerTimeout(s.fd(), 5000, 3000, 4));
  EXPECT_EQ(1, s.intOption(SOL_SOCKET, SO_KEEPALIVE));
  EXPECT_EQ(5, s.intOption(IPPROTO_TCP, TCP_KEEPIDLE));
  EXPECT_EQ(3, s.intOption(IPPROTO_TCP, TCP_KEEPINTVL));
  EXPECT_EQ(4, s.intOption(IPPROTO_TCP, TCP_KEEPCNT));
  EXPECT_EQ(17000, s.intOption(IPPROTO_TCP, TCP_USER_TIMEOUT));
  EXPECT_EQ(-1, setDeadPeerTimeout(-1, 5000, 3000, 4));
}

TEST(SocketUtilTest, ReceiveBufferIsAtLeastTheRequest) {
  TcpSocket s;
  ASSERT_EQ(0, setReceiveBuffer(s.fd(), 256 * 1024));
  // Linux doubles the requested size for its own bookkeeping, so the value read back is compared
  // as a minimum, not for equality.
  EXPECT_GE(s.intOption(SOL_SOCKET, SO_RCVBUF), 256 * 1024);
  errno = 0;
  EXPECT_EQ(-1, setReceiveBuffer(s.fd(), -1));
  EXPECT_EQ(EINVAL, errno);
}

TEST(SocketUtilTest, InvalidDescriptorFailsEveryOption) {
  EXPECT_EQ(-1, setNonBlocking(-1));
  EXPECT_EQ(-1, setKeepAlive(-1, 30000, 5000));
  EXPECT_EQ(-1, setReceiveBuffer(-1, 65536));
  // A descriptor that is not a socket.
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  // A pipe end is an open descriptor, so the failure is about its type and gives ENOTSOCK instead
  // of EBADF.
  EXPECT_EQ(-1, setKeepAlive(pipeFds[0], 30000, 5000));
  EXPECT_EQ(ENOTSOCK, errno);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(SocketUtilTest, WouldBlockCodes) {
  struct Case {
    int err;
    bool wouldBlock;
  };
  // EINTR and EINPROGRESS are temporary conditions too, but they must not count as would-block.
  const Case cases[] = {{EAGAIN, true},      {EWOULDBLOCK, true},  {0, false},       {EINTR, false},
                        {ECONNRESET, false}, {EINPROGRESS, false}, {ENOTCONN, false}};
  for (const Case& c : cases) EXPECT_EQ(c.wouldBlock, isWouldBlock(c.err)) << c.err;
}

TEST(SocketUtilTest, ReadFromEmptyNonBlockingSocketIsWouldBlock) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  ASSERT_EQ(0, setNonBlocking(fds[0]));
  char byte;
  // The other end stays open and silent. Had it been closed, read would return 0 for end of file
  // instead of failing.
  EXPECT_EQ(-1, read(fds[0], &byte, 1));
  EXPECT_TRUE(isWouldBlock(errno));
  close(fds[0]);
  close(fds[1]);
}

TEST(ThreadUtilTest, ThreadIdIsTheKernelId) {
  // On Linux the main thread's kernel id equals the process id.
  EXPECT_EQ(static_cast<uint32_t>(getpid()), currentThreadId());  // gtest runs on the main thread
  uint32_t other = 0;
  std::thread t([&] { other = currentThreadId(); });
  t.join();
  EXPECT_NE(0u, other);
  EXPECT_NE(currentThreadId(), other);
}

TEST(ThreadUtilTest, LongThreadNamesAreCutToTheKernelLimit) {
  std::string seen;
  bool ok = false;
  bool nullOk = true;
  std::thread t([&] {
    // The kernel keeps 16 bytes with the NUL, so 15 characters survive. The null call that follows
    // must fail and leave this name in place.
    ok = setCurrentThreadName("a-thread-name-that-is-far-too-long");
    nullOk = setCurrentThreadName(nullptr);
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    seen = name;
  });
  t.join();
  EXPECT_TRUE(ok);
  EXPECT_FALSE(nullOk);
  EXPECT_EQ("a-thread-name-t", seen);
}

TEST(SocketUtilTest, FormatIpv4WritesDottedTextFromHostOrder) {
  const struct {
    uint32_t addr;
    size_t size;
    const char* text;
  } cases[] = {
      {0xC0000201u, kIpv4TextSize, "192.0.2.1"},
      {0x7F000001u, kIpv4TextSize, "127.0.0.1"},
      {0u, kIpv4TextSize, "0.0.0.0"},
      {0xFFFFFFFFu, kIpv4TextSize, "255.255.255.255"},  // the longest text fits
      {0xC0000201u, 6, "192.0"},                        // cut to the room given
      {0xC0000201u, 1, ""},
  };
  for (const auto& c : cases) {
    // The four spare bytes keep out[c.size] inside the array even for the full size, and the x
    // filling makes a write past the limit visible.
    char out[kIpv4TextSize + 4];
    std::memset(out, 'x', sizeof(out));
    formatIpv4(c.addr, out, c.size);
    EXPECT_STREQ(c.text, out) << std::hex << c.addr << " in " << c.size;
    EXPECT_EQ('x', out[c.size]) << "nothing written past the room given";
  }
  formatIpv4(1, nullptr, 0);  // nothing to write to
}

}  // namespace
}  // namespace platform
