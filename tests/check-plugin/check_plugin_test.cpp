// The version check plug-in asked by a page, over real installation folders
// in a temporary tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/browser.h"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "not a library";
}

// <root>/Tarvelle/OrvexCheck/1.0.0.0/npOrvexCheck.so: the base folder is
// <root>/Tarvelle, three levels above the library.
class CheckTest : public ::testing::Test {
 protected:
  explicit CheckTest(const std::string& rootName = "plain")
      : root(fs::temp_directory_path() / ("orvexcheck-" + std::to_string(::getpid())) / rootName),
        base(root / "Tarvelle") {
    fs::remove_all(root);
    const fs::path library = base / "OrvexCheck" / "1.0.0.0" / "npOrvexCheck.so";
    fs::create_directories(library.parent_path());
    fs::copy_file(CHECK_MODULE, library);
    browser = std::make_unique<host::Browser>();
    page = std::make_unique<host::Page>(*browser);
    element = page->embed(browser->load(library.string()), "application/x-orvexcheck");
  }
  ~CheckTest() override {
    element.reset();
    page.reset();
    browser.reset();
    fs::remove_all(root.parent_path());
  }
  std::string version(const std::string& name) {
    return element->call("getpluginversion", {name}).convert_cast<std::string>();
  }
  std::string errorOf(const FB::VariantList& args) {
    try {
      element->call("getpluginversion", args);
    } catch (const host::ScriptException& e) {
      return e.what();
    }
    return "(no error)";
  }

  fs::path root, base;
  std::unique_ptr<host::Browser> browser;
  std::unique_ptr<host::Page> page;
  std::unique_ptr<host::Element> element;
};

TEST_F(CheckTest, TheVersionFolderThatHoldsTheRecognitionPlugin) {
  touch(base / "Orvex2" / "2.3.1.1" / "npOrvex2_2.3.1.1.dll");
  touch(base / "Orvex2" / "logs" / "varlo_20260101.log");
  EXPECT_EQ(version("Orvex2"), "2.3.1.1");
  // Every call reads the folders afresh.
  fs::remove_all(base / "Orvex2" / "2.3.1.1");
  EXPECT_EQ(version("Orvex2"), "");
}

TEST_F(CheckTest, WhichEntriesCount) {
  touch(base / "Upper" / "9.9" / "NPORVEX2_2.3.1.1.dll");
  fs::create_directories(base / "FolderMatch" / "3.0" / "npOrvexData");
  touch(base / "FilesOnly" / "npOrvex2_2.3.1.1.dll");
  fs::create_directories(base / "FilesOnly" / "empty");
  touch(base / "Short" / "1.0" / "npOrve");
  fs::create_directories(base / "Empty");
  touch(base / "Nest" / "Inner" / "5.0" / "npOrvex2.so");
  struct Case {
    const char* name;
    const char* answer;
  };
  const Case cases[] = {
      {"Upper", ""},           // the prefix is compared with case
      {"FolderMatch", "3.0"},  // a matching folder counts like a file
      {"FilesOnly", ""},       // only entries inside version folders count
      {"Short", ""},           // a shorter name never matches
      {"Empty", ""},
      {"Missing", ""},
      {"Nest\\Inner", "5.0"},  // backslashes separate parts as slashes do
      {"Nest/Inner", "5.0"},
      {"../Tarvelle/FolderMatch", ""},
      {"..\\FolderMatch", ""},
      {"Nest/../FolderMatch", ""},
      {"/FolderMatch", ""},
      {"\\FolderMatch", ""},
      {"C:\\FolderMatch", ""},
      {"c:FolderMatch", ""},
      {"", "FilesOnly"},  // the base folder itself is the product folder
  };
  for (const Case& c : cases) EXPECT_EQ(version(c.name), c.answer) << "name \"" << c.name << "\"";
}

TEST_F(CheckTest, ANameWithANulCharacterIsNoName) {
  // The system calls would read each path only up to the NUL: "..\0x" would
  // list the base folder's parent, "\0" the base folder itself, each time
  // a version folder's path is used.
  touch(root / "npOrvexOutside");
  touch(base / "npOrvexStray");
  fs::create_directories(base / "FolderMatch" / "3.0" / "npOrvexData");
  ASSERT_EQ(version(".."), "");
  ASSERT_EQ(version("FolderMatch"), "3.0");
  for (const std::string& name : {std::string("..\0x", 4), std::string("\0", 1), std::string("FolderMatch\0", 12),
                                  std::string("FolderMatch/3.0\0/..", 19)})
    EXPECT_EQ(version(name), "") << "a name of " << name.size() << " characters";
}

TEST_F(CheckTest, AFileForAProductFolderIsAFailedCall) {
  touch(base / "Orvex2" / "2.3.1.1" / "npOrvex2_2.3.1.1.dll");
  EXPECT_NE(errorOf({"Orvex2/2.3.1.1/npOrvex2_2.3.1.1.dll"}), "(no error)");
  EXPECT_EQ(version("Orvex2"), "2.3.1.1");
}

TEST_F(CheckTest, TheKitChecksTheArguments) {
  EXPECT_EQ(errorOf({}), "Missing argument 1");
  EXPECT_EQ(errorOf({"Orvex2", "more"}), "Too many arguments: expected at most 1, got 2");
  EXPECT_EQ(errorOf({page->object()}), "Invalid argument 1: Cannot convert from object to string");
}

TEST_F(CheckTest, MembersAndTheFixedVersion) {
  EXPECT_EQ(element->memberNames(),
            (std::vector<std::string>{"toString", "getAttribute", "setAttribute", "getpluginversion", "version"}));
  EXPECT_EQ(element->get("version").convert_cast<std::string>(), "1.0.0.0");
  EXPECT_THROW(element->set("version", "2.0.0.0"), host::ScriptException);
  EXPECT_EQ(element->get("version").convert_cast<std::string>(), "1.0.0.0");
}

class CheckOutsideAsciiTest : public CheckTest {
 protected:
  CheckOutsideAsciiTest() : CheckTest("\xC3\x9C" "ber \xE5\xAE\xB6") {}
};

TEST_F(CheckOutsideAsciiTest, FolderNamesRoundTripAsUtf8) {
  touch(base / "Pr\xC3\xB6" "dukt" / "2.3.1.1-\xC3\x9F" / "npOrvex2_2.3.1.1.dll");
  EXPECT_EQ(version("Pr\xC3\xB6" "dukt"), "2.3.1.1-\xC3\x9F");
}

}  // namespace
