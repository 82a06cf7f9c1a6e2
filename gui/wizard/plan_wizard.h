// The new-plan wizard: the modal dialog behind File > New with wizard.
//
// For now it is an empty frame with its final interface: it shows its title and a Close button, and creates,
// binds and writes nothing. The wizard proper fills this class in place, so its caller stays as it is.
#pragma once

#include <QDialog>

class QPushButton;

namespace bm {

class I18n;

class PlanWizardDialog : public QDialog {
    Q_OBJECT

public:
    // `parent` is the main window, whose services the wizard will use; run with exec_dialog.
    explicit PlanWizardDialog(QWidget* parent = nullptr, I18n* i18n = nullptr);

    QPushButton* close_button() const noexcept { return m_close; }

private:
    QPushButton* m_close = nullptr;
};

} // namespace bm
