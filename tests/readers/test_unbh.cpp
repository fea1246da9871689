// The BH reader on hand-built archives: the password search and its events,
// encrypted stored entries, the CRC register compared as stored, refusals.
// The corpus test covers method 1, empty records and the self-extractor.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/readers/unbh.h"
#include "library/zip/crypt.h"
#include "tests/common/bytes.h"
#include "tests/common/reader_run.h"
#include "tests/common/sha256.h"

using namespace testcommon;
using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;
using Files = std::map<std::string, std::string>;
using Outcome = ReaderOutcome;

namespace {

std::string Sha(const std::string& s) { return Sha256Hex(s); }

struct Spec {
    std::string name;
    std::string data;
    std::string password;  // empty: not encrypted
    uint8_t method = 0;
    bool standardCrc = false;  // store the complemented value instead of the register
};

// Traditional ZIP encryption with fresh keys.
Bytes Encrypt(const std::string& password, const Bytes& plain) {
    vorpex::zip::ZipKeys k;
    k.InitKeys(password);
    Bytes out;
    for (uint8_t p : plain) {
        out.push_back(p ^ k.DecryptByte());
        k.UpdateKeys(p);
    }
    return out;
}

Bytes Entry(const Spec& s) {
    const uint32_t crc = vorpex::Crc32Of(s.data.data(), s.data.size());
    Bytes data(s.data.begin(), s.data.end());
    if (!s.password.empty()) {
        // The cipher header ends with the top byte of the CRC; header and data
        // each start with fresh keys.
        Bytes head = Encrypt(s.password, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, static_cast<uint8_t>(crc >> 24)});
        const Bytes body = Encrypt(s.password, data);
        head.insert(head.end(), body.begin(), body.end());
        data = head;
    }
    Bytes b;
    Put32(b, 0x07054842u);
    Put16(b, static_cast<unsigned>(37 + s.name.size()));
    b.insert(b.end(), {0, 0x14, 0x14});
    b.push_back(s.password.empty() ? 0 : 1);
    b.push_back(s.method);
    Put32(b, 0x5A2F6000u);
    Put32(b, static_cast<uint32_t>(data.size()));
    Put32(b, static_cast<uint32_t>(s.data.size()));
    Put32(b, s.standardCrc ? crc : ~crc);
    Put16(b, 0x20);
    Put32(b, 0);
    Put16(b, static_cast<unsigned>(s.name.size()));
    Put16(b, 0);
    b.insert(b.end(), s.name.begin(), s.name.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Bh(const std::vector<Spec>& specs) {
    Bytes out;
    for (const Spec& s : specs) {
        const Bytes e = Entry(s);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

const std::string kA = "alpha text\n", kB = "bravo text, a little longer\n";

// Passwords set before the run; OnGetPassword answers from answers (TryAgain
// false once they are used up) and logs each question.
struct Asking {
    std::vector<std::string> passwords;
    std::vector<std::string> answers;
    bool handler = true;
};

struct Result {
    Outcome o;
    std::vector<std::string> passwordsAfter;
    int asked = 0;
};

Result Read(const Bytes& file, const Asking& a, bool extract = true) {
    vorpex::TUnBH x;
    Result r;
    RunSetup s{vorpex::atBH};
    s.extract = extract;
    s.tweak = [&](vorpex::TUnBase& u, const auto&) {
        u.SetPasswords(a.passwords);
        if (!a.handler) return;
        u.OnGetPassword = [&](vorpex::TObject*, const std::string&, std::string& pw, bool& again) {
            again = r.asked < static_cast<int>(a.answers.size());
            if (again) pw = a.answers[static_cast<size_t>(r.asked)];
            ++r.asked;
        };
    };
    r.o = RunReader(x, file, s);
    r.passwordsAfter = x.Passwords();
    return r;
}

TEST(UnBh, PasswordSearch) {
    const Bytes two = Bh({{"a.txt", kA, "pw"}, {"b.txt", kB, "pw", 0}});
    const Events both = {"activate", "begin a.txt #1", "end a.txt pass", "begin b.txt #2", "end b.txt pass",
                         "deactivate"};
    // The second string of Passwords opens it; nobody is asked.
    Result r = Read(two, {{"no", "pw"}, {}});
    EXPECT_EQ(r.o.events, both);
    EXPECT_EQ(r.asked, 0);
    EXPECT_EQ(r.o.files, (Files{{"a.txt", Sha(kA)}, {"b.txt", Sha(kB)}}));

    // An answer of OnGetPassword goes to the top of Passwords and serves the
    // next entry too (the last accepted password comes first).
    r = Read(two, {{"other"}, {"pw"}});
    EXPECT_EQ(r.o.events, both);
    EXPECT_EQ(r.asked, 1);
    EXPECT_EQ(r.passwordsAfter, (std::vector<std::string>{"pw", "other"}));

    // Three wrong answers, then the entry fails and the run ends.
    r = Read(two, {{}, {"x", "y", "z", "pw"}});
    EXPECT_EQ(r.o.events, (Events{"activate", "begin a.txt #1", "error 26517 a.txt", "error 26517 a.txt",
                                  "error 26517 a.txt", "end a.txt fail", "error 26522 a.txt", "deactivate"}));
    EXPECT_TRUE(r.o.files.empty());

    // Asked once, declined.
    r = Read(two, {{}, {}});
    EXPECT_EQ(r.asked, 1);
    EXPECT_EQ(r.o.events,
              (Events{"activate", "begin a.txt #1", "end a.txt fail", "error 26522 a.txt", "deactivate"}));

    // Nobody to ask.
    Asking none;
    none.handler = false;
    r = Read(two, none);
    EXPECT_EQ(r.o.events,
              (Events{"activate", "begin a.txt #1", "error 25170 a.txt", "end a.txt fail", "deactivate"}));
}

TEST(UnBh, RegisterComparedAsStoredAndMethodsRefused) {
    const Bytes file = Bh({{"a.txt", kA, "", 0, true}, {"c.txt", kA, "", 2}, {"b.txt", kB}});
    const Result r = Read(file, {});
    EXPECT_EQ(r.o.events, (Events{"activate", "begin a.txt #1", "end a.txt fail", "begin c.txt #2",
                                  "error 25200 c.txt", "error 26900 c.txt", "begin b.txt #2", "end b.txt pass",
                                  "deactivate"}));
}

TEST(UnBh, TestModeDecryptsWithoutFiles) {
    const Result r = Read(Bh({{"a.txt", kA, "pw"}}), {{"pw"}, {}}, false);
    EXPECT_EQ(r.o.events, (Events{"activate", "begin a.txt #1", "end a.txt pass", "deactivate"}));
    EXPECT_TRUE(r.o.files.empty());
}

}  // namespace
