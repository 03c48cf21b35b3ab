#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ardmark::test {

// One application for every Qt case of the executable (gtest_main owns main()). It has to go
// before main() returns: destroyed among the static objects it would outlive Qt's own.
class QtApplicationEnvironment final : public ::testing::Environment {
public:
    QApplication& Application() {
        if (!m_app) m_app = std::make_unique<QApplication>(m_argc, m_argv.data());
        return *m_app;
    }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[14] = "reports_tests";
    std::array<char*, 2> m_argv{m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

inline QApplication& TheApplication() {
    // GoogleTest takes ownership of the environment and tears it down after the last test.
    static auto* environment = static_cast<QtApplicationEnvironment*>(
        ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment));
    return environment->Application();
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

// A word of a PDF page where pdftotext finds it.
struct Word {
    int page;
    std::string text;
    double xMin, yMin, xMax, yMax;  // points from the page's top left corner
};

inline std::vector<Word> Words(const std::filesystem::path& pdf) {
    std::string html = Capture("pdftotext -bbox '" + pdf.string() + "' - ");
    std::regex pattern(
        R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<Word> words;
    int page = 0;
    for (std::sregex_iterator it(html.begin(), html.end(), pattern), end; it != end; ++it) {
        const auto& m = *it;
        if (!m[1].matched) {
            ++page;
            continue;
        }
        words.push_back({page, m[5].str(), std::stod(m[1].str()), std::stod(m[2].str()),
                         std::stod(m[3].str()), std::stod(m[4].str())});
    }
    return words;
}

inline const Word& Find(const std::vector<Word>& words, const std::string& text) {
    auto it =
        std::find_if(words.begin(), words.end(), [&](const Word& w) { return w.text == text; });
    if (it == words.end()) throw std::runtime_error("no word " + text);
    return *it;
}

// The pages of pdftotext's text: it ends every page with a form feed.
inline std::vector<std::string> SplitPages(const std::string& text) {
    std::vector<std::string> pages;
    std::size_t start = 0;
    for (auto end = text.find('\f'); end != std::string::npos; end = text.find('\f', start)) {
        pages.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pages;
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
