#pragma once
// Speex-in-FLV recording of each run, with a FLAC copy for the log.
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "listener/listener.h"

namespace varlo {

class FlvWriter;

class Encoder : public Listener {
 public:
  using Listener::Listener;
  virtual void SetOption(int option) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Joins the encoder thread; returns the recording as base64 FLV text.
  virtual std::string GetResult(int* durationMs) = 0;
  virtual FlvWriter& GetFlvWriter() = 0;
  virtual const unsigned char* GetFlacData(int* byteCount) = 0;
  virtual void ConnectLog(const LogSignal::slot_type& slot) = 0;  // replaces
};

boost::shared_ptr<Encoder> createEncoder(uint32_t blockSize);

}  // namespace varlo
