/*
 * Brings the recogniser from construction to a loaded decoder, and takes it down again. Init only
 * starts a thread: InitBackground picks the model files, checks them, turns paths and options into
 * decoder arguments, then creates the decoder and its grammar set. The outcome arrives through
 * initSignal, and state moves to Initialized only once both exist. runMutex orders Init against
 * the destructor, while grammarMutex covers the decoder's replacement.
 */
#include "recognizer/recognizer_impl.h"

#include <boost/filesystem/operations.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "logging/logging.h"
#include "recognizer/model_check.h"
#include "varlo/exceptions.h"

#ifndef VARLO_SOURCE_FOLDER
#define VARLO_SOURCE_FOLDER ""
#endif

namespace varlo {

namespace fs = boost::filesystem;

// InitBackground drops a decoder whose dictionaries lack one of these three words, so a change
// here needs the same change in the dictionary files.
const char* const garbageWord = "CIFILLER-C";
const char* const silenceWord = "<sil>";
const char* const sentenceStartWord = "<s>";

// Read on the init thread, so a change has to be made before Init is called.
std::string sourceFolder = VARLO_SOURCE_FOLDER;

namespace {

// Counted in samples; it is both the capacity handed to the base class and the largest block
// accepted: 400000 passes, 400001 throws.
const uint32_t bufferCapacity = 400000;

// The library's own option set and four entries of the engine's.
const arg_t decoderOptions[] = {
    POCKETSPHINX_OPTIONS,
    {"-argfile", ARG_STRING, NULL, "Argument file giving extra arguments."},
    {"-adcdev", ARG_STRING, NULL, "Name of audio device to use for input."},
    {"-infile", ARG_STRING, NULL, "Audio file to transcribe."},
    {"-time", ARG_BOOLEAN, "no", "Print word times in file transcription."},
    CMDLN_EMPTY_OPTION};

// Any kind of entry counts; a file-system error counts as absence.
bool present(const fs::path& path) {
  boost::system::error_code error;
  // The link itself is examined, not its target, so a dangling symbolic link counts as present.
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && status.type() != fs::file_not_found && status.type() != fs::status_error;
}

bool allPresent(const fs::path& folder, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (!present(folder / name)) return false;
  return true;
}

}  // namespace

boost::shared_ptr<Recognizer> createRecognizer(uint32_t blockSize) {
  if (blockSize > bufferCapacity) throw RecognizerBadInitValuesException();
  return boost::shared_ptr<Recognizer>(new RecognizerImpl(blockSize));
}

RecognizerImpl::RecognizerImpl(uint32_t blockSize)
    : Recognizer(bufferCapacity, blockSize, blockSize, Wait),
      blockSize(blockSize),
      logMath(nullptr),
      history(32000),
      localTime([] { return boost::posix_time::microsec_clock::local_time(); }) {
  setupLogging();
  buffer->SetConsuming(false);  // until the first Start
  // In base 1.0001 a probability of 0.5 becomes about -6932. The last 0 asks for no log-addition
  // table.
  logMath = logmath_init(1.0001, 0, 0);
  // Set in the body because members are initialised in declaration order, and localTime is
  // declared after leftoverDeadline.
  leftoverDeadline = localTime();
}

RecognizerImpl::~RecognizerImpl() {
  {
    std::lock_guard<std::recursive_mutex> run(runMutex);
    if (state == Running) {
      // The loop is told to end before the join, which would otherwise wait for a loop still
      // running. Holding runMutex here is possible because the recognizer thread never takes it.
      running = false;
      buffer->SetConsuming(false);
      workerThread.join();
    }
  }
  // An init thread still loading uses the members below until it ends.
  if (workerThread.joinable() && workerThread.get_id() != boost::this_thread::get_id())
    workerThread.join();
  if (decoder) sphinx::ps_free(decoder);
  logmath_free(logMath);
  // Still joinable only when the destructor runs on the worker thread itself, which cannot join
  // itself.
  if (workerThread.joinable()) workerThread.detach();
}

void RecognizerImpl::LogPlugin(const std::string& text) {
  VARLO_LOG(INFO) << text;
  logMessage(logSignal, "PLUGIN", "INFO", text);
}

void RecognizerImpl::ConnectLog(const LogSignal::slot_type& slot) {
  logSignal.disconnect_all_slots();
  logSignal.connect(slot);
}

void RecognizerImpl::SetClock(std::function<boost::posix_time::ptime()> clock) {
  // leftoverDeadline keeps the time the constructor took from the previous clock.
  localTime = std::move(clock);
}

void RecognizerImpl::Init(const fs::path& modelFolder) { Init(modelFolder, OptionPairs()); }

void RecognizerImpl::Init(const fs::path& modelFolder, const OptionPairs& optionPairs) {
  std::lock_guard<std::recursive_mutex> run(runMutex);
  // Once initialised, success is reported at once on the caller's thread, and the folder and
  // options given are ignored.
  if (state != NotInitialized) {
    initSignal(InitResult(StatusOk));
    return;
  }
  if (workerThread.joinable()) {
    // A failed attempt leaves its finished thread joinable, so it is joined below before the
    // handle is reused. A slot that calls Init from the init thread after a failure still finds
    // the flag set and gets the exception instead of joining itself.
    if (initThreadRunning) {
      LogPlugin("Recognizer init thread is already running");
      throw RecognizerInitThreadException();
    }
    workerThread.join();
  }
  // Set before the thread exists: a quick thread could otherwise clear the flag first, and it
  // would then stay true for good.
  initThreadRunning = true;
  // The thread gets its own copies of the folder and options, so the caller's may go away.
  workerThread = boost::thread(&RecognizerImpl::InitBackground, this, modelFolder, optionPairs);
}

std::vector<std::string> RecognizerImpl::DecoderArguments(const std::string& dictionary,
                                                          const std::string& grammar,
                                                          const std::string& acousticModel,
                                                          const OptionPairs& optionPairs) {
  // Names and values alternate, with no program name in front: 18 strings without option pairs, 20
  // with one pair.
  std::vector<std::string> arguments = {
      "-dict", dictionary, "-fsg", grammar, "-hmm", acousticModel,
      "-bestpath", "no", "-compallsen", "no", "-remove_noise", "no",
      "-pip", "3.0", "-lw", "10.0", "-fsgusefiller", "no"};
  // The caller's pairs come last so that they override: the parser is run non-strict, where a
  // repeated name replaces the earlier value, as "-lw" "6.5" would replace "10.0".
  for (const auto& pair : optionPairs) {
    arguments.push_back(pair.first);
    arguments.push_back(pair.second);
  }
  return arguments;
}

// Leaves state at NotInitialized, so Init may be called again.
void RecognizerImpl::InitFailed(int32_t status) {
  const std::string text = "Recognizer Init Failed: " + std::to_string(status);
  VARLO_LOG(ERROR) << text;
  logMessage(logSignal, "PLUGIN", "INFO", text);
  initSignal(InitResult(status));
}

void RecognizerImpl::InitBackground(fs::path modelFolder, OptionPairs optionPairs) {
  // The thread's last act: tells Init that it has ended.
  struct Ended {
    std::atomic<bool>& flag;
    ~Ended() { flag = false; }
  } ended{initThreadRunning};
  VARLO_LOG(INFO) << "varlo::RecognizerImpl::InitBackground";
  VARLO_LOG(INFO) << "base path is " << modelFolder.string();

  const fs::path source(sourceFolder);
  const char* dictionaryFile = "resources/lm/init/init.dic";
  const char* grammarFile = "resources/lm/init/init.fsg";
  const char* modelFile = "resources/am/tovk2.cd_semi_8000";
  fs::path acousticModel, dictionary, grammar;
  // The first complete layout wins: the given folder as the acoustic model itself with the source
  // tree's dictionary and grammar, then the given folder as a whole tree, then the source tree.
  // The last two only ask that the model folder exists; its contents are checked further down.
  if (allPresent(modelFolder,
                 {"feat.params", "mdef", "transition_matrices", "means", "variances", "sendump"}) &&
      allPresent(source, {dictionaryFile, grammarFile})) {
    acousticModel = modelFolder;
    dictionary = source / dictionaryFile;
    grammar = source / grammarFile;
    VARLO_LOG(INFO) << "Files read from command line parameter";
  } else if (allPresent(modelFolder, {dictionaryFile, grammarFile, modelFile})) {
    acousticModel = modelFolder / modelFile;
    dictionary = modelFolder / dictionaryFile;
    grammar = modelFolder / grammarFile;
    VARLO_LOG(INFO) << "Files read from installed location";
  } else if (allPresent(source, {dictionaryFile, grammarFile, modelFile})) {
    acousticModel = source / modelFile;
    dictionary = source / dictionaryFile;
    grammar = source / grammarFile;
    VARLO_LOG(INFO) << "Files read from source location";
  } else {
    LogPlugin("Files are not present");
    initSignal(InitResult(StatusConfigFailed));
    return;
  }

  std::string reason;
  if (!modelFilesWhole(acousticModel, reason)) {
    VARLO_LOG(INFO) << reason;
    InitFailed(StatusDecoderFailed);
    return;
  }

  // Each string is its own copy, released when this thread is done with the parser.
  std::vector<std::string> arguments =
      DecoderArguments(dictionary.string(), grammar.string(), acousticModel.string(), optionPairs);
  std::vector<char*> argv;
  // These pointers lead into the strings of arguments, which must not be changed or added to until
  // parsing is over.
  for (std::string& argument : arguments) argv.push_back(&argument[0]);

  cmd_ln_t* config = cmd_ln_parse_r(NULL, decoderOptions, static_cast<int32>(argv.size()),
                                    argv.data(), FALSE);
  if (!config) {
    InitFailed(StatusConfigFailed);
    return;
  }
  {
    // Held while the decoder loads, so grammar calls on other threads wait rather than meet a
    // half-replaced one.
    std::lock_guard<std::mutex> lock(grammarMutex);
    // A decoder left by an earlier attempt whose grammar set failed.
    if (decoder) {
      sphinx::ps_free(decoder);
      decoder = nullptr;
    }
    decoder = sphinx::ps_init(config);
    // Comes before the decoder is tested, so the configuration is released on failure too.
    cmd_ln_free_r(config);
    // Every grammar holds these: without them the decoder would refuse each one.
    if (decoder && !dictionariesHold(decoder, {garbageWord, sentenceStartWord, silenceWord}, reason)) {
      sphinx::ps_free(decoder);
      decoder = nullptr;
    }
    if (decoder) grammarSet = sphinx::ps_update_fsgset(decoder);
  }
  // Reported after grammarMutex is released: it is not recursive, and a slot that called a grammar
  // method would block on it.
  if (!decoder || !grammarSet) {
    if (!reason.empty()) VARLO_LOG(INFO) << reason;
    InitFailed(StatusDecoderFailed);
    return;
  }
  // Set after the decoder and grammar set exist and before the signal, so a slot already sees the
  // new state.
  state = Initialized;
  VARLO_LOG(INFO) << "Recognizer init done successfully";
  initSignal(InitResult(StatusOk));
}

}  // namespace varlo
