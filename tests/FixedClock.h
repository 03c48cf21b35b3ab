#pragma once

#include "model/Clock.h"

namespace ardmark {

// A clock stopped on one day, so date rules can be tested (and benchmarks repeated) on fixed
// days.
class FixedClock final : public Clock {
public:
    explicit FixedClock(store::Date today) : m_today(today) {}
    std::chrono::system_clock::time_point Now() const override { return m_today.Days(); }
    store::Date Today() const override { return m_today; }
    void Set(store::Date today) { m_today = today; }

private:
    store::Date m_today;
};

}  // namespace ardmark
