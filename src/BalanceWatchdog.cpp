#include "BalanceWatchdog.h"

BalanceWatchdog balanceWatchdog;

bool BalanceWatchdog::check(const WaterStats&, char*, std::size_t) { return true; }
