#include "core/send_queue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <string>

#include "core/tcp_connection.h"
#include "support/trace_capture.h"

namespace cm {
namespace {

using testing_support::TraceCapture;

// A socket stand-in: each writeSome follows the next scripted step (or the
// default when the script is empty) and appends what it takes to `wire`.
class FakeWriter : public IByteWriter {
 public:
  struct Step {
    ssize_t take;  // bytes to take at most; 0 = write nothing; -1 = fail
    int error;     // errno when take is -1
  };

  ssize_t writeSome(const char* data, size_t length) override {
    ++writes;
    Step step = defaultStep;
    if (!script.empty()) {
      step = script.front();
      script.pop_front();
    }
    if (step.take < 0) {
      errno = step.error;
      return -1;
    }
    size_t n = std::min(length, static_cast<size_t>(step.take));
    wire.append(data, n);
    return static_cast<ssize_t>(n);
  }
  int scheduleWrite() override {
    if (!hasReactor) return -2;
    writable = true;
    return 0;
  }
  int cancelWrite() override {
    if (!hasReactor) return -2;
    writable = false;
    return 0;
  }

  static Step all() { return {SSIZE_MAX, 0}; }
  static Step blocked() { return {-1, EAGAIN}; }

  std::deque<Step> script;
  Step defaultStep = all();
  std::string wire;
  int writes = 0;
  bool writable = true;  // connections start registered for output
  bool hasReactor = true;
};

std::string message(int i, size_t size) {
  std::string m(size, static_cast<char>('a' + i % 26));
  m.back() = '\0';
  return m;
}

TEST(SendQueue, SmallMessagesLeaveInOneWriteAndStopWritableNotifications) {
  SendQueue q;
  FakeWriter w;
  ASSERT_EQ(q.enqueue("one\n", 5), 0);
  ASSERT_EQ(q.enqueue("two\n", 5), 0);
  EXPECT_EQ(q.stagedBytes(), 10u);
  EXPECT_EQ(q.queuedBlocks(), 0u);
  EXPECT_EQ(q.flush(w), 0);
  EXPECT_EQ(w.wire, std::string("one\n\0two\n\0", 10));
  EXPECT_EQ(w.writes, 1);
  EXPECT_FALSE(w.writable);
  EXPECT_TRUE(q.empty());
}

// The staging buffer holds what is staged and no more, and gives its memory
// back once everything has left (or the queue is cleared): an idle session
// keeps no send memory.
TEST(SendQueue, StagingMemoryFollowsWhatIsStagedAndIsReleasedWhenEmpty) {
  SendQueue q;
  FakeWriter w;
  EXPECT_EQ(q.stagingCapacity(), 0u) << "nothing before the first send";
  ASSERT_EQ(q.enqueue("hello", 6), 0);
  EXPECT_GE(q.stagingCapacity(), 6u);
  EXPECT_LT(q.stagingCapacity(), 1024u) << "sized to the message, not to the 64 KiB limit";
  w.script = {{2, 0}};  // the socket takes two bytes
  ASSERT_EQ(q.flush(w), 0);
  EXPECT_EQ(q.stagedBytes(), 4u);
  EXPECT_GT(q.stagingCapacity(), 0u);
  ASSERT_EQ(q.flush(w), 0);
  EXPECT_EQ(w.wire, std::string("hello\0", 6));
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.stagingCapacity(), 0u) << "released once every byte has left";

  const std::string big(SendQueue::kStagingSize, 'b');
  ASSERT_EQ(q.enqueue(big.data(), big.size()), 0);
  EXPECT_EQ(q.stagedBytes(), SendQueue::kStagingSize);
  q.clear();
  EXPECT_EQ(q.stagingCapacity(), 0u);
}

TEST(SendQueue, BackedUpSocketFillsStagingThenQueueThenRefuses) {
  SendQueue q;
  FakeWriter w;
  w.defaultStep = FakeWriter::blocked();
  std::string accepted;
  int refused = 0;
  // 1000-byte messages: 65 fit in the staging buffer, then blocks are queued
  // until they hold 16384 bytes or more (17 blocks), then sends are refused.
  for (int i = 0; i < 100; ++i) {
    const std::string m = message(i, 1000);
    if (q.enqueue(m.data(), m.size()) == 0) {
      accepted += m;
    } else {
      ++refused;
    }
    EXPECT_EQ(q.flush(w), 0);
    EXPECT_TRUE(w.writable);
  }
  EXPECT_EQ(q.stagedBytes(), 65000u);
  EXPECT_EQ(q.queuedBlocks(), 17u);
  EXPECT_EQ(refused, 100 - 65 - 17);

  // The peer reads again: everything accepted arrives once, in order.
  w.defaultStep = {4096, 0};
  int flushes = 0;
  while (!q.empty() && flushes < 1000) {
    const int before = w.writes;
    ASSERT_EQ(q.flush(w), 0);
    EXPECT_LE(w.writes - before, 2) << "at most the staging buffer and one block per flush";
    ++flushes;
  }
  EXPECT_EQ(w.wire, accepted);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.flush(w), 0);
  EXPECT_FALSE(w.writable);
}

TEST(SendQueue, NewBytesNeverOvertakeQueuedOnes) {
  SendQueue q;
  FakeWriter w;
  w.defaultStep = FakeWriter::blocked();
  const std::string big(SendQueue::kStagingSize - 10, 'x');
  ASSERT_EQ(q.enqueue(big.data(), big.size()), 0);
  ASSERT_EQ(q.enqueue("0123456789ab", 12), 0);  // does not fit: queued
  ASSERT_EQ(q.flush(w), 0);
  w.script = {{static_cast<ssize_t>(big.size()), 0}};  // staging leaves, the block would block
  ASSERT_EQ(q.flush(w), 0);
  EXPECT_EQ(q.stagedBytes(), 0u);
  // The staging buffer is empty again, but a block is waiting: small bytes go
  // behind it, not into the staging buffer.
  ASSERT_EQ(q.enqueue("Z", 1), 0);
  EXPECT_EQ(q.stagedBytes(), 0u);
  EXPECT_EQ(q.queuedBlocks(), 2u);
  w.defaultStep = FakeWriter::all();
  while (!q.empty()) ASSERT_EQ(q.flush(w), 0);
  EXPECT_EQ(w.wire, big + "0123456789abZ");
}

// Deterministic mixed load: random message sizes, random socket budgets
// (including would-block). Whatever was accepted reaches the wire in order.
TEST(SendQueue, RandomBudgetsKeepOrderAndLoseNothingAccepted) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t mod) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % mod;
  };
  for (int round = 0; round < 20; ++round) {
    SendQueue q;
    FakeWriter w;
    std::string accepted;
    for (int i = 0; i < 400; ++i) {
      const std::string m = message(i, 1 + next(3000));
      if (q.enqueue(m.data(), m.size()) == 0) accepted += m;
      const uint32_t r = next(4);
      w.defaultStep = r == 0 ? FakeWriter::blocked()
                             : FakeWriter::Step{static_cast<ssize_t>(next(5000) + 1), 0};
      ASSERT_EQ(q.flush(w), 0);
    }
    w.defaultStep = {1500, 0};
    for (int i = 0; i < 10000 && !q.empty(); ++i) ASSERT_EQ(q.flush(w), 0);
    ASSERT_TRUE(q.empty());
    EXPECT_EQ(w.wire, accepted) << "round " << round;
  }
}

struct FailureCase {
  const char* label;
  bool queued;  // fail while sending a queued block (else the staging buffer)
  FakeWriter::Step step;
  int result;
  const char* trace;  // expected line, or nullptr
};

TEST(SendQueue, FailedSendsAreReported) {
  const FailureCase cases[] = {
      {"staging: 0 bytes written", false, {0, 0}, -1, "session, doSend buf len:5 n:0."},
      {"staging: connection reset",
       false,
       {-1, ECONNRESET},
       -1,
       "session, doSend buf len:5 n:-1 errno:104."},
      {"staging: would block", false, {-1, EAGAIN}, 0, nullptr},
      {"staging: interrupted", false, {-1, EINTR}, 0, nullptr},
      {"block: 0 bytes written", true, {0, 0}, -1, nullptr},
      {"block: broken pipe", true, {-1, EPIPE}, -1, nullptr},
      {"block: would block", true, {-1, EWOULDBLOCK}, 0, nullptr},
  };
  for (const auto& c : cases) {
    TraceCapture trace;
    SendQueue q;
    FakeWriter w;
    if (c.queued) {
      const std::string fill(SendQueue::kStagingSize, 'f');
      ASSERT_EQ(q.enqueue(fill.data(), fill.size()), 0);
      ASSERT_EQ(q.enqueue("abcd", 5), 0);
      w.script = {FakeWriter::all(), c.step};
    } else {
      ASSERT_EQ(q.enqueue("abcd", 5), 0);
      w.script = {c.step};
    }
    EXPECT_EQ(q.flush(w), c.result) << c.label;
    if (c.result == 0) {
      // Kept for the next writable notification, then delivered.
      EXPECT_TRUE(w.writable) << c.label;
      EXPECT_EQ(q.flush(w), 0) << c.label;
      EXPECT_EQ(w.wire.substr(w.wire.size() - 5), std::string("abcd", 5)) << c.label;
    } else if (c.queued) {
      EXPECT_EQ(q.queuedBlocks(), 0u) << c.label << ": the failed block is freed";
    }
    if (c.trace != nullptr) {
      EXPECT_TRUE(trace.waitFor(c.trace)) << c.label;
    }
  }
}

// A session's send stores nothing without a connection (-2) or when the
// queue is full (-1); each refusal is traced.
TEST(SendQueue, QueueForRefusesWithoutAConnectionOrWhenFull) {
  SendQueue q;
  {
    TraceCapture trace;
    EXPECT_EQ(q.queueFor(nullptr, "abcd", 5), -2);
    EXPECT_TRUE(q.empty());
    EXPECT_TRUE(trace.waitFor("session send, no connection!"));
  }
  // Never opened: queueFor only asks whether there is one.
  TcpConnection connection(nullptr, nullptr, nullptr);
  const std::string m(1000, 'm');
  int stored = 0;
  while (stored < 1000 && q.queueFor(&connection, m.data(), m.size()) == 0) ++stored;
  ASSERT_LT(stored, 1000) << "the queue never filled";
  const size_t held = q.stagedBytes() + q.queuedBytes();
  EXPECT_EQ(held, static_cast<size_t>(stored) * m.size()) << "the refused bytes are dropped";
  TraceCapture trace;
  EXPECT_EQ(q.queueFor(&connection, m.data(), m.size()), -1);
  EXPECT_EQ(q.stagedBytes() + q.queuedBytes(), held);
  EXPECT_TRUE(trace.waitFor("session send queue full, 1000 bytes dropped."));
}

TEST(SendQueue, WithoutReactorFlushReportsMinusTwo) {
  SendQueue q;
  FakeWriter w;
  w.hasReactor = false;
  EXPECT_EQ(q.flush(w), -2);  // nothing to send: cancelling needs the reactor
  ASSERT_EQ(q.enqueue("x", 1), 0);
  w.script = {FakeWriter::blocked()};
  EXPECT_EQ(q.flush(w), -2);
  EXPECT_EQ(q.stagedBytes(), 1u);
}

TEST(SendQueue, PartialBlockKeepsItsPosition) {
  SendQueue q;
  FakeWriter w;
  const std::string fill(SendQueue::kStagingSize, 'f');
  ASSERT_EQ(q.enqueue(fill.data(), fill.size()), 0);
  ASSERT_EQ(q.enqueue("0123456789", 10), 0);
  w.script = {FakeWriter::all(), {3, 0}, {4, 0}, FakeWriter::blocked(), {100, 0}};
  ASSERT_EQ(q.flush(w), 0);  // staging + first 3 bytes of the block
  EXPECT_EQ(q.queuedBytes(), 7u);
  ASSERT_EQ(q.flush(w), 0);  // 4 more
  ASSERT_EQ(q.flush(w), 0);  // would block
  ASSERT_EQ(q.flush(w), 0);  // rest
  EXPECT_EQ(w.wire, fill + "0123456789");
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(w.writable);
}

TEST(SendQueue, EmptyEnqueueStoresNothing) {
  SendQueue q;
  FakeWriter w;
  EXPECT_EQ(q.enqueue("", 0), 0);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.flush(w), 0);
  EXPECT_EQ(w.writes, 0);
}

}  // namespace
}  // namespace cm
