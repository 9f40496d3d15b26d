// Life cycle of the recognizer on the real decoder and the build's models.
#include "recognizer_fixture.h"

#include <functional>

namespace recognizer_test {
namespace {

namespace fs = boost::filesystem;

// sourceFolder and pluginLogLevel are globals that a test may change, so TearDown puts the folder
// back and sets the level to 0. The recognizer and the waiter live in the fixture so that a test
// can go on using them after initStatus returns.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quietDecoder();
    savedSource = sourceFolder;
  }
  void TearDown() override {
    sourceFolder = savedSource;
    pluginLogLevel = 0;
  }
  // Runs one Init on a new recognizer and returns its status.
  int32_t initStatus(const fs::path& folder, const OptionPairs& pairs = {}) {
    recognizer = makeRecognizer();
    waiter.reset(new InitWaiter);
    // Connected before Init, because the status can arrive from another thread as soon as Init has
    // been called.
    waiter->connect(*recognizer);
    recognizer->Init(folder, pairs);
    return waiter->wait();
  }
  std::string savedSource;
  boost::shared_ptr<RecognizerImpl> recognizer;
  std::unique_ptr<InitWaiter> waiter;
};

TEST_F(InitTest, BlockSizeLimitIs400000) {
  EXPECT_NO_THROW(createRecognizer(400000));
  EXPECT_THROW(createRecognizer(400001), RecognizerBadInitValuesException);
}

TEST_F(InitTest, ArgumentListHoldsTheNinePairsThenTheCallersPairs) {
  const std::vector<std::string> expected = {
      "-dict", "d.dic", "-fsg", "g.fsg", "-hmm", "am", "-bestpath", "no", "-compallsen", "no",
      "-remove_noise", "no", "-pip", "3.0", "-lw", "10.0", "-fsgusefiller", "no"};
  EXPECT_EQ(expected, RecognizerImpl::DecoderArguments("d.dic", "g.fsg", "am", {}));
  // The nine fixed pairs take 18 strings, so the caller's pair sits at 18 and 19. Coming last
  // matters: a caller's -hmm has to win over the fixed one, which the test with a model folder
  // that does not exist relies on.
  auto withPair = RecognizerImpl::DecoderArguments("d.dic", "g.fsg", "am", {{"-beam", "1e-60"}});
  ASSERT_EQ(20u, withPair.size());
  EXPECT_EQ("-beam", withPair[18]);
  EXPECT_EQ("1e-60", withPair[19]);
}

TEST_F(InitTest, InstalledLayoutInitialisesOnTheInitThreadAndASecondInitAnswersAtOnce) {
  LogCapture log;
  sourceFolder = "";
  ASSERT_EQ(0, initStatus(pluginRoot()));
  EXPECT_NE(std::this_thread::get_id(), waiter->threads[0]);
  EXPECT_TRUE(log.has("Files read from installed location"));
  EXPECT_TRUE(log.has("Recognizer init done successfully"));
  EXPECT_EQ(Initialized, RecognizerTestAccess::state(*recognizer));

  recognizer->Init(pluginRoot());  // answered synchronously, no thread
  // The lock guards the vectors that the status callback fills. Their first entry comes from the
  // init thread, the second from the call just made.
  std::lock_guard<std::mutex> lock(waiter->mutex);
  ASSERT_EQ(2u, waiter->statuses.size());
  EXPECT_EQ(0, waiter->statuses[1]);
  EXPECT_EQ(std::this_thread::get_id(), waiter->threads[1]);
}

TEST_F(InitTest, MissingAcousticModelGives4AndFilesAreNotPresent) {
  TempFolder folder;
  fs::create_directories(folder.path / "resources/lm/init");
  fs::copy_file(pluginRoot() + "/resources/lm/init/init.dic", folder.path / "resources/lm/init/init.dic");
  fs::copy_file(pluginRoot() + "/resources/lm/init/init.fsg", folder.path / "resources/lm/init/init.fsg");
  // Rules out the source layout, so the acoustic model cannot be found there instead.
  sourceFolder = (folder.path / "no-such-tree").string();
  LogCapture log;
  pluginLogLevel = 100;
  std::vector<std::string> messages;
  // Does by hand what initStatus does, since the log callback has to be connected before Init
  // runs.
  recognizer = makeRecognizer();
  recognizer->ConnectLog([&](const std::string& c, const std::string& l, const std::string& m) {
    messages.push_back(c + "|" + l + "|" + m);
  });
  waiter.reset(new InitWaiter);
  waiter->connect(*recognizer);
  recognizer->Init(folder.path);
  EXPECT_EQ(4, waiter->wait());
  EXPECT_TRUE(log.has("Files are not present"));
  EXPECT_EQ(std::vector<std::string>{"PLUGIN|INFO|Files are not present"}, messages);
  EXPECT_EQ(NotInitialized, RecognizerTestAccess::state(*recognizer));
}

TEST_F(InitTest, ModelFolderLayoutNeedsTheSourceTreesDictionaryAndGrammar) {
  // A folder with the model's files directly and an installed resources tree.
  TempFolder folder;
  const fs::path model = pluginRoot() + "/resources/am/tovk2.cd_semi_8000";
  // These links directly in the folder serve the first Init; the resources tree below serves the
  // second, when the source tree is gone.
  for (const char* f : {"feat.params", "mdef", "transition_matrices", "means", "variances", "sendump",
                        "noisedict"})
    fs::create_symlink(model / f, folder.path / f);
  fs::create_directories(folder.path / "resources/am");
  fs::create_directory_symlink(pluginRoot() + "/resources/lm", folder.path / "resources/lm");
  fs::create_directory_symlink(model, folder.path / "resources/am/tovk2.cd_semi_8000");

  LogCapture log;
  sourceFolder = pluginRoot();
  EXPECT_EQ(0, initStatus(folder.path));
  EXPECT_TRUE(log.has("Files read from command line parameter"));

  // Without a source tree there is no dictionary and grammar to go with the model files, so the
  // same folder is now read as an installed layout.
  sourceFolder = (folder.path / "no-such-tree").string();
  EXPECT_EQ(0, initStatus(folder.path));
  EXPECT_TRUE(log.has("Files read from installed location"));
}

TEST_F(InitTest, SourceLayoutServesAFolderWithoutModels) {
  TempFolder folder;
  LogCapture log;
  sourceFolder = pluginRoot();
  EXPECT_EQ(0, initStatus(folder.path));
  EXPECT_TRUE(log.has("Files read from source location"));
}

TEST_F(InitTest, UnparsableOptionGives4) {
  LogCapture log;
  // The option -nfft takes a number, so the arguments already fail to parse. That gives 4, where a
  // decoder that cannot start gives 3.
  EXPECT_EQ(4, initStatus(pluginRoot(), {{"-nfft", "many"}}));
  EXPECT_EQ(google::GLOG_ERROR, log.severityOf("Recognizer Init Failed: 4"));
  EXPECT_EQ(NotInitialized, RecognizerTestAccess::state(*recognizer));
}

TEST_F(InitTest, DecoderThatCannotStartGives3AndALaterInitStartsAfresh) {
  LogCapture log;
  EXPECT_EQ(3, initStatus(pluginRoot(), {{"-hmm", "/no/such/model"}}));
  EXPECT_EQ(google::GLOG_ERROR, log.severityOf("Recognizer Init Failed: 3"));
  EXPECT_EQ(NotInitialized, RecognizerTestAccess::state(*recognizer));

  // Once that init thread has ended, a new Init loads again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The status can arrive while the init thread is still finishing, and until it has ended Init
  // throws RecognizerInitThreadException. Hence the retry after each millisecond, with a limit of
  // 30 seconds so that a stuck thread fails the test.
  for (;;) {
    try {
      recognizer->Init(pluginRoot());
      break;
    } catch (const RecognizerInitThreadException&) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The same waiter already holds status 3 from the first Init, so this waits for a second one.
  EXPECT_EQ(0, waiter->wait(2));
  EXPECT_EQ(Initialized, RecognizerTestAccess::state(*recognizer));
}

// A plug-in folder in the folder with a copy of the build's acoustic model
// (returned) and, unless told otherwise, its initial dictionary and grammar.
fs::path copyOfTheModels(const TempFolder& folder, bool linkTheGrammarFiles = true) {
  const fs::path model = pluginRoot() + "/resources/am/tovk2.cd_semi_8000";
  const fs::path copy = folder.path / "resources/am/tovk2.cd_semi_8000";
  fs::create_directories(copy);
  // Real copies, not links: the tests cut, empty or replace these files, and resizing through a
  // link would change the build's own model. Subfolders are not descended into, so the model
  // folder has to be flat.
  for (fs::directory_iterator it(model), end; it != end; ++it) fs::copy_file(it->path(), copy / it->path().filename());
  // The link has to be left out when a test writes its own initial dictionary, which would
  // otherwise land in the build's resources.
  if (linkTheGrammarFiles)
    fs::create_directory_symlink(pluginRoot() + "/resources/lm", folder.path / "resources/lm");
  return copy;
}

TEST_F(InitTest, ABinaryModelFileCutShortGives3) {
  // The decoder library trusts these two files' headers and reads past the
  // end of a short copy (a segmentation fault at a tenth of sendump).
  const fs::path model = pluginRoot() + "/resources/am/tovk2.cd_semi_8000";
  // The file's size is divided by fraction: 2 keeps half of it, 100 a hundredth.
  const struct {
    const char* file;
    int fraction;
  } cuts[] = {{"mdef", 2}, {"mdef", 100}, {"sendump", 2}, {"sendump", 100}};
  for (const auto& cut : cuts) {
    TempFolder folder;
    const fs::path copy = copyOfTheModels(folder);
    fs::resize_file(copy / cut.file, fs::file_size(copy / cut.file) / cut.fraction);
    LogCapture log;
    EXPECT_EQ(3, initStatus(folder.path)) << cut.file << " / " << cut.fraction;
    EXPECT_TRUE(log.has("model file " + (copy / cut.file).string() + " is cut short")) << cut.file;
  }
  // The whole copy loads.
  TempFolder folder;
  fs::create_directories(folder.path / "resources/am");
  fs::create_directory_symlink(model, folder.path / "resources/am/tovk2.cd_semi_8000");
  fs::create_directory_symlink(pluginRoot() + "/resources/lm", folder.path / "resources/lm");
  EXPECT_EQ(0, initStatus(folder.path));
}

TEST_F(InitTest, DictionariesWithoutTheGrammarsFillerWordsGive3) {
  // Every grammar holds the garbage word, "<s>" and "<sil>": a decoder
  // without them would refuse each one.
  const std::string fillers = "<s> SIL\n</s> SIL\n<sil> SIL\n[NOISE] +NSN+\n";
  // Each change edits the copied noisedict before Init. The accepted cases show the rule: the
  // garbage word has to be in the noise dictionary or in the initial one, and its phone may be
  // +NSN+ or +SPN+.
  const struct {
    const char* name;
    std::function<void(const fs::path& noiseDictionary)> change;
    const char* initialWords;  // of the initial dictionary; null: the build's
    int32_t status;
  } cases[] = {
      {"emptied", [](const fs::path& f) { fs::resize_file(f, 0); }, nullptr, 3},
      {"missing", [](const fs::path& f) { fs::remove(f); }, nullptr, 3},
      {"unreadable (a folder)",
       [](const fs::path& f) {
         // A folder under the file's name exists but cannot be read as a file, which differs from
         // the missing case.
         fs::remove(f);
         fs::create_directory(f);
       },
       nullptr, 3},
      {"without the garbage word", [&](const fs::path& f) { std::ofstream(f.string()) << fillers; }, nullptr, 3},
      {"the garbage word on another phone",
       [&](const fs::path& f) { std::ofstream(f.string()) << fillers << "CIFILLER-C +NSN+\n"; }, nullptr, 0},
      {"the garbage word in the initial dictionary", [&](const fs::path& f) { std::ofstream(f.string()) << fillers; },
       "varlo-ready R EH D IY\nCIFILLER-C +SPN+\n", 0},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    // A case with words of its own gets no link to the build's lm folder, so init.fsg has to be
    // copied in beside the new init.dic.
    const fs::path copy = copyOfTheModels(folder, c.initialWords == nullptr);
    if (c.initialWords) {
      const fs::path lm = folder.path / "resources/lm/init";
      fs::create_directories(lm);
      fs::copy_file(pluginRoot() + "/resources/lm/init/init.fsg", lm / "init.fsg");
      std::ofstream((lm / "init.dic").string()) << c.initialWords;
    }
    c.change(copy / "noisedict");
    LogCapture log;
    EXPECT_EQ(c.status, initStatus(folder.path)) << c.name;
    if (c.status == 3) {
      EXPECT_TRUE(log.has("the decoder's dictionaries lack the word CIFILLER-C")) << c.name;
      EXPECT_EQ(google::GLOG_ERROR, log.severityOf("Recognizer Init Failed: 3")) << c.name;
      EXPECT_EQ(NotInitialized, RecognizerTestAccess::state(*recognizer)) << c.name;
      // The decoder had started before its words were found lacking, and a failed Init must not
      // leave it behind.
      EXPECT_EQ(nullptr, RecognizerTestAccess::decoder(*recognizer)) << c.name;
    } else {
      // A model with the words takes a grammar.
      recognizer->AddDictionary({{"hello", "HH AH L OW"}});
      Grammar grammar;
      grammar.end = 1;
      Transition arc;
      arc.word = "hello";
      arc.to = 1;
      grammar.transitions.push_back(arc);
      // Building and selecting a grammar proves more than status 0 does, since its filler arcs
      // need words that the decoder holds.
      EXPECT_NO_THROW(recognizer->SwitchGrammar(recognizer->AddGrammar(grammar))) << c.name;
    }
  }
}

// Before initialisation the two calls differ: Start throws, while Stop has nothing to stop, logs
// that and returns.
TEST_F(InitTest, StartBeforeInitialisationThrows) {
  recognizer = makeRecognizer();
  LogCapture log;
  EXPECT_THROW(recognizer->Start(), RecognizerNotInitializedException);
  EXPECT_TRUE(log.has("Recognizer not initialized"));
  EXPECT_NO_THROW(recognizer->Stop());
  EXPECT_TRUE(log.has("Recognizer Not Initialized"));
}

}  // namespace
}  // namespace recognizer_test
