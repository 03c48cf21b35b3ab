/*
 * Turns the current time into the local calendar day.
 */
#include "model/Clock.h"

#include <ctime>

namespace ardmark {

store::Date SystemClock::Today() const {
    std::time_t t = std::chrono::system_clock::to_time_t(Now());
    std::tm local{};
    localtime_r(&t, &local);
    // tm counts years from 1900 and months from 0, hence both shifts.
    return store::Date(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                       static_cast<unsigned>(local.tm_mday));
}

}  // namespace ardmark
