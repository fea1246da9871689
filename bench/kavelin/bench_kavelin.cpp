// Times kavelin's command-line road (process start to exit) on a 50 MB JAR of
// 20,000 entries, headless, and reports the median and the split between
// start-up, listing, manifest extraction and the descriptor from the
// timestamps kavelin prints with KAVELIN_TIMING=1. Two archives: the manifest
// first (as jar tools write it) and the same entries with the manifest last.
//
//   bench_kavelin [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kDir = "/tmp/bench_kavelin";
const fs::path kJar = kDir / "big.jar";
const fs::path kJarLast = kDir / "last.jar";
constexpr int kEntries = 20000;

// A JAR as a build tool makes it: the manifest first, then classes and
// resources that barely compress (so the archive really is about 50 MB).
bool MakeJar() {
    if (fs::exists(kJar) && fs::exists(kJarLast) && fs::file_size(kJar) > 48u * 1000 * 1000) return true;
    fs::create_directories(kDir);
    const std::string script = R"PY(
import os, random, zipfile
random.seed(7)
path = ")PY" + kJar.string() + R"PY("
with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMIDlet-Name: Big\r\nMIDlet-Vendor: Bench\r\n"
               "MIDlet-Version: 1.0\r\nMIDlet-1: Big, /icon.png, big.Main\r\n"
               "MicroEdition-Profile: MIDP-2.0\r\nMicroEdition-Configuration: CLDC-1.1\r\n\r\n")
    for i in range()PY" + std::to_string(kEntries - 1) + R"PY():
        name = "big/p%03d/C%05d.class" % (i % 200, i) if i % 4 else "res/r%03d/img%05d.png" % (i % 100, i)
        z.writestr(name, os.urandom(2400) + b"\0" * random.randint(0, 400))
os.replace(path + ".part", path)
src = zipfile.ZipFile(path)
last = ")PY" + kJarLast.string() + R"PY("
with zipfile.ZipFile(last + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    infos = src.infolist()
    for info in infos[1:] + infos[:1]:
        z.writestr(info, src.read(info.filename))
os.replace(last + ".part", last)
)PY";
    const fs::path py = kDir / "make_jar.py";
    std::ofstream(py) << script;
    const std::string cmd = "python3 '" + py.string() + "'";
    return std::system(cmd.c_str()) == 0 && fs::exists(kJar) && fs::exists(kJarLast);
}

std::vector<char*> HeadlessEnvironment(std::vector<std::string>& keep) {
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("QT_QPA_PLATFORM=") ||
            v.starts_with("KAVELIN_TIMING="))
            continue;
        keep.push_back(v);
    }
    keep.emplace_back("KAVELIN_TIMING=1");
    std::vector<char*> env;
    for (std::string& v : keep) env.push_back(v.data());
    env.push_back(nullptr);
    return env;
}

// Runs kavelin once; returns wall milliseconds, or -1 when it failed.
double RunOnce(const std::string& program, const fs::path& jar, const fs::path& errFile) {
    std::vector<std::string> keep;
    std::vector<char*> env = HeadlessEnvironment(keep);
    std::string arg0 = program, arg1 = jar.string();
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto t0 = Clock::now();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool Bench(const std::string& program, const fs::path& jar, int runs) {
    const fs::path errFile = kDir / "stderr.txt";
    fs::path jad = jar;
    jad.replace_extension(".jad");
    RunOnce(program, jar, errFile);  // warm the page cache
    std::vector<double> totals;
    std::map<std::string, std::vector<double>> steps;
    std::vector<std::string> order;
    for (int i = 0; i < runs; ++i) {
        fs::remove(jad);
        const double ms = RunOnce(program, jar, errFile);
        if (ms < 0 || !fs::exists(jad)) {
            std::fprintf(stderr, "kavelin failed; its standard error is in %s\n", errFile.c_str());
            return false;
        }
        totals.push_back(ms);
        std::ifstream in(errFile);
        double sum = 0;
        for (std::string line; std::getline(in, line);) {
            const std::string tag = "kavelin timing: ";
            if (!line.starts_with(tag)) continue;
            // "<step name>   <ms> ms": the number is the word before the unit.
            const std::string rest = line.substr(tag.size());
            const size_t end = rest.rfind(" ms");
            const size_t start = rest.rfind(' ', end - 1);
            std::string step = rest.substr(0, start);
            while (!step.empty() && step.back() == ' ') step.pop_back();
            const double v = std::atof(rest.c_str() + start + 1);
            // Process start is known only to a clock tick (10 ms): start-up is what the other steps leave.
            if (step == "qt start") continue;
            if (!steps.count(step)) order.push_back(step);
            steps[step].push_back(v);
            sum += v;
        }
        steps["start-up and exit"].push_back(ms - sum);
    }
    order.insert(order.begin(), "start-up and exit");
    std::printf("  whole command-line road, median of %d runs: %.1f ms (min %.1f, max %.1f; goal < 300 ms)\n", runs,
                Median(totals), *std::min_element(totals.begin(), totals.end()),
                *std::max_element(totals.begin(), totals.end()));
    for (const std::string& s : order) std::printf("    %-20s %8.1f ms (median)\n", s.c_str(), Median(steps[s]));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string program = (fs::path(argv[0]).parent_path() / "kavelin").string();
    if (!fs::exists(program)) {
        std::fprintf(stderr, "no kavelin beside %s\n", argv[0]);
        return 1;
    }
    if (!MakeJar()) {
        std::fprintf(stderr, "could not make %s (needs python3)\n", kJar.c_str());
        return 1;
    }
    for (const fs::path& jar : {kJar, kJarLast}) {
        std::printf("archive: %s, %.1f MB, %d entries\n", jar.c_str(), fs::file_size(jar) / 1e6, kEntries);
        if (!Bench(program, jar, runs)) return 1;
    }
    return 0;
}
