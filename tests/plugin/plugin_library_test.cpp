// The plug-in library as a browser and an installer see it: identity,
// version block, resources, instances, window events and registration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/algorithm/string.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "host/browser.h"
#include "kit/registry.h"

namespace {

namespace fs = std::filesystem;
typedef std::vector<std::string> Strings;

const std::string mimeType = "application/x-orvex2";
const std::string classId = "{" ORVEX_CLASS_ID "}";

// A fresh folder for the registry file, named by the kit's setting.
class RegistryFolder {
 public:
  RegistryFolder() : m_dir(fs::temp_directory_path() / ("orvex-registry-" + std::to_string(::getpid()))) {
    fs::remove_all(m_dir);
    setenv("FB_REGISTRY_DIR", m_dir.c_str(), 1);
  }
  ~RegistryFolder() {
    unsetenv("FB_REGISTRY_DIR");
    fs::remove_all(m_dir);
  }
  FB::Registry load() const { return FB::FileRegistryStore(m_dir.string()).load(); }
  std::string file() const { return (m_dir / "registry.json").string(); }

 private:
  fs::path m_dir;
};

std::string text(const FB::Registry& r, const std::string& key, const std::string& value = "") {
  const FB::RegistryKey* k = r.find(key);
  if (!k) return "(no key " + key + ")";
  auto v = k->values.find(value);
  if (v == k->values.end()) return "(no value " + value + ")";
  return v->second.type == FB::RegistryValue::String ? v->second.text : "(dword)";
}

class LibraryTest : public ::testing::Test {
 protected:
  host::Browser browser;
  host::PluginLibraryPtr library = browser.load(PLUGIN_MODULE);
};

TEST_F(LibraryTest, IdentityServedToBrowsers) {
  EXPECT_EQ(library->funcs().getMIMEDescription(), "application/x-orvex2::Tarvelle Plug-in;");
  EXPECT_EQ(library->mimeTypes(), Strings{mimeType});
  EXPECT_EQ(library->pluginName(mimeType), "Orvex2");
  EXPECT_EQ(library->description(mimeType), "Tarvelle Plug-in");
  for (const char* other : {"application/x-orvexcheck", "application/x-orvex", "", "APPLICATION/X-ORVEX2"})
    EXPECT_EQ(library->description(other), "Unknown Description") << other;
}

TEST_F(LibraryTest, VersionBlock) {
  const FB::VersionBlock& v = library->versionBlock();
  const uint16_t version[4] = {2, 3, 1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v.fileVersion[i], version[i]);
    EXPECT_EQ(v.productVersion[i], v.fileVersion[i]);
  }
  EXPECT_EQ(v.fileFlags, 0u);
  EXPECT_EQ(v.fileOS, 0x4u);
  EXPECT_EQ(v.fileType, 2u);
  EXPECT_EQ(v.language, 0x0409);
  EXPECT_EQ(v.codePage, 1252);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"CompanyName", "Quillane"},        {"FileDescription", "Tarvelle Plug-in"},
      {"FileVersion", "2.3.1.1"},         {"InternalName", "npOrvex2_2.3.1.1"},
      {"LegalCopyright", ORVEX_LEGAL},    {"MIMEType", mimeType},
      {"FileExtents", ""},                {"FileOpenName", "Orvex2"},
      {"OriginalFilename", "npOrvex2_2.3.1.1"}, {"ProductName", "Orvex2"},
      {"ProductVersion", "2.3.1.1"}};
  EXPECT_EQ(v.strings, expected);
}

TEST_F(LibraryTest, ResourcesManifestProjectNameAndTypeLibrary) {
  ASSERT_NE(library->resource("STRING", 100), nullptr);
  EXPECT_EQ(library->resource("STRING", 100)->text(), "npOrvex2");
  ASSERT_NE(library->resource("24", 2), nullptr);
  const std::string manifest = library->resource("24", 2)->text();
  EXPECT_NE(manifest.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos) << manifest;
  EXPECT_EQ(library->resource("REGISTRY", 102), nullptr);

  ASSERT_NE(library->resource("TYPELIB", 1), nullptr);
  const std::string idl = library->resource("TYPELIB", 1)->text();
  // The seven entries in order, each with its help string and identifier.
  std::regex entry(R"((interface|dispinterface|coclass) (\w+)\s*(:|\{|;))");
  Strings entries;
  for (auto it = std::sregex_iterator(idl.begin(), idl.end(), entry); it != std::sregex_iterator(); ++it)
    entries.push_back((*it)[2]);
  const Strings declared{"IFBControl", "IDispatchEx", "IServiceProvider", "IFBComJavascriptObject",
                         "IFBComEventSource", "FBControl0", "FBComJavascriptObject"};
  // Inside the coclasses the interfaces are named again: keep first mentions.
  Strings firsts;
  for (const std::string& e : entries)
    if (std::find(firsts.begin(), firsts.end(), e) == firsts.end()) firsts.push_back(e);
  EXPECT_EQ(firsts, declared);
  for (const char* piece :
       {"library OrvexLib", "helpstring(\"Orvex 2.0 Type Library\")", "version(1.0)", "lcid(0x0409)",
        "importlib(\"stdole2.tlb\")", "helpstring(\"Orvex Control Interface\")",
        "helpstring(\"Orvex IComJavascriptObject Interface\")", "helpstring(\"Orvex IFBComEventSource Interface\")",
        "helpstring(\"Orvex Control Class\")", "helpstring(\"Orvex ComJavascriptObject Class\")",
        "uuid(" ORVEX_CLASS_ID ")", "uuid(" ORVEX_LIB_ID ")"})
    EXPECT_NE(idl.find(piece), std::string::npos) << piece;
  EXPECT_EQ(idl.find('@'), std::string::npos);
}

TEST_F(LibraryTest, EveryMimeTypeGivesANewInstanceAndTheControlUsesItsOwn) {
  host::Page page(browser);
  std::vector<std::unique_ptr<host::Element>> elements;
  for (const char* type : {"application/x-orvex2", "text/plain", ""}) elements.push_back(page.embed(library, type));
  elements.push_back(page.embedControl(library, classId));
  elements.push_back(page.embedControl(library, boost::algorithm::to_lower_copy(classId)));
  for (size_t i = 0; i < elements.size(); ++i) {
    EXPECT_EQ(elements[i]->get("version").convert_cast<std::string>(), "2.3.1.1");
    for (size_t j = 0; j < i; ++j) EXPECT_NE(elements[i]->instance(), elements[j]->instance());
  }
  FB::ClassObjectPtr object;
  EXPECT_EQ(library->classObject("{00000000-0000-0000-0000-000000000000}", &object), FB::HResultClassNotAvailable);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(library->canUnloadNow(), FB::HResultFalse);
  elements.clear();
  EXPECT_EQ(library->canUnloadNow(), FB::HResultOk);
}

class OtherEvent : public FB::PluginEvent {};

TEST_F(LibraryTest, WindowAndMouseEventsAreAnsweredFalse) {
  host::Page page(browser);
  auto element = page.embed(library, mimeType);
  ASSERT_NE(element->window(), nullptr);
  FB::MouseDownEvent down(FB::MouseButtonEvent::MouseButton_Left, 1, 2);
  FB::MouseUpEvent up(FB::MouseButtonEvent::MouseButton_Right, 3, 4);
  FB::MouseMoveEvent move(5, 6);
  FB::AttachedEvent attached;
  FB::DetachedEvent detached;
  OtherEvent other;
  for (FB::PluginEvent* e : std::vector<FB::PluginEvent*>{&down, &up, &move, &attached, &detached, &other})
    EXPECT_FALSE(element->sendEvent(*e));
  // From a source that is no plug-in window.
  FB::PluginEventSource notAWindow;
  EXPECT_FALSE(element->instance()->HandleEvent(&down, &notAWindow));
  EXPECT_FALSE(element->instance()->HandleEvent(&attached, &notAWindow));
}

TEST_F(LibraryTest, RegistrationThenUnregistrationLeavesExactlyTheSharedParentKeys) {
  RegistryFolder folder;
  ASSERT_EQ(library->registerServer(), FB::HResultOk);
  const FB::Registry r = folder.load();
  const std::string hkcr = "HKEY_CLASSES_ROOT\\", clsid = hkcr + "CLSID\\" + classId + "\\";
  const std::string appId = "{" ORVEX_APP_ID "}";
  const std::string module = fs::absolute(PLUGIN_MODULE).lexically_normal().string();
  const std::string ext = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\";
  const std::pair<std::string, std::string> expected[][2] = {
      {{hkcr + "AppID\\" + appId, ""}, {"FireBreathWin", ""}},
      {{hkcr + "AppID\\npOrvex2_2.3.1.1.dll", "AppID"}, {appId, ""}},
      {{hkcr + "Quillane.Orvex2.1", ""}, {"Tarvelle Plug-in", ""}},
      {{hkcr + "Quillane.Orvex2.1\\CLSID", ""}, {classId, ""}},
      {{hkcr + "Quillane.Orvex2", ""}, {"Tarvelle Plug-in", ""}},
      {{hkcr + "Quillane.Orvex2\\CLSID", ""}, {classId, ""}},
      {{hkcr + "Quillane.Orvex2\\CurVer", ""}, {"Quillane.Orvex2.1", ""}},
      {{clsid, ""}, {"Tarvelle Plug-in", ""}},
      {{clsid, "AppID"}, {appId, ""}},
      {{clsid + "ProgID", ""}, {"Quillane.Orvex2.1", ""}},
      {{clsid + "VersionIndependentProgID", ""}, {"Quillane.Orvex2", ""}},
      {{clsid + "InprocServer32", ""}, {module, ""}},
      {{clsid + "InprocServer32", "ThreadingModel"}, {"Apartment", ""}},
      {{clsid + "MiscStatus", ""}, {"0", ""}},
      {{clsid + "MiscStatus\\1", ""}, {"131473", ""}},
      {{clsid + "TypeLib", ""}, {"{" ORVEX_LIB_ID "}", ""}},
      {{clsid + "Version", ""}, {"1", ""}},
      {{hkcr + "MIME\\Database\\Content Type\\" + mimeType, ""}, {"Tarvelle Plug-in", ""}},
      {{hkcr + "MIME\\Database\\Content Type\\" + mimeType, "Extension"}, {"", ""}},
      {{hkcr + "MIME\\Database\\Content Type\\" + mimeType, "CLSID"}, {classId, ""}},
      {{"HKEY_LOCAL_MACHINE\\Software\\MozillaPlugins\\" ORVEX_WEB_DOMAIN "/Orvex2", "Path"}, {module, ""}},
  };
  for (const auto& e : expected) EXPECT_EQ(text(r, e[0].first, e[0].second), e[1].first) << e[0].first;
  for (const char* key : {"Programmable", "Control"}) EXPECT_NE(r.find(clsid + key), nullptr) << key;
  EXPECT_NE(r.find(ext + "PreApproved\\" + classId), nullptr);
  const FB::RegistryKey* stats = r.find(ext + "Stats\\" + classId + "\\iexplore");
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->values.at("Count").type, FB::RegistryValue::DWord);
  EXPECT_EQ(stats->values.at("Count").number, 0u);
  Strings domains;
  for (const auto& d : stats->subkeys.at("AllowedDomains").subkeys) domains.push_back(d.first);
  Strings configured;
  boost::split(configured, ORVEX_ALLOWED_DOMAINS, boost::is_any_of(","));
  std::sort(configured.begin(), configured.end());
  EXPECT_EQ(domains, configured);

  ASSERT_EQ(library->unregisterServer(), FB::HResultOk);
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

TEST_F(LibraryTest, InstallForTheUserOnlyWhenAskedWithoutRegardToCase) {
  RegistryFolder folder;
  ASSERT_EQ(library->install(true, L"UsEr"), FB::HResultOk);
  FB::Registry r = folder.load();
  EXPECT_EQ(r.find("HKEY_CLASSES_ROOT"), nullptr);
  EXPECT_EQ(r.find("HKEY_LOCAL_MACHINE"), nullptr);
  EXPECT_EQ(text(r, "HKEY_CURRENT_USER\\Software\\Classes\\Quillane.Orvex2"), "Tarvelle Plug-in");
  EXPECT_NE(r.find("HKEY_CURRENT_USER\\Software\\MozillaPlugins\\" ORVEX_WEB_DOMAIN "/Orvex2"), nullptr);
  ASSERT_EQ(library->install(false, L"user"), FB::HResultOk);
  EXPECT_EQ(folder.load().find("HKEY_CURRENT_USER\\Software\\Classes\\Quillane.Orvex2"), nullptr);
  // Any other command line registers for the machine; the mode does not stick.
  ASSERT_EQ(library->install(true, L"users"), FB::HResultOk);
  EXPECT_NE(folder.load().find("HKEY_CLASSES_ROOT\\Quillane.Orvex2"), nullptr);
  ASSERT_EQ(library->install(false, L""), FB::HResultOk);
  EXPECT_EQ(folder.load().find("HKEY_CLASSES_ROOT\\Quillane.Orvex2"), nullptr);
}

TEST_F(LibraryTest, AFailedRegistrationReportsAndChangesNothing) {
  RegistryFolder folder;
  fs::create_directories(fs::path(folder.file()).parent_path());
  { std::ofstream(folder.file()) << "{ damaged"; }
  EXPECT_EQ(library->registerServer(), FB::HResultSelfRegClass);
  EXPECT_EQ(library->install(true, L""), FB::HResultSelfRegClass);
  std::ifstream in(folder.file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ damaged");
}

TEST(LibraryPath, AFolderWithQuotesAndCharactersOutsideAscii) {
  const fs::path dir =
      fs::temp_directory_path() / ("orvex-path-" + std::to_string(::getpid())) / "Pr\xC3\xBC" "fung's \xE4\xB8\xAD";
  fs::create_directories(dir);
  const fs::path copy = dir / fs::path(PLUGIN_MODULE).filename();
  fs::copy_file(PLUGIN_MODULE, copy, fs::copy_options::overwrite_existing);
  {
    RegistryFolder folder;
    host::Browser browser;
    host::PluginLibraryPtr library = browser.load(copy.string());
    ASSERT_EQ(library->registerServer(), FB::HResultOk);
    const FB::Registry r = folder.load();
    EXPECT_EQ(text(r, "HKEY_CLASSES_ROOT\\CLSID\\" + classId + "\\InprocServer32"), copy.string());
    EXPECT_EQ(text(r, "HKEY_LOCAL_MACHINE\\Software\\MozillaPlugins\\" ORVEX_WEB_DOMAIN "/Orvex2", "Path"),
              copy.string());
    ASSERT_EQ(library->unregisterServer(), FB::HResultOk);
  }
  fs::remove_all(dir.parent_path());
}

}  // namespace
