// Command queue: submitters on their own threads, the test thread in the main
// thread's part. The queue can be shut only once per process, so everything
// after the shutdown lives in one test that runs last.
#include "HeadlessConsole.h"
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <tuple>

#include "FennrowEngine.h"
#include "console/CmdParser.h"
#include "console/CommandQueue.h"
#include "console/ConsoleLog.h"
#include "console/LuaScripting.h"

namespace {

// What one submitting thread got back.
struct Submission {
    bool accepted = false;
    int result = -1;
    std::string output = "untouched";
};

std::thread submitter(CmdParser* parser, const char* line, Submission* into) {
    return std::thread([=] { into->accepted = submitAndWait(parser, line, &into->result, &into->output); });
}

// Waits until the main thread's side would see n queued requests.
void awaitQueued(std::size_t n) {
    while (queuedCommandCount() != n) std::this_thread::yield();
}

class CommandQueueTest : public HeadlessConsole {};

TEST_F(CommandQueueTest, TwoSubmittersRunInOrderInOneDrainWithTheirOwnReplies) {
    CmdParser first(false), second(false);
    Submission a, b;
    // Each line prints its letter to the window console (order) and then fails,
    // so that its reply names the line (whose reply it is).
    std::thread ta = submitter(&first, "print('A') error()", &a);
    awaitQueued(1);
    std::thread tb = submitter(&second, "print('B') error()", &b);
    awaitQueued(2);
    ::testing::internal::CaptureStderr();
    drainCommandQueue();
    ::testing::internal::GetCapturedStderr();
    ta.join();
    tb.join();
    EXPECT_EQ(queuedCommandCount(), 0u);
    EXPECT_EQ(console->output(), "A\nB\n");
    EXPECT_TRUE(a.accepted);
    EXPECT_TRUE(b.accepted);
    EXPECT_EQ(a.output, "Unknown command: print('A') error()\n");
    EXPECT_EQ(b.output, "Unknown command: print('B') error()\n");
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(b.result, 1);
}

TEST_F(CommandQueueTest, ResultCodesTravelBack) {
    CmdParser session(false);
    for (const auto& [line, code, text] :
         {std::tuple{"quit", 2, ""}, std::tuple{"shutdown", 0, "Fennrow shutdown. Bye!\n"},
          std::tuple{"test", 1, "32/16\n"}}) {
        Submission s;
        std::thread t = submitter(&session, line, &s);
        awaitQueued(1);
        drainCommandQueue();
        t.join();
        EXPECT_TRUE(s.accepted) << line;
        EXPECT_EQ(s.result, code) << line;
        EXPECT_EQ(s.output, text) << line;
    }
}

TEST_F(CommandQueueTest, DrainWithNothingQueuedReturns) {
    drainCommandQueue();
    EXPECT_EQ(queuedCommandCount(), 0u);
}

TEST(CommandQueueArguments, RequestWithoutParserIsRefused) {
    Submission s;
    EXPECT_FALSE(submitAndWait(nullptr, "test", &s.result, &s.output));
    EXPECT_EQ(s.result, -1);
    EXPECT_EQ(s.output, "untouched");
    EXPECT_EQ(queuedCommandCount(), 0u);
}

// Runs last: after it the queue stays shut.
TEST_F(CommandQueueTest, ZzShutdownKeepsFinishedRepliesAndRefusesTheRest) {
    CmdParser finished(false), waiting(false), late(false);

    // Completed by the last drain; the shutdown broadcast comes after.
    Submission done;
    std::thread td = submitter(&finished, "test", &done);
    awaitQueued(1);
    drainCommandQueue();

    // Still queued when the queue shuts: its waiter withdraws it.
    Submission withdrawn;
    std::thread tw = submitter(&waiting, "shutdown", &withdrawn);
    awaitQueued(1);

    shutdownCommandQueue();
    td.join();
    tw.join();

    EXPECT_TRUE(done.accepted);
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.output, "32/16\n");

    EXPECT_FALSE(withdrawn.accepted);
    EXPECT_EQ(withdrawn.result, -1);
    EXPECT_EQ(withdrawn.output, "untouched");
    EXPECT_EQ(waiting.log->output(), "");  // it never ran
    EXPECT_EQ(queuedCommandCount(), 0u);

    // After the shutdown nothing is queued any more, and a drain runs nothing.
    Submission refused;
    refused.accepted = submitAndWait(&late, "test", &refused.result, &refused.output);
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.output, "untouched");
    EXPECT_EQ(queuedCommandCount(), 0u);
    drainCommandQueue();
    EXPECT_EQ(late.log->output(), "");
}

}  // namespace
