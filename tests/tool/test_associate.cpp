// The check box and the .jar association, in temporary XDG homes.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/association.h"
#include "platform/tempdir.h"
#include "tests/tool/qtenv.h"
#include "tool/mainwindow.h"

namespace {

std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Associate : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = platform::MakePrivateTempDir("kavelin-xdg-test-");
        ASSERT_FALSE(root_.empty());
        oldData_ = qgetenv("XDG_DATA_HOME");
        oldConfig_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_DATA_HOME", (root_ + "/data").c_str());
        qputenv("XDG_CONFIG_HOME", (root_ + "/config").c_str());
        form_.ProgramPath = "/opt/my apps/kavelin";
        form_.show();
    }
    void TearDown() override {
        platform::DeleteTree(root_);
        qputenv("XDG_DATA_HOME", oldData_);
        qputenv("XDG_CONFIG_HOME", oldConfig_);
    }
    std::string root_;
    QByteArray oldData_, oldConfig_;
    kavelin::TForm1 form_;
};

TEST_F(Associate, StartUpShowsTheStateAndWritesNothing) {
    form_.odczyt_pliku({});
    EXPECT_FALSE(form_.CheckBox1->isChecked());
    EXPECT_FALSE(std::filesystem::exists(root_ + "/data"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/config"));
    std::string error;
    ASSERT_TRUE(platform::Associate("/usr/bin/kavelin", error));
    kavelin::TForm1 next;
    next.odczyt_pliku({});
    EXPECT_TRUE(next.CheckBox1->isChecked());
    EXPECT_NE(Read(platform::DesktopFilePath()).find("\nExec=/usr/bin/kavelin %f\n"), std::string::npos);
}

TEST_F(Associate, MouseReleaseWritesOrRemoves) {
    QTest::mouseClick(form_.CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(form_.CheckBox1->isChecked());
    EXPECT_TRUE(platform::IsAssociated());
    EXPECT_NE(Read(platform::DesktopFilePath()).find("\nExec=\"/opt/my apps/kavelin\" %f\n"), std::string::npos);

    QTest::mouseClick(form_.CheckBox1, Qt::LeftButton);
    EXPECT_FALSE(form_.CheckBox1->isChecked());
    EXPECT_FALSE(platform::IsAssociated());
    EXPECT_FALSE(std::filesystem::exists(platform::DesktopFilePath()));

    // A right click leaves the mark and acts on it as it stands.
    QTest::mouseClick(form_.CheckBox1, Qt::RightButton);
    EXPECT_FALSE(platform::IsAssociated());
    form_.CheckBox1->setChecked(true);
    EXPECT_FALSE(platform::IsAssociated());  // setting the mark alone writes nothing
    QTest::mouseClick(form_.CheckBox1, Qt::RightButton);
    EXPECT_TRUE(form_.CheckBox1->isChecked());
    EXPECT_TRUE(platform::IsAssociated());
}

TEST_F(Associate, KeyboardTogglesOnlyTheMark) {
    form_.CheckBox1->setFocus();
    QTest::keyClick(form_.CheckBox1, Qt::Key_Space);
    EXPECT_TRUE(form_.CheckBox1->isChecked());
    EXPECT_FALSE(platform::IsAssociated());
    EXPECT_FALSE(std::filesystem::exists(root_ + "/data"));
}

TEST_F(Associate, AFailureIsReportedAndTheBoxStays) {
    std::ofstream(root_ + "/data") << "in the way";
    QTest::mouseClick(form_.CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(form_.CheckBox1->isChecked());
    EXPECT_FALSE(platform::IsAssociated());
}

}  // namespace
