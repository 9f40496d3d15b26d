#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kit/registry.h"

namespace {

const char* const script = R"(
HKCR
{
    NoRemove AppID
    {
        '%APPID%' = s 'FireBreathWin'
    }
    Sample.Thing = s 'It''s a thing'
    {
        CLSID = s '{1234}'
    }
    NoRemove CLSID
    {
        ForceRemove {1234} = s 'Thing'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            ForceRemove 'Programmable'
        }
    }
}
HKLM
{
    NoRemove Software
    {
        NoRemove Stats
        {
            ForceRemove '{1234}'
            {
                val Count = d ''
                val Flags = d '0x20191'
            }
        }
    }
}
)";

const std::map<std::string, std::string> subs{{"APPID", "{AAAA}"}, {"MODULE", "/opt/x/np.so"}};

TEST(RegistryScript, RegisterWritesKeysAndValues) {
  FB::Registry r;
  FB::runRegistryScript(script, subs, true, false, r);
  const FB::RegistryKey* appid = r.find("HKEY_CLASSES_ROOT\\AppID\\{aaaa}");
  ASSERT_NE(appid, nullptr);
  EXPECT_EQ(appid->values.at("").text, "FireBreathWin");
  EXPECT_EQ(r.find("HKEY_CLASSES_ROOT\\Sample.Thing")->values.at("").text, "It's a thing");
  const FB::RegistryKey* server = r.find("HKEY_CLASSES_ROOT\\CLSID\\{1234}\\InprocServer32");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->values.at("").text, "/opt/x/np.so");
  EXPECT_EQ(server->values.at("threadingmodel").text, "Apartment");
  const FB::RegistryKey* stats = r.find("HKEY_LOCAL_MACHINE\\Software\\Stats\\{1234}");
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->values.at("Count").type, FB::RegistryValue::DWord);
  EXPECT_EQ(stats->values.at("Count").number, 0u);
  EXPECT_EQ(stats->values.at("Flags").number, 131473u);
}

TEST(RegistryScript, ForceRemoveReplacesAndUnregisterLeavesOnlyKeptKeys) {
  FB::Registry r;
  // Left-overs under a replaced key go; shared keys of others stay.
  FB::runRegistryScript("HKCR { NoRemove CLSID { {1234} { Stale = s 'x' } {9999} = s 'other' } }", {}, true, false,
                        r);
  FB::runRegistryScript(script, subs, true, false, r);
  EXPECT_EQ(r.find("HKEY_CLASSES_ROOT\\CLSID\\{1234}\\Stale"), nullptr);
  FB::runRegistryScript(script, subs, false, false, r);
  const std::vector<std::string> expected{"HKEY_CLASSES_ROOT",      "HKEY_CLASSES_ROOT\\AppID",
                                          "HKEY_CLASSES_ROOT\\CLSID", "HKEY_CLASSES_ROOT\\CLSID\\{9999}",
                                          "HKEY_LOCAL_MACHINE",     "HKEY_LOCAL_MACHINE\\Software",
                                          "HKEY_LOCAL_MACHINE\\Software\\Stats"};
  EXPECT_EQ(r.keyPaths(), expected);
  // Unregistering again changes nothing.
  FB::runRegistryScript(script, subs, false, false, r);
  EXPECT_EQ(r.keyPaths(), expected);
}

TEST(RegistryScript, PerUserMovesMachineKeysBelowTheCurrentUser) {
  FB::Registry r;
  FB::runRegistryScript(script, subs, true, true, r);
  EXPECT_EQ(r.find("HKEY_CLASSES_ROOT"), nullptr);
  EXPECT_EQ(r.find("HKEY_LOCAL_MACHINE"), nullptr);
  EXPECT_NE(r.find("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{1234}"), nullptr);
  EXPECT_NE(r.find("HKEY_CURRENT_USER\\Software\\Stats\\{1234}"), nullptr);
}

TEST(RegistryScript, BadScriptsChangeNothing) {
  FB::Registry r;
  FB::runRegistryScript("HKCR { Keep = s 'me' }", {}, true, false, r);
  const char* const bad[] = {
      "HKCR { A = s 'x' } HKLM { B = s '%NOPE%' }",  // unknown substitution
      "HKCR { A = s 'x' } HKLM { B = s 'y' ",        // unclosed block
      "HKCR { A = s 'unclosed }",                    // unclosed quote
      "HKXX { A }",                                  // unknown root
      "HKCR { A { val V = b '00' } }",               // unsupported value type
      "HKCR { A { val V = d 'ten' } }",              // not a number
      "HKCR { = }",                                  // no name
  };
  for (const char* s : bad) {
    EXPECT_THROW(FB::runRegistryScript(s, {}, true, false, r), FB::registry_error) << s;
    EXPECT_EQ(r.keyPaths(), (std::vector<std::string>{"HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT\\Keep"})) << s;
  }
  FB::runRegistryScript("HKCR { 'Percent%%' = s '100%%' }", {}, true, false, r);
  EXPECT_EQ(r.find("HKEY_CLASSES_ROOT\\Percent%")->values.at("").text, "100%");
}

TEST(RegistryStore, FileStoreRoundTripsAndRefusesACorruptFile) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kit-registry-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  FB::FileRegistryStore store((dir / "nested").string());
  EXPECT_TRUE(store.load().subkeys.empty());
  FB::Registry r;
  FB::runRegistryScript(script, subs, true, false, r);
  store.save(r);
  const FB::Registry back = store.load();
  EXPECT_EQ(back.keyPaths(), r.keyPaths());
  EXPECT_EQ(back.find("HKEY_LOCAL_MACHINE\\Software\\Stats\\{1234}")->values.at("Flags").number, 131473u);
  EXPECT_EQ(back.find("HKEY_CLASSES_ROOT\\CLSID\\{1234}\\InprocServer32")->values.at("ThreadingModel").text,
            "Apartment");
  std::ofstream(store.file()) << "{ not json";
  EXPECT_THROW(store.load(), FB::registry_error);
  // Well-formed JSON of the wrong shape is as corrupt.
  for (const char* text : {"{\"HKEY_CLASSES_ROOT\": {\"values\": {\"x\": 5}}}",
                           "{\"HKEY_CLASSES_ROOT\": {\"keys\": {\"CLSID\": [1]}}}", "{\"HKEY_CLASSES_ROOT\": 3}"}) {
    std::ofstream(store.file()) << text;
    EXPECT_THROW(store.load(), FB::registry_error) << text;
  }
  std::filesystem::remove_all(dir);
}

TEST(RegistryStore, TheSettingNamesTheFolder) {
  setenv("FB_REGISTRY_DIR", "/tmp/kit-registry-setting", 1);
  auto store = std::dynamic_pointer_cast<FB::FileRegistryStore>(FB::registryStore());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->file(), "/tmp/kit-registry-setting/registry.json");
  auto memory = std::make_shared<FB::MemoryRegistryStore>();
  FB::setRegistryStore(memory);
  EXPECT_EQ(FB::registryStore(), memory);
  FB::setRegistryStore(nullptr);
  unsetenv("FB_REGISTRY_DIR");
}

}  // namespace
