/*
 * Turns the text of the user's address files into valid addresses and invalid entries, and loads
 * those files from disk. Every source, a file read through getc or a string read through
 * ParseText, goes through ForEachLine, which strips white space and hands each Line to AddSpecific
 * or AddDeepSearch; these fill one AddressFileContent. Deep-search lines expand through Split,
 * ReadInteger and AddRange into single addresses. ParseFileWith picks the path, reads the file,
 * and turns the content into the caller's address list and the JSON status that StatusText builds.
 */
#include "core/AddressFileParsers.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include <json/json.h>

#include "CorvaneM.h"
#include "base/DeviceUtilities.h"
#include "platform/PlatformFactory.h"

namespace {

using Parsers = AddressFileParsers;

// The white space removed from every line, wherever it stands.
bool IsWhite(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One line after white-space removal: at most kMaxLineLength + 1 characters are kept.
struct Line {
    std::string text;
    // Set once a character arrives after the text already holds kMaxLineLength + 1 characters; an
    // overlong line is invalid whatever its kept text.
    bool overlong = false;

    void Add(char c) {
        // Keeping one character beyond kMaxLineLength lets Shown tell a line of exactly 255
        // characters, shown whole, from one of 256 or more, shown cut with "...", without holding
        // the rest of the line.
        if (text.size() <= Parsers::kMaxLineLength)
            text.push_back(c);
        else
            overlong = true;
    }
    void Clear() {
        text.clear();
        overlong = false;
    }
    // The text a report shows for this line.
    std::string Shown() const {
        if (!overlong && text.size() <= Parsers::kMaxLineLength) return text;
        return text.substr(0, Parsers::kMaxLineLength) + "...";
    }
};

// Calls take(line) for every line the character source `next` yields (EOF ends it).
template <class Next, class Take>
void ForEachLine(Next next, Take take) {
    Line line;
    // any is true while characters have been read since the last newline, so a last line without a
    // newline is still taken, but a text ending in a newline, or an empty text, yields no extra
    // empty line; a line of white space only is taken as empty text and then skipped by its
    // parser.
    bool any = false;
    for (int c = next(); c != EOF; c = next()) {
        any = true;
        // The newline must end the line before the white-space test, which would otherwise drop it
        // like any other white space.
        if (c == '\n') {
            take(line);
            line.Clear();
            any = false;
        } else if (!IsWhite(c)) {
            line.Add(static_cast<char>(c));
        }
    }
    if (any) take(line);
}

bool Skipped(const Line& line) {
    return line.text.size() < 3 || line.text.compare(0, 2, "//") == 0;
}

void AddSpecific(const Line& line, AddressFileContent* out) {
    if (Skipped(line)) return;
    // An overlong line is invalid without asking IsValidIP, since its kept text is not the whole
    // line.
    if (!line.overlong && DeviceUtilities::IsValidIP(line.text))
        out->addresses.push_back(line.text);
    else
        out->invalid.push_back(line.Shown());
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Always yields at least one part and keeps empty ones: "1..2" gives "1", "", "2", and a
    // trailing separator gives a trailing empty part, so a malformed line fails the part counts in
    // AddDeepSearch.
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// A signed decimal integer: an optional sign and one or more digits, nothing else; false when
// the text does not read or does not fit.
bool ReadInteger(const std::string& text, long long* value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Empty text, or a sign with no digits after it, does not read.
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const int digit = text[i] - '0';
        // Checked before multiplying, so v * 10 + digit never exceeds the maximum: with v =
        // 922337203685477580 the bound is 922337203685477580 for digit 7, which reads as the
        // maximum, but 922337203685477579 for digit 8, which fails.
        if (v > (std::numeric_limits<long long>::max() - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = negative ? -v : v;
    return true;
}

void AddRangeAddress(const std::string& prefix, long long n, AddressFileContent* out) {
    // The prefix is not checked on its own: with a bad prefix every number's address fails
    // IsValidIP and is reported one by one.
    const std::string address = prefix + std::to_string(n);
    if (DeviceUtilities::IsValidIP(address))
        out->addresses.push_back(address);
    else
        out->invalid.push_back(address);
}

void AddRange(const std::string& prefix, long long first, long long last, AddressFileContent* out) {
    if (last < first) return;
    // The length as unsigned: first and last may be at opposite ends of the range of long long.
    const unsigned long long length =
        static_cast<unsigned long long>(last) - static_cast<unsigned long long>(first);
    // length is last − first, one less than the count, so 0-1023 is listed number by number while
    // 0-1024 takes the long path below.
    if (length < static_cast<unsigned long long>(Parsers::kMaxListedRange)) {
        // The loop tests n == last before incrementing, so a last equal to the largest long long
        // never overflows n.
        for (long long n = first;; ++n) {
            AddRangeAddress(prefix, n, out);
            if (n == last) return;
        }
    }
    // Long: the numbers that could form an address one by one, the rest as range entries.
    const long long low = std::max(first, 0LL);
    const long long high = std::min(last, 255LL);
    if (first < low)
        out->invalid.push_back(prefix + std::to_string(first) + "-" +
                               std::to_string(std::min(last, -1LL)));
    for (long long n = low; n <= high; ++n) AddRangeAddress(prefix, n, out);
    if (last > high)
        out->invalid.push_back(prefix + std::to_string(std::max(first, 256LL)) + "-" +
                               std::to_string(last));
}

void AddDeepSearch(const Line& line, AddressFileContent* out) {
    if (Skipped(line)) return;
    // Text from the first "//" on is a trailing comment and is dropped; for an overlong line the
    // comment can lie in the kept part, which then still parses.
    const std::size_t comment = line.text.find("//");
    if (line.overlong && comment == std::string::npos) {
        out->invalid.push_back(line.Shown());
        return;
    }
    const std::vector<std::string> parts = Split(line.text.substr(0, comment), '.');
    std::vector<std::string> range;
    if (parts.size() == 4) range = Split(parts[3], '-');
    long long first = 0;
    long long last = 0;
    if (range.size() != 2 || !ReadInteger(range[0], &first) || !ReadInteger(range[1], &last)) {
        out->invalid.push_back(line.Shown());
        return;
    }
    // The first three parts are not checked here; AddRangeAddress checks each address built from
    // them.
    AddRange(parts[0] + "." + parts[1] + "." + parts[2] + ".", first, last, out);
}

Json::Value ToArray(const std::vector<std::string>& texts) {
    Json::Value array(Json::arrayValue);
    for (const std::string& text : texts) array.append(text);
    return array;
}

bool IsDefaultPath(const std::string& path) {
    return path.empty() || path == "default";
}

// Reads the file at path, or fails with the status of an open failure (see the header).
void ParseFileWith(void (*add)(const Line&, AddressFileContent*), const std::string& defaultName,
                   const std::string& path, std::string& filePath,
                   std::vector<std::string>& addresses, std::string& status) {
    // An empty path or "default" selects defaultName, which the callers fill only in that case.
    const bool useDefault = IsDefaultPath(path);
    filePath = useDefault ? defaultName : path;
    AddressFileContent content;
    bool readable = false;
    // The unique_ptr closes the file on every exit, the throw below included, and holds null when
    // fopen fails.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(filePath.c_str(), "r"),
                                                         &std::fclose);
    if (file) {
        std::FILE* f = file.get();
        ForEachLine([f] { return std::getc(f); },
                    [&content, add](const Line& line) { add(line, &content); });
        // A directory opens but cannot be read.
        readable = !std::ferror(f);
    }
    // An open failure and a read error take the same path: an emptied list, a status with no
    // entries, and a throw.
    if (!readable) {
        addresses.clear();
        // The status is written before the throw, so the caller still gets the report and the path
        // used.
        status = Parsers::StatusText(ZRNE_CONFIG_FILE_NOT_FOUND, AddressFileContent{}, filePath,
                                     "Failed to open file");
        // The default file is created only when it did not open; mode "a" creates a missing file
        // without truncating one that exists, and a default that opened but could not be read is
        // left alone.
        if (useDefault && !file) {
            if (std::FILE* created = std::fopen(filePath.c_str(), "a")) std::fclose(created);
        }
        throw ZRNE_CONFIG_FILE_NOT_FOUND;
    }
    // On success the list is replaced even when empty; invalid entries change only the status code
    // and message.
    addresses = content.addresses;
    status = content.invalid.empty()
                 ? Parsers::StatusText(0, content, filePath, "Success")
                 : Parsers::StatusText(ZRNE_CONFIG_PARSING_ERROR, content, filePath,
                                       "Success, but there were invalid addresses");
}

template <class Add>
void ParseText(const std::string& text, Add add, AddressFileContent* out) {
    std::size_t at = 0;
    ForEachLine(
        [&text, &at]() -> int {
            // The cast to unsigned char keeps bytes above 0x7F positive, so none of them is
            // mistaken for the negative EOF.
            return at < text.size() ? static_cast<unsigned char>(text[at++]) : EOF;
        },
        [out, add](const Line& line) { add(line, out); });
}

// Every white-space character, newlines included, is removed, so a string passed to the
// single-line entry points never splits into several lines.
Line AsLine(const std::string& text) {
    Line line;
    for (char c : text)
        if (!IsWhite(static_cast<unsigned char>(c))) line.Add(c);
    return line;
}

}  // namespace

void AddressFileParsers::ParseSpecificIPsText(const std::string& text, AddressFileContent* out) {
    ParseText(text, AddSpecific, out);
}

void AddressFileParsers::ParseDeepSearchText(const std::string& text, AddressFileContent* out) {
    ParseText(text, AddDeepSearch, out);
}

void AddressFileParsers::AddSpecificIPsLine(const std::string& line, AddressFileContent* out) {
    AddSpecific(AsLine(line), out);
}

void AddressFileParsers::AddDeepSearchLine(const std::string& line, AddressFileContent* out) {
    AddDeepSearch(AsLine(line), out);
}

std::string AddressFileParsers::StatusText(int errorCode, const AddressFileContent& content,
                                           const std::string& filePath,
                                           const std::string& message) {
    Json::Value root(Json::objectValue);
    root["errorCode"] = errorCode;
    root["IPs"] = ToArray(content.addresses);
    root["invalidIPs"] = ToArray(content.invalid);
    root["filePath"] = filePath;
    root["message"] = message;
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    // An empty indentation makes the writer emit the compact one-line JSON of the report.
    return Json::writeString(compact, root);
}

std::string SpecificIPsParser::GetDefaultFileName() {
    return PlatformFactory::GetPlatform()->GetSpecificIPsFileName();
}

void SpecificIPsParser::ParseFile(const std::string& path, std::string& filePath,
                                  std::vector<std::string>& addresses, std::string& status) {
    // The platform's default name is asked for only when the default path is meant.
    ParseFileWith(AddSpecific, IsDefaultPath(path) ? GetDefaultFileName() : std::string(), path,
                  filePath, addresses, status);
}

std::string DeepSearchIPsParser::GetDefaultFileName() {
    return PlatformFactory::GetPlatform()->GetDeepSearchIPsFileName();
}

void DeepSearchIPsParser::ParseFile(const std::string& path, std::string& filePath,
                                    std::vector<std::string>& addresses, std::string& status) {
    ParseFileWith(AddDeepSearch, IsDefaultPath(path) ? GetDefaultFileName() : std::string(), path,
                  filePath, addresses, status);
}
