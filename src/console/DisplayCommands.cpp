// The display commands that reach beyond the console: `plain` hands the canvas
// to the plug-in, `screenshot` asks the frame loop for a picture.
#include <exception>
#include <string>

#include <boost/dll/shared_library.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/system_error.hpp>

#include "FennrowEngine.h"
#include "FennrowEngineStart.h"
#include "PluginInterface.h"
#include "Screenshot.h"
#include "console/Commands.h"
#include "platform/Plugin.h"
#include "view/Canvas.h"

int cmdPlainImpl(CmdParser& p, const Tokens&, int) {
    const boost::filesystem::path file(pluginFilePath);
    boost::system::error_code ignored;
    if (!boost::filesystem::exists(file, ignored)) {
        p.log->logPrintf("Plugin '%s' not found", pluginFilePath);
        return 1;
    }
    // Our own reference: the library stays loaded while the object is in use here
    // and is unloaded afterwards unless start-up holds it too.
    boost::dll::shared_library library;
    PluginInterface* plugin = nullptr;
    try {
        library.load(file);
        plugin = &library.get<PluginInterface>("plugin");
    } catch (const std::exception& e) {
        p.log->logPrintf("Plugin '%s' not loaded: %s", pluginFilePath, e.what());
        return 1;
    }
    // Start-up fills the table; a console without a window still hands a working one.
    if (!canvasFunctions.setPixel || !canvasFunctions.clear) canvasFunctions = CanvasFunctions{canvasSetPixel, canvasClear};
    plugin->attach(&canvasFunctions);
    plugin->run();
    p.log->logPrintf("Plain");
    return 1;
}

int cmdScreenshotImpl(CmdParser& p, const Tokens& t, int) {
    const std::string path = t.size() >= 2 ? t[1] : screenshotPath();
    if (!theEngine) {
        p.log->logPrintf("Screenshot: no window to take it from");
        return 1;
    }
    theEngine->screenshotRequest = path;
    p.log->logPrintf("Screenshot: %s (next frame)", path.c_str());
    return 1;
}
