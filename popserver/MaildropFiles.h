#pragma once
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <memory>

// The file system as a maildrop sees it; tests replace it to make files
// vanish or refuse deletion.
class IMaildropFiles {
public:
    virtual ~IMaildropFiles() = default;
    // Names of the regular files in `folder` that match "*.eml" in any letter case,
    // in the order they are numbered; none when the folder does not exist.
    virtual QStringList list(const QString &folder) = 0;
    // The file opened for reading, or null.
    virtual std::unique_ptr<QIODevice> open(const QString &path) = 0;
    virtual bool remove(const QString &path) = 0;
};

// The real file system; files are numbered in name order.
class FileSystemMaildrop final : public IMaildropFiles {
public:
    QStringList list(const QString &folder) override;
    std::unique_ptr<QIODevice> open(const QString &path) override;
    bool remove(const QString &path) override;
};
