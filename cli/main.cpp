#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/help_text.h"

namespace {

int Usage(const char* what) {
    std::fprintf(stderr, "vorpex: %s\n", what);
    std::fputs("Try 'vorpex --help'.\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorpex::cli;
    if (argc < 2) return Usage("no command given");
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h") {
        std::fputs(kHelpText, stdout);
        return 0;
    }
    if (cmd == "--version") {
        std::puts("vorpex 1.22");
        return 0;
    }
    const bool writer = cmd == "a" || cmd == "d";
    if (!writer && cmd != "l" && cmd != "t" && cmd != "x") return Usage(("unknown command '" + cmd + "'").c_str());

    Options o;
    o.command = cmd;
    std::vector<std::string> plain;
    bool endOfOptions = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (!endOfOptions && a == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && a.size() == 2 && a[0] == '-') {
            const char c = a[1];
            if (c == 'j' && cmd == "l")
                o.json = true;
            else if (c == 'j' && (cmd == "x" || cmd == "a"))
                o.junkDirs = true;
            else if (c == 'r' && cmd == "a")
                o.recurse = true;
            else if (c >= '0' && c <= '9' && cmd == "a")
                o.level = c - '0';
            else if (c == 'm' && cmd == "a")
                o.move = true;
            else if (c == 'o' && cmd == "x")
                o.overwrite = Overwrite::Always;
            else if (c == 'n' && cmd == "x")
                o.overwrite = Overwrite::Never;
            else if (c == 'O' && cmd == "x")
                o.toStdout = true;
            else if (c == 'T' && (cmd == "a" || cmd == "t" || cmd == "x")) {
                // At least one; more than 256 is a mistake, not a machine.
                const char* v = i + 1 < argc ? argv[i + 1] : "";
                char* end = nullptr;
                const unsigned long n = std::strtoul(v, &end, 10);
                if (*v < '0' || *v > '9' || *end != '\0' || n < 1 || n > 256)
                    return Usage(("option " + a + " needs a number of threads from 1 to 256").c_str());
                o.threads = static_cast<unsigned>(n);
                ++i;
            } else if ((c == 'p' && (cmd == "l" || cmd == "t" || cmd == "x")) || (c == 'd' && cmd == "x")) {
                if (i + 1 >= argc) return Usage(("option " + a + " needs a value").c_str());
                (c == 'p' ? o.passwords.emplace_back() : o.dir) = argv[++i];
            } else {
                return Usage(("unknown option " + a).c_str());
            }
        } else {
            plain.push_back(a);
        }
    }
    if (plain.empty()) return Usage("no archive given");
    if (writer) {
        if (plain.size() < 2) return Usage(cmd == "a" ? "no files given" : "no entries given");
        o.archive = plain[0];
        return AddOrDelete(o, std::vector<std::string>(plain.begin() + 1, plain.end()));
    }
    if (plain.size() > 2) return Usage("too many arguments");
    o.archive = plain[0];
    if (plain.size() == 2) o.mask = plain[1];
    return cmd == "l" ? List(o) : TestOrExtract(o);
}
