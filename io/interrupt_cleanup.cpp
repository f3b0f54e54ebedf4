#include "io/interrupt_cleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quorvant {

namespace {

constexpr int kFree = -1;
constexpr int kFilling = -2;

// Read from a signal handler: plain fixed storage, the folder published last.
struct Slot {
    std::atomic<int> folder{kFree};
    char name[64] = {};
};
Slot slots[16];

extern "C" void RemoveAndExit(int signal)
{
    for (Slot& slot : slots) {
        const int folder = slot.folder.load(std::memory_order_acquire);
        if (folder >= 0)
            ::unlinkat(folder, slot.name, 0);
    }
    ::_exit(128 + signal);
}

}  // namespace

int RememberTemporary(int folder, const char* name)
{
    if (std::strlen(name) >= sizeof slots[0].name)
        return -1;
    for (int i = 0; i < int(std::size(slots)); ++i) {
        int expected = kFree;
        if (slots[i].folder.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) {
            std::strcpy(slots[i].name, name);
            slots[i].folder.store(folder, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void ForgetTemporary(int token)
{
    if (token >= 0 && token < int(std::size(slots)))
        slots[token].folder.store(kFree, std::memory_order_release);
}

void RemoveTemporariesOnInterrupt()
{
    struct sigaction action {};
    action.sa_handler = RemoveAndExit;
    sigemptyset(&action.sa_mask);
    // A second signal while the first is handled waits, so the files go once.
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        struct sigaction previous {};
        if (::sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(s, &action, nullptr);
    }
}

}  // namespace quorvant
