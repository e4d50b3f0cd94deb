/*
 * The page for the default SMTP server moves its settings between the engine and three tabs of
 * controls. Load fills everything and Display refreshes only the size limit; both show the limit
 * through ShowMaxMailSize(), and Apply turns it back into bytes. The position of a unit in its
 * list is its power of 1024, so the entries must stand in rising order, starting with bytes. Every
 * control reports its changes by `edited`, including those Load and Display cause.
 */
#include "app/SmtpPage.h"
#include "app/PageControls.h"
#include "engine/clsPOP.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>
#include <limits>

namespace {
QGridLayout *TabGrid(QWidget *tab)
{
    auto *grid = new QGridLayout(tab);
    grid->setContentsMargins(6, 6, 6, 4);
    grid->setVerticalSpacing(3);
    return grid;
}
}

SmtpPage::SmtpPage(QWidget *parent) : SettingsPage(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("SSTab2"));
    layout->addWidget(m_tabs);

    auto *server = new QWidget(m_tabs);
    QGridLayout *grid = TabGrid(server);
    m_server = NamedBox(server, QStringLiteral("txtSMTPServer"));
    m_port = NamedBox(server, QStringLiteral("txtSMTPServerPort"));
    m_port->setFixedWidth(56);
    m_port->setText(QStringLiteral("25"));
    m_helo = NamedBox(server, QStringLiteral("txtSMTPhelo"));
    grid->addWidget(new QLabel(QStringLiteral("Address"), server), 0, 0);
    grid->addWidget(m_server, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Port"), server), 1, 0);
    grid->addWidget(m_port, 1, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("HELO domain"), server), 2, 0);
    grid->addWidget(m_helo, 2, 1);
    grid->setRowStretch(3, 1);
    m_tabs->addTab(server, QStringLiteral("Default Server"));

    auto *auth = new QWidget(m_tabs);
    grid = TabGrid(auth);
    m_auth = NamedCheck(auth, QStringLiteral("chkSMTPAuthRequired"), QStringLiteral("SMTP Server requires authentication"));
    m_user = NamedBox(auth, QStringLiteral("txtSMTPUsername"), QStringLiteral("Username for mailbox"));
    m_password = PasswordBox(auth, QStringLiteral("txtSMTPPassword"), QStringLiteral("Password for mailbox"));
    // Matches the unticked box above. Since `toggled` comes only on a change, loading an engine
    // without authentication would not disable these by itself.
    m_user->setEnabled(false);
    m_password->setEnabled(false);
    grid->addWidget(m_auth, 0, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Username:"), auth), 1, 0);
    grid->addWidget(m_user, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Password:"), auth), 2, 0);
    grid->addWidget(m_password, 2, 1);
    grid->setRowStretch(3, 1);
    m_tabs->addTab(auth, QStringLiteral("Authentication"));

    auto *limits = new QWidget(m_tabs);
    grid = TabGrid(limits);
    m_size = NamedBox(limits, QStringLiteral("txtMaxMailSize"));
    m_size->setText(QStringLiteral("5242880"));
    m_size->setFixedWidth(90);
    m_unit = NamedList(limits, QStringLiteral("ComboMaxMailUnit"));
    auto *note = new QLabel(QStringLiteral("The maximum limit applies to ALL SMTP connections (and therefore POP accounts)."), limits);
    note->setWordWrap(true);
    grid->addWidget(new QLabel(QStringLiteral("Maximum mail size:"), limits), 0, 0);
    grid->addWidget(m_size, 0, 1);
    grid->addWidget(m_unit, 0, 2);
    grid->addWidget(note, 1, 0, 1, 4);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(2, 1);
    m_tabs->addTab(limits, QStringLiteral("Limits"));

    SetTabChain({m_server, m_port, m_helo, m_auth, m_user, m_password, m_size, m_unit});

    // Connected after the starting texts are in place, so building the page reports no edit.
    for (QLineEdit *box : {m_server, m_port, m_helo, m_user, m_password, m_size})
        connect(box, &QLineEdit::textChanged, this, &SmtpPage::edited);
    connect(m_unit, &QComboBox::currentIndexChanged, this, &SmtpPage::edited);
    connect(m_auth, &QCheckBox::toggled, this, &SmtpPage::chkSMTPAuthRequired_Click);
}

void SmtpPage::chkSMTPAuthRequired_Click()
{
    // Runs on a change made by Load as well as on a click, which is how the two boxes follow a
    // loaded setting.
    emit edited();
    m_user->setEnabled(m_auth->isChecked());
    m_password->setEnabled(m_auth->isChecked());
}

void SmtpPage::Load(const clsPOP &engine)
{
    SetBoxBytes(m_server, engine.DefaultSMTPServer());
    m_port->setText(QString::number(engine.DefaultSMTPPort()));
    SetBoxBytes(m_helo, engine.DefaultSMTPHELO());
    m_auth->setChecked(engine.DefaultSMTPAuthRequired());
    SetBoxBytes(m_user, engine.DefaultSMTPUsername());
    SetBoxBytes(m_password, engine.DefaultSMTPPassword());
    ShowMaxMailSize(engine);
}

// Unapplied text in the other boxes survives a click on the node; the size and, for a positive
// limit, its unit are replaced by the engine's.
void SmtpPage::Display(const clsPOP &engine) { ShowMaxMailSize(engine); }

void SmtpPage::ShowMaxMailSize(const clsPOP &engine)
{
    qint32 value = engine.DefaultSendLimit();
    m_size->setText(QString::number(value));
    // Zero must not reach the loop: it divides evenly by 1024 every time and would end up at the
    // last unit.
    if (value <= 0)
        return; // the unit stays as it was
    int unit = 0;
    // Starts again from bytes and climbs while the division leaves no remainder. 5242880 becomes
    // 5120 and then 5 at index 2, if the list reaches that far; 1536 stays at index 0, since 1024
    // leaves 512 over.
    m_unit->setCurrentIndex(unit);
    while (value % 1024 == 0 && unit < m_unit->count() - 1) {
        value /= 1024;
        m_size->setText(QString::number(value));
        m_unit->setCurrentIndex(++unit);
    }
}

void SmtpPage::Apply(clsPOP &engine)
{
    engine.setDefaultSMTPHELO(BoxBytes(m_helo));
    engine.setDefaultSMTPServer(BoxBytes(m_server));
    // Text that yields no port keeps the engine's old one, and the remaining settings are still
    // stored.
    if (const auto port = PortFromText<decltype(engine.DefaultSMTPPort())>(m_port->text()))
        engine.setDefaultSMTPPort(*port);
    engine.setDefaultSMTPAuthRequired(m_auth->isChecked());
    // Stored even when authentication is off, so the name and password are still there when it is
    // turned on again.
    engine.setDefaultSMTPUsername(BoxBytes(m_user));
    engine.setDefaultSMTPPassword(BoxBytes(m_password));

    // The limit comes last because the return below may skip it; by then the other settings are in
    // the engine.
    const int unit = m_unit->currentIndex();
    if (unit < 0) {
        engine.setDefaultSendLimit(0); // no unit: no limit, whatever the box holds
        return;
    }
    // A size that is not a whole number, or too large for 32 bits, leaves the limit.
    const std::optional<qint32> size = ToInt32(m_size->text());
    // Ten bits of shift per unit: 5 at index 2 gives 5242880. The product is 64 bits wide so that
    // the range check sees the true value: 2048 at index 2 is 2147483648, one too many, and the
    // old limit stays. That holds up to index 3; a fifth unit could overflow even 64 bits.
    const qint64 bytes = size ? qint64(*size) * (qint64(1) << (10 * unit)) : 0;
    if (size && bytes >= std::numeric_limits<qint32>::min() && bytes <= std::numeric_limits<qint32>::max())
        engine.setDefaultSendLimit(qint32(bytes));
}
