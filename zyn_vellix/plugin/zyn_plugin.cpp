/*
 * Gives plugin registration an empty body, leaving the registrar untouched.
 */
#include "zyn_vellix/plugin/zyn_plugin.h"

void ZynPlugin::registerWithRegistrar(engine::PluginRegistrar&) {}
