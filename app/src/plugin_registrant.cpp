/*
 * Runs every registration in the list in turn and turns whatever one throws into a single printed
 * line, so a failing plugin does not keep the later ones from registering. The overload without
 * arguments passes plugins() and console::plainPrint to the other.
 */
#include "zemb/app/plugin_registrant.hpp"

#include <exception>
#include <string>

#include "zemb/console/console.hpp"
#include "zemb/console/unhandled_error.hpp"
#include "zemb/platform/error_report.hpp"

namespace zemb::app {

void PluginRegistrant::registerPlugins() {
    registerPlugins(plugins(), &console::plainPrint);
}

void PluginRegistrant::registerPlugins(std::span<const PluginRegistration> plugins,
                                       void (*print)(std::string_view line)) {
    for (const PluginRegistration& plugin : plugins) {
        try {
            plugin.registerWith();
        } catch (...) {
            std::string line = "`";
            line += plugin.package;
            line += "` threw an error: ";
            // std::current_exception() gives the caught error only inside this handler.
            line += platform::oneLine(patch::errorMessage(console::unwrapped(std::current_exception())));
            line += ". The app may not function as expected until you remove this plugin from ";
            line += kManifest;
            print(line);
        }
    }
}

}  // namespace zemb::app
