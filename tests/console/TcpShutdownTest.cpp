// The end of the program as the engine runs it: the command queue shuts while
// sessions wait on it. The queue never reopens, so this runs in its own process.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "TcpTestKit.h"
#include "console/CommandQueue.h"

namespace {

const std::string closing = "Fennrow is shutting down. Bye!\n";

TEST(TcpShutdown, WaitingAndLaterSessionsAreToldTheProgramCloses) {
    // Nothing drains the queue: the line waits until the queue shuts.
    ConsoleRig rig(false);
    ASSERT_TRUE(rig.listening());
    TcpClient idle(rig.host, rig.port);
    TcpClient waiting(rig.host, rig.port);
    waiting.send("test\n");
    // Queued means both connections were accepted (in order) before the flag drops.
    while (queuedCommandCount() == 0) std::this_thread::yield();

    rig.running.store(0);
    shutdownCommandQueue();
    EXPECT_EQ(waiting.readAll(), closing);

    // The engine's wake-up and stop; the idle client is let go.
    rig.wake();
    rig.console.stop();
    EXPECT_TRUE(rig.networkEnds());
    EXPECT_EQ(idle.readAll(), "");
}

TEST(TcpShutdown, ALineAfterTheQueueShutRunsNothing) {
    shutdownCommandQueue();
    ConsoleRig rig;
    TcpClient late(rig.host, rig.port);
    late.send("test\ntest\n");
    EXPECT_EQ(late.readAll(), closing);
}

}  // namespace
