// Message boxes: a real dialog when a person can see it, otherwise the text on
// standard error and the answer that changes nothing.
#pragma once
#include <string_view>

namespace platform {

enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgAnswer { Ok, Yes, No };

// True when a QApplication exists and its platform shows windows to a person
// (not "offscreen" or "minimal").
bool GuiRunning();

// Shows caption and text. Headless, both go to standard error and the answer
// is Ok for a message and No for a question. owner is the caller's top-level
// QWidget* or null.
MsgAnswer MessageBox(std::string_view caption, std::string_view text, MsgButtons buttons,
                     MsgIcon icon = MsgIcon::None, void* owner = nullptr);

}  // namespace platform
