#pragma once
#include <QByteArray>
#include <QList>
#include <QRegularExpression>

// A plain global search with a header pattern: the reference that the linear
// searches of the header reader must agree with.
inline QList<QByteArray> plainSearch(const char *pattern, const QByteArray &text, int group)
{
    const QRegularExpression re(QLatin1String(pattern), QRegularExpression::CaseInsensitiveOption);
    QList<QByteArray> out;
    auto it = re.globalMatch(QString::fromLatin1(text));
    while (it.hasNext())
        out.append(it.next().captured(group).toLatin1());
    return out;
}
