// Parses arbitrary bytes as an INI file, reads everything, and writes to it. Besides not
// crashing, checks that an unchanged file is given back byte for byte and that each write
// changes exactly the one value it names, as seen by reading the written text again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/Errors.h"
#include "store/FieldDef.h"
#include "store/IniFile.h"

namespace {

using ardmark::store::IniFile;
using ardmark::store::NamesEqual;
using ardmark::store::StoreError;

using Values = std::vector<std::pair<std::string, std::string>>;
using Snapshot = std::vector<std::pair<std::string, Values>>;

// Aborts instead of returning on a failed check, so the fuzzer records the input as a finding;
// what is printed first, because nothing after the abort runs.
void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "IniFuzz: %s\n", what);
    std::abort();
}

// Gives the form in which a written value is expected to read back. Blanks inside the text stay,
// so " a b " becomes "a b", and text of blanks alone gives an empty view. The result points into
// s, which must outlive it.
std::string_view Trim(std::string_view s) {
    constexpr std::string_view kBlanks = " \t\r\v\f";
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Everything a reader can see.
Snapshot Take(const IniFile& ini) {
    Snapshot snapshot;
    for (const std::string& section : ini.ReadSections()) {
        Values values = ini.ReadSectionValues(section);
        for (const auto& [key, value] : values) {
            // The default must not look like a stored value, so that a key the section lists but
            // ReadString cannot find shows up as a difference.
            Check(ini.ReadString(section, key, "\x01") == value, "ReadString differs");
            const auto number = ardmark::store::ParseIniInteger(value);
            // Text that is no integer must give the caller's default, here 17. ReadBool follows
            // the same parse: "0" is false, any other number true, and anything else the default.
            Check(ini.ReadInteger(section, key, 17) == number.value_or(17), "ReadInteger");
            Check(ini.ReadBool(section, key, true) == (number ? *number != 0 : true), "ReadBool");
        }
        snapshot.emplace_back(section, std::move(values));
    }
    return snapshot;
}

// Compares what reached the text rather than what the object holds in memory, so a change that is
// never written out, or is written in a form that parses differently, is noticed.
Snapshot Reread(const IniFile& ini) {
    const std::string text = ini.ToText();
    const IniFile again = IniFile::FromText(text);
    Check(again.ToText() == text, "written text does not round trip");
    return Take(again);
}

// The pointer leads into the snapshot and is no longer good once a section is added to or erased
// from it.
Values* FindSection(Snapshot& snapshot, std::string_view name) {
    for (auto& [section, values] : snapshot)
        if (NamesEqual(section, name)) return &values;
    return nullptr;
}

// A line break inside a value would start a new line in the file, and the expected snapshot built
// below could not describe that.
std::string WithoutLineBreaks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const IniFile original = IniFile::FromText(bytes);
    Check(original.ToText() == bytes, "unchanged text does not round trip");
    const Snapshot before = Take(original);

    // Names come from the file itself when it has any, so existing lines get rewritten too.
    const std::size_t pick = size == 0 ? 0 : data[size - 1];
    std::string section = "Fuzz Section";
    std::string key = "Fuzz Key";
    if (!before.empty()) {
        const auto& [name, values] = before[pick % before.size()];
        section = name;
        // With 3 sections of 2 keys each, a pick of 7 takes section 1 and its key 1, so a value is
        // replaced. A pick of 6 divides by 3 and keeps "Fuzz Key", which usually tests adding a
        // key to an existing section.
        if (!values.empty() && pick % 3 != 0) key = values[pick % values.size()].first;
    }
    const std::string value = WithoutLineBreaks(bytes.substr(0, std::min<std::size_t>(size, 24)));

    {
        // Each block works on its own copy of the original, so the three operations are judged
        // separately against the same snapshot.
        IniFile ini = original;
        bool written = true;
        try {
            ini.WriteString(section, key, value);
        } catch (const StoreError&) {
            written = false;  // a name that cannot be written, e.g. one holding a lone CR
        }
        // After a refused write this stays equal to the starting snapshot: a throw must leave the
        // file's content as it was.
        Snapshot expected = before;
        Values* values = FindSection(expected, section);
        if (written) {
            // Adding a section can move the others in memory, so the pointer is taken from the new
            // element.
            if (!values) values = &expected.emplace_back(section, Values{}).second;
            bool found = false;
            for (auto& [k, v] : *values) {
                if (NamesEqual(k, key)) {
                    v = Trim(value);
                    found = true;
                }
            }
            // Snapshots compare in order, so a new key must come last in its section, just as a
            // new section must come last in the file.
            if (!found) values->emplace_back(key, Trim(value));
        }
        Check(Reread(ini) == expected, "a write changed more than its value");
    }
    {
        IniFile ini = original;
        ini.DeleteKey(section, key);
        Snapshot expected = before;
        // Deleting a key that is absent must change nothing, and a section that loses its last key
        // must still be listed, now without values.
        if (Values* values = FindSection(expected, section)) {
            std::erase_if(*values, [&](const auto& kv) { return NamesEqual(kv.first, key); });
        }
        Check(Reread(ini) == expected, "DeleteKey changed more than its key");
    }
    {
        IniFile ini = original;
        ini.EraseSection(section);
        Snapshot expected = before;
        std::erase_if(expected, [&](const auto& s) { return NamesEqual(s.first, section); });
        Check(Reread(ini) == expected, "EraseSection changed more than its section");
    }
    return 0;
}
