#include "recognition-system/recognition_system_impl.h"

namespace varlo {

RecognitionSystem* createRecognitionSystem() {
  // One statement each: the recorder must be made first, as its constructor
  // sets up the log file.
  boost::shared_ptr<Recorder> recorder = createRecorder();
  boost::shared_ptr<Recognizer> recognizer = createRecognizer(800);
  boost::shared_ptr<Encoder> encoder = createEncoder(320);
  boost::shared_ptr<MicChecker> micChecker = createMicChecker(800);
  return new RecognitionSystemImpl(recorder, recognizer, encoder, micChecker);
}

}  // namespace varlo
