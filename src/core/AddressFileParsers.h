#pragma once
// The two address files the user writes: the specific-IPs file (one dotted IPv4 address per
// line, tried by every network search) and the deep-search file (ranges a.b.c.N-M, tried
// after an ordinary search by serial number or name found nothing). Both parsers read the
// file line by line, remove every white-space character, skip lines shorter than 3
// characters and lines beginning with "//", and produce the valid addresses and a status
// report (compact JSON: "errorCode", "IPs", "invalidIPs", "filePath", "message").
// The parsing of text is separate from the file, so that the rules can be tried on any text.
#include <string>
#include <vector>

struct AddressFileContent {
    std::vector<std::string> addresses;  // valid, in file order, duplicates kept
    std::vector<std::string> invalid;    // as written after white-space removal
};

class AddressFileParsers {
  public:
    // A line longer than this many characters is an invalid entry, reported cut to this length
    // with "..." appended; its rest is never held in memory.
    static constexpr std::size_t kMaxLineLength = 255;
    // A deep-search range longer than this many numbers has its numbers outside 0..255 (which
    // can never form an address) reported as one invalid range entry per side instead of one
    // entry per number, so that a line such as 10.0.0.0-2000000000 cannot exhaust memory.
    static constexpr long long kMaxListedRange = 1024;

    static void ParseSpecificIPsText(const std::string& text, AddressFileContent* out);
    static void ParseDeepSearchText(const std::string& text, AddressFileContent* out);
    // One line of either file after white-space removal; lines to skip add nothing.
    static void AddSpecificIPsLine(const std::string& line, AddressFileContent* out);
    static void AddDeepSearchLine(const std::string& line, AddressFileContent* out);

    // The status report of a load.
    static std::string StatusText(int errorCode, const AddressFileContent& content,
                                  const std::string& filePath, const std::string& message);
};

// Loading a file (the configuration registry calls these with its mutex held, so they neither
// log nor reach the registry). An empty path or "default" means the platform's default file.
// The path used and the status are always written; the addresses are replaced. A file that
// cannot be opened or read empties the list, sets the status to 1289 "Failed to open file",
// creates the default file empty when the default was meant, and throws 1289. Invalid entries
// make the status 1290 but do not fail the load.
class SpecificIPsParser {
  public:
    static std::string GetDefaultFileName();
    static void ParseFile(const std::string& path, std::string& filePath,
                          std::vector<std::string>& addresses, std::string& status);
};

class DeepSearchIPsParser {
  public:
    static std::string GetDefaultFileName();
    static void ParseFile(const std::string& path, std::string& filePath,
                          std::vector<std::string>& addresses, std::string& status);
};
