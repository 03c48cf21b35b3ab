/*
 * Builds the column lists for the student grid and the three result grids and hands each list to
 * its model with SetColumns. A column is either bound to a field through the index its model gives
 * for the field's name, or calculated from a row by a stored function. Widths are worked out in
 * digits of the grid's font, so the caller passes the metrics of the font in use. The calculated
 * columns keep a pointer to the editor and call it whenever a value is needed, so the editor must
 * live as long as they are used.
 */
#include "intake/forms/EditColumns.h"

#include <algorithm>
#include <utility>

namespace ardmark::forms {

using intake::ResultKind;
using store::FieldType;
using store::Value;

namespace {

std::string Text(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

// A value that holds no bool counts as false, so an unset field reads the same as an unticked one.
bool Flag(const Value& v) {
    const bool* b = std::get_if<bool>(&v);
    return b && *b;
}

// The characters a field's values take on the screen.
int DisplayChars(const store::FieldDef& f) {
    switch (f.type) {
        case FieldType::Date:
            // The stored length is ignored here, since a date is shown with its separators.
            return 10;
        case FieldType::Logical:
            return 4;
        default:
            return f.length;
    }
}

}  // namespace

void SetEditorColumns(intake::RecordEditor& editor, const EditorGrids& grids,
                      const QFontMetrics& fm) {
    const int digit = fm.horizontalAdvance(QLatin1Char('0'));
    // Makes a column from a label and an optional field; a null or unknown field leaves the index
    // at -1. The width follows the longer of label and value, capped at 24 characters: with
    // 8-pixel digits a 40-character field gets 24 * 8 + 16 = 208 pixels, and a 2-character one
    // under a 2-character label is raised from 32 to 44.
    auto column = [&](RecordGridModel* model, const char* label, const char* field) {
        EditColumn c;
        c.label = QString::fromUtf8(label);
        c.field = field ? model->FieldIndex(field) : -1;
        int chars = static_cast<int>(c.label.size());
        if (c.field >= 0) {
            // Field widths come from the model's own fields.
            const auto& defs =
                model == grids.students
                    ? editor.Students().Fields()
                    : editor.Results(static_cast<ResultGridModel*>(model)->Kind()).Fields();
            chars = std::max(chars, DisplayChars(defs[static_cast<size_t>(c.field)]));
        }
        // Long names and answer strings get a readable width; the column can be widened.
        c.width = std::clamp(std::min(chars, 24) * digit + 16, 44, 240);
        return c;
    };

    // Students: the named fields first, then the others by their names.
    std::vector<EditColumn> cols;
    static const std::pair<const char*, const char*> named[] = {
        {"Soc. Sec. #", "SSN"},  {"Inst Code", "INSTID"},     {"Last Name", "LNAME"},
        {"First Name", "FNAME"}, {"Birth Date", "BIRTHDATE"}, {"Q4:LG", "LANGGROUP"},
        {"Q5:Eth", "ETHNICITY"}, {"Q6:Sex", "SEX"},           {"Q8:Lvl", "LEVEL"},
        {"Form", "FORM"},        {"Spec Code", "SPECCODE"},   {"Score 1", "SCORE1"},
        {"Score 2", "SCORE2"},   {"Score 3", "SCORE3"}};
    // Marks by field index what the named list has placed, so the loop after it adds each
    // remaining field once. A named field the table lacks is skipped.
    std::vector<bool> used(editor.Students().Fields().size());
    for (const auto& [label, field] : named) {
        EditColumn c = column(grids.students, label, field);
        if (c.field < 0) continue;
        used[static_cast<size_t>(c.field)] = true;
        // The SSN changes through its own command, which moves the student's records with it.
        c.readOnly = c.label == QStringLiteral("Soc. Sec. #");
        cols.push_back(c);
    }
    for (size_t i = 0; i < used.size(); ++i)
        if (!used[i])
            cols.push_back(column(grids.students, editor.Students().Fields()[i].name.c_str(),
                                  editor.Students().Fields()[i].name.c_str()));
    grids.students->SetColumns(std::move(cols));

    // The stored functions outlive this call, so they capture this pointer by value and not the
    // reference parameter.
    intake::RecordEditor* lookups = &editor;
    // The index of CODE is looked up once per grid and copied into the function, which saves a
    // search by name for each cell drawn.
    auto codeOf = [](RecordGridModel* m) {
        int i = m->FieldIndex("CODE");
        return [i](const EditRow& r) { return Text(r.values[static_cast<size_t>(i)]); };
    };
    auto calc = [&](RecordGridModel* model, const char* label, int chars,
                    std::function<std::string(const EditRow&)> f) {
        EditColumn c = column(model, label, nullptr);
        c.calc = std::move(f);
        c.readOnly = true;
        // The width from the label is the lower bound, so a short value never cuts the heading.
        // With 8-pixel digits, 44 characters give 368 pixels, while 60 would give 496 and are held
        // at 460.
        c.width = std::clamp(chars * digit + 16, c.width, 460);
        return c;
    };

    auto* tests = grids.tests;
    auto testCode = codeOf(tests);
    tests->SetColumns(
        {column(tests, "Code", "CODE"),
         calc(tests, "Test", 22,
              [lookups, testCode](const EditRow& r) { return lookups->TestName(testCode(r)); }),
         column(tests, "Test Date", "DATE"), column(tests, "Correct", "CORRECT"),
         column(tests, "Attempted", "ATTEMPT"), column(tests, "Accuracy", "ACCURACY"),
         column(tests, "Scaled Score", "TRANSF_SCR"), column(tests, "Responses", "RESPONSES")});

    auto* scores = grids.scores;
    auto scoreCode = codeOf(scores);
    EditColumn scoreCodeColumn = column(scores, "Code", "CODE");
    for (const auto& code : lookups->TestCodes())
        scoreCodeColumn.codes << QString::fromStdString(code);
    // A code column has room for at least 8 digits, 80 pixels when a digit is 8 wide, even where
    // the field and its label are shorter.
    scoreCodeColumn.width = std::max(scoreCodeColumn.width, 8 * digit + 16);
    // The name last: the text column takes the grid's spare width.
    scores->SetColumns({column(scores, "Date", "DATE"), scoreCodeColumn,
                        column(scores, "Value", "SCORE"),
                        calc(scores, "Score Name", 22, [lookups, scoreCode](const EditRow& r) {
                            return lookups->ScoreName(scoreCode(r));
                        })});

    auto* plac = grids.placements;
    auto placCode = codeOf(plac);
    // Both flags are found here because the Status function needs them by index; they are used
    // just in the branch below.
    const int valid = plac->FieldIndex("P_STATUS"), highest = plac->FieldIndex("DUPLICATE");
    std::vector<EditColumn> pc;
    EditColumn ssn = column(plac, "Soc. Sec. #", "SSN");
    ssn.readOnly = true;
    pc.push_back(ssn);
    pc.push_back(column(plac, "Date", "DATE"));
    // The validity flag and the status calculated from it and DUPLICATE appear for the master
    // editor alone. The Placement text gives up width in exchange, 44 characters instead of 60.
    if (lookups->Master()) {
        pc.push_back(column(plac, "Valid", "P_STATUS"));
        pc.push_back(calc(plac, "Status", 11, [valid, highest](const EditRow& r) {
            return intake::PlacementStatus(Flag(r.values[static_cast<size_t>(valid)]),
                                           Flag(r.values[static_cast<size_t>(highest)]));
        }));
    }
    EditColumn placCodeColumn = column(plac, "Code", "CODE");
    for (const auto& code : lookups->PlacementCodes())
        placCodeColumn.codes << QString::fromStdString(code);
    placCodeColumn.width = std::max(placCodeColumn.width, 8 * digit + 16);
    pc.push_back(placCodeColumn);
    // Subject, sequence, level and text are derived from the row's code when shown, so they follow
    // a changed code without being stored.
    pc.push_back(calc(plac, "Subj", 4, [placCode](const EditRow& r) {
        return intake::PlacementSubject(placCode(r));
    }));
    pc.push_back(calc(plac, "Seq", 3, [placCode](const EditRow& r) {
        return intake::PlacementSequence(placCode(r));
    }));
    pc.push_back(calc(plac, "Level", 5, [placCode](const EditRow& r) {
        return intake::PlacementLevel(placCode(r));
    }));
    pc.push_back(calc(
        plac, "Placement", lookups->Master() ? 44 : 60,
        [lookups, placCode](const EditRow& r) { return lookups->PlacementText(placCode(r)); }));
    plac->SetColumns(std::move(pc));
}

}  // namespace ardmark::forms
