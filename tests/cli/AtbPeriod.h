#pragma once

// The ATB period of a data root as the letter and mail tests use it: three students with one
// VOLRA 1 test each (two of institution ABCD, one of ZZZZ), and institution ABCD with its
// contacts' e-mail addresses.

#include <filesystem>
#include <tuple>

#include "model/Paths.h"
#include "store/Date.h"
#include "store/Table.h"

namespace ardmark::test {

inline void AddAtbStudents(const std::filesystem::path& root) {
    auto data = store::PeriodDataDir(root, 999);
    store::Table s(data, "StudMast"), a(data, "AsseMast");
    s.Open();
    a.Open();
    for (auto [ssn, last, inst] : {std::tuple{"111-11-1111", "GARCIA", "ABCD"},
                                   {"222-22-2222", "NGUYEN", "ABCD"},
                                   {"333-33-3333", "SMITH", "ZZZZ"}}) {
        s.Append();
        s.SetString("SSN", ssn);
        s.SetString("LNAME", last);
        s.SetString("FNAME", "ANA");
        s.SetString("INSTID", inst);
        s.Post();
        a.Append();
        a.SetString("SSN", ssn);
        a.SetString("CODE", "L01");
        a.SetDate("DATE", store::Date(2026, 10, 1));
        a.SetInteger("TRANSF_SCR", 98);
        a.SetBoolean("IDENTIFY", true);
        a.Post();
    }
}

inline void AddAlphaInstitution(const std::filesystem::path& setupDir) {
    store::Table inst(setupDir, "INSTID");
    inst.Open();
    inst.Append();
    inst.SetString("CODE", "ABCD");
    inst.SetString("COLLEGE", "Alpha College");
    inst.SetString("INSTCONT", "Carl Contact");
    inst.SetString("IC-EMAIL", "carl@alpha.test");
    inst.SetString("TESTADMIN", "Tess Admin");
    inst.SetString("TA-EMAIL", "tess@alpha.test");
    inst.Post();
}

}  // namespace ardmark::test
