// A plug-in for the tests: slot 0 paints one pixel through the canvas
// functions it is given and keeps them; slot 4 clears the canvas with them.
#include "PluginInterface.h"
#include "view/CanvasFunctions.h"

class TestPlugin : public PluginInterface {
public:
    void attach(void* argument) override {
        functions = static_cast<const CanvasFunctions*>(argument);
        if (functions && functions->setPixel) functions->setPixel(1, 2, 0xABCDEF01u);
    }
    void run() override {
        if (functions && functions->clear) functions->clear();
    }

private:
    const CanvasFunctions* functions = nullptr;
};

extern "C" __attribute__((visibility("default"))) TestPlugin plugin;
TestPlugin plugin;
