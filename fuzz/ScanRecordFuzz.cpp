// Any bytes as the content of one scan file, through the line clean-up, every field rule
// of the record and the scoring of its responses. Besides not crashing, the results must
// keep the shapes the tables rely on.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "intake/ScanRecord.h"
#include "intake/Scoring.h"

using namespace ardmark::intake;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool OneOf(const std::string& s, std::string_view allowed) {
    return s.size() == 1 && allowed.find(s[0]) != std::string_view::npos;
}

void ReadRecord(const std::string& line) {
    ScanRecord r(line);
    Check(r.Text().size() == static_cast<size_t>(kRecordLength));
    Check(r.Ssn().size() == 11);
    (void)r.SsnBlank();
    // Read in 2026: no birth year after it, none a century before it.
    if (auto d = r.BirthDate(ardmark::store::Date(2026, 6, 1)))
        Check(d->Year() >= 1927 && d->Year() <= 2026);
    Check(r.LanguageGroup().size() == 2 && r.Level().size() == 2);
    Check(OneOf(r.Ethnicity(), "012345678"));
    Check(OneOf(r.Sex(), "012"));
    for (int q = 1; q <= 15; ++q)
        Check(r.AdditionalAnswer(q).size() == 1);
    (void)MixedCase(r.LastName());
    (void)MixedCase(r.FirstName());
    for (int k = 1; k <= 5; ++k) {
        auto untrimmed = r.StudentScore(k);
        auto trimmed = r.SheetScore(k);
        Check(untrimmed.has_value() == trimmed.has_value());
        if (trimmed) Check(*trimmed > -10000 && *trimmed < 10000);
    }
    (void)ParseBatchDate(r.BatchDate());
    int form = ParseBatchForm(r.FormDigit());
    ScoreResult s = ScoreResponses(form, r.Responses());
    const FormData* f = CachedForm(form);
    int items = f ? static_cast<int>(f->key.size()) : 0;
    Check(s.correct <= s.attempted && s.attempted <= items);
    Check(s.correct + s.wrong == items && s.attempted + s.omitted == items);
    Check(s.lastAttempted >= s.attempted && s.lastAttempted <= items);
    int accuracy = Accuracy(s.correct, s.attempted);
    Check(accuracy >= 0 && accuracy <= 100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    ScanLineReader reader(in);
    std::string line;
    while (reader.Next(line)) {
        Check(line.size() <= kMaxLineLength);
        Check(line.find_first_of("\r\n|") == std::string::npos);
        ReadRecord(line);
    }
    return 0;
}
