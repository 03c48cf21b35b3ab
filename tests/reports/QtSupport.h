#pragma once

#include <QApplication>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace ardmark::test {

// One application for every Qt case of the executable (gtest_main owns main()).
inline QApplication& TheApplication() {
    static int argc = 1;
    static char name[] = "reports_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Standard output of a shell command.
inline std::string Capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    pclose(pipe);
    return out;
}

// The text of a PDF as pdftotext extracts it; pages end with a form feed.
inline std::string PdfText(const std::filesystem::path& pdf, bool layout = true) {
    return Capture(std::string("pdftotext ") + (layout ? "-layout " : "") + "'" + pdf.string() +
                   "' - 2>/dev/null");
}

// What pdfinfo says after "<key>:", trimmed.
inline std::string PdfInfo(const std::filesystem::path& pdf, const std::string& key) {
    std::string info = Capture("pdfinfo '" + pdf.string() + "' 2>/dev/null");
    auto pos = info.find(key + ":");
    if (pos == std::string::npos) return {};
    auto start = info.find_first_not_of(' ', pos + key.size() + 1);
    return info.substr(start, info.find('\n', start) - start);
}

}  // namespace ardmark::test
