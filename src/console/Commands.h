// Command handlers of the chain. Each gets the parser, the tokens (token 0 is
// the command word) and the nesting depth, and returns the result code.
#pragma once

#include "console/CmdParser.h"

// Console, display and session commands (SessionCommands.cpp).
int cmdDummy(CmdParser& p, const Tokens& t, int depth);
int cmdSet(CmdParser& p, const Tokens& t, int depth);  // console, raster, craster; field goes to cmdSetField
int cmdHelp(CmdParser& p, const Tokens& t, int depth);
int cmdShutdown(CmdParser& p, const Tokens& t, int depth);
int cmdQuit(CmdParser& p, const Tokens& t, int depth);
int cmdDisconnect(CmdParser& p, const Tokens& t, int depth);
int cmdTest(CmdParser& p, const Tokens& t, int depth);
int cmdPlain(CmdParser& p, const Tokens& t, int depth);
int cmdSound(CmdParser& p, const Tokens& t, int depth);
int cmdScreenshot(CmdParser& p, const Tokens& t, int depth);
int cmdHistory(CmdParser& p, const Tokens& t, int depth);
// The plug-in and screenshot commands (DisplayCommands.cpp).
int cmdPlainImpl(CmdParser& p, const Tokens& t, int depth);
int cmdScreenshotImpl(CmdParser& p, const Tokens& t, int depth);

// Map commands (MapCommands.cpp).
int cmdSetField(CmdParser& p, const Tokens& t, int depth);
int cmdClear(CmdParser& p, const Tokens& t, int depth);
int cmdReload(CmdParser& p, const Tokens& t, int depth);
int cmdLoad(CmdParser& p, const Tokens& t, int depth);
int cmdSave(CmdParser& p, const Tokens& t, int depth);
int cmdMaps(CmdParser& p, const Tokens& t, int depth);
int cmdStart(CmdParser& p, const Tokens& t, int depth);

// Statistics reports (StatCommands.cpp).
int cmdStatWater(CmdParser& p, const Tokens& t, int depth);
int cmdStatDraw(CmdParser& p, const Tokens& t, int depth);
int cmdStat(CmdParser& p, const Tokens& t, int depth);

// Simulation commands (SimCommands.cpp).
int cmdSpeed(CmdParser& p, const Tokens& t, int depth);
int cmdSource(CmdParser& p, const Tokens& t, int depth);
int cmdProbe(CmdParser& p, const Tokens& t, int depth);
int cmdInfo(CmdParser& p, const Tokens& t, int depth);
int cmdHeat(CmdParser& p, const Tokens& t, int depth);
int cmdPlant(CmdParser& p, const Tokens& t, int depth);
int cmdPump(CmdParser& p, const Tokens& t, int depth);
int cmdSeason(CmdParser& p, const Tokens& t, int depth);
int cmdTime(CmdParser& p, const Tokens& t, int depth);
int cmdAnimal(CmdParser& p, const Tokens& t, int depth);
int cmdDirt(CmdParser& p, const Tokens& t, int depth);
int cmdTemp(CmdParser& p, const Tokens& t, int depth);
int cmdAnimals(CmdParser& p, const Tokens& t, int depth);
int cmdTimelapse(CmdParser& p, const Tokens& t, int depth);
