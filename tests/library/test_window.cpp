// The progress window inside a QApplication (offscreen platform, window
// forced on): its jobs, its boxes (answered by a hook, since a real modal box
// would wait for a click) and what its panels show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <filesystem>
#include <string>
#include <vector>

#include "library/code.h"
#include "library/front.h"
#include "tests/cli/support.h"

namespace fs = std::filesystem;
using namespace testsupport;
using namespace vorpex;

namespace {

const std::string kCorpus = std::string(VORPEX_FIXTURES) + "/corpus";

struct Box {
    std::string caption, text;
    bool windowShown;  // the progress window was on screen when the box came
};

bool ProgressWindowShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("Progrss") && w->isVisible() && qobject_cast<QDialog*>(w)) return true;
    return false;
}

// One QApplication for the whole program, deleted at the end.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override { delete app_; }

private:
    int argc_ = 1;
    char arg0_[12] = "test_window";
    char* argv_[2] = {arg0_, nullptr};
    QApplication* app_ = nullptr;
};
::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VORPEX_PASSWORDS", "", 1);
        SetForceWindow(true);
        SetBoxHook([this](const std::string& caption, const std::string& text, BoxButtons buttons) {
            boxes_.push_back({caption, text, ProgressWindowShown()});
            if (buttons == BoxButtons::Ok || answers_.empty()) return BoxAnswer::Ok;
            const BoxAnswer a = answers_.front();
            answers_.erase(answers_.begin());
            return a;
        });
    }
    void TearDown() override {
        SetBoxHook(nullptr);
        SetForceWindow(false);
    }
    std::string Copy(const std::string& rel) {
        const std::string to = tmp_ / fs::path(rel).filename().string();
        fs::copy_file(kCorpus + "/" + rel, to, fs::copy_options::overwrite_existing);
        return to;
    }
    void SetJob(const std::string& archive, const std::string& target, const std::string& mask = "*.*") {
        Job().JobArchive = archive;
        Job().JobTargetDir = target;
        Job().JobFileMask = mask;
        Job().JobDirFlag = 1;
    }

    std::vector<Box> boxes_;
    std::vector<BoxAnswer> answers_;
    TempDir tmp_;
};

}  // namespace

TEST_F(Window, OverwriteNoYesCancel) {
    // stored.zip holds small.txt, text.txt, x90.bin in this order.
    const std::string arc = Copy("zip/stored.zip");
    TempDir out;
    for (const char* n : {"small.txt", "text.txt", "x90.bin"}) WriteFile(out / n, "old");
    SetJob(arc, out.path());
    answers_ = {BoxAnswer::No, BoxAnswer::Yes, BoxAnswer::Cancel};
    RunExtractJob(nullptr, "Extracting", false);

    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(boxes_[0].caption, "Overwrite file");
    EXPECT_EQ(boxes_[0].text, out / "small.txt" + " already exists, overwrite?");
    EXPECT_TRUE(boxes_[0].windowShown);
    EXPECT_EQ(ReadFile(out / "small.txt"), "old");  // No: skipped
    EXPECT_EQ(ReadFile(out / "text.txt").size(), 200000u);  // Yes: overwritten
    EXPECT_EQ(ReadFile(out / "x90.bin"), "old");  // Cancel: the job ended
    EXPECT_FALSE(ProgressWindowShown());
}

TEST_F(Window, CancelStopsBeforeTheNextEntry) {
    const std::string arc = Copy("zip/stored.zip");
    TempDir out;
    WriteFile(out / "small.txt", "old");
    SetJob(arc, out.path());
    answers_ = {BoxAnswer::Cancel};
    RunExtractJob(nullptr, "", false);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_[0].caption, "Overwrite file");
    EXPECT_EQ(ReadFile(out / "small.txt"), "old");
    EXPECT_FALSE(fs::exists(out / "text.txt"));
}

TEST_F(Window, OverwriteWithoutAskingAsksNothing) {
    const std::string arc = Copy("zip/stored.zip");
    TempDir out;
    WriteFile(out / "small.txt", "old");
    SetJob(arc, out.path());
    RunExtractJob(nullptr, "", true);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_NE(ReadFile(out / "small.txt"), "old");
}

TEST_F(Window, VerifyAnswers) {
    struct Row {
        const char* archive;
        bool answer;
    };
    for (const Row& row : {Row{"zip/deflate_6.zip", true}, Row{"zip/crc_fail_deflate.zip", false},
                           Row{"zip/bad_lho.zip", false}, Row{"lha/lha_lh5_l2.lzh", true},
                           Row{"lha/lha_bad_data_crc.lzh", false}, Row{"arj/arj_m4.arj", true},
                           Row{"arj/arj_bad_header_crc.arj", false}, Row{"arc/unarc-rs/crunch.arc", true},
                           Row{"arc/unarc-rs/wrongcrc16.arc", false}, Row{"zoo/zoo_comment.zoo", true},
                           Row{"bh/bh_zero_hsize.bh", true}}) {
        SetJob(Copy(row.archive), "");
        EXPECT_EQ(RunVerifyJob(nullptr, "Verify"), row.answer) << row.archive;
    }
    // The test shows no error boxes.
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(Window, ExtractsLhaAndArj) {
    for (const char* rel : {"lha/lha_lh5_l2.lzh", "arj/arj_m4.arj"}) {
        TempDir out;
        SetJob(Copy(rel), out.path());
        RunExtractJob(nullptr, "", true);
        EXPECT_TRUE(boxes_.empty()) << rel;
        EXPECT_EQ(fs::file_size(out / "sub/dir/nested.txt"), 1200u) << rel;
    }
}

TEST_F(Window, ErrorBoxAndRefusal) {
    const std::string bad = Copy("zip/bad_lho.zip");
    TempDir out;
    SetJob(bad, out.path());
    RunExtractJob(nullptr, "", true);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_[0].caption, "Decompess error");
    EXPECT_EQ(boxes_[0].text, "Inconsistant local header" + bad + " . Now exit.");
    EXPECT_TRUE(boxes_[0].windowShown);

    boxes_.clear();
    const std::string text = tmp_ / "plain.txt";
    WriteFile(text, "no archive here\n");
    SetJob(text, out.path());
    RunExtractJob(nullptr, "", true);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, "Decompress error");
    EXPECT_EQ(boxes_[0].text, "Extract not supported for this filetype.");
}

TEST_F(Window, TitleOnlyFrame) {
    // No border icons: the frame is asked for a title and nothing else.
    Qt::WindowFlags flags;
    SetBoxHook([&](const std::string&, const std::string&, BoxButtons) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("Progrss") && w->isVisible()) flags = w->windowFlags();
        return BoxAnswer::Ok;
    });
    const std::string text = tmp_ / "plain.txt";
    WriteFile(text, "no archive here\n");
    TempDir out;
    SetJob(text, out.path());
    RunExtractJob(nullptr, "", true);
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_EQ(flags & ~Qt::WindowType_Mask, Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

// Placed over its owner (at the fixed place without one); minimizing it, which
// a window manager does to the owner too, leaves the owner as it was after the job.
TEST_F(Window, OverTheOwnerWhichKeepsItsState) {
    QWidget owner;
    owner.setGeometry(60, 50, 626, 426);  // on the 800 x 600 offscreen screen
    owner.show();
    QPoint at;
    QRect frame;
    SetBoxHook([&](const std::string&, const std::string&, BoxButtons) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("Progrss") && w->isVisible()) {
                at = w->pos();
                frame = w->frameGeometry();
            }
        owner.showMinimized();
        return BoxAnswer::Ok;
    });
    const std::string text = tmp_ / "plain.txt";
    WriteFile(text, "no archive here\n");
    TempDir out;
    SetJob(text, out.path());
    RunExtractJob(&owner, "", true);
    // Within what the frame adds, which is not known before the window shows.
    EXPECT_LE((frame.center() - owner.frameGeometry().center()).manhattanLength(), 8)
        << frame.x() << "," << frame.y() << " over " << owner.x() << "," << owner.y();
    EXPECT_FALSE(owner.isMinimized());
    EXPECT_TRUE(owner.isVisible());

    RunExtractJob(nullptr, "", true);
    EXPECT_EQ(at, QPoint(196, 179));
}

TEST_F(Window, ProgressTexts) {
    struct Row {
        bool extracting;
        int progress;
        std::string panel1, panel13;
    };
    Job().JobTargetDir = "/target/";
    for (const Row& row : {Row{true, 40, "Extracting : a.txt", "40 %"}, Row{false, 100, "Verifying : a.txt", "100 %"},
                           Row{true, 250, "Extracting : a.txt", "100 %"}}) {
        TProgrss w(nullptr, "Caption");
        w.Extracting = row.extracting;
        w.UnZIP1Progress(nullptr, "/some/dir/a.txt", static_cast<uint8_t>(row.progress > 255 ? 255 : row.progress));
        EXPECT_EQ(w.View().EllipsisPanel1, row.panel1);
        EXPECT_EQ(w.View().EllipsisPanel3, "To : /target/");
        EXPECT_EQ(w.View().Panel13, row.panel13);
    }
    Job().JobTargetDir.clear();
}

TEST_F(Window, ZipReportsMissingFiles) {
    const std::string arc = tmp_ / "new.zip";
    Job().JobArchive = arc;
    Job().JobFiles = {tmp_ / "gone1", tmp_ / "gone2"};
    WriteFile(arc, "");
    RunZipJob(nullptr, "Zip");
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].caption, "File not found");
    EXPECT_EQ(boxes_[0].text, "File not found : " + tmp_ / "gone1");
    EXPECT_TRUE(Job().JobFiles.empty());
}

TEST_F(Window, NoSecondJobWhileOneRuns) {
    const std::string arc = Copy("zip/stored.zip");
    const std::string other = Copy("zip/deflate_6.zip");
    TempDir out;
    WriteFile(out / "small.txt", "old");
    int32_t inner = -1;
    std::string archiveDuringJob;
    SetBoxHook([&](const std::string&, const std::string&, BoxButtons) {
        inner = FrontVerify(nullptr, "", other.c_str());
        FrontExtract(nullptr, "", other.c_str(), out.path().c_str(), "*.*", 1, 1);
        archiveDuringJob = Job().JobArchive;
        return BoxAnswer::No;
    });
    FrontExtract(nullptr, "", arc.c_str(), out.path().c_str(), "small.txt", 1, 0);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(archiveDuringJob, arc);
    EXPECT_FALSE(fs::exists(out / "code.h"));
    // Afterwards calls work again.
    EXPECT_EQ(FrontVerify(nullptr, "", other.c_str()), 0xFFFF);
}

TEST_F(Window, OffscreenPlatformRunsHeadless) {
    SetBoxHook(nullptr);
    SetForceWindow(false);
    EXPECT_FALSE(UseWindow());
    const std::string arc = Copy("zip/stored.zip");
    TempDir out;
    WriteFile(out / "small.txt", "old");
    SetJob(arc, out.path(), "small.txt");
    testing::internal::CaptureStderr();
    RunExtractJob(nullptr, "", false);
    const std::string err = testing::internal::GetCapturedStderr();
    // Nobody to ask: the file stays.
    EXPECT_EQ(ReadFile(out / "small.txt"), "old");
    EXPECT_TRUE(Contains(err, "Overwrite file: " + out / "small.txt" + " already exists, overwrite?\n")) << err;
}

TEST(ApplicationTitle, NameWithoutExtensionRestLowerCase) {
    struct Row {
        const char* path;
        const char* title;
    };
    for (const Row& row : {Row{"/usr/bin/kavelin", "kavelin"}, Row{"/opt/KAVELIN.EXE", "Kavelin"},
                           Row{"/x/MyTool.bin", "Mytool"}, Row{"/x/a.b.c", "a.b"}, Row{"/x/.hidden", ".hidden"}})
        EXPECT_EQ(ApplicationTitleOf(row.path), row.title) << row.path;
}

TEST_F(Window, ZipJobAddsFilesInTheWindow) {
    const std::string arc = tmp_ / "made.zip";
    WriteFile(tmp_ / "one.txt", std::string(70000, 'q'));
    WriteFile(arc, "");
    Job().JobArchive = arc;
    Job().JobDirFlag = 0;
    Job().JobFiles = {tmp_ / "one.txt", tmp_ / "gone"};
    RunZipJob(nullptr, "Zip");
    for (const Box& b : boxes_)
        if (Contains(b.text, "not available")) GTEST_SKIP() << "no ZIP writer in this build";
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "File not found : " + tmp_ / "gone");
    EXPECT_TRUE(boxes_[0].windowShown);
    // The new archive verifies.
    boxes_.clear();
    SetJob(arc, "");
    EXPECT_TRUE(RunVerifyJob(nullptr, ""));
}

// The password question reaches the window's handler, which gives nothing:
// the reader asks its three times, then the entry fails and leaves no file.
TEST_F(Window, PasswordQuestionReachesTheWindow) {
    const std::string arc = Copy("zip/enc_all_secret.zip");
    TempDir out;
    SetJob(arc, out.path());
    RunExtractJob(nullptr, "", true);
    std::vector<std::string> texts;
    for (const Box& b : boxes_) {
        EXPECT_EQ(b.caption, "Decompess error");
        texts.push_back(b.text);
    }
    const std::string invalid = "Invalid password" + arc + " . Now exit.";
    EXPECT_EQ(texts, (std::vector<std::string>{invalid, invalid, invalid, "Password failed" + arc + " . Now exit."}));
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// Cancel at the overwrite question ends the run of every reader, not only ZIP's.
TEST_F(Window, CancelStopsEveryReader) {
    struct Row {
        const char* archive;
        const char* later;  // an entry after text.txt
    };
    for (const Row& row : {Row{"lha/lha_lh0_l1.lzh", "code.h"}, Row{"tar/backup.tar", "sub/dir/nested.txt"}}) {
        TempDir out;
        WriteFile(out / "text.txt", "old");
        SetJob(Copy(row.archive), out.path());
        answers_ = {BoxAnswer::Cancel};
        RunExtractJob(nullptr, "", false);
        EXPECT_EQ(ReadFile(out / "text.txt"), "old") << row.archive;
        EXPECT_TRUE(fs::exists(out / "small.txt")) << row.archive;
        EXPECT_FALSE(fs::exists(out / row.later)) << row.archive;
        EXPECT_FALSE(ProgressWindowShown()) << row.archive;
        boxes_.clear();
    }
}
