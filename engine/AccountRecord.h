#pragma once
#include "common/OleDate.h"

#include <QByteArray>
#include <QtGlobal>
#include <memory>
#include <vector>

// The SMTP part of an account, passed whole to SendMail. Texts are 8-bit
// Windows-1252 bytes, as the settings file and the wire carry them.
struct SMTPSettings {
    bool SMTPUseDefault = false;
    QByteArray SMTPServer;
    QByteArray SMTPPort; // decimal text of a port; may be empty or not a number
    QByteArray AlternateSendFrom;
    bool SMTPAuthRequired = false;
    QByteArray SMTPUsername;
    QByteArray SMTPPassword; // clear in memory; scrambled only in the settings file
};

// The POP3 port of a new account.
inline constexpr qint32 kDefaultPOPPort = 110;

// Ports are valid from 1 to 65535; settings files may also hold 0 for none.
inline constexpr bool IsPort(qint64 value) { return value >= 1 && value <= 65535; }

// One POP3 account.
struct AccountRecord {
    QByteArray POPAddress;
    qint32 POPPort = 0;
    bool POPSSL = false;
    QByteArray POPusername;
    QByteArray POPpassword; // clear in memory; scrambled only in the settings file
    QByteArray FriendlyName;
    bool POPCheckValidity = false;
    ::SMTPSettings SMTPSettings;
    qint16 checkInterval = 0;
    qint16 checkTimeFrame = 0; // TimeFrame code; 0 never collects automatically
    qint16 deleteInterval = 0;
    qint16 deleteTimeFrame = 0; // TimeFrame code; 0 never deletes
    bool GlobalForward = false;
    QByteArray GlobalFailsafe;
    QByteArray ForwardTo; // the recipient, or the mail domain of a global mailbox
    OleDate LastChecked;  // this run only; never saved
    QByteArray DefaultSendFrom;
};

// Accounts are shared so that a POP3 session keeps its record alive while the
// control panel deletes the account from the list in the middle of it.
using AccountList = std::vector<std::shared_ptr<AccountRecord>>;

// A POP3 session's hold on its account: the record stays valid for the whole
// session even when the account is deleted from the list in the meantime.
using AccountHandle = std::shared_ptr<const AccountRecord>;
