#pragma once
// The help dialog (the maker's website, contact address and manual) and what the manual
// update check tells the user. Both show through the dialog seam.
#include "core/online/update.h"

#include <QDialog>

namespace sorvane {

class HelpDialog : public QDialog {
public:
    explicit HelpDialog(QWidget* parent);
};

// The update check's outcome, as a message (an offered download opens its address).
void show_update_outcome(QWidget* window, const UpdateOutcome& outcome);

} // namespace sorvane
