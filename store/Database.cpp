#include "store/Database.h"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "store/Backend.h"
#include "store/Errors.h"
#include "store/FieldDef.h"

namespace ardmark::store {

namespace fs = std::filesystem;

namespace {

std::mutex& SettingsMutex() {
    static std::mutex m;
    return m;
}

DatabaseSettings& Settings() {
    static DatabaseSettings s;
    return s;
}

std::set<fs::path>& FileDirs() {
    static std::set<fs::path> dirs;
    return dirs;
}

}  // namespace

void KeepOnFiles(const fs::path& dir) {
    std::lock_guard lock(SettingsMutex());
    FileDirs().insert(dir.lexically_normal());
}

void UseDatabase(const DatabaseSettings& settings) {
    std::lock_guard lock(SettingsMutex());
    Settings() = settings;
}

const DatabaseSettings& CurrentDatabase() {
    return Settings();
}

BackendKind ParseBackendKind(std::string_view text) {
    std::string word = ToUpper(text);
    while (!word.empty() && word.back() == ' ')
        word.pop_back();
    while (!word.empty() && word.front() == ' ')
        word.erase(word.begin());
    if (word.empty() || word == "SQLITE") return BackendKind::Sqlite;
    if (word == "POSTGRESQL") return BackendKind::Postgres;
    throw StoreError(fmt::format("The database backend \"{}\" is not known (sqlite or postgresql)",
                                 std::string(text)));
}

std::string MaskPassword(std::string_view connection) {
    std::string s(connection);
    // A URI: postgresql://user:password@host/...
    for (std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (s.rfind(scheme, 0) != 0) continue;
        size_t start = scheme.size();
        size_t at = s.find('@', start);
        size_t colon = s.find(':', start);
        if (at != std::string::npos && colon != std::string::npos && colon < at)
            s.replace(colon + 1, at - colon - 1, "*****");
        // ...?password=secret&...
        size_t q = s.find("password=");
        while (q != std::string::npos) {
            size_t from = q + 9;
            size_t end = s.find('&', from);
            s.replace(from, (end == std::string::npos ? s.size() : end) - from, "*****");
            q = s.find("password=", from + 5);
        }
        return s;
    }
    // keyword = value pairs; a value may be quoted with backslash escapes.
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t eq = s.find('=', i);
        if (eq == std::string::npos) {
            out += s.substr(i);
            break;
        }
        std::string key = s.substr(i, eq - i);
        size_t k = key.find_last_not_of(" \t");
        size_t k0 = key.find_first_not_of(" \t");
        std::string word = k == std::string::npos ? "" : ToUpper(key.substr(k0, k - k0 + 1));
        out += s.substr(i, eq + 1 - i);
        size_t v = eq + 1;
        while (v < s.size() && (s[v] == ' ' || s[v] == '\t'))
            out += s[v++];
        size_t end = v;
        if (end < s.size() && s[end] == '\'') {
            ++end;
            while (end < s.size() && s[end] != '\'') {
                if (s[end] == '\\') ++end;
                ++end;
            }
            if (end < s.size()) ++end;
        } else {
            while (end < s.size() && s[end] != ' ' && s[end] != '\t')
                ++end;
        }
        out += word == "PASSWORD" ? std::string("*****") : s.substr(v, end - v);
        i = end;
    }
    return out;
}

std::string SchemaForDirectory(const fs::path& root, const fs::path& dir) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(root, ec);
    if (ec) r = root;
    fs::path d = fs::weakly_canonical(dir, ec);
    if (ec) d = dir;
    if (!root.empty()) {
        fs::path rel = d.lexically_relative(r);
        std::string text = rel.generic_string();
        if (text == ".") return "ROOT";
        if (!text.empty() && text.rfind("..", 0) != 0) {
            std::string name = ToUpper(text);
            while (!name.empty() && name.back() == '/')
                name.pop_back();
            if (name.size() <= 63 && name.find('"') == std::string::npos) return name;
        }
    }
    // FNV-1a of the full path: one schema per directory, whatever its length.
    std::uint64_t h = 1469598103934665603ULL;
    for (char c : d.generic_string()) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return fmt::format("EXT_{:016X}", h);
}

struct NameHold::Held {
    detail::OpenedTable held;
};

NameHold::NameHold(const fs::path& dir, std::string_view name, bool exclusive,
                   const std::string& inUse)
    : m_held(std::make_unique<Held>()) {
    m_held->held =
        detail::BackendFor(dir).HoldName({dir, std::string(name), {}, {}}, exclusive, inUse);
}

NameHold::~NameHold() = default;
NameHold::NameHold(NameHold&&) noexcept = default;
NameHold& NameHold::operator=(NameHold&&) noexcept = default;

namespace detail {

Backend& NativeBackend() {
    const DatabaseSettings& s = CurrentDatabase();
    if (s.backend == BackendKind::Postgres) return ServerBackend(s);
    return FileBackend();
}

Backend& BackendFor(const fs::path& dir) {
    {
        std::lock_guard lock(SettingsMutex());
        const auto& dirs = FileDirs();
        if (!dirs.empty() && dirs.contains(dir.lexically_normal())) return FileBackend();
    }
    return NativeBackend();
}

}  // namespace detail

}  // namespace ardmark::store
