/*
 * Pairs a status code with the data of one kind of event. Signals pass these records by reference
 * to a base, and the virtual destructor makes them polymorphic, so a slot can reach the derived
 * fields with dynamic_cast; a copy made as the base type would lose them.
 */
#pragma once
// Result records carried by the engine's signals and returned by Stop.
#include <cstdint>
#include <string>
#include <vector>

namespace varlo {

enum ResultStatus : int32_t {
  StatusOk = 0,
  StatusDecoderFailed = 3,
  StatusConfigFailed = 4,
  StatusTimeout = 5,
  StatusDeviceUnplugged = 6,
};

struct BaseResult {
  int32_t status = StatusOk;
  BaseResult() = default;
  explicit BaseResult(int32_t s) : status(s) {}
  BaseResult(const BaseResult&) = default;
  BaseResult& operator=(const BaseResult&) = default;
  virtual ~BaseResult() = default;
};

struct InitResult : BaseResult {
  using BaseResult::BaseResult;
};

struct PartialResult : BaseResult {
  using BaseResult::BaseResult;
};

struct FinalResult : BaseResult {
  using BaseResult::BaseResult;
};

struct RecognitionResult {
  std::string hyp;
  std::string hypseg;
  int32_t score = 0;
  std::string uttid;
};

// Only the PartialResult side has a status and a virtual destructor, so an object must not be
// deleted through a RecognitionResult pointer.
struct PartialRecognitionResult : PartialResult, RecognitionResult {};

struct Segment {
  int32_t startFrame = 0;
  int32_t endFrame = 0;
  std::string word;
};

struct FinalSegmentationResult : FinalResult {
  std::vector<std::vector<Segment>> segments;
};

struct FinalRecordingResult : FinalResult {
  std::string encodedData;
  std::string audioTime;
  std::string volume;
  std::string snr;
};

}  // namespace varlo
