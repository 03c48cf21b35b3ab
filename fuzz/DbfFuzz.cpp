// Reads any bytes as a .DBF table. Whatever reads must either be refused by the writer with a
// StoreError or be written so that it reads back with the same records and values; numbers
// with decimals may move by the rounding to their field's decimals.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "store/Dbf.h"
#include "store/Errors.h"

using namespace ardmark::store;

namespace {

[[noreturn]] void Broken(const char* what, std::size_t record = 0, std::size_t field = 0) {
    std::fprintf(stderr, "round trip broken: %s (record %zu, field %zu)\n", what, record, field);
    std::abort();
}

void CheckSame(const DbfTable& first, const DbfTable& back) {
    if (back.fields.size() != first.fields.size()) Broken("field count");
    if (back.records.size() != first.records.size()) Broken("record count");
    for (std::size_t r = 0; r < first.records.size(); ++r) {
        const DbfRecord& a = first.records[r];
        const DbfRecord& b = back.records[r];
        if (a.deleted != b.deleted) Broken("deletion mark", r + 1);
        for (std::size_t f = 0; f < a.values.size(); ++f) {
            const Value& va = a.values[f];
            const Value& vb = b.values[f];
            const double* da = std::get_if<double>(&va);
            const double* db = std::get_if<double>(&vb);
            if (da != nullptr && db != nullptr) {
                double step = std::pow(10.0, -first.fields[f].decimals);
                if (std::fabs(*da - *db) > 0.5 * step * (1 + 1e-9) + std::fabs(*da) * 1e-15)
                    Broken("number moved", r + 1, f + 1);
            } else if (first.fields[f].type == FieldType::Memo) {
                // Memos are not read from memory, so both sides are empty.
                if (!IsNull(va) || !IsNull(vb)) Broken("memo", r + 1, f + 1);
            } else if (va != vb) {
                Broken("value", r + 1, f + 1);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    DbfTable table;
    try {
        table = ParseDbf(bytes, "fuzz.dbf");
    } catch (const StoreError&) {
        return 0;
    }
    detail::DbfImage image;
    try {
        image = detail::FormatDbf(table, Date(2024, 1, 1), "fuzz.dbf");
    } catch (const StoreError&) {
        return 0;  // fields or values dBase III cannot hold
    }
    DbfTable back;
    try {
        back = ParseDbf(image.table, "fuzz.dbf");
    } catch (const StoreError& e) {
        std::fprintf(stderr, "our own table does not read: %s\n", e.what());
        std::abort();
    }
    CheckSame(table, back);
    return 0;
}
