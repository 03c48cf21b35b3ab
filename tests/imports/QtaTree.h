// The test-administration program's directory as it keeps it, its tables written by
// python-dbf (names in other letter cases than ours).
#pragma once

#include <filesystem>

#include "tests/imports/PeerDbf.h"

namespace ardmark::test {

using nlohmann::json;

inline constexpr const char* kA = "111-11-1111";
inline constexpr const char* kB = "222-22-2222";
inline constexpr const char* kGhost = "999-00-0000";  // tested, but not in the student table

inline const char* const kStudentFields =
    "LNAME C(20); FNAME C(15); MNAME C(1); SSN C(11); IDNUMBER C(13); BIRTHDATE D; Q1 C(1); "
    "Q2 C(1); TESTDATE D; DUPLICATE L; IDENTIFY L";
inline const char* const kAssessmentFields =
    "SSN C(11); GRPNUMBER C(7); CODE C(3); DATE D; CORRECT N(3,0); PERCENTILE N(3,0); "
    "ATTEMPT N(3,0); ACCURACY N(3,0); WRONG N(3,0); OMIT N(3,0); LAST_ATMPT N(3,0); "
    "TRANSF_SCR N(3,0); RESPONSES C(100); RETEST C(1); DUPLICATE L; IDENTIFY L";

inline json Student(const char* ssn, const char* last, const char* first, const char* testDate) {
    return {last,  first, "Q", ssn, "ID1", PeerDate("1990-04-12"), "4", "1", PeerDate(testDate),
            false, true};
}
inline json Assessment(const char* ssn, const char* code, const char* date) {
    return {ssn, "QTA7", code, PeerDate(date), 45,  61,    70,  64, 30,
            5,   75,     102,  "ABCD",         "N", false, true};
}
inline json Deleted(json values) {
    return {{"deleted", true}, {"values", std::move(values)}};
}

// Period 3 (and the ability-to-benefit period, which TOLK_TA.ini hides) of the program;
// A has two tests and a score on 03/02, a test on 03/09 and a deleted one on 01/05; B
// only a score on 03/09; a test of a student the program does not hold; a test code that
// its test tables do not know.
inline void WriteQtaTree(const std::filesystem::path& qta) {
    std::filesystem::create_directories(qta);
    test::WriteFile(qta / "tolk_cpt.exe", "");
    test::WriteFile(qta / "TOLK_TA.ini", "[General Options]\r\nUse NUVA Setup=0\r\n");
    test::WritePeerDbf(
        qta / "TolkSet" / "tolktp.dbf",
        "TPNUMBER N(3,0); TPLABEL C(30); TPBEGDATE D; TPENDDATE D; TPSETUP C(4)",
        json::array(
            {{999, "Ability to Benefit", PeerDate("2000-01-01"), PeerDate("2099-12-31"), "Aux"},
             {3, "A label longer than twenty-two", PeerDate("2026-01-05"), PeerDate("2026-06-30"),
              "Main"},
             {2, "Fall", PeerDate("2025-08-01"), PeerDate("2025-12-31"), "Main"}}));
    const std::filesystem::path setup = qta / "TolkSet" / "Setup003";
    test::WritePeerDbf(setup / "tests.dbf", "CODE C(3); TESTABRV C(10)",
                       json::array({{"L01", "RC1"}, {"L02", "RC2"}, {"S01", "Essay"}}));
    test::WritePeerDbf(setup / "test.dbf", "CODE C(3); TESTABRV C(10)",
                       json::array({{"L01", "Nuva1"}, {"L02", "Nuva2"}, {"S01", "NuvaE"}}));
    const std::filesystem::path data = qta / "TolkData" / "Data003";
    test::WritePeerDbf(data / "studmast.dbf", kStudentFields,
                       json::array({Student(kA, "Nguyen", "Minh", "2026-03-02"),
                                    Student(kB, "Baker", "Ann", "2026-03-09")}));
    test::WritePeerDbf(data / "quesmast.dbf", "SSN C(11); AQ1 C(1)", json::array());
    test::WritePeerDbf(data / "addrmast.dbf", "SSN C(11); CITY C(20)",
                       json::array({{kA, "Springfield"}, {kB, "Peoria"}}));
    test::WritePeerDbf(
        data / "assemast.dbf", kAssessmentFields,
        json::array({Assessment(kA, "L01", "2026-03-02"), Assessment(kA, "L02", "2026-03-02"),
                     Assessment(kA, "L01", "2026-03-09"),
                     Deleted(Assessment(kA, "L03", "2026-01-05")),
                     Assessment(kGhost, "X99", "2026-03-09")}));
    test::WritePeerDbf(
        data / "scormast.dbf", "SSN C(11); CODE C(3); DATE D",
        json::array({{kA, "S01", PeerDate("2026-03-02")}, {kB, "S01", PeerDate("2026-03-09")}}));
}

}  // namespace ardmark::test
