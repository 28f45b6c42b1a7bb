/*
 * Sends each dialog request to one replaceable object, so callers use the same call whether a real
 * Qt dialog opens or a queued answer comes back. The object in force sits in a function-local
 * static that starts as the Qt version and is swapped by set_dialogs. The scripted version first
 * records a call, then takes its answer from the front of a queue. Window centring is separate
 * arithmetic that does not pass through that object.
 */
#include "shell/dialogs.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace sorvane {

namespace {
// Returns the owning pointer itself by reference, so set_dialogs can replace the object in place.
std::unique_ptr<Dialogs>& current() {
    static std::unique_ptr<Dialogs> d = std::make_unique<QtDialogs>();
    return d;
}

// Takes answers first in, first out; an empty queue yields the fallback and stays empty.
template <typename T> T pop(std::deque<T>& q, T fallback) {
    if (q.empty()) return fallback;
    T v = std::move(q.front());
    q.pop_front();
    return v;
}
} // namespace

Dialogs& dialogs() {
    return *current();
}
// Null brings back the Qt dialogs, so dialogs() has an object to return. The previous object is
// destroyed here, so a reference obtained earlier from dialogs() must not be kept across this
// call.
void set_dialogs(std::unique_ptr<Dialogs> d) {
    current() = d ? std::move(d) : std::make_unique<QtDialogs>();
}

QStringList QtDialogs::open_files(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}
QString QtDialogs::open_file(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}
QString QtDialogs::existing_dir(QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title);
}
QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& filter,
                             const QString& suggested) {
    return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}
void QtDialogs::info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}
void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}
void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}
// Any result other than Yes, such as dismissing the box, counts as a refusal.
bool QtDialogs::yes_no(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
bool QtDialogs::ok_cancel(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
}
bool QtDialogs::warning_ok_cancel(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::warning(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel) ==
           QMessageBox::Ok;
}
int QtDialogs::exec(QDialog* dialog) {
    return dialog->exec();
}
// Modality is set before showing because Qt does not apply a change to a window already visible.
// The call returns while the dialog is open, so the dialog must outlive the caller's scope.
void QtDialogs::show_modal(QDialog* dialog) {
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}
void QtDialogs::open_url(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

QStringList ScriptedDialogs::open_files(QWidget*, const QString& title, const QString& filter) {
    calls.push_back({QStringLiteral("open_files"), title, filter});
    return pop(files, QStringList());
}
// Shares the paths queue with existing_dir and save_file, so a test queues paths in the order the
// dialogs will open, whatever their kind.
QString ScriptedDialogs::open_file(QWidget*, const QString& title, const QString& filter) {
    calls.push_back({QStringLiteral("open_file"), title, filter});
    return pop(paths, QString());
}
QString ScriptedDialogs::existing_dir(QWidget*, const QString& title) {
    calls.push_back({QStringLiteral("existing_dir"), title, QString()});
    return pop(paths, QString());
}
// The suggested name is neither recorded nor used as an answer: with no path queued, the result is
// a cancel.
QString ScriptedDialogs::save_file(QWidget*, const QString& title, const QString& filter, const QString&) {
    calls.push_back({QStringLiteral("save_file"), title, filter});
    return pop(paths, QString());
}
void ScriptedDialogs::info(QWidget*, const QString& title, const QString& text) {
    calls.push_back({QStringLiteral("info"), title, text});
}
void ScriptedDialogs::warning(QWidget*, const QString& title, const QString& text) {
    calls.push_back({QStringLiteral("warning"), title, text});
}
void ScriptedDialogs::error(QWidget*, const QString& title, const QString& text) {
    calls.push_back({QStringLiteral("error"), title, text});
}
bool ScriptedDialogs::yes_no(QWidget*, const QString& title, const QString& text) {
    calls.push_back({QStringLiteral("yes_no"), title, text});
    return pop(answers, false);
}
bool ScriptedDialogs::ok_cancel(QWidget*, const QString& title, const QString& text) {
    calls.push_back({QStringLiteral("ok_cancel"), title, text});
    return pop(answers, false);
}
// Draws on the same answers queue as yes_no and ok_cancel, so one unexpected question shifts the
// answers of those after it.
bool ScriptedDialogs::warning_ok_cancel(QWidget*, const QString& title, const QString& text) {
    calls.push_back({QStringLiteral("warning_ok_cancel"), title, text});
    return pop(answers, false);
}
// The call is recorded before the script runs, so dialogs opened from within the script appear
// after this one in calls.
int ScriptedDialogs::exec(QDialog* dialog) {
    calls.push_back({QStringLiteral("exec"), dialog->windowTitle(), QString()});
    auto script = pop(dialog_scripts, std::function<int(QDialog*)>());
    // An empty function means that no script was queued, or that an empty one was; both count as
    // Rejected.
    return script ? script(dialog) : int(QDialog::Rejected);
}
void ScriptedDialogs::show_modal(QDialog* dialog) {
    calls.push_back({QStringLiteral("show_modal"), dialog->windowTitle(), QString()});
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}
void ScriptedDialogs::open_url(const QString& url) {
    calls.push_back({QStringLiteral("open_url"), QString(), url});
}

ScriptedDialogsGuard::ScriptedDialogsGuard() {
    auto d = std::make_unique<ScriptedDialogs>();
    d_ = d.get();
    set_dialogs(std::move(d));
}
// Puts back the Qt dialogs rather than whatever was installed before, so guards must not be
// nested.
ScriptedDialogsGuard::~ScriptedDialogsGuard() {
    set_dialogs(nullptr);
}

namespace {
// Rounds towards minus infinity where plain division rounds towards zero: for -5 and 2 it gives
// -((5 + 1) / 2) = -3, not -2. Needs a positive b.
int floor_div(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
} // namespace

// Without a window the dialog is sized but not moved. With a window at x 100 and 800 wide, a
// dialog 301 wide lands at 100 + 249 = 349; one wider than its window starts to the left of it.
void centre_over(QWidget* dialog, QWidget* window) {
    dialog->adjustSize();
    // Takes the larger of hint and current size in each direction, so a minimum size above the
    // hint is kept.
    const QSize size = dialog->sizeHint().expandedTo(dialog->size());
    dialog->resize(size);
    if (!window) return;
    dialog->move(window->x() + floor_div(window->width() - size.width(), 2),
                 window->y() + floor_div(window->height() - size.height(), 2));
}

} // namespace sorvane
