// The four platform plug-ins of the window: file picker, file selector, file
// opener and preferences store.
//
// Each interface keeps one active implementation. It accepts an
// implementation only when that carries the interface's identity mark, which
// implementations get by deriving from the interface and passing its mark on;
// anything else is refused with patch::Error. The Linux implementations
// below do nothing beyond registering themselves: the program declares the
// plug-ins but does not use them.
#pragma once

#include <memory>
#include <string>

#include "zemb/patch.hpp"

namespace zemb::app {

// An identity mark: only its address counts.
struct PluginMark {
    explicit PluginMark(const char* interfaceName) : name(interfaceName) {}
    PluginMark(const PluginMark&) = delete;
    PluginMark& operator=(const PluginMark&) = delete;
    const char* name;
};

// The shared part of the four interfaces. `Interface` is the interface class
// itself; its implementations derive from it.
template <class Interface>
class PluginInterface {
public:
    PluginInterface(const PluginInterface&) = delete;
    PluginInterface& operator=(const PluginInterface&) = delete;
    virtual ~PluginInterface() = default;

    // The active implementation, or nullptr while none is registered.
    static Interface* instance() noexcept { return active().get(); }

    // Makes `implementation` the active one after checking its identity mark.
    // On a wrong mark, the active implementation stays as it was.
    static void setInstance(std::unique_ptr<Interface> implementation) {
        if (!implementation || implementation->mark_ != &mark()) {
            throw patch::Error(std::string("the ") + mark().name +
                               " implementation does not carry the identity mark of its interface");
        }
        active() = std::move(implementation);
    }

protected:
    explicit PluginInterface(const PluginMark& mark) : mark_(&mark) {}

    // The mark that implementations pass on.
    static const PluginMark& mark() noexcept { return Interface::interfaceMark(); }

private:
    static std::unique_ptr<Interface>& active() noexcept {
        static std::unique_ptr<Interface> implementation;
        return implementation;
    }

    const PluginMark* mark_;
};

class FilePickerPlatform : public PluginInterface<FilePickerPlatform> {
public:
    static const PluginMark& interfaceMark() noexcept;

protected:
    using PluginInterface::PluginInterface;
};

class FileSelectorPlatform : public PluginInterface<FileSelectorPlatform> {
public:
    static const PluginMark& interfaceMark() noexcept;

protected:
    using PluginInterface::PluginInterface;
};

class FileOpenerPlatform : public PluginInterface<FileOpenerPlatform> {
public:
    static const PluginMark& interfaceMark() noexcept;

protected:
    using PluginInterface::PluginInterface;
};

class PreferencesStorePlatform : public PluginInterface<PreferencesStorePlatform> {
public:
    static const PluginMark& interfaceMark() noexcept;

protected:
    using PluginInterface::PluginInterface;
};

// The Linux implementations. `registerWith` makes one and installs it as its
// interface's implementation; it opens nothing and reads or writes nothing.
class FilePickerLinux final : public FilePickerPlatform {
public:
    FilePickerLinux() : FilePickerPlatform(mark()) {}
    static void registerWith();
};

class FileSelectorLinux final : public FileSelectorPlatform {
public:
    FileSelectorLinux() : FileSelectorPlatform(mark()) {}
    static void registerWith();
};

class FileOpenerLinux final : public FileOpenerPlatform {
public:
    FileOpenerLinux() : FileOpenerPlatform(mark()) {}
    static void registerWith();
};

class PreferencesStoreLinux final : public PreferencesStorePlatform {
public:
    PreferencesStoreLinux() : PreferencesStorePlatform(mark()) {}
    static void registerWith();
};

}  // namespace zemb::app
