#include "tool/descriptor.h"

#include <QFile>
#include <QStringConverter>
#include <QStringDecoder>

namespace kavelin {

QByteArray NormalizeLineBreaks(const QByteArray& bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    const qsizetype n = nul >= 0 ? nul : bytes.size();
    QByteArray out;
    out.reserve(n + n / 16 + 2);
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            if (i + 1 < n && bytes[i + 1] == '\n') ++i;
            out.append("\r\n", 2);
        } else if (c == '\n') {
            out.append("\r\n", 2);
        } else {
            out.append(c);
        }
    }
    return out;
}

void AppendLine(QString& text, const QString& line) {
    static const QString crlf = QStringLiteral("\r\n");
    if (text.isEmpty() || text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text += line + crlf;
    else
        text += crlf + line;
}

QString DecodeText(const QByteArray& bytes, bool& latin1) {
    // A byte-order mark is kept as a character: the bytes go back out as they came.
    QStringDecoder utf8(QStringConverter::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    latin1 = utf8.hasError();
    return latin1 ? QString::fromLatin1(bytes) : text;
}

QByteArray EncodeText(const QString& text, bool latin1) {
    if (latin1) {
        bool fits = true;
        for (QChar c : text)
            if (c.unicode() > 0xFF) {
                fits = false;
                break;
            }
        if (fits) return text.toLatin1();
    }
    return text.toUtf8();
}

QString ToEditorText(const QString& crlf) {
    QString text = crlf;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

QString FromEditorRawText(const QString& raw) {
    // The editor separates its lines with the paragraph separator; a typed CR stays a line break.
    QString text;
    text.reserve(raw.size() + raw.size() / 16);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == QChar::ParagraphSeparator || c == QLatin1Char('\n')) {
            text += QLatin1String("\r\n");
        } else if (c == QLatin1Char('\r')) {
            if (i + 1 < raw.size() && (raw[i + 1] == QLatin1Char('\n') || raw[i + 1] == QChar::ParagraphSeparator)) ++i;
            text += QLatin1String("\r\n");
        } else {
            text += c;
        }
    }
    return text;
}

QString DescriptorPath(const QString& target, const QString& archiveName) {
    QString name = archiveName;
    if (!name.isEmpty()) name[name.size() - 1] = QLatin1Char('d');
    return target + name;
}

EntryKind KindOf(const QString& entryName) {
    if (entryName.size() < 3) return EntryKind::ExtractOnly;
    const QChar c = entryName[entryName.size() - 3];
    if (c == QLatin1Char('t')) return EntryKind::Text;
    if (c == QLatin1Char('p') || c == QLatin1Char('m') || c == QLatin1Char('w')) return EntryKind::OpenWithApplication;
    return EntryKind::ExtractOnly;
}

QString ExtractedPath(const QString& target, const QString& entryName) {
    QString name = entryName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList kept;
    const QStringList parts = name.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& p = parts[i];
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..")) continue;
        if (kept.isEmpty() && i == 0 && p.size() == 2 && p[1] == QLatin1Char(':')) continue;
        kept.append(p);
    }
    return target + QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

QString LoadTextFile(const QString& path, const QString& shownName, bool& latin1) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open file %1: %2.").arg(shownName, file.errorString()).toStdString());
    if (file.size() > kMaxTextFile)
        throw EFileError(QStringLiteral("Cannot open file %1: it is larger than %2 MiB.")
                             .arg(shownName, QString::number(kMaxTextFile >> 20))
                             .toStdString());
    const QByteArray bytes = file.read(kMaxTextFile);
    if (file.error() != QFileDevice::NoError)
        throw EFileError(QStringLiteral("Cannot read file %1: %2.").arg(shownName, file.errorString()).toStdString());
    return DecodeText(NormalizeLineBreaks(bytes), latin1);
}

}  // namespace kavelin
