// zrn read and zrn write: register values by name or address. All registers named on one
// command line travel in one request (the library packs and, where needed, splits it), so a
// command costs one open, one exchange and one close however many registers it names.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Command.h"
#include "CorvaneM.h"
#include "Device.h"
#include "Output.h"

namespace zrntool {

namespace {

// One register of a command line: what was asked, and its values in the request.
struct Item {
    std::string argument;
    Register reg;
    int code = 0;   // a failure of this register (resolution, value or the request)
    size_t at = 0;  // index of its first value in the request's values
};

// A BYTE register of more bytes than one packet carries goes by the byte-array call, which
// the library splits into as many packets as it needs (the one case of more than one request).
int LongByteArray(int handle, int direction, const Item& item, double* values) {
    std::vector<char> bytes(static_cast<size_t>(item.reg.count));
    for (size_t i = 0; i < bytes.size() && direction == ZRN_WRITE; i++) {
        bytes[i] = static_cast<char>(static_cast<int>(values[i]));
    }
    int errorAddress = 0;
    int code = direction == ZRN_READ
                   ? ZRN_eReadAddressByteArray(handle, item.reg.address, item.reg.count,
                                               bytes.data(), &errorAddress)
                   : ZRN_eWriteAddressByteArray(handle, item.reg.address, item.reg.count,
                                                bytes.data(), &errorAddress);
    for (size_t i = 0; i < bytes.size() && direction == ZRN_READ; i++) {
        values[i] = static_cast<unsigned char>(bytes[i]);
    }
    return code;
}

// Registers packed into one request.
class Request {
  public:
    void Add(Item* item, const std::vector<double>& values, int direction) {
        items_.push_back(item);
        addresses_.push_back(item->reg.address);
        types_.push_back(item->reg.type);
        directions_.push_back(direction);
        counts_.push_back(item->reg.count);
        values_.insert(values_.end(), values.begin() + item->at,
                       values.begin() + item->at + item->reg.count);
    }

    // Sends the request (when it holds anything) and empties it. A failure belongs to every
    // register in it: the device answers for the request as a whole.
    int Send(int handle, std::vector<double>& values) {
        if (items_.empty()) return 0;
        int errorAddress = 0;
        int code = ZRN_eAddresses(handle, static_cast<int>(items_.size()), addresses_.data(),
                                  types_.data(), directions_.data(), counts_.data(), values_.data(),
                                  &errorAddress);
        auto next = values_.begin();
        for (Item* item : items_) {
            std::copy(next, next + item->reg.count, values.begin() + item->at);
            next += item->reg.count;
            item->code = code;
        }
        *this = Request();
        return code;
    }

  private:
    std::vector<Item*> items_;
    std::vector<int> addresses_, types_, directions_, counts_;
    std::vector<double> values_;
};

// The registers that resolved, in one request, in the order given. Returns the first failure.
int Exchange(int handle, int direction, std::vector<Item>& items, std::vector<double>& values) {
    // Bytes of one frame's data a packet carries: the packet less the request and frame
    // headers (and, for a write, the frame's own header in the request), at most 510.
    int maxBytes = 0, unused = 0;
    ZRN_GetHandleInfo(handle, &unused, &unused, &unused, &unused, &unused, &maxBytes);
    const int frameBytes = std::min(510, maxBytes - (direction == ZRN_READ ? 8 : 13));
    int firstFailure = 0;
    Request request;
    for (Item& item : items) {
        if (item.code != 0) continue;
        if (item.reg.type != ZRN_BYTE || item.reg.count <= frameBytes) {
            request.Add(&item, values, direction);
            continue;
        }
        // What comes before it goes first, so that a buffer register takes the bytes in the
        // order of the command line.
        int code = request.Send(handle, values);
        if (firstFailure == 0) firstFailure = code;
        item.code = LongByteArray(handle, direction, item, &values[item.at]);
        if (firstFailure == 0) firstFailure = item.code;
    }
    int code = request.Send(handle, values);
    return firstFailure != 0 ? firstFailure : code;
}

// A value read, as text and as a JSON value. JSON has no NaN or infinity: those become null
// with the reason beside it.
void FormatRead(const Item& item, const double* v, std::string* text, std::string* json) {
    const Register& reg = item.reg;
    if (reg.type == ZRN_STRING) {
        for (int i = 0; i < reg.count && v[i] != 0; i++) *text += static_cast<char>(v[i]);
        *json = "\"" + JsonEscape(*text) + "\"";
    } else if (reg.type == ZRN_BYTE) {
        for (int i = 0; i < reg.count; i++) {
            *text += (i ? "," : "") + std::to_string(static_cast<int>(v[i]));
        }
        *json = "[" + *text + "]";
    } else {
        *text = FormatNumber(v[0], reg.type);
        if (std::isnan(v[0])) {
            *json = "{\"value\":null,\"reason\":\"NaN\"}";
        } else if (std::isinf(v[0])) {
            *json = v[0] > 0 ? "{\"value\":null,\"reason\":\"+infinity\"}"
                             : "{\"value\":null,\"reason\":\"-infinity\"}";
        } else {
            *json = *text;
        }
    }
}

std::vector<Item> Resolve(const Options& o, size_t first, std::vector<double>* values) {
    std::vector<Item> items;
    for (size_t i = first; i < o.args.size(); i++) {
        Item item;
        item.argument = o.args[i];
        item.code = ResolveRegister(item.argument, &item.reg);
        if (item.code == 0) {
            item.at = values->size();
            values->resize(values->size() + static_cast<size_t>(item.reg.count));
        }
        items.push_back(item);
    }
    return items;
}

int ReadCommand(const Options& o) {
    // zrn read IDENT REG[:TYPE][:COUNT]...
    if (o.args.size() < 3) return -1;
    std::vector<double> values;
    std::vector<Item> items = Resolve(o, 2, &values);
    int handle = 0;
    int code = OpenDevice(o, o.args[1], &handle);
    if (code != 0) return Fail("opening " + o.args[1], code);
    Exchange(handle, ZRN_READ, items, values);
    ZRN_Close(handle);

    int status = 0;
    std::string json;
    for (const Item& item : items) {
        std::string text, value;
        if (item.code != 0) {
            status = Fail("reading " + item.argument, item.code);
            value = ErrorJson(item.code);
        } else {
            FormatRead(item, &values[item.at], &text, &value);
            if (!o.json) std::printf("%s = %s\n", item.reg.label.c_str(), text.c_str());
        }
        json += (json.empty() ? "" : ",") + ("\"" + JsonEscape(item.reg.label) + "\":" + value);
    }
    if (o.json) std::printf("{%s}\n", json.c_str());
    return status;
}

// Puts the values of "REG=VALUE" into the request; returns 0, a library code, or -2 after
// printing why the value is not one the register takes.
int ParseWrite(Item& item, const std::string& text, std::vector<double>* values) {
    const Register& reg = item.reg;
    std::vector<double> parsed;
    if (reg.type == ZRN_STRING) {
        // The characters, a terminating zero where there is room, then 0xFF, as a string
        // register holds them.
        if (text.size() > static_cast<size_t>(reg.count)) return ZRNE_INVALID_LENGTH;
        for (int i = 0; i < reg.count; i++) {
            size_t at = static_cast<size_t>(i);
            parsed.push_back(at < text.size() ? static_cast<unsigned char>(text[at])
                                              : (at == text.size() ? 0 : 255));
        }
    } else {
        // A number, or for a BYTE register a comma-separated list of bytes (0x.. allowed).
        const bool bytes = reg.type == ZRN_BYTE;
        for (size_t start = 0; start <= text.size();) {
            size_t comma = bytes ? text.find(',', start) : std::string::npos;
            std::string part = text.substr(start, comma - start);
            char* end = nullptr;
            errno = 0;
            double value =
                bytes ? std::strtol(part.c_str(), &end, 0) : std::strtod(part.c_str(), &end);
            if (part.empty() || *end != '\0' || errno != 0 ||
                (bytes && (value < 0 || value > 255))) {
                std::fprintf(stderr, "zrn: not a %s: %s\n", bytes ? "byte" : "number",
                             part.c_str());
                return -2;
            }
            parsed.push_back(value);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    item.reg.count = static_cast<int>(parsed.size());
    item.at = values->size();
    values->insert(values->end(), parsed.begin(), parsed.end());
    return 0;
}

int WriteCommand(const Options& o) {
    // zrn write IDENT REG[:TYPE]=VALUE...: nothing is written unless every argument is sound.
    if (o.args.size() < 3) return -1;
    std::vector<Item> items;
    std::vector<double> values;
    std::vector<std::string> texts;
    for (size_t i = 2; i < o.args.size(); i++) {
        Item item;
        item.argument = o.args[i];
        size_t eq = item.argument.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "zrn: expected REG=VALUE, got %s\n", item.argument.c_str());
            return 2;
        }
        texts.push_back(item.argument.substr(eq + 1));
        int code = ResolveRegister(item.argument.substr(0, eq), &item.reg);
        if (code == 0) code = ParseWrite(item, texts.back(), &values);
        if (code == -2) return 2;
        if (code != 0) return Fail("writing " + item.argument, code);
        items.push_back(item);
    }
    int handle = 0;
    int code = OpenDevice(o, o.args[1], &handle);
    if (code != 0) return Fail("opening " + o.args[1], code);
    code = Exchange(handle, ZRN_WRITE, items, values);
    ZRN_Close(handle);
    if (code != 0) {
        if (o.json) std::printf("{\"written\":0,\"error\":%s}\n", ErrorJson(code).c_str());
        return Fail("writing " + o.args[1], code);
    }
    for (size_t i = 0; i < items.size() && !o.json; i++) {
        std::printf("%s <- %s\n", items[i].reg.label.c_str(), texts[i].c_str());
    }
    if (o.json) std::printf("{\"written\":%zu}\n", items.size());
    return 0;
}

const CommandRegistration kRead(
    {"read", ReadCommand, "read IDENT REG[:TYPE][:COUNT]... read registers by name or address",
     110});
const CommandRegistration kWrite({"write", WriteCommand,
                                  "write IDENT REG[:TYPE]=VALUE... write registers", 120});

}  // namespace

}  // namespace zrntool
