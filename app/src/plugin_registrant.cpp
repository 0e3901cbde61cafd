#include "zemb/app/plugin_registrant.hpp"

#include <exception>
#include <string>

#include "zemb/platform/console.hpp"
#include "zemb/platform/error_report.hpp"
#include "zemb/platform/unhandled_error.hpp"

namespace zemb::app {

void PluginRegistrant::registerPlugins() {
    registerPlugins(plugins(), &platform::plainPrint);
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
            line += platform::oneLine(patch::errorMessage(platform::unwrapped(std::current_exception())));
            line += ". The app may not function as expected until you remove this plugin from ";
            line += kManifest;
            print(line);
        }
    }
}

}  // namespace zemb::app
