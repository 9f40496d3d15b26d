// The temporary folder and the pruning of old log and raw-audio files, on
// real files in folders made for each test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "logging/logging.h"

using namespace varlo;
namespace fs = boost::filesystem;

namespace {

// A fresh folder under /tmp that is removed with everything in it when the object goes out of
// scope, also when an assertion ends the test early.
class Folder {
 public:
  Folder() {
    // mkdtemp writes the unique name over the X characters, so the pattern has to be a writable
    // array and not a literal.
    char pattern[] = "/tmp/varlo-prune-test-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~Folder() { fs::remove_all(path); }
  std::string path;
};

// Runs the test body in a folder of its own as the current directory.
class InFolder {
 public:
  // Declare it after the Folder it enters: destruction runs in reverse, so the old current
  // directory is back before the folder is removed.
  explicit InFolder(const std::string& dir) : previous(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(previous); }

 private:
  fs::path previous;
};

// Leaves a file of one byte; the temporary stream closes it at the end of the statement.
void touch(const fs::path& file) { std::ofstream(file.string()).put('x'); }

// Numbers the files from 0 to count - 1 between prefix and suffix, creating the folder and its
// parents when they are missing.
void makeFiles(const fs::path& dir, const std::string& prefix, int count, const std::string& suffix) {
  if (!fs::exists(dir)) fs::create_directories(dir);
  for (int i = 0; i < count; ++i) touch(dir / (prefix + std::to_string(i) + suffix));
}

// Names come in the order the directory yields them, which is not sorted. Sub-folders and links
// are listed too, so a size taken from here counts them.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir), end; it != end; ++it) names.push_back(it->path().filename().string());
  return names;
}

size_t countMatching(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
  const std::vector<std::string> names = listing(dir);
  return std::count_if(names.begin(), names.end(), [&](const std::string& n) {
    // The length test comes before the subtraction, which would wrap around for a name shorter
    // than the suffix. An empty suffix matches every name with the prefix.
    return n.compare(0, prefix.size(), prefix) == 0 && n.size() >= suffix.size() &&
           n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
  });
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* temp = getenv("TEMP");
    // Copied into a string, because the pointer from getenv may not stay valid once the test
    // changes the variable. An empty optional means unset, which differs from set but empty.
    savedTemp = temp ? std::optional<std::string>(temp) : std::nullopt;
  }
  void TearDown() override {
    if (savedTemp)
      setenv("TEMP", savedTemp->c_str(), 1);
    else
      unsetenv("TEMP");
  }
  std::optional<std::string> savedTemp;
};

// Checks the length limit from both sides: 258 characters are taken as they are, while 259 fall
// back to the default as if TEMP were unset.
TEST_F(TempFolder, TempVariableOrTheDefault) {
  const std::string fits(258, 'a');
  struct Case {
    const char* label;
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {"unset", std::nullopt, "C:/WINDOWS/TEMP"},
      {"empty", std::string(), "C:/WINDOWS/TEMP"},
      {"a folder", std::string("/var/tmp/user"), "/var/tmp/user"},
      {"258 characters", "/" + fits.substr(1), "/" + fits.substr(1)},
      {"259 characters: no room for the terminator", "/" + fits, "C:/WINDOWS/TEMP"},
      {"1000 characters", "/" + std::string(999, 'b'), "C:/WINDOWS/TEMP"},
  };
  for (const Case& c : cases) {
    // An empty string sets TEMP to nothing, while a missing value removes the variable; both must
    // give the default.
    if (c.value)
      setenv("TEMP", c.value->c_str(), 1);
    else
      unsetenv("TEMP");
    EXPECT_EQ(getTempDirectory(), c.expected) << c.label;
  }
}

// Pruning goes well below the limit, not just back to it: 1001 raw files leave 900, so 101 go, and
// 101 logs leave 10, so 91 go.
TEST_F(TempFolder, AboveTheLimitTheFirstListedFilesGo) {
  struct Case {
    const char* prefix;
    const char* suffix;
    size_t limit;
    size_t kept;
  } cases[] = {
      {"varlo-2024-01-01--00-00-", ".raw", 1000, 900},  // raw files
      {"varlo_20240101-000000.", "", 100, 10},          // log files
  };
  for (const Case& c : cases) {
    for (size_t count : {c.limit, c.limit + 1}) {
      Folder folder;
      makeFiles(folder.path, c.prefix, static_cast<int>(count), c.suffix);
      // Taken before the pruning, as the order of this listing decides which files are expected to
      // go.
      const std::vector<std::string> before = listing(folder.path);
      cleanTempFiles(folder.path);
      const std::vector<std::string> after = listing(folder.path);
      // At the limit all stay; above it the first of the listing go.
      const size_t removed = count > c.limit ? count - c.kept : 0;
      // Compared as sets, since the order of the directory may change once files are gone.
      EXPECT_EQ(std::set<std::string>(after.begin(), after.end()),
                std::set<std::string>(before.begin() + removed, before.end()))
          << c.suffix << " " << count;
    }
  }
}

TEST_F(TempFolder, OnlyNamesStartingWithTheExactPrefixCountAndFoldersAreSkipped) {
  Folder folder;
  const fs::path dir = folder.path;
  makeFiles(dir, "varlo-", 1000, ".raw");     // raw list: 1000, all kept
  makeFiles(dir, "varlo-", 101, ".RAW");      // the extension is case-sensitive: these are logs
  makeFiles(dir, "VARLO-", 200, ".raw");      // prefix in capitals: not ours
  makeFiles(dir, "Varlo_", 200, "");
  makeFiles(dir, "my-varlo-", 200, ".raw");   // prefix only in the middle
  makeFiles(dir, "grammar-", 200, "");        // grammar files are never pruned
  // Five folders with raw names beside exactly 1000 raw files: if they counted, the total of 1005
  // would pass the limit and files would go.
  for (int i = 0; i < 5; ++i) fs::create_directory(dir / ("varlo-folder-" + std::to_string(i) + ".raw"));
  // The folder's own name starts with the prefix and it holds 200 logs, twice the limit, so
  // entering it would show in its count.
  makeFiles(dir / "varlo-full", "varlo-", 200, ".log");
  fs::create_directory_symlink(dir / "varlo-full", dir / "varlo-link");  // links are followed

  cleanTempFiles(folder.path);
  // The helper counts by name only, so the five folders are added to the 1000 files.
  EXPECT_EQ(countMatching(dir, "varlo-", ".raw"), 1000u + 5);
  EXPECT_EQ(countMatching(dir, "varlo-", ".RAW"), 10u);
  EXPECT_EQ(countMatching(dir, "VARLO-", ".raw"), 200u);
  EXPECT_EQ(countMatching(dir, "Varlo_", ""), 200u);
  EXPECT_EQ(countMatching(dir, "my-varlo-", ".raw"), 200u);
  EXPECT_EQ(countMatching(dir, "grammar-", ""), 200u);
  EXPECT_TRUE(fs::is_directory(dir / "varlo-link"));
  EXPECT_EQ(listing(dir / "varlo-full").size(), 200u);  // sub-folders are not entered
}

TEST_F(TempFolder, RelativeFolderIsTakenFromTheCurrentDirectory) {
  Folder folder;
  InFolder here(folder.path);
  makeFiles("logs", "varlo_", 101, "");
  cleanTempFiles("logs");
  EXPECT_EQ(listing(fs::path(folder.path) / "logs").size(), 10u);
}

TEST_F(TempFolder, MissingOrBrokenFoldersAreLeftAlone) {
  Folder folder;
  const fs::path dir = folder.path;
  touch(dir / "a-file");
  // The link points at itself, so following it fails with an error instead of reporting a missing
  // file.
  fs::create_symlink(dir / "loop", dir / "loop");  // its status cannot be read
  // A name of 300 characters is longer than the usual limit of 255, so even asking for its status
  // fails.
  const std::string longName = (dir / std::string(300, 'n')).string();
  for (const std::string& path : {(dir / "missing").string(), (dir / "a-file").string(), (dir / "loop").string(),
                                  longName, std::string(), std::string("/")}) {
    EXPECT_NO_THROW(cleanTempFiles(path)) << path;
  }
}

TEST_F(TempFolder, TheTempFolderAndItsLowFolderArePruned) {
  Folder folder;
  const fs::path temp = fs::path(folder.path) / "Temp";
  makeFiles(temp, "varlo_", 101, "");
  // A backslash is an ordinary character in file names here, so this is a folder called "Temp\Low"
  // beside Temp, not inside it. That is why each listing can hold exactly 10 names.
  makeFiles(temp.string() + "\\Low", "varlo_", 101, "");
  setenv("TEMP", temp.c_str(), 1);
  cleanTempFolders();
  EXPECT_EQ(listing(temp).size(), 10u);
  EXPECT_EQ(listing(temp.string() + "\\Low").size(), 10u);
}

TEST_F(TempFolder, OneCharacterTempIsNotPrunedButItsLowFolderIs) {
  Folder folder;
  InFolder here(folder.path);
  makeFiles(".", "varlo_", 101, "");
  makeFiles(".\\Low", "varlo_", 101, "");
  setenv("TEMP", ".", 1);
  cleanTempFolders();
  // Counted by prefix because the current directory also contains the folder named ".\Low". All
  // 101 files stay although they are above the limit.
  EXPECT_EQ(countMatching(".", "varlo_", ""), 101u);
  EXPECT_EQ(listing(".\\Low").size(), 10u);
}

TEST_F(TempFolder, WithoutTempTheDefaultFolderIsPruned) {
  // The default names a folder relative to the current directory here.
  Folder folder;
  InFolder here(folder.path);
  makeFiles("C:/WINDOWS/TEMP", "varlo_", 101, "");
  // The low folder gets raw files instead of logs, so both limits are tried at once: 101 logs
  // leave 10 here and 1001 raw files leave 900.
  makeFiles("C:/WINDOWS/TEMP\\Low", "varlo-", 1001, ".raw");
  unsetenv("TEMP");
  cleanTempFolders();
  EXPECT_EQ(listing("C:/WINDOWS/TEMP").size(), 10u);
  EXPECT_EQ(listing("C:/WINDOWS/TEMP\\Low").size(), 900u);
}

}  // namespace
