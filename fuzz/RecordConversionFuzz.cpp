// Any bytes as one scanner output line, converted by every build for every form. Besides not
// crashing, a record keeps at least its form's length, the older build exactly that, and no
// "*" is left in it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/RecordConversion.h"

using namespace ardmark::frontend;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    for (Build build : {Build::Image, Build::Serial, Build::OlderImage}) {
        for (SheetForm form : {SheetForm::Volra, SheetForm::Plov, SheetForm::Raw414}) {
            std::string rec = ConvertRecord(line, build, form);
            std::size_t nominal = NominalLength(form, build);
            Check(rec.size() >= nominal);
            if (build == Build::OlderImage) Check(rec.size() == nominal);
            Check(rec.find('*') == std::string::npos);
        }
    }
    std::string field(line.substr(0, 21));
    Check(BinaryDigits21(field).size() == 21);
    return 0;
}
