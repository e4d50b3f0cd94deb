#pragma once
#include "app/SettingsPage.h"

#include <QColor>

class QGroupBox;
class QLabel;
class QLineEdit;
class clsPOP;

// Page 6: the local port of the stunnel listener.
class STunnelPage : public SettingsPage {
    Q_OBJECT
public:
    explicit STunnelPage(QWidget *parent = nullptr);
    void Load(const clsPOP &engine) override;
    void Apply(clsPOP &engine) override;

private:
    QLineEdit *m_port = nullptr;
};

// Page 2: what to do under "POP 3 Accounts".
class AccountsHintPage : public SettingsPage {
    Q_OBJECT
public:
    explicit AccountsHintPage(QWidget *parent = nullptr);
};

// Page 3: the product's name and version, the authorship line, the link to
// the support forum and the donation picture. The link and the picture light
// up while the mouse is over them and go back when it moves onto the page
// around them.
class AboutPage : public SettingsPage {
    Q_OBJECT
public:
    explicit AboutPage(QWidget *parent = nullptr);
    void ShowAboutInfo();

    void LabelLink_Click();
    void LabelLink_MouseMove();
    void PictureDonate_Click();
    void PictureDonate_MouseMove();
    void FrameAbout_MouseMove();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setLinkLook(const QColor &colour, bool underlined);
    void setPictureBackground(const QColor &colour);

    QGroupBox *m_frame = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_author = nullptr;
    QLabel *m_link = nullptr;
    QLabel *m_donate = nullptr;
    QLabel *m_version = nullptr;
    QColor m_buttonFace;
};
