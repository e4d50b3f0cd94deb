#pragma once
#include <QWidget>

class clsPOP;

// One page of the main window's settings stack. The window fills every page
// from the settings when it loads, lets the page refresh what it shows each
// time its node is clicked, and applies the page of the selected node; the
// page reports each edit by `edited`. What a page holds is its own affair.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // At the window's load, under its loading flag: the controls from the settings.
    virtual void Load(const clsPOP &) {}
    // Each time the page's node is clicked, before the page is shown.
    virtual void Display(const clsPOP &) {}
    // Copies the controls into the engine; disabled controls are read like
    // enabled ones. The window writes the settings file afterwards.
    virtual void Apply(clsPOP &) {}

signals:
    void edited();
};
