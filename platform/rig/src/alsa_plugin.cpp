// An ALSA PCM plug-in for the audio rig: a virtual microphone that plays a
// file and a virtual speaker that writes what it plays to a file, 16 kHz mono
// signed 16-bit. A rig device is configured with its folder and id:
//
//   pcm."Name" { type varlo_rig folder "/tmp/rig" device "dev1" capture 1 playback 0 }
//
// and is controlled through files of that folder, read as the device is used:
//   dev1.in      the microphone's sound (raw s16le or WAV); a new file is
//                picked up at the next start, a restart goes on where it was;
//                after its end the microphone is silent
//   paced        (one for the folder) present: every device runs in real
//                time, else as fast as it is used (read at each start); a
//                full-duplex stream runs at the pace of both of its sides
//   paced-after-sound  (one for the folder) present: a fast microphone runs
//                in real time once its sound has ended, so that a listener
//                gets the sound at once and then silence at the pace of a
//                microphone (read at each start)
//   dev1.lost    present: the device is gone; a running stream fails and
//                opening fails
//   dev1.out     what the speaker played is appended here
//   dev1.events  one line per open, start, stop and close
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "wav.h"

namespace {

constexpr unsigned RATE = rig::wav::sampleRate;

struct RigPcm {
  snd_pcm_ioplug_t io;
  std::string folder;
  std::string base;  // folder/device
  bool capture = true;
  bool paced = false;
  bool pacedAfterSound = false;
  int fd = -1;       // the sound (capture) or the played file (playback)
  ino_t soundInode = 0;
  dev_t soundDevice = 0;
  bool soundEnded = false;
  snd_pcm_uframes_t soundEndPosition = 0;  // the first frame after the sound
  timespec soundEndedAt{};
  int pollFd = -1;
  snd_pcm_uframes_t transferred = 0;  // frames moved since prepare
  snd_pcm_uframes_t startPosition = 0;
  snd_pcm_uframes_t availMin = 1;
  timespec started{};
};

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool lost(const RigPcm* r) { return exists(r->base + ".lost"); }

void event(const RigPcm* r, const char* what) {
  const int fd = open((r->base + ".events").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = std::string(r->capture ? "capture " : "playback ") + what + "\n";
  const ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
}

bool readAll(int fd, void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Leaves fd at the first sample: after a WAV header's "data" chunk, or at 0.
bool skipHeader(int fd) {
  auto readBytes = [fd](void* buffer, size_t size) { return readAll(fd, buffer, size); };
  auto skipBytes = [fd](uint64_t size) { return lseek(fd, static_cast<off_t>(size), SEEK_CUR) >= 0; };
  uint32_t dataSize = 0;  // played to the file's end
  const rig::wav::Layout layout = rig::wav::findSamples(readBytes, skipBytes, &dataSize);
  if (layout == rig::wav::Layout::Raw) return lseek(fd, 0, SEEK_SET) == 0;
  return layout == rig::wav::Layout::Wav;
}

int openSound(RigPcm* r) {
  const std::string path = r->base + ".in";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  if (!skipHeader(fd)) {
    close(fd);
    return -EINVAL;
  }
  struct stat st;
  fstat(fd, &st);
  if (r->fd >= 0) close(r->fd);
  r->fd = fd;
  r->soundInode = st.st_ino;
  r->soundDevice = st.st_dev;
  r->soundEnded = false;
  return 0;
}

bool soundReplaced(const RigPcm* r) {
  struct stat st;
  return stat((r->base + ".in").c_str(), &st) == 0 && (st.st_ino != r->soundInode || st.st_dev != r->soundDevice);
}

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }

// Frames the device has produced (capture) or consumed (playback) since
// prepare: all it can at once, or what the clock allows since the start.
snd_pcm_uframes_t position(const RigPcm* r) {
  const snd_pcm_ioplug_t* io = &r->io;
  // A microphone's buffer is never quite full, so that it is not taken for an overrun.
  const snd_pcm_uframes_t most = r->capture ? r->transferred + io->buffer_size - io->period_size : r->transferred;
  timespec now;
  if (!r->paced) {
    if (!(r->capture && r->pacedAfterSound && r->soundEnded)) return most;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double elapsed = seconds(now) - seconds(r->soundEndedAt);
    snd_pcm_uframes_t clock = r->soundEndPosition + static_cast<snd_pcm_uframes_t>(elapsed * io->rate);
    if (clock < r->transferred) clock = r->transferred;  // the rest of the last read is silence already given
    return clock < most ? clock : most;
  }
  if (io->state != SND_PCM_STATE_RUNNING) return r->capture ? r->transferred : 0;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double elapsed = seconds(now) - seconds(r->started);
  const snd_pcm_uframes_t clock = r->startPosition + static_cast<snd_pcm_uframes_t>(elapsed * io->rate);
  return clock < most ? clock : most;
}

snd_pcm_uframes_t avail(const RigPcm* r) {
  const snd_pcm_uframes_t pos = position(r);
  return r->capture ? pos - r->transferred : r->io.buffer_size - (r->transferred - pos);
}

RigPcm* rigOf(snd_pcm_ioplug_t* io) { return static_cast<RigPcm*>(io->private_data); }

int rigStart(snd_pcm_ioplug_t* io) {
  RigPcm* r = rigOf(io);
  if (lost(r)) return -ENODEV;
  clock_gettime(CLOCK_MONOTONIC, &r->started);
  r->startPosition = r->capture ? r->transferred : 0;
  event(r, "start");
  return 0;
}

int rigStop(snd_pcm_ioplug_t* io) {
  event(rigOf(io), "stop");
  return 0;
}

snd_pcm_sframes_t rigPointer(snd_pcm_ioplug_t* io) { return static_cast<snd_pcm_sframes_t>(position(rigOf(io))); }

snd_pcm_sframes_t rigTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                              snd_pcm_uframes_t size) {
  RigPcm* r = rigOf(io);
  if (lost(r)) return -ENODEV;
  char* buffer = static_cast<char*>(areas->addr) + (areas->first + areas->step * offset) / 8;
  const size_t bytes = size * 2;
  if (r->capture) {
    size_t got = 0;
    while (!r->soundEnded && got < bytes) {
      const ssize_t n = read(r->fd, buffer + got, bytes - got);
      if (n <= 0) {
        r->soundEnded = true;
        r->soundEndPosition = r->transferred + got / 2;
        clock_gettime(CLOCK_MONOTONIC, &r->soundEndedAt);
        break;
      }
      got += static_cast<size_t>(n);
    }
    std::memset(buffer + got, 0, bytes - got);
  } else {
    size_t put = 0;
    while (put < bytes) {
      const ssize_t n = write(r->fd, buffer + put, bytes - put);
      if (n <= 0) break;
      put += static_cast<size_t>(n);
    }
  }
  r->transferred += size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int rigPrepare(snd_pcm_ioplug_t* io) {
  RigPcm* r = rigOf(io);
  if (lost(r)) return -ENODEV;
  r->transferred = 0;
  r->paced = exists(r->folder + "/paced");
  r->pacedAfterSound = exists(r->folder + "/paced-after-sound");
  if (r->capture && soundReplaced(r)) return openSound(r);
  // The silence after an ended sound is paced from this start on.
  if (r->soundEnded) {
    r->soundEndPosition = 0;
    clock_gettime(CLOCK_MONOTONIC, &r->soundEndedAt);
  }
  return 0;
}

int rigSwParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
  snd_pcm_sw_params_get_avail_min(params, &rigOf(io)->availMin);
  return 0;
}

int rigPollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int, unsigned short* revents) {
  RigPcm* r = rigOf(io);
  const bool pacedNow = r->paced || (r->capture && r->pacedAfterSound && r->soundEnded);
  if (pacedNow && (pfd[0].revents & POLLIN)) {
    uint64_t expirations;
    const ssize_t n = read(r->pollFd, &expirations, sizeof(expirations));
    (void)n;
  }
  if (lost(r)) return -ENODEV;
  *revents = avail(r) >= r->availMin ? (r->capture ? POLLIN : POLLOUT) : 0;
  return 0;
}

int rigClose(snd_pcm_ioplug_t* io) {
  RigPcm* r = rigOf(io);
  event(r, "close");
  if (r->fd >= 0) close(r->fd);
  if (r->pollFd >= 0) close(r->pollFd);
  delete r;
  return 0;
}

snd_pcm_ioplug_callback_t makeCallbacks() {
  snd_pcm_ioplug_callback_t c;
  std::memset(&c, 0, sizeof(c));
  c.start = rigStart;
  c.stop = rigStop;
  c.pointer = rigPointer;
  c.transfer = rigTransfer;
  c.close = rigClose;
  c.prepare = rigPrepare;
  c.sw_params = rigSwParams;
  c.poll_revents = rigPollRevents;
  return c;
}

const snd_pcm_ioplug_callback_t callbacks = makeCallbacks();

int fail(RigPcm* r, int error) {
  if (r->fd >= 0) close(r->fd);
  if (r->pollFd >= 0) close(r->pollFd);
  delete r;
  return error;
}

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(varlo_rig) {
  (void)root;
  std::string folder, device;
  bool canCapture = false, canPlay = false;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    const char* text = nullptr;
    if (std::strcmp(id, "folder") == 0 && snd_config_get_string(n, &text) == 0) folder = text;
    if (std::strcmp(id, "device") == 0 && snd_config_get_string(n, &text) == 0) device = text;
    if (std::strcmp(id, "capture") == 0) canCapture = snd_config_get_bool(n) > 0;
    if (std::strcmp(id, "playback") == 0) canPlay = snd_config_get_bool(n) > 0;
  }
  if (folder.empty() || device.empty()) return -EINVAL;
  const bool capture = stream == SND_PCM_STREAM_CAPTURE;
  if (capture ? !canCapture : !canPlay) return -ENOENT;

  RigPcm* r = new RigPcm();
  r->folder = folder;
  r->base = folder + "/" + device;
  r->capture = capture;
  if (lost(r)) return fail(r, -ENODEV);
  if (capture) {
    const int error = openSound(r);
    if (error < 0) return fail(r, error);
  } else {
    r->fd = open((r->base + ".out").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (r->fd < 0) return fail(r, -errno);
  }
  // Both directions poll a timer, and the revents callback says which way the
  // device is ready. Paced: it wakes every 5 ms; fast: it is never drained, so
  // it is always ready.
  r->pollFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (r->pollFd < 0) return fail(r, -errno);
  const itimerspec every5ms{{0, 5000000}, {0, 5000000}};
  timerfd_settime(r->pollFd, 0, &every5ms, nullptr);

  r->io.version = SND_PCM_IOPLUG_VERSION;
  r->io.name = "varlo test rig";
  r->io.callback = &callbacks;
  r->io.private_data = r;
  r->io.poll_fd = r->pollFd;
  r->io.poll_events = POLLIN;
  r->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  int error = snd_pcm_ioplug_create(&r->io, name, stream, mode);
  if (error < 0) return fail(r, error);
  const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
  if ((error = snd_pcm_ioplug_set_param_list(&r->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (error = snd_pcm_ioplug_set_param_list(&r->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
      (error = snd_pcm_ioplug_set_param_minmax(&r->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
      (error = snd_pcm_ioplug_set_param_minmax(&r->io, SND_PCM_IOPLUG_HW_RATE, RATE, RATE)) < 0 ||
      (error = snd_pcm_ioplug_set_param_minmax(&r->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 64 * 1024)) < 0 ||
      (error = snd_pcm_ioplug_set_param_minmax(&r->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    snd_pcm_ioplug_delete(&r->io);  // closes through rigClose
    return error;
  }
  event(r, "open");
  *pcmp = r->io.pcm;
  return 0;
}
SND_PCM_PLUGIN_SYMBOL(varlo_rig);
