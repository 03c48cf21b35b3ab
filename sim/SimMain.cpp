// ardmark-sim: sample data for trying out and measuring the reading of scan records.

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <QGuiApplication>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>

#include "sim/SheetGenerator.h"
#include "sim/SheetImages.h"

namespace {

int Run(int argc, char** argv) {
    CLI::App app{"Sample data for Ardmark"};
    app.require_subcommand(1);

    ardmark::sim::SheetOptions o;
    std::string outFile;
    auto* sheets = app.add_subcommand("sheets", "Write a scan record file of answer sheets");
    sheets->add_option("--count", o.count, "Number of sheets")
        ->required()
        ->check(CLI::Range(0, 10000000));
    sheets->add_option("--seed", o.seed, "Seed; the same seed gives the same file");
    sheets->add_option("--form", o.form, "The batch's form, 1 to 4")->check(CLI::Range(1, 4));
    sheets->add_option("--out", outFile, "Output file (default: standard output)");
    sheets->add_option("--repeat-rate", o.repeatRate, "Share of sheets of a student seen before")
        ->check(CLI::Range(0.0, 1.0));
    sheets->add_option("--wrong-form-rate", o.wrongFormRate, "Share of sheets of another form")
        ->check(CLI::Range(0.0, 1.0));
    sheets->add_option("--date", o.date, "Test date of the batch, MM/DD/YYYY");
    sheets->add_option("--inst", o.institution, "Institution code of the batch");

    ardmark::sim::ImageCorpusOptions io;
    std::string imageDir;
    auto* images = app.add_subcommand(
        "images", "Write filled answer sheets as a scanner delivers them, and truth.asc");
    images->add_option("--app", io.application, "Application: 101, 500 or 701")->required();
    images->add_option("--count", io.count, "Number of sheets")
        ->required()
        ->check(CLI::Range(0, 1000000));
    images->add_option("--seed", io.seed, "Seed; the same seed gives the same sheets");
    images->add_option("--dpi", io.dpi, "Resolution: 150, 200 or 300")
        ->check(CLI::IsMember({150, 200, 300}));
    images->add_option("--condition", io.condition,
                       "clean, pencil, skew, blur, noise, jpeg, bw or mixed (default)");
    images->add_option("--blank", io.blankPage,
                       "A printed sheet rendered at the resolution (PNG) to mark in place of the "
                       "painted one");
    images->add_option("--records", io.records,
                       "A file of records, one a line: a sheet marked exactly as each says "
                       "(\"*\" for two marks), in place of --count generated ones");
    images->add_option("--out", imageDir, "Directory for NNNN.png and truth.asc")->required();

    CLI11_PARSE(app, argc, argv);

    if (*images) {
        // The sheet's lettering needs fonts: a GUI application, offscreen without a display.
        if (qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication gui(argc, argv);
        std::string why;
        if (!ardmark::sim::WriteImageCorpus(io, imageDir, &why)) {
            fmt::print(stderr, "ardmark-sim: {}\n", why);
            return 1;
        }
        fmt::print(stderr, "images={} app={} dpi={} condition={}\n", io.count, io.application,
                   io.dpi, io.condition);
        return 0;
    }

    ardmark::sim::SheetSummary sum;
    if (outFile.empty()) {
        std::ios::sync_with_stdio(false);
        sum = ardmark::sim::WriteSheets(o, std::cout);
        std::cout.flush();
    } else {
        std::ofstream out(outFile, std::ios::binary);
        if (!out) {
            fmt::print(stderr, "ardmark-sim: cannot write {}\n", outFile);
            return 1;
        }
        sum = ardmark::sim::WriteSheets(o, out);
        out.close();
        if (!out) {
            fmt::print(stderr, "ardmark-sim: writing {} failed\n", outFile);
            return 1;
        }
    }
    fmt::print(stderr,
               "sheets={} right_form={} wrong_form={} students={} rejected_students={} "
               "repeated={} score1_students={}\n",
               sum.sheets, sum.rightFormSheets, sum.wrongFormSheets, sum.students,
               sum.rejectedStudents, sum.repeatedSheets, sum.scoreOneStudents);
    return 0;
}

}  // namespace

// A failure the steps above did not foresee (a full disk, no memory) ends with its reason and
// exit code 1, not with an abort.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fputs("ardmark-sim: ", stderr);
        std::fputs(e.what(), stderr);
        std::fputs("\n", stderr);
    } catch (...) {
        std::fputs("ardmark-sim: failed\n", stderr);
    }
    return 1;
}
