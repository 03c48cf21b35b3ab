/*
 * Describes the settings of the program's INI files as typed constants, so that callers name a key
 * by an identifier instead of repeating section and key strings. A single macro holds the rows;
 * this header expands it into the constants and IniKeys.cpp expands it again into an array, which
 * is why the list macro stays defined after its use here. Keys whose names depend on data cannot
 * be rows, so they have a section constant instead, and backup periods also a function that forms
 * the key. A caller opens the right INI file itself and then reads with the key.
 */
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "store/IniKey.h"

namespace ardmark::store {

namespace inikeys {

// Bare file names without a directory: the caller joins them to one, as TPFilterExpression does
// with TolkTaIni. They must be declared before the list is expanded, because its file column
// refers to them by identifier. No row uses BackupIni, whose keys are formed at run time by
// BackupKey.
inline constexpr const char* ArdmarkIni = "ARDMARK.ini";
inline constexpr const char* TolkTaIni = "TOLK_TA.ini";
// This file and ARDMARK.ini both have a "Testing Periods" section with a "Current Name" key, so
// section and key alone do not identify a setting: TolkTpCurrentName and CurrentName differ just
// in the file column.
inline constexpr const char* TolkTpIni = "TOLKTP.ini";
inline constexpr const char* BackupIni = "Backup.ini";

// Makes the placeholder from store/IniKey.h available in this namespace. The default paths in the
// list, such as {AppDir}EXPORT/Export.txt, have no slash after the placeholder, so a directory put
// in its place as plain text has to end with one.
inline constexpr const char* AppDirPlaceholder = kAppDirPlaceholder;

// One list feeds both the named constants below and AllIniKeys(), so a key added here can
// never be missing from the table. Columns: constant, file, section, key, kind, default.
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#define ARDMARK_INI_KEYS(X)                                                                       \
    X(CurrentNumber, ArdmarkIni, "Testing Periods", "Current Number", Text, "")                   \
    X(CurrentName, ArdmarkIni, "Testing Periods", "Current Name", Text, "")                       \
    X(DefaultNumber, ArdmarkIni, "Testing Periods", "Default Number", Text, "")                   \
    X(DefaultName, ArdmarkIni, "Testing Periods", "Default Name", Text, "Ability to Benefit")     \
    X(TpTotal, ArdmarkIni, "Testing Periods", "TP Total", Integer, "0")                           \
    X(TpTolkCpt, ArdmarkIni, "Testing Periods", "TOLK_CPT", Text, "")                             \
    X(TpArdmark, ArdmarkIni, "Testing Periods", "ARDMARK", Text, "")                              \
    X(AuxTpTotal, ArdmarkIni, "Auxiliary Testing Periods", "TP Total", Integer, "0")              \
    X(InstitutionCode, ArdmarkIni, "Institution", "Code", Text, "")                               \
    X(InstitutionName, ArdmarkIni, "Institution", "Name", Text, "Institution Name")               \
    X(InstitutionStreet, ArdmarkIni, "Institution", "Street", Text, "Street Address")             \
    X(InstitutionCity, ArdmarkIni, "Institution", "City", Text, "City")                           \
    X(InstitutionState, ArdmarkIni, "Institution", "State", Text, "State")                        \
    X(InstitutionZip, ArdmarkIni, "Institution", "Zip", Text, "99999-9999")                       \
    X(ScannerType, ArdmarkIni, "Scanner", "Scanner Type", Integer, "0")                           \
    X(ScannerCommPort, ArdmarkIni, "Scanner", "Comm Port", Integer, "0")                          \
    X(ScannerScanForm, ArdmarkIni, "Scanner", "Scan Form", Integer, "0")                          \
    X(ScanFormReadAddress, ArdmarkIni, "Scan Form", "Read Address", Logical, "0")                 \
    X(PlacementMethod, ArdmarkIni, "Options", "Placement Method", Integer, "0")                   \
    X(SearchTemporary, ArdmarkIni, "Options", "Search Temporary", Logical, "1")                   \
    X(SearchMaster, ArdmarkIni, "Options", "Search Master", Logical, "1")                         \
    X(PostUpdatesFromDuplicateQuestionnaire, ArdmarkIni, "Options",                               \
      "Post Updates from Duplicate Questionnaire", Logical, "0")                                  \
    X(PostUpdatesFromDuplicateAddress, ArdmarkIni, "Options",                                     \
      "Post Updates from Duplicate Address", Logical, "0")                                        \
    X(StationPath, ArdmarkIni, "Directories", "Station Path", Text, "{AppDir}VOLRATMP/")          \
    X(TolkCptPath, ArdmarkIni, "Directories", "TOLK_CPT Path", Text, "{AppDir}")                  \
    X(ExportFileType, ArdmarkIni, "Export", "FileType", Integer, "1")                             \
    X(ExportFilename, ArdmarkIni, "Export", "Filename", Text, "{AppDir}EXPORT/Export.txt")        \
    X(UploadFileType, ArdmarkIni, "Upload", "FileType", Integer, "1")                             \
    X(UploadFilename, ArdmarkIni, "Upload", "Filename", Text, "{AppDir}UPLOAD/Upload.txt")        \
    X(LetterDate, ArdmarkIni, "Letter", "Date", Logical, "1")                                     \
    X(LetterHead, ArdmarkIni, "Letter", "Letter Head", Integer, "0")                              \
    X(IncludeSequenceName, ArdmarkIni, "Reports", "Include Sequence Name", Logical, "1")          \
    X(UpperCaseSequenceName, ArdmarkIni, "Reports", "Use Upper Case for Sequence Name", Logical,  \
      "1")                                                                                        \
    X(EmailHost, ArdmarkIni, "Email", "Host", Text, "")                                           \
    X(EmailPort, ArdmarkIni, "Email", "Port", Text, "25")                                         \
    X(EmailUserId, ArdmarkIni, "Email", "UserID", Text, "")                                       \
    X(EmailName, ArdmarkIni, "Email", "Name", Text, "")                                           \
    X(EmailAddress, ArdmarkIni, "Email", "Address", Text, "")                                     \
    X(EmailSecurity, ArdmarkIni, "Email", "Security", Text, "None")                               \
    X(EmailAuthUser, ArdmarkIni, "Email", "Login", Text, "")                                      \
    X(EmailVerifyCertificate, ArdmarkIni, "Email", "Verify Certificate", Logical, "1")            \
    X(EmailCaFile, ArdmarkIni, "Email", "Certificate Authorities", Text, "")                      \
    X(DisplayPlovOptions, TolkTaIni, "General Options", "Display PLOV Options", Logical, "0")     \
    X(DisplayVolraAtbOptions, TolkTaIni, "General Options", "Display VOLRA ATB Options", Logical, \
      "0")                                                                                        \
    X(DisplayResearchTpOptions, TolkTaIni, "General Options",                                     \
      "Display Research Testing Period Options", Logical, "0")                                    \
    X(UseNuvaSetup, TolkTaIni, "General Options", "Use NUVA Setup", Logical, "0")                 \
    X(RemoteServer, TolkTaIni, "Remote Testing", "Server", Integer, "1")                          \
    X(RemoteFloppyDrive, TolkTaIni, "Remote Testing", "Floppy Drive", Integer, "0")               \
    X(RemoteBrowseSingleSelection, TolkTaIni, "Remote Testing", "Browse Single Selection",        \
      Logical, "0")                                                                               \
    X(RemoteCollegeId, TolkTaIni, "Remote Testing", "College ID", Text, "")                       \
    X(TolkTpCurrentName, TolkTpIni, "Testing Periods", "Current Name", Text, "")

// Turns one row into one constant. The kind column is a bare word that is completed to an
// IniValueKind enumerator here, so it cannot be a string, while the default is a string for each
// kind, integers and logicals included. For example, the EmailPort row becomes inline constexpr
// IniKey EmailPort{ArdmarkIni, "Email", "Port", IniValueKind::Text, "25"}; and nothing else. Being
// inline, each constant is one object shared by the source files that include this header.
#define ARDMARK_INI_KEY_CONSTANT(name, file, section, key, kind, defaultValue) \
    inline constexpr IniKey name{file, section, key, IniValueKind::kind, defaultValue};
// No semicolon follows, since each expanded row ends with its own. Backslashes join the rows of
// the list into a single logical line, so a // comment placed inside it would swallow the rows
// after it, and a new last row needs a backslash added to the row before it.
ARDMARK_INI_KEYS(ARDMARK_INI_KEY_CONSTANT)
#undef ARDMARK_INI_KEY_CONSTANT
// NOLINTEND(cppcoreguidelines-macro-usage)

// ARDMARK.ini: one key per TOLK code, so the section has no fixed keys.
inline constexpr const char* TolkCodesSection = "TOLK Codes";

// ARDMARK.ini: the device of each COM port, one key per port ("COM1" = /dev/ttyUSB0); a port
// without a key is /dev/ttyS<n-1>.
inline constexpr const char* SerialPortsSection = "Serial Ports";

// Backup.ini keeps one key per testing period, named by BackupKey.
inline constexpr const char* BackupSection = "Testing Periods";
// "TP" and the number in at least three digits: BackupKey(7) == "TP007".
// Throws StoreError for a negative number.
std::string BackupKey(int number);

}  // namespace inikeys

// Every known key, in the order of the list above.
std::span<const IniKey> AllIniKeys();

}  // namespace ardmark::store
