#include "tool/jadcheck.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>

#include "platform/codepage.h"

namespace kavelin {

namespace {

struct Attribute {
    std::string name;
    std::string value;
    int line = 0;
    bool wrapped = false;
};

struct Warning {
    int line;  // INT_MAX for what no line holds
    std::string text;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Anything but controls, blanks and the separators of the attribute syntax.
bool IsNameChar(unsigned char c) {
    return c > 0x20 && c != 0x7F && std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
                                        std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Text as it may be printed: controls, and bytes of text that is not UTF-8,
// become "?"; a long text is cut.
std::string Printable(std::string_view s) {
    const bool utf8 = platform::IsValidUtf8(s);
    std::string out;
    for (unsigned char c : s) out += (c < 0x20 || c == 0x7F || (!utf8 && c >= 0x80)) ? '?' : static_cast<char>(c);
    constexpr size_t kLongest = 60;
    if (out.size() > kLongest) {
        size_t cut = kLongest - 3;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out = out.substr(0, cut) + "...";
    }
    return out;
}

std::string Shown(std::string_view s) { return "\"" + Printable(s) + "\""; }

std::string_view WithoutLeadingSlashes(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// major.minor or major.minor.micro, each a number.
bool IsVersion(std::string_view v) {
    int parts = 0;
    for (;;) {
        const size_t dot = v.find('.');
        if (!AllDigits(v.substr(0, dot))) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        v.remove_prefix(dot + 1);
    }
    return parts == 2 || parts == 3;
}

bool IsMidletEntry(std::string_view name) { return name.starts_with("MIDlet-") && AllDigits(name.substr(7)); }

// The descriptor's lines, split at CR LF, a lone CR or a lone LF.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string At(int line) { return "line " + std::to_string(line) + ": "; }

// A byte a URL cannot hold as it is: a phone fetching the JAR by this name fails.
bool UnsafeInUrl(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
}

// Icon and class of one MIDlet-<n> value ("name, icon, class") against the JAR.
void CheckMidlet(const Attribute& a, const std::set<std::string>& entries, std::vector<Warning>& out) {
    std::vector<std::string_view> parts;
    std::string_view rest = a.value;
    for (size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1))
        parts.push_back(Trim(rest.substr(0, comma)));
    parts.push_back(Trim(rest));
    const std::string_view icon = parts.size() > 1 ? parts[1] : std::string_view();
    const std::string_view cls = parts.size() > 2 ? parts[2] : std::string_view();
    if (!icon.empty()) {
        if (!entries.contains(std::string(WithoutLeadingSlashes(icon))))
            out.push_back({a.line, At(a.line) + a.name + " names the icon " + Shown(icon) +
                                       ", which the JAR does not hold"});
    }
    if (cls.empty()) {
        out.push_back({a.line, At(a.line) + a.name + " names no class (\"name, icon, class\")"});
        return;
    }
    std::string file(cls);
    std::replace(file.begin(), file.end(), '.', '/');
    file += ".class";
    if (!entries.contains(file))
        out.push_back({a.line, At(a.line) + a.name + " names the class " + Shown(cls) + ", but the JAR holds no " +
                                   Shown(file)});
}

}  // namespace

std::vector<std::string> CheckDescriptor(std::string_view text, const std::vector<std::string>& entries) {
    std::vector<Warning> found;
    std::vector<Attribute> attributes;
    bool utf8Reported = false;
    bool continues = false;  // the line before was an attribute a blank-led line would extend
    int n = 0;
    for (const std::string_view line : Lines(text)) {
        ++n;
        if (!utf8Reported && !platform::IsValidUtf8(line)) {
            found.push_back({n, At(n) + "not valid UTF-8"});
            utf8Reported = true;
        }
        if (line.empty()) {
            continues = false;
            continue;
        }
        if (IsBlank(line.front()) && continues) {
            Attribute& a = attributes.back();
            if (!a.wrapped)
                found.push_back({n, At(n) + "continues the value of " + Printable(a.name) +
                                        " from the line before; a descriptor reads it as a broken attribute"});
            a.wrapped = true;
            a.value += Trim(line.substr(1));
            continue;
        }
        size_t colon = 0;
        while (colon < line.size() && IsNameChar(static_cast<unsigned char>(line[colon]))) ++colon;
        if (colon == 0 || colon == line.size() || line[colon] != ':') {
            found.push_back({n, At(n) + "no \"name: value\" form"});
            continues = false;
            continue;
        }
        attributes.push_back({std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))), n});
        continues = true;
    }

    std::map<std::string, int> firstLine;
    std::set<std::string> repeated;
    for (const Attribute& a : attributes) {
        const std::string key = Lower(a.name);
        const auto [it, added] = firstLine.emplace(key, a.line);
        if (!added && repeated.insert(key).second)
            found.push_back({a.line, At(a.line) + Printable(a.name) + " again (first on line " +
                                         std::to_string(it->second) + ")"});
    }

    std::set<std::string> names;
    for (const std::string& e : entries) names.emplace(WithoutLeadingSlashes(e));
    bool anyMidlet = false;
    for (const Attribute& a : attributes) {
        if (a.name == "MIDlet-Version" && !a.value.empty() && !IsVersion(a.value))
            found.push_back({a.line, At(a.line) + "MIDlet-Version " + Shown(a.value) +
                                         " is not major.minor[.micro] in numbers"});
        if (a.name == "MIDlet-Jar-URL" && std::any_of(a.value.begin(), a.value.end(), [](char c) {
                return UnsafeInUrl(static_cast<unsigned char>(c));
            }))
            found.push_back({a.line, At(a.line) + "MIDlet-Jar-URL " + Shown(a.value) +
                                         " holds spaces, letters outside ASCII or other characters a URL cannot "
                                         "carry; a phone cannot fetch it (rename the JAR or write them %-encoded)"});
        if (!IsMidletEntry(a.name)) continue;
        anyMidlet = true;
        if (a.value.empty())
            found.push_back({a.line, At(a.line) + a.name + " is empty"});
        else
            CheckMidlet(a, names, found);
    }

    for (const char* required : {"MIDlet-Name", "MIDlet-Version", "MIDlet-Vendor", "MicroEdition-Profile",
                                 "MicroEdition-Configuration"}) {
        const auto a = std::find_if(attributes.begin(), attributes.end(),
                                    [&](const Attribute& x) { return x.name == required; });
        if (a == attributes.end())
            found.push_back({INT_MAX, std::string(required) + " is missing"});
        else if (a->value.empty())
            found.push_back({a->line, At(a->line) + required + " is empty"});
    }
    if (!anyMidlet) found.push_back({INT_MAX, "MIDlet-1 is missing: no MIDlet-<n> names a MIDlet"});

    std::stable_sort(found.begin(), found.end(), [](const Warning& a, const Warning& b) { return a.line < b.line; });
    std::vector<std::string> out;
    out.reserve(found.size());
    for (Warning& w : found) out.push_back(std::move(w.text));
    return out;
}

}  // namespace kavelin
