// The kit's entry points, linked into this test with a small plug-in of its
// own: what they ask of the factory and the plug-in, and how registration
// recovers from a failure.
#include <gtest/gtest.h>

#include "kit/entry_points.h"
#include "kit/jsapi_auto.h"
#include "kit/registry.h"
#include "kit/script_error.h"

namespace {

// What the plug-in and its factory were asked to do, and how they should misbehave. It is global
// because the kit creates both objects itself, out of the test's reach. SetUp resets it, so no
// counts carry over between tests.
struct Record {
  std::vector<std::string> mimeTypes;
  int initialized = 0, deinitialized = 0, ready = 0, shutdowns = 0;
  int failScriptObjects = 0;  // createJSAPI throws this many times
  bool failShutdown = false;
  bool windowless = true;
} record;

class Sample : public FB::PluginCore {
 public:
  bool HandleEvent(FB::PluginEvent*, FB::PluginEventSource*) override { return false; }
  void onPluginReady() override { ++record.ready; }
  void shutdown() override {
    ++record.shutdowns;
    // An int, not a std::exception, so a handler for standard exceptions alone would let it
    // through.
    if (record.failShutdown) throw 7;
  }
  FB::JSAPIPtr createJSAPI() override {
    // Counts down with each failure, so a value of 1 fails one request and lets the following one
    // succeed.
    if (record.failScriptObjects > 0) {
      --record.failScriptObjects;
      throw std::runtime_error("no script object");
    }
    return std::make_shared<FB::JSAPIAuto>();
  }
  bool isWindowless() override { return record.windowless; }
};

class SampleFactory : public FB::FactoryBase {
 public:
  // Keeps the type exactly as the kit passes it, even when it is empty.
  FB::PluginCorePtr createPlugin(const std::string& mimetype) override {
    record.mimeTypes.push_back(mimetype);
    return std::make_shared<Sample>();
  }
  void globalPluginInitialize() override { ++record.initialized; }
  void globalPluginDeinitialize() override { ++record.deinitialized; }
};

// The kit fills in the names between percent signs from pluginConfig and the module's path. This
// script registers the module and the next one the control, and each ends in a save of its own,
// which lets a test fail between the two.
const char module101[] = "HKCR { NoRemove AppID { '%APPID%' = s 'Sample' } }";
const char control103[] = "HKCR { Sample.Control = s '%MODULE%' { val Threading = s '%THREADING%' } }";

// A store that refuses one save after a number of good ones.
class FailingStore : public FB::MemoryRegistryStore {
 public:
  // Negative means that no save fails.
  int savesBeforeFailure = -1;
  void save(const FB::Registry& r) override {
    // With 1, the first save sees 1 and passes, leaving 0. The second sees 0 and throws before
    // anything is stored, leaving -1, so later saves pass again and a retry can succeed.
    if (savesBeforeFailure >= 0 && savesBeforeFailure-- == 0) throw FB::registry_error("disk full");
    FB::MemoryRegistryStore::save(r);
  }
};

class EntryPointsTest : public ::testing::Test {
 protected:
  // Puts the in-memory store in place of the kit's own before a test runs, so registration works
  // on this fixture's data. The function table filled here is what the tests call in the browser's
  // role.
  void SetUp() override {
    record = Record();
    FB::setRegistryStore(store);
    ASSERT_EQ(NP_GetEntryPoints(&funcs), FB::NPErrNone);
  }
  // The kit's store setting outlives the fixture, so it is cleared here and the next test starts
  // with its own store.
  void TearDown() override { FB::setRegistryStore(nullptr); }
  std::shared_ptr<FailingStore> store = std::make_shared<FailingStore>();
  FB::PluginFuncs funcs{};
  FB::BrowserHostPtr noHost;
};

// Initialize and shut-down calls are counted. Two initializes run the factory's hook once, the
// first shut-down changes nothing and the second runs the deinitialize hook. A third, unmatched
// one still succeeds and does not run it again.
TEST_F(EntryPointsTest, GlobalInitialisationRunsOncePerOuterInitialize) {
  EXPECT_EQ(NP_Initialize(), FB::NPErrNone);
  EXPECT_EQ(NP_Initialize(), FB::NPErrNone);
  EXPECT_EQ(NP_Shutdown(), FB::NPErrNone);
  EXPECT_EQ(record.deinitialized, 0);
  EXPECT_EQ(NP_Shutdown(), FB::NPErrNone);
  EXPECT_EQ(NP_Shutdown(), FB::NPErrNone);
  EXPECT_EQ(record.initialized, 1);
  EXPECT_EQ(record.deinitialized, 1);
  EXPECT_EQ(NP_GetEntryPoints(nullptr), FB::NPErrInvalidParam);
}

TEST_F(EntryPointsTest, InstancesGetTheirTypeAndAreReadyWhenTheyCanBe) {
  // A windowless instance has no window to wait for, so onPluginReady comes during newInstance.
  FB::PluginCorePtr windowless = funcs.newInstance("application/x-sample", noHost, {});
  EXPECT_EQ(record.ready, 1);
  record.windowless = false;
  FB::PluginCorePtr windowed = funcs.newInstance("", noHost, {});
  EXPECT_EQ(record.ready, 1);
  FB::PluginWindow window;
  // A windowed instance becomes ready only now, when it is given its window: the count stayed at 1
  // after its creation.
  funcs.setWindow(windowed, &window);
  EXPECT_EQ(record.ready, 2);
  FB::ClassObjectPtr control;
  ASSERT_EQ(DllGetClassObject("{0A0B0C0D-0000-0000-0000-000000000001}", &control), FB::HResultOk);
  // The class object takes no MIME type, so the factory is given the control type from
  // pluginConfig. The returned instance is dropped at once.
  control->CreateInstance(noHost, {});
  EXPECT_EQ(record.mimeTypes, (std::vector<std::string>{"application/x-sample", "", "application/x-sample-control"}));
  // The two instances made through newInstance are still alive, so the module has to stay loaded.
  EXPECT_EQ(DllCanUnloadNow(), FB::HResultFalse);
  funcs.destroyInstance(std::move(windowless));
  funcs.destroyInstance(std::move(windowed));
  // Only the two instances passed to destroyInstance were shut down; the dropped control instance
  // adds nothing to the count.
  EXPECT_EQ(record.shutdowns, 2);
  // The class object is still held here, and it does not keep the module from being unloaded.
  EXPECT_EQ(DllCanUnloadNow(), FB::HResultOk);
}

TEST_F(EntryPointsTest, AFailedScriptObjectIsAScriptErrorAndTheNextRequestTriesAgain) {
  FB::PluginCorePtr plugin = funcs.newInstance("application/x-sample", noHost, {});
  record.failScriptObjects = 1;
  try {
    funcs.getScriptableObject(plugin);
    FAIL();
  } catch (const FB::script_error& e) {
    EXPECT_STREQ(e.what(), "no script object");
  }
  FB::JSAPIPtr first = funcs.getScriptableObject(plugin);
  ASSERT_NE(first, nullptr);
  // Once made, the script object is kept and handed out again. A failed attempt is not remembered,
  // which is why the request before this one could succeed.
  EXPECT_EQ(funcs.getScriptableObject(plugin), first);
  // A shut-down that throws still releases the instance.
  record.failShutdown = true;
  first.reset();
  funcs.destroyInstance(std::move(plugin));
  EXPECT_EQ(DllCanUnloadNow(), FB::HResultOk);
}

// The description string holds entries of type, extensions and description, split by colons and
// closed by semicolons. The second type has no extensions, and its description must still be
// found.
TEST_F(EntryPointsTest, DescriptionLookup) {
  EXPECT_EQ(funcs.getMIMEDescription(), "application/x-sample:smp:Sample One;application/x-sample-two::Sample Two;");
  EXPECT_EQ(funcs.getPluginDescription("application/x-sample"), "Sample One");
  EXPECT_EQ(funcs.getPluginDescription("application/x-sample-two"), "Sample Two");
  // This is a prefix of application/x-sample-two and itself begins with application/x-sample, so
  // only a comparison of the whole type gives the right answer.
  EXPECT_EQ(funcs.getPluginDescription("application/x-sample-t"), "Unknown Description");
  EXPECT_EQ(funcs.getPluginName("anything"), "Sample");
}

TEST_F(EntryPointsTest, InstallUndoesAHalfDoneRegistration) {
  // The module's script is saved, the control's save fails.
  store->savesBeforeFailure = 1;
  EXPECT_EQ(DllInstall(true, L"user"), FB::HResultSelfRegClass);
  // The module's key was saved before the control failed, so finding it gone proves that the undo
  // ran. A "user" install works under HKEY_CURRENT_USER, where a plain registration uses
  // HKEY_CLASSES_ROOT.
  EXPECT_EQ(store->load().find("HKEY_CURRENT_USER\\Software\\Classes\\AppID\\{0A0B0C0D-0000-0000-0000-000000000002}"),
            nullptr);
  // DllRegisterServer alone reports and leaves what it did.
  store->savesBeforeFailure = 1;
  EXPECT_EQ(DllRegisterServer(), FB::HResultSelfRegClass);
  EXPECT_NE(store->load().find("HKEY_CLASSES_ROOT\\AppID\\{0A0B0C0D-0000-0000-0000-000000000002}"), nullptr);
  // The store's one failure is used up. Registering again over the AppID key left by the failed
  // attempt must work without cleaning up first.
  EXPECT_EQ(DllRegisterServer(), FB::HResultOk);
  const FB::Registry registered = store->load();
  const FB::RegistryKey* control = registered.find("HKEY_CLASSES_ROOT\\Sample.Control");
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->values.at("").text, FB::modulePath());
  EXPECT_EQ(control->values.at("Threading").text, "Both");
  EXPECT_EQ(DllUnregisterServer(), FB::HResultOk);
  // The keys the scripts created for the plug-in are gone, but their parents stay, among them
  // AppID, which is marked NoRemove. The HKEY_CURRENT_USER branch is what the undone user install
  // left behind.
  EXPECT_EQ(store->load().keyPaths(),
            (std::vector<std::string>{"HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT\\AppID", "HKEY_CURRENT_USER",
                                      "HKEY_CURRENT_USER\\Software", "HKEY_CURRENT_USER\\Software\\Classes",
                                      "HKEY_CURRENT_USER\\Software\\Classes\\AppID"}));
}

}  // namespace

namespace FB {
// The kit calls this to learn about the plug-in it is linked with, so the test binary has to
// define it. The script sizes are given as sizeof minus 1 to leave out the terminating null
// character.
const PluginConfig& pluginConfig() {
  static const PluginConfig config{"Sample",
                                   "application/x-sample:smp:Sample One;application/x-sample-two::Sample Two;",
                                   "application/x-sample-control",
                                   "{0A0B0C0D-0000-0000-0000-000000000001}",
                                   "{0A0B0C0D-0000-0000-0000-000000000002}",
                                   "{0A0B0C0D-0000-0000-0000-000000000003}",
                                   "Both",
                                   VersionBlock{},
                                   {{"REGISTRY", 101, module101, sizeof module101 - 1},
                                    {"REGISTRY", 103, control103, sizeof control103 - 1}}};
  return config;
}
}  // namespace FB

// The kit's other hook into the plug-in. The static keeps one factory for all calls.
FB::FactoryBasePtr getFactoryInstance() {
  static FB::FactoryBasePtr factory = std::make_shared<SampleFactory>();
  return factory;
}
