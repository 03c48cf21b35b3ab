// The progress of long commands: a bar redrawn in place on a terminal, a line per tenth in a log.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "main/commands/Progress.h"

namespace ardmark::cli {
namespace {

TEST(ProgressBar, ALogGetsALineAtEachTenthAndATerminalOneRedrawnLine) {
    std::ostringstream log;
    {
        ProgressBar bar(log, "Reading", false);
        for (int i = 0; i <= 1000; ++i)
            bar.Update(i, 1000);
        bar.Update(5, 0);  // an unknown total writes nothing to a log
    }
    std::string text = log.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
    EXPECT_EQ(text.substr(0, 19), "Reading: 0 of 1000\n");
    EXPECT_NE(text.find("Reading: 1000 of 1000\n"), std::string::npos);

    std::ostringstream tty;
    {
        ProgressBar bar(tty, "Letters", true);
        for (int i = 0; i <= 100000; ++i)
            bar.Update(i, 100000);
    }
    std::string drawn = tty.str();
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\n'), 1) << "one line, ended once";
    EXPECT_LE(std::count(drawn.begin(), drawn.end(), '\r'), 1001) << "redrawn per thousandth";
    EXPECT_NE(drawn.find("\rLetters [" + std::string(30, '#') + "] 100000 of 100000\n"),
              std::string::npos);
}

}  // namespace
}  // namespace ardmark::cli
