/*
 * Builds a read-only window over a live POP3 session and keeps it current by polling. The
 * constructor creates the boxes, starts a repeating timer and ties the window's closing to the
 * session's signals; each timeout then runs DisplayDetails, which copies the session's values into
 * the boxes. The session is watched through a guarded pointer, not owned.
 */
#include "app/frmPOPSession.h"
#include "popserver/POPCommand.h"
#include "popserver/POPSession.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QLineEdit *DetailBox(const QString &name, const QString &initial, QWidget *parent)
{
    auto *box = new QLineEdit(initial, parent);
    box->setObjectName(name);
    box->setReadOnly(true);
    return box;
}
}

frmPOPSession::frmPOPSession(POPSession *session, QWidget *parent) : QWidget(parent, Qt::Window), m_session(session)
{
    setObjectName(QStringLiteral("frmPOPSession"));
    setWindowTitle(QStringLiteral("POP Session In Progress"));
    // Closing also deletes the window, so it must be created with new, and a plain pointer to it
    // dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    auto *frame = new QGroupBox(QStringLiteral("Details"), this);
    frame->setObjectName(QStringLiteral("Frame1"));
    m_txtRemoteIP = DetailBox(QStringLiteral("txtRemoteIP"), QStringLiteral("0.0.0.0"), frame);
    m_txtRemotePort = DetailBox(QStringLiteral("txtRemotePort"), QStringLiteral("0"), frame);
    m_txtConnectTime = DetailBox(QStringLiteral("txtConnectTime"), QStringLiteral("00:00:00"), frame);
    m_txtIdleTime = DetailBox(QStringLiteral("txtIdleTime"), QStringLiteral("00:00:00"), frame);
    auto *form = new QFormLayout(frame);
    form->addRow(QStringLiteral("Remote IP Address:"), m_txtRemoteIP);
    form->addRow(QStringLiteral("Remote Port:"), m_txtRemotePort);
    form->addRow(QStringLiteral("Connected time:"), m_txtConnectTime);
    form->addRow(QStringLiteral("Idle time:"), m_txtIdleTime);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    setMinimumWidth(320);

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(100);
    connect(m_timer1, &QTimer::timeout, this, &frmPOPSession::DisplayDetails);
    m_timer1->start();
    if (session) {
        connect(session, &POPSession::finished, this, &QWidget::close);
        connect(session, &QObject::destroyed, this, &QWidget::close); // the server went first
    }
    // Fills the boxes at once instead of leaving the placeholders up until the first timeout;
    // without a session they stay.
    DisplayDetails();
}

void frmPOPSession::DisplayDetails()
{
    // The guarded pointer turns null when the session is destroyed, so a late tick leaves the last
    // values standing.
    if (!m_session)
        return;
    QHostAddress address = m_session->remoteAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    m_txtRemoteIP->setText(address.toString());
    m_txtRemotePort->setText(QString::number(m_session->remotePort()));
    m_txtConnectTime->setText(FormatElapsed(m_session->connectedMs()));
    m_txtIdleTime->setText(FormatElapsed(m_session->idleMs()));
}
