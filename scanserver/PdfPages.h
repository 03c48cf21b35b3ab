// PDF batches: their pages' sizes from poppler's pdfinfo before anything is drawn, and each
// page drawn on its own as a grey PGM by pdftoppm, both in a child process held to a memory
// and a time limit, so a crafted file cannot take the server's memory or stop it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ardmark::scanserver {

// What a helper program may take.
struct ChildLimits {
    std::size_t memoryBytes = std::size_t{1} << 30;  // address space
    std::chrono::milliseconds time{60'000};          // wall clock, then it is killed
    std::size_t outputBytes = 64u << 20;             // standard output kept, beyond it killed
};

// A program run with its input from `input` (a descriptor, or /dev/null when -1) and its
// standard output kept. `ok` only when it ran to the end with exit status 0.
struct ChildRun {
    bool ok = false;
    bool timedOut = false;
    bool tooMuchOutput = false;
    std::string output;
};
ChildRun RunLimited(const std::vector<std::string>& args, int input, const ChildLimits& limits);

// A page's box in points: the larger of its media and crop boxes (pdftoppm draws the one, a
// viewer the other).
struct PdfPageBox {
    double width = 0, height = 0;
};
// The pages of the PDF open on `fd` (read through its own open, so the descriptor's offset is
// not shared); nullopt and why when pdfinfo cannot read it.
std::optional<std::vector<PdfPageBox>> PdfPageBoxes(int fd, const ChildLimits& limits,
                                                    std::string* why);
// Pixels of a side of `points` at `dpi`, as pdftoppm rounds them (up).
int PdfPixels(double points, int dpi);
// Page `page` (from 1) of the PDF open on `fd` as 8-bit grey PGM bytes at `dpi`; nullopt and
// why when it cannot be drawn within the limits.
std::optional<std::string> RenderPdfPage(int fd, int page, int dpi, const ChildLimits& limits,
                                         std::string* why);

}  // namespace ardmark::scanserver
