#pragma once
// Helpers for headless window tests.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <functional>

namespace sorvane::testing {

// Processes events until pred() holds or the deadline passes; returns pred().
inline bool wait_until(const std::function<bool()>& pred, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

// The widget of type W named `name` below `root`; tests reach a screen's widgets by their
// object names, not through its members. Fails the lookup (nullptr) when there is not
// exactly one.
template <typename W> W* named(const QObject* root, const char* name) {
    const QList<W*> found = root->findChildren<W*>(QString::fromLatin1(name));
    return found.size() == 1 ? found.first() : nullptr;
}

// A file screen's three pick buttons (files, folder, output folder), by their object names.
inline QList<QPushButton*> picks(const QObject* root, const QString& screen) {
    QList<QPushButton*> found;
    for (const char* suffix : {"_pick_files", "_pick_folder", "_pick_dst"})
        found << named<QPushButton>(root, (screen + QLatin1String(suffix)).toLatin1().constData());
    return found;
}

} // namespace sorvane::testing
