// The one command queue: a FIFO of requests that live on their submitters'
// stacks, one SDL mutex and one condition variable broadcast on every change.
#include "console/CommandQueue.h"

#include <algorithm>
#include <deque>

#include <SDL_mutex.h>

#include "console/CmdParser.h"

namespace {

struct CommandQueue {
    std::deque<CommandRequest*> fifo;
    SDL_mutex* mutex = SDL_CreateMutex();
    SDL_cond* changed = SDL_CreateCond();
    bool shuttingDown = false;

    CommandQueue() = default;
    ~CommandQueue() {
        SDL_DestroyCond(changed);
        SDL_DestroyMutex(mutex);
    }
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    bool usable() const { return mutex && changed; }
};

CommandQueue& theQueue() {
    static CommandQueue queue;
    return queue;
}

// Made during static initialisation, before the entry function runs.
[[maybe_unused]] CommandQueue& queueAtStart = theQueue();

}  // namespace

bool submitAndWait(CmdParser* parser, const std::string& line, int* result, std::string* output) {
    CommandQueue& q = theQueue();
    if (!parser || !q.usable()) return false;

    CommandRequest request;
    request.parser = parser;
    request.line = line;

    SDL_LockMutex(q.mutex);
    if (q.shuttingDown) {
        SDL_UnlockMutex(q.mutex);
        return false;
    }
    q.fifo.push_back(&request);
    for (;;) {
        // Done before shutting down: a request the last drain finished still counts.
        if (request.done) {
            if (result) *result = request.result;
            if (output) output->swap(request.output);  // no allocation under the lock
            SDL_UnlockMutex(q.mutex);
            return true;
        }
        if (q.shuttingDown) {
            const auto at = std::find(q.fifo.begin(), q.fifo.end(), &request);
            if (at != q.fifo.end()) q.fifo.erase(at);
            SDL_UnlockMutex(q.mutex);
            return false;
        }
        SDL_CondWait(q.changed, q.mutex);
    }
}

void drainCommandQueue() {
    CommandQueue& q = theQueue();
    if (!q.usable()) return;
    for (;;) {
        SDL_LockMutex(q.mutex);
        // After shutdown every waiter withdraws its own request; taking one
        // here could run it after its waiter (and its stack) is gone.
        if (q.fifo.empty() || q.shuttingDown) {
            SDL_UnlockMutex(q.mutex);
            return;
        }
        CommandRequest* request = q.fifo.front();
        q.fifo.pop_front();
        SDL_UnlockMutex(q.mutex);

        int result = 1;
        std::string reply;
        try {
            result = ExecuteCommand(request->parser, request->line.c_str());
            reply = request->parser->log->output();
        } catch (...) {
            // The waiter gets what was printed; it must be woken in any case.
            try {
                reply = request->parser->log->output();
            } catch (...) {
            }
        }

        SDL_LockMutex(q.mutex);
        request->result = result;
        request->output.swap(reply);
        request->done = true;
        SDL_UnlockMutex(q.mutex);
        SDL_CondBroadcast(q.changed);
    }
}

void shutdownCommandQueue() {
    CommandQueue& q = theQueue();
    if (!q.usable()) return;
    SDL_LockMutex(q.mutex);
    q.shuttingDown = true;
    SDL_CondBroadcast(q.changed);
    SDL_UnlockMutex(q.mutex);
}

std::size_t queuedCommandCount() {
    CommandQueue& q = theQueue();
    if (!q.usable()) return 0;
    SDL_LockMutex(q.mutex);
    const std::size_t n = q.fifo.size();
    SDL_UnlockMutex(q.mutex);
    return n;
}
