// vorpex l: the lister's directory read, as text or JSON.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/cli.h"
#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/base/morvane.h"
#include "library/base/osfile.h"
#include "library/detect/arctype.h"
#include "library/detect/detect.h"
#include "platform/codepage.h"

namespace vorpex::cli {

namespace {

std::string TypeName(TArcType t) { return ArcTypeId(t); }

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
    std::error_code ec;
    const std::string path = std::filesystem::absolute(o.archive, ec).string();
    InstallArcTypeDetection();
    TMorvane m;
    int lastCode = 0;
    std::string lastText;
    m.OnError = [&](TObject*, const std::string&, const std::string&, int code) {
        lastCode = code;
        lastText = ErrorText(code);
    };
    std::vector<Row> rows;
    int files = 0;
    m.OnRead = [&](TObject*, int64_t, int) {
        int y, mo, d, h, mi, s, ms;
        DecodeDateTime(m.DateTime, y, mo, d, h, mi, s, ms);
        char date[16], time[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, mo, d);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", h, mi, s);
        rows.push_back(Row{m.UncompressedSize, m.CompressedSize, m.Ratio, m.Method, date, time, m.FileName, m.CRC});
    };
    m.OnTotals = [&](TObject*, int n) { files = n; };

    // A listing that fails still shows the type and the entries read before
    // the failure, then the error.
    bool failed = true;
    int failCode = err::FileNotFound;
    std::string failText = ErrorText(failCode);
    TArcType type = atFileError;
    if (!ec && FileExists(path)) {
        try {
            m.SetZipCmntBufSize(32767);
            m.SetArchiveFile(path);
            m.SetFileSpec(o.mask.empty() ? "*" : o.mask);
            failed = !m.ReadDirectory();
            if (failed) {
                failCode = lastCode ? lastCode : err::ReadError;
                failText = ErrorText(failCode);
            }
        } catch (const std::exception& e) {
            failCode = lastCode;
            failText = lastCode ? lastText : e.what();
        }
        type = m.ArcType();
    }

    std::string out;
    if (o.json) {
        out = "{\"type\": ";
        JsonString(out, TypeName(type));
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
                          m.TotalUncompressed, m.TotalCompressed, m.TotalRatio, files);
            out += buf;
        }
    } else {
        out = "type: " + TypeName(type) + "\n";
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
        std::snprintf(buf, sizeof buf, "%" PRId64 " %" PRId64 " %d%% %d files\n", m.TotalUncompressed,
                      m.TotalCompressed, m.TotalRatio, files);
        if (!failed) out += buf;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!failed) return kOk;
    ErrorLine(o.archive, failText, failCode);
    return kArchiveFailed;
}

}  // namespace vorpex::cli
