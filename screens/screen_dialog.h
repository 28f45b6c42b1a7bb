#pragma once
// A modal dialog of a screen's flow (connection dialogs, lookup results, previews): one
// object per dialog, holding its widgets, state and operations, as screens do. The dialog
// is built when opened, centred over the main window, and runs through the dialog seam,
// so tests script it like any other modal interaction.
#include <QPointer>
#include <QString>

class QDialog;

namespace sorvane {

class App;

class ScreenDialog {
public:
    explicit ScreenDialog(App& app) : app_(app) {}
    virtual ~ScreenDialog();
    ScreenDialog(const ScreenDialog&) = delete;
    ScreenDialog& operator=(const ScreenDialog&) = delete;

    // Builds the dialog, runs it modally and returns its QDialog::DialogCode; `accepted()`
    // runs before the widgets go when the answer was Accepted.
    int open();

protected:
    virtual QString title() const = 0;
    // Fills the freshly made dialog.
    virtual void build(QDialog* dialog) = 0;
    virtual void accepted() {}
    App& app() const { return app_; }
    QDialog* dialog() const { return dialog_; }

private:
    App& app_;
    QPointer<QDialog> dialog_;
};

} // namespace sorvane
