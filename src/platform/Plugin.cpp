#include "platform/Plugin.h"

#include <memory>

#include <boost/dll/shared_library.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/system_error.hpp>

#include "PluginInterface.h"
// Before the plug-in slot: the frame mutex then outlives it, so the library is
// unloaded while the mutex still exists.
#include "view/FrameImages.h"

namespace {

struct PluginSlot {
    PluginInterface* object = nullptr;
    std::shared_ptr<boost::dll::shared_library> library;
};

PluginSlot slot;

// The first entry of an object's table of virtual functions (Itanium layout).
const void* firstSlotOf(const PluginInterface& object) {
    const void* const* table = *reinterpret_cast<const void* const* const*>(&object);
    return table[0];
}

}  // namespace

bool pluginFileExists() {
    boost::system::error_code ignored;
    return boost::filesystem::exists(boost::filesystem::path(pluginFilePath), ignored);
}

bool loadPlugin(std::string* error) {
    try {
        auto library = std::make_shared<boost::dll::shared_library>(boost::filesystem::path(pluginFilePath));
        PluginInterface& object = library->get<PluginInterface>("plugin");
        slot.object = &object;
        slot.library = std::move(library);
        return true;
    } catch (const boost::system::system_error& e) {
        if (error) *error = e.what();
        return false;
    }
}

PluginInterface* currentPlugin() { return slot.object; }

void releasePlugin() {
    slot.object = nullptr;
    slot.library.reset();
}

bool hasDefaultAttach(const PluginInterface& plugin) {
    // A library built against the same header may carry its own copy of the empty
    // body; then the comparison misses and the empty body is simply called.
    static const PluginInterface plain;
    return firstSlotOf(plugin) == firstSlotOf(plain);
}
