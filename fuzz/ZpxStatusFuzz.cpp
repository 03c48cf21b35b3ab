// Any bytes as a status record and a caller's maximum record length: the event is never 12,
// the stacker is one of the three names, and the bytes copied to the caller never exceed the
// library's record nor the caller's maximum.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "zpxlnk32/Records.h"

using namespace ardmark::zpx;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char record[kStatusRecordSize] = {};
    std::memcpy(record, data, size < sizeof record ? size : sizeof record);
    std::int32_t maxRecord = 0;
    if (size >= kStatusRecordSize + 4) std::memcpy(&maxRecord, data + kStatusRecordSize, 4);
    SheetStatus s = ReadStatus(record);
    Check(s.event != status::kSheetReadToo);
    std::string_view stacker(s.stacker);
    Check(stacker == "OUTSTACK" || stacker == "ALTSEL" || stacker == "PRIMSEL");
    Check(s.recordLength <= 65535 && s.frontRows <= 65535 && s.backRows <= 65535);
    std::size_t n = RecordBytesToCopy(s.recordLength, maxRecord);
    Check(n <= kMaxOutRecord && n <= s.recordLength);
    Check(maxRecord > 0 || n == 0);
    if (maxRecord > 0) Check(n <= static_cast<std::size_t>(maxRecord));
    return 0;
}
