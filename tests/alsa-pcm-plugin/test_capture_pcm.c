/*
 * A capture PCM for tests: a timer paces it like a sound card, and it delivers
 * a known signal on every channel, so a reader can check channel order, lost
 * or repeated frames and levels against the formula below.
 *
 *   channel c, stream frame n:  0.25 * sin(2 pi * 250 (c + 1) * n / rate)
 *
 * Configuration keys (all optional): channels (8), rate (48000),
 * period_frames (480), overrun_every_ms (0 = never): after that much time of
 * each run the pointer reports an overrun, as a card whose reader fell
 * behind would. A reader that really falls behind by a whole buffer gets an
 * overrun as well. fail_after_ms (0 = never): after that much time the card
 * overruns and then refuses every prepare, as an unplugged device does. The stream frame counter runs on across overruns, so the
 * signal shows how many frames a recovery skipped. stall_after_ms (0 = never):
 * after that much time of each run the card delivers nothing more and never
 * signals again, as a device whose clock stopped does.
 */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

typedef struct {
  snd_pcm_ioplug_t io;
  int timer_fd;
  unsigned int channels;
  unsigned int rate;
  unsigned int period_frames;
  long overrun_every_ms;
  long fail_after_ms;
  long stall_after_ms;
  int failed;
  int stalled;
  struct timespec started;
  int running;
  uint64_t consumed;      /* frames handed to the reader since the start */
  uint64_t stream_frame;  /* frame number of the next frame handed out, ever */
} test_capture_t;

static uint64_t elapsed_ns(const struct timespec* since) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)(now.tv_sec - since->tv_sec) * 1000000000ull + (uint64_t)now.tv_nsec -
         (uint64_t)since->tv_nsec;
}

static int arm_timer(test_capture_t* t, int on) {
  struct itimerspec spec;
  memset(&spec, 0, sizeof spec);
  if (on) {
    const long period_ns = (long)((uint64_t)t->period_frames * 1000000000ull / t->rate);
    spec.it_interval.tv_nsec = period_ns;
    spec.it_value.tv_nsec = period_ns;
  }
  return timerfd_settime(t->timer_fd, 0, &spec, NULL) < 0 ? -errno : 0;
}

static int tc_start(snd_pcm_ioplug_t* io) {
  test_capture_t* t = io->private_data;
  clock_gettime(CLOCK_MONOTONIC, &t->started);
  t->consumed = 0;
  t->stalled = 0;
  t->running = 1;
  return arm_timer(t, 1);
}

static int tc_stop(snd_pcm_ioplug_t* io) {
  test_capture_t* t = io->private_data;
  t->running = 0;
  return arm_timer(t, 0);
}

static snd_pcm_sframes_t tc_pointer(snd_pcm_ioplug_t* io) {
  test_capture_t* t = io->private_data;
  if (!t->running) return (snd_pcm_sframes_t)(t->consumed % io->buffer_size);
  uint64_t ns = elapsed_ns(&t->started);
  if (t->stall_after_ms > 0 && ns >= (uint64_t)t->stall_after_ms * 1000000ull) {
    /* The clock stopped: no more frames, no more wake-ups. */
    ns = (uint64_t)t->stall_after_ms * 1000000ull;
    if (!t->stalled) {
      t->stalled = 1;
      arm_timer(t, 0);
    }
  }
  if (t->overrun_every_ms > 0 && ns >= (uint64_t)t->overrun_every_ms * 1000000ull) return -EPIPE;
  if (t->fail_after_ms > 0 && ns >= (uint64_t)t->fail_after_ms * 1000000ull) {
    t->failed = 1;
    return -EPIPE;
  }
  const uint64_t produced = ns * t->rate / 1000000000ull;
  /* A whole buffer not taken: the card would overwrite unread frames. */
  if (produced - t->consumed >= io->buffer_size) return -EPIPE;
  return (snd_pcm_sframes_t)(produced % io->buffer_size);
}

static snd_pcm_sframes_t tc_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                     snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  test_capture_t* t = io->private_data;
  for (snd_pcm_uframes_t f = 0; f < size; ++f) {
    const double n = (double)(t->stream_frame + f);
    for (unsigned int c = 0; c < t->channels; ++c) {
      const snd_pcm_channel_area_t* a = &areas[c];
      float* sample = (float*)(void*)((char*)a->addr + (a->first + a->step * (offset + f)) / 8); /* ALSA aligns float areas */
      *sample = (float)(0.25 * sin(2.0 * M_PI * 250.0 * (c + 1) * n / t->rate));
    }
  }
  t->stream_frame += size;
  t->consumed += size;
  return (snd_pcm_sframes_t)size;
}

static int tc_prepare(snd_pcm_ioplug_t* io) {
  test_capture_t* t = io->private_data;
  t->consumed = 0;
  return t->failed ? -ENODEV : 0;
}

static int tc_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                           unsigned short* revents) {
  test_capture_t* t = io->private_data;
  (void)pfd;
  (void)nfds;
  uint64_t expirations;
  while (read(t->timer_fd, &expirations, sizeof expirations) > 0) {
  }
  *revents = t->stalled ? 0 : POLLIN;
  return 0;
}

static int tc_close(snd_pcm_ioplug_t* io) {
  test_capture_t* t = io->private_data;
  close(t->timer_fd);
  free(t);
  return 0;
}

static const snd_pcm_ioplug_callback_t callbacks = {
    .start = tc_start,
    .stop = tc_stop,
    .pointer = tc_pointer,
    .transfer = tc_transfer,
    .close = tc_close,
    .prepare = tc_prepare,
    .poll_revents = tc_poll_revents,
};

static int read_integer(snd_config_t* n, long* value) {
  if (snd_config_get_integer(n, value) < 0) return -EINVAL;
  return 0;
}

static int set_constraints(test_capture_t* t) {
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_FLOAT_LE};
  const unsigned int period_bytes = t->period_frames * t->channels * 4;
  int err;
  if ((err = snd_pcm_ioplug_set_param_list(&t->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&t->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_CHANNELS, t->channels, t->channels)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_RATE, t->rate, t->rate)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, period_bytes, period_bytes)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&t->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 256)) < 0) {
    return err;
  }
  return 0;
}

SND_PCM_PLUGIN_DEFINE_FUNC(cantorix_test) {
  snd_config_iterator_t i, next;
  long channels = 8, rate = 48000, period_frames = 480, overrun_every_ms = 0, fail_after_ms = 0,
       stall_after_ms = 0;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) continue;
    long* target = strcmp(id, "channels") == 0           ? &channels
                   : strcmp(id, "rate") == 0             ? &rate
                   : strcmp(id, "period_frames") == 0    ? &period_frames
                   : strcmp(id, "overrun_every_ms") == 0 ? &overrun_every_ms
                   : strcmp(id, "fail_after_ms") == 0    ? &fail_after_ms
                   : strcmp(id, "stall_after_ms") == 0   ? &stall_after_ms
                                                         : NULL;
    if (target == NULL || read_integer(n, target) < 0) {
      SNDERR("Unknown or invalid field %s", id);
      return -EINVAL;
    }
  }
  if (stream != SND_PCM_STREAM_CAPTURE || channels < 1 || rate < 1 || period_frames < 1) return -EINVAL;

  test_capture_t* t = calloc(1, sizeof *t);
  if (t == NULL) return -ENOMEM;
  t->channels = (unsigned int)channels;
  t->rate = (unsigned int)rate;
  t->period_frames = (unsigned int)period_frames;
  t->overrun_every_ms = overrun_every_ms;
  t->fail_after_ms = fail_after_ms;
  t->stall_after_ms = stall_after_ms;
  t->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (t->timer_fd < 0) {
    free(t);
    return -errno;
  }
  t->io.version = SND_PCM_IOPLUG_VERSION;
  t->io.name = "cantorix test capture";
  t->io.callback = &callbacks;
  t->io.private_data = t;
  t->io.poll_fd = t->timer_fd;
  t->io.poll_events = POLLIN;
  t->io.mmap_rw = 0;
  int err = snd_pcm_ioplug_create(&t->io, name, stream, mode);
  if (err < 0) {
    close(t->timer_fd);
    free(t);
    return err;
  }
  if ((err = set_constraints(t)) < 0) {
    snd_pcm_ioplug_delete(&t->io);
    return err;
  }
  *pcmp = t->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(cantorix_test)
