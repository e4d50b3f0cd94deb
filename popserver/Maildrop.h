#pragma once
#include "popserver/MaildropFiles.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One maildrop: its messages numbered from 1 in listing order, each with its
// file name and size, and the deletion marks in the order of marking. Names
// and sizes only: files are read when a command needs them.
class Maildrop {
public:
    static constexpr int kMaxMessages = 32767;

    struct Message {
        QByteArray name; // in the maildrop folder, as the folder holds it
        qint64 size = 0; // the octets RETR sends before byte-stuffing
        QByteArray uid;  // from the name alone (UniqueId)
        FileIdentity file; // the file listed: only that one is deleted
    };

    explicit Maildrop(IMaildropFiles &files) : m_files(files) {}

    // Numbers the folder's messages afresh and drops every mark. A file that
    // cannot be opened gets no number; a missing folder loads empty.
    void load(const QString &folder);
    const QString &folder() const { return m_folder; }

    int count() const { return int(m_messages.size()); }
    // The message numbered `number`, or null; looking up adds nothing.
    const Message *message(int number) const;
    bool marked(int number) const;
    void mark(int number); // an existing, unmarked message
    void unmarkAll();
    // The file listed as `message`, only while its name still holds that file.
    IMaildropFiles::Opened open(const Message &message) const { return m_files.openListed(m_folder, message.name, message.file); }

    // Messages not marked, and their total size.
    int liveCount() const;
    qint64 liveSize() const;

    // Deletes the marked files in the order of marking, then loads the folder
    // again. False when a file could not be deleted, or another file had
    // taken its name since the load (the others still go).
    bool commitDeletions();

private:
    IMaildropFiles &m_files;
    QString m_folder;
    QList<Message> m_messages;
    QList<bool> m_marked;
    QList<int> m_markOrder;
};
