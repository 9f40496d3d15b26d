#pragma once
// OrvexAPI of the version check plug-in: tells a page which version of the
// recognition plug-in is installed, from the installation folders alone.
#include <boost/filesystem/path.hpp>
#include <memory>
#include <string>

#include "kit/browser_host.h"
#include "kit/jsapi_auto.h"

class Orvex;

class OrvexAPI : public FB::JSAPIAuto {
 public:
  OrvexAPI(const std::shared_ptr<Orvex>& plugin, const FB::BrowserHostPtr& host);
  ~OrvexAPI() override;

  // The name of the first version folder of the product folder that holds
  // an entry beginning with "npOrvex"; empty when there is none.
  std::string getpluginversion(const std::string& name);

 private:
  std::weak_ptr<Orvex> m_plugin;
  FB::BrowserHostPtr m_host;
  boost::filesystem::path m_pluginPath;
};
