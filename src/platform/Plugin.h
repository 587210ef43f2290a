// The process-wide plug-in slot: the plug-in object together with a shared
// reference to its library, so the library stays loaded while the object is held.
#pragma once

#include <string>

class PluginInterface;

// Relative to the working directory (the program's folder).
inline constexpr const char* pluginFilePath = "plugins/plugin_plain.so";

bool pluginFileExists();
// Opens the library and takes its "plugin" object into the slot (replacing a
// previous occupant). False with the reason when it can't be loaded; the slot
// then keeps what it held.
bool loadPlugin(std::string* error);
// The object in the slot, or null.
PluginInterface* currentPlugin();
// Empties the slot; the library is unloaded when its last reference goes.
void releasePlugin();
// True when the object's slot 0 is the interface's own empty body.
bool hasDefaultAttach(const PluginInterface& plugin);
