#pragma once
// Every modal interaction goes through this seam, so tests can script the answers and
// never block on a real dialog.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

class QWidget;
class QDialog;

namespace sorvane {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // filter: Qt's form, e.g. "Audio (*.wav *.mp3);;All files (*)". Empty result = cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& filter) = 0;
    virtual QString open_file(QWidget* parent, const QString& title, const QString& filter) = 0;
    virtual QString existing_dir(QWidget* parent, const QString& title) = 0;
    virtual QString save_file(QWidget* parent, const QString& title, const QString& filter,
                              const QString& suggested) = 0;
    virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual bool yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual bool ok_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
    // An OK/Cancel question that warns (data loss ahead): the warning icon, not the question mark.
    virtual bool warning_ok_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
    // The program's own modal dialogs; returns QDialog::DialogCode.
    virtual int exec(QDialog* dialog) = 0;
    // Shows a dialog that takes all input of the application and returns at once.
    virtual void show_modal(QDialog* dialog) = 0;
    // Opens a web address or "mailto:" address with the system's default handler; failures
    // are not reported.
    virtual void open_url(const QString& url) = 0;
};

// The seam in force (the real Qt dialogs unless a test installed another).
Dialogs& dialogs();
// Gives `dialog` its requested size and centres it over `window`: left = window's left +
// (window's width - dialog's width) / 2 rounded down, top likewise.
void centre_over(QWidget* dialog, QWidget* window);
void set_dialogs(std::unique_ptr<Dialogs> d);

// Real dialogs, centred over their parent.
class QtDialogs : public Dialogs {
public:
    QStringList open_files(QWidget* parent, const QString& title, const QString& filter) override;
    QString open_file(QWidget* parent, const QString& title, const QString& filter) override;
    QString existing_dir(QWidget* parent, const QString& title) override;
    QString save_file(QWidget* parent, const QString& title, const QString& filter,
                      const QString& suggested) override;
    void info(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool yes_no(QWidget* parent, const QString& title, const QString& text) override;
    bool ok_cancel(QWidget* parent, const QString& title, const QString& text) override;
    bool warning_ok_cancel(QWidget* parent, const QString& title, const QString& text) override;
    int exec(QDialog* dialog) override;
    void show_modal(QDialog* dialog) override;
    void open_url(const QString& url) override;
};

// For tests: answers come from queues, every call is recorded. An empty queue answers
// "cancel" (empty path, false, Rejected).
class ScriptedDialogs : public Dialogs {
public:
    struct Call {
        QString kind; // "open_files", "info", "yes_no", "warning_ok_cancel", ...
        QString title;
        QString text; // message text, or the filter of a file dialog
    };
    std::vector<Call> calls;
    std::deque<QStringList> files; // answers of open_files
    std::deque<QString> paths;     // answers of open_file, existing_dir, save_file
    std::deque<bool> answers;      // answers of yes_no, ok_cancel
    // Runs on exec(dialog): may fill the dialog's fields, returns the result code.
    std::deque<std::function<int(QDialog*)>> dialog_scripts;

    QStringList open_files(QWidget*, const QString& title, const QString& filter) override;
    QString open_file(QWidget*, const QString& title, const QString& filter) override;
    QString existing_dir(QWidget*, const QString& title) override;
    QString save_file(QWidget*, const QString& title, const QString& filter, const QString&) override;
    void info(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    void error(QWidget*, const QString& title, const QString& text) override;
    bool yes_no(QWidget*, const QString& title, const QString& text) override;
    bool ok_cancel(QWidget*, const QString& title, const QString& text) override;
    bool warning_ok_cancel(QWidget*, const QString& title, const QString& text) override;
    int exec(QDialog* dialog) override;
    // Records "show_modal" with the title and shows the dialog (offscreen in tests).
    void show_modal(QDialog* dialog) override;
    // Records "open_url" with the address as text; nothing is opened.
    void open_url(const QString& url) override;
};

// Installs a ScriptedDialogs for the lifetime of the guard and gives access to it.
class ScriptedDialogsGuard {
public:
    ScriptedDialogsGuard();
    ~ScriptedDialogsGuard();
    ScriptedDialogs* operator->() { return d_; }
    ScriptedDialogs& operator*() { return *d_; }

private:
    ScriptedDialogs* d_;
};

} // namespace sorvane
