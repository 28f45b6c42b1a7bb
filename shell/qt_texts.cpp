/*
 * Swaps the single translator for Qt's own texts, kept in a function-local static so that a
 * language change replaces it instead of stacking another.
 */
#include "shell/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace sorvane {

bool install_qt_translations(const QString& lang) {
    static QTranslator* current = nullptr;
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    // The old translator goes first, so a failed load leaves English, not the previous language.
    if (current) {
        QCoreApplication::removeTranslator(current);
        delete current;
        current = nullptr;
    }
    if (lang == QLatin1String("en")) return true;
    auto* t = new QTranslator(app);
    // qtbase holds the standard buttons and the file and message dialogs
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!t->load(QStringLiteral("qtbase_") + lang, dir)) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    current = t;
    return true;
}

} // namespace sorvane
