// Registration of the platform plug-ins the application declares in
// app/plugins.cmake.
#pragma once

#include <span>
#include <string_view>

namespace zemb::app {

struct PluginRegistration {
    std::string_view package;  // the package of the plug-in's implementation
    void (*registerWith)();    // installs the implementation in its interface
};

class PluginRegistrant {
public:
    PluginRegistrant() = delete;

    // The file name of the manifest that declares the plug-ins.
    static constexpr std::string_view kManifest = "plugins.cmake";

    // Registers the declared plug-ins; the host calls this once at start.
    static void registerPlugins();

    // The declared plug-ins, in the order they are registered.
    [[nodiscard]] static std::span<const PluginRegistration> plugins() noexcept;

    // Registers `plugins` in order, each on its own: a failure leaves one
    // line through `print` and the next plug-in is tried. Never throws.
    static void registerPlugins(std::span<const PluginRegistration> plugins, void (*print)(std::string_view line));
};

}  // namespace zemb::app
