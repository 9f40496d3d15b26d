#include "plugin_factory.h"

#include "orvex.h"

FB::PluginCorePtr PluginFactory::createPlugin(const std::string&) { return std::make_shared<Orvex>(); }

void PluginFactory::globalPluginInitialize() {}

void PluginFactory::globalPluginDeinitialize() {}

// Made on the first call, released at process exit.
FB::FactoryBasePtr getFactoryInstance() {
  static FB::FactoryBasePtr factory = std::make_shared<PluginFactory>();
  return factory;
}
