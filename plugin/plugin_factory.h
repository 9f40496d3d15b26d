#pragma once
// The library's one factory: a new Orvex for any MIME type.
#include "kit/factory_base.h"

class PluginFactory : public FB::FactoryBase {
 public:
  FB::PluginCorePtr createPlugin(const std::string& mimetype) override;
  void globalPluginInitialize() override;
  void globalPluginDeinitialize() override;
};
