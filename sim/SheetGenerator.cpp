/*
 * Writes made-up answer sheets as fixed-width records and tallies what a correct reader should
 * find in them. For each sheet WriteSheets picks a new or an earlier student, chooses the form,
 * fills the columns and updates the summary. All helpers draw from one seeded Rng, so an extra
 * draw anywhere changes every later sheet. The set of used numbers keeps students distinct.
 */
#include "sim/SheetGenerator.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <set>
#include <vector>

#include "model/FormResources.h"
#include "sim/Rng.h"

namespace ardmark::sim {

namespace {

// Names may be longer than their columns: "FITZGERALD-SANDOVAL" is cut to the 13 characters
// "FITZGERALD-SA" in the record.
const std::array<const char*, 40> kLastNames = {
    "GARCIA",    "NGUYEN",     "RODRIGUEZ", "MARTINEZ", "HERNANDEZ",
    "LOPEZ",     "GONZALEZ",   "PEREZ",     "SANCHEZ",  "RAMIREZ",
    "TRAN",      "LE",         "PHAM",      "KIM",      "PARK",
    "LEE",       "CHEN",       "WANG",      "LI",       "ZHANG",
    "MC DONALD", "DE LA CRUZ", "VAN DYKE",  "DEL RIO",  "O CONNOR",
    "SMITH",     "JOHNSON",    "IVANOV",    "PETROV",   "KOWALSKI",
    "NOWAK",     "SILVA",      "SANTOS",    "OLIVEIRA", "HASSAN",
    "ALI",       "KHAN",       "MOHAMMADI", "YAMAMOTO", "FITZGERALD-SANDOVAL"};

const std::array<const char*, 40> kFirstNames = {
    "MARIA", "JOSE",   "ANA",      "LUIS",    "CARMEN", "JUAN",     "MINH",  "THANH",
    "HUONG", "JI HO",  "SEO YEON", "WEI",     "XIAO",   "MEI LING", "OLGA",  "IVAN",
    "ANNA",  "PIOTR",  "FATIMA",   "AHMED",   "OMAR",   "AMINA",    "YUKI",  "HIROSHI",
    "ROSA",  "MIGUEL", "SOFIA",    "DIEGO",   "ELENA",  "PEDRO",    "LINH",  "DUC",
    "SUNG",  "HANA",   "JOAO",     "BEATRIZ", "ARASH",  "LEILA",    "KWAME", "MARIA JOSE"};

struct Student {
    std::string ssn;  // nine digits
    std::string lastName, firstName;
    std::string birth;  // MMDDYY
    std::string languageGroup;
    char ethnicity = ' ', sex = ' ';
    std::string answers;  // 15 additional questions
    double ability = 0.5;
};

// Positions count from 1, as in a record layout: position 24 with width 9 fills indexes 23 to 31.
// Text is cut or padded with blanks to exactly the width, so the line never changes length and old
// content is overwritten.
void Put(std::string& line, int position, std::string_view text, int width) {
    std::string field(text.substr(0, static_cast<std::size_t>(width)));
    field.resize(static_cast<std::size_t>(width), ' ');
    line.replace(static_cast<std::size_t>(position - 1), static_cast<std::size_t>(width), field);
}

std::string NewSsn(Rng& rng, std::set<std::string>& used) {
    for (;;) {
        // Areas 001-665 and 667-899, as issued; group and serial never zero.
        int area = rng.Between(1, 898);
        // Closes the gap left by 666: a draw of 665 stays, 666 becomes 667 and 898 becomes 899.
        if (area >= 666) ++area;
        std::string ssn =
            fmt::format("{:03}{:02}{:04}", area, rng.Between(1, 99), rng.Between(1, 9999));
        // insert() reports false for a number already used, and the loop then draws again.
        if (used.insert(ssn).second) return ssn;
    }
}

Student NewStudent(Rng& rng, std::set<std::string>& used) {
    Student s;
    s.ssn = NewSsn(rng, used);
    s.lastName = rng.Pick(kLastNames);
    s.firstName = rng.Pick(kFirstNames);
    // Two-digit years: most students born 1950-1999, a few 2000-2008.
    int year = rng.Chance(0.15) ? rng.Between(0, 8) : rng.Between(50, 99);
    // Days stop at 28, so the date exists in every month.
    s.birth = fmt::format("{:02}{:02}{:02}", rng.Between(1, 12), rng.Between(1, 28), year);
    // One in ten has a single digit after a blank, " 5" where the other branch gives "05", so both
    // spellings occur.
    s.languageGroup = rng.Chance(0.1) ? fmt::format(" {}", rng.Between(1, 9))
                                      : fmt::format("{:02}", rng.Between(1, 24));
    s.ethnicity = rng.Chance(0.08) ? ' ' : static_cast<char>('0' + rng.Between(1, 8));
    s.sex = rng.Chance(0.05) ? ' ' : static_cast<char>('0' + rng.Between(1, 2));
    for (int q = 0; q < 15; ++q) {
        double u = rng.Unit();
        // One draw decides all three cases: below 0.15 blank, from there to 0.17 a double mark,
        // otherwise a letter from A to I.
        s.answers += u < 0.15 ? ' ' : u < 0.17 ? '?' : static_cast<char>('A' + rng.Below(9));
    }
    s.ability = 0.2 + 0.75 * rng.Unit();
    return s;
}

// The responses of one sitting, and how many of them match the key.
std::string Responses(Rng& rng, const Student& s, const std::string& key, int& correct) {
    static constexpr std::array<char, 4> kChoices = {'A', 'B', 'C', 'D'};
    // Starts all blank, so items skipped or never reached need no further work.
    std::string r(75, ' ');
    int stopAt = rng.Chance(0.2) ? rng.Between(40, 74) : 75;  // some run out of time
    correct = 0;
    for (int i = 0; i < stopAt; ++i) {
        auto ui = static_cast<std::size_t>(i);
        double u = rng.Unit();
        if (u < 0.03) continue;  // left blank
        if (u < 0.045) {
            r[ui] = '?';  // two marks on one item
            continue;
        }
        // Past the end of the key, or with an empty one, A stands in as the right answer, but the
        // test at the end of the loop never counts it.
        char right = ui < key.size() ? key[ui] : 'A';
        if (rng.Chance(s.ability)) {
            r[ui] = right;
        } else {
            char other;
            // Draws until the choice differs from the key, so a wrong answer cannot match by luck
            // and the chance of a right one stays at the student's ability.
            do {
                other = rng.Pick(kChoices);
            } while (other == right);
            r[ui] = other;
        }
        if (ui < key.size() && r[ui] == key[ui]) ++correct;
    }
    return r;
}

}  // namespace

SheetSummary WriteSheets(const SheetOptions& o, std::ostream& out) {
    Rng rng(o.seed);
    std::set<std::string> used;
    std::vector<Student> students;
    std::set<std::string> rightForm, wrongForm, scoreOne;
    SheetSummary sum;
    const std::string batchForm = std::to_string(o.form);

    for (int n = 0; n < o.count; ++n) {
        // The first sheet cannot be a repeat, as there is nobody to repeat yet.
        bool repeat = !students.empty() && rng.Chance(o.repeatRate);
        if (!repeat) students.push_back(NewStudent(rng, used));
        // The reference is taken after push_back, which may move the vector's elements, and stays
        // valid to the end of this pass.
        const Student& s =
            repeat
                ? students[static_cast<std::size_t>(rng.Below(static_cast<int>(students.size())))]
                : students.back();
        sum.repeatedSheets += repeat ? 1 : 0;

        int form = o.form;
        bool wrong = rng.Chance(o.wrongFormRate);
        if (wrong) {
            do {
                form = rng.Between(1, 4);
            } while (form == o.form);
        }
        // The key belongs to the form marked on this sheet, even a wrong one. A missing resource
        // gives an empty key and no correct answers.
        std::string key =
            store::FormResource(store::FormResourceBase(form) + 11).value_or(std::string());

        // The last field starts at column 160 and is 4 wide, which makes 163 columns.
        std::string line(163, ' ');
        Put(line, 1, s.lastName, 13);
        Put(line, 14, s.firstName, 10);
        Put(line, 24, s.ssn, 9);
        Put(line, 33, s.birth, 6);
        Put(line, 39, s.languageGroup, 2);
        // Plain indexes count from 0, so 40, 41 and 42 are columns 41 to 43, between the language
        // group and the answers at 44.
        line[40] = s.ethnicity;
        line[41] = s.sex;
        line[42] = static_cast<char>('0' + form);
        Put(line, 44, s.answers, 15);
        if (rng.Chance(0.3)) Put(line, 59, fmt::format("{:02}", rng.Between(1, 12)), 2);
        if (rng.Chance(0.05)) Put(line, 61, fmt::format("{:>4}", rng.Between(1, 999)), 4);
        bool scoreOnePresent = rng.Chance(0.2);
        if (scoreOnePresent) {
            // Three right-aligned scores at columns 65, 68 and 71, ending just before the
            // responses at 74.
            for (int k = 0; k < 3; ++k)
                Put(line, 65 + 3 * k, fmt::format("{:>3}", rng.Between(0, 120)), 3);
        }
        int correct = 0;
        Put(line, 74, Responses(rng, s, key, correct), 75);
        Put(line, 149, o.date, 10);
        // This is the form asked for, while column 43 has the sheet's own; the two differ on a
        // wrong-form sheet.
        Put(line, 159, batchForm, 1);
        Put(line, 160, o.institution, 4);
        out << line << "\r\n";

        ++sum.sheets;
        if (wrong) {
            ++sum.wrongFormSheets;
            wrongForm.insert(s.ssn);
        } else {
            ++sum.rightFormSheets;
            // Only a student's first right-form sheet adds to the total; later ones still count as
            // sheets.
            if (rightForm.insert(s.ssn).second) sum.firstSheetCorrect += correct;
            if (scoreOnePresent) scoreOne.insert(s.ssn);
        }
    }
    // The sets count people rather than sheets. A student with both a right and a wrong sheet is
    // in both of the first two figures.
    sum.students = static_cast<int>(rightForm.size());
    sum.rejectedStudents = static_cast<int>(wrongForm.size());
    sum.scoreOneStudents = static_cast<int>(scoreOne.size());
    return sum;
}

}  // namespace ardmark::sim
