#include <gtest/gtest.h>

#include <string>

#include "platform/names.h"

namespace {

struct NameCase {
    const char* path;
    bool jar;
};

TEST(IsJarName, ExactlyTheJarExtensionInAnyCase) {
    const NameCase cases[] = {
        {"game.jar", true},           {"g.jAR", true},          {"g.Jar", true},
        {"g.jaR", true},              {"g.JAr", true},          {"g.JaR", true},
        {"/apps/GAME.JAR", true},     {"g.jAr", true},          {"/x.y/Game.JaR", true},
        {".jar", true},               {"game.jarx", false},     {"game.jar ", false},
        {"game.zip", false},          {"game", false},          {"", false},
        {"/x.jar/readme", false},     {"/x.jar/", false},       {"game.ja", false},
        {"game.jar.zip", false},      {"game.j_r", false},      {"game..jar", true},
    };
    for (const NameCase& c : cases) EXPECT_EQ(platform::IsJarName(c.path), c.jar) << '"' << c.path << '"';
}

TEST(FileExtension, FromTheLastDotAfterTheLastSeparator) {
    EXPECT_EQ(platform::FileExtension("/a/b.tar.gz"), ".gz");
    EXPECT_EQ(platform::FileExtension("/a.d/readme"), "");
    EXPECT_EQ(platform::FileExtension("name."), ".");
    EXPECT_EQ(platform::FileExtension("noext"), "");
}

TEST(CapDroppedName, KeepsAtMost2048Bytes) {
    EXPECT_EQ(platform::CapDroppedName("/tmp/a.jar"), "/tmp/a.jar");
    const std::string exact(2048, 'x');
    EXPECT_EQ(platform::CapDroppedName(exact), exact);
    const std::string longer = std::string(2044, 'x') + ".jar" + "/tail";
    EXPECT_EQ(platform::CapDroppedName(longer), std::string(2044, 'x') + ".jar");
}

TEST(CapDroppedName, DoesNotSplitAUtf8Character) {
    // "é" is two bytes; with 2047 ASCII bytes before it the cut would fall inside it.
    const std::string name = std::string(2047, 'x') + "\xC3\xA9" + "z";
    EXPECT_EQ(platform::CapDroppedName(name), std::string(2047, 'x'));
}

}  // namespace
