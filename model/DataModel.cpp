/*
 * Defines the program's tables as data: their fields, their index tags and, for temporary/master
 * pairs, both names. The one-letter helpers make field rows and Tag makes index tags; each
 * definition is a function-local static built from them on first use. The functions near the end
 * group pointers to the definitions by the task they serve, and Find looks one up by table name.
 * The objects live until the program ends, so callers may keep references and compare addresses,
 * as BuildTPDataTables does.
 */
#include "model/DataModel.h"

#include <fmt/format.h>

namespace ardmark::store::model {

namespace {

// A row is all text, as DefRow holds it: C("SSN", 11) gives the name "SSN", type "C", length "11"
// and decimals "0".
DefRow C(const std::string& name, int len) {
    return {name, "C", std::to_string(len), "0"};
}
DefRow N(const std::string& name, int len, int dec = 0) {
    return {name, "N", std::to_string(len), std::to_string(dec)};
}
// Date, logical, memo and integer rows take no length from the caller: each type has one fixed
// width here.
DefRow D(const std::string& name) {
    return {name, "D", "8", "0"};
}
DefRow L(const std::string& name) {
    return {name, "L", "1", "0"};
}
DefRow M(const std::string& name) {
    return {name, "M", "10", "0"};
}
DefRow I(const std::string& name) {
    return {name, "I", "4", "0"};
}

// key is the index expression, cond limits the tag to the records that meet it (empty: no
// condition) and desc turns the order round.
TagDef Tag(std::string name, std::string key, std::string cond = {}, bool desc = false) {
    return TagDef{std::move(name), std::move(key), std::move(cond), desc, false};
}

// The rows stand in field order, so a row put in the middle moves the fields after it. The
// numbered and lettered fields come from loops, which a plain initializer can't hold.
TableDefinition MakeStudents() {
    TableDefinition t{"StudTemp", "StudMast", {}, {}, {}};
    t.rows = {C("FNAME", 24),    C("MNAME", 1),  C("LNAME", 31),    C("SSN", 11),
              C("IDNUMBER", 13), D("BIRTHDATE"), C("LANGGROUP", 2), C("ETHNICITY", 1),
              C("SEX", 1),       C("FORM", 1),   C("LEVEL", 2),     C("SPECCODE", 4),
              N("SCORE1", 3),    N("SCORE2", 3), N("SCORE3", 3),    D("TESTDATE"),
              N("TP", 3),        C("INSTID", 4)};
    for (int i = 1; i <= 15; ++i)
        t.rows.push_back(C(fmt::format("AQ{}", i), 1));
    // Two fields a letter, side by side: LA, LA_DATE, LB, LB_DATE and so on to LF_DATE.
    for (char s : std::string("ABCDEF")) {
        t.rows.push_back(C(fmt::format("L{}", s), 2));
        t.rows.push_back(D(fmt::format("L{}_DATE", s)));
    }
    for (const auto& r :
         {L("DUPLICATE"), L("IDENTIFY"), L("PG_2"), C("VERSION", 1), L("CONSENT"), C("MAJOR", 4),
          C("SPECIAL1", 1), C("SPECIAL2", 1), C("SPECIAL3", 4), N("SPECIAL4", 4), L("SPECIAL5")})
        t.rows.push_back(r);
    t.tags = {Tag("SSN", "SSN"), Tag("LASTNAME", "UPPER(LNAME)"), Tag("NAME", "UPPER(LNAME+FNAME)"),
              Tag("INSTID", "INSTID")};
    return t;
}

TableDefinition MakeAssessments() {
    TableDefinition t{"AsseTemp", "AsseMast", {}, {}, {}};
    t.rows = {C("SSN", 11),    C("GRPNUMBER", 7),  C("CODE", 3),       D("DATE"),
              N("CORRECT", 3), N("PERCENTILE", 3), N("ATTEMPT", 3),    N("ACCURACY", 3),
              N("WRONG", 3),   N("OMIT", 3),       N("LAST_ATMPT", 3), N("TRANSF_SCR", 3)};
    for (int i = 1; i <= 10; ++i)
        t.rows.push_back(N(fmt::format("SS{}", i), 2));
    for (const auto& r : {C("RESPONSES", 100), C("RETEST", 1), L("DUPLICATE"), L("IDENTIFY")})
        t.rows.push_back(r);
    // S01 to S05. The zero is fixed text, so a tenth field would be named S010.
    for (int i = 1; i <= 5; ++i)
        t.rows.push_back(N(fmt::format("S0{}", i), 4));
    t.rows.push_back(N("TP", 3));
    // SSNCODE has to stay first: BuildResultTags builds the front tag alone and walks the table in
    // its order to find repeated records. Scores and Placements follow the same rule.
    t.tags = {Tag("SSNCODE", "SSN;CODE;DATE"),
              Tag("SSN", "SSN"),
              Tag("DATE", "DATE"),
              Tag("CODE", "CODE"),
              Tag("INSTID", "GRPNUMBER"),
              Tag("SSNDATE", "SSN;DATE")};
    return t;
}

const std::vector<const TableDefinition*>& All() {
    static const std::vector<const TableDefinition*> all = {
        &TolkInfo(),   &InstId(),      &RptSetup(),  &LetterHd(),    &TolkTp(),
        &Test(),       &Students(),    &Addresses(), &Assessments(), &Scores(),
        &Placements(), &ArdmarkWork(), &TempRead(),  &Review()};
    return all;
}

}  // namespace

std::vector<FieldDef> TableDefinition::Fields() const {
    // Goes by way of the text form: FieldText writes the rows out and the parser reads them back
    // as field definitions, so the rows stay the one source.
    return ParseFieldDefs(FieldText());
}

// The master name gets the common tags followed by masterTags; another name gets the common tags
// alone. For Placements, "PlacTemp" gives 4 tags and "PlacMast" 5, the last being SSNCODED. The
// test for an empty masterName keeps a table without a master from matching an empty argument.
std::vector<TagDef> TableDefinition::TagsOf(std::string_view table) const {
    std::vector<TagDef> all = tags;
    if (!masterName.empty() && NamesEqual(table, masterName))
        all.insert(all.end(), masterTags.begin(), masterTags.end());
    return all;
}

const TableDefinition& TolkInfo() {
    static const TableDefinition t{
        "TOLKINFO", "", {C("NAME", 15), C("PASSWORD", 128), N("SECURITY", 2)}, {}, {}};
    return t;
}

const TableDefinition& InstId() {
    static const TableDefinition t{
        "INSTID",
        "",
        {C("COLLEGE", 40),  C("CODE", 4),      C("ADDRESS", 40),  C("CITY", 25),
         C("STATE", 2),     C("ZIP", 10),      C("PHONE", 13),    C("TESTADMIN", 40),
         C("TA-EMAIL", 40), C("INSTCONT", 40), C("IC-EMAIL", 40), L("AC_VER"),
         L("TA_CERT"),      L("APPROVAL"),     L("LOCAL"),        L("MAIL_IN"),
         L("ORDER_REC"),    L("ORDER_SENT"),   I("No_Ordered"),   I("No_Used"),
         I("No_Remain")},
        {Tag("CODE", "CODE"), Tag("COLLEGE", "COLLEGE")},
        {}};
    return t;
}

const TableDefinition& RptSetup() {
    static const TableDefinition t{"RPTSETUP",
                                   "",
                                   {N("TPNUMBER", 3), M("BLOCK1"), M("BLOCK2")},
                                   {Tag("TPNUMBER", "TPNUMBER")},
                                   {}};
    return t;
}

const TableDefinition& LetterHd() {
    static const TableDefinition t{"LETTERHD", "", {M("LETTERHEAD")}, {}, {}};
    return t;
}

// The TPBEGDATE tag leaves out periods whose TPSETUP is 'Aux', as BuildSetupTables writes it for
// 998 and 999, so a walk in that order does not meet them. TPCATEGORY has no condition: it sorts
// by TPSETUP descending and, within one value, by the begin date ascending.
const TableDefinition& TolkTp() {
    static const TableDefinition t{"TOLKTP",
                                   "",
                                   {N("TPNUMBER", 3), C("TPLABEL", 20), D("TPBEGDATE"),
                                    D("TPENDDATE"), C("TPSETUP", 4), M("TPDESCRIBE")},
                                   {Tag("TPNUMBER", "TPNUMBER"), Tag("TPLABEL", "TPLABEL"),
                                    Tag("TPBEGDATE", "TPBEGDATE", "TPSETUP <> 'Aux'"),
                                    Tag("TPCATEGORY", "DESCEND(TPSETUP)+DTOS(TPBEGDATE)")},
                                   {}};
    return t;
}

// BuildTPSetupTables drops and recreates a Test table that does not have exactly 17 fields, the
// number of rows here. Adding or removing a row means changing that count as well; otherwise each
// run would throw the table away with its records.
const TableDefinition& Test() {
    static const TableDefinition t{
        "Test",
        "",
        {C("CODE", 3), C("TEST", 20), C("FORM", 1), C("TESTABRV", 7), C("SUBJECT", 8),
         N("NO_ITEMS", 3), C("T_FLAG", 1), C("T_TEST", 20), C("T_FORM", 1), C("T_TESTABRV", 7),
         N("PRN_CORR", 2), N("PRN_TRAN", 2), N("LOOK_CORR", 2), N("LOOK_TRAN", 2), L("SCAN"),
         L("PRINT"), L("LOOKUP")},
        {Tag("CODE", "CODE")},
        {}};
    return t;
}

const TableDefinition& Sequence() {
    static const TableDefinition t{
        "Sequence",
        "",
        {C("Subject", 10), C("Sequence", 1), C("SequenceNa", 20), C("SeqCode", 2)},
        {Tag("SeqCode", "SeqCode")},
        {}};
    return t;
}

const TableDefinition& PlacLevl() {
    static const TableDefinition t{
        "PlacLevl",
        "",
        {C("SUBJECT", 10), C("SEQUENCE", 1), C("SUBJECTNA", 20), C("LEVEL", 2), C("CODE", 4),
         M("PLACEMSG"), C("PLACEMENT", 55), C("COMMENT", 55), N("PRN_PLAC", 2), N("LOOK_PLAC", 2)},
        {Tag("CODE", "CODE")},
        {}};
    return t;
}

const TableDefinition& PlacCrit() {
    static const TableDefinition t{
        "PlacCrit",
        "",
        {C("CODE", 4), N("ORDER", 3), C("OPEN", 4), N("WEIGHT", 8, 4), C("VARIABLE", 40),
         C("RELATION", 10), C("VALUE1", 10), C("VALUE2", 10), C("VALUESTR1", 40),
         C("VALUESTR2", 40), C("CLOSE", 3), C("CONNECT", 3), C("CONDITION", 80), C("SQLCOND", 80),
         C("VARFIELD", 20)},
        {Tag("CodeOrder", "Code;Order")},
        {}};
    return t;
}

// Str pads a number with blanks to a fixed width, so the joined keys sort as the numbers do: 2
// becomes " 2" and comes before "10". The Q_No tag holds only records with ASK set, ordered by
// Q_NO, QLINE_NO and R_NO.
const TableDefinition& Questionnaire() {
    static const TableDefinition t{
        "TOLKQUES",
        "",
        {C("Q_ID", 4), N("Q_NO", 2), N("NO_Q", 3), N("NO_QLINES", 2), N("QLINE_NO", 1),
         N("NO_R", 2), C("Q_TYPE", 1), N("R_NO", 2), N("NO_RLINES", 2), N("RLINE_NO", 2),
         N("NO_RCOLS", 2), N("R_COL_NO", 2), C("Q_R_STRING", 80), C("Q_R_SHORT", 30), L("OMIT"),
         L("ASK"), L("PRINT"), L("DISPLAY"), C("VERSION", 2)},
        {Tag("Q_ID", "Q_ID;Str(R_NO,2)"),
         Tag("Q_No", "Str(Q_No,2)+Str(QLine_No,1)+Str(R_NO,2)", "ASK")},
        {}};
    return t;
}

// Q_NoASK puts R_NO before QLINE_NO, the other way round from the Q_No tag of Questionnaire, and
// leaves out records where both R_NO and NO_QLINES are 0. QnoQid holds only records with R_NO 0
// and QLINE_NO 1.
std::vector<TagDef> WorkingQuestionnaireTags() {
    return {Tag("QnoQid", "Str(Q_NO,2)+Q_ID", "R_NO = 0 .AND. QLINE_NO = 1"), Tag("Qid", "Q_ID"),
            Tag("Qid3", "SUBSTR(Q_ID,1,3)"),
            Tag("Q_NoASK", "Str(Q_No,2)+Str(R_NO,2)+Str(QLine_No,1)",
                ".NOT. (R_NO = 0 .AND. NO_QLINES = 0) .AND. ASK")};
}

const TableDefinition& Students() {
    static const TableDefinition t = MakeStudents();
    return t;
}

const TableDefinition& Addresses() {
    static const TableDefinition t{
        "AddrTemp",
        "AddrMast",
        {C("SSN", 11), C("STREET", 25), C("CITY", 15), C("STATE", 2), C("ZIP", 5), C("PHONE", 13),
         L("DUPLICATE"), L("IDENTIFY"), D("FORMDATE"), N("TP", 3)},
        {Tag("SSN", "SSN")},
        {}};
    return t;
}

const TableDefinition& Assessments() {
    static const TableDefinition t = MakeAssessments();
    return t;
}

const TableDefinition& Scores() {
    static const TableDefinition t{
        "ScorTemp",
        "ScorMast",
        {C("SSN", 11), C("GRPNUMBER", 7), C("CODE", 3), D("DATE"), N("SCORE", 4), C("WGTSCORE", 14),
         L("DUPLICATE"), L("IDENTIFY"), N("CPT_SEM", 4), N("CPT_RANK", 4), N("TRANSF_SCR", 3),
         N("PERCENTILE", 3), C("RETEST", 1), N("TP", 3)},
        {Tag("SSNCODE", "SSN;CODE;DATE"), Tag("SSN", "SSN"), Tag("DATE", "DATE"),
         Tag("CODE", "CODE")},
        {}};
    return t;
}

const TableDefinition& Placements() {
    static const TableDefinition t{
        "PlacTemp",
        "PlacMast",
        {C("SSN", 11), D("DATE"), C("CODE", 4), L("P_STATUS"), L("DUPLICATE"), L("IDENTIFY")},
        {Tag("SSNCODE", "SSN;CODE;DATE"), Tag("SSN", "SSN"), Tag("DATE", "DATE"),
         Tag("CODE", "CODE")},
        // Valid placements only, highest code first within each student.
        {Tag("SSNCODED", "SSN;CODE", "P_STATUS", true)}};
    return t;
}

const TableDefinition& ArdmarkWork() {
    static const TableDefinition t{"ARDMARK", "", {{"Data", "C", "200", "0"}}, {}, {}};
    return t;
}

const TableDefinition& TempRead() {
    static const TableDefinition t{"TEMPREAD",
                                   "",
                                   {C("SSN", 11), C("LNAME", 13), C("FNAME", 10), D("BIRTHDATE"),
                                    C("FORM", 1), L("DUPLICATE")},
                                   {Tag("TEMPREAD", "SSN")},
                                   {}};
    return t;
}

// BATCHVALS is 15 wide: 10 for the date and 1 for the form leave 4 for the institution.
const TableDefinition& Review() {
    // BATCHVALS: the batch's date (10), form (1) and institution, as the scan file carries them.
    static const TableDefinition t{
        "REVIEW",
        "",
        {N("ID", 8), C("BATCH", 240), N("SHEET", 6), C("IMAGE", 240), C("REASONS", 200),
         M("RECORD"), M("READ"), M("MARKS"), C("BATCHVALS", 15), L("CHANGED"), C("STATE", 10),
         C("DECIDEDBY", 20), C("DECIDEDAT", 19)},
        {Tag("ID", "ID"), Tag("STATE", "STATE")},
        {}};
    return t;
}

// The span points into a static vector and so stays valid after the return; with a local vector it
// would dangle.
std::span<const TableDefinition* const> SetupTables() {
    static const std::vector<const TableDefinition*> v = {&TolkInfo(), &InstId(), &RptSetup(),
                                                          &LetterHd(), &TolkTp()};
    return v;
}

std::span<const TableDefinition* const> PeriodSetupTables() {
    static const std::vector<const TableDefinition*> v = {&Test(), &Sequence(), &PlacLevl(),
                                                          &PlacCrit()};
    return v;
}

// BuildTPDataTables builds in this order and treats each entry but Students and Addresses as
// results. A new pair added here is therefore searched for repeated records too, and needs the
// fields SSN, CODE and DATE and a leading SSNCODE tag.
std::span<const TableDefinition* const> DataPairs() {
    static const std::vector<const TableDefinition*> v = {&Students(), &Addresses(), &Assessments(),
                                                          &Scores(), &Placements()};
    return v;
}

std::span<const TableDefinition* const> AllTables() {
    return All();
}

// Either name of a pair leads to the same definition: "STUDTEMP" and "studmast" both give
// Students(). An unknown name gives nullptr, so callers must test the result.
const TableDefinition* Find(std::string_view tableName) {
    for (const auto* t : All())
        if (NamesEqual(t->name, tableName) ||
            (!t->masterName.empty() && NamesEqual(t->masterName, tableName)))
            return t;
    return nullptr;
}

}  // namespace ardmark::store::model
