#pragma once
#include "common/Clock.h"
#include "engine/AccountStore.h"
#include "engine/Archive.h"
#include "engine/CollectionScheduler.h"
#include "engine/GlobalMailbox.h"
#include "engine/MessageIdReader.h"
#include "engine/MessageIds.h"
#include "engine/MessageTracker.h"
#include "engine/SmtpClient.h"
#include "engine/SslTunnel.h"
#include "net/clsWinsock.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class IPopSession;
class IStatusPanel;
class QTcpSocket;

// The mail transfer engine as the control panel sees it: the account list
// with its cursor Index, the engine-wide settings, the collection routines,
// the settings file, the archive and the SMTP client. Account properties read
// and write the account at Index; without a current account a get gives the
// no-account value and a set is dropped. The work is done by the engine's
// parts, made here and given what each uses: the account store, the
// scheduler, the POP3 session, the SMTP client with the global mailbox, the
// tracking database, the tunnel and the two socket wrappers.
class clsPOP {
public:
    // Where creation finds its outside world; empty members take the real one.
    struct Environment {
        QString executableFolder;       // the running program's folder
        QString dataFolder;             // settings file, tracking database, archive default, tunnel configurations
        LegacyValueReader legacyValue;  // the settings store's "SMTP Server" group
        const Clock *clock = nullptr;   // the local clock and time zone
        WinsockDeadlines deadlines;     // how long the network waits may last (tests shorten them)
        std::optional<WinsockDeadlines> smtpDeadlines; // the SMTP socket's, when not those above

        Environment orReal() const; // the real one for each empty member
    };

    // Reads the settings file and opens the tracking database.
    clsPOP();
    explicit clsPOP(const Environment &environment);
    // Writes the settings file and closes the tracking database.
    ~clsPOP();
    clsPOP(const clsPOP &) = delete;
    clsPOP &operator=(const clsPOP &) = delete;

    bool DebugSaveMessages() const { return settings().DebugSaveMessages; }
    void setDebugSaveMessages(bool value) { settings().DebugSaveMessages = value; }
    QByteArray DebugSaveMessageFolder() const { return settings().DebugSaveMessageFolder; }
    void setDebugSaveMessageFolder(const QByteArray &value) { settings().DebugSaveMessageFolder = value; }
    bool DebugSaveMessageSubfolders() const { return settings().DebugSaveMessageSubfolders; }
    void setDebugSaveMessageSubfolders(bool value) { settings().DebugSaveMessageSubfolders = value; }

    // From now on no POP3 session starts and a collection pass stops after its
    // current account. The session under way awaits no more POP3 replies and
    // leaves a message whose SMTP DATA has not begun for next time; one whose
    // DATA has begun is finished for all its recipients. Never undone.
    void Quit();
    bool QuitRequested() const { return m_quitRequested; }

    QByteArray DefaultSMTPHELO() const { return settings().DefaultSMTPHELO; }
    void setDefaultSMTPHELO(const QByteArray &value) { settings().DefaultSMTPHELO = value; }
    QByteArray DefaultSMTPServer() const { return settings().DefaultSMTPServer; }
    void setDefaultSMTPServer(const QByteArray &value) { settings().DefaultSMTPServer = value; }
    // Every port setter leaves the port as it was for a value outside 1 to 65535.
    qint32 DefaultSMTPPort() const { return settings().DefaultSMTPPort; }
    void setDefaultSMTPPort(qint32 value)
    {
        if (IsPort(value))
            settings().DefaultSMTPPort = value;
    }
    bool DefaultSMTPAuthRequired() const { return settings().DefaultSMTPAuthRequired; }
    void setDefaultSMTPAuthRequired(bool value) { settings().DefaultSMTPAuthRequired = value; }
    QByteArray DefaultSMTPUsername() const { return settings().DefaultSMTPUsername; }
    void setDefaultSMTPUsername(const QByteArray &value) { settings().DefaultSMTPUsername = value; }
    QByteArray DefaultSMTPPassword() const { return settings().DefaultSMTPPassword; }
    void setDefaultSMTPPassword(const QByteArray &value) { settings().DefaultSMTPPassword = value; }

    QByteArray SMTPServer() const;
    void setSMTPServer(const QByteArray &value);
    qint32 SMTPPort() const; // 25 when the stored text is empty, not a number or not a port
    void setSMTPPort(qint32 value);
    bool SMTPAuthRequired() const;
    void setSMTPAuthRequired(bool value);
    QByteArray SMTPUsername() const;
    void setSMTPUsername(const QByteArray &value);
    QByteArray SMTPPassword() const;
    void setSMTPPassword(const QByteArray &value);
    bool SMTPUseDefault() const; // True without a current account
    void setSMTPUseDefault(bool value);
    bool POPSSL() const;
    void setPOPSSL(bool value);
    qint32 STunnelLocalPort() const { return settings().STunnelLocalPort; }
    void setSTunnelLocalPort(qint32 value)
    {
        if (IsPort(value))
            settings().STunnelLocalPort = value;
    }
    // A tunnel was started and not stopped yet.
    bool SSLRunning() const { return m_tunnel.SSLRunning(); }

    qint16 TotalPOPTransfers() const { return count(); }
    qint16 count() const { return m_accounts.accountCount(); }
    qint16 Index() const { return m_accounts.currentNumber(); }
    void setIndex(qint16 value) { m_accounts.setCurrentNumber(value); } // outside 1 to count: ignored
    // Account `number` (1 to count) to read, held; null outside that range.
    AccountHandle Account(qint16 number) const { return m_accounts.record(number); }

    QByteArray FriendlyName() const;
    void setFriendlyName(const QByteArray &value);
    QByteArray POPAddress() const;
    void setPOPAddress(const QByteArray &value);
    qint32 POPPort() const; // 110 without a current account
    void setPOPPort(qint32 value);
    QByteArray POPusername() const;
    void setPOPusername(const QByteArray &value);
    QByteArray POPpassword() const;
    void setPOPpassword(const QByteArray &value);
    bool POPCheckValidity() const;
    void setPOPCheckValidity(bool value);
    qint16 checkInterval() const;
    void setcheckInterval(qint16 value);
    qint16 checkTimeFrame() const;
    void setcheckTimeFrame(qint16 value);
    qint16 deleteInterval() const;
    void setdeleteInterval(qint16 value);
    qint16 deleteTimeFrame() const;
    void setdeleteTimeFrame(qint16 value);
    QByteArray ForwardTo() const;
    void setForwardTo(const QByteArray &value);
    QByteArray GlobalFailsafe() const;
    void setGlobalFailsafe(const QByteArray &value);
    qint32 DefaultSendLimit() const { return settings().DefaultSendLimit; }
    void setDefaultSendLimit(qint32 value) { settings().DefaultSendLimit = value; }
    QByteArray DefaultSendFrom() const;
    void setDefaultSendFrom(const QByteArray &value);
    bool GlobalForward() const;
    void setGlobalForward(bool value);

    // A POP3 session or a collection run is in progress.
    bool Busy() const { return m_scheduler.Busy(); }

    // Appends an account and makes it current; False while a POP3 session
    // holds the list (or the list is full).
    bool AddAccount() { return m_accounts.addAccount(); }
    // Removes the current account; never waits for a running POP3 session.
    void DeleteAccount() { m_accounts.removeCurrent(); }

    // Collect Now: one POP3 session for the current account, due or not.
    void TransferActivePOP(IStatusPanel *statuscontrol = nullptr) { m_scheduler.TransferActivePOP(statuscontrol); }
    // One collection pass over the accounts whose schedule is due.
    void TransferAllPOP(IStatusPanel *statuscontrol = nullptr) { m_scheduler.TransferAllPOP(statuscontrol); }

    // Full path of the settings file; works it out (and migrates an old file
    // from the program's folder) on first use.
    QString POPIniFilename() { return m_accounts.settingsFileName(); }
    // Replaces the account list from the settings file.
    void ReadPOPTransfers() { m_accounts.readSettingsFile(); }
    // Why the settings file, which exists, could not be read when the engine
    // was made; not set otherwise. The engine then opens no tracking database
    // and never writes the file.
    const ErrorRecord &SettingsFileUnreadable() const { return m_accounts.settingsUnreadable(); }
    // The settings file was there and read whole: every account in it loaded.
    bool SettingsFileReadWhole() const { return m_accounts.readWhole(); }
    void Save() { WritePOPTransfers(); }

    // The archive copy of a message handed to the SMTP client (see Archive.h).
    void SaveMailMessage(const AccountRecord &src, const QByteArray &Msg, const QString &FileName,
                         const QString &SaveFolder = QLatin1String(kArchiveSaveFolder));

    // Delivers one message to one recipient over one SMTP connection (see
    // SmtpClient.h).
    bool SendMail(const AccountRecord &src, QByteArray Msg, const QByteArray &recipient, QByteArray &Sender,
                  const SMTPSettings &smtp, const QByteArray &uID = QByteArray(),
                  QByteArray *strFailCode = nullptr)
    {
        return m_smtp.SendMail(src, std::move(Msg), recipient, Sender, smtp, uID, strFailCode);
    }

    // Binds the POP3 and SMTP socket wrappers to the window's sockets, right
    // after creation. A null socket lets that wrapper make its own.
    void Init(QTcpSocket *popSocket, QTcpSocket *smtpSocket);

    // Base64 as AUTH LOGIN's challenges carry it (see Base64.h).
    static QByteArray DecodeBase64String(const QByteArray &str2Decode);

    // Message ids and the tracking database under the engine's own names
    // (see MessageIds.h, MessageIdReader.h and MessageTracker.h). An empty
    // raw id stands for the message's Message-ID header. These concern the
    // rows of no account; the POP3 session keeps each account's apart.
    static QByteArray StandardMsgID(const QByteArray &rawId) { return ::StandardMsgID(rawId); }
    QByteArray MakeMessageID(const QByteArray &messageText, qint32 listedSize = 0,
                             QByteArray *earlierForm = nullptr)
    {
        return m_ids.MakeMessageID(messageText, listedSize, earlierForm);
    }
    // Rows of no account: the POP3 session keeps its rows per account, and a
    // row of no account found at the next start is removed (see
    // MessageTracker::Open). True when a row was added.
    bool AddMessageID(const QByteArray &messageText, OleDate &receivedDate, const QByteArray &rawId);
    // True when the id has a row; `storedDate` receives its date.
    bool CheckMessageID(const QByteArray &messageText, OleDate &storedDate, const QByteArray &rawId);
    void DeleteMessageID(const QByteArray &messageText, const QByteArray &rawId)
    {
        m_tracker.Remove(TrackedAccount(), m_ids.IdOf(messageText, rawId));
    }

    // The POP3 session the collection routines run; the engine's own from
    // creation. A replacement runs the engine's sessions from then on.
    void setPopSession(std::shared_ptr<IPopSession> session) { m_scheduler.setSession(std::move(session)); }

private:
    // Writes the whole settings file from the engine's state.
    void WritePOPTransfers() { m_accounts.writeSettingsFile(); }

    AccountRecord *current() { return m_accounts.current(); }
    const AccountRecord *current() const { return m_accounts.current(); }
    EngineSettings &settings() { return m_accounts.settings(); }
    const EngineSettings &settings() const { return m_accounts.settings(); }

    Environment m_environment;
    bool m_quitRequested = false;
    AccountStore m_accounts;
    MessageTracker m_tracker;
    MessageIdReader m_ids;
    clsWinsock m_popSock;
    clsWinsock m_smtpSock;
    SslTunnel m_tunnel;
    SmtpClient m_smtp;
    GlobalMailbox m_globalMailbox;
    CollectionScheduler m_scheduler;
};
