#pragma once

#include <string>
#include <utility>
#include <vector>

#include "reports/Report.h"

namespace ardmark::test {

inline reports::Span At(std::string text, double x, double width = 0,
                        reports::Align align = reports::Align::Left) {
    reports::Span span;
    span.text = std::move(text);
    span.x = x;
    span.width = width;
    span.align = align;
    return span;
}

inline reports::Line LineOf(std::vector<reports::Span> spans) {
    return reports::Line{std::move(spans), {}};
}

}  // namespace ardmark::test
