#include <gtest/gtest.h>

#include "platform/message.h"

#ifdef VORPEX_HAVE_QT
#include <QApplication>
#endif

namespace {

using platform::MsgAnswer;
using platform::MsgButtons;

TEST(MessageBox, HeadlessWithoutApplication) {
    EXPECT_FALSE(platform::GuiRunning());
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::MessageBox("Vorpex", "Archive damaged", MsgButtons::Ok), MsgAnswer::Ok);
    EXPECT_EQ(platform::MessageBox("Confirm", "Overwrite a.txt?", MsgButtons::YesNo,
                                   platform::MsgIcon::Question),
              MsgAnswer::No);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Vorpex: Archive damaged\nConfirm: Overwrite a.txt?\n");
}

#ifdef VORPEX_HAVE_QT
TEST(MessageBox, HeadlessOnTheOffscreenPlatform) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char arg0[] = "test_message";
    char* argv[] = {arg0, nullptr};
    QApplication app(argc, argv);
    EXPECT_FALSE(platform::GuiRunning());
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::MessageBox("Q", "Replace?", MsgButtons::YesNo), MsgAnswer::No);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Q: Replace?\n");
}
#endif

}  // namespace
