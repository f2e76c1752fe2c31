/*
 * Packs a list of strings into drag data in two forms and unpacks it again. make() writes both;
 * read() tries the exact list first and falls back to the text.
 */
#include "ui/DragStrings.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

namespace {
const QString listFormat = QStringLiteral("application/x-velmora-strings");
}

QMimeData* DragStrings::make(const QStringList& strings)
{
    auto* data = new QMimeData;
    data->setText(strings.join(QLatin1Char('\n')));
    QByteArray list;
    QDataStream stream(&list, QIODevice::WriteOnly);
    stream << strings;
    data->setData(listFormat, list);
    return data;
}

QStringList DragStrings::read(const QMimeData* data)
{
    if (!data)
        return {};
    if (data->hasFormat(listFormat)) {
        QStringList strings;
        QDataStream stream(data->data(listFormat));
        stream >> strings;
        // A damaged list falls through to the plain text below.
        if (stream.status() == QDataStream::Ok)
            return strings;
    }
    if (!data->hasText())
        return {};
    // Text from elsewhere may end its lines with CR LF: "a\r\nb" splits into "a\r" and "b", and
    // the loop trims the first to "a".
    QStringList lines = data->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

// Looks at the formats without decoding, so a true here does not promise that read() finds any
// string.
bool DragStrings::mayHold(const QMimeData* data)
{
    return data && (data->hasFormat(listFormat) || data->hasText());
}
