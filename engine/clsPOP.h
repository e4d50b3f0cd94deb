#pragma once
#include "common/Clock.h"
#include "common/OleDate.h"
#include "engine/AccountRecord.h"
#include "engine/Archive.h"
#include "engine/MessageTracker.h"
#include "engine/SettingsFile.h"
#include "engine/SslTunnel.h"
#include "net/clsWinsock.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class IStatusPanel;
class clsPOP;

// A POP3 session's hold on its account: the record stays valid for the whole
// session even when the account is deleted from the list in the meantime.
using AccountHandle = std::shared_ptr<const AccountRecord>;

// One POP3 session for one account, run by the collection routines. The
// engine has already checked the quit flag, set SessionRunning and holds the
// account list when TransferPOPMessages is called; both end when it returns.
// The session's network waits run the event loop, so anything the control
// panel does may happen inside them: keep the handle, and re-read engine
// settings and the quit flag after every wait.
class IPopSession {
public:
    virtual ~IPopSession() = default;
    virtual void TransferPOPMessages(clsPOP &engine, const AccountHandle &acc, IStatusPanel *statuscontrol) = 0;

protected:
    // The engine's tracking database, for the id look-ups of a session.
    static MessageTracker &Tracker(clsPOP &engine);
    // The engine's POP3 socket wrapper, bound by Init.
    static clsWinsock &POPSocket(clsPOP &engine);
    // The engine's SSL tunnel (one at a time, for one session).
    static SslTunnel &Tunnel(clsPOP &engine);
    // The global mailbox delivery of one message (private to the engine).
    static bool ForwardGlobalMailbox(clsPOP &engine, const AccountRecord &src, const QByteArray &Msg,
                                     const QByteArray &domain, const QByteArray &failsafe, QByteArray &Sender,
                                     const SMTPSettings &smtp, const QByteArray &uID, QByteArray &strFailCode);
};

// The mail transfer engine: the account list with its cursor Index, the
// engine-wide settings, the collection routines, the settings file and the
// archive. Account properties read and write the account at Index; without a
// current account a get gives the no-account value and a set is dropped.
class clsPOP {
public:
    // Where creation finds its outside world; empty members take the real one.
    struct Environment {
        QString executableFolder;       // the running program's folder
        LegacyValueReader legacyValue;  // the settings store's "SMTP Server" group
        const Clock *clock = nullptr;   // the local clock and time zone

        Environment orReal() const; // the real one for each empty member
    };

    // Reads the settings file and opens the tracking database.
    clsPOP();
    explicit clsPOP(const Environment &environment);
    // Writes the settings file and closes the tracking database.
    ~clsPOP();
    clsPOP(const clsPOP &) = delete;
    clsPOP &operator=(const clsPOP &) = delete;

    bool DebugSaveMessages() const { return m_settings.DebugSaveMessages; }
    void setDebugSaveMessages(bool value) { m_settings.DebugSaveMessages = value; }
    QByteArray DebugSaveMessageFolder() const { return m_settings.DebugSaveMessageFolder; }
    void setDebugSaveMessageFolder(const QByteArray &value) { m_settings.DebugSaveMessageFolder = value; }
    bool DebugSaveMessageSubfolders() const { return m_settings.DebugSaveMessageSubfolders; }
    void setDebugSaveMessageSubfolders(bool value) { m_settings.DebugSaveMessageSubfolders = value; }

    // From now on no POP3 session starts and a collection pass stops after its
    // current account. Never undone.
    void Quit() { m_quitRequested = true; }
    bool QuitRequested() const { return m_quitRequested; }

    QByteArray DefaultSMTPHELO() const { return m_settings.DefaultSMTPHELO; }
    void setDefaultSMTPHELO(const QByteArray &value) { m_settings.DefaultSMTPHELO = value; }
    QByteArray DefaultSMTPServer() const { return m_settings.DefaultSMTPServer; }
    void setDefaultSMTPServer(const QByteArray &value) { m_settings.DefaultSMTPServer = value; }
    qint16 DefaultSMTPPort() const { return m_settings.DefaultSMTPPort; }
    void setDefaultSMTPPort(qint16 value) { m_settings.DefaultSMTPPort = value; }
    bool DefaultSMTPAuthRequired() const { return m_settings.DefaultSMTPAuthRequired; }
    void setDefaultSMTPAuthRequired(bool value) { m_settings.DefaultSMTPAuthRequired = value; }
    QByteArray DefaultSMTPUsername() const { return m_settings.DefaultSMTPUsername; }
    void setDefaultSMTPUsername(const QByteArray &value) { m_settings.DefaultSMTPUsername = value; }
    QByteArray DefaultSMTPPassword() const { return m_settings.DefaultSMTPPassword; }
    void setDefaultSMTPPassword(const QByteArray &value) { m_settings.DefaultSMTPPassword = value; }

    QByteArray SMTPServer() const;
    void setSMTPServer(const QByteArray &value);
    qint16 SMTPPort() const; // 25 when the stored text is empty, not a number or 0
    void setSMTPPort(qint16 value);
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
    qint32 STunnelLocalPort() const { return m_settings.STunnelLocalPort; }
    void setSTunnelLocalPort(qint32 value) { m_settings.STunnelLocalPort = value; }
    // A tunnel was started and not stopped yet.
    bool SSLRunning() const { return m_tunnel.SSLRunning(); }

    qint16 TotalPOPTransfers() const { return count(); }
    qint16 count() const { return qint16(m_accounts.size()); }
    qint16 Index() const { return m_index; }
    void setIndex(qint16 value); // outside 1 to count: ignored
    // Account `number` (1 to count) to read, held; null outside that range.
    AccountHandle Account(qint16 number) const;

    QByteArray FriendlyName() const;
    void setFriendlyName(const QByteArray &value);
    QByteArray POPAddress() const;
    void setPOPAddress(const QByteArray &value);
    qint16 POPPort() const; // 110 without a current account
    void setPOPPort(qint16 value);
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
    qint32 DefaultSendLimit() const { return m_settings.DefaultSendLimit; }
    void setDefaultSendLimit(qint32 value) { m_settings.DefaultSendLimit = value; }
    QByteArray DefaultSendFrom() const;
    void setDefaultSendFrom(const QByteArray &value);
    bool GlobalForward() const;
    void setGlobalForward(bool value);

    // A POP3 session or a collection run is in progress.
    bool Busy() const { return m_sessionRunning || m_batchRunning; }

    // Appends an account and makes it current; False while a POP3 session
    // holds the list (or the list is full).
    bool AddAccount();
    // Removes the current account; never waits for a running POP3 session.
    void DeleteAccount();

    // Collect Now: one POP3 session for the current account, due or not.
    void TransferActivePOP(IStatusPanel *statuscontrol = nullptr);
    // One collection pass over the accounts whose schedule is due.
    void TransferAllPOP(IStatusPanel *statuscontrol = nullptr);

    // Full path of the settings file; works it out (and migrates an old file
    // from the program's folder) on first use.
    QString POPIniFilename();
    // Replaces the account list from the settings file.
    void ReadPOPTransfers();
    void Save() { WritePOPTransfers(); }

    // The archive copy of a message handed to the SMTP client (see Archive.h).
    void SaveMailMessage(const AccountRecord &src, const QByteArray &Msg, const QString &FileName,
                         const QString &SaveFolder = QLatin1String(kArchiveSaveFolder));

    // Binds the POP3 and SMTP socket wrappers to the window's sockets, right
    // after creation. A null socket lets that wrapper make its own.
    void Init(QTcpSocket *popSocket, QTcpSocket *smtpSocket);
    clsWinsock &SMTPSocket() { return m_smtpSock; }

    // Delivers one message to one recipient over one SMTP connection; the
    // archive copy is written first when archiving is on. `Sender` may come
    // back as the account's alternate sender; `strFailCode` (when given)
    // receives the refused step's reply, empty when no connection was made.
    bool SendMail(const AccountRecord &src, QByteArray Msg, const QByteArray &recipient, QByteArray &Sender,
                  const SMTPSettings &smtp, const QByteArray &uID = QByteArray(),
                  QByteArray *strFailCode = nullptr);

    // The POP3 session the collection routines run; the real one from creation.
    void setPopSession(std::shared_ptr<IPopSession> session) { m_popSession = std::move(session); }

    // The engine-wide settings as one value, for the SMTP client and tests.
    const EngineSettings &settings() const { return m_settings; }

private:
    friend class IPopSession;

    AccountRecord *current();
    const AccountRecord *current() const;
    bool listed(const AccountHandle &acc) const;
    OleDate now() const { return m_environment.clock->LocalNow(); }
    void TransferPOPMessages(const std::shared_ptr<AccountRecord> &acc, IStatusPanel *statuscontrol);
    void WritePOPTransfers();
    bool ForwardGlobalMailbox(const AccountRecord &src, const QByteArray &Msg, QByteArray domain,
                              const QByteArray &failsafe, QByteArray &Sender, const SMTPSettings &smtp,
                              const QByteArray &uID, QByteArray &strFailCode);

    Environment m_environment;
    AccountList m_accounts;
    qint16 m_index = 0;
    bool m_batchRunning = false;
    EngineSettings m_settings;
    bool m_sessionRunning = false;
    bool m_quitRequested = false;
    int m_listHolds = 0;
    MessageTracker m_tracker;
    qint16 m_transferActiveEntries = 0;
    qint16 m_transferAllEntries = 0;
    QString m_iniFilename;
    std::shared_ptr<IPopSession> m_popSession;
    clsWinsock m_popSock;
    clsWinsock m_smtpSock;
    SslTunnel m_tunnel;
};
