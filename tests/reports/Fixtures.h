/*
 * Builds text spans for report tests with width and alignment defaulted, and brings LineOf into
 * the test namespace.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "reports/Report.h"

namespace ardmark::test {

inline reports::Span At(std::string text, double x, double width = 0,
                        reports::Align align = reports::Align::Left) {
    return reports::TextSpan(std::move(text), x, width, align);
}

using reports::LineOf;

}  // namespace ardmark::test
