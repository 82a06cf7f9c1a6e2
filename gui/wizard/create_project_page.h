// Step 1 of the new-plan wizard: the project file. The user chooses where the `.bm` file goes; the page creates
// the project with its work folder beside the file, puts it into the recent list and has the main window bind
// it, then tells the dialog.
#pragma once

#include "gui/wizard/wizard_page.h"

#include <functional>

class QLabel;
class QPushButton;

namespace bm {

// Told once a project exists and the main window has bound it: the project, its file and its work folder.
using ProjectCreatedCallback
    = std::function<void(const BrindlemarProject& project, const QString& bm_file, const QString& workdir)>;

class CreateProjectPage : public WizardPage {
    Q_OBJECT

public:
    CreateProjectPage(const I18n* i18n, ProjectCreatedCallback on_project_created, QWidget* parent = nullptr);

    // Next once a project exists.
    bool can_go_next(const WizardState& state) const override;

    // "Datei wählen…": the save-file dialog, then create_project_at with the chosen name. Cancelling changes
    // nothing.
    void on_choose_clicked();
    // Creates the project for a chosen name: "~" expanded, made absolute, the ".bm" suffix forced; an existing
    // file is overwritten only after the question says Yes. A failure shows the critical box and changes
    // nothing; otherwise the recent list, the window's recent menu, the last folder and the binding follow, in
    // this order, each skipped when the window lacks it. False when nothing was created.
    bool create_project_at(const QString& chosen);

    QPushButton* choose_button() const noexcept { return m_choose; }
    QLabel* path_label() const noexcept { return m_path; }
    QLabel* status_label() const noexcept { return m_status; }

private:
    bool confirm_overwrite(const QString& bm_file);
    void show_create_failed(const QString& error);
    void hand_to_main_window(const BrindlemarProject& project);

    ProjectCreatedCallback m_on_project_created;
    QPushButton* m_choose;
    QLabel* m_path;
    QLabel* m_status;
};

} // namespace bm
