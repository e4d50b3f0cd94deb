#pragma once
#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

// Which file a name stood for when the maildrop was loaded: a writer may put
// another file under the same name while a session is open.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 changedNs = 0; // st_ctim: moves at every write, and no one can set it back
    bool operator==(const FileIdentity &) const = default;
};

// A message file of a maildrop: its name as the folder holds it (any bytes),
// the octets RETR sends for it, and which file it was.
struct MaildropEntry {
    QByteArray name;
    qint64 octets = 0;
    FileIdentity file; // left empty where files have no such identity
};

// The file system as a maildrop sees it; tests replace it to make files
// vanish or refuse deletion. Files are named by their folder and their name
// in it, byte for byte: a name need not be valid text.
class IMaildropFiles {
public:
    virtual ~IMaildropFiles() = default;
    // Names of the regular files in `folder` that match "*.eml" in any letter case,
    // in the order they are numbered; none when the folder does not exist.
    virtual QList<QByteArray> list(const QString &folder) = 0;
    // The file opened for reading, or null.
    virtual std::unique_ptr<QIODevice> open(const QString &folder, const QByteArray &name) = 0;
    // The file `name` opened for reading when it is still the file `listed`
    // was loaded from, checked on the opened file itself; `changed` when
    // another file has the name now. Where files have no identity (`listed`
    // empty), whatever has the name.
    struct Opened {
        std::unique_ptr<QIODevice> file; // null when it cannot be opened or changed
        bool changed = false;
    };
    virtual Opened openListed(const QString &folder, const QByteArray &name, const FileIdentity &listed);
    // Deletes the file `name` when it is still the file `listed` was loaded
    // from; true also when it is gone already.
    virtual bool remove(const QString &folder, const QByteArray &name, const FileIdentity &listed) = 0;
    // The listed files that can be opened, at most `limit`, in listing
    // order, each with its octets; a file that cannot be opened is left out.
    virtual QList<MaildropEntry> load(const QString &folder, qsizetype limit);
};

// The real file system; files are numbered in name order. Only regular files
// of the folder itself are listed and opened: a symbolic link is refused
// when listing and again when opening, so nothing outside the folder is ever
// served (the folder itself may be a link). Each file's octet count is kept
// while its name, device, inode, size, modification time and change time stay
// the same, so that a login to an unchanged maildrop does not read every file
// again.
class FileSystemMaildrop final : public IMaildropFiles {
public:
    // `nowNs`: the wall clock in nanoseconds since the epoch, as file times
    // are kept; the real one when not given.
    explicit FileSystemMaildrop(std::function<qint64()> nowNs = {});

    QList<QByteArray> list(const QString &folder) override;
    std::unique_ptr<QIODevice> open(const QString &folder, const QByteArray &name) override;
    Opened openListed(const QString &folder, const QByteArray &name, const FileIdentity &listed) override;
    bool remove(const QString &folder, const QByteArray &name, const FileIdentity &listed) override;
    QList<MaildropEntry> load(const QString &folder, qsizetype limit) override;

private:
    struct Counted {
        FileIdentity file; // its change time moves also when a rewrite sets the modification time back
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 octets = 0;
        bool sameFile(const Counted &other) const
        {
            return file == other.file && size == other.size && modifiedNs == other.modifiedNs;
        }
    };
    std::function<qint64()> m_nowNs;
    QHash<QString, QHash<QByteArray, Counted>> m_counted; // by folder, then name
};

// The octets RETR sends for a message file before byte-stuffing: the file
// with each bare LF made CR LF, and a final CR LF when a non-empty file
// lacks a line end at its end. Reads the file from where it stands.
qint64 MessageOctets(QIODevice &file);
