// ardmark-sim: sample data for trying out and measuring the reading of scan records.

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>

#include "sim/SheetGenerator.h"

int main(int argc, char** argv) {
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

    CLI11_PARSE(app, argc, argv);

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
