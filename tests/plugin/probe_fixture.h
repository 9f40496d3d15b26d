#pragma once
// What the tests of the script object around the probe share: a page that
// passes the page check, with one plug-in element, and the probe's control.
#include <gtest/gtest.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/throw_exception.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/browser.h"
#include "page_check.h"
#include "probe_control.h"

namespace probe_test {

using page_check::errorOf;

using namespace std::chrono_literals;
typedef std::vector<std::string> Calls;

// The diagnostic text of what a thrower throws.
inline std::string diagnostic(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (const boost::exception& e) {
    return boost::diagnostic_information(e);
  }
  return "(not a boost exception)";
}

template <class E>
std::function<void()> engineThrows() {
  return [] { BOOST_THROW_EXCEPTION(E()); };
}
const std::function<void()> stdThrows = [] { throw std::runtime_error("plain failure"); };
const std::function<void()> otherThrows = [] { throw 42; };

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control.reset();
    embedIn(page_check::entitledPage());
    passPageCheck();
  }
  // The element, anew, on a page of these options; its page check still to come.
  void embedIn(const host::PageOptions& options) {
    element.reset();
    page = std::make_unique<host::Page>(browser, options);
    element = page->embed(library, "application/x-orvex2");
  }
  // init on the entitled page, so that every member may reach the engine;
  // the calls it made are dropped.
  void passPageCheck() {
    element->call("init");
    control.takeCalls();
  }
  void TearDown() override {
    element.reset();
    page.reset();
    control.setAnsiCodePage(0);
    EXPECT_EQ(browser.loop()->takeErrors(), Calls{});
  }
  // Engine calls since the script object was made, without its connections.
  Calls engineCalls() {
    Calls out;
    for (const std::string& c : control.takeCalls())
      if (c.compare(0, 7, "Connect") != 0) out.push_back(c);
    return out;
  }
  // The system information of the fixture's page (UTF-8 in, wide out).
  std::wstring systemInfoText(const std::string& engineText = "Machine Name: probe\n") {
    const host::PageOptions options = page_check::entitledPage();
    return FB::utf8_to_wstring("Plugin version: 2.3.1.1\nuserAgent: " + options.userAgent + "\nURL: " + options.url +
                               "\nPlugin path: " + PROBE_MODULE + "\n" + engineText);
  }
  host::PageObjectPtr grammar() {
    return page->object(
        {{"start", 0}, {"end", 1}, {"transitions", page->array({page->object({{"word", "hello"}, {"to", 1}})})}});
  }

  host::Browser browser;
  host::PluginLibraryPtr library = browser.load(PROBE_MODULE);
  ProbeControl& control = *reinterpret_cast<ProbeControl* (*)()>(library->symbol("probeControl"))();
  std::unique_ptr<host::Page> page;
  std::unique_ptr<host::Element> element;
};

}  // namespace probe_test
