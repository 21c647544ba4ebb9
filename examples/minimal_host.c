/*
 * minimal_host: the smallest useful Pravik host.
 *
 * It starts a receiver, prints the library's trace lines, counts what each
 * callback delivers and prints the totals when a channel stops and when the
 * program ends (Ctrl-C or SIGTERM).
 *
 *   minimal_host [base-port [receiver-name]]      (defaults: 8188 "minimal-host")
 *
 * The callbacks run on the library's IO thread: they only count and return,
 * because everything else the receiver does waits while they run.
 */
#include <pravik/pravik.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static atomic_long gStarts, gVideoUnits, gVideoBytes, gAudioBlocks, gStops;

static int onStart(int id, const char* address) {
  atomic_fetch_add(&gStarts, 1);
  printf("minimal_host: channel %d started (%s)\n", id, address);
  return 0;
}

static int onVideo(int id, const uint8_t* data, int length, int64_t timestamp) {
  (void)id;
  (void)data;
  (void)timestamp;
  atomic_fetch_add(&gVideoUnits, 1);
  atomic_fetch_add(&gVideoBytes, length);
  return length;
}

static int onAudio(int id, const uint8_t* pcm, int length, int64_t timestamp) {
  (void)id;
  (void)pcm;
  (void)timestamp;
  atomic_fetch_add(&gAudioBlocks, 1);
  return length;
}

static void printTotals(const char* when) {
  printf("minimal_host: %s: starts %ld, video units %ld (%ld bytes), audio blocks %ld, stops %ld\n",
         when, atomic_load(&gStarts), atomic_load(&gVideoUnits), atomic_load(&gVideoBytes),
         atomic_load(&gAudioBlocks), atomic_load(&gStops));
  fflush(stdout);
}

static void onStop(int id) {
  atomic_fetch_add(&gStops, 1);
  printf("minimal_host: channel %d stopped\n", id);
  printTotals("totals");
}

static void printTrace(const char* line) { fprintf(stderr, "%s\n", line); }

int main(int argc, char** argv) {
  /* The config must stay valid until UninitPravik returns: static storage. */
  static PravikConfig config;
  sigset_t stopSignals;
  int signal = 0;

  memset(&config, 0, sizeof(config));
  config.listenPort = argc > 1 ? atoi(argv[1]) : 8188;
  snprintf(config.receiverName, sizeof(config.receiverName), "%s",
           argc > 2 ? argv[2] : "minimal-host");
  config.onStart = onStart;
  config.onAudio = onAudio;
  config.onVideo = onVideo;
  config.onStop = onStop;

  /* Block the stop signals before the library starts its threads, so that
   * they inherit the mask and only sigwait below receives them. */
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, NULL);

  setvbuf(stdout, NULL, _IOLBF, 0);
  SetTraceFilter(PRAVIK_TRACE_ERROR | PRAVIK_TRACE_CRITICAL | PRAVIK_TRACE_WARNING);
  SetTraceCallback(printTrace);
  if (InitPravik(&config) != 0) {
    fprintf(stderr, "minimal_host: cannot start a receiver on port %d\n", config.listenPort);
    return 1;
  }
  printf("minimal_host: receiver \"%s\" on port %d; Ctrl-C stops it\n", config.receiverName,
         config.listenPort);

  sigwait(&stopSignals, &signal);
  UninitPravik();
  printTotals("at exit");
  return 0;
}
