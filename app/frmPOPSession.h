#pragma once
#include <QPointer>
#include <QWidget>

class POPSession;
class QLineEdit;
class QTimer;

// The details of one POP3 server session: remote address and port, time
// connected and time idle, refreshed every 100 ms. Closes itself when the
// session ends.
class frmPOPSession : public QWidget {
    Q_OBJECT
public:
    explicit frmPOPSession(POPSession *session, QWidget *parent = nullptr);

    void DisplayDetails();

private:
    QPointer<POPSession> m_session;
    QLineEdit *m_txtRemoteIP;
    QLineEdit *m_txtRemotePort;
    QLineEdit *m_txtConnectTime;
    QLineEdit *m_txtIdleTime;
    QTimer *m_timer1;
};
