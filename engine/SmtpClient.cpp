#include "engine/clsPOP.h"

// Placeholder until the SMTP client lands: nothing is delivered.
bool clsPOP::SendMail(const AccountRecord &, QByteArray, const QByteArray &, QByteArray &, const SMTPSettings &,
                      const QByteArray &, QByteArray *strFailCode)
{
    if (strFailCode)
        strFailCode->clear();
    return false;
}

bool clsPOP::ForwardGlobalMailbox(const AccountRecord &, const QByteArray &, QByteArray, const QByteArray &,
                                  QByteArray &, const SMTPSettings &, const QByteArray &, QByteArray &strFailCode)
{
    strFailCode.clear();
    return false;
}
