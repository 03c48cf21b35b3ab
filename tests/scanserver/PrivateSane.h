#pragma once

// A SANE of the test's own: its configuration names only the "test" and "pnm" backends, so
// scanimage finds those two virtual devices and never probes the machine's real scanners.
// scanimage reads SANE_CONFIG_DIR, and the server it is started from passes it on.

#include <cstdlib>
#include <string>

#include "tests/TestUtil.h"

namespace ardmark::test {

class PrivateSane {
public:
    // Whether SANE's scanimage is installed here.
    static bool Installed() { return std::system("scanimage --version >/dev/null 2>&1") == 0; }
    PrivateSane() {
        WriteFile(m_dir / "dll.conf", "test\npnm\n");
        ::setenv("SANE_CONFIG_DIR", m_dir.path().c_str(), 1);
    }
    ~PrivateSane() { ::unsetenv("SANE_CONFIG_DIR"); }
    PrivateSane(const PrivateSane&) = delete;
    PrivateSane& operator=(const PrivateSane&) = delete;
    const std::filesystem::path& Dir() const { return m_dir.path(); }

private:
    TempDir m_dir;
};

}  // namespace ardmark::test
