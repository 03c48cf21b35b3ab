// The tables of the program and the settings' defaults, checked against the system's own
// description written down here field by field, not against the lists the code builds from.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "model/DataModel.h"
#include "model/IniKeys.h"
#include "store/FieldDef.h"
#include "store/IniFile.h"

using namespace ardmark::store;

namespace {

// Holds a hand-written description of the tables and of the .ini settings, and compares the
// program's own lists with it. Tables() feeds the first test, which looks up each table by name
// and compares its fields and tags. Settings() feeds the second, which finds each setting in
// AllIniKeys and reads it through an IniFile that was given only an application directory. A
// change to a table definition or a setting therefore needs the matching row changed here by hand.
// The two tests share no state.
struct TagFact {
    const char* name;
    const char* key;
    bool condition = false;  // over some records only
    // Separate from DESCEND() inside a key: TPCATEGORY has DESCEND(TPSETUP) in its key text and
    // leaves this false, while SSNCODED has a plain key and sets it true.
    bool descending = false;
};

// One row per table name. The rows are plain aggregates, so a tag written as a name and a key
// alone gets false for both flags.
struct TableFact {
    const char* name;
    // Each field is a name, a type letter and, for C and N, a length, closed by a semicolon:
    // "TPNUMBER,N,3;" against "TPBEGDATE,D;". The test parses the text before comparing, so how it
    // is split over string literals does not matter.
    const char* fields;  // a field-definition text
    // The order counts, because the test compares tag i here with tag i of the program. A table
    // without tags needs an empty list.
    std::vector<TagFact> tags;
};

// Set-up, period set-up and period data tables, and the reading's work tables. Each pair's
// master table has the temporary table's fields and tags; PlacMast one tag more.
const std::vector<TableFact>& Tables() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A tag's name need not be its field: INSTID of AsseTemp is keyed on GRPNUMBER. Keys
    // over several fields are written either with semicolons, as in "SSN;CODE;DATE", or as an
    // expression, as in UPPER(LNAME+FNAME), and are compared as text, so the two forms are not
    // interchangeable.
    static const std::vector<TableFact> tables = {
        // PASSWORD holds the salted hash, not the password itself.
        {"TOLKINFO", "NAME,C,15;PASSWORD,C,128;SECURITY,N,2;", {}},
        {"INSTID",
         "COLLEGE,C,40;CODE,C,4;ADDRESS,C,40;CITY,C,25;STATE,C,2;ZIP,C,10;PHONE,C,13;"
         "TESTADMIN,C,40;TA-EMAIL,C,40;INSTCONT,C,40;IC-EMAIL,C,40;AC_VER,L;TA_CERT,L;"
         "APPROVAL,L;LOCAL,L;MAIL_IN,L;ORDER_REC,L;ORDER_SENT,L;No_Ordered,I;No_Used,I;"
         "No_Remain,I;",
         {{"CODE", "CODE"}, {"COLLEGE", "COLLEGE"}}},
        {"RPTSETUP", "TPNUMBER,N,3;BLOCK1,M;BLOCK2,M;", {{"TPNUMBER", "TPNUMBER"}}},
        {"LETTERHD", "LETTERHEAD,M;", {}},
        {"TOLKTP",
         "TPNUMBER,N,3;TPLABEL,C,20;TPBEGDATE,D;TPENDDATE,D;TPSETUP,C,4;TPDESCRIBE,M;",
         {{"TPNUMBER", "TPNUMBER"},
          {"TPLABEL", "TPLABEL"},
          {"TPBEGDATE", "TPBEGDATE", true, false},
          {"TPCATEGORY", "DESCEND(TPSETUP)+DTOS(TPBEGDATE)"}}},
        {"Test",
         "CODE,C,3;TEST,C,20;FORM,C,1;TESTABRV,C,7;SUBJECT,C,8;NO_ITEMS,N,3;T_FLAG,C,1;"
         "T_TEST,C,20;T_FORM,C,1;T_TESTABRV,C,7;PRN_CORR,N,2;PRN_TRAN,N,2;LOOK_CORR,N,2;"
         "LOOK_TRAN,N,2;SCAN,L;PRINT,L;LOOKUP,L;",
         {{"CODE", "CODE"}}},
        {"StudTemp",
         "FNAME,C,24;MNAME,C,1;LNAME,C,31;SSN,C,11;IDNUMBER,C,13;BIRTHDATE,D;"
         "LANGGROUP,C,2;ETHNICITY,C,1;SEX,C,1;FORM,C,1;LEVEL,C,2;SPECCODE,C,4;"
         "SCORE1,N,3;SCORE2,N,3;SCORE3,N,3;TESTDATE,D;TP,N,3;INSTID,C,4;AQ1,C,1;AQ2,C,1;"
         "AQ3,C,1;AQ4,C,1;AQ5,C,1;AQ6,C,1;AQ7,C,1;AQ8,C,1;AQ9,C,1;AQ10,C,1;AQ11,C,1;"
         "AQ12,C,1;AQ13,C,1;AQ14,C,1;AQ15,C,1;LA,C,2;LA_DATE,D;LB,C,2;LB_DATE,D;LC,C,2;"
         "LC_DATE,D;LD,C,2;LD_DATE,D;LE,C,2;LE_DATE,D;LF,C,2;LF_DATE,D;DUPLICATE,L;"
         "IDENTIFY,L;PG_2,L;VERSION,C,1;CONSENT,L;MAJOR,C,4;SPECIAL1,C,1;SPECIAL2,C,1;"
         "SPECIAL3,C,4;SPECIAL4,N,4;SPECIAL5,L;",
         {{"SSN", "SSN"},
          {"LASTNAME", "UPPER(LNAME)"},
          {"NAME", "UPPER(LNAME+FNAME)"},
          {"INSTID", "INSTID"}}},
        {"AddrTemp",
         "SSN,C,11;STREET,C,25;CITY,C,15;STATE,C,2;ZIP,C,5;PHONE,C,13;DUPLICATE,L;"
         "IDENTIFY,L;FORMDATE,D;TP,N,3;",
         {{"SSN", "SSN"}}},
        {"AsseTemp",
         "SSN,C,11;GRPNUMBER,C,7;CODE,C,3;DATE,D;CORRECT,N,3;PERCENTILE,N,3;ATTEMPT,N,3;"
         "ACCURACY,N,3;WRONG,N,3;OMIT,N,3;LAST_ATMPT,N,3;TRANSF_SCR,N,3;SS1,N,2;SS2,N,2;"
         "SS3,N,2;SS4,N,2;SS5,N,2;SS6,N,2;SS7,N,2;SS8,N,2;SS9,N,2;SS10,N,2;"
         "RESPONSES,C,100;RETEST,C,1;DUPLICATE,L;IDENTIFY,L;S01,N,4;S02,N,4;S03,N,4;"
         "S04,N,4;S05,N,4;TP,N,3;",
         {{"SSNCODE", "SSN;CODE;DATE"},
          {"SSN", "SSN"},
          {"DATE", "DATE"},
          {"CODE", "CODE"},
          {"INSTID", "GRPNUMBER"},
          {"SSNDATE", "SSN;DATE"}}},
        {"ScorTemp",
         "SSN,C,11;GRPNUMBER,C,7;CODE,C,3;DATE,D;SCORE,N,4;WGTSCORE,C,14;DUPLICATE,L;"
         "IDENTIFY,L;CPT_SEM,N,4;CPT_RANK,N,4;TRANSF_SCR,N,3;PERCENTILE,N,3;RETEST,C,1;"
         "TP,N,3;",
         {{"SSNCODE", "SSN;CODE;DATE"}, {"SSN", "SSN"}, {"DATE", "DATE"}, {"CODE", "CODE"}}},
        {"PlacTemp",
         "SSN,C,11;DATE,D;CODE,C,4;P_STATUS,L;DUPLICATE,L;IDENTIFY,L;",
         {{"SSNCODE", "SSN;CODE;DATE"}, {"SSN", "SSN"}, {"DATE", "DATE"}, {"CODE", "CODE"}}},
        {"PlacMast",
         "SSN,C,11;DATE,D;CODE,C,4;P_STATUS,L;DUPLICATE,L;IDENTIFY,L;",
         {{"SSNCODE", "SSN;CODE;DATE"},
          {"SSN", "SSN"},
          {"DATE", "DATE"},
          {"CODE", "CODE"},
          {"SSNCODED", "SSN;CODE", true, true}}},
        {"ARDMARK", "Data,C,200;", {}},
        {"TEMPREAD",
         "SSN,C,11;LNAME,C,13;FNAME,C,10;BIRTHDATE,D;FORM,C,1;DUPLICATE,L;",
         {{"TEMPREAD", "SSN"}}},
    };
    return tables;
}

// Walks the written rows, not the program's list, so a table that only the program knows does not
// fail here. StudMast, AddrMast, AsseMast and ScorMast have no row of their own; the closing loop
// compares their fields with those of the temporary table, whose row has then been checked
// already.
TEST(SystemFacts, EveryTableHasTheFieldsAndTagsWrittenDown) {
    for (const TableFact& fact : Tables()) {
        SCOPED_TRACE(fact.name);
        const model::TableDefinition* def = model::Find(fact.name);
        // Fatal, because def is dereferenced next; the tables after a missing one are then not
        // checked in that run.
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->Fields(), ParseFieldDefs(fact.fields));
        // Tags are asked for by table name, as two tables with equal fields can differ in them:
        // PlacTemp has four tags and PlacMast five.
        const auto tags = def->TagsOf(fact.name);
        // Must stop the test on a mismatch, since the loop runs to tags.size() and would index
        // past the end of a shorter fact.tags.
        ASSERT_EQ(tags.size(), fact.tags.size());
        for (std::size_t i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(tags[i].name, fact.tags[i].name);
            EXPECT_EQ(tags[i].key, fact.tags[i].key) << tags[i].name;
            // Compares only whether there is a condition, not its text. TPBEGDATE of TOLKTP and
            // SSNCODED of PlacMast are the two tags that must have one.
            EXPECT_EQ(!tags[i].condition.empty(), fact.tags[i].condition) << tags[i].name;
            EXPECT_EQ(tags[i].descending, fact.tags[i].descending) << tags[i].name;
        }
    }
    // The pairs: the master table of each has the temporary table's fields.
    for (const char* pair : {"Stud", "Addr", "Asse", "Scor", "Plac"})
        EXPECT_EQ(model::Find(std::string(pair) + "Mast")->Fields(),
                  model::Find(std::string(pair) + "Temp")->Fields())
            << pair;
}

// File, section and key together identify a setting. "TP Total" stands in two sections of
// ARDMARK.ini, and "Current Name" under "Testing Periods" in both ARDMARK.ini and TOLKTP.ini.
struct IniFact {
    const char* file;
    const char* section;
    const char* key;
    // Compared with the program's kind and also used to choose the read function. The e-mail port
    // is Text, so its default is compared as the string "25", not as a number.
    IniValueKind kind;
    // Written as text for each kind: digits for Integer, "1" or "0" for Logical, and an empty
    // string where a Text setting has no default.
    const char* value;  // as a file without the key reads, for the program in /opt/ardmark/
};

// The settings and their defaults. The directories are this system's: "Station Path" is
// the scratch directory under the data root, export and upload files go to EXPORT/ and UPLOAD/.
const std::vector<IniFact>& Settings() {
    using K = IniValueKind;
    // Each setting may stand here once only, because the test compares the number of rows it
    // matched with the size of AllIniKeys.
    static const std::vector<IniFact> settings = {
        {"ARDMARK.ini", "Testing Periods", "Current Number", K::Text, ""},
        {"ARDMARK.ini", "Testing Periods", "Current Name", K::Text, ""},
        {"ARDMARK.ini", "Testing Periods", "Default Number", K::Text, ""},
        {"ARDMARK.ini", "Testing Periods", "Default Name", K::Text, "Ability to Benefit"},
        {"ARDMARK.ini", "Testing Periods", "TP Total", K::Integer, "0"},
        {"ARDMARK.ini", "Testing Periods", "TOLK_CPT", K::Text, ""},
        {"ARDMARK.ini", "Testing Periods", "ARDMARK", K::Text, ""},
        {"ARDMARK.ini", "Auxiliary Testing Periods", "TP Total", K::Integer, "0"},
        {"ARDMARK.ini", "Institution", "Code", K::Text, ""},
        {"ARDMARK.ini", "Institution", "Name", K::Text, "Institution Name"},
        {"ARDMARK.ini", "Institution", "Street", K::Text, "Street Address"},
        {"ARDMARK.ini", "Institution", "City", K::Text, "City"},
        {"ARDMARK.ini", "Institution", "State", K::Text, "State"},
        {"ARDMARK.ini", "Institution", "Zip", K::Text, "99999-9999"},
        {"ARDMARK.ini", "Scanner", "Scanner Type", K::Integer, "0"},
        {"ARDMARK.ini", "Scanner", "Comm Port", K::Integer, "0"},
        {"ARDMARK.ini", "Scanner", "Scan Form", K::Integer, "0"},
        {"ARDMARK.ini", "Scan Form", "Read Address", K::Logical, "0"},
        {"ARDMARK.ini", "Options", "Placement Method", K::Integer, "0"},
        {"ARDMARK.ini", "Options", "Search Temporary", K::Logical, "1"},
        {"ARDMARK.ini", "Options", "Search Master", K::Logical, "1"},
        {"ARDMARK.ini", "Options", "Post Updates from Duplicate Questionnaire", K::Logical, "0"},
        {"ARDMARK.ini", "Options", "Post Updates from Duplicate Address", K::Logical, "0"},
        {"ARDMARK.ini", "Directories", "Station Path", K::Text, "/opt/ardmark/VOLRATMP/"},
        {"ARDMARK.ini", "Directories", "TOLK_CPT Path", K::Text, "/opt/ardmark/"},
        {"ARDMARK.ini", "Export", "FileType", K::Integer, "1"},
        {"ARDMARK.ini", "Export", "Filename", K::Text, "/opt/ardmark/EXPORT/Export.txt"},
        {"ARDMARK.ini", "Upload", "FileType", K::Integer, "1"},
        {"ARDMARK.ini", "Upload", "Filename", K::Text, "/opt/ardmark/UPLOAD/Upload.txt"},
        {"ARDMARK.ini", "Letter", "Date", K::Logical, "1"},
        {"ARDMARK.ini", "Letter", "Letter Head", K::Integer, "0"},
        {"ARDMARK.ini", "Reports", "Include Sequence Name", K::Logical, "1"},
        {"ARDMARK.ini", "Reports", "Use Upper Case for Sequence Name", K::Logical, "1"},
        {"ARDMARK.ini", "Email", "Host", K::Text, ""},
        {"ARDMARK.ini", "Email", "Port", K::Text, "25"},
        {"ARDMARK.ini", "Email", "UserID", K::Text, ""},
        {"ARDMARK.ini", "Email", "Name", K::Text, ""},
        {"ARDMARK.ini", "Email", "Address", K::Text, ""},
        {"ARDMARK.ini", "Email", "Security", K::Text, "None"},
        {"ARDMARK.ini", "Email", "Login", K::Text, ""},
        {"ARDMARK.ini", "Email", "Verify Certificate", K::Logical, "1"},
        {"ARDMARK.ini", "Email", "Certificate Authorities", K::Text, ""},
        {"TOLK_TA.ini", "General Options", "Display PLOV Options", K::Logical, "0"},
        {"TOLK_TA.ini", "General Options", "Display VOLRA ATB Options", K::Logical, "0"},
        {"TOLK_TA.ini", "General Options", "Display Research Testing Period Options", K::Logical,
         "0"},
        {"TOLK_TA.ini", "General Options", "Use NUVA Setup", K::Logical, "0"},
        {"TOLK_TA.ini", "Remote Testing", "Server", K::Integer, "1"},
        {"TOLK_TA.ini", "Remote Testing", "Floppy Drive", K::Integer, "0"},
        {"TOLK_TA.ini", "Remote Testing", "Browse Single Selection", K::Logical, "0"},
        {"TOLK_TA.ini", "Remote Testing", "College ID", K::Text, ""},
        {"TOLKTP.ini", "Testing Periods", "Current Name", K::Text, ""},
    };
    return settings;
}

// Checks both directions: each written row must exist in the program, and the final count fails if
// the program has a key without a row.
TEST(SystemFacts, EverySettingReadsItsDefault) {
    IniFile ini;
    // Has to come before the reads, because the path defaults start with this directory: "Station
    // Path" is expected as /opt/ardmark/VOLRATMP/.
    ini.SetAppDir("/opt/ardmark/");
    std::size_t found = 0;
    for (const IniFact& fact : Settings()) {
        // Names the row in a failure message, for example "ARDMARK.ini [Email] Port".
        SCOPED_TRACE(fmt::format("{} [{}] {}", fact.file, fact.section, fact.key));
        // Reset for each row, so a missing setting cannot pass with the key of the row before. The
        // address is used after the search loop, which requires AllIniKeys to return a lasting
        // list and not a fresh copy.
        const IniKey* key = nullptr;
        for (const IniKey& k : AllIniKeys())
            if (NamesEqual(k.file, fact.file) && NamesEqual(k.section, fact.section) &&
                NamesEqual(k.key, fact.key))
                key = &k;
        // Fatal, as key is dereferenced below. The remaining rows and the closing count are then
        // skipped.
        ASSERT_NE(key, nullptr) << "the program lacks the setting";
        ++found;
        EXPECT_EQ(key->kind, fact.kind);
        // Switches on the written kind, not the program's, so a key with the wrong kind is still
        // read in the way the description demands.
        switch (fact.kind) {
            case IniValueKind::Text:
                EXPECT_EQ(ini.ReadString(*key), fact.value);
                break;
            case IniValueKind::Integer:
                // std::stoi throws on text without a leading number, so an Integer row may not
                // have an empty value.
                EXPECT_EQ(ini.ReadInteger(*key), std::stoi(fact.value));
                break;
            case IniValueKind::Logical:
                // Only the exact text "1" stands for true; another spelling such as "true" would
                // be taken as false.
                EXPECT_EQ(ini.ReadBool(*key), std::string(fact.value) == "1");
                break;
        }
    }
    // And the program knows no setting that is not written down.
    EXPECT_EQ(AllIniKeys().size(), found);
}

}  // namespace
