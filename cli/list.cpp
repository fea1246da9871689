// vorpex l: the engine's listing (vxe_list), as text or JSON.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/codepage.h"
#include "vorpex_engine.h"

namespace vorpex::cli {

namespace {

struct Row {
    int64_t size, packed;
    int ratio;
    std::string method, date, time, name;
    uint32_t crc;
};

// A JSON string, always valid UTF-8: what is not UTF-8 becomes U+FFFD, and
// the C0 and C1 controls are escaped.
void JsonString(std::string& out, const std::string& raw) {
    const std::string s = platform::RepairUtf8(raw);
    out += '"';
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const unsigned char next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        char buf[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c == 0xC2 && next >= 0x80 && next < 0xA0) {
            std::snprintf(buf, sizeof buf, "\\u%04x", next);
            out += buf;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace

int List(const Options& o) {
    std::vector<Row> rows;
    auto add = [](void* user, const vxe_row* r) {
        char date[16], time[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", r->year, r->month, r->day);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", r->hour, r->minute, r->second);
        static_cast<std::vector<Row>*>(user)->push_back(
            Row{r->size, r->packed, r->ratio, r->method, date, time, r->name, r->crc});
    };
    const std::vector<std::string> passwords = AllPasswords(o);
    std::vector<const char*> pw;
    for (const std::string& p : passwords) pw.push_back(p.c_str());
    vxe_listing result{};
    // A listing that fails still shows the type and the entries read before
    // the failure, then the error.
    const int failCode = vxe_list(o.archive.c_str(), o.mask.empty() ? nullptr : o.mask.c_str(), pw.data(), pw.size(),
                                  add, &rows, &result);
    const bool failed = failCode != VXE_OK;
    const std::string failText = result.message;
    const std::string typeName = vxe_type_id(result.type);

    std::string out;
    if (o.json) {
        out = "{\"type\": ";
        JsonString(out, typeName);
        out += ", \"entries\": [";
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            char buf[160];
            out += i ? ",\n  {" : "\n  {";
            out += "\"name\": ";
            JsonString(out, r.name);
            std::snprintf(buf, sizeof buf,
                          ", \"size\": %" PRId64 ", \"packed\": %" PRId64 ", \"ratio\": %d, \"method\": ", r.size,
                          r.packed, r.ratio);
            out += buf;
            JsonString(out, r.method);
            std::snprintf(buf, sizeof buf, ", \"date\": \"%s\", \"time\": \"%s\", \"crc\": \"%08x\"}",
                          r.date.c_str(), r.time.c_str(), r.crc);
            out += buf;
        }
        out += rows.empty() ? "]" : "\n]";
        char buf[160];
        if (failed) {
            std::snprintf(buf, sizeof buf, ", \"error\": {\"code\": %d, \"text\": ", failCode);
            out += buf;
            JsonString(out, failText);
            out += "}}\n";
        } else {
            std::snprintf(buf, sizeof buf,
                          ", \"totals\": {\"size\": %" PRId64 ", \"packed\": %" PRId64
                          ", \"ratio\": %d, \"files\": %d}}\n",
                          result.size, result.packed, result.ratio, result.files);
            out += buf;
        }
    } else {
        out = "type: " + typeName + "\n";
        for (const Row& r : rows) {
            char buf[128];
            std::snprintf(buf, sizeof buf, "%" PRId64 " %" PRId64 " %d%% ", r.size, r.packed, r.ratio);
            out += buf;
            out += r.method;
            std::snprintf(buf, sizeof buf, " %s %s %08x ", r.date.c_str(), r.time.c_str(), r.crc);
            out += buf;
            out += Printable(r.name);
            out += '\n';
        }
        char buf[128];
        std::snprintf(buf, sizeof buf, "%" PRId64 " %" PRId64 " %d%% %d files\n", result.size, result.packed,
                      result.ratio, result.files);
        if (!failed) out += buf;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!failed) return kOk;
    ErrorLine(o.archive, failText, failCode);
    return kArchiveFailed;
}

}  // namespace vorpex::cli
