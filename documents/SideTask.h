#pragma once
// Work run beside the caller on a free thread of the program's pool, never queued behind other
// work: the caller either has a second thread at once or does the work itself.

#include "WorkPool.h"
#include <atomic>
#include <functional>
#include <memory>

class SideTask
{
public:
    // Starts `work` (which must not throw) on a free pool thread; false, with nothing started,
    // when none is free.
    bool tryStart(std::function<void()> work)
    {
        // The thread tells it is through as the last thing it does, through a flag it holds a
        // share of: whoever waits may be gone the moment it sees the end.
        auto done = std::make_shared<std::atomic<bool>>(false);
        const bool started = WorkPool::instance()->tryStart([work = std::move(work), done] {
            work();
            done->store(true, std::memory_order_release);
            done->notify_one();
        });
        if (started)
            m_done = std::move(done);
        return started;
    }

    bool isStarted() const { return m_done != nullptr; }
    bool isDone() const { return !m_done || m_done->load(std::memory_order_acquire); }

    // Returns once the work is through; at once when none was started.
    void wait() const
    {
        if (!m_done)
            return;
        while (!m_done->load(std::memory_order_acquire))
            m_done->wait(false, std::memory_order_acquire);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_done;
};
