#pragma once
// Speex wide band in FLV for the page, plus a FLAC copy in memory for the log.
#include <FLAC/stream_encoder.h>
#include <speex/speex.h>

#include <atomic>
#include <boost/random/mersenne_twister.hpp>
#include <cstdint>
#include <memory>
#include <thread>

#include "encoder/encoder.h"
#include "flv-writer/flv_writer.h"

namespace varlo {

class EncoderImpl : public Encoder {
 public:
  static constexpr uint32_t kFrameSamples = 320;  // one wide-band Speex frame, 20 ms
  static constexpr int32_t kFlacBufferSize = 2097152;

  explicit EncoderImpl(uint32_t popSize);
  ~EncoderImpl() override;

  void SetOption(int option) override;
  void Start() override;
  void Stop() override;
  std::string GetResult(int* durationMs) override;
  FlvWriter& GetFlvWriter() override;
  const unsigned char* GetFlacData(int* byteCount) override;
  void ConnectLog(const LogSignal::slot_type& slot) override;

 private:
  bool InitFlac();
  void run();
  // Encodes one popped frame; false when its tag could not be added.
  bool EncodeFrame(short* frame, FLAC__int32* flacFrame, unsigned char* output, int frameIndex);
  // False (and the run ends) when the tag could not be added.
  bool AddFrame(const unsigned char* bytes, int n, int frameIndex);
  void UploadFlac();
  static FLAC__StreamEncoderWriteStatus FlacWrite(const FLAC__StreamEncoder* encoder, const FLAC__byte bytes[],
                                                  size_t count, uint32_t samples, uint32_t currentFrame,
                                                  void* client);

  int32_t frameSize = 0;
  std::atomic<bool> running{false};
  int32_t started = 0;
  std::thread encoderThread;
  void* speexState = nullptr;
  SpeexBits bits;
  std::unique_ptr<FlvWriter> flvWriter;
  int32_t duration = 0;
  LogSignal logSignal;
  std::unique_ptr<unsigned char[]> flacBuffer;
  int32_t flacByteCount = 0;
  // Once a write did not fit, the rest of the run is dropped too, so the copy
  // stays a clean prefix of the stream.
  bool flacOverflow = false;
  // The FLAC stream of this run was initialised and is not finished yet.
  bool flacReady = false;
  boost::random::mt19937 random;
  int32_t option = 0;
  int32_t drawLow = 0;
  int32_t drawHigh = 100;
  FLAC__StreamEncoder* flacEncoder = nullptr;
};

}  // namespace varlo
