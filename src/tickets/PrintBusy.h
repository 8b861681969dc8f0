#pragma once

// The job tables and the report engine serve one use at a time: a poll cycle or a test print.
// Both run on the user-interface thread, but a request that keeps the interface alive while it
// waits lets a click or a tick start the other in the middle. Whoever holds the guard owns the
// tables; the other is refused.
class PrintBusy final
{
public:
    class Hold final
    {
    public:
        explicit Hold(PrintBusy& busy) : m_busy(&busy) { m_busy->m_held = true; }
        Hold(Hold&& other) noexcept : m_busy(other.m_busy) { other.m_busy = nullptr; }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;
        ~Hold()
        {
            if (m_busy)
                m_busy->m_held = false;
        }

    private:
        PrintBusy* m_busy;
    };

    bool isBusy() const { return m_held; }

private:
    bool m_held = false;
};
