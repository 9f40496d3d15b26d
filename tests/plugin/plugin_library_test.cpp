// The plug-in library as a browser and an installer see it: identity,
// version block, resources, instances, window events, registration, and the
// program it can be loaded into.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/algorithm/string.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "host/browser.h"
#include "kit/registry.h"
#include "rig/rig.h"

namespace {

namespace fs = std::filesystem;
// Loads each built library through a simulated browser and compares what it presents with a table
// of expected identities, so both libraries go through the same parameterised tests. The fixture
// creates the browser first and loads the library through it; pages and elements are then built on
// that pair. Tests that register or install put a temporary folder's path into the environment
// before calling the library, then read the stored registry back and compare keys and values.
// Loading into a program that already has PortAudio is tried in a child process, because the load
// is expected to abort it. A global test environment holds simulated sound devices while the tests
// run.
typedef std::vector<std::string> Strings;

// What each library must present, from its build configuration.
struct Identity {
  // Path of the library file. Tests load it, copy it to another folder and expect its absolute
  // form in the registry.
  const char* module;
  // fileName carries no extension: the registration test adds ".dll" for the AppID key. progId is
  // the version-independent form, and the tests append ".1" for the versioned one.
  std::string name, mime, description, version, fileName, project, progId, typeLibrary, typeLibraryHelp, helpName;
  // The three identifiers are stored without braces: the type library text shows them bare, while
  // registry keys and values need braces added. allowedDomains is a comma-separated list.
  std::string classId, libId, appId, webDomain, allowedDomains, legal;
};

// googletest finds this operator by argument-dependent lookup and prints the name for a failing
// parameter; without it the failure would show the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const Identity& i) { return out << i.name; }

// The rows are initialised by position, and nearly all fields are strings, so a field inserted or
// swapped in Identity still compiles while shifting the values here. Keep both in step.
const Identity identities[] = {
    {PLUGIN_MODULE, "Orvex2", "application/x-orvex2", "Tarvelle Plug-in", "2.3.1.1", "npOrvex2_2.3.1.1", "npOrvex2",
     "Quillane.Orvex2", "OrvexLib", "Orvex 2.0 Type Library", "Orvex", ORVEX_CLASS_ID, ORVEX_LIB_ID, ORVEX_APP_ID,
     ORVEX_WEB_DOMAIN, ORVEX_ALLOWED_DOMAINS, ORVEX_LEGAL},
    {CHECK_MODULE, "OrvexCheck", "application/x-orvexcheck", "Tarvelle Plug-in Helper", "1.0.0.0", "npOrvexCheck",
     "npOrvexCheck", "Quillane.OrvexCheck", "OrvexCheckLib", "OrvexCheck 1.0 Type Library", "OrvexCheck",
     ORVEXCHECK_CLASS_ID, ORVEXCHECK_LIB_ID, ORVEXCHECK_APP_ID, ORVEXCHECK_WEB_DOMAIN, ORVEXCHECK_ALLOWED_DOMAINS,
     ORVEXCHECK_LEGAL},
};

// A fresh folder for the registry file, named by the kit's setting.
class RegistryFolder {
 public:
  // The process id keeps test programs that run at the same time apart. Within one process the
  // path is the same each time, so two of these objects must not be alive together: the second
  // would delete the first one's files.
  RegistryFolder() : m_dir(fs::temp_directory_path() / ("orvex-registry-" + std::to_string(::getpid()))) {
    // Clears what an earlier process with the same id may have left; a folder that does not exist
    // is no error. The folder is not created here.
    fs::remove_all(m_dir);
    // The library runs in this process and so shares its environment. The 1 replaces a value that
    // is already set, so a setting from outside cannot redirect the test.
    setenv("FB_REGISTRY_DIR", m_dir.c_str(), 1);
  }
  ~RegistryFolder() {
    unsetenv("FB_REGISTRY_DIR");
    fs::remove_all(m_dir);
  }
  // Reads the file anew at each call and returns a value, so a result obtained earlier keeps
  // showing the older state.
  FB::Registry load() const { return FB::FileRegistryStore(m_dir.string()).load(); }
  // Must be the name the store itself uses, or the test with damaged contents would write a file
  // that the library does not read.
  std::string file() const { return (m_dir / "registry.json").string(); }

 private:
  fs::path m_dir;
};

// Reports a missing key or value as a note in brackets instead of failing, so the comparison at
// the caller prints what was absent. An empty value name means the key's default value.
std::string text(const FB::Registry& r, const std::string& key, const std::string& value = "") {
  const FB::RegistryKey* k = r.find(key);
  if (!k) return "(no key " + key + ")";
  auto v = k->values.find(value);
  if (v == k->values.end()) return "(no value " + value + ")";
  // A number gives a fixed note, so a value stored as a DWORD does not pass for the text "0" or
  // "1".
  return v->second.type == FB::RegistryValue::String ? v->second.text : "(dword)";
}

class LibraryTest : public ::testing::TestWithParam<Identity> {
 protected:
  // Refers to googletest's own copy of the parameter, which outlives the test. It comes first
  // because the members below are initialised from it.
  const Identity& id = GetParam();
  const std::string classId = "{" + id.classId + "}";
  // Declared before the library, which is loaded through it; destruction runs the other way round,
  // so the library handle is dropped first.
  host::Browser browser;
  host::PluginLibraryPtr library = browser.load(id.module);
};

TEST_P(LibraryTest, IdentityServedToBrowsers) {
  // The form is type, file extensions, description, separated by colons. The two colons together
  // mean that no extension is claimed, in line with the empty FileExtents of the version block.
  EXPECT_EQ(library->funcs().getMIMEDescription(), id.mime + "::" + id.description + ";");
  EXPECT_EQ(library->mimeTypes(), Strings{id.mime});
  EXPECT_EQ(library->pluginName(id.mime), id.name);
  EXPECT_EQ(library->description(id.mime), id.description);
  // The lookup must match the whole type with its letter case: one character more, an empty type
  // and the upper-case form all count as unknown.
  const std::string upper = boost::algorithm::to_upper_copy(id.mime);
  for (const std::string& other : {std::string("application/x-other"), id.mime + "x", std::string(), upper})
    EXPECT_EQ(library->description(other), "Unknown Description") << other;
}

TEST_P(LibraryTest, VersionBlock) {
  const FB::VersionBlock& v = library->versionBlock();
  Strings numbers;
  boost::split(numbers, id.version, boost::is_any_of("."));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v.fileVersion[i], std::stoi(numbers[i]));
    EXPECT_EQ(v.productVersion[i], v.fileVersion[i]);
  }
  // From here to the code page the values are literals because both libraries share them.
  EXPECT_EQ(v.fileFlags, 0u);
  EXPECT_EQ(v.fileOS, 0x4u);
  EXPECT_EQ(v.fileType, 2u);
  EXPECT_EQ(v.language, 0x0409);
  EXPECT_EQ(v.codePage, 1252);
  // A vector of pairs and not a map, so the order of the strings is compared as well, and an entry
  // with an empty text must still be present.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"CompanyName", "Quillane"}, {"FileDescription", id.description}, {"FileVersion", id.version},
      {"InternalName", id.fileName}, {"LegalCopyright", id.legal},      {"MIMEType", id.mime},
      {"FileExtents", ""},          {"FileOpenName", id.name},          {"OriginalFilename", id.fileName},
      {"ProductName", id.name},     {"ProductVersion", id.version}};
  EXPECT_EQ(v.strings, expected);
}

TEST_P(LibraryTest, ResourcesManifestProjectNameAndTypeLibrary) {
  // The assertion stops the test before the pointer is dereferenced, since an absent resource is
  // reported as null.
  ASSERT_NE(library->resource("STRING", 100), nullptr);
  EXPECT_EQ(library->resource("STRING", 100)->text(), id.project);
  ASSERT_NE(library->resource("24", 2), nullptr);
  const std::string manifest = library->resource("24", 2)->text();
  EXPECT_NE(manifest.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos) << manifest;
  EXPECT_EQ(library->resource("REGISTRY", 102), nullptr);

  ASSERT_NE(library->resource("TYPELIB", 1), nullptr);
  const std::string idl = library->resource("TYPELIB", 1)->text();
  // The seven entries in order (the coclasses name interfaces again: the
  // first mention counts).
  std::regex entry(R"((interface|dispinterface|coclass) (\w+)\s*(:|\{|;))");
  // A list with a search keeps the order of first mention, which a set would lose. The pattern
  // also matches a reference such as "interface IFBControl;" inside a coclass, hence the check for
  // names already seen.
  Strings firsts;
  // The iterator keeps references to the text and the expression, so both must be named variables
  // that outlive the loop.
  for (auto it = std::sregex_iterator(idl.begin(), idl.end(), entry); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[2];
    if (std::find(firsts.begin(), firsts.end(), name) == firsts.end()) firsts.push_back(name);
  }
  EXPECT_EQ(firsts, (Strings{"IFBControl", "IDispatchEx", "IServiceProvider", "IFBComJavascriptObject",
                             "IFBComEventSource", "FBControl0", "FBComJavascriptObject"}));
  // These pieces are looked for anywhere in the text; their position and order are not checked.
  const Strings pieces{"library " + id.typeLibrary,
                       "helpstring(\"" + id.typeLibraryHelp + "\")",
                       "version(1.0)",
                       "lcid(0x0409)",
                       "importlib(\"stdole2.tlb\")",
                       "helpstring(\"" + id.helpName + " Control Interface\")",
                       "helpstring(\"" + id.helpName + " IComJavascriptObject Interface\")",
                       "helpstring(\"" + id.helpName + " IFBComEventSource Interface\")",
                       "helpstring(\"" + id.helpName + " Control Class\")",
                       "helpstring(\"" + id.helpName + " ComJavascriptObject Class\")",
                       "uuid(" + id.classId + ")",
                       "uuid(" + id.libId + ")"};
  for (const std::string& piece : pieces) EXPECT_NE(idl.find(piece), std::string::npos) << piece;
  EXPECT_EQ(idl.find('@'), std::string::npos);
}

TEST_P(LibraryTest, EveryMimeTypeGivesANewInstanceAndTheControlUsesItsOwn) {
  host::Page page(browser);
  // Declared before the elements, so the elements are destroyed while their page still exists.
  std::vector<std::unique_ptr<host::Element>> elements;
  // A type the library does not announce, and no type at all, must give an instance too.
  for (const std::string& type : {id.mime, std::string("text/plain"), std::string()})
    elements.push_back(page.embed(library, type));
  elements.push_back(page.embedControl(library, classId));
  // Class identifiers are matched without regard to letter case.
  elements.push_back(page.embedControl(library, boost::algorithm::to_lower_copy(classId)));
  for (size_t i = 0; i < elements.size(); ++i) {
    EXPECT_TRUE(elements[i]->hasProperty("version"));
    // Comparing with the earlier elements covers each pair once: five elements give 0+1+2+3+4 = 10
    // comparisons.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(elements[i]->instance(), elements[j]->instance());
  }
  FB::ClassObjectPtr object;
  // An unknown class returns the error and leaves the caller's pointer null, so it holds nothing
  // that would keep the library in use below.
  EXPECT_EQ(library->classObject("{00000000-0000-0000-0000-000000000000}", &object), FB::HResultClassNotAvailable);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(library->canUnloadNow(), FB::HResultFalse);
  // Destroying the elements releases their instances; only then may the answer change from false
  // to OK.
  elements.clear();
  EXPECT_EQ(library->canUnloadNow(), FB::HResultOk);
}

// An event type the library cannot know, to reach the path for events without a handler.
class OtherEvent : public FB::PluginEvent {};

TEST_P(LibraryTest, WindowAndMouseEventsAreAnsweredFalse) {
  host::Page page(browser);
  auto element = page.embed(library, id.mime);
  ASSERT_NE(element->window(), nullptr);
  FB::MouseDownEvent down(FB::MouseButtonEvent::MouseButton_Left, 1, 2);
  FB::MouseUpEvent up(FB::MouseButtonEvent::MouseButton_Right, 3, 4);
  FB::MouseMoveEvent move(5, 6);
  FB::AttachedEvent attached;
  FB::DetachedEvent detached;
  OtherEvent other;
  // The element type is spelled out because the addresses have different types and a bare list
  // could not be deduced.
  for (FB::PluginEvent* e : std::vector<FB::PluginEvent*>{&down, &up, &move, &attached, &detached, &other})
    EXPECT_FALSE(element->sendEvent(*e));
  // From a source that is no plug-in window.
  FB::PluginEventSource notAWindow;
  // Calls the instance directly, since the element would supply its own window as the source.
  EXPECT_FALSE(element->instance()->HandleEvent(&down, &notAWindow));
  EXPECT_FALSE(element->instance()->HandleEvent(&attached, &notAWindow));
}

TEST_P(LibraryTest, RegistrationThenUnregistrationLeavesExactlyTheSharedParentKeys) {
  RegistryFolder folder;
  ASSERT_EQ(library->registerServer(), FB::HResultOk);
  // Taken before unregistration, so the checks below look at the registered state.
  const FB::Registry r = folder.load();
  // clsid ends in a backslash to serve as a prefix. Used alone as a key, it relies on find
  // accepting a trailing separator.
  const std::string hkcr = "HKEY_CLASSES_ROOT\\", clsid = hkcr + "CLSID\\" + classId + "\\";
  const std::string appId = "{" + id.appId + "}";
  const std::string module = fs::absolute(id.module).lexically_normal().string();
  const std::string mime = hkcr + "MIME\\Database\\Content Type\\" + id.mime;
  const std::string ext = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\";
  // The slash between domain and name is part of a single key name; only backslashes separate
  // keys.
  const std::string mozilla = "HKEY_LOCAL_MACHINE\\Software\\MozillaPlugins\\" + id.webDomain + "/" + id.name;
  // Each row holds a key and value name, then the expected text; the last string is unused. The
  // CurVer row, for instance, expects the default value of progId\CurVer to be progId with ".1".
  const std::pair<std::string, std::string> expected[][2] = {
      {{hkcr + "AppID\\" + appId, ""}, {"FireBreathWin", ""}},
      {{hkcr + "AppID\\" + id.fileName + ".dll", "AppID"}, {appId, ""}},
      {{hkcr + id.progId + ".1", ""}, {id.description, ""}},
      {{hkcr + id.progId + ".1\\CLSID", ""}, {classId, ""}},
      {{hkcr + id.progId, ""}, {id.description, ""}},
      {{hkcr + id.progId + "\\CLSID", ""}, {classId, ""}},
      {{hkcr + id.progId + "\\CurVer", ""}, {id.progId + ".1", ""}},
      {{clsid, ""}, {id.description, ""}},
      {{clsid, "AppID"}, {appId, ""}},
      {{clsid + "ProgID", ""}, {id.progId + ".1", ""}},
      {{clsid + "VersionIndependentProgID", ""}, {id.progId, ""}},
      {{clsid + "InprocServer32", ""}, {module, ""}},
      {{clsid + "InprocServer32", "ThreadingModel"}, {"Apartment", ""}},
      {{clsid + "MiscStatus", ""}, {"0", ""}},
      {{clsid + "MiscStatus\\1", ""}, {"131473", ""}},
      {{clsid + "TypeLib", ""}, {"{" + id.libId + "}", ""}},
      {{clsid + "Version", ""}, {"1", ""}},
      {{mime, ""}, {id.description, ""}},
      {{mime, "Extension"}, {"", ""}},
      {{mime, "CLSID"}, {classId, ""}},
      {{mozilla, "Path"}, {module, ""}},
  };
  for (const auto& e : expected) EXPECT_EQ(text(r, e[0].first, e[0].second), e[1].first) << e[0].first;
  for (const char* key : {"Programmable", "Control"}) EXPECT_NE(r.find(clsid + key), nullptr) << key;
  EXPECT_NE(r.find(ext + "PreApproved\\" + classId), nullptr);
  // Points into the snapshot, which stays unchanged until the test ends.
  const FB::RegistryKey* stats = r.find(ext + "Stats\\" + classId + "\\iexplore");
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->values.at("Count").type, FB::RegistryValue::DWord);
  EXPECT_EQ(stats->values.at("Count").number, 0u);
  Strings domains, configured;
  for (const auto& d : stats->subkeys.at("AllowedDomains").subkeys) domains.push_back(d.first);
  boost::split(configured, id.allowedDomains, boost::is_any_of(","));
  // Sorted to match the order in which the subkeys are listed. The whole lists are compared, so a
  // domain too many fails like a missing one.
  std::sort(configured.begin(), configured.end());
  EXPECT_EQ(domains, configured);

  ASSERT_EQ(library->unregisterServer(), FB::HResultOk);
  // The folder started empty, so registration created these parents too. Other programs would
  // share them, so they stay, while any key of the library's own still in the list fails the
  // comparison.
  const Strings parents{"HKEY_CLASSES_ROOT",
                        "HKEY_CLASSES_ROOT\\AppID",
                        "HKEY_CLASSES_ROOT\\CLSID",
                        "HKEY_CLASSES_ROOT\\MIME",
                        "HKEY_CLASSES_ROOT\\MIME\\Database",
                        "HKEY_CLASSES_ROOT\\MIME\\Database\\Content Type",
                        "HKEY_LOCAL_MACHINE",
                        "HKEY_LOCAL_MACHINE\\Software",
                        "HKEY_LOCAL_MACHINE\\Software\\Microsoft",
                        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows",
                        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion",
                        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext",
                        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\PreApproved",
                        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Stats",
                        "HKEY_LOCAL_MACHINE\\Software\\MozillaPlugins"};
  EXPECT_EQ(folder.load().keyPaths(), parents);
}

TEST_P(LibraryTest, InstallForTheUserOnlyWhenAskedWithoutRegardToCase) {
  RegistryFolder folder;
  const std::string progId = "HKEY_CURRENT_USER\\Software\\Classes\\" + id.progId;
  ASSERT_EQ(library->install(true, L"UsEr"), FB::HResultOk);
  FB::Registry r = folder.load();
  // The registry started empty, so a missing root proves that nothing was written for the machine.
  EXPECT_EQ(r.find("HKEY_CLASSES_ROOT"), nullptr);
  EXPECT_EQ(r.find("HKEY_LOCAL_MACHINE"), nullptr);
  EXPECT_EQ(text(r, progId), id.description);
  EXPECT_NE(r.find("HKEY_CURRENT_USER\\Software\\MozillaPlugins\\" + id.webDomain + "/" + id.name), nullptr);
  // Removal must choose the user's branch again, here from another spelling of the word.
  ASSERT_EQ(library->install(false, L"user"), FB::HResultOk);
  EXPECT_EQ(folder.load().find(progId), nullptr);
  // Any other command line registers for the machine; the mode does not stick.
  ASSERT_EQ(library->install(true, L"users"), FB::HResultOk);
  EXPECT_NE(folder.load().find("HKEY_CLASSES_ROOT\\" + id.progId), nullptr);
  // An empty command line has to find and remove what "users" registered for the machine.
  ASSERT_EQ(library->install(false, L""), FB::HResultOk);
  EXPECT_EQ(folder.load().find("HKEY_CLASSES_ROOT\\" + id.progId), nullptr);
}

TEST_P(LibraryTest, AFailedRegistrationReportsAndChangesNothing) {
  RegistryFolder folder;
  // RegistryFolder does not create its folder, and an output stream would fail silently without
  // it.
  fs::create_directories(fs::path(folder.file()).parent_path());
  { std::ofstream(folder.file()) << "{ damaged"; }
  EXPECT_EQ(library->registerServer(), FB::HResultSelfRegClass);
  EXPECT_EQ(library->install(true, L""), FB::HResultSelfRegClass);
  // Compared as raw text, because contents that do not parse cannot be read back through the
  // store.
  std::ifstream in(folder.file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ damaged");
}

TEST_P(LibraryTest, TheModulePathInAFolderWithQuotesAndCharactersOutsideAscii) {
  // The literal is split before "fung" because "f" is a hex digit and would otherwise be taken
  // into the escape before it.
  const fs::path dir =
      fs::temp_directory_path() / ("orvex-path-" + std::to_string(::getpid())) / "Pr\xC3\xBC" "fung's \xE4\xB8\xAD";
  fs::create_directories(dir);
  const fs::path copy = dir / fs::path(id.module).filename();
  fs::copy_file(id.module, copy, fs::copy_options::overwrite_existing);
  {
    // The inner block drops the library handle and the registry folder before the copied file is
    // deleted.
    RegistryFolder folder;
    host::PluginLibraryPtr moved = browser.load(copy.string());
    ASSERT_EQ(moved->registerServer(), FB::HResultOk);
    const FB::Registry r = folder.load();
    // The path must come back byte for byte, with the apostrophe unescaped.
    EXPECT_EQ(text(r, "HKEY_CLASSES_ROOT\\CLSID\\" + classId + "\\InprocServer32"), copy.string());
    EXPECT_EQ(text(r, "HKEY_LOCAL_MACHINE\\Software\\MozillaPlugins\\" + id.webDomain + "/" + id.name, "Path"),
              copy.string());
    ASSERT_EQ(moved->unregisterServer(), FB::HResultOk);
  }
  // The parent is the folder named by the process id, so both levels go.
  fs::remove_all(dir.parent_path());
}

TEST(LibraryIdentities, TheTwoLibrariesHaveIdentifiersOfTheirOwn) {
  // Needs both rows at once, which is why this is a plain test and not one of the parameterised
  // ones.
  const Identity& a = identities[0];
  const Identity& b = identities[1];
  for (const auto& pair : {std::make_pair(a.classId, b.classId), std::make_pair(a.libId, b.libId),
                           std::make_pair(a.appId, b.appId)})
    EXPECT_NE(pair.first, pair.second);
}

// Runs each LibraryTest once per row; a further library needs only a further row.
INSTANTIATE_TEST_SUITE_P(Libraries, LibraryTest, ::testing::ValuesIn(identities));

// The recognition plug-in's Windows layer stands in front of PortAudio's
// stream calls; in a program that has brought PortAudio into its global
// scope those calls would pass it by, so the library stops as it is loaded.
TEST(RecognitionLibraryDeathTest, StopsInAProgramThatBroughtPortAudio) {
  // This style starts the test program again for the child, so libraries that other tests loaded
  // into this process are not there to influence the symbol lookup.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 2 tells a missing PortAudio apart, and 0 means that the plug-in loaded. Both fail
  // the test, which needs an abort with the given message on the error stream.
  EXPECT_EXIT(
      {
        if (dlopen("libportaudio.so.2", RTLD_NOW | RTLD_GLOBAL) == nullptr) std::exit(2);
        dlopen(PLUGIN_MODULE, RTLD_NOW | RTLD_LOCAL);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "Pa_OpenStream is found before the Windows layer's");
}

// The engines made here look for sound devices: give them quiet ones.
class QuietSound : public ::testing::Environment {
 public:
  // Done here and not in a constructor, because the environment object is made during static
  // initialisation, while SetUp runs just before the first test.
  void SetUp() override {
    rig_ = std::make_unique<rig::Rig>(std::vector<rig::Device>{rig::microphone("Internal Mic"), rig::speaker("Speakers")});
  }
  // Ends the devices after the last test, while the program is still fully alive.
  void TearDown() override { rig_.reset(); }

 private:
  std::unique_ptr<rig::Rig> rig_;
};
// googletest takes ownership, so the object must not be deleted here. The variable exists to make
// the registration run before main.
const auto* const quietSound = ::testing::AddGlobalTestEnvironment(new QuietSound);

}  // namespace
