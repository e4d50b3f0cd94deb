/*
 * Builds the five tabs on which one POP3 account is edited and moves the account's values between
 * the controls and a clsPOP. The constructor creates the controls first and then connects the
 * handlers that use them. Display fills the page from the engine and calls the enabling handlers
 * itself; Apply writes the controls back. The handlers keep no state of their own: they read the
 * controls, adjust the ones that depend on them and emit edited. FallbackSendFrom supplies the
 * sender in both directions when a single-recipient account has none.
 */
#include "app/AccountPage.h"
#include "app/PageControls.h"
#include "common/Cp1252.h"
#include "engine/clsPOP.h"
#include "common/SettingsStore.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
const QString kUsernameTip = QStringLiteral("Username for mailbox");
const QString kPasswordTip = QStringLiteral("Password for mailbox");
constexpr int kPortBoxWidth = 56;
constexpr int kNumberBoxWidth = 48;

QGridLayout *TabGrid(QWidget *tab)
{
    auto *grid = new QGridLayout(tab);
    grid->setContentsMargins(6, 6, 6, 4);
    grid->setVerticalSpacing(3);
    return grid;
}

// Picks the port to show after the SSL box changed; an empty result means the typed port stays.
// Text that is no number gives the default for the new state, 995 with SSL and 110 without.
// Turning SSL on changes 110 to 995 and turning it off changes 995 to 110, while a custom port
// such as 2110 is kept either way.
QByteArray SwappedPort(const QString &text, bool ssl)
{
    const std::optional<qint32> port = ToInt32(text);
    if (!port)
        return ssl ? "995" : "110";
    if (ssl && *port == 110)
        return "995";
    if (!ssl && *port == 995)
        return "110";
    return QByteArray();
}
}

// Display shows this sender and Apply stores it, so both must take it from here to agree. It is
// returned as Windows-1252 bytes, the form in which the boxes and the engine exchange text.
QByteArray FallbackSendFrom()
{
    return UnicodeToCp1252(RegReadText(QStringLiteral("Control Panel"), QStringLiteral("FallbackSendFrom"),
                                       QStringLiteral("tidewell@localhost")));
}

QString AccountNodeText(const clsPOP &engine)
{
    // The test and the joining work on the engine's bytes; only the finished text is converted to
    // Unicode.
    const QByteArray name = engine.FriendlyName();
    return Cp1252ToUnicode(name.isEmpty() ? engine.POPAddress() + ": " + engine.POPusername() : name);
}

AccountPage::AccountPage(QWidget *parent) : SettingsPage(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("SSTab3"));
    // Each builder creates its tab and sets the member pointers of the controls on it. The order
    // of these calls is the order in which the tabs appear.
    m_tabs->addTab(retrievalTab(), QStringLiteral("Mail Retrieval"));
    m_tabs->addTab(deliveryTab(), QStringLiteral("Mail Delivery"));
    m_tabs->addTab(scheduleTab(), QStringLiteral("Download Schedule"));
    m_tabs->addTab(otherTab(), QStringLiteral("Other"));
    m_tabs->addTab(smtpTab(), QStringLiteral("SMTP Server"));
    layout->addWidget(m_tabs);
    // Must come after all five builders: it connects through the member pointers, which are null
    // until their tab is built.
    connectHandlers();
}

QWidget *AccountPage::retrievalTab()
{
    auto *tab = new QWidget(this);
    QGridLayout *grid = TabGrid(tab);
    m_server = NamedBox(tab, QStringLiteral("txtPOPServer"), QStringLiteral("POP server address (IP address or FQDN)"));
    m_port = NamedBox(tab, QStringLiteral("txtPOPPort"), QStringLiteral("Port to connect to (default is 110)"));
    m_port->setFixedWidth(kPortBoxWidth);
    m_user = NamedBox(tab, QStringLiteral("txtPOPUsername"), kUsernameTip);
    m_password = PasswordBox(tab, QStringLiteral("txtPOPPassword"), kPasswordTip);
    m_ssl = NamedCheck(tab, QStringLiteral("chkSSL"), QStringLiteral("SSL"));
    m_validate = NamedCheck(tab, QStringLiteral("CheckValidate"), QStringLiteral("Check message structure for validity"),
                            QStringLiteral("Performs message header validation (required for some POP accounts that "
                                           "return invalid message structure)"));
    grid->addWidget(new QLabel(QStringLiteral("POP3 Server:"), tab), 0, 0);
    grid->addWidget(m_server, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral(":"), tab), 0, 2);
    grid->addWidget(m_port, 0, 3);
    grid->addWidget(m_ssl, 0, 4);
    grid->addWidget(new QLabel(QStringLiteral("Username:"), tab), 1, 0);
    grid->addWidget(m_user, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Password:"), tab), 2, 0);
    grid->addWidget(m_password, 2, 1);
    grid->addWidget(m_validate, 3, 0, 1, 5);
    // The empty row 4 takes the spare height, so the rows above stay together at the top.
    grid->setRowStretch(4, 1);
    SetTabChain({m_server, m_port, m_ssl, m_user, m_password, m_validate}); // SSL sits beside the port
    return tab;
}

QWidget *AccountPage::deliveryTab()
{
    auto *tab = new QWidget(this);
    QGridLayout *grid = TabGrid(tab);
    m_forwardUser = NamedOption(tab, QStringLiteral("optForwardUser"), QStringLiteral("All mail forwarded to this address"));
    m_recipient = NamedBox(tab, QStringLiteral("txtPOPRecipient"), QStringLiteral("All mail will be forwarded to this address"));
    m_forwardGlobal = NamedOption(tab, QStringLiteral("optForwardGlobal"), QStringLiteral("Global Mailbox "),
                                  QStringLiteral("Mail will be delivered according to recipients in the email, for the "
                                                 "domain specified below"));
    m_domainLabel = NamedLabel(tab, QStringLiteral("lblDomain"), QStringLiteral("Domain:"));
    m_domain = NamedBox(tab, QStringLiteral("txtPOPGlobalDomain"), QStringLiteral("Domain for which mail will be forwarded"));
    m_failsafeLabel = NamedLabel(tab, QStringLiteral("lblFailsafe"), QStringLiteral("Failsafe:"));
    m_failsafe = NamedBox(tab, QStringLiteral("txtPOPGlobalFailsafe"),
                          QStringLiteral("Address to which mail delivered if no domain email address can be found."));
    // The group is exclusive, so checking one option clears the other. Display relies on this and
    // only checks the option it wants.
    auto *group = new QButtonGroup(tab);
    group->addButton(m_forwardUser);
    group->addButton(m_forwardGlobal);
    grid->addWidget(m_forwardUser, 0, 0, 1, 2);
    grid->addWidget(m_recipient, 0, 2);
    grid->addWidget(m_forwardGlobal, 1, 0, 1, 3);
    grid->addWidget(m_domainLabel, 2, 1);
    grid->addWidget(m_domain, 2, 2);
    grid->addWidget(m_failsafeLabel, 3, 1);
    grid->addWidget(m_failsafe, 3, 2);
    // The labels start in column 1, so this width is their indent below the options.
    grid->setColumnMinimumWidth(0, 16);
    grid->setRowStretch(4, 1);
    SetTabChain({m_forwardUser, m_recipient, m_forwardGlobal, m_domain, m_failsafe});
    return tab;
}

QWidget *AccountPage::scheduleTab()
{
    auto *tab = new QWidget(this);
    QGridLayout *grid = TabGrid(tab);
    m_connectInterval = NamedBox(tab, QStringLiteral("txtPOPConnectInterval"));
    m_connectInterval->setFixedWidth(kNumberBoxWidth);
    // Display selects the entry at the stored number and Apply stores the current position, so
    // reordering the entries would change what existing accounts mean. The same holds for the
    // delete period below.
    m_connectPeriod = NamedList(tab, QStringLiteral("comboPOPConnectTimePeriod"));
    m_deleteNever = NamedOption(tab, QStringLiteral("optDeleteMailNever"), QStringLiteral("Never delete mail"));
    m_deleteNow = NamedOption(tab, QStringLiteral("optDeleteMailImmediately"),
                              QStringLiteral("Delete mail immediately after successful delivery"),
                              QStringLiteral("Note: mail will never be deleted until successfully delivered"));
    m_deleteSchedule = NamedOption(tab, QStringLiteral("optDeleteMailSchedule"),
                                   QStringLiteral("Delete at this interval after successful delivery:"));
    m_deleteTime = NamedBox(tab, QStringLiteral("txtPOPDeleteTime"));
    m_deleteTime->setFixedWidth(kNumberBoxWidth);
    m_deletePeriod = NamedList(tab, QStringLiteral("comboPOPDeleteInterval"));
    auto *group = new QButtonGroup(tab);
    group->addButton(m_deleteNever);
    group->addButton(m_deleteNow);
    group->addButton(m_deleteSchedule);

    auto *every = new QHBoxLayout;
    every->addWidget(new QLabel(QStringLiteral("Check for new mail every:"), tab));
    every->addWidget(m_connectInterval);
    every->addWidget(m_connectPeriod);
    every->addStretch();
    auto *interval = new QHBoxLayout;
    interval->addWidget(m_deleteTime);
    interval->addWidget(m_deletePeriod);
    interval->addStretch();
    grid->addLayout(every, 0, 0, 1, 2);
    grid->addWidget(m_deleteNever, 1, 0, 1, 2);
    grid->addWidget(m_deleteNow, 2, 0, 1, 2);
    grid->addWidget(m_deleteSchedule, 3, 0, 1, 2);
    grid->addLayout(interval, 4, 1);
    grid->setColumnMinimumWidth(0, 16);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);
    SetTabChain({m_connectInterval, m_connectPeriod, m_deleteNever, m_deleteNow, m_deleteSchedule, m_deleteTime,
                 m_deletePeriod});
    return tab;
}

QWidget *AccountPage::otherTab()
{
    auto *tab = new QWidget(this);
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(6, 4, 6, 4);
    auto *nameFrame = new QGroupBox(QStringLiteral("Friendly Account Name"), tab);
    m_friendlyName = NamedBox(nameFrame, QStringLiteral("txtFriendlyName"));
    (new QVBoxLayout(nameFrame))->addWidget(m_friendlyName);
    auto *senderFrame = new QGroupBox(QStringLiteral("Default send from address"), tab);
    m_sendFrom = NamedBox(senderFrame, QStringLiteral("txtDefaultSendFrom"));
    (new QVBoxLayout(senderFrame))->addWidget(m_sendFrom);
    column->addWidget(nameFrame);
    column->addWidget(senderFrame);
    column->addStretch();
    SetTabChain({m_friendlyName, m_sendFrom});
    return tab;
}

QWidget *AccountPage::smtpTab()
{
    auto *tab = new QWidget(this);
    QGridLayout *grid = TabGrid(tab);
    m_useDefaultSmtp = NamedCheck(tab, QStringLiteral("chkAccountUseDefaultSMTPSettings"),
                                  QStringLiteral("Use default SMTP settings"));
    m_smtpServer = NamedBox(tab, QStringLiteral("txtAccountSMTPServer"), QStringLiteral("POP server address (IP address or FQDN)"));
    m_smtpPort = NamedBox(tab, QStringLiteral("txtAccountSMTPPort"), QStringLiteral("SMTP Server Port (default 25)"));
    m_smtpPort->setFixedWidth(kPortBoxWidth);
    m_smtpAuth = NamedCheck(tab, QStringLiteral("chkAccountSMTPRequiresAuth"), QStringLiteral("Requires auth"));
    m_smtpUser = NamedBox(tab, QStringLiteral("txtAccountSMTPUsername"), kUsernameTip);
    m_smtpPassword = PasswordBox(tab, QStringLiteral("txtAccountSMTPPassword"), kPasswordTip);
    grid->addWidget(m_useDefaultSmtp, 0, 0, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("SMTP Server:"), tab), 1, 0);
    grid->addWidget(m_smtpServer, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral(":"), tab), 1, 2);
    grid->addWidget(m_smtpPort, 1, 3);
    grid->addWidget(m_smtpAuth, 2, 0, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("Username:"), tab), 3, 0);
    grid->addWidget(m_smtpUser, 3, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Password:"), tab), 4, 0);
    grid->addWidget(m_smtpPassword, 4, 1, 1, 3);
    grid->setRowStretch(5, 1);
    // Boxes that a handler has disabled can stay in the chain, as Qt passes over them when the
    // focus moves.
    SetTabChain({m_useDefaultSmtp, m_smtpServer, m_smtpPort, m_smtpAuth, m_smtpUser, m_smtpPassword});
    return tab;
}

// Plain inputs go straight to edited. Controls that also change others go to a handler, and each
// handler emits edited itself. A new control needs one of the two, or its changes go unreported.
void AccountPage::connectHandlers()
{
    for (QLineEdit *box : {m_server, m_port, m_user, m_password, m_connectInterval, m_deleteTime, m_recipient, m_domain,
                           m_failsafe, m_friendlyName, m_sendFrom, m_smtpServer, m_smtpPort, m_smtpUser, m_smtpPassword})
        connect(box, &QLineEdit::textChanged, this, &AccountPage::edited);
    connect(m_validate, &QCheckBox::toggled, this, &AccountPage::edited);
    for (QComboBox *list : {m_connectPeriod, m_deletePeriod})
        connect(list, &QComboBox::currentIndexChanged, this, &AccountPage::edited);
    connect(m_ssl, &QCheckBox::toggled, this, &AccountPage::chkSSL_Click);
    // A switch between two options fires toggled twice, for the one turned off and the one turned
    // on. Only the second is passed on: going from never to the schedule runs
    // deleteOption_Click(true) and no call for never.
    const auto whenSelected = [this](QRadioButton *option, auto handler) {
        connect(option, &QRadioButton::toggled, this, [this, handler](bool on) {
            if (on)
                handler();
        });
    };
    whenSelected(m_deleteNever, [this] { deleteOption_Click(false); });
    whenSelected(m_deleteNow, [this] { deleteOption_Click(false); });
    whenSelected(m_deleteSchedule, [this] { deleteOption_Click(true); });
    whenSelected(m_forwardGlobal, [this] { optForwardGlobal_Click(); });
    whenSelected(m_forwardUser, [this] { optForwardUser_Click(); });
    connect(m_useDefaultSmtp, &QCheckBox::toggled, this, &AccountPage::chkAccountUseDefaultSMTPSettings_Click);
    connect(m_smtpAuth, &QCheckBox::toggled, this, &AccountPage::chkAccountSMTPRequiresAuth_Click);
}

void AccountPage::chkSSL_Click()
{
    // The box already has its new state here. A swapped port also changes the port box, which
    // reports its own edit, so edited can come twice for one click.
    const QByteArray swapped = SwappedPort(m_port->text(), m_ssl->isChecked());
    if (!swapped.isEmpty())
        SetBoxBytes(m_port, swapped);
    emit edited();
}

// Only the schedule uses the number and its period, so the other two options pass false. The text
// is kept while disabled, so switching away and back loses nothing.
void AccountPage::deleteOption_Click(bool scheduled)
{
    m_deleteTime->setEnabled(scheduled);
    m_deletePeriod->setEnabled(scheduled);
    emit edited();
}

void AccountPage::optForwardGlobal_Click()
{
    // The element type is spelled out because the list mixes line edits and labels, from which no
    // single type could be deduced.
    for (QWidget *w : std::initializer_list<QWidget *>{m_domain, m_failsafe, m_domainLabel, m_failsafeLabel})
        w->setEnabled(true);
    m_recipient->setEnabled(false);
    emit edited();
}

void AccountPage::optForwardUser_Click()
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_domain, m_failsafe, m_domainLabel, m_failsafeLabel})
        w->setEnabled(false);
    m_recipient->setEnabled(true);
    emit edited();
}

// The account's own server and port keep their text while disabled, and Apply stores them even
// then, so clearing the box later brings them back into use.
void AccountPage::chkAccountUseDefaultSMTPSettings_Click()
{
    emit edited();
    const bool own = !m_useDefaultSmtp->isChecked();
    m_smtpServer->setEnabled(own);
    m_smtpPort->setEnabled(own);
    m_smtpAuth->setEnabled(own);
}

void AccountPage::chkAccountSMTPRequiresAuth_Click()
{
    emit edited();
    // A login is needed only for the account's own server, and only when that server asks for one,
    // so this handler depends on two boxes.
    const bool credentials = m_smtpAuth->isChecked() && !m_useDefaultSmtp->isChecked();
    m_smtpUser->setEnabled(credentials);
    m_smtpPassword->setEnabled(credentials);
}

// setChecked emits toggled only when the state changes, so the enabling handlers are also called
// directly. Without that, a new page showing an account that needs no SMTP login would leave the
// username and password enabled, because the box was already clear. The calls emit edited although
// nobody typed, which is what the window's loading flag is for.
void AccountPage::Display(const clsPOP &engine)
{
    SetBoxBytes(m_server, engine.POPAddress());
    m_port->setText(QString::number(engine.POPPort()));
    SetBoxBytes(m_user, engine.POPusername());
    SetBoxBytes(m_password, engine.POPpassword());
    m_connectInterval->setText(QString::number(engine.checkInterval()));
    m_validate->setChecked(engine.POPCheckValidity());
    SelectPosition(m_connectPeriod, engine.checkTimeFrame());

    // Two numbers hold three choices: time frame 0 means never, a non-zero frame with interval 0
    // means at once, and two non-zero values mean a schedule. Frame 2 with interval 0 thus selects
    // immediate deletion, while 0 and 0 selects never, since the frame is tested first.
    if (engine.deleteTimeFrame() == 0 || engine.deleteInterval() == 0) {
        (engine.deleteTimeFrame() == 0 ? m_deleteNever : m_deleteNow)->setChecked(true);
        deleteOption_Click(false);
        m_deleteTime->clear();
    } else {
        m_deleteSchedule->setChecked(true);
        m_deleteTime->setText(QString::number(engine.deleteInterval()));
        SelectPosition(m_deletePeriod, engine.deleteTimeFrame());
        deleteOption_Click(true);
    }

    const QByteArray sendFrom = engine.DefaultSendFrom();
    SetBoxBytes(m_sendFrom, sendFrom);
    SetBoxBytes(m_friendlyName, engine.FriendlyName());
    // The fallback sender is shown, not stored: it is stored when the page is applied.
    if (engine.GlobalForward()) {
        m_forwardGlobal->setChecked(true);
        // ForwardTo has two meanings: the domain with global forwarding, the single recipient
        // without it. The boxes of the choice not taken are emptied, so that they show nothing of
        // the account displayed before.
        SetBoxBytes(m_domain, engine.ForwardTo());
        if (sendFrom.isEmpty())
            SetBoxBytes(m_sendFrom, "unknown@" + engine.ForwardTo());
        SetBoxBytes(m_failsafe, engine.GlobalFailsafe());
        m_recipient->clear();
        optForwardGlobal_Click();
    } else {
        m_forwardUser->setChecked(true);
        optForwardUser_Click();
        m_domain->clear();
        m_failsafe->clear();
        SetBoxBytes(m_recipient, engine.ForwardTo());
        if (sendFrom.isEmpty())
            SetBoxBytes(m_sendFrom, FallbackSendFrom());
    }

    m_ssl->setChecked(engine.POPSSL()); // a change swaps the default port just shown
    // Both boxes must be set before chkAccountSMTPRequiresAuth_Click runs below, because it reads
    // the two of them.
    m_useDefaultSmtp->setChecked(engine.SMTPUseDefault());
    chkAccountUseDefaultSMTPSettings_Click();
    m_smtpAuth->setChecked(engine.SMTPAuthRequired());
    chkAccountSMTPRequiresAuth_Click();

    SetBoxBytes(m_smtpServer, engine.SMTPServer());
    m_smtpPort->setText(QString::number(engine.SMTPPort()));
    SetBoxBytes(m_smtpUser, engine.SMTPUsername());
    SetBoxBytes(m_smtpPassword, engine.SMTPPassword());
}

// Writes setting by setting and never rejects the page as a whole, so a number that does not
// convert leaves its old value next to the new ones.
void AccountPage::Apply(clsPOP &engine)
{
    // With neither server nor name, the account's tree text would be only a colon and the user, so
    // it is named by its index, for example "Account 3". This has to happen before the name box is
    // read for setFriendlyName further down.
    if (m_server->text().isEmpty() && m_friendlyName->text().isEmpty())
        m_friendlyName->setText(QStringLiteral("Account %1").arg(engine.Index()));

    if (const auto interval = ToInt16(m_connectInterval->text()))
        engine.setcheckInterval(*interval);
    engine.setcheckTimeFrame(qint16(m_connectPeriod->currentIndex()));
    // Writes the pairs that Display tells apart: interval 0 with frame 1 for immediate deletion, 0
    // with 0 for never. The 1 matters only as a non-zero value, because frame 0 would be read back
    // as never.
    if (m_deleteNow->isChecked()) {
        engine.setdeleteInterval(0);
        engine.setdeleteTimeFrame(1);
    } else if (m_deleteNever->isChecked()) {
        engine.setdeleteInterval(0);
        engine.setdeleteTimeFrame(0);
    } else {
        if (const auto interval = ToInt16(m_deleteTime->text()))
            engine.setdeleteInterval(*interval);
        engine.setdeleteTimeFrame(qint16(m_deletePeriod->currentIndex()));
    }

    // The typed sender is stored first, even when empty. The branches below read it back from the
    // engine and replace an empty one, without changing the box.
    engine.setDefaultSendFrom(BoxBytes(m_sendFrom));
    if (m_forwardGlobal->isChecked()) {
        engine.setGlobalForward(true);
        engine.setForwardTo(BoxBytes(m_domain));
        engine.setGlobalFailsafe(BoxBytes(m_failsafe));
        if (engine.DefaultSendFrom().isEmpty())
            engine.setDefaultSendFrom("unknown@" + BoxBytes(m_domain));
    } else {
        engine.setGlobalForward(false);
        engine.setForwardTo(BoxBytes(m_recipient)); // the stored failsafe is kept
        if (engine.DefaultSendFrom().isEmpty())
            engine.setDefaultSendFrom(FallbackSendFrom());
    }

    engine.setPOPAddress(BoxBytes(m_server));
    // The number type is taken from the getter, so the parsed port has the type the engine itself
    // uses for it.
    if (const auto port = PortFromText<decltype(engine.POPPort())>(m_port->text()))
        engine.setPOPPort(*port);
    engine.setPOPusername(BoxBytes(m_user));
    engine.setPOPpassword(BoxBytes(m_password));
    engine.setFriendlyName(BoxBytes(m_friendlyName));

    engine.setPOPCheckValidity(m_validate->isChecked());
    engine.setSMTPUseDefault(m_useDefaultSmtp->isChecked());
    engine.setSMTPServer(BoxBytes(m_smtpServer));
    if (const auto port = PortFromText<decltype(engine.SMTPPort())>(m_smtpPort->text()))
        engine.setSMTPPort(*port);
    engine.setSMTPAuthRequired(m_smtpAuth->isChecked());
    engine.setPOPSSL(m_ssl->isChecked());
    engine.setSMTPUsername(BoxBytes(m_smtpUser));
    engine.setSMTPPassword(BoxBytes(m_smtpPassword));
}
