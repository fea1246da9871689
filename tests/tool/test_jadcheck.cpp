// Descriptor checks: manifests as the tool copies them, and the warnings each
// one must give; a sound descriptor gives none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/jadcheck.h"

namespace {

using Warnings = std::vector<std::string>;

const std::vector<std::string> kEntries = {"META-INF/", "META-INF/MANIFEST.MF", "game/", "game/Main.class",
                                           "game/Util.class", "icon.png", "res/a.png"};

// Lines 1 to 7: everything a MIDlet suite needs.
const std::string kSound =
    "Manifest-Version: 1.0\r\n"
    "MIDlet-Name: Game\r\n"
    "MIDlet-Vendor: Example\r\n"
    "MIDlet-Version: 1.0.2\r\n"
    "MIDlet-1: Game, /icon.png, game.Main\r\n"
    "MicroEdition-Profile: MIDP-2.0\r\n"
    "MicroEdition-Configuration: CLDC-1.1\r\n";
const std::string kAppended = "MIDlet-Jar-Size: 2133\r\nMIDlet-Jar-URL: game.jar\r\n";

TEST(CheckDescriptor, ManifestsAndTheirWarnings) {
    const struct {
        const char* what;
        std::string text;
        Warnings warnings;
    } cases[] = {
        {"sound, CR LF", kSound + "\r\n" + kAppended, {}},
        {"sound, LF, no final break, no icon, a second MIDlet and per-entry section",
         "MIDlet-Name: Game\nMIDlet-Vendor: Example\nMIDlet-Version: 1.0\nMIDlet-1: Game, , game.Main\n"
         "MIDlet-2: Util,res/a.png,game.Util\nMicroEdition-Profile: MIDP-2.0\nMicroEdition-Configuration: CLDC-1.0",
         {}},
        {"nothing but a version", "Manifest-Version: 1.0\r\n",
         {"MIDlet-Name is missing", "MIDlet-Version is missing", "MIDlet-Vendor is missing",
          "MicroEdition-Profile is missing", "MicroEdition-Configuration is missing",
          "MIDlet-1 is missing: no MIDlet-<n> names a MIDlet"}},
        {"empty", "", {"MIDlet-Name is missing", "MIDlet-Version is missing", "MIDlet-Vendor is missing",
                       "MicroEdition-Profile is missing", "MicroEdition-Configuration is missing",
                       "MIDlet-1 is missing: no MIDlet-<n> names a MIDlet"}},
        {"names in another letter case are other names",
         "midlet-name: Game\r\nMIDlet-Vendor: Example\r\nMIDlet-Version: 1.0\r\n"
         "MIDlet-1: Game, /icon.png, game.Main\r\n"
         "MicroEdition-Profile: MIDP-2.0\r\nMicroEdition-Configuration: CLDC-1.1\r\n",
         {"MIDlet-Name is missing"}},
        {"empty values",
         "MIDlet-Name:\r\nMIDlet-Vendor:  \r\nMIDlet-Version: 1.0\r\nMIDlet-1: Game, /icon.png, game.Main\r\n"
         "MIDlet-2:\r\nMicroEdition-Profile: MIDP-2.0\r\nMicroEdition-Configuration: CLDC-1.1\r\n",
         {"line 1: MIDlet-Name is empty", "line 2: MIDlet-Vendor is empty", "line 5: MIDlet-2 is empty"}},
        {"versions", kSound + "MIDlet-Version: 1\r\nMIDlet-Version: 1.0.2.3\r\nMIDlet-Version: 1.0b\r\n"
                              "MIDlet-Version: 1..2\r\nMIDlet-Version: 10.20.30\r\n",
         {"line 8: MIDlet-Version again (first on line 4)",
          "line 8: MIDlet-Version \"1\" is not major.minor[.micro] in numbers",
          "line 9: MIDlet-Version \"1.0.2.3\" is not major.minor[.micro] in numbers",
          "line 10: MIDlet-Version \"1.0b\" is not major.minor[.micro] in numbers",
          "line 11: MIDlet-Version \"1..2\" is not major.minor[.micro] in numbers"}},
        {"a long value wrapped as a manifest does it",
         "MIDlet-Name: Game\r\nMIDlet-Vendor: Example\r\nMIDlet-Version: 1.0\r\nMIDlet-1: Game, /icon.png, game.Ma\r\n"
         " in\r\nMIDlet-Description: A game with a description long enough to be wr\r\n apped over\r\n three lines\r\n"
         "MicroEdition-Profile: MIDP-2.0\r\nMicroEdition-Configuration: CLDC-1.1\r\n",
         {"line 5: continues the value of MIDlet-1 from the line before; a descriptor reads it as a broken attribute",
          "line 7: continues the value of MIDlet-Description from the line before; a descriptor reads it as a broken "
          "attribute"}},
        {"repeated attributes, letter case not counting",
         kSound + "MIDlet-Name: Game\r\nmidlet-name: Again\r\n" + kAppended + kAppended,
         {"line 8: MIDlet-Name again (first on line 2)", "line 12: MIDlet-Jar-Size again (first on line 10)",
          "line 13: MIDlet-Jar-URL again (first on line 11)"}},
        {"lines that are no attributes",
         " blank first\r\n" + kSound + "Just text\r\n: no name\r\nNo Name: x\r\n\r\n continued\r\n",
         {"line 1: no \"name: value\" form", "line 9: no \"name: value\" form", "line 10: no \"name: value\" form",
          "line 11: no \"name: value\" form", "line 13: no \"name: value\" form"}},
        {"icons and classes the JAR does not hold",
         kSound + "MIDlet-2: Gone, /missing.png, game.Gone\r\nMIDlet-3: Two, icon.png\r\n"
                  "MIDlet-4: Path, , game/Main.class\r\n",
         {"line 8: MIDlet-2 names the icon \"/missing.png\", which the JAR does not hold",
          "line 8: MIDlet-2 names the class \"game.Gone\", but the JAR holds no \"game/Gone.class\"",
          "line 9: MIDlet-3 names no class (\"name, icon, class\")",
          "line 10: MIDlet-4 names the class \"game/Main.class\", but the JAR holds no \"game/Main/class.class\""}},
        {"not UTF-8, shown with question marks",
         kSound + "MIDlet-Description: Caf\xe9\r\nMIDlet-2: Caf\xe9, /\x01\xe9.png, game.Main\r\n",
         {"line 8: not valid UTF-8",
          "line 9: MIDlet-2 names the icon \"/??.png\", which the JAR does not hold"}},
        {"JAR names a phone cannot fetch, and ones it can",
         kSound + "MIDlet-Jar-URL: my game.jar\r\nMIDlet-Jar-URL: gr\xc3\xbcn.jar\r\nMIDlet-Jar-URL: a|b.jar\r\n"
                  "MIDlet-Jar-URL: http://example.com/my%20game_1-2.jar\r\nMIDlet-Jar-URL: GAME.JAR\r\n",
         {"line 8: MIDlet-Jar-URL \"my game.jar\" holds spaces, letters outside ASCII or other characters a URL "
          "cannot carry; a phone cannot fetch it (rename the JAR or write them %-encoded)",
          "line 9: MIDlet-Jar-URL again (first on line 8)",
          "line 9: MIDlet-Jar-URL \"gr\xc3\xbcn.jar\" holds spaces, letters outside ASCII or other characters a URL "
          "cannot carry; a phone cannot fetch it (rename the JAR or write them %-encoded)",
          "line 10: MIDlet-Jar-URL \"a|b.jar\" holds spaces, letters outside ASCII or other characters a URL "
          "cannot carry; a phone cannot fetch it (rename the JAR or write them %-encoded)"}},
        {"names not UTF-8 either", kSound + "X-\xe9: a\r\nX-\xe9: b\r\n",
         {"line 8: not valid UTF-8", "line 9: X-? again (first on line 8)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(kavelin::CheckDescriptor(c.text, kEntries), c.warnings) << c.what;
}

TEST(CheckDescriptor, LongValuesAreShownCutAtACharacter) {
    const std::string name = std::string(55, 'x') + "\xc3\xa9\xc3\xa9.png";  // 57th byte starts an é
    const Warnings w = kavelin::CheckDescriptor(kSound + "MIDlet-2: A, " + name + ", game.Main\r\n", kEntries);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], "line 8: MIDlet-2 names the icon \"" + std::string(55, 'x') +
                        "\xc3\xa9...\", which the JAR does not hold");
}

}  // namespace
