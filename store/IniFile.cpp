/*
 * Keeps a settings file as a list of lines, each holding its exact text and line ending plus what
 * parsing found in it. Load splits and classifies the text. Reads then find the first matching
 * section, search the lines up to the next header and return the trimmed value. Writes edit or
 * insert single lines and mark the contents modified, and Save joins the lines again and swaps the
 * result in through a temporary file. Code that changes a line's text must classify it again,
 * because lookups trust the stored name and value position.
 */
#include "store/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "store/Errors.h"
#include "store/FieldDef.h"

namespace fs = std::filesystem;

namespace ardmark::store {

namespace {

// Lines hold their ending as a view of one of these constants, whose literals live as long as the
// program, so lines can be copied and moved freely.
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kLf = "\n";
constexpr std::string_view kNoEnding;
// The blanks Windows trims around names and values.
constexpr std::string_view kBlanks = " \t\r\v\f";

// The result is a view into the argument and is valid only as long as the argument's characters
// are. Text made up of blanks alone gives an empty view.
std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Throws when the name would not read back as the same section or key.
void CheckNames(std::string_view section, std::string_view key) {
    auto fail = [&](std::string_view why) {
        throw StoreError(
            fmt::format("Cannot write INI key \"{}\" of section \"{}\": {}", key, section, why));
    };
    // The checks mirror Classify and expect trimmed names. A section "a]b" would read back as "a",
    // and a key "a=b" with value 1 would read back as key "a" with value "b=1".
    if (section.empty()) fail("the section name is empty");
    if (HasLineBreak(section) || section.find(']') != std::string_view::npos)
        fail("the section name holds a line break or \"]\"");
    if (key.empty()) fail("the key name is empty");
    if (HasLineBreak(key) || key.find('=') != std::string_view::npos)
        fail("the key name holds a line break or \"=\"");
    // Classify tests these first characters before it looks for "=", so such a line would never
    // become a key.
    if (key.front() == ';' || key.front() == '[') fail("the key name starts with \";\" or \"[\"");
}

// Finds a file of the same name in any letter case, so settings written by programs that
// never cared about case are found; the exact name wins, then the first in sorted order.
fs::path ResolveLetterCase(fs::path path) {
    std::error_code ec;
    if (path.empty() || fs::exists(path, ec) || !path.has_filename()) return path;
    const fs::path dir = path.parent_path();
    const std::string name = path.filename().string();
    std::optional<std::string> found;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        // Keeping the smallest name makes the choice independent of the order in which the
        // directory lists its entries.
        if (NamesEqual(candidate, name) && (!found || candidate < *found))
            found = std::move(candidate);
    }
    return found ? dir / *found : path;
}

std::string ReadWholeFile(const fs::path& path) {
    std::error_code ec;
    // Anything but a regular file, such as a directory, reads as empty without being opened.
    if (path.empty() || !fs::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return in.bad() ? std::string() : data;
}

// A single write may take only part of the data, so the loop drops what was accepted and goes on.
// On failure errno is left set for the caller to report.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<int> ParseIniInteger(std::string_view text) {
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" is too short for this test, stays decimal and fails at the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Reached with nothing left for empty text or a sign alone.
    if (text.empty()) return std::nullopt;
    // The magnitude is built up unsigned in 64 bits and checked after each digit, so it cannot
    // overflow. "-2147483648" just reaches the limit and is accepted, while the same digits
    // without the minus sign pass the loop but fail the INT_MAX test after it.
    constexpr std::int64_t kLimit = std::int64_t{INT_MAX} + 1;  // allows INT_MIN
    std::int64_t value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > kLimit) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

IniFile::IniFile(fs::path path) : m_path(ResolveLetterCase(std::move(path))) {
    Load(ReadWholeFile(m_path));
}

IniFile IniFile::FromText(std::string_view text) {
    IniFile ini;
    ini.Load(text);
    return ini;
}

void IniFile::Reload() {
    // The lookup runs again because a file under another letter case may have appeared since the
    // last read.
    m_path = ResolveLetterCase(m_path);
    Load(ReadWholeFile(m_path));
}

// Replaces all lines and clears the modified flag. "a=1\r\nb=2" gives two lines, the first ending
// in CR LF and the second with no ending, and new lines will use CR LF. A CR without a following
// LF does not end a line and stays in the text.
void IniFile::Load(std::string_view text) {
    m_lines.clear();
    m_modified = false;
    m_newline = kCrLf;
    bool endingSeen = false;
    while (!text.empty()) {
        Line line;
        const auto lf = text.find('\n');
        if (lf == std::string_view::npos) {
            line.text = text;
            line.ending = kNoEnding;
            text = {};
        } else {
            const bool crlf = lf > 0 && text[lf - 1] == '\r';
            line.text = text.substr(0, crlf ? lf - 1 : lf);
            line.ending = crlf ? kCrLf : kLf;
            text.remove_prefix(lf + 1);
            // Only the first ending found sets the style for new lines; later lines keep their
            // own.
            if (!endingSeen) m_newline = line.ending;
            endingSeen = true;
        }
        Classify(line);
        m_lines.push_back(std::move(line));
    }
}

std::string IniFile::ToText() const {
    std::size_t size = 0;
    for (const Line& line : m_lines)
        size += line.text.size() + line.ending.size();
    std::string text;
    text.reserve(size);
    for (const Line& line : m_lines) {
        text += line.text;
        text += line.ending;
    }
    return text;
}

// Sets kind, name and valueStart from the text alone, resetting them first so that a changed line
// can be classified again. The order of the tests matters: a line starting with ";" or "[" is
// never a key, even when it contains "=".
void IniFile::Classify(Line& line) {
    line.kind = LineKind::Other;
    line.name.clear();
    line.valueStart = 0;
    const std::string_view text = Trim(line.text);
    if (text.empty()) {
        line.kind = LineKind::Blank;
    } else if (text.front() == ';') {
        line.kind = LineKind::Comment;
    } else if (text.front() == '[') {
        const auto close = text.find(']');
        // Text after the first "]" is ignored, so "[A] x" is section "A". Without a "]" the line
        // stays Other and does not end the section it stands in.
        if (close != std::string_view::npos) {
            line.kind = LineKind::Section;
            line.name = Trim(text.substr(1, close - 1));
        }
    } else if (const auto eq = line.text.find('='); eq != std::string::npos) {
        // The search runs on the untrimmed text so that valueStart is an offset into line.text
        // itself. In "  Path = x" the "=" is at 7 and valueStart is 8.
        const std::string_view name = Trim(std::string_view(line.text).substr(0, eq));
        if (!name.empty()) {
            line.kind = LineKind::Key;
            line.name = name;
            line.valueStart = eq + 1;
        }
    }
}

// The view points into the line's text, so it must be copied before the line is changed or
// removed.
std::string_view IniFile::ValueOf(const Line& line) {
    return Trim(std::string_view(line.text).substr(line.valueStart));
}

// The range ends at the next header of whatever name, so a repeated section is not merged into the
// first. A header with nothing below it gives end equal to begin + 1.
std::optional<IniFile::Range> IniFile::FindSection(std::string_view section) const {
    section = Trim(section);
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind != LineKind::Section || !NamesEqual(m_lines[i].name, section)) continue;
        std::size_t end = i + 1;
        while (end < m_lines.size() && m_lines[end].kind != LineKind::Section)
            ++end;
        return Range{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> IniFile::FindKey(Range range, std::string_view key) const {
    key = Trim(key);
    for (std::size_t i = range.begin + 1; i < range.end; ++i) {
        if (m_lines[i].kind == LineKind::Key && NamesEqual(m_lines[i].name, key)) return i;
    }
    return std::nullopt;
}

// Inserts before index "at", or appends when "at" is the line count. Ranges and indexes found
// earlier may be out of date afterwards and need a new lookup.
void IniFile::InsertLine(std::size_t at, std::string text) {
    // The line before may be the file's last, without a line ending of its own.
    if (at > 0 && m_lines[at - 1].ending.empty()) m_lines[at - 1].ending = m_newline;
    Line line;
    line.text = std::move(text);
    line.ending = m_newline;
    Classify(line);
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    m_modified = true;
}

void IniFile::SetAppDir(std::string appDir) {
    if (!appDir.empty() && appDir.back() != '/') appDir += '/';
    m_appDir = std::move(appDir);
}

std::string IniFile::AppDir() const {
    // A directory set explicitly wins over the file's own. With neither a set directory nor a path
    // the result is empty.
    if (!m_appDir.empty() || m_path.empty()) return m_appDir;
    std::error_code ec;
    // A relative path is completed from the current directory, since its own parent could be
    // empty.
    const fs::path absolute = fs::absolute(m_path, ec);
    if (ec) return {};
    std::string dir = absolute.parent_path().string();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    const auto range = FindSection(section);
    const auto index = range ? FindKey(*range, key) : std::nullopt;
    // A key that is present with nothing after "=" returns an empty string, not the default.
    return std::string(index ? ValueOf(m_lines[*index]) : defaultValue);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    const auto range = FindSection(section);
    const auto index = range ? FindKey(*range, key) : std::nullopt;
    if (!index) return defaultValue;
    return ParseIniInteger(ValueOf(m_lines[*index])).value_or(defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    const auto range = FindSection(section);
    const auto index = range ? FindKey(*range, key) : std::nullopt;
    if (!index) return defaultValue;
    const auto value = ParseIniInteger(ValueOf(m_lines[*index]));
    // A value of "2" is true, while a word such as "yes" is not a number and gives the default.
    return value ? *value != 0 : defaultValue;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Names are trimmed before they are checked, so a name of blanks alone counts as empty. Every
    // check runs before the first edit, so a rejected write leaves the contents as they were.
    section = Trim(section);
    key = Trim(key);
    CheckNames(section, key);
    if (HasLineBreak(value)) {
        throw StoreError(fmt::format(
            "Cannot write INI key \"{}\" of section \"{}\": the value holds a line break", key,
            section));
    }

    const auto range = FindSection(section);
    if (!range) {
        // The separating blank line is skipped for empty contents and when the last line is blank
        // already.
        if (!m_lines.empty() && m_lines.back().kind != LineKind::Blank)
            InsertLine(m_lines.size(), {});
        InsertLine(m_lines.size(), fmt::format("[{}]", section));
        InsertLine(m_lines.size(), fmt::format("{}={}", key, value));
        return;
    }

    if (const auto index = FindKey(*range, key)) {
        // Keep the name as spelt in the file and the blanks after "=".
        Line& line = m_lines[*index];
        // Everything before "keep" survives. Writing "new" over "Key= old" gives "Key= new", while
        // writing an empty value gives "Key=" without the trailing blank. When only blanks follow
        // "=", the search finds nothing and min falls back to the text's length.
        std::size_t keep = line.valueStart;
        if (!value.empty())
            keep = std::min(line.text.find_first_not_of(" \t", keep), line.text.size());
        std::string text = line.text.substr(0, keep);
        text += value;
        // Writing the value already there does not mark the contents modified, so UpdateFile will
        // not rewrite the file for it.
        if (text != line.text) {
            line.text = std::move(text);
            Classify(line);
            m_modified = true;
        }
        return;
    }

    // Starts at the header, so a section holding only blanks and comments gets its first key
    // directly below the header. Otherwise the anchor ends on the last line of another kind.
    std::size_t anchor = range->begin;
    for (std::size_t i = range->begin + 1; i < range->end; ++i) {
        if (m_lines[i].kind != LineKind::Blank && m_lines[i].kind != LineKind::Comment) anchor = i;
    }
    InsertLine(anchor + 1, fmt::format("{}={}", key, value));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, fmt::format("{}", value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

// With appDir "/opt/app", a default of "{AppDir}data" becomes "/opt/app/data"; the slash is added
// when missing. An empty appDir simply removes the placeholder.
std::string ExpandDefault(const IniKey& key, std::string_view appDir) {
    std::string dir(appDir);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const std::string_view placeholder = kAppDirPlaceholder;
    std::string result = key.defaultValue;
    // The search resumes behind the inserted directory, so a directory name that itself contains
    // the placeholder is not expanded again.
    for (auto pos = result.find(placeholder); pos != std::string::npos;
         pos = result.find(placeholder, pos + dir.size())) {
        result.replace(pos, placeholder.size(), dir);
    }
    return result;
}

// Only the default is expanded; a value stored in the file is returned as it stands. The lookup is
// done here rather than through the other overload so that the default is built only when needed.
std::string IniFile::ReadString(const IniKey& key) const {
    if (const auto range = FindSection(key.section)) {
        if (const auto index = FindKey(*range, key.key))
            return std::string(ValueOf(m_lines[*index]));
    }
    return ExpandDefault(key, AppDir());
}

int IniFile::ReadInteger(const IniKey& key) const {
    return ReadInteger(key.section, key.key, ParseIniInteger(key.defaultValue).value_or(0));
}

bool IniFile::ReadBool(const IniKey& key) const {
    return ReadBool(key.section, key.key, ParseIniInteger(key.defaultValue).value_or(0) != 0);
}

void IniFile::WriteString(const IniKey& key, std::string_view value) {
    WriteString(key.section, key.key, value);
}

void IniFile::WriteInteger(const IniKey& key, int value) {
    WriteInteger(key.section, key.key, value);
}

void IniFile::WriteBool(const IniKey& key, bool value) {
    WriteBool(key.section, key.key, value);
}

bool IniFile::SectionExists(std::string_view section) const {
    return FindSection(section).has_value();
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    const auto range = FindSection(section);
    return range && FindKey(*range, key);
}

std::vector<std::string> IniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const Line& line : m_lines) {
        if (line.kind != LineKind::Section) continue;
        // The first spelling is kept for names that differ only in letter case, in agreement with
        // FindSection, which also stops at the first match.
        const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return NamesEqual(n, line.name);
        });
        if (!seen) names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    for (auto& [key, value] : ReadSectionValues(section))
        keys.push_back(std::move(key));
    return keys;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(
    std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> values;
    const auto range = FindSection(section);
    if (!range) return values;
    for (std::size_t i = range->begin + 1; i < range->end; ++i) {
        const Line& line = m_lines[i];
        if (line.kind != LineKind::Key) continue;
        // Skipping later repeats makes the listed value the same one that ReadString returns for
        // the key.
        const bool seen = std::any_of(values.begin(), values.end(), [&](const auto& kv) {
            return NamesEqual(kv.first, line.name);
        });
        if (!seen) values.emplace_back(line.name, ValueOf(line));
    }
    return values;
}

void IniFile::EraseSection(std::string_view section) {
    // FindSection yields only the first match and erasing shifts the lines, so the search starts
    // afresh until no section of that name is left.
    while (const auto range = FindSection(section)) {
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(range->begin),
                      m_lines.begin() + static_cast<std::ptrdiff_t>(range->end));
        m_modified = true;
    }
}

// Works on the first section of that name only. All repeats of the key go at once, because
// otherwise the next one would become the value that is read.
void IniFile::DeleteKey(std::string_view section, std::string_view key) {
    const auto range = FindSection(section);
    if (!range) return;
    key = Trim(key);
    const auto first = m_lines.begin() + static_cast<std::ptrdiff_t>(range->begin + 1);
    const auto last = m_lines.begin() + static_cast<std::ptrdiff_t>(range->end);
    // remove_if moves the kept lines to the front of the range in their old order, leaving the
    // surplus between kept and last to be erased. Lines outside the section are not examined.
    const auto kept = std::remove_if(first, last, [&](const Line& line) {
        return line.kind == LineKind::Key && NamesEqual(line.name, key);
    });
    if (kept == last) return;
    m_lines.erase(kept, last);
    m_modified = true;
}

void IniFile::Save() {
    if (m_path.empty()) throw StoreError("Cannot save INI contents that have no file");
    // Write through a symbolic link to the file it names, so the link stays.
    std::error_code ec;
    fs::path target = m_path;
    if (fs::is_symlink(target, ec)) {
        if (fs::path real = fs::weakly_canonical(target, ec); !ec) target = std::move(real);
    }
    // The temporary file must share the target's directory, because rename cannot move a file
    // between file systems.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string text = ToText();
    auto fail = [&](int error) {
        throw StoreError(fmt::format("Cannot save INI file \"{}\": {}", m_path.string(),
                                     std::generic_category().message(error)));
    };

    // Unique within the process by the counter, across processes by the pid; O_EXCL settles
    // the rest.
    static std::atomic<unsigned> counter{0};
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir / fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(),
                                 counter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already in use is worth another attempt with the next counter value; other
        // errors end the loop at once.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) fail(errno);

    // The new file takes the old one's permissions (a fresh one gets 0666 less the umask).
    struct stat old {};
    // Done before the rename, so the file never appears under its final name with the wrong
    // permissions.
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (::fchmod(fd, old.st_mode & 07777) != 0) {
            // Not worth failing the save for: the contents matter more.
        }
    }
    int error = 0;
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on incomplete contents.
    if (!WriteAll(fd, text) || ::fsync(fd) != 0) error = errno;
    // The descriptor is closed even after a failed write, but an earlier error is kept as the one
    // to report.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        // This throws, so the modified flag stays as it was and a later UpdateFile tries again if
        // there were unsaved changes.
        fail(error);
    }
    // Make the rename itself durable; a failure here leaves the file written.
    if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    m_modified = false;
}

void IniFile::UpdateFile() {
    // Without changes nothing is written, so a missing file is not created either.
    if (m_modified) Save();
}

std::string ReadIniString(const fs::path& path, std::string_view section, std::string_view key,
                          std::string_view defaultValue) {
    return IniFile(path).ReadString(section, key, defaultValue);
}

void WriteIniString(const fs::path& path, std::string_view section, std::string_view key,
                    std::string_view value) {
    IniFile ini(path);
    ini.WriteString(section, key, value);
    // The file is left alone when the key already held this value.
    ini.UpdateFile();
}

}  // namespace ardmark::store
