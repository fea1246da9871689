// The text rules of the descriptor: line breaks, the two appended lines, the
// descriptor's path, and which entries the viewer shows or hands on.
#pragma once
#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace kavelin {

// A file that could not be opened or created; what() is the sentence shown.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Manifests and viewed texts larger than this are refused rather than loaded.
inline constexpr qint64 kMaxTextFile = 64 * 1024 * 1024;

// Text as loaded into a multi-line edit: cut at the first zero byte, every
// line break (CR LF, lone CR, lone LF) made CR LF.
QByteArray NormalizeLineBreaks(const QByteArray& bytes);

// Appends a line as a multi-line edit does: after a text that is empty or
// ends with a line break, the line is followed by CR LF; otherwise it is
// preceded by CR LF.
void AppendLine(QString& text, const QString& line);

// Bytes as shown: UTF-8 when they are valid UTF-8, otherwise one character per
// byte so that saving gives the same bytes back. latin1 says which was used.
QString DecodeText(const QByteArray& bytes, bool& latin1);
// The inverse: Latin-1 when the text was loaded so and still fits, else UTF-8.
QByteArray EncodeText(const QString& text, bool latin1);

// CR LF text for an editor (one "\n" per line break) and back.
QString ToEditorText(const QString& crlf);
QString FromEditorRawText(const QString& raw);

// target + archiveName ("/" and the file name) with its last character made
// "d": game.jar gives game.jad, GAME.JAR gives GAME.JAd.
QString DescriptorPath(const QString& target, const QString& archiveName);

enum class EntryKind { ExtractOnly, Text, OpenWithApplication };
// By the third character from the end, letter case counting: "t" text;
// "p", "m", "w" handed to the desktop; anything else, or a shorter name,
// extracted only.
EntryKind KindOf(const QString& entryName);

// Where an extraction below target writes the entry: separators unified,
// empty, "." and ".." components and a drive prefix dropped.
QString ExtractedPath(const QString& target, const QString& entryName);

// Reads a text file for an editor: the file-open error, naming the file as
// shownName (already quoted) gives it, when it cannot be read.
QString LoadTextFile(const QString& path, const QString& shownName, bool& latin1);

}  // namespace kavelin
