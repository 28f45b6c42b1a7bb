/*
 * Runs one modal dialog at a time: each opening builds a fresh QDialog, and accepted() can still
 * read its widgets before they are deleted.
 */
#include "screens/screen_dialog.h"

#include "shell/app.h"
#include "shell/dialogs.h"

#include <QDialog>

namespace sorvane {

ScreenDialog::~ScreenDialog() {
    delete dialog_;
}

int ScreenDialog::open() {
    delete dialog_;
    dialog_ = new QDialog(&app_);
    dialog_->setWindowTitle(title());
    build(dialog_);
    const int code = dialogs().exec(dialog_);
    if (code == QDialog::Accepted) accepted();
    delete dialog_;
    return code;
}

} // namespace sorvane
