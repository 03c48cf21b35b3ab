#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace ardmark::cli {

// "rules load --period N FILE": replaces the period's placement rules with those of a JSON
// rules file, composing every criterion as the criterion dialog does.
int RunRulesLoad(const std::filesystem::path& root, int period, const std::string& file,
                 std::ostream& out, std::ostream& err);
// "rules save --period N FILE": writes the period's rules as a JSON rules file.
int RunRulesSave(const std::filesystem::path& root, int period, const std::string& file,
                 std::ostream& out, std::ostream& err);
// "rules check --period N": each level's test, logical or not.
int RunRulesCheck(const std::filesystem::path& root, int period, std::ostream& out,
                  std::ostream& err);
// "rules report --period N --sequence EA --pdf FILE": the "View Placement Sequence" report of
// the sequence as a PDF.
int RunRulesReport(const std::filesystem::path& root, int period, const std::string& sequence,
                   const std::string& pdf, std::ostream& out, std::ostream& err);
// "recalc --period N --master|--temporary [--erase]".
int RunRecalc(const std::filesystem::path& root, int period, bool master, bool erase,
              std::ostream& out, std::ostream& err);

}  // namespace ardmark::cli
