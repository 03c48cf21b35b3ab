#pragma once

#include <chrono>

#include "store/Date.h"

namespace ardmark {

// Today and now come from here, so date rules can be tested on fixed days.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point Now() const = 0;
    // The local calendar day.
    virtual store::Date Today() const = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point Now() const override {
        return std::chrono::system_clock::now();
    }
    store::Date Today() const override;
};

}  // namespace ardmark
