#pragma once
#include <QWidget>

class QLabel;
class QLineEdit;
class clsPOP;

// Page 6: the local port of the stunnel listener.
class STunnelPage : public QWidget {
    Q_OBJECT
public:
    explicit STunnelPage(QWidget *parent = nullptr);
    void Load(const clsPOP &engine);
    void Apply(clsPOP &engine);

signals:
    void edited();

private:
    QLineEdit *m_port = nullptr;
};

// Page 2: what to do under "POP 3 Accounts".
class AccountsHintPage : public QWidget {
    Q_OBJECT
public:
    explicit AccountsHintPage(QWidget *parent = nullptr);
};

// Page 3: the product's name and version.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget *parent = nullptr);
    void ShowAboutInfo();

private:
    QLabel *m_name = nullptr;
    QLabel *m_version = nullptr;
};
