// The FTP server's directory listings: MS-DOS style ("12-15-26  09:30AM  <DIR>  Data",
// "12-15-26  09:30AM  1234 FTP0001.ZIP") and Unix style ("-rw-r--r-- 1 u g 1234 Dec 15 09:30
// FTP0001.ZIP"), which most servers send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ardmark::imports {

struct ListingEntry {
    bool directory = false;
    std::string name;  // as listed, blanks inside kept
    std::string date;  // "MM-DD-YY", or "MM-DD-YYYY" as an MS-DOS listing may give it
    std::string time;  // "hh:mmAM" / "hh:mmPM"
    std::uint64_t size = 0;

    friend bool operator==(const ListingEntry&, const ListingEntry&) = default;
};

// Every line that reads as an entry of either style; other lines ("total 8", blank lines,
// anything unreadable) and the entries "." and ".." are passed over. A Unix line without a
// year ("Dec 15 09:30") takes `currentYear`.
std::vector<ListingEntry> ParseListing(std::string_view text, int currentYear);

// The line of the window's list: the name in upper case cut or padded to 12, a tab, the date,
// two blanks, the time padded to 20, a tab, the size.
std::string ListingLine(const ListingEntry& entry);

// A name the program may use as a file name of its own and in an FTP command: not empty, not
// "." or "..", no slash, backslash or control character.
bool SafeArchiveName(std::string_view name);

// The archive is one to merge: its name begins with "FTP" or "DAT" in any letter case.
bool MergeableName(std::string_view name);

}  // namespace ardmark::imports
