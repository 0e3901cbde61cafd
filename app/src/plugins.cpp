/*
 * Gives each plugin interface its mark and installs each Linux class as the instance of its
 * interface. Each interfaceMark() hands out a reference to one function-local static, so its
 * address stays the same between calls.
 */
#include "zemb/app/plugins.hpp"

namespace zemb::app {

const PluginMark& FilePickerPlatform::interfaceMark() noexcept {
    // Built on the first call, so it does not depend on the initialisation order of other files'
    // statics.
    static const PluginMark mark("file picker");
    return mark;
}

const PluginMark& FileSelectorPlatform::interfaceMark() noexcept {
    static const PluginMark mark("file selector");
    return mark;
}

const PluginMark& FileOpenerPlatform::interfaceMark() noexcept {
    static const PluginMark mark("file opener");
    return mark;
}

const PluginMark& PreferencesStorePlatform::interfaceMark() noexcept {
    static const PluginMark mark("preferences store");
    return mark;
}

void FilePickerLinux::registerWith() {
    FilePickerPlatform::setInstance(std::make_unique<FilePickerLinux>());
}

void FileSelectorLinux::registerWith() {
    FileSelectorPlatform::setInstance(std::make_unique<FileSelectorLinux>());
}

void FileOpenerLinux::registerWith() {
    FileOpenerPlatform::setInstance(std::make_unique<FileOpenerLinux>());
}

void PreferencesStoreLinux::registerWith() {
    PreferencesStorePlatform::setInstance(std::make_unique<PreferencesStoreLinux>());
}

}  // namespace zemb::app
