// Directory listing through TMorvane: every corpus archive lists its
// manifest's entries, VerifyArchive tells intact headers from damaged ones,
// and the read protocol (events, counts, totals, FileSpec) holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <set>
#include <unistd.h>

#include "library/base/helpers.h"
#include "library/base/morvane.h"
#include "library/base/runstate.h"
#include "library/detect/detect.h"
#include "library/detect/names.h"
#include "tests/common/bytes.h"
#include "tests/common/files.h"
#include "tests/detect/manifest.h"

using namespace vorpex;
using testsupport::Corpus;
using testsupport::CorpusItem;
using testsupport::Fixtures;
using testcommon::Put16;
using testcommon::Put32;

namespace {

struct Listed {
    std::string name;
    int64_t size;
    std::string method;
    int filenum;
};

struct Listing {
    bool ok = false;
    std::vector<Listed> entries;
    std::vector<int> errors;
    int totals = -1;
};

Listing List(const std::string& path, const std::string& spec = "*.*", bool blankDirs = false) {
    TMorvane m;
    m.SetArchiveFile(path);
    m.SetFileSpec(spec);
    m.ShowBlankDirs = blankDirs;
    Listing out;
    m.OnRead = [&](TObject*, int64_t, int filenum) {
        out.entries.push_back({m.FileName, m.UncompressedSize, m.Method, filenum});
    };
    m.OnError = [&](TObject*, const std::string&, const std::string&, int code) { out.errors.push_back(code); };
    m.OnTotals = [&](TObject*, int n) { out.totals = n; };
    out.ok = m.ReadDirectory();
    return out;
}

std::string Slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Manifest names are UTF-8 or stored bytes read as Latin-1; either way the
// listed name is what our conversion makes of the stored bytes.
bool SameName(const std::string& listed, const std::string& manifest) {
    if (listed == Slashes(manifest)) return true;
    std::string bytes;
    for (size_t i = 0; i < manifest.size();) {
        const uint8_t c = manifest[i];
        if (c < 0x80) {
            bytes += static_cast<char>(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < manifest.size()) {
            const unsigned cp = ((c & 0x1F) << 6) | (manifest[i + 1] & 0x3F);
            if (cp > 0xFF) return false;
            bytes += static_cast<char>(cp);
            i += 2;
        } else {
            return false;
        }
    }
    return listed == ShownEntryName(bytes, false);
}

bool Walkable(const CorpusItem& item) {
    static const std::set<std::string> kTypes = {"atARC", "atArcExe", "atPAK", "atPakExe", "atARJ", "atArjExe",
                                                 "atBH", "atBHExe", "atCAB", "atGZip", "atHA", "atLHA",
                                                 "atLhaExe", "atRAR", "atRarExe", "atTAR", "atZIP", "atZipExe",
                                                 "atZOO"};
    return kTypes.count(item.row["type"].str) && item.row["archive"].str != "libmspack/bad_signature.cab";
}

// Where the listing knowingly differs from the manifest.
struct Difference {
    const char* archive;
    std::vector<std::string> notListed;  // {"*"}: names cannot be compared at all
    bool sizesDiffer;
    const char* why;
};

const Difference kDifferences[] = {
    {"volume_label.tar", {"CORPUS VOLUME LABEL"}, false, "a volume label is not a file"},
    {"two_members.gz", {"text.txt"}, true, "one member is listed; its sizes come from the file's last trailer"},
    {"text.txt.Z", {}, true, "compress files do not state their original size"},
    {"encoding-koi8.cab", {"\xc3\xa4\xc3\x81."}, false, "a name ending in a dot matches no *.* spec"},
    {"rar5-owner.rar", {"*"}, false, "the peer misread the headers: its names are header bytes"},
    {"rar5-versions.rar", {"*"}, false, "the peer misread the headers: its names are header bytes"},
    {"test_read_format_rar5_solid_encrypted.rar", {"*"}, false, "the peer misread the headers"},
    {"rar5-hpsw.rar", {"*"}, false, "the headers are encrypted and the lister has no password"},
    {"test_read_format_rar5_extra_field_version.rar", {"*"}, false,
     "an older version of a file is listed with \";N\" behind its name"},
};

// VerifyArchive answers for damaged archives whose damage the header walk
// does (or cannot) see, where the manifest's verdict alone does not tell.
const std::pair<const char*, bool> kVerify[] = {
    {"cve-2010-2800-mszip-infinite-loop.cab", true},  // damage in compressed data only
    {"test_read_format_rar3_lowdist_reset.rar", true},
    {"bad_lho.zip", true},                       // the central directory is intact
    {"search_tricky1.cab", true},  // a malformed header at 0, the real one behind it
    {"test_read_format_cab_lzx_oob.cab", false},  // declares more bytes than it holds
    {"cve-2015-4471-lzx-under-read.cab", false},  // a cabinet without files
    {"test_read_format_rar_seek_data_cursor0.rar", false},  // data run past the end
    // A first header of no bytes, or no header where the main header ends.
    {"test_read_format_rar5_different_window_size.rar", false},
    {"test_read_format_rar5_different_solid_window_size.rar", false},
    {"test_read_format_rar5_nonempty_dir_stream.rar", false},
    {"test_read_format_rar5_dirdata.rar", false},
};

bool EndsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

const Difference* DifferenceFor(const std::string& archive) {
    for (const Difference& d : kDifferences)
        if (EndsWith(archive, d.archive)) return &d;
    return nullptr;
}

bool ExpectedVerify(const CorpusItem& item) {
    for (const auto& [name, answer] : kVerify)
        if (EndsWith(item.row["archive"].str, name)) return answer;
    const std::string& expect = item.row["expect"].str;
    return expect != "bad-header" && expect != "bad-data";
}

// A later volume of a RAR set: it lists from its own headers on, while the
// manifest names the whole set. (A first volume lists the whole set.)
bool IsRarVolume(const CorpusItem& item) {
    const std::string& a = item.row["archive"].str;
    const bool first = EndsWith(a, "part1.rar") || EndsWith(a, "part01.rar") || EndsWith(a, "part0001.rar") ||
                       EndsWith(a, "rar3-old.rar");
    return item.folder == "rar" && !first && item.row["notes"].str.find("multi-volume set") != std::string::npos;
}

}  // namespace

TEST(Listing, EveryCorpusArchiveListsItsManifestEntries) {
    const auto corpus = Corpus();
    int listedArchives = 0;
    for (const CorpusItem& item : corpus) {
        if (!Walkable(item)) continue;
        const std::string archive = item.row["archive"].str;
        SCOPED_TRACE(item.path);
        const Listing l = List(item.path);
        ++listedArchives;
        const bool intact = ExpectedVerify(item);
        EXPECT_EQ(l.ok, intact);
        TMorvane v;
        v.SetArchiveFile(item.path);
        EXPECT_EQ(v.VerifyArchive(item.path), intact);
        const Difference* diff = DifferenceFor(archive);
        const bool wildNames = diff && diff->notListed == std::vector<std::string>{"*"};
        // Each file of the manifest is listed with its size, unless the read
        // stopped at damage or the archive is one volume of a RAR set (each
        // volume lists the headers it holds).
        if (intact && !IsRarVolume(item) && !wildNames) {
            for (const auto& e : item.row["entries"].arr) {
                if (e["dir"].b) continue;
                const std::string& name = e["name"].str;
                if (diff && std::count(diff->notListed.begin(), diff->notListed.end(), name)) continue;
                auto it = std::find_if(l.entries.begin(), l.entries.end(),
                                       [&](const Listed& x) { return SameName(x.name, name); });
                if (it == l.entries.end()) {
                    ADD_FAILURE() << "not listed: " << name;
                    continue;
                }
                if (!(diff && diff->sizesDiffer)) {
                    EXPECT_EQ(it->size, static_cast<int64_t>(e["size"].num)) << name;
                }
            }
        }
        // Nothing is listed that the manifests of the folder do not hold
        // (a cabinet set lists the files of the cabinets that follow). Where
        // the peers listed nothing there is nothing to compare.
        if (wildNames || item.row["entries"].arr.empty()) continue;
        for (const Listed& x : l.entries) {
            bool known = false;
            for (const CorpusItem& other : corpus) {
                if (other.folder != item.folder || (other.path != item.path && item.folder != "cab")) continue;
                for (const auto& e : other.row["entries"].arr)
                    known = known || SameName(x.name, e["name"].str) ||
                            (e["dir"].b && SameName(x.name + "/", e["name"].str));
            }
            EXPECT_TRUE(known) << "listed but not in the manifest: " << x.name;
        }
    }
    EXPECT_GT(listedArchives, 200);
}

namespace {

std::string Corp(const std::string& rel) { return Fixtures() + "/corpus/" + rel; }

// One folder for the whole run, removed at the end.
std::string TempDir() {
    static const testcommon::TempDir dir("vorpex_listing");
    return dir.path().string() + "/";
}

// A stored ZIP of the given names (one byte each) and an archive comment.
std::vector<uint8_t> MakeZip(const std::vector<std::string>& names, size_t commentLen) {
    std::vector<uint8_t> v;
    std::vector<uint32_t> locals;
    for (const std::string& n : names) {
        locals.push_back(static_cast<uint32_t>(v.size()));
        Put32(v, 0x04034B50); Put16(v, 10); Put16(v, 0); Put16(v, 0); Put32(v, 0); Put32(v, 0);
        Put32(v, 1); Put32(v, 1); Put16(v, static_cast<unsigned>(n.size())); Put16(v, 0);
        v.insert(v.end(), n.begin(), n.end());
        v.push_back('x');
    }
    const uint32_t central = static_cast<uint32_t>(v.size());
    for (size_t i = 0; i < names.size(); ++i) {
        Put32(v, 0x02014B50); Put16(v, 20); Put16(v, 10); Put16(v, 0); Put16(v, 0); Put32(v, 0); Put32(v, 0);
        Put32(v, 1); Put32(v, 1); Put16(v, static_cast<unsigned>(names[i].size())); Put16(v, 0); Put16(v, 0);
        Put16(v, 0); Put16(v, 0); Put32(v, 0x20); Put32(v, locals[i]);
        v.insert(v.end(), names[i].begin(), names[i].end());
    }
    const uint32_t size = static_cast<uint32_t>(v.size()) - central;
    Put32(v, 0x06054B50); Put16(v, 0); Put16(v, 0); Put16(v, static_cast<unsigned>(names.size()));
    Put16(v, static_cast<unsigned>(names.size())); Put32(v, size); Put32(v, central);
    Put16(v, static_cast<unsigned>(commentLen));
    v.insert(v.end(), commentLen, 'c');
    return v;
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = TempDir() + name;
    testcommon::WriteBytes(path, bytes);
    return path;
}

}  // namespace

TEST(Listing, EventsFireInProtocolOrder) {
    TMorvane m;
    m.SetArchiveFile(Corp("zip/stored.zip"));
    std::vector<std::string> log;
    m.OnActivate = [&](TObject*) { log.push_back("activate"); };
    m.OnDeactivate = [&](TObject*) { log.push_back("deactivate"); };
    m.OnReadBegin = [&](TObject*) { log.push_back("begin"); };
    m.OnReadEnd = [&](TObject*) { log.push_back("end"); };
    m.OnRead = [&](TObject*, int64_t, int n) { log.push_back("read" + std::to_string(n) + " " + m.FileName); };
    m.OnTotals = [&](TObject*, int n) { log.push_back("totals" + std::to_string(n)); };
    ASSERT_TRUE(m.ReadDirectory());
    const std::vector<std::string> want = {"activate", "begin", "read1 small.txt", "end", "begin", "read2 text.txt",
                                           "end", "begin", "read3 x90.bin", "end", "totals3", "deactivate"};
    EXPECT_EQ(log, want);
    EXPECT_EQ(m.HeaderPos, 0);
    EXPECT_EQ(m.CurPos, 0);
}

TEST(Listing, FileSpecSelectsAndTotalsFollow) {
    TMorvane m;
    m.SetArchiveFile(Corp("zip/deflate_6.zip"));
    m.SetFileSpec("*.txt");
    std::vector<std::string> names, methods;
    m.OnRead = [&](TObject*, int64_t, int) {
        names.push_back(m.FileName);
        methods.push_back(m.Method);
    };
    int total = -1;
    m.OnTotals = [&](TObject*, int n) { total = n; };
    ASSERT_TRUE(m.ReadDirectory());
    EXPECT_EQ(names, (std::vector<std::string>{"small.txt", "text.txt"}));
    EXPECT_EQ(methods, (std::vector<std::string>{"Stored", "DeflateN"}));
    EXPECT_EQ(total, 2);
    EXPECT_EQ(m.TotalUncompressed, 200039);
    EXPECT_EQ(m.TotalRatio, CalcRatio(m.TotalCompressed, m.TotalUncompressed));
}

TEST(Listing, ShowBlankDirsReportsDirectoriesWithoutCountingThem) {
    Listing plain = List(Corp("zip/dirs_nested.zip"), "*.txt");
    Listing dirs = List(Corp("zip/dirs_nested.zip"), "*.txt", true);
    EXPECT_EQ(dirs.totals, plain.totals);
    EXPECT_GT(dirs.entries.size(), plain.entries.size());
    int dirCount = 0;
    for (const Listed& e : dirs.entries) dirCount += !e.name.empty() && e.name.back() == '/';
    EXPECT_EQ(dirCount, 3);
    EXPECT_EQ(dirs.entries.back().filenum, dirs.totals);
}

TEST(Listing, RefusalsAndNothingToDo) {
    TMorvane m;
    bool fired = false;
    m.OnActivate = [&](TObject*) { fired = true; };
    m.OnRead = [&](TObject*, int64_t, int) { fired = true; };
    EXPECT_TRUE(m.ReadDirectory());  // no archive: nothing to do
    EXPECT_FALSE(fired);
    m.SetArchiveFile(Corp("tar/backup.bin"));
    int code = 0;
    m.OnError = [&](TObject*, const std::string&, const std::string&, int c) { code = c; };
    EXPECT_FALSE(m.ReadDirectory());
    EXPECT_EQ(code, 25202);
    EXPECT_FALSE(m.VerifyArchive(Corp("tar/backup.bin")));
    m.SetArchiveFile(Corp("zip/stored.zip"));
    m.OnRead = nullptr;
    EXPECT_FALSE(m.ReadDirectory());
    EXPECT_EQ(code, 25170);
}

TEST(Listing, VerifyArchiveRestoresSpecAndHandlers) {
    TMorvane m;
    m.SetArchiveFile(Corp("arj/arj_m4.arj"));
    m.SetFileSpec("*.bin");
    int reads = 0;
    m.OnRead = [&](TObject*, int64_t, int) { ++reads; };
    m.OnTotals = [&](TObject*, int) { ++reads; };
    EXPECT_TRUE(m.VerifyArchive(Corp("arj/arj_m4.arj")));
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(m.FileSpec(), "*.bin");
    ASSERT_TRUE(m.OnRead && m.OnTotals);
    EXPECT_TRUE(m.ReadDirectory());
    EXPECT_EQ(reads, 5);  // four *.bin files and the totals
    EXPECT_FALSE(m.VerifyArchive(""));
}

TEST(Listing, ZipVerifyDoesNotDependOnTheCommentLength) {
    for (size_t comment : {0u, 1u, 23u, 24u, 25u, 300u, 65535u}) {
        const std::string path = WriteTemp("c.zip", MakeZip({"a.txt", "b.txt"}, comment));
        TMorvane m;
        m.SetArchiveFile(path);
        EXPECT_EQ(m.ArcType(), atZIP);
        EXPECT_TRUE(m.VerifyArchive(path)) << comment;
        EXPECT_EQ(List(path).entries.size(), 2u) << comment;
    }
    // A damaged second central header is a damaged archive.
    auto bad = MakeZip({"a.txt", "b.txt", "c.txt"}, 40);
    const size_t second = 3 * 36 + 46 + 5;
    ASSERT_EQ(bad[second], 0x50);
    bad[second + 2] = 9;
    const std::string path = WriteTemp("bad.zip", bad);
    TMorvane m;
    m.SetArchiveFile(path);
    EXPECT_FALSE(m.VerifyArchive(path));
}

TEST(Listing, ArjVolumesAreFollowedAndAMissingOneIsAnError) {
    Listing all = List(Corp("arj/arj_multivol.arj"));
    ASSERT_TRUE(all.ok);
    ASSERT_EQ(all.entries.size(), 4u);
    EXPECT_EQ(all.entries[1].name, "binary.bin");
    EXPECT_EQ(all.entries[1].size, 300000);
    EXPECT_TRUE(all.errors.empty());
    // Alone in a directory: the next volume is asked for once, then missed.
    const std::string dir = TempDir() + "alone/";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(Corp("arj/arj_multivol.arj"), dir + "arj_multivol.arj",
                               std::filesystem::copy_options::overwrite_existing);
    Listing one = List(dir + "arj_multivol.arj");
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.errors, (std::vector<int>{25903, 25132}));
}

TEST(Listing, RarSetsAreFollowedFromAnyVolume) {
    for (const char* first : {"rar/rarfile/rar3-vols.part1.rar", "rar/rarfile/rar3-old.rar"}) {
        Listing set = List(Corp(first));
        ASSERT_TRUE(set.ok) << first;
        ASSERT_EQ(set.entries.size(), 2u) << first;
        EXPECT_EQ(set.entries[0].name, "vols/bigfile.txt");
        EXPECT_EQ(set.entries[0].size, 205000);
        EXPECT_EQ(set.entries[1].name, "vols/smallfile.txt");
    }
    const std::string dir = TempDir() + "rars/";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(Corp("rar/rarfile/rar3-vols.part1.rar"), dir + "rar3-vols.part1.rar",
                               std::filesystem::copy_options::overwrite_existing);
    Listing one = List(dir + "rar3-vols.part1.rar");
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.errors, (std::vector<int>{25903, 25132}));
    EXPECT_EQ(one.entries.size(), 1u);
}

TEST(Listing, CabinetSetsAreFollowedWhateverTheNamesCase) {
    Listing set = List(Corp("cab/cabextract/split-1.cab"));
    ASSERT_TRUE(set.ok);
    std::vector<std::string> names;
    for (const Listed& e : set.entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"small1.bin", "small2.bin", "medium1.bin", "medium2.bin",
                                               "small3.bin", "medium3.bin"}));
    const std::string dir = TempDir() + "cabs/";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(Corp("cab/cabextract/split-1.cab"), dir + "split-1.cab",
                               std::filesystem::copy_options::overwrite_existing);
    Listing one = List(dir + "split-1.cab");
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.errors, (std::vector<int>{25903, 25132}));
    EXPECT_EQ(one.entries.size(), 3u);
}

TEST(Listing, FormatDetails) {
    // tar: a later entry is found when the first does not match.
    Listing tar = List(Corp("tar/entry_513.tar"), "small.txt");
    ASSERT_EQ(tar.entries.size(), 1u);
    EXPECT_EQ(tar.entries[0].size, 39);
    EXPECT_EQ(tar.entries[0].method, "Stored");
    // gzip: the stored name behind an extra field, reported whatever the spec.
    Listing gz = List(Corp("gzip/fextra.gz"), "*.none");
    ASSERT_EQ(gz.entries.size(), 1u);
    EXPECT_EQ(gz.entries[0].name, "small.txt");
    EXPECT_EQ(gz.entries[0].method, "Deflate");
    // LHA method names come from the method letter.
    Listing lha = List(Corp("lha/lha_lh5_l1.lzh"), "small.txt");
    ASSERT_EQ(lha.entries.size(), 1u);
    EXPECT_EQ(lha.entries[0].method, "Frozen-5");
    // ARC: the short header of method 1 is stepped over by its own length.
    Listing arc = List(Corp("arc/made/crafted_method1_oldheader.arc"));
    ASSERT_EQ(arc.entries.size(), 1u);
    EXPECT_EQ(arc.entries[0].size, 39);
    EXPECT_EQ(arc.entries[0].method, "Stored");
}

TEST(Listing, ZooCommentsAndTheArchiveHeaderIsNotAnEntry) {
    TMorvane m;
    m.SetArchiveFile(Corp("zoo/zoo_comment.zoo"));
    std::vector<int> nums;
    std::string archiveComment, fileComment;
    m.OnRead = [&](TObject*, int64_t, int n) {
        nums.push_back(n);
        archiveComment = m.ArchiveComment;
        if (m.FileName == "small.txt") fileComment = m.FileComment;
    };
    int total = 0;
    m.OnTotals = [&](TObject*, int n) { total = n; };
    ASSERT_TRUE(m.ReadDirectory());
    EXPECT_EQ(nums, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(total, 3);
    EXPECT_EQ(archiveComment, "Archive comment line one\nline two of the ZOO comment\n");
    EXPECT_EQ(fileComment, "Comment for small.txt\n");
    EXPECT_TRUE(m.ArchiveComment.empty());  // freed at the end of the read
}
