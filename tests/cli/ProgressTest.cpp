// The progress of long commands: a bar redrawn in place on a terminal, a line per tenth in a log.
#include <gtest/gtest.h>

#include <csignal>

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
        bar.Update(5, 0);  // an unknown total: a line at each 10,000 passed
        bar.Update(9999, 0);
        bar.Update(10003, 0);
        bar.Update(10004, 0);
    }
    std::string text = log.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
    EXPECT_EQ(text.find("Reading: 5\n"), std::string::npos);
    EXPECT_NE(text.find("Reading: 10003\n"), std::string::npos);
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

// The first Ctrl-C only raises the flag the command looks at; the program goes on.
TEST(InterruptWatch, TheFirstInterruptIsAFlagWhileWatched) {
    {
        InterruptWatch watch;
        EXPECT_FALSE(InterruptWatch::Requested());
        ASSERT_EQ(::raise(SIGINT), 0);
        EXPECT_TRUE(InterruptWatch::Requested());
    }
    InterruptWatch again;
    EXPECT_FALSE(InterruptWatch::Requested()) << "a new watch starts clear";
}

}  // namespace
}  // namespace ardmark::cli
