// Parses any bytes as a field-definition text. A refusal (DefinitionError) is fine; a list that
// parses must come back unchanged from its canonical text, or a table created from it would
// not describe the same fields.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "store/Errors.h"
#include "store/FieldDef.h"

using namespace ardmark::store;

namespace {

[[noreturn]] void Broken(const char* what, const std::string& canonical) {
    std::fprintf(stderr, "FieldDefFuzz: %s; canonical text \"%s\"\n", what, canonical.c_str());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<FieldDef> fields;
    try {
        fields = ParseFieldDefs(text);
    } catch (const DefinitionError&) {
        return 0;
    }
    const std::string canonical = FormatFieldDefs(fields);
    std::vector<FieldDef> back;
    try {
        back = ParseFieldDefs(canonical);
    } catch (const DefinitionError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Broken("the canonical text does not parse", canonical);
    }
    if (back != fields) Broken("the canonical text parses to other fields", canonical);
    return 0;
}
