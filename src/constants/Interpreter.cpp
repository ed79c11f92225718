/*
 * Name clean-up, the default-file test, strict JSON parsing and whole-file reading, as stateless
 * static helpers. Parsing and reading report failure by returning false, so each caller chooses
 * the error to throw.
 */
#include "constants/Interpreter.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include <json/reader.h>

std::string Interpreter::ToUpperCase(std::string text) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

namespace {
bool IsSpace(unsigned char c) {
    return std::isspace(c) != 0;
}
bool IsQuoteOrNewline(unsigned char c) {
    return c == '"' || c == '\'' || c == '\n';
}

void Narrow(const std::string& text, std::size_t& begin, std::size_t& end,
            bool (*strip)(unsigned char)) {
    while (begin < end && strip(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && strip(static_cast<unsigned char>(text[end - 1]))) --end;
}
}  // namespace

std::string Interpreter::TrimWhitespace(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    Narrow(text, begin, end, IsSpace);
    // Quotes are stripped after white space, and white space is not stripped again: `" abc "`
    // loses only its quotes and becomes ` abc ` with both spaces kept.
    Narrow(text, begin, end, IsQuoteOrNewline);
    return text.substr(begin, end - begin);
}

bool Interpreter::IsDefaultName(const char* name, const std::string& defaultPath) {
    // The null check comes first because std::strcmp must not receive a null pointer.
    return name == nullptr || std::strcmp(name, DEFAULT_FILE) == 0 || defaultPath == name;
}

bool Interpreter::ParseJson(const std::string& text, Json::Value* root, std::string* errors) {
    Json::CharReaderBuilder builder;
    // With failIfExtra set, text such as `{} x` fails instead of parsing as `{}`.
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), root, errors);
    } catch (const std::exception& e) {
        // The reader throws instead of reporting when nesting exceeds its stack limit.
        *errors = e.what();
        return false;
    }
}

bool Interpreter::ReadFile(const std::string& path, std::string* content) {
    // The file handle is closed by fclose on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    content->clear();
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content->append(buffer, n);
    // A directory opens but cannot be read: that is a file that could not be opened.
    return std::ferror(file.get()) == 0;
}
