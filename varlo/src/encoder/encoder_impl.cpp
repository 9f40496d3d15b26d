#include "encoder/encoder_impl.h"

#include <boost/random/uniform_int_distribution.hpp>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "encoder/base64.h"
#include "logging/logging.h"

namespace varlo {

namespace {

constexpr int kSpeexOutputBytes = 320;

// Scales the frame so that its peak comes close to 32000, at most doubling it.
void normalizeFrame(short* frame, uint32_t count) {
  int peak = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int magnitude = frame[i] < 0 ? -static_cast<int>(frame[i]) : frame[i];
    if (magnitude > peak) peak = magnitude;
  }
  float gain = peak == 0 ? 2.0f : 32000.0f / static_cast<float>(peak);
  if (gain > 2.0f) gain = 2.0f;
  for (uint32_t i = 0; i < count; ++i) frame[i] = static_cast<short>(gain * static_cast<float>(frame[i]));
}

}  // namespace

boost::shared_ptr<Encoder> createEncoder(uint32_t blockSize) {
  return boost::shared_ptr<Encoder>(new EncoderImpl(blockSize));
}

// The buffer always pops one Speex frame: a frame of any other size cannot be
// encoded, so another pop size is not used.
EncoderImpl::EncoderImpl(uint32_t /*popSize*/) : Encoder(400000, 800, kFrameSamples, Wait) {
  setupLogging();
  buffer->SetConsuming(false);  // until the first Start
  flvWriter.reset(new FlvWriter());
  flvWriter->UpdateMetadata(0.0);

  speexState = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
  int quality = 4;
  speex_encoder_ctl(speexState, SPEEX_SET_QUALITY, &quality);
  speex_encoder_ctl(speexState, SPEEX_GET_FRAME_SIZE, &frameSize);
  speex_bits_init(&bits);

  random.seed(static_cast<uint32_t>(std::time(nullptr)));
  flacBuffer.reset(new unsigned char[kFlacBufferSize]);
}

EncoderImpl::~EncoderImpl() {
  if (started == 1) {
    Stop();
    if (encoderThread.joinable()) encoderThread.join();
    buffer->Clear();
  } else if (encoderThread.joinable()) {
    encoderThread.join();
  }
  flvWriter->Release();
  flvWriter.reset();
  speex_encoder_destroy(speexState);
  speex_bits_destroy(&bits);
  // Deleting an unfinished stream finishes it through the write callback, so
  // the buffer must still be there.
  if (flacEncoder) FLAC__stream_encoder_delete(flacEncoder);
  flacBuffer.reset();
}

void EncoderImpl::SetOption(int value) { option = value; }

FlvWriter& EncoderImpl::GetFlvWriter() { return *flvWriter; }

const unsigned char* EncoderImpl::GetFlacData(int* byteCount) {
  if (byteCount) *byteCount = flacByteCount;
  return flacBuffer.get();
}

void EncoderImpl::ConnectLog(const LogSignal::slot_type& slot) { connectOnly(logSignal, slot); }

bool EncoderImpl::InitFlac() {
  flacReady = false;
  if (flacEncoder) FLAC__stream_encoder_delete(flacEncoder);
  flacByteCount = 0;
  flacOverflow = false;
  flacEncoder = FLAC__stream_encoder_new();
  if (!flacEncoder) {
    VARLO_LOG(INFO) << "Flac encoder allocation error";
    logMessage(logSignal, "PLUGIN", "ERROR", "Flac encoder allocation error");
    return false;
  }
  FLAC__stream_encoder_set_compression_level(flacEncoder, 5);
  FLAC__stream_encoder_set_channels(flacEncoder, 1);
  FLAC__stream_encoder_set_bits_per_sample(flacEncoder, 16);
  FLAC__stream_encoder_set_sample_rate(flacEncoder, 16000);
  const FLAC__StreamEncoderInitStatus status =
      FLAC__stream_encoder_init_stream(flacEncoder, &EncoderImpl::FlacWrite, nullptr, nullptr, nullptr, this);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    VARLO_LOG(INFO) << "Init flac stream failed, status = " << static_cast<int>(status);
    VARLO_MSG(logSignal, "logger", "DEBUG", "Init flac stream failed, status = " << static_cast<int>(status));
    return false;
  }
  flacReady = true;
  return true;
}

FLAC__StreamEncoderWriteStatus EncoderImpl::FlacWrite(const FLAC__StreamEncoder*, const FLAC__byte bytes[],
                                                      size_t count, uint32_t, uint32_t, void* client) {
  auto* self = static_cast<EncoderImpl*>(client);
  if (!self->flacOverflow && count <= static_cast<size_t>(kFlacBufferSize - self->flacByteCount)) {
    std::memcpy(self->flacBuffer.get() + self->flacByteCount, bytes, count);
    self->flacByteCount += static_cast<int32_t>(count);
  } else {
    self->flacOverflow = true;
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

void EncoderImpl::Start() {
  if (started == 1) {
    int ignored = 0;
    Stop();
    GetResult(&ignored);
  }
  flvWriter->Clear();
  duration = 0;
  InitFlac();
  running = true;
  started = 1;
  buffer->SetConsuming(true);
  encoderThread = std::thread(&EncoderImpl::run, this);
}

// Wakes the thread from a wait for audio: it encodes the whole frames already
// pushed and ends.
void EncoderImpl::Stop() {
  buffer->SetConsuming(false);  // first: the thread's last pops see the stop
  running = false;
}

void EncoderImpl::run() {
  unsigned char output[kSpeexOutputBytes];
  std::memset(output, 0, sizeof output);
  std::vector<short> frame(kFrameSamples);
  std::vector<FLAC__int32> flacFrame(kFrameSamples);
  int frameIndex = 0;
  bool added = true;
  while (running) {
    if (!buffer->Pop(frame.data())) {
      VARLO_LOG(INFO) << "encoder thread, pop back buffer is empty";
      continue;
    }
    added = EncodeFrame(frame.data(), flacFrame.data(), output, frameIndex++);
  }
  // The whole frames pushed before the stop are part of the recording, even
  // when this thread was still behind; the buffer gives none pushed after it.
  // A run that ran out of memory ends where it is.
  while (added && buffer->Pop(frame.data()))
    added = EncodeFrame(frame.data(), flacFrame.data(), output, frameIndex++);
  buffer->SetConsuming(false);
}

bool EncoderImpl::EncodeFrame(short* frame, FLAC__int32* flacFrame, unsigned char* output, int frameIndex) {
  normalizeFrame(frame, kFrameSamples);
  // Taken before Speex sees the frame, so FLAC gets the normalised samples.
  for (uint32_t i = 0; i < kFrameSamples; ++i) flacFrame[i] = frame[i];
  speex_bits_reset(&bits);
  speex_encode_int(speexState, frame, &bits);
  const int n = speex_bits_write(&bits, reinterpret_cast<char*>(output), kSpeexOutputBytes);
  const bool added = AddFrame(output, n, frameIndex);
  if (flacReady) {
    const FLAC__int32* channels[] = {flacFrame};
    FLAC__stream_encoder_process(flacEncoder, channels, kFrameSamples);
  }
  return added;
}

bool EncoderImpl::AddFrame(const unsigned char* bytes, int n, int frameIndex) {
  std::unique_ptr<FlvTag> tag(new (std::nothrow) FlvTag());
  bool added = tag && tag->Fill(n, static_cast<uint32_t>(frameIndex) * 20u, bytes);
  if (added) {
    try {
      flvWriter->AddTag(std::move(tag));
    } catch (const std::bad_alloc&) {
      added = false;  // the tag list could not grow: the same end as a tag that cannot be made
    }
  }
  if (!added) {
    running = false;
    VARLO_LOG(INFO) << "encoding out of memory";
    return false;
  }
  duration += 20;
  return true;
}

std::string EncoderImpl::GetResult(int* durationMs) {
  if (encoderThread.joinable()) encoderThread.join();
  if (started == 0) return std::string();
  buffer->Clear();
  started = 0;
  if (durationMs) *durationMs = duration;
  const int size = flvWriter->GetSize();
  std::vector<unsigned char> stream(size);
  flvWriter->Write(stream.data(), size);
  std::string text = base64Encode(stream.data(), stream.size());
  UploadFlac();
  return text;
}

void EncoderImpl::UploadFlac() {
  // A run whose FLAC stream never came up has no copy to send.
  const bool haveCopy = flacReady;
  if (flacReady) FLAC__stream_encoder_finish(flacEncoder);
  flacReady = false;
  boost::random::uniform_int_distribution<int32_t> draw(drawLow, drawHigh);
  const int32_t d = draw(random);
  const int32_t level = pluginLogLevel.load(std::memory_order_relaxed);
  if (haveCopy && level > 0 && d <= level) {
    VARLO_LOG(INFO) << "Uploading flac";
    logSignal("PLUGIN_FLAC", "INFO", base64Encode(flacBuffer.get(), flacByteCount));
  }
}

}  // namespace varlo
