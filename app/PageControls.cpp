/*
 * Makes the settings pages' controls, moves text between them and the engine's bytes, and fills
 * the unit lists. Each control gets its parent at creation, so Qt deletes it with that parent, and
 * its object name, by which it can be looked up. The pages rely on list positions as codes, so the
 * fill functions and SelectPosition have to agree on the order of entries.
 */
#include "app/PageControls.h"
#include "common/Cp1252.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QWidget>

QLabel *NamedLabel(QWidget *parent, const QString &name, const QString &caption)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    return label;
}

QLineEdit *NamedBox(QWidget *parent, const QString &name, const QString &toolTip)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setToolTip(toolTip);
    return box;
}

QLineEdit *PasswordBox(QWidget *parent, const QString &name, const QString &toolTip)
{
    QLineEdit *box = NamedBox(parent, name, toolTip);
    // Only the display is masked: BoxBytes still reads the text as typed.
    box->setEchoMode(QLineEdit::Password);
    box->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // typed characters show as "*"
    return box;
}

QCheckBox *NamedCheck(QWidget *parent, const QString &name, const QString &caption, const QString &toolTip)
{
    auto *check = new QCheckBox(caption, parent);
    check->setObjectName(name);
    check->setToolTip(toolTip);
    return check;
}

QRadioButton *NamedOption(QWidget *parent, const QString &name, const QString &caption, const QString &toolTip)
{
    auto *option = new QRadioButton(caption, parent);
    option->setObjectName(name);
    option->setToolTip(toolTip);
    return option;
}

QComboBox *NamedList(QWidget *parent, const QString &name)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(name);
    list->setEditable(false);
    // Sized for its longest entry before it is filled, so that the layout
    // scale makes room for it.
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // A floor of ten characters, so that a list still empty or with short entries is not made too
    // narrow.
    list->setMinimumContentsLength(10);
    return list;
}

// Links neighbours pair by pair: A, B, C gives A to B, then B to C. An empty or single-entry list
// changes nothing.
void SetTabChain(std::initializer_list<QWidget *> controls)
{
    QWidget *before = nullptr;
    for (QWidget *control : controls) {
        if (before)
            QWidget::setTabOrder(before, control);
        before = control;
    }
}

// Setting a different text emits textChanged, so a connected handler runs as if the user had
// typed.
void SetBoxBytes(QLineEdit *box, const QByteArray &bytes) { box->setText(Cp1252ToUnicode(bytes)); }

QByteArray BoxBytes(const QLineEdit *box) { return UnicodeToCp1252(box->text()); }

// With three entries 0 to 2 are accepted; -1 is ignored too, so this cannot clear a selection.
// Unlike Fill, it lets the list's handler run.
void SelectPosition(QComboBox *list, int position)
{
    if (position >= 0 && position < list->count())
        list->setCurrentIndex(position);
}

// Filling is not picking: the list's handler does not run and, as after
// filling a list, no entry is selected until one is chosen.
static void Fill(QComboBox *list, const QStringList &texts)
{
    const QSignalBlocker quiet(list);
    list->clear();
    list->addItems(texts);
    // Qt selects the first entry when an empty list is filled, so this has to come after addItems.
    list->setCurrentIndex(-1);
}

// Reordering these texts would change what a stored code means: 4 is "Day(s)".
void FillTimePeriodCombo(QComboBox *list)
{
    Fill(list, {QStringLiteral("Never"), QStringLiteral("Second(s)"), QStringLiteral("Minute(s)"),
                QStringLiteral("Hour(s)"), QStringLiteral("Day(s)"), QStringLiteral("Week(s)"),
                QStringLiteral("Month(s)"), QStringLiteral("Year(s)")});
}

// Position 2 stands for 1024 * 1024 = 1048576 bytes, so a new unit can only go at the end.
void FillSizeUnitCombo(QComboBox *list)
{
    Fill(list, {QStringLiteral("Bytes"), QStringLiteral("Kilobytes"), QStringLiteral("Megabytes")});
}
