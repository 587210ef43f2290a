// The plug-in object: a shared library exports one object of a class derived
// from this, under the symbol "plugin". The program calls only slots 0 and 4;
// the others keep the table's layout and are never called.
//
// No virtual destructor: it would add slots to the table, and the program never
// deletes the object (it belongs to the library).
#pragma once

class PluginInterface {
public:
    // Slot 0: start-up and the console command `plain` pass the canvas
    // functions; the default does nothing.
    virtual void attach(void* /*argument*/) {}
    // Slots 1 to 3: reserved.
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    // Slot 4: called by the console command `plain`.
    virtual void run() {}
};
