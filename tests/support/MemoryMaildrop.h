#pragma once
#include "popserver/MaildropFiles.h"

#include <QBuffer>
#include <QMap>
#include <QSet>

// Maildrop files held in memory, keyed by full path: tests make one vanish,
// refuse its deletion, or hold more files than a folder comfortably can.
class MemoryMaildrop final : public IMaildropFiles {
public:
    QMap<QString, QByteArray> files;  // path -> content
    QSet<QString> unreadable;         // listed, but cannot be opened
    QSet<QString> undeletable;        // deletion fails
    QStringList listed;               // when set, what list() returns instead

    QList<QByteArray> list(const QString &folder) override
    {
        QList<QByteArray> names;
        if (!listed.isEmpty()) {
            for (const QString &name : listed)
                names.append(name.toUtf8());
            return names;
        }
        const QString prefix = folder + QLatin1Char('/');
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            if (it.key().startsWith(prefix) && it.key().endsWith(QLatin1String(".eml"), Qt::CaseInsensitive))
                names.append(it.key().mid(prefix.size()).toUtf8());
        return names;
    }
    std::unique_ptr<QIODevice> open(const QString &folder, const QByteArray &name) override
    {
        const QString path = Path(folder, name);
        if (unreadable.contains(path) || (!files.contains(path) && listed.isEmpty()))
            return nullptr;
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(files.value(path));
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }
    bool remove(const QString &folder, const QByteArray &name, const FileIdentity &) override
    {
        const QString path = Path(folder, name);
        if (undeletable.contains(path))
            return false;
        files.remove(path);
        return true;
    }

private:
    static QString Path(const QString &folder, const QByteArray &name) { return folder + QLatin1Char('/') + QString::fromUtf8(name); }
};
