#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "host/browser.h"
#include "host/temporary_folder.h"
#include "kit/script_error.h"

namespace {

using namespace std::chrono_literals;

// Constructing a Browser changes the environment of the whole process, and destroying it does not
// undo that. The blocks below therefore only need the browser to exist for a moment. The value
// comes from TMPDIR, then from /tmp, and a TEMP that is already set is kept.
TEST(Host, SetsTempWhenTheEnvironmentHasNone) {
  unsetenv("TEMP");
  setenv("TMPDIR", "/var/tmp", 1);
  { host::Browser browser; }
  EXPECT_STREQ(std::getenv("TEMP"), "/var/tmp");
  // The first browser left TEMP set, so it has to be cleared again before the fallback to /tmp can
  // show.
  unsetenv("TEMP");
  unsetenv("TMPDIR");
  { host::Browser browser; }
  EXPECT_STREQ(std::getenv("TEMP"), "/tmp");
  setenv("TEMP", "/elsewhere", 1);
  { host::Browser browser; }
  EXPECT_STREQ(std::getenv("TEMP"), "/elsewhere");
  // An empty variable is none, as the engine takes it.
  setenv("TEMP", "", 1);
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(host::temporaryFolder(), "/tmp");
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(host::temporaryFolder(), "/var/tmp");
  { host::Browser browser; }
  // The empty TEMP was overwritten, unlike /elsewhere above, which was kept.
  EXPECT_STREQ(std::getenv("TEMP"), "/var/tmp");
  EXPECT_EQ(host::temporaryFolder(), "/var/tmp");
  unsetenv("TMPDIR");
}

TEST(Host, PageWindowHasLocationNavigatorAndJSON) {
  host::Browser browser;
  host::PageOptions options;
  options.url = "https://Example.com:8080/p?sessionId=1";
  host::Page page(browser, options);
  auto host = std::make_shared<host::InstanceHost>(browser.loop(), page.window());
  FB::DOM::WindowPtr window = host->getDOMWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->getLocation(), options.url);
  page.setURL("https://other.example/");
  // The window was fetched before setURL, so this shows that it reads the page's current location
  // and not a copy taken at the start.
  EXPECT_EQ(window->getLocation(), "https://other.example/");
  auto navigator = window->getJSObject()->GetProperty("navigator").convert_cast<FB::JSObjectPtr>();
  EXPECT_EQ(navigator->GetProperty("userAgent").convert_cast<std::string>(), options.userAgent);
  EXPECT_TRUE(window->getJSObject()->HasProperty("JSON"));

  options.hasJSON = options.hasNavigator = false;
  host::Page bare(browser, options);
  EXPECT_FALSE(bare.window()->HasProperty("JSON"));
  EXPECT_FALSE(bare.window()->HasProperty("navigator"));
  options.hasWindow = false;
  host::Page none(browser, options);
  EXPECT_EQ(none.window(), nullptr);
  // A page without a window is passed on as a null DOM window, so callers have to test for null
  // before asking for a location.
  EXPECT_EQ(std::make_shared<host::InstanceHost>(browser.loop(), none.window())->getDOMWindow(), nullptr);
}

TEST(Host, AnElementsWindowCanBeReplaced) {
  host::Browser browser;
  host::Page page(browser);
  auto host = std::make_shared<host::InstanceHost>(browser.loop(), page.window());
  auto other = page.object({{"location", page.object({{"href", "https://other.example/"}})}});
  host->setWindow(other);
  EXPECT_EQ(host->getDOMWindow()->getLocation(), "https://other.example/");
  host->setWindow(nullptr);
  EXPECT_EQ(host->getDOMWindow(), nullptr);
}

TEST(Host, JSONParseMakesPageValues) {
  host::Browser browser;
  host::Page page(browser);
  auto json = page.window()->GetProperty("JSON").convert_cast<FB::JSObjectPtr>();
  FB::variant v = json->Invoke("parse", {"{\"audiotime\":\"1250\",\"n\":[1,2.5,true,null],\"o\":{\"k\":\"v\"}}"});
  auto object = v.convert_cast<FB::JSObjectPtr>();
  EXPECT_EQ(object->getMemberNames(), (std::vector<std::string>{"audiotime", "n", "o"}));
  // The quoted 1250 stays text, while the unquoted numbers in n arrive as numbers. The array and
  // the inner object are page objects too, and convert to a VariantList and a VariantMap on
  // request.
  EXPECT_EQ(object->GetProperty("audiotime").convert_cast<std::string>(), "1250");
  const FB::VariantList n = object->GetProperty("n").convert_cast<FB::VariantList>();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].convert_cast<int>(), 1);
  EXPECT_DOUBLE_EQ(n[1].convert_cast<double>(), 2.5);
  EXPECT_TRUE(n[2].convert_cast<bool>());
  EXPECT_TRUE(n[3].is_null());
  const FB::VariantMap o = object->GetProperty("o").convert_cast<FB::VariantMap>();
  EXPECT_EQ(o.at("k").convert_cast<std::string>(), "v");
  EXPECT_THROW(json->Invoke("parse", {"{broken"}), FB::script_error);
  EXPECT_THROW(json->Invoke("parse", {"{} extra"}), FB::script_error);
  EXPECT_THROW(json->Invoke("stringify", {"x"}), FB::script_error);
  // Nested deeper than the reader goes: a script error, not an escaped exception.
  EXPECT_THROW(json->Invoke("parse", {std::string(5000, '[') + std::string(5000, ']')}), FB::script_error);
}

TEST(Host, PageObjectPropertiesKeepTheirFirstOrderWhenSetAgain) {
  host::Browser browser;
  host::Page page(browser);
  auto object = page.object({{"b", 1}, {"a", 2}});
  object->SetProperty("c", 3);
  object->SetProperty("b", 4);
  EXPECT_EQ(object->getMemberNames(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(object->GetProperty("b").convert_cast<int>(), 4);
  EXPECT_TRUE(object->HasProperty("c"));
  EXPECT_FALSE(object->HasProperty("d"));
  // Reading an absent property gives an empty variant and does not throw, so HasProperty is the
  // way to ask whether it exists.
  EXPECT_TRUE(object->GetProperty("d").empty());
  // Many properties: each found (in constant time; bench/ measures it).
  for (int i = 0; i < 100000; ++i) object->SetProperty(std::to_string(i), i);
  // The three properties b, a and c plus 100000 numbered ones. Index 3 is therefore the first
  // numbered name, "0".
  EXPECT_EQ(object->getMemberNames().size(), 100003u);
  EXPECT_EQ(object->getMemberNames()[3], "0");
  EXPECT_EQ(object->GetProperty("99999").convert_cast<int>(), 99999);
}

TEST(Host, PluginValuesBecomePageObjects) {
  host::Browser browser;
  host::Page page(browser);
  // A list holding one empty list inside a map. Lists become page objects with a length and
  // numbered properties, so the outer length is 1 and the inner length is 0.
  FB::variant v = host::toPage(FB::VariantMap{{"segmentation", FB::VariantList{FB::VariantList{}}}}, page.host());
  auto object = v.convert_cast<FB::JSObjectPtr>();
  auto outer = object->GetProperty("segmentation").convert_cast<FB::JSObjectPtr>();
  EXPECT_EQ(outer->GetProperty("length").convert_cast<int>(), 1);
  auto inner = outer->GetProperty("0").convert_cast<FB::JSObjectPtr>();
  EXPECT_EQ(inner->GetProperty("length").convert_cast<int>(), 0);
}

TEST(Host, EventLoopRunsCallsInOrderOnTheBrowserThread) {
  host::EventLoop loop;
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) loop.post([&order, i] { order.push_back(i); });
  });
  // Joining before the loop runs means all 100 calls are already queued, which makes the count
  // below exact.
  worker.join();
  // A call may queue another; both run in this pass.
  loop.post([&] { loop.post([&] { order.push_back(100); }); });
  // 100 calls from the worker, the outer call and the one it queues make 102. The outer call
  // records nothing itself, so order holds only 101 entries, 0 to 100.
  EXPECT_EQ(loop.runPending(), 102u);
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[i], i);
  // Waiting ends with the condition or the time.
  std::thread later([&] { loop.post([&] { order.push_back(101); }); });
  EXPECT_TRUE(loop.runUntil([&] { return order.size() == 102; }, 10s));
  later.join();
  EXPECT_FALSE(loop.runUntil([] { return false; }, 10ms));
}

TEST(Host, RefusesWhatIsNoPluginLibrary) {
  host::Browser browser;
  EXPECT_THROW(browser.load("/nonexistent/np.so"), host::load_error);
  try {
    // A real shared library that is no plug-in. It gets as far as the lookup of the entry points,
    // and the error has to name the one that was not found.
    browser.load(JSONCPP_LIBRARY);
    FAIL();
  } catch (const host::load_error& e) {
    EXPECT_NE(std::string(e.what()).find("NP_GetEntryPoints"), std::string::npos) << e.what();
  }
  host::Page page(browser);
  EXPECT_THROW(page.embed("application/x-nothing"), host::load_error);
}

}  // namespace
